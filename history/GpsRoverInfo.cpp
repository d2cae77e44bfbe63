/*
 * Keeps one vehicle or tracker node: its settings, its history queries, its data file and the
 * track its map object draws. Received records pass through AddEpochs into the data file, and the
 * block the file returns is fed on to the track. Opening a file or making a map object feeds the
 * last stored block through FeedLastBlock, so the two may come in either order. The map model owns
 * the map object; the node holds a plain pointer to it. A file whose save fails while its node is
 * cleared moves to a list shared by all nodes, from which a later save releases it or OpenDataFile
 * takes it back. Serialize writes the current record layout and still reads older ones.
 */
#include "history/GpsRoverInfo.h"

#include "core/Cp1251.h"
#include "core/F2DPointF.h"
#include "core/IProgress.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "core/Rc5Crypter.h"
#include "history/GpsNodeObserver.h"
#include "history/FuelTankSettings.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsNodeDb.h"
#include "history/GpsRoverFile.h"
#include "history/TrailLengthStore.h"

#include <atomic>
#include <cmath>
#include <tuple>
#include <limits>
#include <stdexcept>

namespace {

constexpr double c_dNaN = std::numeric_limits<double>::quiet_NaN();

// Doubles of the settings compare equal when both are unset (NaN).
bool SameSetting(double a, double b)
{
    // NaN is not equal to itself, so without the second test Merge would see two vehicles without
    // a speed limit as different and flag changed settings each time.
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Data files whose owner went while their last save failed: kept, with their records, until a
// later save succeeds or a node of the same file takes them back. UI thread only.
std::vector<std::unique_ptr<CGpsRoverFile>>& UnsavedFiles()
{
    static std::vector<std::unique_ptr<CGpsRoverFile>> files;
    return files;
}

// Hands the ownership of the first kept file with exactly this path to the caller; null when there
// is none.
std::unique_ptr<CGpsRoverFile> TakeUnsavedFile(const QString& strPath)
{
    auto& files = UnsavedFiles();
    for (auto it = files.begin(); it != files.end(); ++it)
        if ((*it)->GetPath() == strPath)
        {
            // The pointer is moved out before the erase, which would otherwise delete the file
            // with its unsaved records. The erase also invalidates the iterator, so the loop must
            // end here.
            std::unique_ptr<CGpsRoverFile> p = std::move(*it);
            files.erase(it);
            return p;
        }
    return nullptr;
}

}  // namespace

bool CGpsRoverInfo::SaveUnsavedFiles()
{
    auto& files = UnsavedFiles();
    // Every kept file is tried even after one has failed, so one that cannot be written does not
    // hold up the others. A failed save alone does not keep a file: with no modification left it
    // has no records to lose and is dropped.
    std::erase_if(files, [](const auto& p) { return p->Save() || !p->IsModified(); });
    return files.empty();
}

int CGpsRoverInfo::UnsavedFileCount()
{
    return int(UnsavedFiles().size());
}

namespace {

// Nodes are made on other threads too (an account loaded into a copy).
std::atomic<uint64_t> g_nLifetimeChanges{0};

}  // namespace

uint64_t CGpsRoverInfo::GetLifetimeChanges()
{
    // Only the counter itself is atomic. Reading it gives no ordering for other memory, so another
    // thread must not take it as a sign that it sees a node's finished contents.
    return g_nLifetimeChanges.load(std::memory_order_relaxed);
}

CGpsRoverInfo::CGpsRoverInfo() : m_dMaxSpeed(c_dNaN)
{
    m_nKind = GPSNODE_ROVER;
    // The initializer in the class leaves zeros, while the default for each tank is an automatic
    // volume, as in ResetSettings.
    m_abTankVolumeAuto.fill(1);
    g_nLifetimeChanges.fetch_add(1, std::memory_order_relaxed);
}

CGpsRoverInfo::~CGpsRoverInfo()
{
    // Deletion counts as well as creation: a node deleted and another made at the same address
    // raise the count by two, so an old pointer value cannot pass for a valid one.
    g_nLifetimeChanges.fetch_add(1, std::memory_order_relaxed);
    Clear();
}

// Repeats the starting values given in the class and the constructor, so a changed default must be
// changed in both places. The run correction, the rounding of fills and the engine hours
// correction are not reset.
void CGpsRoverInfo::ResetSettings()
{
    m_dMaxSpeed = c_dNaN;
    m_wMinFilPerc = 50;
    m_wMinDisPerc = 170;
    m_nTankVolume = 0;
    m_bDetectFuelBreaks = 1;
    m_bTankVolumeAuto = 1;
    m_bDetectDisOnStop = 1;
    m_dwServiceFlags = 0;
    m_nMaxEpochInterval = 20;
    m_awTankVolume.fill(0);
    m_abTankVolumeAuto.fill(1);
}

void CGpsRoverInfo::Clear()
{
    m_nID = 0;
    m_strName.clear();
    m_nLinkState = 0;
    m_aConditions.clear();
    ResetSettings();
    if (m_pFile)
    {
        // Records received since the last periodic save would be lost with the object: a file
        // whose save fails is kept and saved again with the next periodic save.
        if (m_pFile->IsModified() && !m_pFile->Save())
        {
            LogMessage("CGpsRoverInfo::Clear: %s could not be saved; its records are kept for the next save\n",
                       m_pFile->GetPath().toUtf8().constData());
            // The list takes the ownership, which leaves m_pFile null. The reset below therefore
            // closes only a file that was saved or had nothing to save.
            UnsavedFiles().push_back(std::move(m_pFile));
        }
        m_pFile.reset();
    }
}

CGpsRoverInfo& CGpsRoverInfo::operator=(const CGpsRoverInfo& other)
{
    // Clear would wipe the source too if both were the same node.
    if (this == &other)
        return *this;
    // The open data file belongs to the former registration number, so it is saved and closed
    // before m_nID changes.
    Clear();
    m_nKind = other.m_nKind;
    m_pParent = other.m_pParent;
    m_nCheck = other.m_nCheck;
    m_nID = other.m_nID;
    m_strPassword = other.m_strPassword;
    // Copied together with the password, so that the copy writes the same bytes as its source.
    m_baScrambledPassword = other.m_baScrambledPassword;
    m_strName = other.m_strName;
    m_nLinkState = other.m_nLinkState;
    m_strComment = other.m_strComment;
    m_crColor = other.m_crColor;
    m_dwMapParam = other.m_dwMapParam;
    m_nShowEpochs = other.m_nShowEpochs;
    m_dMaxSpeed = other.m_dMaxSpeed;
    m_dRunCorrection = other.m_dRunCorrection;
    m_wMinFilPerc = other.m_wMinFilPerc;
    m_wMinDisPerc = other.m_wMinDisPerc;
    m_nTankVolume = other.m_nTankVolume;
    m_bDetectFuelBreaks = other.m_bDetectFuelBreaks;
    m_bTankVolumeAuto = other.m_bTankVolumeAuto;
    m_bDetectDisOnStop = other.m_bDetectDisOnStop;
    m_bRoundFills = other.m_bRoundFills;
    m_wRoundFillsUpTo = other.m_wRoundFillsUpTo;
    m_nMaxEpochInterval = other.m_nMaxEpochInterval;
    m_nEngineHoursCorrection = other.m_nEngineHoursCorrection;
    m_dwServiceFlags = other.m_dwServiceFlags;
    return *this;
}

QString CGpsRoverInfo::GetName() const
{
    // The substitute text is made for display only. m_strName stays empty, so Serialize and Merge
    // never take the made-up name for a real one.
    if (!m_strName.isEmpty())
        return m_strName;
    return FormatNodeText("ТС %lu", static_cast<unsigned long>(m_nID));
}

void CGpsRoverInfo::SetCheck(int nCheck)
{
    m_nCheck = nCheck;
    // Without a map object the state is just remembered; VisFields passes it to an object made
    // later.
    if (m_pVisObject)
        m_pVisObject->SetVisible(nCheck);
}

std::unique_ptr<CGpsNode> CGpsRoverInfo::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    auto p = std::make_unique<CGpsRoverInfo>();
    *p = *this;
    // The assignment has also copied the source's parent, so the new one must be set after it.
    p->m_pParent = pParent;
    return p;
}

