#pragma once
// A new connection or sharing account, confirmed in the settings, taken into the running
// tracking database: the engine stops, the database takes the server, the proxy and a new
// internet session, a change of the sharing reloads it (writing the vehicle list to the local
// file first where asked), and the engine starts again.
//
// A change asked from inside one of the engine's steps (a nested event loop of the step lets
// the settings run) can only mark the engine's stop: the settings take the new values at once,
// and CAfterEngineStop gives them to the database once the step has returned and the engine
// has stopped.

#include "service/ServiceContext.h"
#include "trackdb/ConnectionSettings.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class CGpsDb;

// The confirmed values beside the ones they replace.
struct CConnectionChange
{
    CConnectionSettings oldConnection;
    CConnectionSettings connection;
    CSharingSettings oldSharing;
    CSharingSettings sharing;
    // The sharing's users or rights changed and are not stored yet, as at the confirmation
    // (nested event loops after it may let the engine store them).
    bool bModified = false;
    // The user chose to keep the shared vehicle list in the local database.
    bool bKeepLocally = false;

    bool IsConnectionChanged() const { return connection != oldConnection || bModified; }
    bool IsSharingChanged() const { return sharing != oldSharing || bModified; }
    // A later change confirmed before this one reached the database: the database goes from
    // the values it runs on to the later ones, and what either asked for is done.
    void Merge(const CConnectionChange& later);
};

// What the program around the database does as a change is applied.
class IConnectionChangeHost
{
public:
    virtual ~IConnectionChangeHost() = default;
    // The engine has stopped or was marked to: the program's settings take the connection and,
    // when given, the sharing. Returns the service context made from the settings then.
    virtual CServiceContext StoreSettings(const CConnectionSettings& connection, const CSharingSettings* pSharing) = 0;
    // Before a reload the windows let go of the database's nodes and hold off the engine's
    // changes of the model; after it they tell the user strError when the load failed, then
    // show the database again.
    virtual void BeginReload() = 0;
    virtual void EndReload(bool bLoaded, const QString& strError) = 0;
    // The database runs on the new values (the account shows in the main window's title).
    virtual void UpdateTitle() = 0;
    // A command holds nodes of the database across a nested event loop: no reload now.
    virtual bool IsBusy() const = 0;
};

enum class EConnectionChange
{
    none,      // nothing changed; nothing was touched
    applied,   // the settings and the database hold the new values; the engine runs again
    deferred,  // the engine is inside its step: the settings hold the new values, the database the old ones
};

// Without a database only the settings take the values.
EConnectionChange ApplyConnectionChange(CGpsDb* pDb, const CConnectionChange& change, IConnectionChangeHost& host);
// The database, its engine stopped, takes the change's connection (with context, the service
// context made from the settings that hold it) and sharing, reloading for a new sharing; then
// the engine starts again.
void ApplyToStoppedDb(CGpsDb& db, const CConnectionChange& change, const CServiceContext& context,
                      IConnectionChangeHost& host);

// Writes the database to its local file, with a new identifier when it has none. bKeepShared:
// the database goes on running on the shared account and only its local file is written.
void SaveDbLocally(CGpsDb& db, bool bKeepShared);

// After a deferred change, once the engine has left its step and stopped: the database takes
// the change (ApplyToStoppedDb; a reload waits besides for no command to hold nodes) and the
// engine starts again. Tried every 100 ms, also from the step's own event loops (each try
// inside the step only marks the stop); the object deletes itself when done. Going with its
// parent first (the program ends, the settings hold the values for the next start), only the
// list the user chose to keep is written then, without a reload or a restart.
class CAfterEngineStop : public QObject
{
public:
    // fnDb finds the database at each try (null: it has gone, nothing is left to do); pHost is
    // the program around it when the change is applied; context as for ApplyToStoppedDb.
    CAfterEngineStop(std::function<CGpsDb*()> fnDb, const CConnectionChange& change, const CServiceContext& context,
                     std::unique_ptr<IConnectionChangeHost> pHost, QObject* pParent);
    ~CAfterEngineStop() override;

    // The change that waits among pParent's children, or null.
    static CAfterEngineStop* Pending(const QObject* pParent);
    // Hands the waiting change to a caller that applies it now: this object does nothing more
    // and goes.
    CConnectionChange Take();

private:
    // False while the engine is still inside the step, or a reload must wait.
    bool Run();

    const std::function<CGpsDb*()> m_fnDb;
    CConnectionChange m_change;
    const CServiceContext m_context;
    const std::unique_ptr<IConnectionChangeHost> m_pHost;
    bool m_bPending = true;
    QTimer m_retry;
};
