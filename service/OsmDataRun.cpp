/*
 * Loads the map tile archives one per run and keeps its progress on disk only, as marker files. A
 * run (osmData) takes the first archive without a marker, checks disk space and platform,
 * downloads to tmp.zip, unpacks it and writes the marker last. A run that fails on the way leaves
 * no marker, so the next one starts the same archive again. StartOsmThread puts a run on a thread,
 * and Stop ends it through a flag shared with the transfer and the unpacking.
 */
#include "OsmDataRun.h"

#include "HttpTransfer.h"
#include "core/CrashPlace.h"
#include "core/AtomicFile.h"
#include "core/Log.h"
#include "core/SystemInfo.h"
#include "core/ZipFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

QString MapnikDir(const QString& dir)
{
    return dir + QStringLiteral("/osmData/Mapnik/");
}

}  // namespace

// The name is shared by the URL, the archive and the marker, so changing it would make archives
// already loaded count as missing.
QString GetOsmArchiveName(int nIndex)
{
    return nIndex == 0 ? QStringLiteral("0-1-2-3-4-5") : QString::number(nIndex + 5);
}

QString GetOsmProgress(const QString& dir)
{
    QString s;
    for (int i = 0; i < c_nOsmArchives; i++)
        s += QFileInfo::exists(MapnikDir(dir) + GetOsmArchiveName(i) + QStringLiteral(".don")) ? QStringLiteral("?/+ ")
                                                                                             : QStringLiteral("?/- ");
    return s;
}

bool IsOsmComplete(const QString& dir)
{
    for (int i = 0; i < c_nOsmArchives; i++)
        if (!QFileInfo::exists(MapnikDir(dir) + GetOsmArchiveName(i) + QStringLiteral(".don")))
            return false;
    return true;
}

COsmDataRun::COsmDataRun(const COsmConfig& config, IUpdateSessionSource* pSessions) :
    m_config(config), m_pSessions(pSessions)
{
    // Fills in the real disk query only where the caller supplied none; the change is made in the
    // object's own copy of the settings.
    if (!m_config.fnFreeSpaceMB)
        m_config.fnFreeSpaceMB = [](const QString& dir, uint32_t* pTotal) {
            return GetDiskFreeSpaceMB(dir, pTotal);
        };
}

COsmDataRun::~COsmDataRun()
{
    Stop();
}

// The three results are left untouched when it returns false.
bool COsmDataRun::GetNextOsmArchive(QString& strUrl, QString& strArchive, QString& strMarker) const
{
    for (int i = 0; i < c_nOsmArchives; i++)
    {
        const QString n = GetOsmArchiveName(i);
        const QString marker = MapnikDir(m_config.strStartDir) + n + QStringLiteral(".don");
        if (QFileInfo::exists(marker))
            continue;
        strUrl = MakeServerUrl(m_config.strTileServer, QStringLiteral("/osmData/Mapnik/") + n + QStringLiteral(".zip"));
        strArchive = MapnikDir(m_config.strStartDir) + n + QStringLiteral(".zip");
        strMarker = marker;
        return true;
    }
    return false;
}

// m_bRunning is set here, before the thread exists, so a second call right after this one is
// refused. The old thread must be joined first, because assigning to a joinable std::thread
// terminates the program.
bool COsmDataRun::StartOsmThread()
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_bOsmDone || m_bRunning || m_bStop)
        return false;
    if (m_thread.joinable())
        m_thread.join();  // the last run has ended (m_bRunning is clear)
    m_bRunning = true;
    m_thread = std::thread([this] {
        CCrashPlace place("CheckNewVersion");
        osmData();
    });
    return true;
}

// The flag is set before the lock is taken. A concurrent StartOsmThread has then either stored its
// thread, which is joined here, or sees the flag under the lock and refuses.
void COsmDataRun::Stop()
{
    m_bStop = true;
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_thread.joinable())
        m_thread.join();
}