// Takes over the copy's values in three groups, each with its own flag, set on both nodes so that
// either tree tells what changed. If only the colour differs, the observer is told and
// NODEFLAG_SHOWN_CHANGED is set, while the login and settings flags stay as they were. Fuel
// detection settings are neither compared nor taken over here. The cast is unchecked: pCopy must
// be a CGpsRoverInfo.
int CGpsRoverInfo::Merge(CGpsNode* pCopy, IGpsNodeDb* pDb)
{
    auto* pOther = static_cast<CGpsRoverInfo*>(pCopy);
    if (m_strName != pOther->m_strName || m_crColor != pOther->m_crColor)
    {
        m_strName = pOther->m_strName;
        m_crColor = pOther->m_crColor;
        // The observer already sees the new name and colour, but not yet the flag, which is set
        // after the call.
        if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
            pObserver->OnNodeChanged(this);
        m_wFlags |= NODEFLAG_SHOWN_CHANGED;
        pOther->m_wFlags |= NODEFLAG_SHOWN_CHANGED;
    }
    if (m_strPassword != pOther->m_strPassword)
    {
        // m_baScrambledPassword still holds the former password here. Serialize notices that it no
        // longer decodes to m_strPassword and encrypts anew.
        m_strPassword = pOther->m_strPassword;
        m_wFlags |= NODEFLAG_LOGIN_CHANGED;
        pOther->m_wFlags |= NODEFLAG_LOGIN_CHANGED;
    }
    // The trail length is this computer's choice (local settings), not the account's.
    if (m_strComment != pOther->m_strComment || !SameSetting(m_dMaxSpeed, pOther->m_dMaxSpeed) ||
        !SameSetting(m_dRunCorrection, pOther->m_dRunCorrection))
    {
        m_strComment = pOther->m_strComment;
        m_dMaxSpeed = pOther->m_dMaxSpeed;
        m_dRunCorrection = pOther->m_dRunCorrection;
        m_wFlags |= NODEFLAG_SETTINGS_CHANGED;
        pOther->m_wFlags |= NODEFLAG_SETTINGS_CHANGED;
    }
    return CGpsNode::Merge(pCopy, pDb);
}

