#pragma once
// A shared account: its load from the account service, the save that first merges what another
// program saved since, and the merge of a reloaded copy into the live database, the tree panel's
// tree and the map objects. Part of CGpsDb, which owns it.

#include <QByteArray>
#include <QString>
#include <QStringList>

class CGpsDb;
class IGpsAccountService;
class IProgress;

class CGpsDbShared
{
public:
    // db owns this object and must outlive it.
    explicit CGpsDbShared(CGpsDb& db);
    CGpsDbShared(const CGpsDbShared&) = delete;
    CGpsDbShared& operator=(const CGpsDbShared&) = delete;

    // The account from the service. False with *pError and a log line; nothing stays then.
    bool LoadShared(IProgress* pProgress, QString* pError);
    // Saves the account to the service; never a read-only, failed or empty one.
    [[nodiscard]] bool SaveShared(bool bSilent);
    // The account merge of a reloaded shared account (the engine's copy) into the database; the
    // database's node observer hears of each change.
    void ApplyAccountUpdate(CGpsDb* pCopy);
    // The whole database as stored, without data files.
    QByteArray StoreImage();

private:
    // Before a shared save: when the account's revision on the service moved, merges our
    // changes since the last load or save into the service's copy and installs the result.
    // False with the error when the service could not be asked or read.
    bool MergeBeforeSave(IGpsAccountService& service, QStringList& aConflicts, QString& strError);

    // The merges of ApplyAccountUpdate.
    void MergeFirms(CGpsDb* pCopy);
    void MergePhoneSets(CGpsDb* pCopy);
    void MergeCtrlPtSets(CGpsDb* pCopy);
    void MergeAlarmSets(CGpsDb* pCopy);
    void MergeRouteSets(CGpsDb* pCopy);

    CGpsDb& m_db;
    // The account as last loaded from or saved to the service: the base of the merge.
    QByteArray m_baBaseImage;
};
