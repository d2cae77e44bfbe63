/*
 * Gives the tree panel's commands their shared footing: which node is current, how to find it
 * again after a wait, what the account may do, and how to redraw and save. A command usually
 * starts at CurNode, turns the node into a CNodeKey before anything modal, and comes back through
 * Refind, which searches the database first and the tree second. The database is fetched from the
 * panel at each use, not cached, so it may appear or vanish between two calls. The remaining calls
 * pass work on to the panel, its hooks or the application.
 */
#include "commands/TreeCommandFrame.h"

#include "core/Cp1251.h"
#include "dialogs/DialogHooks.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "alarms/GpsAlarmSet.h"
#include "shell/GpsNodeKinds.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"
#include "trackdb/GpsShareLogInfo.h"

namespace {

// Linear search over an owning collection. The pointer returned is borrowed and is good only while
// the set keeps the node, which is why commands hold keys across waits.
template <class TSets>
CGpsNode* FindById(const TSets& sets, int64_t nId)
{
    for (const auto& p : sets)
        if (int64_t(p->m_nID) == nId)
            return p.get();
    return nullptr;
}

}  // namespace

int64_t CNodeKey::IdOf(const CGpsNode* pNode)
{
    return GpsNodeId(pNode);
}

// For a null node the key keeps its defaults; GPSNODE_NODE has no case in FindNode, so such a key
// finds nothing.
CNodeKey CNodeKey::Of(const CGpsNode* pNode)
{
    CNodeKey key;
    if (!pNode)
        return key;
    key.nKind = pNode->m_nKind;
    key.nId = IdOf(pNode);
    key.nParentId = IdOf(pNode->m_pParent);
    return key;
}

CTreeCommandFrame::CTreeCommandFrame(CGpsDlg& panel) : m_panel(panel) {}

CGpsTreeView& CTreeCommandFrame::View() const
{
    return m_panel.View();
}

CTreeCtrlEx* CTreeCommandFrame::Tree() const
{
    return m_panel.GetTree();
}

CGpsDb* CTreeCommandFrame::Db() const
{
    return m_panel.Db();
}

CGpsShareLogInfo* CTreeCommandFrame::Share() const
{
    CGpsDb* pDb = Db();
    return pDb ? pDb->GetShareInfo() : nullptr;
}

// Only a reference is kept, so the database must outlive the pause: end its scope before anything
// that could replace the database.
CTreeCommandFrame::CEnginePause::CEnginePause(CGpsDb& db) : m_db(db)
{
    if (!m_db.StopHttpEngine(false))
        m_db.StopHttpEngine(true);
}

CTreeCommandFrame::CEnginePause::~CEnginePause()
{
    m_db.StartHttpEngine();
}

// Also null when there is no database, even if an item is selected. An empty list of kinds matches
// nothing here, unlike in RootNameTaken. pItem is written only on success.
CGpsNode* CTreeCommandFrame::CurNode(std::initializer_list<GpsNodeKind> kinds, CTreeCursor* pItem) const
{
    const CTreeCursor item = View().m_curItem;
    CGpsNode* pNode = item ? CGpsTreeView::NodeOf(item) : nullptr;
    if (!pNode || !Db())
        return nullptr;
    for (GpsNodeKind k : kinds)
        if (pNode->m_nKind == k)
        {
            if (pItem)
                *pItem = item;
            return pNode;
        }
    return nullptr;
}