CGpsNode* CGpsRoverInfo::GetChild(int nIndex) const
{
    // Tested while the index is still signed: -1 cast to size_t would be a huge index. As a bad
    // index throws, RemoveChild needs no check of its own before its erase.
    if (nIndex < 0 || nIndex >= GetChildCount())
        throw std::invalid_argument("CGpsRoverInfo::GetChild: " + std::to_string(nIndex));
    return m_aConditions[size_t(nIndex)].get();
}

void CGpsRoverInfo::RemoveChild(int nIndex, IGpsNodeDb* pDb)
{
    CGpsNode* pQuery = GetChild(nIndex);
    // The observer is told while the query still exists; after the erase pQuery points to a
    // deleted object.
    if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
        pObserver->OnChildRemoving(this, pQuery);
    m_aConditions.erase(m_aConditions.begin() + nIndex);
    m_wFlags |= NODEFLAG_CHILD_REMOVED;
}

void CGpsRoverInfo::AddChild(CGpsNode* pSource, IGpsNodeDb* pDb)
{
    // The node keeps a clone with itself as parent; pSource stays the caller's.
    std::unique_ptr<CGpsNode> pClone = pSource->Clone(pDb, this);
    pClone->m_wFlags |= NODEFLAG_ADDED;
    // The list holds queries only and the cast is unchecked, so pSource must be a CGpsCondition.
    m_aConditions.emplace_back(static_cast<CGpsCondition*>(pClone.release()));
    // Told after the insertion, so the observer finds the child already in the list.
    if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
        pObserver->OnChildAdded(this, m_aConditions.back().get());
}

