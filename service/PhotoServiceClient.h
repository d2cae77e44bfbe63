#pragma once
// The building-photo service client: asks the photo service for the photos of one building
// ("GetFile2") and keeps the received files, each a temporary file, in two lists. The photo
// window shows the files of the photo list, each an enciphered JPEG.
//
// The client owns the files named in its lists: a new reply deletes the files it replaces, and
// destroying the client deletes those it still holds.

#include "WebGetHousePhoto.h"
#include "WebMethod.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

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
    explicit CPhotoServiceClient(const CPhotoServiceConfig& config);
    ~CPhotoServiceClient();
    CPhotoServiceClient(const CPhotoServiceClient&) = delete;
    CPhotoServiceClient& operator=(const CPhotoServiceClient&) = delete;

    // Asks for the building's photos and, on success, replaces both lists with the new files
    // (the photo list with the reply's second group). On failure the lists stay as they were,
    // no new file is left behind and *pError (when given) may hold the transport's error text.
    // Blocks its thread with the wait cursor. CWebMethodException (no result element, a cut
    // reply, a temporary file that cannot be written) passes to the caller.
    bool GetPhoto(int32_t lStreetID, const QString& strAddress, int32_t lExclID, QString* pError = nullptr);

    // Aborts a running request from another thread; later requests fail at once.
    void Stop();

    bool IsBusy() const { return m_bBusy; }
    const QStringList& GetPhotoFiles() const { return m_aPhotoFiles; }
    const QStringList& GetSecondFiles() const { return m_aSecondFiles; }

private:
    CPhotoServiceConfig m_config;
    CWebGetHousePhoto m_method;  // kept across requests with its session cookie
    std::atomic<bool> m_bStop{false};
    bool m_bBusy = false;
    QStringList m_aPhotoFiles;   // the reply's second group: the photos shown
    QStringList m_aSecondFiles;  // the reply's first group
};
