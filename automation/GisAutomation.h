#pragma once
// The automation service "org.qel.Orvo" on the D-Bus session bus (the user's own bus; nothing
// goes on the system bus). "/GisDatabase" makes a new GisDatabase for its caller with Create();
// every object handed out gets a path of its own under its class and its client
// ("/GisEpoch/3/000007"), belongs to the unique bus name that got it and is freed by its
// Release() or when that name leaves the bus. Callers of another user id are refused.
//
// One client's calls are answered and applied in the order it sent them: a call that arrives
// while an earlier call of the same client still waits, runs or has its transfer to the service
// under way waits behind it, and runs again with the same arguments in its turn. Different
// clients' calls interleave. Members that touch the tracking database while the program is
// busy (a modal dialog, a report run: CGpsDlg::IsBusy) wait too, and are answered when it
// clears, or after 20 s with their empty result and a log line. A client whose calls have taken
// their share of the last moments waits the same way, so that its burst does not hold up the
// calls of others; the waiting calls of several clients take turns.
//
// Transfers to the service run on service-call threads, a bounded number at once, each ended
// with a timeout error when the service stalls past the call limit. Each client may hold a
// bounded number of live objects and of waiting calls; those of a client that left the bus are
// freed in slices between other events. Calls that have not run when the program ends are
// answered with an error, as the transfers under way are. UI thread only.

#include "GisObject.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CGisObject;
class IAutomationHost;
class CServiceCall;
class QDBusServiceWatcher;

inline constexpr const char* c_szAutomationService = "org.qel.Orvo";
inline constexpr const char* c_szAutomationFactoryPath = "/GisDatabase";

class CGisAutomation : public QObject
{
    Q_OBJECT
    struct CClient;

public:
    // connection: the session bus (tests give a private bus of their own); host: the running
    // program's workspace and windows, which outlive the server.
    CGisAutomation(const QDBusConnection& connection, IAutomationHost& host);
    ~CGisAutomation() override;

    // Registers the factory object and takes the service name; false with a log line when the
    // bus is not there or the name is taken.
    bool Start();
    QDBusConnection& Connection() { return m_connection; }
    IAutomationHost& Host() { return m_host; }

    // Lists the object under a new path of its class and owner; the server owns it. An owner at
    // its limit of live objects gets none: the object is deleted, the path is "/" and the
    // current call answers an error (see TakeCallError).
    QDBusObjectPath Add(CGisObject* pObject, const char* pszClass);
    // Whether the owner may have one more object; false with the call's error set otherwise.
    bool HasRoom(const QString& strOwner);
    int GetObjectCount(const QString& strOwner) const;
    // Live objects one client may hold.
    int m_nMaxObjects = 10000;
    // The error a member met while it ran (its reply is that error): name and text; cleared.
    bool TakeCallError(QString& strName, QString& strText);
    void SetCallError(const QString& strName, const QString& strText);
    void ClearCallError() { m_strCallError.clear(); m_strCallErrorText.clear(); }
    // The object of that path when it is of class T and belongs to strOwner; null otherwise.
    template <class T> T* Find(const QDBusObjectPath& path, const QString& strOwner) const
    {
        auto it = m_objects.find(path.path());
        if (it == m_objects.end() || !it.value())
            return nullptr;
        T* p = qobject_cast<T*>(it.value().data());
        return p && OwnerOf(p) == strOwner ? p : nullptr;
    }
    // Frees the object (its path goes at once, the object after the current call).
    void Release(CGisObject* pObject);
    // Objects listed, those of clients that left and wait to be freed included.
    int GetObjectCount() const { return int(m_objects.size()); }
    int GetDatabaseCount() const { return m_nDatabases; }
    // Called when the last GisDatabase has gone (the program started only for automation ends).
    std::function<void()> m_fnLastDatabaseReleased;

    // The order of a client's calls. pTarget is the object whose member (or adaptor's member)
    // serves the message.
    //
    // Whether the call must wait behind earlier calls of its client; it is kept then (true).
    bool WaitsItsTurn(QObject* pTarget, const QDBusMessage& message);
    // Whether a member that touches the database must wait: the program is busy, another such
    // member runs, and for a call that has not waited yet, earlier calls of its client wait or
    // run, or the client has had its share of time.
    bool MustDefer(const QObject* pTarget, const QString& strOwner);
    enum class EWait
    {
        Turn,      // only its client's earlier calls
        Database,  // the program to be free as well
        Transfer,  // and a free place for a transfer
    };
    // Keeps the call to run again in its client's turn (first of its client's calls when it is
    // the one running again now). A call that waits for the program and waited 20 s is answered
    // with its empty result and a log line naming pszMember.
    void Hold(QObject* pTarget, const QDBusMessage& message, EWait eWait, const char* pszMember);
    // Whether pTarget runs a member again for a call that waited, and that call's message.
    bool IsReplaying(const QObject* pTarget) const { return m_pReplay && m_pReplay->target == pTarget; }
    QDBusMessage ReplayMessage() const { return m_pReplay ? m_pReplay->message : QDBusMessage(); }
    int GetDeferredCount() const;
    // Calls one client may have waiting; the ones past it are answered LimitsExceeded.
    int m_nMaxHeld = 10000;
    // Counts the time a call of strOwner took against its share.
    void Charge(const QString& strOwner, qint64 nNanoseconds);
    // How long a deferred call may wait.
    int m_nDeferLimitMs = 20000;
    // A client's share: the time its calls may take in each window before they wait their turn.
    int m_nShareMs = 20;
    int m_nShareWindowMs = 100;