bool CGpsRoverInfo::IsSame(const CGpsNode* pOther) const
{
    // Type and number decide; a different name or other settings still mean the same vehicle. A
    // null pOther passes through the cast as null and gives false.
    const auto* p = dynamic_cast<const CGpsRoverInfo*>(pOther);
    return p && p->m_nID == m_nID;
}

void CGpsRoverInfo::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsNode::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        const QByteArray password = Cp1251Encode(m_strPassword);
        // The kept bytes are used only if they still decode to the current password. After a merge
        // or an edit the test fails and the password is encrypted again.
        const QByteArray scrambled = !m_baScrambledPassword.isEmpty() && theCrypter.DecStr(m_baScrambledPassword) == password
                                         ? m_baScrambledPassword
                                         : theCrypter.EncryptString(password);
        // The order of the fields is the file format. A new field goes to the end of the block,
        // raises c_dwSchema and gets its own schema test in the reading branch below.
        StoreBlock(ar, c_dwSchema, [&](CQelArchive& b) {
            b << m_nID;
            b.WriteStringBytes(scrambled);
            b << m_strName << uint32_t(m_crColor) << m_dwMapParam << m_dMaxSpeed << m_strComment << m_dRunCorrection;
            b << m_wMinFilPerc << m_wMinDisPerc << m_nTankVolume << m_bDetectFuelBreaks << m_bTankVolumeAuto;
            // The password is written a second time, without padding. From schema 14 on, the
            // reader prefers this one to the first.
            b.WriteStringBytes(theCrypter.EncryptStringNoPad(password));
            b << m_bRoundFills << m_wRoundFillsUpTo << m_bDetectDisOnStop << m_nMaxEpochInterval
              << m_nEngineHoursCorrection;
        });
        ar << uint32_t(m_aConditions.size());
        for (auto& pQuery : m_aConditions)
            pQuery->Serialize(ar, pProgress, bNoFiles);
        // The record has no room for the trail length; the local settings keep it.
        if (ITrailLengthStore* pStore = GetTrailLengthStore();
            pStore && pStore->GetTrailLength(m_nID).value_or(c_nDefaultShowEpochs) != m_nShowEpochs)
            pStore->SetTrailLength(m_nID, m_nShowEpochs);
        return;
    }

    // Must come before reading: the queries are appended to the list, and the open data file
    // belongs to the old number. It also supplies defaults for fields an older record lacks, such
    // as the 20 s join interval before schema 17.
    Clear();
    uint32_t dwSchema = 0;
    ar >> dwSchema;
    // Takes the archive as a parameter, since the password lies inside the block from schema 6 on
    // and directly in ar before that.
    auto readPassword = [this](CQelArchive& in) {
        m_baScrambledPassword = in.ReadStringBytes();
        m_strPassword = Cp1251Decode(theCrypter.DecStr(m_baScrambledPassword));
    };
    auto readQueries = [&]() {
        uint32_t nCount = 0;
        ar >> nCount;
        ar.CheckCount(nCount, 8);  // a query record holds at least its check state and schema
        for (uint32_t i = 0; i < nCount; ++i)
        {
            auto pQuery = std::make_unique<CGpsCondition>();
            pQuery->Serialize(ar, pProgress, bNoFiles);
            pQuery->m_pParent = this;
            m_aConditions.push_back(std::move(pQuery));
        }
    };

    // From schema 6 on the fields lie in a block ahead of the queries; older records have the
    // queries between the name and the colour. Each test below admits the fields added by that
    // schema: a record of schema 14 is read up to its second password, and the rounding and later
    // fields keep the values they have.
    if (dwSchema >= 6)
    {
        CQelBlockReader block(ar);
        CQelArchive& b = block.Archive();
        uint32_t dwColor = 0;
        b >> m_nID;
        readPassword(b);
        b >> m_strName >> dwColor >> m_dwMapParam >> m_dMaxSpeed >> m_strComment >> m_dRunCorrection;
        m_crColor = dwColor;
        if (dwSchema >= 13)
            b >> m_wMinFilPerc >> m_wMinDisPerc >> m_nTankVolume >> m_bDetectFuelBreaks >> m_bTankVolumeAuto;
        if (dwSchema >= 14)
        {
            // If the two stored forms disagree, the bytes read first belong to a password that is
            // not the current one. They are dropped, so the next store encrypts anew.
            const QString second = Cp1251Decode(theCrypter.DecStrNoPad(b.ReadStringBytes()));
            if (second != m_strPassword)
                m_baScrambledPassword.clear();
            m_strPassword = second;
        }
        if (dwSchema >= 15)
            b >> m_bRoundFills >> m_wRoundFillsUpTo;
        if (dwSchema >= 16)
            b >> m_bDetectDisOnStop;
        if (dwSchema >= 17)
            b >> m_nMaxEpochInterval;
        if (dwSchema >= 18)
            b >> m_nEngineHoursCorrection;
        // The queries were stored after the block, so they are read from ar and not from b.
        readQueries();
    }
    else
    {
        ar >> m_nID;
        readPassword(ar);
        ar >> m_strName;
        readQueries();
        if (dwSchema >= 2)
        {
            uint32_t dwColor = 0;
            ar >> dwColor >> m_dwMapParam;
            m_crColor = dwColor;
        }
        if (dwSchema >= 3)
            ar >> m_dMaxSpeed;
        if (dwSchema >= 4)
            ar >> m_strComment;
        // This branch sees schemas below 6 only, so the equality means from schema 5 on.
        if (dwSchema == 5)
            ar >> m_dRunCorrection;
    }
    // The store is asked by registration number, so this follows both branches. A vehicle without
    // an entry gets 6, and storing adds no entry for one that still has 6.
    const ITrailLengthStore* pStore = GetTrailLengthStore();
    m_nShowEpochs = pStore ? pStore->GetTrailLength(m_nID).value_or(c_nDefaultShowEpochs) : c_nDefaultShowEpochs;
}

