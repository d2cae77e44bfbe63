// A shared account: its load from the service, its save with the merge of what another program
// saved since, and the merge of a reloaded copy into the live database, its tree and its map
// objects.

#include "trackdb/GpsDbShared.h"

#include "trackdb/GpsDb.h"

#include "alarms/GpsAlarmSet.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "history/GpsNodeObserver.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "trackdb/GpsAccountService.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsMapOverlays.h"
#include "trackdb/GpsRouteSet.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QStringList>
#include <algorithm>

namespace
{
// Looks only at the low byte: 0x0100 alone counts as not matched. ApplyAccountUpdate clears the
// flags before the merge, so a zero byte afterwards means that no node of the copy met this one,
// and the remove steps delete it.
bool IsMatched(const CGpsNode* pNode)
{
    return (pNode->m_wFlags & 0xFF) != 0;
}

// A database may have no observer, in which case there is no tree to tell.
void HideNode(IGpsNodeObserver* pObserver, CGpsNode* pNode)
{
    if (pObserver)
        pObserver->OnNodeHidden(pNode);
}

// The node's record as bytes, without its data files. The merges treat two nodes as equal when
// these bytes are equal, and MergeOurChanges also builds its copies from them. The node is not
// const because Serialize serves both reading and writing.
QByteArray StoredRecord(CGpsNode& node)
{
    CQelMemFile file(1024);
    CQelArchive ar(&file, CQelArchive::store);
    node.Serialize(ar, nullptr, true);
    ar.Close();
    return file.GetData();
}

// Gives up the ownership: the caller must put the pointer into a unique_ptr at once. The cast is
// unchecked, so T must be the type that was cloned.
template <typename T> T* Adopt(std::unique_ptr<CGpsNode> p)
{
    return static_cast<T*>(p.release());
}
}  // namespace

CGpsDbShared::CGpsDbShared(CGpsDb& db) : m_db(db)
{
}

// ---------------------------------------------------------------------------------------------
// Load

bool CGpsDbShared::LoadShared(IProgress*, QString* pError)
{
    LogDebug("Loading GpsDb in shared mode\n");
    QString strError;
    bool bLoaded = false;
    // Without a service the load fails the same way as with a refused account, with its own error
    // text.
    if (IGpsAccountService* pService = GetGpsAccountService())
        bLoaded = pService->LoadAccount(strError, true, m_db.m_pShareInfo->m_strAccount,
                                        m_db.m_pShareInfo->m_strAccountPassword, &m_db, &m_db);
    else
        strError = QStringLiteral("нет связи с сервисом учетных записей");
    if (!bLoaded)
    {
        LogMessage("Cannot load account: %s\n", qUtf8Printable(strError));
        if (pError)
            *pError = QStringLiteral("Не удалось загрузить параметры слежения с GIS-сервера в режиме общего доступа: %1")
                          .arg(strError);
        // The flag and the empty database belong together: SaveShared refuses while the flag is
        // set, so the emptied state cannot replace the account on the service.
        m_db.m_pShareInfo->m_bLoadFailed = true;
        m_db.DeleteAll();
        return false;
    }
    m_db.m_pShareInfo->m_bLoadFailed = false;
    // Taken before the user can edit anything, this is the common starting point that later shows
    // which nodes were changed here and which by others.
    m_baBaseImage = StoreImage();
    return true;
}

// Stores the whole database without data files. MergeBeforeSave reads these bytes back into a
// scratch database, so they must be taken when the content stands for what both sides agree on.
QByteArray CGpsDbShared::StoreImage()
{
    CQelMemFile file(4096);
    CQelArchive ar(&file, CQelArchive::store);
    m_db.Serialize(ar, nullptr, true);
    ar.Close();
    return file.GetData();
}

// ---------------------------------------------------------------------------------------------
// Save

