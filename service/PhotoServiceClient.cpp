/*
 * Fetches house photos from a web service, either on the caller's thread (GetPhoto) or on a worker
 * that RequestPhoto wakes. Each way has its own method object, and both hand the received files to
 * the client's two lists through TakeReplyFiles. m_lock guards the lists and the pending request,
 * m_eventLock the wake-up flag, and m_joinLock the worker thread itself. The client owns the
 * listed files and deletes them when new ones arrive, on DeleteFiles and in the destructor.
 */
#include "PhotoServiceClient.h"

#include "core/IProgress.h"
#include "core/Log.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>

CPhotoServiceConfig::CPhotoServiceConfig()
    : strPath(QString::fromLatin1(c_szPath)), nPicSizeType(1)
{
    session.strAgent = QString::fromLatin1(c_szAgent);
    session.nConnectTimeoutMs = c_nConnectTimeoutMs;
}

CPhotoServiceClient::CPhotoServiceClient(const CPhotoServiceConfig& config) : m_config(config)
{
    // The worker's method gets the same flag in Run, so Stop ends a transfer of either kind.
    m_method.m_pStop = &m_bStop;
}

// The worker must be gone before the lists are touched, as they are used here without m_lock.
CPhotoServiceClient::~CPhotoServiceClient()
{
    Stop();
    DeletePhotoFiles(m_aPhotoFiles);
    DeletePhotoFiles(m_aSecondFiles);
}

void CPhotoServiceClient::Stop()
{
    LogDebug("Closing service\n");
    {
        // Setting the flag under the lock prevents a lost wake-up: otherwise the worker could test
        // its condition, miss the notification and then sleep for good, leaving the join below
        // hanging.
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_bStop = true;
    }
    m_needPhoto.notify_all();
    // The transfer ends at its next progress call; the worker then deletes what it received.
    std::lock_guard<std::mutex> lock(m_joinLock);
    // A thread that joins itself gets an exception, hence the test for a call from the worker.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

// Returns a copy of the names, not a hold on the files: the next reply or DeleteFiles can delete
// them while the caller still has the list.
QStringList CPhotoServiceClient::GetPhotoFiles() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_aPhotoFiles;
}

QStringList CPhotoServiceClient::GetSecondFiles() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_aSecondFiles;
}

// The caller must hold m_lock. The method's second list becomes the photo files and its first list
// the second files.
void CPhotoServiceClient::TakeReplyFiles(CWebGetHousePhoto& method)
{
    DeletePhotoFiles(m_aPhotoFiles);
    m_aPhotoFiles = method.m_aFiles2;
    DeletePhotoFiles(m_aSecondFiles);
    m_aSecondFiles = method.m_aFiles1;
    // The files now belong to the client's lists.
    method.m_aFiles1.clear();
    method.m_aFiles2.clear();
}

void CPhotoServiceClient::DeleteFiles()
{
    std::lock_guard<std::mutex> lock(m_lock);
    DeletePhotoFiles(m_aPhotoFiles);
    DeletePhotoFiles(m_aSecondFiles);
}

// Blocks until the reply is in. It fills the shared m_method without a lock, so only one call may
// run at a time. On failure the lists keep the files of the last successful reply.
bool CPhotoServiceClient::GetPhoto(int32_t lStreetID, const QString& strAddress, int32_t lExclID, QString* pError,
                                   IProgress* pProgress)
{
    CBusyScope wait;
    struct CBusy
    {
        std::atomic<bool>& flag;
        explicit CBusy(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~CBusy() { flag = false; }
    } busy(m_bBusy);

    if (m_config.strServer.isEmpty())
    {
        LogMessage("Photo server is not configured\n");
        if (pError)
            *pError = QStringLiteral("Адрес сервера фотографий не задан в настройках.");
        return false;
    }

    m_method.DeleteReplyFiles();
    m_method.m_lStreetID = lStreetID;
    m_method.m_strAddress = strAddress;
    m_method.m_lExclID = lExclID;
    m_method.m_nPicSizeType = m_config.nPicSizeType;
    m_method.m_bResult = false;
    m_method.m_pProgress = pProgress;
    LogDebug("Incoming command\n");

    QString error;
    bool bOk = false;
    try
    {
        bOk = m_method.Call(m_config.session, m_config.strServer, m_config.strPath, error);
    }
    catch (...)
    {
        LogMessage("Get photo FAILED\n");
        // The progress object belongs to the caller and may be gone after this call, so the
        // pointer is dropped on every way out of the transfer.
        m_method.m_pProgress = nullptr;
        m_method.DeleteReplyFiles();
        throw;
    }
    m_method.m_pProgress = nullptr;
    if (!bOk)
    {
        LogMessage("Get photo FAILED\n");
        m_method.DeleteReplyFiles();
        if (pError)
            *pError = error;
        return false;
    }
    LogDebug("Photo received\n");
    // Taken only after the transfer, so GetPhotoFiles and GetSecondFiles do not wait for the
    // network.
    std::lock_guard<std::mutex> lock(m_lock);
    TakeReplyFiles(m_method);
    return true;
}

// Works once per object: the thread stays joinable until Stop, and after Stop the flag refuses a
// new start. Owner and callback are stored before the thread starts, so Run can read them without
// a lock.
bool CPhotoServiceClient::StartWorker(QObject* pOwner, ReceivedFn fnReceived)
{
    std::lock_guard<std::mutex> lock(m_joinLock);
    if (m_worker.joinable() || m_bStop)
        return false;
    m_pOwner = pOwner;
    m_fnReceived = std::move(fnReceived);
    m_bRunning = true;
    m_worker = std::thread([this] { Run(); });
    return true;
}

// There is one slot, not a queue. If requests 7 and 8 arrive while the worker is busy, only 8 is
// fetched next. The data is stored before the flag is raised, so a woken worker finds at least
// this request.
void CPhotoServiceClient::RequestPhoto(int32_t lStreetID, const QString& strAddress, int32_t lExclID, int nRequest)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_request.nRequest = nRequest;
        m_request.nSecond = 0;
        m_request.lStreetID = lStreetID;
        m_request.strAddress = strAddress;
        m_request.lExclID = lExclID;
    }
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_bNeedPhoto = true;
    }
    m_needPhoto.notify_all();
}