IGpsNodeDb* CGpsRoverInfo::GetDb() const
{
    // Only a group leads to a database. With no parent, or one of another type, the result is
    // null: AttachFile and AddEpochs go on without a database, while OpenDataFile fails.
    const auto* pGroup = dynamic_cast<const CGpsFirmInfo*>(m_pParent);
    return pGroup ? pGroup->m_pDb : nullptr;
}

void CGpsRoverInfo::FeedLastBlock()
{
    // Needs both the track and the file. It is called when either of them appears, so the first
    // call does nothing and the second fills the track.
    if (!m_pTrack || !m_pFile)
        return;
    m_pTrack->ReserveRecent(m_nShowEpochs);
    if (CGpsRoverFile::CCachedData* pData = m_pFile->GetCachedData(m_pFile->LastTime()))
    {
        // The day that receives the next records, read at the opening.
        m_pFile->MakeRoomToAppend(*pData);
        // The data pointer is taken after room has been made, because making room may move the
        // records.
        m_pTrack->AddRecentEpochs(pData->aEpochs.data(), int(pData->aEpochs.size()), m_nShowEpochs);
    }
}

bool CGpsRoverInfo::AttachFile(std::unique_ptr<CGpsRoverFile> pFile, IProgress* pProgress)
{
    // A node outside a group has its file opened without the shared journals and epoch pool. Both
    // are handed over before Open.
    if (IGpsNodeDb* pDb = GetDb())
    {
        if (std::shared_ptr<CRoverRoundJournalRegistry> pJournals = pDb->GetRoundJournals())
            pFile->SetJournals(std::move(pJournals));
        pFile->SetEpochPool(pDb->GetEpochPool());
    }
    if (!pFile->Open(pProgress))
        return false;  // nothing stays attached: the next call tries again
    // Attached only once it is open, and before FeedLastBlock, which works on m_pFile.
    m_pFile = std::move(pFile);
    FeedLastBlock();
    return true;
}

