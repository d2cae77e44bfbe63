#pragma once
// The update check: once per run the version list is read from the version server and each
// newer component that suits this machine is downloaded into "NewVer" below the start
// directory. The program component is unpacked only when its detached Ed25519 signature
// verifies with the configured public key and the version manifest inside the signed archive
// names a version newer than the running program (and the one the list offered); the data
// components rely on the zip CRC. Every download and every unpacked file is bounded, and a
// download lies under a private name until it has passed its checks.

#include "UpdateSession.h"
#include "VersionList.h"
#include "core/Time32.h"

#include <QObject>
class CZipFile;
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// One updatable component: its file, the archive on the version server that holds it, and
// whether a newer copy waits in "NewVer".
struct CUpdateComponent
{
    QString m_strFile;
    QString m_strArchive;
    bool m_bPrepared = false;
};

enum { UPDATE_PROGRAM = 0, UPDATE_GEOMAPPING = 1, UPDATE_DICTIONARY = 2 };

// The program's own file name on this platform (what the list names and the updater copies).
inline constexpr char c_szProgramFile[] = "Orvo";
inline constexpr char c_szNewVerDir[] = "NewVer";

// The three rows for the opened map database's kind (0, 1 or 2; others count as 0).
std::array<CUpdateComponent, 3> MakeUpdateComponents(int nMapKind);

// Far above the program, a georeference or a names dictionary; far below a full disk.
inline constexpr int64_t c_nDefaultMaxComponentBytes = int64_t(1) << 30;

struct CUpdateConfig
{
    QString strStartDir;
    QString strVerServer;   // "host[:port]"
    QByteArray updateKey;   // Ed25519 public key (32 bytes); empty: program updates refused
    int nOsIndex = 11;      // platform index of the settings
    QString strOsName = QStringLiteral("Linux");
    // The names dictionary's version of a file, 0 when missing or unreadable.
    std::function<uint32_t(const QString& path)> fnDictVersion;
    // The open georeference's time stamp; false when there is none.
    std::function<bool(CTime32& stamp)> fnGeoStamp;
    // The machine's volume serial (the settings' value).
    std::function<uint32_t()> fnVolumeSerial;
    // The running program's version: a program update must be newer.
    CFileVersion running;
    // The most bytes one component's archive and its unpacked file may have.
    int64_t nMaxComponentBytes = c_nDefaultMaxComponentBytes;
};

class CUpdateCheck : public QObject
{
    Q_OBJECT
public:
    // The session source and the component table (the open area's, shared with the installer)
    // must outlive the object. The check writes the table only on its thread, before it sends
    // "checked"; the installer reads it only after.
    CUpdateCheck(const CUpdateConfig& config, IUpdateSessionSource* pSessions,
                 std::array<CUpdateComponent, 3>& components, QObject* pParent = nullptr);
    // Stops a running check and waits for it.
    ~CUpdateCheck() override;

    // Starts the check on a thread of its own unless one was started in this run.
    bool StartCheckNewVersion();
    // The check on the calling thread.
    void CheckNewVersion();
    // Downloads the archive into "NewVer" and unpacks the component file from it. Both names
    // must be plain file names, and the archive's may not be that of a component file or its
    // manifest. One lock serialises every writer of "NewVer" (the check and a program pushed by
    // the service). pExpected: the version the list offered for the program (none for a pushed
    // program); the signed archive's manifest must name it.
    bool DownloadNewVersion(const CWebSession& session, const QString& strArchive, const QString& strFile,
                            const std::atomic<bool>& stop, const CFileVersion* pExpected = nullptr);
    // Sets the stop flag and waits for a running check.
    void Stop();

    QString GetNewVerDir() const;
    // Set when a check was started and has not reached its end (a check that ended early
    // keeps it, so no second check starts in this run).
    bool IsStarted() const { return m_bStarted; }

    std::array<CUpdateComponent, 3>& m_components;
    long m_nStallTimeoutMs = 60000;

signals:
    // 0: at least one component is prepared; 1: nothing new. Not emitted when the list could
    // not be read or a volume-serial rule excludes this machine.
    void checked(int nResult);

private:
    bool VerifyProgramArchive(const CWebSession& session, const QString& strUrl, const QString& strArchivePath,
                              const std::atomic<bool>& stop);
    bool CheckProgramManifest(CZipFile& zip, const QString& strFile, const CFileVersion* pExpected,
                              QByteArray& manifest);

    CUpdateConfig m_config;
    IUpdateSessionSource* m_pSessions;
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// True when signature (64 bytes) is a valid Ed25519 signature of data under publicKey (32 bytes).
bool VerifyDetachedSignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey);