// Groups and sets are searched by their 64-bit id, the other kinds through the database's own
// lookups with the id narrowed to 32 bits. An id alone is not enough: a vehicle keyed under parent
// 3 that now sits under parent 5 gives null, because the command was started for its old place.
CGpsNode* CTreeCommandFrame::FindNode(const CNodeKey& key) const
{
    CGpsDb* pDb = Db();
    if (!pDb)
        return nullptr;
    CGpsNode* pNode = nullptr;
    switch (key.nKind)
    {
    case GPSNODE_FIRM: pNode = FindById(pDb->GetFirms(), key.nId); break;
    case GPSNODE_PHONESET: pNode = FindById(pDb->GetPhoneSets(), key.nId); break;
    case GPSNODE_CTRLPTSET: pNode = FindById(pDb->GetCtrlPtSets(), key.nId); break;
    case GPSNODE_ALARMSET: pNode = FindById(pDb->GetAlarmSets(), key.nId); break;
    case GPSNODE_ROUTESET: pNode = FindById(pDb->GetRouteSets(), key.nId); break;
    case GPSNODE_ROVER: pNode = pDb->FindRover(uint32_t(key.nId)); break;
    case GPSNODE_PHONE: pNode = pDb->FindPhone(uint32_t(key.nId)); break;
    // Points and areas share one lookup, so the kind check after the switch is what rejects an
    // area found under a point's key.
    case GPSNODE_CTRLPT:
    case GPSNODE_CTRLAREA: pNode = pDb->FindControl(uint32_t(key.nId)); break;
    case GPSNODE_ROUTE: pNode = pDb->FindRoute(int32_t(key.nId)); break;
    default: break;
    }
    // The same kind in the same parent, or it is another node now.
    if (pNode && (pNode->m_nKind != key.nKind || CNodeKey::IdOf(pNode->m_pParent) != key.nParentId))
        return nullptr;
    return pNode;
}

// Both outputs are written only after node and item are found. On false the caller's variables
// still hold their old values, which may dangle, so they must not be used.
bool CTreeCommandFrame::Refind(const CNodeKey& key, CGpsNode** ppNode, CTreeCursor* pItem) const
{
    CGpsNode* pNode = FindNode(key);
    if (!pNode)
        return false;
    const CTreeCursor item = View().FindNodeItem(pNode, {}, true);
    if (!item)
        return false;
    if (ppNode)
        *ppNode = pNode;
    if (pItem)
        *pItem = item;
    return true;
}

// Share() is null without a database too, so the four rights checks then grant the right; they do
// not stand in for a check of Db().
bool CTreeCommandFrame::CanCreate(uint32_t nGroupId) const
{
    const CGpsShareLogInfo* p = Share();
    return !p || p->CanCreate(nGroupId);
}

bool CTreeCommandFrame::CanDelete(uint32_t nGroupId) const
{
    const CGpsShareLogInfo* p = Share();
    return !p || p->CanDelete(nGroupId);
}

bool CTreeCommandFrame::CanWrite(uint32_t nGroupId) const
{
    const CGpsShareLogInfo* p = Share();
    return !p || p->CanWrite(nGroupId);
}

bool CTreeCommandFrame::CanRead(uint32_t nGroupId) const
{
    const CGpsShareLogInfo* p = Share();
    return !p || p->CanRead(nGroupId);
}

void CTreeCommandFrame::Message(const QString& text) const
{
    AfxMessageBox(text, MB_OK, &m_panel);
}

bool CTreeCommandFrame::AskYes(const QString& text) const
{
    return AfxMessageBox(text, MB_YESNOCANCEL, &m_panel) == IDYES;
}

void CTreeCommandFrame::Save(bool bSilent) const
{
    if (CGpsDb* pDb = Db())
        static_cast<void>(pDb->SaveDb(bSilent));  // the save reports and logs its failures
}

void CTreeCommandFrame::HideReportLayout() const
{
    if (!m_panel.ReportLayout())
        return;
    // A hook on the panel takes precedence over the shell's function. The leading :: matters:
    // without it the name would resolve to this method, which would call itself without end.
    if (m_panel.m_hooks.fnHideReportLayout)
        m_panel.m_hooks.fnHideReportLayout();
    else
        ::HideReportLayout();
}

void CTreeCommandFrame::LeaveReportIfShowing(const CTreeCursor& item) const
{
    m_panel.LeaveReportIfShowing(item);
}

void CTreeCommandFrame::FullRefresh() const
{
    m_panel.MapChanged(true);
}

void CTreeCommandFrame::OverlayRefresh() const
{
    m_panel.MapChanged(false);
}