bool CGpsRoverInfo::OpenFile(const QString& strPath)
{
    // True whatever strPath says: an attached file is not exchanged for another.
    if (m_pFile)
        return true;
    std::unique_ptr<CGpsRoverFile> pFile;
    try
    {
        pFile = std::make_unique<CGpsRoverFile>(strPath);
    }
    catch (const std::exception& e)
    {
        LogMessage("CGpsRoverInfo::OpenFile: cannot open %s: %s\n", strPath.toUtf8().constData(), e.what());
        return false;
    }
    return AttachFile(std::move(pFile), nullptr);
}

bool CGpsRoverInfo::OpenFileForReading(const QString& strPath)
{
    // Unlike OpenFile this refuses when a file is attached, since that one may be open for
    // writing. It also bypasses AttachFile, so the file gets no journals and no pool.
    if (m_pFile)
        return false;
    std::unique_ptr<CGpsRoverFile> pFile;
    try
    {
        pFile = std::make_unique<CGpsRoverFile>(strPath);
    }
    catch (const std::exception& e)
    {
        LogMessage("CGpsRoverInfo::OpenFileForReading: cannot open %s: %s\n", strPath.toUtf8().constData(), e.what());
        return false;
    }
    if (!pFile->OpenForReading())
        return false;
    m_pFile = std::move(pFile);
    FeedLastBlock();
    return true;
}

bool CGpsRoverInfo::OpenDataFile(IProgress* pProgress)
{
    if (m_pFile)
        return true;
    if (pProgress)
        pProgress->SetText("Подключение к карте (%i)", int(m_nID));
    IGpsNodeDb* pDb = GetDb();
    if (!pDb)
    {
        LogMessage("CGpsRoverInfo::OpenDataFile: %u has no database\n", m_nID);
        return false;
    }
    // A file of this node kept after a failed save comes back with its records.
    if (std::unique_ptr<CGpsRoverFile> pKept = TakeUnsavedFile(CGpsRoverFile::GetFileName(pDb->GetDataDir(), int32_t(m_nID), IsPhone())))
    {
        // Opening the path again would read the disk, which lacks the records that failed to save.
        // The kept object goes back as it is, without passing through AttachFile.
        m_pFile = std::move(pKept);
        FeedLastBlock();
        return true;
    }
    return AttachFile(std::make_unique<CGpsRoverFile>(pDb->GetDataDir(), int32_t(m_nID), IsPhone()), pProgress);
}

CRoverVisFields CGpsRoverInfo::VisFields() const
{
    CRoverVisFields f;
    f.nRoverId = m_nID;
    const auto* pGroup = dynamic_cast<const CGpsFirmInfo*>(m_pParent);
    // 0 stands for no group.
    f.nGroupId = pGroup ? pGroup->m_nID : 0;
    // The stored name, empty for an unnamed vehicle, not the substitute text of GetName.
    f.strName = m_strName;
    f.crColor = m_crColor;
    f.dwMapParam = m_dwMapParam;
    f.nVisible = m_nCheck;
    f.strComment = m_strComment;
    f.dRunCorrection = m_dRunCorrection;
    f.bHasJoinInterval = !IsPhone();
    f.nMaxEpochInterval = m_nMaxEpochInterval;
    return f;
}

IRoverVisObject* CGpsRoverInfo::CreateVisObject(IRoverOverlays* pMap, IGpsNodeDb*)
{
    if (!pMap)
        return nullptr;
    if (m_pVisObject)
    {
        // The old object is removed before the track it shows is destroyed below.
        pMap->RemoveRover(m_pVisObject);
        m_pVisObject = nullptr;
    }
    // A new object shows a new track: the history loaded for the former one goes with it.
    m_pTrack.reset();
    auto pTrack = std::make_unique<CRoverTrack>(IsPhone() ? CRoverTrack::c_nPhoneGapMinutes
                                                          : CRoverTrack::c_nVehicleGapMinutes);
    pTrack->m_dPercent = m_dRunCorrection;
    pTrack->SetGeocoder(pMap->GetSegmentGeocoder());
    std::unique_ptr<IRoverVisObject> pObject = pMap->NewRoverObject(IsPhone());
    pObject->SetFields(VisFields());
    // The object gets a plain pointer. Moving the unique_ptr into m_pTrack later does not move the
    // track itself, so the pointer stays good.
    pObject->SetTrack(pTrack.get());
    m_pVisObject = pMap->AddRover(std::move(pObject));
    // When the model returns no object, the new track is dropped on return and the node is left
    // with neither.
    if (!m_pVisObject)
        return nullptr;
    m_pTrack = std::move(pTrack);
    m_pTrack->SetView(m_pVisObject);
    // Comes last, as it needs m_pTrack. A file opened earlier shows its last records at once; one
    // opened later feeds the track itself.
    FeedLastBlock();
    return m_pVisObject;
}