bool CGpsDbShared::SaveShared(bool bSilent)
{
    if (m_db.m_pShareInfo->IsReadOnly())
    {
        LogMessage("CGpsDb::Save: Trying to save database open in read only mode: not saved\n");
        return false;
    }
    // Either flag blocks the save: the one set by LoadShared or the database's own.
    if (m_db.m_pShareInfo->m_bLoadFailed || m_db.m_bLoadFailed)
    {
        LogMessage("CGpsDb::Save: Trying to save database after last load failure: not saved\n");
        return false;
    }
    // Control points, alarms or routes alone do not count: with neither a vehicle group nor a
    // tracker group the database is taken as empty.
    if (m_db.m_aFirms.empty() && m_db.m_aPhoneSets.empty())
    {
        LogMessage("CGpsDb::Save: Trying to save empty database in shared mode: not saved\n");
        return false;
    }
    IGpsAccountService* pService = GetGpsAccountService();
    QString strError;
    if (!pService)
    {
        LogMessage("CGpsDb::Save: no account service\n");
        return false;
    }
    // Another program may have saved the shared account since: its changes are merged in
    // first, so that this save does not erase them.
    QStringList aConflicts;
    // The merge changes the live database, its tree and its map objects before anything is sent.
    // On failure nothing is sent.
    if (!MergeBeforeSave(*pService, aConflicts, strError))
    {
        LogMessage("CGpsDb::Save: the account could not be merged before saving: %s\n", qUtf8Printable(strError));
        if (!bSilent)
            ShowCoreMessageBox(QStringLiteral("Ошибка при сохранении базы данных слежения: %1").arg(strError));
        return false;
    }
    // Conflicts do not stop the save. They were already decided inside the merge; the names are
    // reported so that the user can check them.
    if (!aConflicts.isEmpty())
    {
        const QString strText =
            QStringLiteral("Эти объекты изменены и здесь, и другим пользователем учетной записи: %1")
                .arg(aConflicts.join(QStringLiteral(", ")));
        LogMessage("CGpsDb::Save: %s\n", qUtf8Printable(strText));
        if (!bSilent)
            ShowCoreMessageBox(strText);
    }
    if (!pService->SaveAccount(strError, bSilent, m_db.m_pShareInfo->m_strAccount, m_db.m_pShareInfo->m_strAccountPassword,
                               &m_db))
        return false;
    // After a successful save the service and this database agree, so the present state becomes
    // the new base.
    m_baBaseImage = StoreImage();
    return true;
}

namespace
{
// Merges, for one kind of top-level node, our changes since the base into the service's copy
// (theirs): a node we changed or added replaces theirs, one we deleted goes unless they changed
// it. A node both sides changed differently is a conflict: ours is kept and its name listed.
template <typename Node, typename SetOwner>
void MergeOurChanges(const std::vector<std::unique_ptr<Node>>& aOurs, const std::vector<std::unique_ptr<Node>>& aBase,
                     std::vector<std::unique_ptr<Node>>& aTheirs, SetOwner setOwner, QStringList& aConflicts)
{
    // Ids are compared as 64-bit numbers, whatever type the node kind uses for them. Null means
    // that the side has no such node.
    auto find = [](const auto& aNodes, int64_t nId) -> Node* {
        for (const auto& p : aNodes)
            if (int64_t(p->m_nID) == nId)
                return p.get();
        return nullptr;
    };
    // The copy is made through the stored bytes, so it shares nothing with our live node and
    // belongs to the service's copy from the start.
    auto clone = [&](Node& node) {
        const QByteArray bytes = StoredRecord(node);
        auto p = std::make_unique<Node>();
        setOwner(*p);
        CQelMemFile file(bytes);
        CQelArchive ar(&file, CQelArchive::load);
        p->Serialize(ar, nullptr, true);
        return p;
    };
    // The unit is the whole top-level node with its members. If two users change different
    // vehicles of the same group, that is a conflict and our group replaces theirs entirely.
    for (const auto& pOurs : aOurs)
    {
        const int64_t nId = int64_t(pOurs->m_nID);
        Node* pBase = find(aBase, nId);
        const QByteArray ours = StoredRecord(*pOurs);
        // This also covers a node deleted on the service and untouched here: it is not put back.
        if (pBase && StoredRecord(*pBase) == ours)
            continue;  // not changed here: theirs stands
        Node* pTheirs = find(aTheirs, nId);
        if (pTheirs)
        {
            const QByteArray theirs = StoredRecord(*pTheirs);
            // With base A and ours B: theirs A is no conflict, since only we changed it; theirs B
            // is none, since both made the same change; theirs C is one. Without a base, any
            // difference counts.
            if (theirs != ours && (!pBase || theirs != StoredRecord(*pBase)))
                aConflicts << pOurs->GetName();
            // Replaced in its slot, so the service's order of nodes is kept; MergeGroups later
            // takes that order over. pTheirs points to a freed node afterwards.
            for (auto& p : aTheirs)
                if (p.get() == pTheirs)
                    p = clone(*pOurs);
        }
        else if (!pBase)
            aTheirs.push_back(clone(*pOurs));  // added here
        else
            aConflicts << pOurs->GetName();  // deleted there, changed here: theirs (deleted) stands
    }
    // The second pass finds what was deleted here: nodes that the base has and ours lacks.
    for (const auto& pBase : aBase)
    {
        const int64_t nId = int64_t(pBase->m_nID);
        if (find(aOurs, nId))
            continue;
        Node* pTheirs = find(aTheirs, nId);
        if (!pTheirs)
            continue;
        // A change made there outweighs our deletion, so the node comes back into the live
        // database with the update that follows.
        if (StoredRecord(*pTheirs) != StoredRecord(*pBase))
        {
            aConflicts << pTheirs->GetName();  // changed there, deleted here: theirs stands
            continue;
        }
        // Unchanged there since the base, so our deletion is carried out on their copy.
        aTheirs.erase(std::find_if(aTheirs.begin(), aTheirs.end(), [&](const auto& p) { return p.get() == pTheirs; }));
    }
}
}  // namespace

