/*
 * Compares the server's version list with the program, geomapping and dictionary files on this
 * machine and puts newer ones into the NewVer folder for a later install. StartCheckNewVersion
 * runs CheckNewVersion on a thread; it picks the components to fetch and hands each to
 * DownloadNewVersion, and the pass over them ends with the checked signal. A program archive must
 * also pass VerifyProgramArchive and then CheckProgramManifest before anything is unpacked from it
 * into the folder. m_bStop cuts the check and its transfers short, and one lock keeps writers of
 * the folder apart.
 */
#include "UpdateCheck.h"

#include "HttpTransfer.h"
#include "OsmDataRun.h"
#include "core/AtomicFile.h"
#include "core/CrashPlace.h"
#include "core/FileUtils.h"
#include "core/FileVersionInfo.h"
#include "core/Log.h"
#include "core/SystemInfo.h"
#include "core/ZipFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <sodium.h>

#include <cerrno>
#include <cstdio>

namespace {

// Every writer of "NewVer" in this process: the check and a program pushed by the service.
std::mutex s_newVerLock;

constexpr int64_t c_nMaxListBytes = 1 << 20;
// A detached signature is 64 bytes; the cap only bounds the transfer, and VerifyDetachedSignature
// asks for the exact size.
constexpr int64_t c_nMaxSignatureBytes = 1024;
constexpr qsizetype c_nMaxManifestBytes = 4096;
// Downloads lie under this prefix until they have passed their checks.
constexpr char c_szDownloadPrefix[] = ".download-";

// What a download cut short by the end of the process left: its private file and the aside
// files of the writes into the folder.
void RemoveDownloadLeftovers(const QString& strDir)
{
    // Hidden is needed because the prefix starts with a dot, and QDir leaves such names out
    // otherwise. Call this only with s_newVerLock held: the pattern would also match the file of a
    // download still running.
    const QStringList names = QDir(strDir).entryList({QLatin1String(c_szDownloadPrefix) + QLatin1Char('*')},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        QFile::remove(strDir + QLatin1Char('/') + name);
    RemoveStaleAsideFiles(strDir);
}

}  // namespace

bool VerifyDetachedSignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey)
{
    // libsodium takes both as bare pointers and reads a fixed number of bytes, so a shorter array
    // would be read past its end.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // Calling this again does no harm: it returns 1 when the library is already set up, and only a
    // negative result is a failure.
    if (sodium_init() < 0)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(data.constData()),
                                       (unsigned long long)data.size(),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

std::array<CUpdateComponent, 3> MakeUpdateComponents(int nMapKind)
{
    QString t1 = QStringLiteral("area1"), t2 = QStringLiteral("area1");
    if (nMapKind == 1)
        t1 = QStringLiteral("area2"), t2 = QStringLiteral("area2dict");
    else if (nMapKind == 2)
        t1 = t2 = QStringLiteral("area3");
    std::array<CUpdateComponent, 3> rows;
    // Rows are placed by the enumerators that CheckNewVersion compares its loop index with, so
    // enumerators and rows must change together.
    rows[UPDATE_PROGRAM] = {QString::fromLatin1(c_szProgramFile), QString::fromLatin1(c_szProgramFile) + QStringLiteral(".zip"), false};
    rows[UPDATE_GEOMAPPING] = {t1 + QStringLiteral(".g2n"), t1 + QStringLiteral("g2n.zip"), false};
    rows[UPDATE_DICTIONARY] = {t2 + QStringLiteral(".gdb"), t2 + QStringLiteral("gdb.zip"), false};
    return rows;
}

CUpdateCheck::CUpdateCheck(const CUpdateConfig& config, IUpdateSessionSource* pSessions,
                           std::array<CUpdateComponent, 3>& components, QObject* pParent) :
    QObject(pParent), m_components(components), m_config(config), m_pSessions(pSessions)
{
    // CheckNewVersion calls this function without testing it, and calling an empty std::function
    // throws.
    if (!m_config.fnVolumeSerial)
        m_config.fnVolumeSerial = [] { return GetSystemVolumeSerial(); };
}

CUpdateCheck::~CUpdateCheck()
{
    // The thread works on this object's members, and destroying a std::thread that is still
    // joinable ends the process.
    Stop();
}

QString CUpdateCheck::GetNewVerDir() const
{
    return m_config.strStartDir + QLatin1Char('/') + QLatin1String(c_szNewVerDir);
}

bool CUpdateCheck::StartCheckNewVersion()
{
    // Sets the flag and reads its old value in one step, so two callers at the same moment cannot
    // both start a thread.
    if (m_bStarted.exchange(true))
        return false;
    m_thread = std::thread([this] {
        CCrashPlace place("CheckNewVersion");
        CheckNewVersion();
    });
    return true;
}

void CUpdateCheck::Stop()
{
    // The flag goes up before the join; otherwise the join would wait for a whole download. The
    // check's own thread must not call this, since it would wait for itself.
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void CUpdateCheck::CheckNewVersion()
{
    // Already set when StartCheckNewVersion began the check; this covers a direct call.
    m_bStarted = true;
    // The database's lock is taken only while its session is copied; no download holds it.
    CWebSession session;
    if (!m_pSessions || !m_pSessions->GetSession(session))
        return;

    const QString strUrl = MakeServerUrl(m_config.strVerServer, QStringLiteral("/Versions.htm"));
    CHttpTransfer transfer(session, &m_bStop);
    transfer.m_nStallTimeoutMs = m_nStallTimeoutMs;
    QByteArray text;
    QString strError;
    if (!transfer.GetText(strUrl, text, strError, c_nMaxListBytes))
    {
        LogMessage("Cannop open URL %s\n", qUtf8Printable(strUrl));
        return;
    }
    const CVersionList list(text);

    // Lower-case hex without prefix or leading zeros, so serial 0x0012AB34 becomes "12ab34". The
    // list must spell its serials the same way, because they are compared as text.
    const QString strSerial = QString::asprintf("%lx", (unsigned long)m_config.fnVolumeSerial());
    QString strVol;
    // "VolID=" limits the offer to the one machine with that serial. A missing entry or "0" means
    // no limit.
    if (list.Find(QStringLiteral("VolID="), strVol) && strVol != QLatin1String("0"))
    {
        if (strVol != strSerial)
        {
            LogMessage("New ver blocked by volID %s\n", qUtf8Printable(strVol));
            return;
        }
        LogMessage("Check versions for volID %s\n", qUtf8Printable(strVol));
    }
    // The reverse entry shuts out the one machine it names. Both entries may stand in the list,
    // and then both tests must be passed.
    if (list.Find(QStringLiteral("VolID!="), strVol) && strVol != QLatin1String("0"))
    {
        if (strVol == strSerial)
        {
            LogMessage("New ver blocked by volID != %s\n", qUtf8Printable(strVol));
            return;
        }
        LogMessage("Check versions for volID %s\n", qUtf8Printable(strSerial));
    }

    bool bNotify = false;
    const QString strStart = m_config.strStartDir + QLatin1Char('/');
    const QString strNewVer = GetNewVerDir() + QLatin1Char('/');
    try
    {
        // The stop flag is tested before each component, so a stop during one download keeps the
        // next from starting.
        for (int i = 0; i < 3 && !m_bStop; i++)
        {
            CUpdateComponent& row = m_components[size_t(i)];
            row.m_bPrepared = false;
            QString strRemote;
            if (!list.Find(row.m_strFile, strRemote))
            {
                if (i != UPDATE_DICTIONARY)
                    LogMessage("Cannot find remote version for %s\n", qUtf8Printable(row.m_strFile));
                continue;
            }
            QString strLocal;
            bool bFit = false;
            if (i == UPDATE_PROGRAM)
            {
                const CFileVersion remote = ParseProgramVersion(strRemote);
                CFileVersionInfo installed, prepared;
                // When the installed program's version cannot be read, strLocal stays empty and
                // the component is skipped below.
                if (installed.Read(strStart + row.m_strFile))
                {
                    CFileVersion local{installed.GetFileVersionMS(), installed.GetFileVersionLS()};
                    if (prepared.Read(strNewVer + row.m_strFile))
                    {
                        const CFileVersion other{prepared.GetFileVersionMS(), prepared.GetFileVersionLS()};
                        if (!IsVersionAtLeast(local, other))
                            local = other;
                    }
                    strLocal = FormatProgramVersion(local);
                    if (m_config.nOsIndex > 7)
                    {
                        bFit = !IsVersionAtLeast(local, remote);
                        // A program whose dwMS is 0x00020000 moves to a higher dwMS only when
                        // IsOsmComplete accepts the start folder; a step that raises dwLS alone
                        // does not need it.
                        if (bFit && remote.dwMS > 0x00020000 && local.dwMS == 0x00020000)
                            bFit = IsOsmComplete(m_config.strStartDir);
                    }
                    else
                    {
                        // Here dwMS must be 0x00020000 on both sides, so only a higher dwLS is
                        // taken and a higher dwMS never is.
                        bFit = remote.dwMS == 0x00020000 && local.dwMS == 0x00020000 && remote.dwLS > local.dwLS;
                    }
                }
            }
            else if (i == UPDATE_GEOMAPPING)
            {
                const std::optional<CTime32> remote = ParseGeoStamp(strRemote);
                if (remote)
                    LogDebug("Adjusted g2n remote time is %s\n", qUtf8Printable(remote->Format("%d.%m.%y %H:%M:%S")));
                CTime32 local;
                // Without a readable stamp on both sides strLocal stays empty, which skips the
                // component.
                if (remote && m_config.fnGeoStamp && m_config.fnGeoStamp(local))
                {
                    strLocal = local.Format("%d.%m.%y %H:%M:%S");
                    bFit = local.GetTime() < remote->GetTime();
                }
            }
            else
            {
                const uint32_t remote = ParseDictVersion(strRemote);
                const uint32_t installed = m_config.fnDictVersion ? m_config.fnDictVersion(strStart + row.m_strFile) : 0;
                const uint32_t prepared = m_config.fnDictVersion ? m_config.fnDictVersion(strNewVer + row.m_strFile) : 0;
                // A version of 0 stands for none found. If both files give 0, strLocal stays empty
                // and no dictionary is fetched.
                const uint32_t local = std::max(installed, prepared);
                // A newer dictionary left in NewVer earlier is announced again without a download.
                // With 1.4 installed, 1.5 prepared and 1.5 in the list, the local version is 1.5,
                // so nothing is fetched but the owner is still told.
                if (installed && prepared && prepared > installed)
                {
                    row.m_bPrepared = true;
                    bNotify = true;
                }
                if (local)
                    strLocal = QString::asprintf("%lu.%lu", (unsigned long)(local >> 16), (unsigned long)(local & 0xFFFF));
                bFit = remote > local;
            }
            // This is an update of what is there: a component without a known local version is not
            // downloaded.
            if (strLocal.isEmpty())
                continue;
            // Compared as text, and only to choose the log line for the usual case; whether the
            // offer is newer was settled in bFit.
            if (strRemote == strLocal)
            {
                LogDebug("Old version %s found for %s\n", qUtf8Printable(strLocal), qUtf8Printable(row.m_strFile));
                continue;
            }
            if (!bFit)
            {
                LogDebug("Different version rem:%s loc:%s found for %s, but it doesn't fit OS version %s\n",
                         qUtf8Printable(strRemote), qUtf8Printable(strLocal), qUtf8Printable(row.m_strFile),
                         qUtf8Printable(m_config.strOsName));
                continue;
            }
            LogMessage("New version %s for %s %s found. Trying to download\n", qUtf8Printable(strRemote),
                       qUtf8Printable(row.m_strFile), qUtf8Printable(strLocal));
            // Only the program's offer is passed on, to be matched with the version in the
            // archive's manifest.
            const CFileVersion offered = ParseProgramVersion(strRemote);
            row.m_bPrepared = DownloadNewVersion(session, row.m_strArchive, row.m_strFile, m_bStop,
                                                 i == UPDATE_PROGRAM ? &offered : nullptr);
            if (row.m_bPrepared)
                bNotify = true;
        }
    }
    catch (const std::exception& e)
    {
        // An exception ends the pass, but bNotify keeps what earlier components achieved, so they
        // are still announced.
        LogMessage("%s\n", QByteArray(e.what()).left(512).constData());
    }

    if (bNotify)
        LogMessage("Notifying on new versions\n");
    else
        LogDebug("No new versions found\n");
    m_bStarted = false;
    // Emitted on the thread that runs the check, so a direct connection would run its slot there.
    // The value is 0 when something is prepared and 1 when nothing is.
    emit checked(bNotify ? 0 : 1);
}

// Checks the whole downloaded file against the signature found at the archive's own address with
// ".sig" added. Every failure refuses the update, including a missing key, which is found before
// anything is transferred.
bool CUpdateCheck::VerifyProgramArchive(const CWebSession& session, const QString& strUrl,
                                        const QString& strArchivePath, const std::atomic<bool>& stop)
{
    if (m_config.updateKey.size() != crypto_sign_PUBLICKEYBYTES)
    {
        LogMessage("Program update refused: no update key is configured\n");
        return false;
    }
    CHttpTransfer transfer(session, &stop);
    transfer.m_nStallTimeoutMs = m_nStallTimeoutMs;
    QByteArray signature;
    QString strError;
    if (!transfer.GetText(strUrl + QStringLiteral(".sig"), signature, strError, c_nMaxSignatureBytes))
    {
        LogMessage("Program update refused: no signature for %s\n", qUtf8Printable(strUrl));
        return false;
    }
    QFile file(strArchivePath);
    if (!file.open(QIODevice::ReadOnly))
    {
        LogMessage("Cannot open downloaded archive %s\n", qUtf8Printable(strArchivePath));
        return false;
    }
    // The signature is taken as raw bytes, so a trailing line break would already make its size
    // wrong. The archive is read into memory as a whole; the cap given to its download bounds
    // that.
    if (!VerifyDetachedSignature(file.readAll(), signature, m_config.updateKey))
    {
        LogMessage("Program update refused: bad signature of %s\n", qUtf8Printable(strUrl));
        return false;
    }
    return true;
}

// Reads the version from the archive's manifest and returns the manifest's bytes for the caller to
// store beside the program. It relies on the signature having been checked first. On success the
// manifest is still the archive's selected entry, so the caller must locate the program
// afterwards.
bool CUpdateCheck::CheckProgramManifest(CZipFile& zip, const QString& strFile, const CFileVersion* pExpected,
                                        QByteArray& manifest)
{
    // Only the signed archive's own manifest tells what it holds: the list is not signed.
    const QString strManifest = CFileVersionInfo::ManifestPath(strFile);
    uint64_t nSize = 0;
    // The order of the tests matters: LocateFile selects the entry that the name, size and open
    // calls after it work on.
    if (!zip.LocateFile(strManifest) || zip.GetFileName().compare(strManifest, Qt::CaseInsensitive) != 0 ||
        !zip.GetCurrentFileSize(nSize) || nSize > c_nMaxManifestBytes || !zip.OpenCurrentFile())
    {
        LogMessage("Program update refused: the archive holds no %s\n", qUtf8Printable(strManifest));
        return false;
    }
    manifest.clear();
    char buf[1024];
    int n = 0;
    // Counts the bytes really unpacked, besides the size the archive states. The loop stops after
    // passing 4096, so at most 5120 bytes are gathered.
    while ((n = zip.ReadCurrentFile(buf, sizeof buf)) > 0 && manifest.size() <= c_nMaxManifestBytes)
        manifest.append(buf, n);
    // Closing stands first in the condition so that the entry is closed whatever the other tests
    // give.
    if (zip.CloseCurrentFile() != 0 || n < 0 || manifest.size() > c_nMaxManifestBytes)
    {
        LogMessage("Program update refused: %s is damaged\n", qUtf8Printable(strManifest));
        return false;
    }
    // Only the first line is the version; trimming also drops a carriage return before the line
    // break.
    const QString strVersion = QString::fromUtf8(manifest).section(QLatin1Char('\n'), 0, 0).trimmed();
    const QStringList parts = strVersion.split(QLatin1Char('.'));
    bool bNumbers = parts.size() == 4;
    for (const QString& part : parts)
    {
        bool ok = false;
        // toUInt gives 0 for text that is no number, so ok has to be tested too. "2.0.1" fails for
        // its three parts and "2.0.1.70000" because a part must fit 16 bits.
        bNumbers = bNumbers && part.toUInt(&ok) <= 0xFFFF && ok;
    }
    if (!bNumbers)
    {
        LogMessage("Program update refused: %s names no version\n", qUtf8Printable(strManifest));
        return false;
    }
    const CFileVersion version = ParseProgramVersion(strVersion);
    // An older archive keeps its valid signature, so this comparison is what keeps it out. The
    // same version is refused as well.
    if (IsVersionAtLeast(m_config.running, version))
    {
        LogMessage("Program update refused: version %s is not newer than the running %s\n",
                   qUtf8Printable(FormatProgramVersion(version)), qUtf8Printable(FormatProgramVersion(m_config.running)));
        return false;
    }
    // A caller with no listed version passes null, and then only the comparison with the running
    // version applies.
    if (pExpected && (pExpected->dwMS != version.dwMS || pExpected->dwLS != version.dwLS))
    {
        LogMessage("Program update refused: the archive holds version %s, the list offered %s\n",
                   qUtf8Printable(FormatProgramVersion(version)), qUtf8Printable(FormatProgramVersion(*pExpected)));
        return false;
    }
    return true;
}

// Fetches one archive and unpacks its component into NewVer. The steps run from checks that touch
// nothing prepared to the writes that replace it: names, download, signature, manifest, then the
// component, its manifest and the archive. The caller supplies the stop flag, which is not bound
// to be the check's own.
bool CUpdateCheck::DownloadNewVersion(const CWebSession& session, const QString& strArchive, const QString& strFile,
                                      const std::atomic<bool>& stop, const CFileVersion* pExpected)
{
    const QString strManifest = CFileVersionInfo::ManifestPath(strFile);
    // An archive named like the component or its manifest would be written over the prepared
    // files (or they over it).
    if (!IsPlainFileName(strArchive) || !IsPlainFileName(strFile) ||
        strArchive.compare(strFile, Qt::CaseInsensitive) == 0 || strArchive.compare(strManifest, Qt::CaseInsensitive) == 0 ||
        strArchive.startsWith(QLatin1Char('.')))
    {
        // A leading dot is refused because the temporary names begin with one, and an archive kept
        // under such a name could be swept away as a leftover.
        LogMessage("Update archive name refused: %s\n", qUtf8Printable(strArchive.left(100)));
        return false;
    }
    // Held to the end, the transfer included, so a second caller waits for the whole download.
    std::lock_guard<std::mutex> lock(s_newVerLock);
    const QString strDir = GetNewVerDir();
    // mkdir makes one level only, so the start folder must exist.
    if (!QFileInfo(strDir).isDir() && !QDir().mkdir(strDir))
    {
        LogMessage("Cannot create NewVer dir: %i\n", errno);
        return false;
    }
    // With the lock held, no download of this process is running, so whatever matches is a
    // leftover.
    RemoveDownloadLeftovers(strDir);

    const QString strUrl = MakeServerUrl(m_config.strVerServer, QLatin1Char('/') + strArchive);
    // A private name until the archive has passed its checks: a refused download touches
    // nothing that was prepared before.
    const QString strTemp = strDir + QLatin1Char('/') + QLatin1String(c_szDownloadPrefix) +
                            QString::number(QRandomGenerator::system()->generate64(), 16);
    // Removes the download on every way out. After the final rename the path no longer exists and
    // the removal does nothing. Being declared after the lock, it runs before the lock is
    // released.
    struct CRemoveTemp
    {
        QString path;
        ~CRemoveTemp() { QFile::remove(path); }
    } removeTemp{strTemp};
    CHttpTransfer transfer(session, &stop);
    transfer.m_nStallTimeoutMs = m_nStallTimeoutMs;
    QString strError;
    int64_t nBytes = 0;
    if (!transfer.GetFile(strUrl, strTemp, strError, &nBytes, m_config.nMaxComponentBytes))
    {
        LogMessage("Cannot download %s\n", qUtf8Printable(strUrl));
        if (!strError.isEmpty())
            LogMessage("%s\n", qUtf8Printable(strError));
        return false;
    }
    LogMessage("%i bytes for %s downloaded\n", int(nBytes), qUtf8Printable(strUrl));

    const bool bProgram = strFile == QLatin1String(c_szProgramFile);
    // Comes before the archive is opened, so the zip reader never works on a program archive whose
    // signature did not match.
    if (bProgram && !VerifyProgramArchive(session, strUrl, strTemp, stop))
        return false;

    CZipFile zip;
    if (!zip.OpenArchive(strTemp))
    {
        LogMessage("Cannot open downloaded archive %s\n", qUtf8Printable(strDir + QLatin1Char('/') + strArchive));
        return false;
    }
    QByteArray manifest;
    if (bProgram && !CheckProgramManifest(zip, strFile, pExpected, manifest))
        return false;
    // Needed even after the manifest check, which left another entry selected. The name is
    // compared in full, ignoring case.
    if (!zip.LocateFile(strFile) || zip.GetFileName().compare(strFile, Qt::CaseInsensitive) != 0)
    {
        LogMessage("Cannot locate %s in downloaded archive %s\n", qUtf8Printable(strFile),
                   qUtf8Printable(strDir + QLatin1Char('/') + strArchive));
        return false;
    }
    // Written aside and renamed in; a CRC failure or an entry past the cap leaves the old file.
    if (!zip.ExtractCurrentFile(strDir + QLatin1Char('/') + strFile, uint64_t(m_config.nMaxComponentBytes)))
    {
        LogMessage("Cannot open %s in archive %s\n", qUtf8Printable(strFile),
                   qUtf8Printable(strDir + QLatin1Char('/') + strArchive));
        return false;
    }
    (void)zip.Close();  // read only: nothing to report
    // The version manifest travels with the program (Linux programs carry no version resource).
    if (bProgram && !WriteFileAtomic(strDir + QLatin1Char('/') + strManifest, manifest))
    {
        LogMessage("Cannot create %s (%i)\n", qUtf8Printable(strDir + QLatin1Char('/') + strManifest), errno);
        return false;
    }
    // The checked archive stays beside what it held.
    if (::rename(QFile::encodeName(strTemp).constData(), QFile::encodeName(strDir + QLatin1Char('/') + strArchive).constData()) != 0)
        LogMessage("Cannot keep %s (%i)\n", qUtf8Printable(strArchive), errno);
    else if (!SyncFolder(strDir))
        LogMessage("Cannot sync %s (%i)\n", qUtf8Printable(strDir), errno);
    // Also reached when keeping the archive or syncing the folder failed: the unpacked component
    // is already in place, so those failures are only logged.
    LogMessage("New %s prepared for install\n", qUtf8Printable(strFile));
    return true;
}