// Creates a single level, so the parent must exist; osmData therefore asks for osmData before
// Mapnik.
bool COsmDataRun::MakeFolder(const QString& path)
{
    const QFileInfo fi(path);
    if (fi.exists() && !fi.isDir())
    {
        LogMessage("%s exists and is not directory\n", qUtf8Printable(path));
        return false;
    }
    if (!fi.exists() && !QDir().mkdir(path))
    {
        LogMessage("Cannot create directory %s\n", qUtf8Printable(path));
        return false;
    }
    return true;
}

void COsmDataRun::osmData()
{
    m_bRunning = true;
    // Clears m_bRunning on every way out, early returns included; without it StartOsmThread would
    // refuse all later runs.
    struct EndOfRun
    {
        std::atomic<bool>& flag;
        ~EndOfRun() { flag = false; }
    } endOfRun{m_bRunning};

    QString strUrl, strArchive, strMarker;
    // The done flag is set by the run that finds nothing left, not by the one that loads the last
    // archive.
    if (!GetNextOsmArchive(strUrl, strArchive, strMarker))
    {
        m_bOsmDone = true;
        return;
    }
    uint32_t nTotal = 0;
    const uint32_t nFree = m_config.fnFreeSpaceMB(m_config.strStartDir, &nTotal);
    // Exactly 1000 MB is enough. Unlike the platform check below, this leaves m_bOsmDone clear, so
    // a later run tries again once space is free.
    if (nFree < c_nOsmMinFreeMB)
    {
        LogMessage("osmData: Not enough space on disk : %lu of %lu\n", (unsigned long)nFree, (unsigned long)nTotal);
        return;
    }
    if (m_config.nOsIndex <= 5)
    {
        LogMessage("osmData: Windows XP is not allowed\n");
        m_bOsmDone = true;
        return;
    }
    const QString strOsmDir = m_config.strStartDir + QStringLiteral("/osmData");
    if (!MakeFolder(strOsmDir) || !MakeFolder(strOsmDir + QStringLiteral("/Mapnik")))
        return;

    // The database's lock covers only taking a copy of its session.
    CWebSession session;
    if (!m_pSessions || !m_pSessions->GetSession(session))
        return;

    const QString strDownload = strOsmDir + QStringLiteral("/tmp.zip");
    CHttpTransfer transfer(session, &m_bStop);
    transfer.m_nStallTimeoutMs = m_nStallTimeoutMs;
    transfer.m_fnProgress = m_fnProgress;
    QString strError;
    int64_t nBytes = 0;
    // GetFile writes tmp.zip only when the transfer is complete, so an interrupted download starts
    // from the first byte next time.
    if (!transfer.GetFile(strUrl, strDownload, strError, &nBytes))
    {
        if (transfer.WasStopped())
            LogMessage("osmData: %s data downloading interrupted\n", qUtf8Printable(strUrl));
        else
            LogMessage("Cannot download %s\n", qUtf8Printable(strUrl));
        return;
    }
    LogMessage("osmData: %i bytes for %s downloaded\n", int(nBytes), qUtf8Printable(strUrl));

    // Only plain relative names below Mapnik come out; a damaged or hostile archive is refused
    // and stays as tmp.zip, replaced by the next run.
    if (!ExtractZipArchive(strDownload, strOsmDir + QStringLiteral("/Mapnik"), &m_bStop))
    {
        LogMessage("osmData: cannot unpack %s\n", qUtf8Printable(strUrl));
        return;
    }
    QFile::remove(strDownload);

    // Only the marker's existence is tested, not its content. Written before the unpacking, it
    // would make a half-unpacked archive count as loaded after a crash.
    if (!WriteFileAtomic(strMarker, QByteArray("done", 4)))
    {
        LogMessage("osmData: Can't create file %s\n", qUtf8Printable(strMarker));
        return;
    }
    LogMessage("osmData: %s loaded\n", qUtf8Printable(strUrl));
}