bool CGpsDbShared::MergeBeforeSave(IGpsAccountService& service, QStringList& aConflicts, QString& strError)
{
    // Version 0 means that the question failed. The save is given up, since it is unknown whether
    // it would overwrite someone's changes.
    const int nRevision = service.GetAccountVersion(strError, &m_db);
    if (nRevision == 0)
        return false;
    // Nobody saved since our last load or merge, so there is nothing to fetch and the live
    // database stays as it is.
    if (uint32_t(nRevision) == m_db.m_pShareInfo->m_nRevision)
        return true;
    LogMessage("CGpsDb::Save: the account changed on the service (%i, loaded %u): merging first\n", nRevision,
               m_db.m_pShareInfo->m_nRevision);
    // A scratch database that receives the account as the service holds it now. It lives only
    // until the end of this method, so ApplyAccountUpdate has to clone what it keeps.
    CGpsDb theirs(m_db.m_pVectorMap, m_db.m_pGeoDict);
    theirs.m_pShareInfo->m_bShared = true;
    if (!service.LoadAccount(strError, true, m_db.m_pShareInfo->m_strAccount, m_db.m_pShareInfo->m_strAccountPassword, &theirs,
                             &m_db))
        return false;
    CGpsDb base(nullptr, nullptr);
    // Without a base, our nodes count as added here, and those that differ from theirs are listed
    // as conflicts. A node deleted here cannot be recognized as deleted and returns from their
    // copy.
    if (!m_baBaseImage.isEmpty())
    {
        try
        {
            CQelMemFile file(m_baBaseImage);
            CQelArchive ar(&file, CQelArchive::load);
            base.Serialize(ar, nullptr, true);
        }
        catch (const CArchiveException&)
        {
            base.DeleteAll();  // every node of ours then counts as changed here
        }
    }
    // Our changes go into the service's copy, not the other way round. ApplyAccountUpdate then
    // brings the result into the live database the same way as any reloaded account, so tree and
    // map follow.
    CGpsDb* pTheirs = &theirs;
    // Each kind is merged by itself, and ids are compared only within it. The calls differ in the
    // owner field that a cloned node needs.
    MergeOurChanges(m_db.m_aFirms, base.m_aFirms, theirs.m_aFirms, [&](CGpsFirmInfo& n) { n.m_pDb = pTheirs; }, aConflicts);
    MergeOurChanges(m_db.m_aPhoneSets, base.m_aPhoneSets, theirs.m_aPhoneSets, [&](CGpsPhoneSet& n) { n.m_pDb = pTheirs; },
                    aConflicts);
    MergeOurChanges(m_db.m_aCtrlPtSets, base.m_aCtrlPtSets, theirs.m_aCtrlPtSets,
                    [&](CGpsCtrlPtSet& n) { n.m_pOwner = pTheirs; }, aConflicts);
    MergeOurChanges(m_db.m_aAlarmSets, base.m_aAlarmSets, theirs.m_aAlarmSets, [&](CGpsAlarmSet& n) { n.m_pOwner = pTheirs; },
                    aConflicts);
    MergeOurChanges(m_db.m_aRouteSets, base.m_aRouteSets, theirs.m_aRouteSets, [&](CGpsRouteSet& n) { n.m_pOwner = pTheirs; },
                    aConflicts);
    // The sharing users and rights are the service's.
    ApplyAccountUpdate(&theirs);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Merge

void CGpsDbShared::ApplyAccountUpdate(CGpsDb* pCopy)
{
    // Both sides must start without flags, since the merge steps use them as marks. A mark left
    // from an earlier merge would keep a node that the account no longer has, or stop a new one
    // from being added.
    m_db.ClearFlags();
    pCopy->ClearFlags();
    // The sharing data comes before the nodes because MergeGroups asks CanRead, which has to
    // answer by the new rights and the current user.
    m_db.m_pShareInfo->CopyFrom(*pCopy->m_pShareInfo);
    m_db.m_pShareInfo->SelectCurrentUser();

    // The order matters: MergeFirms clears m_bAccountChanged and MergePhoneSets only sets it, and
    // the route objects need the control points' objects to be final.
    MergeFirms(pCopy);
    MergePhoneSets(pCopy);
    MergeCtrlPtSets(pCopy);
    MergeAlarmSets(pCopy);
    MergeRouteSets(pCopy);

    // With the revision taken over, the next MergeBeforeSave finds equal numbers and skips the
    // merge unless someone saves again.
    m_db.m_pShareInfo->m_nRevision = pCopy->m_pShareInfo->m_nRevision;
    // The higher schema wins: 9 here and 11 in the copy give 11, so the copy's tail is not written
    // under a number that is too low.
    m_db.SetLoadedSchema(std::max(m_db.GetLoadedSchema(), pCopy->GetLoadedSchema()));
    // What the service now holds is the base of the next save's merge.
    m_baBaseImage = pCopy->m_shared.StoreImage();
    // The newer parts this version cannot read are the service's as it holds them now.
    m_db.m_file.SetTail(pCopy->GetTail());
}

namespace
{
// The steps shared by vehicle groups and tracker groups; returns the merge's change flags.
template <typename Group>
uint16_t MergeGroups(CGpsDb& db, std::vector<std::unique_ptr<Group>>& aLive,
                     const std::vector<std::unique_ptr<Group>>& aCopy,
                     const std::function<void(CGpsRoverInfo*)>& deleteMember)
{
    CGpsShareLogInfo& share = *db.GetShareInfo();
    IGpsNodeObserver* pObserver = db.GetNodeObserver();
    uint16_t wResult = 0;

    // Update.
    for (const auto& pTheirs : aCopy)
        for (size_t i = 0; i < aLive.size(); ++i)
        {
            Group* pOurs = aLive[i].get();
            if (!pOurs->IsSame(pTheirs.get()))
                continue;
            // The later steps depend on the flags left by this call: the low byte on our node
            // keeps it from removal, NODEFLAG_MERGED on theirs keeps it from being added a second
            // time.
            pOurs->Merge(pTheirs.get(), &db);
            if (pObserver && share.CanRead(pOurs->m_nID))
                pObserver->OnTopNodeShown(pOurs, int(i));
            break;
        }

    // Remove.
    for (size_t i = 0; i < aLive.size();)
    {
        Group* pOurs = aLive[i].get();
        if (IsMatched(pOurs))
        {
            // The group is still in the account but the user has lost the right to read it. It
            // stays in the database and only leaves the tree and the map.
            if (!share.CanRead(pOurs->m_nID))
            {
                HideNode(pObserver, pOurs);
                // The map shows only what the user may read.
                for (const auto& pRover : pOurs->m_aRovers)
                    if (pRover->GetVisObject())
                    {
                        // The overlay needs the object to find what to remove, so the vehicle lets
                        // go of it only afterwards.
                        if (db.GetMapOverlays())
                            db.GetMapOverlays()->RemoveRover(pRover->GetVisObject());
                        pRover->DetachVisObject();
                    }
                wResult |= NODEFLAG_CHILD_REMOVED;
            }
            ++i;
            continue;
        }
        // The observer is told while the group and its members still exist.
        HideNode(pObserver, pOurs);
        while (!pOurs->m_aRovers.empty())
        {
            // The size check guarantees progress: if the delete call leaves the list as it was,
            // the first member is erased directly. Otherwise the loop would not end.
            const size_t nBefore = pOurs->m_aRovers.size();
            deleteMember(pOurs->m_aRovers.front().get());
            if (pOurs->m_aRovers.size() == nBefore)
                pOurs->m_aRovers.erase(pOurs->m_aRovers.begin());
        }
        // The next group slides into slot i, so the index is not advanced.
        aLive.erase(aLive.begin() + std::ptrdiff_t(i));
        wResult |= NODEFLAG_CHILD_REMOVED;
    }

    // Add.
    for (const auto& pTheirs : aCopy)
    {
        if (pTheirs->m_wFlags & NODEFLAG_MERGED)
            continue;
        // The clone belongs to the live database. It goes to the end of the list for now; the
        // order step moves it to its place.
        Group* pNew = Adopt<Group>(pTheirs->Clone(&db, nullptr));
        aLive.emplace_back(pNew);
        pNew->m_wFlags |= NODEFLAG_ADDED;
        if (pObserver && share.CanRead(pNew->m_nID))
            pObserver->OnTopNodeAdded(pNew);
        // The members follow after the group itself was announced, so their parent is known to the
        // observer before they are.
        for (int c = 0; c < pTheirs->GetChildCount(); ++c)
            pNew->AddChild(pTheirs->GetChild(c), &db);
    }

    // Connect.
    for (const auto& pGroup : aLive)
    {
        wResult |= pGroup->m_wFlags;
        // Groups that the user may not read get neither map objects nor open data files, though
        // their own flags have already been added to the result.
        if (!share.CanRead(pGroup->m_nID))
            continue;
        for (const auto& pRover : pGroup->m_aRovers)
        {
            // Besides new vehicles, this serves those of a group that has become readable again,
            // since losing the right detached their objects.
            if (!pRover->GetVisObject() && db.GetMapOverlays())
                pRover->CreateVisObject(db.GetMapOverlays(), &db);
            // A data file that cannot be opened is only logged; the vehicle stays in the list.
            if (!pRover->GetFile() && !pRover->OpenDataFile(nullptr))
                LogMessage("Cannot open the data file of %u\n", pRover->m_nID);
            // Just these two flags of a vehicle reach the result; its other changes do not mark
            // the account as changed.
            wResult |= pRover->m_wFlags & (NODEFLAG_LOGIN_CHANGED | NODEFLAG_ADDED);
        }
    }

    // Order.
    if (aLive.size() == aCopy.size())
    {
        bool bSame = true;
        for (size_t i = 0; i < aLive.size() && bSame; ++i)
            bSame = aLive[i]->IsSame(aCopy[i].get());
        if (!bSame)
        {
            // Holds, for each group of the copy, its index in the live list. Live A, B, C and copy
            // C, A, B give 2, 0, 1, and the list becomes C, A, B.
            std::vector<size_t> order;
            for (const auto& pTheirs : aCopy)
            {
                size_t j = 0;
                while (j < aLive.size() && !aLive[j]->IsSame(pTheirs.get()))
                    ++j;
                if (j == aLive.size())
                    break;
                order.push_back(j);
            }
            // Nothing is moved until each index is found. If one is missing, the live list keeps
            // its old order.
            if (order.size() != aCopy.size())
                LogMessage("Unxepected Account update procedure behaviour: firminfo not found!\n");
            else
            {
                std::vector<std::unique_ptr<Group>> aOrdered;
                for (size_t j : order)
                    aOrdered.push_back(std::move(aLive[j]));
                aLive = std::move(aOrdered);
                // All items go before any is inserted again, so that each lands at its index.
                for (const auto& pGroup : aLive)
                    if (share.CanRead(pGroup->m_nID))
                        HideNode(pObserver, pGroup.get());
                if (pObserver)
                    for (size_t i = 0; i < aLive.size(); ++i)
                        if (share.CanRead(aLive[i]->m_nID))
                            pObserver->OnTopNodeShown(aLive[i].get(), int(i));
                // A new order alone is also reported, so that the callers mark the account as
                // changed.
                wResult |= NODEFLAG_LOGIN_CHANGED;
            }
        }
    }
    else
        LogMessage("Unxepected Account update procedure behaviour\n");

    return wResult;
}

// Controls, routes and alarms that the service changed in place: the base merge matches them by
// id only, so a changed record replaces the live node (the observer shows the new one in its place).
// onReplace removes the old node's map object first.
template <typename Set, typename Child>
void RefreshChangedChildren(Set& ours, const Set& theirs, std::vector<std::unique_ptr<Child>>& aChildren,
                            IGpsNodeDb* pDb, const std::function<void(Child*)>& onReplace)
{
    for (int c = 0; c < theirs.GetChildCount(); ++c)
    {
        CGpsNode* pTheirs = theirs.GetChild(c);
        for (auto& pOurs : aChildren)
        {
            if (!pOurs->IsSame(pTheirs))
                continue;
            // A child marked as added is skipped, since it was only just taken from the account.
            // The others are replaced only when their stored bytes differ, so unchanged nodes keep
            // their map objects.
            if ((pOurs->m_wFlags & NODEFLAG_ADDED) == 0 && StoredRecord(*pOurs) != StoredRecord(*pTheirs))
            {
                std::unique_ptr<CGpsNode> pClone = pTheirs->Clone(pDb, &ours);
                // The clone takes over the old node's flags, so it still counts as matched, and is
                // marked as changed in its display.
                pClone->m_wFlags = pOurs->m_wFlags | NODEFLAG_SHOWN_CHANGED;
                // The old node must live through both calls: first its map object is removed, then
                // the observer receives both pointers. The reset below frees it.
                onReplace(pOurs.get());
                if (IGpsNodeObserver* pObserver = pDb->GetNodeObserver())
                    pObserver->OnNodeReplaced(pOurs.get(), pClone.get());
                pOurs.reset(static_cast<Child*>(pClone.release()));
            }
            break;
        }
    }
}

// The steps shared by control-point, alarm and route sets.
template <typename Set, typename Child>
void MergeSets(CGpsDb& db, std::vector<std::unique_ptr<Set>>& aLive, const std::vector<std::unique_ptr<Set>>& aCopy,
               std::vector<std::unique_ptr<Child>> Set::*pChildren,
               const std::function<void(Child*)>& deleteChild, const std::function<void(Child*)>& dropMapObject)
{
    // Works like MergeGroups without the rights and the order step: sets are shown to every user,
    // and new ones stay at the end. pChildren lets one template reach the child list under its
    // different names.
    IGpsNodeObserver* pObserver = db.GetNodeObserver();
    // Update.
    for (const auto& pTheirs : aCopy)
        for (const auto& pOurs : aLive)
        {
            if (!pOurs->IsSame(pTheirs.get()))
                continue;
            // Children the account no longer has lose their map objects before the node
            // merge deletes them.
            for (const auto& pChild : (*pOurs).*pChildren)
            {
                // Looks for the child in the copy, stopping at the first match; dropMapObject runs
                // only when none is found.
                bool bKept = false;
                for (int c = 0; c < pTheirs->GetChildCount() && !bKept; ++c)
                    bKept = pChild->IsSame(pTheirs->GetChild(c));
                if (!bKept)
                    dropMapObject(pChild.get());
            }
            pOurs->Merge(pTheirs.get(), &db);
            // Runs after the merge, when removed children are gone and new ones carry
            // NODEFLAG_ADDED, so what is left to compare are the children both sides had.
            RefreshChangedChildren(*pOurs, *pTheirs, (*pOurs).*pChildren, &db, dropMapObject);
            // The observer hears of the set only when its name really differs.
            if (pOurs->m_strName != pTheirs->m_strName)
            {
                pOurs->m_strName = pTheirs->m_strName;
                if (pObserver)
                    pObserver->OnNodeChanged(pOurs.get());
            }
            break;
        }

    // Remove.
    for (size_t i = 0; i < aLive.size();)
    {
        Set* pOurs = aLive[i].get();
        if (IsMatched(pOurs))
        {
            ++i;
            continue;
        }
        HideNode(pObserver, pOurs);
        auto& aChildren = (*pOurs).*pChildren;
        while (!aChildren.empty())
        {
            // The same guard as in MergeGroups: each round shortens the list even if deleteChild
            // does not.
            const size_t nBefore = aChildren.size();
            deleteChild(aChildren.front().get());
            if (aChildren.size() == nBefore)
                aChildren.erase(aChildren.begin());
        }
        aLive.erase(aLive.begin() + std::ptrdiff_t(i));
    }

    // Add.
    for (const auto& pTheirs : aCopy)
    {
        if (pTheirs->m_wFlags & NODEFLAG_MERGED)
            continue;
        Set* pNew = Adopt<Set>(pTheirs->Clone(&db, nullptr));
        aLive.emplace_back(pNew);
        pNew->m_wFlags |= NODEFLAG_ADDED;
        if (pObserver)
            pObserver->OnTopNodeAdded(pNew);
        for (int c = 0; c < pTheirs->GetChildCount(); ++c)
            pNew->AddChild(pTheirs->GetChild(c), &db);
    }
}
}  // namespace

void CGpsDbShared::MergeFirms(CGpsDb* pCopy)
{
    // The result is left in the copy's sharing record, not in the live one. It is cleared only
    // here, so this method must run before MergePhoneSets.
    pCopy->m_pShareInfo->m_bAccountChanged = false;
    const uint16_t wResult =
        MergeGroups(m_db, m_db.m_aFirms, pCopy->m_aFirms, [this](CGpsRoverInfo* p) { m_db.DeleteRover(p); });
    if (wResult & (NODEFLAG_LOGIN_CHANGED | NODEFLAG_CHILD_REMOVED | NODEFLAG_ADDED))
        pCopy->m_pShareInfo->m_bAccountChanged = true;
}

void CGpsDbShared::MergePhoneSets(CGpsDb* pCopy)
{
    const uint16_t wResult = MergeGroups(m_db, m_db.m_aPhoneSets, pCopy->m_aPhoneSets,
                                         [this](CGpsRoverInfo* p) { m_db.DeletePhone(static_cast<CGpsPhoneInfo*>(p)); });
    // Only ever sets the flag, so a change found by MergeFirms is kept.
    if (wResult & (NODEFLAG_LOGIN_CHANGED | NODEFLAG_CHILD_REMOVED | NODEFLAG_ADDED))
        pCopy->m_pShareInfo->m_bAccountChanged = true;
}

void CGpsDbShared::MergeCtrlPtSets(CGpsDb* pCopy)
{
    MergeSets<CGpsCtrlPtSet, CGpsAbstractControl>(
        m_db, m_db.m_aCtrlPtSets, pCopy->m_aCtrlPtSets, &CGpsCtrlPtSet::m_aChildren,
        [this](CGpsAbstractControl* p) { m_db.DeleteControl(p); },
        [this](CGpsAbstractControl* p) {
            // Without a vector map there is nothing to remove from, but the control is still
            // detached from its object.
            if (m_db.m_pVectorMap && p->GetVisObject())
                m_db.m_pVectorMap->RemoveControl(p->GetVisObject());
            p->DetachVisObject();
        });
    if (!m_db.m_pVectorMap)
        return;
    // Added and replaced controls have no map object yet; those that kept theirs are left alone.
    // This has to be finished before MergeRouteSets makes the route objects.
    for (const auto& pSet : m_db.m_aCtrlPtSets)
        for (const auto& pControl : pSet->m_aChildren)
            if (!pControl->GetVisObject())
                pControl->CreateVisObject(m_db.m_pVectorMap, &m_db);
}

void CGpsDbShared::MergeAlarmSets(CGpsDb* pCopy)
{
    // No map object is dropped for alarms, so the last callback does nothing.
    MergeSets<CGpsAlarmSet, CGpsAbstractAlarm>(
        m_db, m_db.m_aAlarmSets, pCopy->m_aAlarmSets, &CGpsAlarmSet::m_aAlarms,
        [this](CGpsAbstractAlarm* p) { m_db.DeleteAlarm(p); }, [](CGpsAbstractAlarm*) {});
}

void CGpsDbShared::MergeRouteSets(CGpsDb* pCopy)
{
    MergeSets<CGpsRouteSet, CGpsRoute>(
        m_db, m_db.m_aRouteSets, pCopy->m_aRouteSets, &CGpsRouteSet::m_aChildren,
        [this](CGpsRoute* p) { m_db.DeleteRoute(p); },
        [this](CGpsRoute* p) {
            // The object leaves the map before the route lets go of it, as with the controls.
            if (m_db.m_pVectorMap && p->GetVisObject())
                m_db.m_pVectorMap->RemoveRoute(p->GetVisObject());
            p->DetachVisObject();
        });
    // Route objects list their control points' objects, which the control merge may have
    // replaced: every route's object is made again.
    m_db.CreateRouteObjects();
}