// The hook, when set, replaces the post to the application's windows; with neither hook nor
// application nothing happens.
void CTreeCommandFrame::WebRefresh() const
{
    if (m_panel.m_hooks.fnUpdateMarkers)
        m_panel.m_hooks.fnUpdateMarkers(2);
    else if (COrvoApp* pApp = GetApp())
        pApp->PostToGpsWindows();
}

CTreeCursor CTreeCommandFrame::InsertNodeItem(CGpsNode* pNode, const CTreeCursor& parent,
                                              QTreeWidgetItem* hInsertAfter) const
{
    const int nImage = CGpsTreeView::GetNodeImage(pNode);
    CTreeCursor item = Tree()->InsertItem(pNode->GetName(), nImage, nImage, parent.GetItem(),
                                          hInsertAfter ? hInsertAfter : TVI_LAST);
    // The item's data is the link back to the node; ShowAddedChild relies on it to recognise an
    // item that exists already.
    item.SetData(pNode);
    item.SetStateImage(pNode->m_nCheck ? 1 : 0);
    Tree()->scrollToItem(item.GetItem());
    return item;
}

CTreeCursor CTreeCommandFrame::ShowAddedChild(CGpsNode* pChild, CTreeCursor& parent) const
{
    CTreeCursor item = parent.FindByData(pChild);
    if (!item)
        item = InsertNodeItem(pChild, parent, nullptr);
    parent.Expand();
    Tree()->scrollToItem(item.GetItem());
    return item;
}

// Compares the text shown in the tree, not the node's name, and is case-sensitive. Names that
// encode to the same bytes count as equal.
bool CTreeCommandFrame::RootNameTaken(const QString& strName, std::initializer_list<GpsNodeKind> kinds) const
{
    const QByteArray name = Cp1251Encode(strName);
    for (CTreeCursor c = Tree()->GetRootItem(); c; c = c.GetNext())
    {
        const CGpsNode* pNode = CGpsTreeView::NodeOf(c);
        // With no kinds given each root item is in scope, even one without a node; otherwise an
        // item without a node is passed over.
        bool bInScope = kinds.size() == 0;
        for (GpsNodeKind k : kinds)
            bInScope = bInScope || (pNode && pNode->m_nKind == k);
        if (bInScope && Cp1251Encode(c.GetText()) == name)
            return true;
    }
    return false;
}

QString Cp1251Lower(const QString& text)
{
    QByteArray bytes = Cp1251Encode(text);
    for (char& ch : bytes)
    {
        // Plain char may be signed, and then bytes from 0x80 up would be negative and fail the
        // range tests below.
        unsigned char c = static_cast<unsigned char>(ch);
        // Latin capitals and А to Я lie 0x20 below their small letters: 0x41 becomes 0x61, 0xC0
        // becomes 0xE0. The other Cyrillic capitals have no common distance (0x80 goes to 0x90,
        // 0xA3 to 0xBC), hence the table.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF))
            c = static_cast<unsigned char>(c + 0x20);
        else
            switch (c)
            {
            case 0x80: c = 0x90; break;  // Ђ
            case 0x81: c = 0x83; break;  // Ѓ
            case 0x8A: c = 0x9A; break;  // Љ
            case 0x8C: c = 0x9C; break;  // Њ
            case 0x8D: c = 0x9D; break;  // Ќ
            case 0x8E: c = 0x9E; break;  // Ћ
            case 0x8F: c = 0x9F; break;  // Џ
            case 0xA1: c = 0xA2; break;  // Ў
            case 0xA3: c = 0xBC; break;  // Ј
            case 0xA5: c = 0xB4; break;  // Ґ
            case 0xA8: c = 0xB8; break;  // Ё
            case 0xAA: c = 0xBA; break;  // Є
            case 0xAF: c = 0xBF; break;  // Ї
            case 0xB2: c = 0xB3; break;  // І
            case 0xBD: c = 0xBE; break;  // Ѕ
            default: break;
            }
        ch = static_cast<char>(c);
    }
    return Cp1251Decode(bytes);
}
