#pragma once
// The building-photo service client: asks the photo service for the photos of one building
// ("GetFile2") and keeps the received files, each a temporary file, in two lists. The photo
// window shows the files of the photo list, each an enciphered JPEG.
//
// The client owns the files named in its lists: a new reply deletes the files it replaces, and
// destroying the client deletes those it still holds.
//
// Two ways to ask: GetPhoto blocks its caller; the worker mode (StartWorker, then RequestPhoto)
// runs the requests on a thread of the client's own and tells the owner of each reply that
// replaced the lists. The lists are guarded by one lock, so the owner reads them while the
// worker runs.

#include "WebGetHousePhoto.h"
#include "WebMethod.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

class IProgress;

// What the client needs of the settings; the shell builds it (MakePhotoServiceConfig).
struct CPhotoServiceConfig
{
    static constexpr const char* c_szAgent = "UlmoPhoto";
    static constexpr const char* c_szPath = "/PelorPhoto/Service.asmx";
    static constexpr long c_nConnectTimeoutMs = 10000;

    CPhotoServiceConfig();

    CWebSession session;    // agent, proxy, SOAP namespace, time-outs
    QString strServer;      // "host[:port]" or a URL; empty: the service is not configured
    QString strPath;        // object path of the service
    int32_t nPicSizeType;   // 1: 320 x 240, 0: 640 x 480
};

class CPhotoServiceClient
{
public:
    // The worker's note to its owner that new photos are in the lists, with the request flag.
    using ReceivedFn = std::function<void(int nRequest)>;

    explicit CPhotoServiceClient(const CPhotoServiceConfig& config);
    // Stops the worker (when it runs) and deletes the files of both lists.
    ~CPhotoServiceClient();
    CPhotoServiceClient(const CPhotoServiceClient&) = delete;
    CPhotoServiceClient& operator=(const CPhotoServiceClient&) = delete;

    // Asks for the building's photos and, on success, replaces both lists with the new files
    // (the photo list with the reply's second group). On failure the lists stay as they were,
    // no new file is left behind and *pError (when given) may hold the transport's error text.
    // Blocks its thread with the wait cursor. CWebMethodException (no result element, a cut
    // reply, a temporary file that cannot be written, a cancel through the progress) passes to
    // the caller. pProgress, when given, is pumped as the reply arrives and may cancel it.
    bool GetPhoto(int32_t lStreetID, const QString& strAddress, int32_t lExclID, QString* pError = nullptr,
                  IProgress* pProgress = nullptr);
    // Deletes the files of both lists and empties them.
    void DeleteFiles();

    // Worker mode: starts the thread that waits for requests ("NeedPhoto"). Each reply that
    // replaced the lists is posted to pOwner's thread as fnReceived(request flag), unless the
    // owner is gone by then. The owner stops the client before it goes. False when the worker
    // already runs or the client was stopped.
    bool StartWorker(QObject* pOwner, ReceivedFn fnReceived);
    // Sets the worker's request (the last one wins when several come before it is free) and
    // wakes the worker. nRequest comes back with the reply.
    void RequestPhoto(int32_t lStreetID, const QString& strAddress, int32_t lExclID, int nRequest = 1);
    bool IsRunning() const { return m_bRunning; }

    // Aborts a running request from any thread (mid-transfer too); later requests fail at once.
    // Called on the owner's thread, it also waits for the worker to end: no file of an aborted
    // request is left behind.
    void Stop();

    bool IsBusy() const { return m_bBusy; }
    // Copies taken under the lock.
    QStringList GetPhotoFiles() const;
    QStringList GetSecondFiles() const;

private:
    // The worker thread: waits for a request or the stop, runs it, replaces the lists.
    void Run();
    // The request, under the lock, into the method object; its reply lists are emptied.
    // Returns the request flag.
    int CopyRequest(CWebGetHousePhoto& method);
    // The lock within the time, else false.
    bool TryLockFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait);
    // Takes the method's reply lists as the client's (deleting the files they replace).
    void TakeReplyFiles(CWebGetHousePhoto& method);

    CPhotoServiceConfig m_config;
    CWebGetHousePhoto m_method;  // kept across requests with its session cookie
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bBusy{false};
    std::atomic<bool> m_bRunning{false};

    // Guards the request and the lists; the worker waits for it at most 1 s before it gives a
    // reply up.
    mutable std::mutex m_lock;
    std::mutex m_eventLock;  // the "NeedPhoto" event
    std::condition_variable m_needPhoto;
    bool m_bNeedPhoto = false;
    struct CRequest
    {
        int nRequest = 0;
        int nSecond = 0;
        int32_t lStreetID = 0;
        QString strAddress;
        int32_t lExclID = 0;
    } m_request;
    QObject* m_pOwner = nullptr;
    ReceivedFn m_fnReceived;
    std::thread m_worker;
    std::mutex m_joinLock;  // one waiter at a time

    QStringList m_aPhotoFiles;   // the reply's second group: the photos shown
    QStringList m_aSecondFiles;  // the reply's first group
};