    // While it lives, a member of strOwner runs (bDatabase: one that touches the database).
    class CRunning
    {
    public:
        CRunning(CGisAutomation& server, const QString& strOwner, bool bDatabase);
        ~CRunning();
        CRunning(const CRunning&) = delete;
        CRunning& operator=(const CRunning&) = delete;

    private:
        CGisAutomation& m_server;
        std::shared_ptr<CClient> m_pClient;
        bool m_bDatabase;
    };

    // Transfers to the service. Whether one more may start now.
    bool HasTransferRoom() const { return m_nTransfers < m_nMaxTransfers; }
    // Runs work on a service call's thread for the call in message, which is answered when it
    // has ended: with what finish (on the UI thread) gives, with an error finish set, with a
    // timeout error when the service took longer than the call limit, or with the error of a
    // call that could not start. Until then the client's later calls wait.
    void StartTransfer(const QDBusMessage& message, const char* pszMember, std::function<void()> work,
                       std::function<QVariant()> finish, const QVariant& failed);
    int GetTransferCount() const { return m_nTransfers; }
    // Transfers under way at once, for all clients together.
    int m_nMaxTransfers = 8;
    // How long a transfer may take before its caller is answered with a timeout error.
    int m_nTransferLimitMs = 120000;

    // Objects of clients that left, freed this many between other events.
    int m_nFreeSlice = 500;
    // Objects of clients that left, still to be freed.
    int GetFreeingCount() const;

    // The bus name that asks: true only when the bus says it runs as this user.
    bool IsSameUser(const QString& strName);

private:
    struct CHeld
    {
        QDBusMessage message;
        QPointer<QObject> target;
        EWait eWait = EWait::Turn;
        const char* pszMember = "";
        QElapsedTimer waited;
    };
    struct CTransfer;
    // What the server keeps of one client.
    struct CClient
    {
        QString strName;
        int nId = 0;              // the name of its objects' subtree under each class
        int nNextObject = 1;
        std::map<int, CGisObject*> objects;  // its live objects by their number, oldest first
        int nDatabases = 0;
        std::deque<CHeld> held;   // its calls that wait, in the order they came
        bool bHeldFull = false;   // a call was refused for their number (logged once)
        int nRunning = 0;         // its members running now
        int nInFlight = 0;        // its transfers under way
        quint64 nLastServed = 0;  // the turn its last waiting call ran
        QElapsedTimer shareWindow;
        qint64 nUsedNs = 0;
        bool bGone = false;
    };

    QString OwnerOf(const CGisObject* p) const;
    CClient* FindClient(const QString& strName) const;
    std::shared_ptr<CClient> ClientFor(const QString& strName);
    bool MustWait(const CClient* pClient) const;
    void OnOwnerGone(const QString& strName);
    void FreeSlice();
    // Frees at most nMost of the client's objects, the newest first; how many it freed.
    int FreeObjects(CClient& client, int nMost);
    void RunDeferred();
    void ScheduleRound(int ms = 0);
    // Runs a kept call's member again; the member or this answers it.
    void Replay(CHeld& held);
    void AnswerEmpty(const CHeld& held);
    void EndTransfer(const std::shared_ptr<CTransfer>& transfer, bool bTimedOut);
    void Charge(CClient* pClient, qint64 nNanoseconds);
    bool OverShare(CClient* pClient);
    // The waiting call to run next: the first of the client served longest ago that can run.
    CClient* NextReady(bool bBusy) const;

    QDBusConnection m_connection;
    IAutomationHost& m_host;
    QObject* m_pFactory = nullptr;
    QDBusServiceWatcher* m_pWatcher = nullptr;
    QHash<QString, QPointer<CGisObject>> m_objects;  // by path
    QHash<QString, bool> m_users;                    // bus name: same user
    QHash<QString, std::shared_ptr<CClient>> m_clients;
    std::deque<std::shared_ptr<CClient>> m_leaving;  // clients that left, their objects to free
    QHash<CTransfer*, std::shared_ptr<CTransfer>> m_transfers;
    int m_nTransfers = 0;
    int m_nNextClient = 1;
    int m_nRunningDb = 0;  // members that touch the database, running now
    quint64 m_nTurn = 0;
    QString m_strCallError, m_strCallErrorText;
    QTimer m_deferTimer;
    QTimer m_freeTimer;
    int m_nDatabases = 0;
    bool m_bInRound = false;         // a waiting call runs
    const CHeld* m_pReplay = nullptr;  // the call running again now
};

// The factory object at "/GisDatabase".
class CGisFactory : public CGisBusObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qel.Orvo")

public:
    explicit CGisFactory(CGisAutomation& server) : CGisBusObject(server) {}

public slots:
    // A new GisDatabase owned by the caller.
    QDBusObjectPath Create();
};

// The D-Bus service file that lets the bus start the program for a client
// ("$XDG_DATA_HOME/dbus-1/services/org.qel.Orvo.service", Exec: the program with "/Automation").
QString AutomationServiceFile();
// Written at a normal start when missing or different; removed for "Unregserver". False with a
// log line when the file could not be written or removed.
bool RegisterAutomationService(const QString& strProgram);
bool UnregisterAutomationService();

// What main does: the server on the session bus, from every start; with an automated start
// (bAutomated: the program was started by the bus or for automation) it ends the event loop when
// the last GisDatabase has gone. Null when the bus is not there.
std::unique_ptr<CGisAutomation> StartAutomation(IAutomationHost& host, bool bAutomated);
// Started only for automation there is no one to answer a message box: its text goes to the
// log instead, so that no call waits for a window nobody sees.
void InstallAutomationMessageBoxes();