// Any lock passed in is replaced. The wait can overrun by about one 5 ms step, and the result
// tells whether m_lock is now held.
bool CPhotoServiceClient::TryLockFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait)
{
    // Tries in short steps rather than a timed lock, which the thread checker cannot follow.
    lock = std::unique_lock<std::mutex>(m_lock, std::try_to_lock);
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.try_lock();
    }
    return lock.owns_lock();
}

// Copies under m_lock so that the fields and the returned number belong to the same request, even
// if RequestPhoto runs at that moment.
int CPhotoServiceClient::CopyRequest(CWebGetHousePhoto& method)
{
    std::lock_guard<std::mutex> lock(m_lock);
    method.DeleteReplyFiles();
    method.m_lStreetID = m_request.lStreetID;
    method.m_strAddress = m_request.strAddress;
    method.m_lExclID = m_request.lExclID;
    return m_request.nRequest;
}

void CPhotoServiceClient::Run()
{
    // A method object of the worker's own: a blocking GetPhoto on another thread keeps its own.
    CWebGetHousePhoto method;
    method.m_pStop = &m_bStop;
    method.m_nPicSizeType = m_config.nPicSizeType;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_eventLock);
            // The condition also covers a request made before the worker got here and wake-ups
            // without cause. A stop wins over a pending request.
            m_needPhoto.wait(lock, [this] { return m_bNeedPhoto || m_bStop; });
            if (m_bStop)
                break;
            m_bNeedPhoto = false;
        }
        LogDebug("Incoming command\n");
        const int nRequest = CopyRequest(method);
        method.m_bResult = false;
        bool bOk = false;
        m_bBusy = true;
        // An exception leaving the thread function would terminate the program; caught here, it
        // leaves bOk false and counts as a failed request.
        try
        {
            QString error;
            if (m_config.strServer.isEmpty())
                LogMessage("Photo server is not configured\n");
            else if (!(bOk = method.Call(m_config.session, m_config.strServer, m_config.strPath, error)))
                LogMessage("Get photo FAILED: %s\n", qUtf8Printable(error));
        }
        catch (const std::exception& e)
        {
            LogMessage("%s\n", e.what());
        }
        m_bBusy = false;
        // The owner is not told of a failure; the callback runs only for photos that were stored.
        if (!bOk)
        {
            method.DeleteReplyFiles();
            continue;
        }
        LogDebug("Photo received\n");
        std::unique_lock<std::mutex> lock;
        // If the lists stay locked for a second, the reply is dropped and the worker goes back to
        // waiting.
        if (!TryLockFor(lock, std::chrono::milliseconds(1000)))
        {
            method.DeleteReplyFiles();
            continue;
        }
        TakeReplyFiles(method);
        // The lock is released before the owner is notified. The posted call carries copies of the
        // callback and the request number, and runs in the event loop of pOwner's thread.
        lock.unlock();
        if (m_pOwner && m_fnReceived)
            QMetaObject::invokeMethod(m_pOwner, [fn = m_fnReceived, nRequest] { fn(nRequest); }, Qt::QueuedConnection);
    }
    method.DeleteReplyFiles();
    m_bRunning = false;
    LogDebug("Exiting PhotoServiceClient\n");
}
