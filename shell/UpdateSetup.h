#pragma once
// What the update check and the tile downloads get from the settings and the tracking
// database: their configuration, built here once, and the database's session under its lock.

#include "service/OsmDataRun.h"
#include "service/UpdateCheck.h"

class CAppSettings;
class CGpsDb;

// The tracking database's session, copied under the database's lock (held for nothing else).
class CGpsDbSessionSource : public IUpdateSessionSource
{
public:
    // The database must outlive the object or be replaced with SetDb first.
    explicit CGpsDbSessionSource(CGpsDb* pDb = nullptr) : m_pDb(pDb) {}
    void SetDb(CGpsDb* pDb) { m_pDb = pDb; }
    bool GetSession(CWebSession& session) override;

private:
    CGpsDb* m_pDb;
};

// The update check's configuration: the version server, the update key, the platform, the
// machine's serial and the open georeference's stamp (taken now, on the UI thread).
// running: the running program's version (a program update must be newer).
CUpdateConfig MakeUpdateConfig(const CAppSettings& settings, const QString& strStartDir, const CGpsDb* pDb,
                               const CFileVersion& running);
COsmConfig MakeOsmConfig(const CAppSettings& settings, const QString& strStartDir);

// Lets the tracking engine fetch a program pushed by the service through the check's download:
// the version server, the signature rule and the one lock of "NewVer" are the same.
void InstallPushedProgramDownload(CGpsDb& db, CUpdateCheck& check);
