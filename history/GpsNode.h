#pragma once
// The base of every node of the tracking tree: vehicle and tracker groups, vehicles, trackers,
// history queries and their segments and totals, control points, areas, routes, alarm sets.
//
// A node knows nothing of the tree that shows it: the node operations report what they change
// to the database's node observer (IGpsNodeObserver), and the shell's tree follows. Nodes of
// the tree are changed in the UI thread only.

#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class CQelArchive;
class IGpsNodeDb;
class IGpsNodeObserver;
class IProgress;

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
    virtual std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const = 0;
    // Merges the received copy's node into this live node, telling pDb's node observer what
    // changed; returns the number of children afterwards.
    virtual int Merge(CGpsNode* pCopy, IGpsNodeDb* pDb);
    virtual int GetChildCount() const = 0;
    // Throws std::invalid_argument for an index outside 0 .. count - 1.
    virtual CGpsNode* GetChild(int nIndex) const = 0;
    // Remove a child, or append a clone of pSource (with its children), and tell pDb's
    // observer (pDb may be null).
    virtual void RemoveChild(int nIndex, IGpsNodeDb* pDb) = 0;
    virtual void AddChild(CGpsNode* pSource, IGpsNodeDb* pDb) = 0;
    virtual bool IsSame(const CGpsNode* pOther) const = 0;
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
    // pDb's observer, or null.
    static IGpsNodeObserver* ObserverOf(IGpsNodeDb* pDb);
};

// The image index the tree gives a node.
int GetGpsNodeImage(const CGpsNode* pNode);

// printf-style UTF-8 formatting of tree texts; numbers follow the process locale, as every
// text of the tree does.
QString FormatNodeText(const char* format, ...) __attribute__((format(printf, 1, 2)));
