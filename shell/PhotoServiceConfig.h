#pragma once
// The photo client's connection, taken from the settings record.

#include "service/PhotoServiceClient.h"

class CAppSettings;

// Server, proxy (with its credentials), SOAP namespace and picture size of the settings.
CPhotoServiceConfig MakePhotoServiceConfig(const CAppSettings& settings);