CGpsRoverInfo::CAdded CGpsRoverInfo::AddEpochs(const CRoverMapDataItem* pItems, int nCount,
                                               const CRoverFuelLevelItem* pFuels, int nFuelCount, CTime32 tServerTime,
                                               CReadyEpochs* pReady)
{
    IGpsNodeDb* pDb = GetDb();
    // Stays all zero without a data file, which tells the caller that nothing was dealt with.
    CAdded added;
    // Records made ready tell whether one is an alarm's (the file may take their memory).
    const bool bNoAlarm = pReady && pReady->Covers(nCount) && !pReady->bAlarm;
    if (m_pFile)
    {
        IMapTransform* pTransform = pDb ? pDb->GetMapTransform() : nullptr;
        // A ready batch goes in one piece per day, fuel samples first, where the file takes it
        // so; else (the file changes nothing then) one sample and one record at a time.
        CGpsRoverFile::CCachedData* pData =
            pReady ? m_pFile->AddReady(pItems, nCount, pFuels, nFuelCount, pTransform, tServerTime, pReady, added.nItems,
                                       added.dwItemsUpTo, added.nFuels, added.dwFuelsUpTo)
                   : nullptr;
        if (!pData)
        {
            if (nFuelCount > 0)
                m_pFile->AddFuels(pFuels, nFuelCount, tServerTime, &added.nFuels, &added.dwFuelsUpTo);
            pData = m_pFile->AddEpochs(pItems, nCount, pTransform, tServerTime, &added.nItems, &added.dwItemsUpTo, pReady);
        }
        // The block's records are handed over, not just the new batch, so records the track has
        // already seen may come again. The trail length is passed along as the limit.
        if (m_pTrack && pData && nCount > 0)
            m_pTrack->AddRecentEpochs(pData->aEpochs.data(), int(pData->aEpochs.size()), m_nShowEpochs);
    }
    // Without a data file nothing is stored; the engine's step logs that once per file.
    if (!pDb || bNoAlarm)
        return added;
    // Runs over the received records, not over those counted in added, so an alarm is raised even
    // if its record was not stored.
    for (int i = 0; i < nCount; ++i)
        if (pItems[i].IsAlarm())
            pDb->ShowAlarmWarning(this, pItems[i].GetTime());
    return added;
}

// Step 0 covers the node, and steps 1 to 4 are passed to the data file as 0 to 3. A change of the
// file's count must be matched here.
static_assert(CGpsRoverInfo::c_nPrefetchSteps == 1 + CGpsRoverFile::c_nPrefetchSteps);

void CGpsRoverInfo::PrefetchForAdd(int nStep) const
{
    if (nStep == 0)
    {
        // Step 0 asks for the fields without reading them. The later steps follow these pointers,
        // which should have arrived by then; m_pParent is where GetDb starts.
        __builtin_prefetch(&m_pFile);
        __builtin_prefetch(&m_pTrack);
        __builtin_prefetch(&m_nShowEpochs);
        __builtin_prefetch(&m_pParent);
        return;
    }
    if (m_pFile)
        m_pFile->PrefetchForAppend(nStep - 1);
    if (m_pTrack)
        m_pTrack->PrefetchForRecent(nStep - 1);
}

