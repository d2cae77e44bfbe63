#include "PhotoServiceConfig.h"

#include "AppSettings.h"

CPhotoServiceConfig MakePhotoServiceConfig(const CAppSettings& settings)
{
    CPhotoServiceConfig config;
    MakeServiceContext(settings).ApplyTo(config.session);
    config.session.signKey.clear();  // the photo method is not signed
    config.session.bUseProxy = settings.m_bUseProxy != 0;
    config.session.strProxyAddress = settings.m_strProxyAddress;
    config.session.nProxyPort = settings.m_nProxyPort;
    config.strServer = settings.GetPhotoServer();
    config.nPicSizeType = settings.m_bSmallPhotos ? 1 : 0;
    return config;
}
