#pragma once
// The automation service "org.qel.Orvo" on the D-Bus session bus (the user's own bus; nothing
// goes on the system bus). "/GisDatabase" makes a new GisDatabase for its caller with Create();
// every object handed out gets a path of its own, belongs to the unique bus name that got it
// and is freed by its Release() or when that name leaves the bus. Callers of another user id
// are refused.
//
// Members that touch the tracking database while the program is busy (a modal dialog, a report
// run: CGpsDlg::IsBusy) are answered later, in each client's order of arrival, when it clears,
// or after 20 s with their empty result and a log line. A client whose calls have taken their
// share of the last moments waits the same way, so that its burst does not hold up the calls of
// others; the waiting calls of several clients take turns. Each client may hold a bounded number
// of live objects. UI thread only.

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
#include <memory>

class CGisObject;
class COrvoApp;
class QDBusServiceWatcher;

inline constexpr const char* c_szAutomationService = "org.qel.Orvo";
inline constexpr const char* c_szAutomationFactoryPath = "/GisDatabase";

class CGisAutomation : public QObject
{
    Q_OBJECT

public:
    // connection: the session bus (tests give a private bus of their own).
    CGisAutomation(const QDBusConnection& connection, COrvoApp& app);
    ~CGisAutomation() override;

    // Registers the factory object and takes the service name; false with a log line when the
    // bus is not there or the name is taken.
    bool Start();
    QDBusConnection& Connection() { return m_connection; }
    COrvoApp& App() { return m_app; }

    // Lists the object under a new path of its class ("/GisEpoch/7"); the server owns it. An
    // owner at its limit of live objects gets none: the object is deleted, the path is "/" and
    // the current call answers an error (see TakeCallError).
    QDBusObjectPath Add(CGisObject* pObject, const char* pszClass);
    // Whether the owner may have one more object; false with the call's error set otherwise.
    bool HasRoom(const QString& strOwner);
    int GetObjectCount(const QString& strOwner) const { return m_perOwner.value(strOwner); }
    // Live objects one client may hold.
    int m_nMaxObjects = 10000;
    // The error a member met while it ran (its reply is that error): name and text; cleared.
    bool TakeCallError(QString& strName, QString& strText);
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
    int GetObjectCount() const { return int(m_objects.size()); }
    int GetDatabaseCount() const { return m_nDatabases; }
    // Called when the last GisDatabase has gone (the program started only for automation ends).
    std::function<void()> m_fnLastDatabaseReleased;

    // Whether a call of strOwner that touches the database must wait: the program is busy,
    // fnBlocked (when given) says the call cannot run now, earlier calls of the same client
    // wait already (its order of arrival is kept), or the client has had its share of time.
    bool MustDefer(const QString& strOwner, const std::function<bool()>& fnBlocked = {});
    // Keeps the call for later; run gives the reply's value (an invalid one: run has arranged a
    // later reply itself), empty is sent after 20 s of
    // waiting (busy or blocked), with a log line naming the member. The reply goes to the
    // message's sender.
    void Defer(const QDBusMessage& message, std::function<QVariant()> run, const QVariant& empty, const char* pszMember,
               std::function<bool()> fnBlocked = {});
    // Counts the time a call of strOwner took against its share.
    void Charge(const QString& strOwner, qint64 nNanoseconds);
    int GetDeferredCount() const { return int(m_deferred.size()); }
    // How long a deferred call may wait.
    int m_nDeferLimitMs = 20000;
    // A client's share: the time its calls may take in each window before they wait their turn.
    int m_nShareMs = 20;
    int m_nShareWindowMs = 100;

    // The bus name that asks: true only when the bus says it runs as this user.
    bool IsSameUser(const QString& strName);

private:
    QString OwnerOf(const CGisObject* p) const;
    void OnOwnerGone(const QString& strName);
    void RunDeferred();

    struct CDeferred
    {
        QDBusMessage message;
        QString owner;
        std::function<QVariant()> run;
        std::function<bool()> blocked;
        QVariant empty;
        const char* pszMember = "";
        QElapsedTimer waited;
    };
    struct CShare
    {
        QElapsedTimer window;
        qint64 nUsedNs = 0;
    };
    bool OverShare(const QString& strOwner);
    bool Blocked(const CDeferred& d) const;
    // The waiting call to run next: the first of the client served longest ago that can run.
    std::deque<CDeferred>::iterator NextReady();

    QDBusConnection m_connection;
    COrvoApp& m_app;
    QObject* m_pFactory = nullptr;
    QDBusServiceWatcher* m_pWatcher = nullptr;
    QHash<QString, QPointer<CGisObject>> m_objects;  // by path
    QHash<QString, bool> m_users;                    // bus name: same user
    QHash<QString, int> m_perOwner;                  // bus name: live objects
    QHash<QString, CShare> m_shares;                 // bus name: time taken lately
    QHash<QString, quint64> m_lastServed;            // bus name: turn of its last waiting call
    quint64 m_nTurn = 0;
    QString m_strCallError, m_strCallErrorText;
    std::deque<CDeferred> m_deferred;
    QTimer m_deferTimer;
    int m_nNextId = 1;
    int m_nDatabases = 0;
    bool m_bRunning = false;  // a deferred call runs
};

// The factory object at "/GisDatabase".
class CGisFactory : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qel.Orvo")

public:
    explicit CGisFactory(CGisAutomation& server) : m_server(server) {}

public slots:
    // A new GisDatabase owned by the caller.
    QDBusObjectPath Create();

private:
    CGisAutomation& m_server;
};

// The D-Bus service file that lets the bus start the program for a client
// ("$XDG_DATA_HOME/dbus-1/services/org.qel.Orvo.service", Exec: the program with "/Automation").
QString AutomationServiceFile();
// Written at a normal start when missing or different; removed for "Unregserver". False with a
// log line when the file could not be written or removed.
bool RegisterAutomationService(const QString& strProgram);
bool UnregisterAutomationService();

// What main does: the server on the session bus, from every start; with an automated start it
// ends the event loop when the last GisDatabase has gone. Null when the bus is not there.
std::unique_ptr<CGisAutomation> StartAutomation(COrvoApp& app);
// Started only for automation there is no one to answer a message box: its text goes to the
// log instead, so that no call waits for a window nobody sees.
void InstallAutomationMessageBoxes();
