// "Firms.gps": the layout with its schema history and kept tail, the local load and save with
// the weekday backup, the duplicate check and the data-file check after a schema-1 file.

#include "trackdb/GpsDbFile.h"

#include "trackdb/GpsDb.h"

#include "alarms/GpsAlarmSet.h"
#include "core/AtomicFile.h"
#include "core/FileUtils.h"
#include "core/GeoMapping.h"
#include "core/IProgress.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverFile.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsMapOverlays.h"
#include "trackdb/GpsRouteSet.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A record holds at least its check state and its schema.
constexpr uint64_t c_nMinRecord = 8;

// Reads a u32 count and then that many nodes, appending each one once its record is complete. If a
// record throws, the nodes before it stay in aNodes and the half-read one is freed.
template <typename Node, typename Owner>
void ReadNodes(CQelArchive& ar, IProgress* pProgress, bool bNoFiles, std::vector<std::unique_ptr<Node>>& aNodes,
               Owner setOwner)
{
    uint32_t nCount = 0;
    ar >> nCount;
    // The count comes straight from the file, so it is tested against the smallest record size
    // before the loop relies on it.
    ar.CheckCount(nCount, c_nMinRecord);
    for (uint32_t i = 0; i < nCount; ++i)
    {
        auto p = std::make_unique<Node>();
        // The owner is set first, so the node already knows its database while it reads its
        // record.
        setOwner(*p);
        p->Serialize(ar, pProgress, bNoFiles);
        aNodes.push_back(std::move(p));
    }
}

// The mirror of ReadNodes: the two must keep the same count type and record order, and the order
// of the vector is the order a later load restores.
template <typename Node>
void WriteNodes(CQelArchive& ar, IProgress* pProgress, bool bNoFiles, const std::vector<std::unique_ptr<Node>>& aNodes)
{
    ar << uint32_t(aNodes.size());
    for (const auto& p : aNodes)
        p->Serialize(ar, pProgress, bNoFiles);
}

GUID NewGuid()
{
    return GUID::FromQUuid(QUuid::createUuid());
}

QString DbFilePath(const QString& strDataDir)
{
    return strDataDir + QLatin1Char('/') + QLatin1String(CGpsDb::c_pszDbFileName);
}
}  // namespace

CGpsDbFile::CGpsDbFile(CGpsDb& db) : m_db(db)
{
}

// ---------------------------------------------------------------------------------------------
// Layout

