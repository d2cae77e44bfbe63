#include "PhotoServiceClient.h"

#include "core/IProgress.h"
#include "core/Log.h"

CPhotoServiceConfig::CPhotoServiceConfig()
    : strPath(QString::fromLatin1(c_szPath)), nPicSizeType(1)
{
    session.strAgent = QString::fromLatin1(c_szAgent);
    session.nConnectTimeoutMs = c_nConnectTimeoutMs;
}

CPhotoServiceClient::CPhotoServiceClient(const CPhotoServiceConfig& config) : m_config(config)
{
    m_method.m_pStop = &m_bStop;
}

CPhotoServiceClient::~CPhotoServiceClient()
{
    DeletePhotoFiles(m_aPhotoFiles);
    DeletePhotoFiles(m_aSecondFiles);
}

void CPhotoServiceClient::Stop()
{
    LogDebug("Closing service\n");
    m_bStop = true;
}

bool CPhotoServiceClient::GetPhoto(int32_t lStreetID, const QString& strAddress, int32_t lExclID, QString* pError)
{
    CBusyScope wait;
    struct CBusy
    {
        bool& flag;
        explicit CBusy(bool& f) : flag(f) { flag = true; }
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
    m_method.m_pProgress = nullptr;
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
        m_method.DeleteReplyFiles();
        throw;
    }
    if (!bOk)
    {
        LogMessage("Get photo FAILED\n");
        m_method.DeleteReplyFiles();
        if (pError)
            *pError = error;
        return false;
    }
    LogDebug("Photo received\n");
    DeletePhotoFiles(m_aPhotoFiles);
    m_aPhotoFiles = m_method.m_aFiles2;
    DeletePhotoFiles(m_aSecondFiles);
    m_aSecondFiles = m_method.m_aFiles1;
    // The files now belong to the client's lists.
    m_method.m_aFiles1.clear();
    m_method.m_aFiles2.clear();
    return true;
}
