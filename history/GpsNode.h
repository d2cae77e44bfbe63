#pragma once
// The base of every node of the tracking tree: vehicle and tracker groups, vehicles, trackers,
// history queries and their segments and totals, control points, areas, routes, alarm sets.
//
// A node keeps no handle of its tree item: each item of the tracking tree carries the node
// pointer as its item data, and a node that must change its item finds it by that pointer.
// Nodes of the tree are changed in the UI thread only.

#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class CQelArchive;
class CTreeCtrlEx;
class CTreeCursor;
class IGpsNodeDb;
class IProgress;
class QPainter;
class QTreeWidgetItem;

// 32-bit node kinds; the tree panel's menus and drag rules, the alarm references and the
// automation objects switch on them.
enum GpsNodeKind : uint32_t {
    GPSNODE_FIRM = 0,               // CGpsFirmInfo, vehicle group
    GPSNODE_ROVER = 1,              // CGpsRoverInfo, vehicle
    GPSNODE_CONDITION = 2,          // CGpsCondition, history query
    GPSNODE_TRAJSEGMENT = 3,        // CTrajSegment
    GPSNODE_TRAJTOTAL = 4,          // CTrajTotal
    GPSNODE_CTRLPT = 5,             // CGpsCtrlPt, circle
    GPSNODE_CTRLPTSET = 6,          // CGpsCtrlPtSet
    GPSNODE_CTRLAREA = 7,           // CGpsCtrlArea, polygon
    GPSNODE_ALARMSET = 8,           // CGpsAlarmSet
    GPSNODE_UNKNOWNALARM = 9,       // CGpsUnknownAlarm
    GPSNODE_AREAALARM = 10,         // CGpsAreaAlarm
    GPSNODE_ALARMDB = 11,           // CGpsAlarmDb
    GPSNODE_PHONE = 12,             // CGpsPhoneInfo, personal tracker
    GPSNODE_PHONESET = 13,          // CGpsPhoneSet
    GPSNODE_TEMPERATUREALARM = 14,  // CGpsTemperatureAlarm
    GPSNODE_BUTTONALARM = 15,       // CGpsButtonAlarm
    GPSNODE_ROUTE = 16,             // CGpsRoute
    GPSNODE_ROUTESET = 17,          // CGpsRouteSet
    GPSNODE_NODE = 18,              // a plain node; every concrete class replaces it
};

// Change flags of the account merge (low byte of m_wFlags); they stay until ClearFlags.
enum : uint16_t {
    NODEFLAG_MERGED = 0x01,            // found in the live tree and in the received copy
    NODEFLAG_SHOWN_CHANGED = 0x02,     // displayed name (or a vehicle's colour) changed
    NODEFLAG_LOGIN_CHANGED = 0x04,     // password changed
    NODEFLAG_SETTINGS_CHANGED = 0x08,  // comment, trail length, speed limit or correction changed
    NODEFLAG_CHILD_REMOVED = 0x10,     // at least one child was removed
    NODEFLAG_ADDED = 0x20,             // added by a merge
};

// What the tree's item delegate hands a node after the tree has painted its item.
struct CGpsItemPaint
{
    QPainter* pPainter = nullptr;
    QRect rcItem;          // the whole item row
    QRect rcText;          // the item's text
    // The 16 x 16 square of the item's icon: where the tree drew it, or, for an item without
    // icon, left of the text by the edge height.
    QRect rcIcon;
    unsigned nState = 0;      // QStyle::State of the item
    bool bHasImages = false;  // the tree has a normal image list
};

class CGpsNode
{
public:
    CGpsNode();
    CGpsNode(const CGpsNode&) = default;
    CGpsNode& operator=(const CGpsNode&) = default;

    // Virtual operations in slot order.
    virtual ~CGpsNode();
    virtual QString GetName() const = 0;
    virtual void SetCheck(int nCheck);
    virtual int Reserved(uint32_t, uint32_t);
    // Called after the tree painted the item; the result word is 0 on entry.
    virtual bool DrawItem(const CGpsItemPaint& paint, const CTreeCursor& item, int& nResult);
    virtual std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const = 0;
    // Merges the received copy's node into this live node and its tree items; returns the
    // number of children afterwards.
    virtual int Merge(CGpsNode* pCopy, CTreeCtrlEx* pTree, IGpsNodeDb* pDb);
    virtual int GetChildCount() const = 0;
    // Throws std::invalid_argument for an index outside 0 .. count - 1.
    virtual CGpsNode* GetChild(int nIndex) const = 0;
    virtual void RemoveChild(int nIndex, const CTreeCursor& item, IGpsNodeDb* pDb) = 0;
    virtual void AddChild(CGpsNode* pSource, const CTreeCursor& item, IGpsNodeDb* pDb) = 0;
    virtual bool IsSame(const CGpsNode* pOther) const = 0;
    virtual void UpdateItems(CTreeCtrlEx* pTree, const CTreeCursor& parentItem, int nPosition) = 0;
    // Reads or writes the node's record; the base part is the check state as a u32.
    // Raises CArchiveException (and the file's errors) to the caller.
    virtual void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles);

    // Clears the low byte of the flags here and in every descendant.
    void ClearFlags();

    GpsNodeKind m_nKind = GPSNODE_NODE;
    CGpsNode* m_pParent = nullptr;  // not owned
    int32_t m_nCheck = 1;           // non-zero: a ticked box
    uint16_t m_wFlags = 0;

protected:
    // The framing of the node records of the vehicle store: u32 schema, u32 length and a
    // nested block that fill writes.
    static void StoreBlock(CQelArchive& ar, uint32_t dwSchema, const std::function<void(CQelArchive&)>& fill);
    // Inserts the item of a new child as the last child of item (text, image, item data) and
    // marks item as having children; returns the new item. Nothing when item is empty.
    static CTreeCursor AddChildItem(const CTreeCursor& item, CGpsNode* pChild);
    // Deletes the item of pChild below item and sets item's has-children mark to whether a
    // child item remains. Nothing when item is empty.
    static void RemoveChildItem(const CTreeCursor& item, CGpsNode* pChild);
    // Tree state image of a check state: the checked or the unchecked box.
    static int CheckStateImage(int nCheck);
    // Inserts pNode's item (text GetName, image, item data, state image) below hParent (the
    // root items when null), among the items of the given kind: the children are walked from
    // the first, and the item goes before the first one that is not of that kind or when
    // nPosition of them were passed; else last.
    static CTreeCursor InsertItemAmong(CTreeCtrlEx* pTree, QTreeWidgetItem* hParent, GpsNodeKind kind, int nPosition,
                                       CGpsNode* pNode, int nImage, int nStateImage);
};

// The image index the tree gives a node.
int GetGpsNodeImage(const CGpsNode* pNode);

// Paints the icon of a node shown in its own colour: the base image on white, the colour
// (0x00BBGGRR) at 40% over it, then the overlay image; images outside the list are left out.
void DrawTintedIcon(const CGpsItemPaint& paint, const CTreeCursor& item, uint32_t crColor, int nBase, int nOverlay);

// printf-style UTF-8 formatting of tree texts; numbers follow the process locale, as the
// original's texts did.
QString FormatNodeText(const char* format, ...) __attribute__((format(printf, 1, 2)));
