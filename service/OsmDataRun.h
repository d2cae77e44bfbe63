#pragma once
// Offline tile archives: thirteen zip archives of map tiles by zoom level, loaded one per run
// from the tile-archive server into "osmData/Mapnik" below the start directory, each marked
// done by a ".don" file written after its tiles.

#include "UpdateSession.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

inline constexpr int c_nOsmArchives = 13;
// At least this much free space (MB) for the user before a run downloads anything.
inline constexpr uint32_t c_nOsmMinFreeMB = 1000;

// "0-1-2-3-4-5" for index 0, then "6" to "17".
QString GetOsmArchiveName(int nIndex);
// Per archive in loading order "?/+ " when its marker exists under dir/osmData/Mapnik, else "?/- ".
QString GetOsmProgress(const QString& dir);
// All thirteen markers exist.
bool IsOsmComplete(const QString& dir);

struct COsmConfig
{
    QString strStartDir;
    QString strTileServer;  // "host[:port]"
    int nOsIndex = 11;      // platform index of the settings
    // Free space for the user in MB on the folder's file system (statvfs), with the total.
    std::function<uint32_t(const QString& dir, uint32_t* pTotalMB)> fnFreeSpaceMB;
};

class COsmDataRun
{
public:
    // The session source must outlive the object.
    COsmDataRun(const COsmConfig& config, IUpdateSessionSource* pSessions);
    // Stops a running download and waits for its end.
    ~COsmDataRun();
    COsmDataRun(const COsmDataRun&) = delete;
    COsmDataRun& operator=(const COsmDataRun&) = delete;

    // The first archive in loading order without its marker; false when all are done.
    bool GetNextOsmArchive(QString& strUrl, QString& strArchive, QString& strMarker) const;

    // Starts one run on a thread of its own; false while one runs or when all are loaded.
    bool StartOsmThread();
    // One run on the calling thread (the body of the thread).
    void osmData();
    // Sets the stop flag (it stays set) and waits for a running thread.
    void Stop();

    bool IsDone() const { return m_bOsmDone; }
    bool IsRunning() const { return m_bRunning; }

    // Bytes received so far by the running download (tests).
    std::function<void(int64_t)> m_fnProgress;
    // Stall time-out of a transfer.
    long m_nStallTimeoutMs = 60000;

private:
    bool MakeFolder(const QString& path);

    COsmConfig m_config;
    IUpdateSessionSource* m_pSessions;
    std::atomic<bool> m_bOsmDone{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStop{false};
    std::mutex m_threadLock;
    std::thread m_thread;
};
