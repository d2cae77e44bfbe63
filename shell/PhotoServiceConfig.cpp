#include "PhotoServiceConfig.h"

#include "AppSettings.h"

CPhotoServiceConfig MakePhotoServiceConfig(const CAppSettings& settings)
{
    CPhotoServiceConfig config;
    config.session.bUseProxy = settings.m_bUseProxy != 0;
    config.session.strProxyAddress = settings.m_strProxyAddress;
    config.session.nProxyPort = settings.m_nProxyPort;
    config.session.strProxyUser = settings.m_strProxyUser;
    config.session.strProxyPassword = settings.m_strProxyPassword;
    config.session.strNamespace = settings.m_keys.m_strSoapNamespace;
    config.strServer = settings.GetPhotoServer();
    config.nPicSizeType = settings.m_bSmallPhotos ? 1 : 0;
    return config;
}
