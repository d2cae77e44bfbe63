/*
 * Fills the photo client's configuration from the settings, starting from the general service
 * context and then overriding what differs for photos.
 */
#include "PhotoServiceConfig.h"

#include "AppSettings.h"

CPhotoServiceConfig MakePhotoServiceConfig(const CAppSettings& settings)
{
    CPhotoServiceConfig config;
    // Comes first, so that the key and proxy values set below are the ones that stand.
    MakeServiceContext(settings).ApplyTo(config.session);
    config.session.signKey.clear();  // the photo method is not signed
    config.session.bUseProxy = settings.m_values.connection.bUseProxy;
    config.session.strProxyAddress = settings.m_values.connection.strProxyAddress;
    config.session.nProxyPort = settings.m_values.connection.nProxyPort;
    config.strServer = settings.GetPhotoServer();
    config.nPicSizeType = settings.m_values.photo.bSmallPhotos ? 1 : 0;
    return config;
}
