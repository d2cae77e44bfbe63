/*
 * Gathers values from the settings and the tracking database into the configurations of the update
 * check and the tile downloads, and routes the engine's program download through the update check.
 * The configurations are returned by value.
 */
#include "UpdateSetup.h"

#include "AppSettings.h"
#include "core/GeoMapping.h"
#include "core/SystemInfo.h"
#include "mapcontent/GeoDict.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsEngineSteps.h"

#include <mutex>

bool CGpsDbSessionSource::GetSession(CWebSession& session)
{
    if (!m_pDb)
        return false;
    // CopyInetSession() also hands out a cookie, which this interface has no place for, so it is
    // dropped.
    QByteArray cookie;
    return m_pDb->CopyInetSession(session, cookie);
}

CUpdateConfig MakeUpdateConfig(const CAppSettings& settings, const QString& strStartDir, const CGpsDb* pDb,
                               const CFileVersion& running)
{
    CUpdateConfig c;
    c.running = running;
    // Megabytes become bytes: 50 gives 52,428,800. The cast comes before the shift because 4096
    // already gives 4,294,967,296, more than 32 bits hold.
    c.nMaxComponentBytes = int64_t(settings.m_nMaxUpdateMB) << 20;
    c.strStartDir = strStartDir;
    c.strVerServer = settings.m_values.strVerServer;
    c.updateKey = settings.m_keys.m_baUpdateKey;
    c.nOsIndex = settings.m_nOsIndex;
    c.strOsName = GetOsVersionName(settings.m_nOsIndex);
    c.fnVolumeSerial = [] { return GetSystemVolumeSerial(); };
    c.fnDictVersion = [](const QString& path) { return CGeoDict::GetFileVersion(path); };
    if (pDb && pDb->GetGeoMapping())
    {
        // The time is copied into the lambda, so a later call does not touch the database or its
        // georeference. Without a georeference fnGeoStamp stays unset.
        const CTime32 stamp = pDb->GetGeoMapping()->m_time;
        c.fnGeoStamp = [stamp](CTime32& t) {
            t = stamp;
            return true;
        };
    }
    return c;
}

COsmConfig MakeOsmConfig(const CAppSettings& settings, const QString& strStartDir)
{
    COsmConfig c;
    c.strStartDir = strStartDir;
    c.strTileServer = settings.GetTileServer();
    c.nOsIndex = settings.m_nOsIndex;
    return c;
}

// The hook keeps a reference to check, which must therefore live as long as the hook can be
// called.
void InstallPushedProgramDownload(CGpsDb& db, CUpdateCheck& check)
{
    // The engine names its own server; a pushed program comes from the version server.
    db.GetEngineSteps().m_hooks.fnDownloadProgram = [&check](const CWebSession& session, const QString&,
                                                             const QString& strArchive, const std::atomic<bool>& stop) {
        return check.DownloadNewVersion(session, strArchive, QString::fromLatin1(c_szProgramFile), stop);
    };
}