uint32_t CGpsDbFile::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    if (ar.IsStoring())
    {
        // Duplicates go before the counts are written. A save can therefore delete nodes from the
        // live database.
        isValid(true);
        // The schema never goes down: a file read as 11 is written as 11 with its tail, while one
        // read as 3 is written as 9 with all sections present, empty ones as a zero count.
        const uint32_t dwSchema = std::max(CGpsDb::c_dwSchema, m_nLoadedSchema);
        ar << dwSchema << uint32_t(m_db.m_tGeoMapping.GetTime()) << m_db.m_guid << m_db.m_strAccount;
        WriteNodes(ar, pProgress, bNoFiles, m_db.m_aFirms);
        WriteNodes(ar, pProgress, bNoFiles, m_db.m_aCtrlPtSets);
        m_db.m_pShareInfo->Serialize(ar);
        WriteNodes(ar, pProgress, bNoFiles, m_db.m_aAlarmSets);
        WriteNodes(ar, pProgress, bNoFiles, m_db.m_aPhoneSets);
        WriteNodes(ar, pProgress, bNoFiles, m_db.m_aRouteSets);
        // The tail goes last, directly after the route sets, where the load found it.
        if (!m_tail.isEmpty())
            ar.Write(m_tail.constData(), size_t(m_tail.size()));
        return dwSchema;
    }

    // A load replaces the content. Because the old nodes go first, an exception further down
    // leaves only what was read up to that point.
    m_db.DeleteAll();
    uint32_t dwFirst = 0;
    ar >> dwFirst;
    uint32_t dwSchema = 0;
    // One number tells the two layouts apart. A first value of 9 is a schema and the time follows
    // it; a value such as 1200000000 is itself the time, and dwSchema stays 0.
    if (dwFirst == 0 || dwFirst > 1000)
        m_db.m_tGeoMapping = CTime32(int32_t(dwFirst));  // the old layout begins with the time
    else
    {
        dwSchema = dwFirst;
        uint32_t t = 0;
        ar >> t;
        m_db.m_tGeoMapping = CTime32(int32_t(t));
    }
    m_nLoadedSchema = dwSchema;

    // The old layout stores no identifier, so each load of such a file makes a new one until the
    // database is saved. A null GUID is only logged here, whereas NewDatabase gives up on it.
    if (dwSchema >= 1)
        ar >> m_db.m_guid >> m_db.m_strAccount;
    else
    {
        m_db.m_guid = NewGuid();
        if (m_db.m_guid.IsNull())
            LogDebug("CGpsDb::Serialize: Can't create GUID\n");
    }

    ReadNodes(ar, pProgress, bNoFiles, m_db.m_aFirms, [this](CGpsFirmInfo& f) { f.m_pDb = &m_db; });
    if (dwSchema > 2)
        ReadNodes(ar, pProgress, bNoFiles, m_db.m_aCtrlPtSets, [this](CGpsCtrlPtSet& s) { s.m_pOwner = &m_db; });
    if (dwSchema > 5)
        m_db.m_pShareInfo->Serialize(ar);
    if (dwSchema > 6)
        ReadNodes(ar, pProgress, bNoFiles, m_db.m_aAlarmSets, [this](CGpsAlarmSet& s) { s.m_pOwner = &m_db; });
    if (dwSchema > 7)
        ReadNodes(ar, pProgress, bNoFiles, m_db.m_aPhoneSets, [this](CGpsPhoneSet& s) { s.m_pDb = &m_db; });
    // A schema 9 stream may end right after the tracker groups. It then loads with no route sets
    // instead of failing on the missing count.
    if (dwSchema > 8 && !ar.IsEndOfStream())
        ReadNodes(ar, pProgress, bNoFiles, m_db.m_aRouteSets, [this](CGpsRouteSet& s) { s.m_pOwner = &m_db; });

    // Everything still unread is kept as raw bytes. For a file of schema 12, this is whatever its
    // writer put after the route sets.
    m_tail = ar.ReadBytes(ar.BytesRemaining());
    isValid(true);
    return dwSchema;
}

// ---------------------------------------------------------------------------------------------
// Load