// Compares addresses, so another query with the same period does not match. After true the given
// pointer is dead. Null on an empty list also returns true and reloads the map object.
bool CGpsRoverInfo::DeleteCondition(CGpsCondition* pCondition)
{
    if (pCondition)
    {
        auto it = std::find_if(m_aConditions.begin(), m_aConditions.end(),
                               [pCondition](const auto& p) { return p.get() == pCondition; });
        if (it == m_aConditions.end())
            return false;
        m_aConditions.erase(it);
    }
    else
        m_aConditions.clear();
    // The map object shows the remaining ticked queries only.
    LoadCondition(nullptr, false, nullptr);
    return true;
}

CGpsCondition* CGpsRoverInfo::FindCondition(const CGpsCondition* pCondition) const
{
    // pCondition must not be null here, unlike in DeleteCondition.
    for (auto& pQuery : m_aConditions)
        if (pQuery->IsSameInterval(*pCondition))
            return pQuery.get();
    return nullptr;
}

bool CGpsRoverInfo::GetTrackLonLat(std::vector<CF2DPointF>& aPoints) const
{
    // True only says that there is a history: when none of its records is plain, no point is
    // added. Points are appended to what aPoints already holds.
    if (!m_pTrack || m_pTrack->m_aHistory.empty())
        return false;
    for (const CMapEpoch& e : m_pTrack->m_aHistory)
        if (e.nType == ET_OK)
            aPoints.emplace_back(e.lon, e.lat);
    return true;
}

CTime32 CGpsRoverInfo::GetLastEpochTime() const
{
    return m_pFile ? m_pFile->LastTime() : CTime32();
}

CTime32 CGpsRoverInfo::GetLastFuelTime() const
{
    return m_pFile ? m_pFile->LastFuelTime() : CTime32();
}

void CGpsRoverInfo::SplitDataBlocks(const CGpsCondition& condition, std::vector<CEpochFullData>& aEpochs)
{
    if (m_pFile)
        m_pFile->SplitByDay(condition.tFrom, condition.tTo, aEpochs);
}

bool CGpsRoverInfo::GetLastRoverLoc(CEpochFullData& epoch)
{
    return m_pFile && m_pFile->GetLastEpoch(epoch);
}

void CGpsRoverInfo::LoadFileFuel(CGpsRoverFile* pFile, CTime32 tFrom, int32_t nLength, int nChannel,
                                 std::vector<CFuelBreak>& aBreaks, std::vector<CRoverFuelLevelItem>* pSamples) const
{
    CFuelTankSettings tank = CFuelTankSettings::Of(*this);
    FuelFilters::LoadFileFuel(pFile, tFrom, nLength, nChannel, tank, aBreaks, pSamples);
}

bool CGpsRoverInfo::GetMapPos(int32_t& x, int32_t& y)
{
    if (!m_pTrack)
        return false;
    for (const CMapEpoch& e : m_pTrack->m_aRecent)
    {
        if (e.nType == ET_OK)
        {
            x = e.x;
            y = e.y;
            return true;
        }
    }
    CEpochFullData last;
    if (!m_pFile || !m_pFile->GetLastPosition(last))
        return false;
    x = last.pt.x;
    y = last.pt.y;
    // Reached only when the recent track has no plain position. Keeping the record there lets a
    // later call find a position without asking the file.
    m_pTrack->m_aRecent.push_back(CMapEpoch::FromFullData(last));
    return true;
}

// Searches in the same order as GetMapPos but leaves the recent track unchanged.
bool CGpsRoverInfo::GetGeoPos(float& lon, float& lat)
{
    if (!m_pTrack)
        return false;
    for (const CMapEpoch& e : m_pTrack->m_aRecent)
    {
        if (e.nType == ET_OK)
        {
            lon = e.lon;
            lat = e.lat;
            return true;
        }
    }
    CEpochFullData last;
    if (!m_pFile || !m_pFile->GetLastPosition(last))
        return false;
    std::tie(lon, lat) = last.GetLonLat();
    return true;
}

bool CGpsRoverInfo::IsActive() const
{
    // False without a map object, however fresh the data file's records are.
    return m_pVisObject && m_pVisObject->HasRecentData();
}
