#pragma once
// The update check: once per run the version list is read from the version server and each
// newer component that suits this machine is downloaded into "NewVer" below the start
// directory. The program component is unpacked only when its detached Ed25519 signature
// verifies with the configured public key; the data components rely on the zip CRC.

#include "UpdateSession.h"
#include "VersionList.h"
#include "core/Time32.h"

#include <QObject>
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
};

class CUpdateCheck : public QObject
{
    Q_OBJECT
public:
    // The session source must outlive the object.
    CUpdateCheck(const CUpdateConfig& config, IUpdateSessionSource* pSessions, QObject* pParent = nullptr);
    // Stops a running check and waits for it.
    ~CUpdateCheck() override;

    // Starts the check on a thread of its own unless one was started in this run.
    bool StartCheckNewVersion();
    // The check on the calling thread.
    void CheckNewVersion();
    // Downloads the archive into "NewVer" and unpacks the component file from it. Both names
    // must be plain file names. One lock serialises every writer of "NewVer" (the check and a
    // program pushed by the service).
    bool DownloadNewVersion(const CWebSession& session, const QString& strArchive, const QString& strFile,
                            const std::atomic<bool>& stop);
    // Sets the stop flag and waits for a running check.
    void Stop();

    QString GetNewVerDir() const;
    // Set when a check was started and has not reached its end (a check that ended early
    // keeps it, so no second check starts in this run).
    bool IsStarted() const { return m_bStarted; }

    std::array<CUpdateComponent, 3> m_components;
    long m_nStallTimeoutMs = 60000;

signals:
    // 0: at least one component is prepared; 1: nothing new. Not emitted when the list could
    // not be read or a volume-serial rule excludes this machine.
    void checked(int nResult);

private:
    bool VerifyProgramArchive(const CWebSession& session, const QString& strUrl, const QString& strArchivePath,
                              const std::atomic<bool>& stop);

    CUpdateConfig m_config;
    IUpdateSessionSource* m_pSessions;
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// True when signature (64 bytes) is a valid Ed25519 signature of data under publicKey (32 bytes).
bool VerifyDetachedSignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey);