bool CGpsDbFile::LoadLocal(IProgress* pProgress, QString* pError)
{
    LogDebug("Loading GpsDb in local mode\n");
    // The path is stored before the file is opened, so GetPath names the file even when the load
    // fails.
    m_strDbFile = DbFilePath(m_db.m_strDataDir);

    CQelDiskFile file;
    // Write access and exclusive sharing are asked for although the load only reads. A file that
    // cannot be opened this way ends the load before the database is touched.
    if (!file.Open(m_strDbFile, CQelDiskFile::modeReadWrite | CQelDiskFile::shareExclusive))
    {
        if (pError)
            *pError = QString::asprintf("Файл %s недоступен", qUtf8Printable(m_strDbFile));
        LogMessage("Cannot open %s\n", qUtf8Printable(m_strDbFile));
        return false;
    }
    try
    {
        CQelArchive ar(&file, CQelArchive::load);
        // Only schema 1 starts the data-file check; the old layout returns 0 and does not. The
        // check runs inside the try, so a file or archive exception from it also makes the load
        // fail.
        if (Serialize(ar, pProgress, false) == 1)
            CheckAndRepair();
    }
    catch (const CArchiveException& e)
    {
        // The nodes read before the damage are not removed here, and m_bLoadFailed is not set here
        // either. SerializeLocal tests that flag before it lets a save replace the file.
        LogMessage("CGpsDb::Open: Archive exception caught: %s\n", e.what());
        if (pError)
            *pError = QString::asprintf("Не удалось прочитать файл %s", qUtf8Printable(m_strDbFile)) +
                      QStringLiteral(": ") + QString::fromUtf8(e.what());
        return false;
    }
    catch (const CFileException& e)
    {
        LogMessage("CGpsDb::Open: Archive exception caught: %s\n", e.what());
        if (pError)
            *pError = QString::asprintf("Не удалось прочитать файл %s", qUtf8Printable(m_strDbFile)) +
                      QStringLiteral(": ") + QString::fromUtf8(e.what());
        return false;
    }
    file.Close();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Save

bool CGpsDbFile::NewDatabase(const QString& strDataDir)
{
    m_db.DeleteAll();
    // Without this reset, a new database made after reading a schema 11 file would be written as
    // 11 instead of 9.
    m_nLoadedSchema = 0;
    m_db.m_strDataDir = strDataDir;
    m_strDbFile = DbFilePath(strDataDir);
    // An existing database is never overwritten by an empty one: it is kept under a stamped name.
    if (QFileInfo::exists(m_strDbFile))
    {
        const QString strAside =
            m_strDbFile + QLatin1Char('.') + CTime32::GetCurrentTime().Format("%Y%m%d-%H%M%S");
        QString strTarget = strAside;
        // The stamp counts whole seconds, so a second file put aside within the same second gets
        // "-1" after its stamp, the next one "-2".
        for (int i = 1; QFileInfo::exists(strTarget) && i < 1000; ++i)
            strTarget = strAside + QLatin1Char('-') + QString::number(i);
        // When the old file cannot be moved, nothing is written over it. The database in memory is
        // already empty and points to the new folder by then.
        if (::rename(QFile::encodeName(m_strDbFile).constData(), QFile::encodeName(strTarget).constData()) != 0)
        {
            LogMessage("Cannot rename %s aside: %s\n", qUtf8Printable(m_strDbFile), strerror(errno));
            return false;
        }
        LogMessage("The old database was kept as %s\n", qUtf8Printable(strTarget));
    }
    m_db.m_tGeoMapping = m_db.m_pGeoMapping->m_time;
    m_db.m_guid = NewGuid();
    if (m_db.m_guid.IsNull())
        return false;

    // The bytes are built in memory first, so an archive exception leaves no partly written file
    // on disk.
    CQelMemFile mem(1024);
    try
    {
        CQelArchive ar(&mem, CQelArchive::store);
        Serialize(ar, nullptr, false);
        ar.Close();
    }
    catch (const CArchiveException& e)
    {
        LogMessage("CGpsDb::NewDatabase: Archive exception caught: %s\n", e.what());
        return false;
    }
    int err = 0;
    if (!WriteFileAtomic(m_strDbFile, mem.GetData(), 0600, &err))
    {
        LogMessage("Cannot open %s (%i)\n", qUtf8Printable(m_strDbFile), err);
        return false;
    }
    // Saving is allowed again only once the new file exists. Every earlier return leaves the flag
    // as it was.
    m_db.m_bLoadFailed = false;
    return true;
}

// The common first half of SaveLocal and PrepareSaveAside. It touches no file, and bytes is
// assigned only after the archive has closed without an exception. It is not a pure read:
// Serialize removes duplicate ids from the live database on the way.
bool CGpsDbFile::SerializeLocal(QByteArray& bytes, bool bSilent)
{
    // What a failed load left must not replace the file it came from.
    if (m_db.m_bLoadFailed)
    {
        LogMessage("CGpsDb::Save: Trying to save database after last load failure: not saved\n");
        return false;
    }

    CQelMemFile mem(1024);
    try
    {
        CQelArchive ar(&mem, CQelArchive::store);
        Serialize(ar, nullptr, false);
        ar.Close();
    }
    catch (const CArchiveException& e)
    {
        LogMessage("CGpsDb::SaveDb: Archive exception caught: %s\n", e.what());
        if (!bSilent)
            ShowCoreMessageBox(QString::asprintf("Не удалось сохранить локальную базу данных слежения: %s", e.what()));
        return false;
    }
    bytes = mem.GetData();
    // A path set by LoadLocal, NewDatabase or SetPath wins; the data folder is used only when
    // there is none.
    if (m_strDbFile.isEmpty())
        m_strDbFile = DbFilePath(m_db.m_strDataDir);
    return true;
}

// The new bytes are ready before the backup is made, so a failed serialization changes neither
// file. A failed backup is logged and does not stop the save.
bool CGpsDbFile::SaveLocal(bool bSilent)
{
    QByteArray bytes;
    if (!SerializeLocal(bytes, bSilent))
        return false;
    // The backup takes the mode of "Firms.gps", which is owner-only.
    if (!BackupFileDaily(m_strDbFile))
        LogMessage("Can't backup Firms.gps %lu\n", (unsigned long)errno);

    int err = 0;
    // err receives an errno value, which the message below turns into text with strerror.
    if (!WriteFileAtomic(m_strDbFile, bytes, 0600, &err))
    {
        LogMessage("Cannot open %s (%i)\n", qUtf8Printable(m_strDbFile), err);
        if (!bSilent)
            ShowCoreMessageBox(QString::asprintf("Не удалось сохранить локальную базу данных слежения: %s",
                                                 qUtf8Printable(QString::fromLocal8Bit(strerror(err)))));
        return false;
    }
    return true;
}

// Both are defined here because the header only declares CAtomicFile, and unique_ptr needs the
// complete type to delete it.
CGpsDbFile::CAsideSave::CAsideSave() = default;
CGpsDbFile::CAsideSave::~CAsideSave() = default;

bool CGpsDbFile::PrepareSaveAside(CAsideSave& save)
{
    // Leftovers of an earlier attempt go first. After any failure pDb is null, which is how
    // FinishSaveAside knows that there is nothing to swap in.
    save.pCopy.reset();
    save.pDb.reset();
    QByteArray bytes;
    if (!SerializeLocal(bytes, true))
        return false;
    // The weekday copy of the file as it is, with its mode (owner-only).
    QFile old(m_strDbFile);
    if (old.open(QIODevice::ReadOnly))
    {
        const QByteArray oldBytes = old.readAll();
        struct stat st;
        // Only the permission bits are kept: a regular file with st_mode 0100600 gives 0600. If
        // stat fails, the copy is made owner-only.
        const int nMode = ::stat(QFile::encodeName(m_strDbFile).constData(), &st) == 0 ? int(st.st_mode & 07777) : 0600;
        auto pCopy = std::make_unique<CAtomicFile>(DailyBackupPath(m_strDbFile), nMode);
        // A read error, even after part of the file was read, or a failed write drops just the
        // weekday copy. The save goes on without it.
        if (old.error() == QFileDevice::NoError && pCopy->Open() && pCopy->Write(oldBytes))
            save.pCopy = std::move(pCopy);
        else
            LogMessage("Can't backup Firms.gps %i\n", pCopy->Error());
    }
    else
        LogMessage("Can't backup Firms.gps %lu\n", (unsigned long)errno);
    auto pDb = std::make_unique<CAtomicFile>(m_strDbFile, 0600);
    // Unlike the copy, the new database is required. On failure the copy is dropped too, so
    // neither name changes.
    if (!pDb->Open() || !pDb->Write(bytes))
    {
        LogMessage("Cannot open %s (%i)\n", qUtf8Printable(m_strDbFile), pDb->Error());
        save.pCopy.reset();
        return false;
    }
    save.pDb = std::move(pDb);
    return true;
}

bool CGpsDbFile::FinishSaveAside(CAsideSave& save, bool bFlushed)
{
    if (!save.pDb)
        return false;
    // The copy goes first: if the program stops between the two steps, the old "Firms.gps" is
    // still in place. In the other order its content could be gone without a weekday copy.
    if (save.pCopy && !(bFlushed ? save.pCopy->Swap() : save.pCopy->Commit()))
        LogMessage("Can't backup Firms.gps %i\n", save.pCopy->Error());
    // Only this step decides the result; a failed copy is just logged. Swap relies on the caller's
    // flush, Commit is the path without one.
    const bool ok = bFlushed ? save.pDb->Swap() : save.pDb->Commit();
    if (!ok)
        LogMessage("Cannot open %s (%i)\n", qUtf8Printable(m_strDbFile), save.pDb->Error());
    // One flush of the folder for both names (a failure is logged there).
    if (bFlushed)
        SyncFolderOf(m_strDbFile);
    // Both halves are used up, so a second call with the same object returns false and changes
    // nothing.
    save.pCopy.reset();
    save.pDb.reset();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Checks

bool CGpsDbFile::isValid(bool bRepair)
{
    // One set serves vehicles and trackers, so an id may occur only once across both kinds. With 5
    // and 7 in one group and 5 in the next, the second 5 is the copy.
    std::set<uint32_t> ids;
    bool bValid = true;

    auto check = [&](auto& aGroups, const char* pszLine, auto deleteNode) {
        for (size_t g = 0; g < aGroups.size(); ++g)
        {
            auto& aRovers = aGroups[g]->m_aRovers;
            // The index moves on only past a node that stays. After a deletion the next node
            // slides into slot i, so deleteNode must take the node out of aRovers, or the loop
            // would meet the same id for ever.
            for (size_t i = 0; i < aRovers.size();)
            {
                CGpsRoverInfo* pRover = aRovers[i].get();
                const uint32_t nId = pRover->m_nID;
                if (ids.insert(nId).second)
                {
                    ++i;
                    continue;
                }
                LogMessage(pszLine, (unsigned long)nId);
                if (!bRepair)
                    return false;
                bValid = false;
                // Through the normal delete path: map object and tree item go with the node.
                m_db.HideNode(pRover);
                deleteNode(pRover);
            }
        }
        return true;
    };
    // Vehicle groups are checked first, so when a vehicle and a tracker share an id the vehicle
    // stays.
    if (!check(m_db.m_aFirms, "GpsDb::isValid() : rover ID %lu copy encountered\n",
               [this](CGpsRoverInfo* p) { m_db.DeleteRover(p); }))
        return false;
    // check passes the base type; the cast relies on tracker groups holding only CGpsPhoneInfo
    // members.
    if (!check(m_db.m_aPhoneSets, "GpsDb::isValid() : phone ID %lu copy encountered\n",
               [this](CGpsRoverInfo* p) { m_db.DeletePhone(static_cast<CGpsPhoneInfo*>(p)); }))
        return false;
    // False also after a complete repair: the result tells what was found, not what is left.
    return bValid;
}

// Works in two passes: the first adds up the file sizes to get the range of the progress bar, the
// second cures file by file. Tracker groups are not visited.
bool CGpsDbFile::CheckAndRepair()
{
    CBusyScope wait;
    uint64_t nTotal = 0;
    for (const auto& pFirm : m_db.m_aFirms)
        for (const auto& pRover : pFirm->m_aRovers)
        {
            const QFileInfo fi(CGpsRoverFile::GetFileName(m_db.m_strDataDir, int32_t(pRover->m_nID), false));
            nTotal += fi.exists() ? uint64_t(fi.size()) : 0;
        }

    std::unique_ptr<IProgress> pWnd = OpenProgressWindow(QStringLiteral("Проверка базы данных GIS"));
    // The bar counts in units of 1024 bytes, so large totals still fit an int: 3000000 bytes give
    // a range of 2929.
    pWnd->SetRange(0, int(nTotal / 1024), 1);
    pWnd->SetPos(0);
    pWnd->SetText("Осуществляется проверка и исправление данных...");
    pWnd->EnableCancel(false);

    uint64_t nBytes = 0;
    for (const auto& pFirm : m_db.m_aFirms)
        for (const auto& pRover : pFirm->m_aRovers)
        {
            const QFileInfo fi(CGpsRoverFile::GetFileName(m_db.m_strDataDir, int32_t(pRover->m_nID), false));
            nBytes += fi.exists() ? uint64_t(fi.size()) : 0;
            // The division is applied to the running sum, so small files are not lost: ten files
            // of 500 bytes end at 4, not at 0.
            pWnd->SetPos(int(nBytes / 1024));
            pWnd->PeekAndPump();
            // A vehicle without a file object is skipped, though its size has already moved the
            // bar.
            if (!pRover->GetFile())
                continue;
            QString strText;
            pRover->GetFile()->Cure(strText, true);
            if (!strText.isEmpty())
                AppendToLog(strText);
        }
    pWnd.reset();
    return true;
}
