#pragma once
// What every context command of the tree panel shares: the item it acts on and its node, the
// rights of a shared account, messages and questions, the engine's pause, saving, the report
// layout, map and web-map refreshes and the items of new or changed nodes.
//
// A command holds the panel's busy mark from start to end (CGpsDlg::CBusyMark), so the account
// merge waits for it. Across every modal run or pumped wait it keeps a CNodeKey, not a pointer:
// afterwards Refind gives the node and its item again, or nothing when either went meanwhile,
// and the command then ends without a word.
//
//     CTreeCommandFrame::CCommand busy;
//     CGpsNode* pNode = frame.CurNode({GPSNODE_FIRM}, &item);
//     if (!pNode) return;
//     const CNodeKey key = CNodeKey::Of(pNode);
//     ... sheet.DoModal() ...
//     if (!frame.Refind(key, &pNode, &item)) return;
//
// UI thread only.

#include "history/GpsNode.h"
#include "shell/GpsDlg.h"
#include "ui/TreeCursor.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class CGpsDb;
class CGpsShareLogInfo;
class CGpsTreeView;
class IAppServices;

// A node by kind and id (and, for vehicles, trackers and queries, the id of their parent).
struct CNodeKey
{
    GpsNodeKind nKind = GPSNODE_NODE;
    int64_t nId = 0;
    int64_t nParentId = 0;
    static CNodeKey Of(const CGpsNode* pNode);
    static int64_t IdOf(const CGpsNode* pNode);
};

class CTreeCommandFrame
{
public:
    // The panel and the application's services (null: none, as in tests of a panel alone) must
    // outlive the frame.
    CTreeCommandFrame(CGpsDlg& panel, IAppServices* pServices);

    CGpsDlg& Panel() const { return m_panel; }
    // The application's workspace, windows and settings; null: none.
    IAppServices* Services() const { return m_pServices; }
    CGpsTreeView& View() const;
    CTreeCtrlEx* Tree() const;
    // The tracking database (null: the commands do nothing).
    CGpsDb* Db() const;

    // One command's run: the busy mark, held to its end.
    using CCommand = CGpsDlg::CBusyMark;

    // The engine paused for a change of vehicles, trackers, groups or sets: stopped when made
    // (cooperatively, waiting for the thread's end when the first stop did not see it), started
    // again when it goes (the start does nothing while monitoring is off).
    class CEnginePause
    {
    public:
        explicit CEnginePause(CGpsDb& db);
        ~CEnginePause();
        CEnginePause(const CEnginePause&) = delete;
        CEnginePause& operator=(const CEnginePause&) = delete;

    private:
        CGpsDb& m_db;
    };

    // The current item and its node when the node is of one of the kinds; else null.
    CGpsNode* CurNode(std::initializer_list<GpsNodeKind> kinds, CTreeCursor* pItem = nullptr) const;
    // The node of the key and its item, found again; false when either is gone.
    bool Refind(const CNodeKey& key, CGpsNode** ppNode, CTreeCursor* pItem = nullptr) const;
    CGpsNode* FindNode(const CNodeKey& key) const;

    // Rights for a group id (0: all groups); always granted without sharing.
    bool CanCreate(uint32_t nGroupId) const;
    bool CanDelete(uint32_t nGroupId) const;
    bool CanWrite(uint32_t nGroupId) const;
    bool CanRead(uint32_t nGroupId) const;

    // A message with the application's title and OK; a question with Yes, No and Cancel (true
    // for Yes only).
    void Message(const QString& text) const;
    bool AskYes(const QString& text) const;

    // Saves the database (errors are the save's to report and log).
    void Save(bool bSilent) const;
    // Leaves the report layout when it is shown, or only when the report pane shows item.
    void HideReportLayout() const;
    void LeaveReportIfShowing(const CTreeCursor& item) const;
    // The whole map drawn again, or only the overlays; the web maps' markers.
    void FullRefresh() const;
    void OverlayRefresh() const;
    void WebRefresh() const;

    // A new item for the node under parent (empty: the root) after insertAfter (TVI_LAST when
    // null): display name, image, item data, check state; made visible.
    CTreeCursor InsertNodeItem(CGpsNode* pNode, const CTreeCursor& parent, QTreeWidgetItem* hInsertAfter) const;
    // The item of a child just added to the parent's node (the node observer may have made it
    // already, else a new last one), the parent expanded and the item made visible.
    CTreeCursor ShowAddedChild(CGpsNode* pChild, CTreeCursor& parent) const;
    // Whether a name is already the text of a root item of one of the kinds (all kinds when
    // empty), compared by its Windows-1251 bytes.
    bool RootNameTaken(const QString& strName, std::initializer_list<GpsNodeKind> kinds) const;

private:
    CGpsShareLogInfo* Share() const;
    CGpsDlg& m_panel;
    IAppServices* m_pServices;
};

// Windows-1251 lower case (the code page's own letters, Cyrillic included).
QString Cp1251Lower(const QString& text);
