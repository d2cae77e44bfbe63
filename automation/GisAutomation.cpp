/*
 * Offers the program's database objects to other programs on the D-Bus session bus. A factory
 * creates an object for the calling client and publishes it at a path of its own, and calls to it
 * are checked against the client that owns it. A call that cannot run yet goes into its client's
 * queue, and a timer later runs it again through Qt's meta-object system, one call per round. Long
 * service work runs as a transfer whose answer is sent when it ends. The client record ties these
 * together: its queue and its counts of running calls and transfers keep one client's calls in
 * order. When a client leaves the bus, its record leaves the table at once and its objects are
 * freed in slices.
 */
#include "GisAutomation.h"

#include "GisDatabase.h"
#include "GisObject.h"

#include "core/Log.h"
#include "core/OleDate.h"
#include "service/ServiceCall.h"
#include "shell/GpsDlg.h"
#include "shell/AppServices.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSaveFile>
#include <QStandardPaths>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace {

// These are error names of D-Bus itself, so a client can tell a full queue (LimitsExceeded) from a
// wrong owner (AccessDenied) without reading the text.
const char* const c_szAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
const char* const c_szLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
const char* const c_szInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
const char* const c_szUnknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";
const char* const c_szUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
const char* const c_szUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
const char* const c_szTimeout = "org.freedesktop.DBus.Error.Timeout";
const char* const c_szFailed = "org.freedesktop.DBus.Error.Failed";

// Set converts only between these types. Bool and string are left out on purpose of the test: a
// text "5" or a true sent to a numeric property is refused rather than converted.
bool IsNumber(QMetaType type)
{
    switch (type.id())
    {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// The C library merges the small blocks freed so far only when a large block is asked for: one
// asked for after each slice of freeing keeps that merging to the slice's own blocks, instead
// of the whole freeing's falling on whichever later pass first asks.
void SettleFreedMemory()
{
    // The pointer is volatile because a compiler may drop a malloc and free pair whose result is
    // not used, and with it the merging.
    void* volatile p = std::malloc(64 * 1024);
    std::free(p);
}

// The delayed mark comes first: it tells Qt, and Replay for a call that waited, that the answer is
// sent by hand. Without it the member's return would send a second reply to the same call.
void SendError(CGisAutomation& server, const QDBusMessage& message, const char* pszName, const QString& text)
{
    message.setDelayedReply(true);
    server.Connection().send(message.createErrorReply(QString::fromLatin1(pszName), text));
}

}  // namespace

// Objects

bool CGisBusObject::FromBus() const
{
    // A replayed call reaches the member through a direct metacall, so Qt's D-Bus context knows
    // nothing of it and calledFromDBus() is false; the server's replay state fills that gap.
    return calledFromDBus() || m_server.IsReplaying(this);
}

// Gives an invalid message when the member was called from inside the program; ReplyError relies
// on its type to send nothing then.
QDBusMessage CGisBusObject::CallMessage() const
{
    if (calledFromDBus())
        return message();
    return m_server.IsReplaying(this) ? m_server.ReplayMessage() : QDBusMessage();
}

void CGisBusObject::ReplyError(const QString& strName, const QString& strText) const
{
    const QDBusMessage msg = CallMessage();
    if (msg.type() != QDBusMessage::MethodCallMessage)
        return;
    msg.setDelayedReply(true);
    m_server.Connection().send(msg.createErrorReply(strName, strText));
}

// True means the caller must return at once: the call has been answered with an error or put into
// the queue. A replay and a call from inside the program both pass here, since calledFromDBus() is
// false for them; a call queued from here had its owner checked before it was held.
bool CGisObject::Refused()
{
    if (!calledFromDBus())
        return false;
    if (message().service() != m_strOwner)
    {
        sendErrorReply(QString::fromLatin1(c_szAccessDenied), QStringLiteral("The object belongs to another client"));
        return true;
    }
    return m_server.WaitsItsTurn(this, message());
}

// With bFieldsOnly a date need only pass the OLE range test; otherwise it must convert to a
// CTime32, whose value is thrown away. The first bad date ends the loop, so a call with two bad
// dates still gets a single error reply.
bool CGisObject::RefusedDates(std::initializer_list<double> dates, bool bFieldsOnly)
{
    for (double date : dates)
    {
        CTime32 t;
        const bool bValid = bFieldsOnly ? IsOleDateInRange(date) : OleDateToTime32(date, t);
        if (bValid)
            continue;
        LogMessage("Automation: date argument %g refused\n", date);
        if (FromBus())
            ReplyError(QString::fromLatin1(c_szInvalidArgs), QStringLiteral("The date %1 lies outside the range of dates").arg(date));
        return true;
    }
    return false;
}

CGisObjectAdaptor::CGisObjectAdaptor(CGisObject* pObject) : QDBusAbstractAdaptor(pObject), m_pObject(pObject)
{
}

// An adaptor has no D-Bus context of its own, so the message comes in as the last parameter.
// Nothing is sent on success: the slot returns nothing, and Qt or Replay sends the empty reply.
// The server deletes the object only later, so this adaptor, its child, outlives the return.
void CGisObjectAdaptor::Release(const QDBusMessage& message)
{
    CGisAutomation& server = m_pObject->Server();
    if (message.service() != m_pObject->Owner())
    {
        SendError(server, message, c_szAccessDenied, QStringLiteral("The object belongs to another client"));
        return;
    }
    if (server.WaitsItsTurn(this, message))
        return;
    server.Release(m_pObject);
}

CGisPropertiesAdaptor::CGisPropertiesAdaptor(CGisObject* pObject) : QDBusAbstractAdaptor(pObject), m_pObject(pObject)
{
}

// False means that the message has been answered or queued, so the callers return without sending
// anything. A queued call runs its slot from the start again and passes through here a second
// time, where WaitsItsTurn lets it go on.
bool CGisPropertiesAdaptor::Admit(const QString& strInterface, const QDBusMessage& message)
{
    CGisAutomation& server = m_pObject->Server();
    if (message.service() != m_pObject->Owner())
    {
        SendError(server, message, c_szAccessDenied, QStringLiteral("The object belongs to another client"));
        return false;
    }
    if (server.WaitsItsTurn(this, message))
        return false;
    const QMetaObject* pMeta = m_pObject->metaObject();
    const int nInfo = pMeta->indexOfClassInfo("D-Bus Interface");
    const QString strOwn = nInfo >= 0 ? QString::fromLatin1(pMeta->classInfo(nInfo).value()) : QString();
    // D-Bus lets a caller leave the interface name empty, which is taken as the object's own
    // interface.
    if (!strInterface.isEmpty() && strInterface != strOwn)
    {
        SendError(server, message, c_szUnknownInterface, QStringLiteral("No such interface '%1'").arg(strInterface));
        return false;
    }
    return true;
}

// Property indexes run through the base classes first. QObject's objectName has index 0 and so
// gives -1, as does an unknown name, whose index is already negative.
int CGisPropertiesAdaptor::OwnProperty(const QString& strName) const
{
    const QMetaObject* pMeta = m_pObject->metaObject();
    const int n = pMeta->indexOfProperty(strName.toUtf8().constData());
    // QObject's own (objectName) and anything below the object's interface stay inside.
    return n >= QObject::staticMetaObject.propertyCount() ? n : -1;
}

void CGisPropertiesAdaptor::Get(const QString& strInterface, const QString& strName, const QDBusMessage& message)
{
    if (!Admit(strInterface, message))
        return;
    const int n = OwnProperty(strName);
    if (n < 0)
    {
        SendError(m_pObject->Server(), message, c_szUnknownProperty, QStringLiteral("No such property '%1'").arg(strName));
        return;
    }
    const QVariant value = m_pObject->metaObject()->property(n).read(m_pObject);
    // The slot itself returns nothing, so Qt's own reply would be empty; the value goes out by
    // hand instead, wrapped as the variant that the Properties interface promises.
    message.setDelayedReply(true);
    m_pObject->Server().Connection().send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
}

// The type is tested before the access, so a wrong type for a read-only property is reported as a
// wrong type.
void CGisPropertiesAdaptor::Set(const QString& strInterface, const QString& strName, const QDBusVariant& value,
                                const QDBusMessage& message)
{
    if (!Admit(strInterface, message))
        return;
    const int n = OwnProperty(strName);
    if (n < 0)
    {
        SendError(m_pObject->Server(), message, c_szUnknownProperty, QStringLiteral("No such property '%1'").arg(strName));
        return;
    }
    const QMetaProperty prop = m_pObject->metaObject()->property(n);
    // For example, an int 5 sent to a double property is converted in v to 5.0 and then written.
    // The convert call stands last in the test below, so it runs only when the types differ and
    // both are numbers.
    QVariant v = value.variant();
    // A number of another width converts; anything else is the caller's mistake.
    if (v.metaType() != prop.metaType() && (!IsNumber(v.metaType()) || !IsNumber(prop.metaType()) || !v.convert(prop.metaType())))
    {
        SendError(m_pObject->Server(), message, c_szInvalidArgs, QStringLiteral("Wrong type for property '%1'").arg(strName));
        return;
    }
    if (!prop.isWritable() || !prop.write(m_pObject, v))
    {
        SendError(m_pObject->Server(), message, c_szInvalidArgs, QStringLiteral("Property '%1' cannot be set").arg(strName));
        return;
    }
    message.setDelayedReply(true);
    m_pObject->Server().Connection().send(message.createReply());
}

void CGisPropertiesAdaptor::GetAll(const QString& strInterface, const QDBusMessage& message)
{
    if (!Admit(strInterface, message))
        return;
    QVariantMap values;
    const QMetaObject* pMeta = m_pObject->metaObject();
    // Starting at QObject's property count leaves objectName out, the same limit that OwnProperty
    // applies to a single name.
    for (int i = QObject::staticMetaObject.propertyCount(); i < pMeta->propertyCount(); ++i)
        values.insert(QString::fromLatin1(pMeta->property(i).name()), pMeta->property(i).read(m_pObject));
    message.setDelayedReply(true);
    m_pObject->Server().Connection().send(message.createReply(QVariant::fromValue(values)));
}

// The server

struct CGisAutomation::CTransfer
{
    // Shared, so that the client's counts can still be lowered after the client has left the table
    // of clients.
    std::shared_ptr<CClient> client;
    QDBusMessage message;
    const char* pszMember = "";
    // Turns the finished work into the member's result; EndTransfer runs it only when the work
    // ended before the deadline and had been able to start.
    std::function<QVariant()> finish;
    QVariant failed;  // the result of a transfer that did not succeed
    std::shared_ptr<CServiceCall> call;
    // Runs from the start of the transfer and lets EndTransfer tell a late failure, reported as a
    // time-out, from an early one.
    QElapsedTimer took;
    QTimer* pDeadline = nullptr;
};

// The watcher starts with no names; Add gives it a client's name with that client's first object.
// The free timer fires once per start and FreeSlice starts it again while objects remain, whereas
// the defer timer repeats until RunDeferred stops it.
CGisAutomation::CGisAutomation(const QDBusConnection& connection, IAutomationHost& host) : m_connection(connection), m_host(host)
{
    connect(&m_deferTimer, &QTimer::timeout, this, &CGisAutomation::RunDeferred);
    m_freeTimer.setSingleShot(true);
    connect(&m_freeTimer, &QTimer::timeout, this, &CGisAutomation::FreeSlice);
    m_pWatcher = new QDBusServiceWatcher(QString(), m_connection, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_pWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &CGisAutomation::OnOwnerGone);
}

CGisAutomation::~CGisAutomation()
{
    // Both timers stop first, so that no waiting call is run and no slice is freed while the
    // tables are being emptied.
    m_deferTimer.stop();
    m_freeTimer.stop();
    // No call that did not run is answered as if it had: transfers under way (stopped by now)
    // and the calls that waited behind them or for their turn all get the same error.
    const QString strEnds = QStringLiteral("The program ends");
    for (const auto& t : std::as_const(m_transfers))
    {
        t->call->Abandon();
        m_connection.send(t->message.createErrorReply(QString::fromLatin1(c_szFailed), strEnds));
    }
    // Deadlines and callbacks hold only weak pointers to a transfer, so these entries are what
    // keeps the transfers alive in the server.
    m_transfers.clear();
    for (const auto& c : std::as_const(m_clients))
    {
        for (const CHeld& h : c->held)
            m_connection.send(h.message.createErrorReply(QString::fromLatin1(c_szFailed), strEnds));
        c->held.clear();
    }
    // The objects go with the program.
    m_objects.clear();
    // The whole size is passed as the limit, so a client's objects go in one step here and not in
    // slices.
    for (const auto& c : std::as_const(m_clients))
        FreeObjects(*c, int(c->objects.size()));
    // Clients that left the bus are no longer in m_clients, so the objects still waiting for
    // FreeSlice need this loop of their own.
    for (const auto& c : m_leaving)
        FreeObjects(*c, int(c->objects.size()));
    // Set only at the end of a successful Start, so a server that did not get the bus name does
    // not try to give it up.
    if (m_pFactory)
    {
        m_connection.unregisterObject(QString::fromLatin1(c_szAutomationFactoryPath));
        m_connection.unregisterService(QString::fromLatin1(c_szAutomationService));
        delete m_pFactory;
    }
}

// The factory is registered before the name is claimed, because a client may call as soon as the
// name has an owner and must then find the factory at its path. A step that fails takes back the
// ones before it and leaves m_pFactory unset.
bool CGisAutomation::Start()
{
    if (!m_connection.isConnected())
    {
        LogMessage("Automation: no session bus (%s)\n", qUtf8Printable(m_connection.lastError().message()));
        return false;
    }
    auto* pFactory = new CGisFactory(*this);
    if (!m_connection.registerObject(QString::fromLatin1(c_szAutomationFactoryPath), pFactory,
                                     QDBusConnection::ExportAllSlots))
    {
        LogMessage("Automation: cannot register %s\n", c_szAutomationFactoryPath);
        delete pFactory;
        return false;
    }
    if (!m_connection.registerService(QString::fromLatin1(c_szAutomationService)))
    {
        LogMessage("Automation: the name %s is taken (%s)\n", c_szAutomationService,
                   qUtf8Printable(m_connection.lastError().message()));
        m_connection.unregisterObject(QString::fromLatin1(c_szAutomationFactoryPath));
        delete pFactory;
        return false;
    }
    m_pFactory = pFactory;
    LogMessage("Automation: %s on the session bus\n", c_szAutomationService);
    return true;
}

// Null for a name that has no record, and no record is made. The pointer lasts only while the
// client stays in m_clients; code that may pump events has to hold the shared pointer instead.
CGisAutomation::CClient* CGisAutomation::FindClient(const QString& strName) const
{
    return m_clients.value(strName).get();
}

// Makes the record on first use. The number nId becomes part of the client's object paths and is
// not given out twice, so a new client's paths cannot meet those of one whose objects are still
// being freed.
std::shared_ptr<CGisAutomation::CClient> CGisAutomation::ClientFor(const QString& strName)
{
    std::shared_ptr<CClient>& c = m_clients[strName];
    if (!c)
    {
        c = std::make_shared<CClient>();
        c->strName = strName;
        c->nId = m_nNextClient++;
    }
    return c;
}

// Takes over pObject: on success it belongs to the server, on failure it is deleted here. A
// failure gives the path "/", because an empty object path is not valid on D-Bus. When the limit
// is the cause, HasRoom has also left a call error for the caller to collect.
QDBusObjectPath CGisAutomation::Add(CGisObject* pObject, const char* pszClass)
{
    const QString& owner = pObject->Owner();
    if (!HasRoom(owner))
    {
        delete pObject;
        return QDBusObjectPath(QStringLiteral("/"));
    }
    const std::shared_ptr<CClient> c = ClientFor(owner);
    // Fixed-width numbers keep a client's paths in the order they were made, so that the bus
    // library's sorted list of them only ever grows at its end.
    const int nSeq = c->nNextObject++;
    // For example, object 12 of client 3 with the class GisDatabase gets "/GisDatabase/3/000012".
    // Without the zeros "12" would sort before "9".
    const QString path = QStringLiteral("/%1/%2/%3").arg(QLatin1String(pszClass)).arg(c->nId).arg(nSeq, 6, 10, QLatin1Char('0'));
    // Both adaptors become children of the object and are deleted with it. They have to exist
    // before the registration below, which exports them.
    new CGisObjectAdaptor(pObject);
    new CGisPropertiesAdaptor(pObject);
    // The properties stay in the description; their reads and writes go to the adaptor above.
    if (!m_connection.registerObject(path, pObject,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                         QDBusConnection::ExportAdaptors))
    {
        LogMessage("Automation: cannot register %s\n", qUtf8Printable(path));
        delete pObject;
        return QDBusObjectPath(QStringLiteral("/"));
    }
    // The bus library hears of a registered object's end in order to take it out of its tree;
    // this server takes its objects out itself before they go. Without the link, freeing an
    // object does not walk that tree, and the library's own object does not collect one link per
    // object, which some of its work (a client's watch ending) walks all of.
    QObject::disconnect(pObject, &QObject::destroyed, nullptr, nullptr);
    // Path and number are set only after the registration has succeeded; Release takes an empty
    // path as the sign of an object that was not published.
    pObject->m_strPath = path;
    pObject->m_nSeq = nSeq;
    m_objects.insert(path, pObject);
    c->objects.emplace(nSeq, pObject);
    if (qobject_cast<CGisDatabase*>(pObject))
    {
        ++c->nDatabases;
        ++m_nDatabases;
    }
    if (!owner.isEmpty() && !m_pWatcher->watchedServices().contains(owner))
    {
        // The watch is set before the question below is asked. The other way round, a client that
        // left between the two steps would go unnoticed and its objects would stay.
        m_pWatcher->addWatchedService(owner);
        // A client that left before the watch began is not heard of: its objects go now.
        QDBusConnectionInterface* pBus = m_connection.interface();
        if (pBus && !pBus->isServiceRegistered(owner).value())
            QTimer::singleShot(0, this, [this, owner] { OnOwnerGone(owner); });
    }
    return QDBusObjectPath(path);
}

QString CGisAutomation::OwnerOf(const CGisObject* p) const
{
    return p->Owner();
}

int CGisAutomation::GetObjectCount(const QString& strOwner) const
{
    const CClient* c = FindClient(strOwner);
    return c ? int(c->objects.size()) : 0;
}

// An object is taken off the bus and out of both tables at once but deleted later. The lookup by
// path must give this very object, so releasing it a second time, or releasing one that was not
// published, does nothing and leaves the counts as they are.
void CGisAutomation::Release(CGisObject* pObject)
{
    if (!pObject)
        return;
    const QString path = pObject->Path();
    auto it = m_objects.find(path);
    if (path.isEmpty() || it == m_objects.end() || it.value().data() != pObject)
        return;
    m_objects.erase(it);
    m_connection.unregisterObject(path);
    const bool bDatabase = qobject_cast<CGisDatabase*>(pObject) != nullptr;
    if (CClient* c = FindClient(pObject->Owner()))
    {
        c->objects.erase(pObject->m_nSeq);
        if (bDatabase)
            --c->nDatabases;
    }
    // The object may be in its own call (Release): it goes when that call has returned.
    pObject->deleteLater();
    if (bDatabase && --m_nDatabases == 0 && m_fnLastDatabaseReleased)
        QTimer::singleShot(0, this, [this] {
            // The count is read again when the timer fires: a database created in the meantime
            // keeps the program running. The detour through the event loop also lets the reply to
            // Release go out before the handler can end the program.
            if (m_nDatabases == 0 && m_fnLastDatabaseReleased)
                m_fnLastDatabaseReleased();
        });
}

// With a limit of n, a client that holds n - 1 objects may add one and a client that holds n may
// not. The refusal is only recorded as the call error; whoever called must take it with
// TakeCallError and send it.
bool CGisAutomation::HasRoom(const QString& strOwner)
{
    if (GetObjectCount(strOwner) < m_nMaxObjects)
        return true;
    LogMessage("Automation: %s holds %i objects; no more\n", qUtf8Printable(strOwner), m_nMaxObjects);
    SetCallError(QString::fromLatin1(c_szLimitsExceeded),
                 QStringLiteral("Too many objects: release some first (at most %1)").arg(m_nMaxObjects));
    return false;
}

// Hands the error over and clears it, so that it answers one call and does not turn up in the
// next. An empty name means that there is no error.
bool CGisAutomation::TakeCallError(QString& strName, QString& strText)
{
    if (m_strCallError.isEmpty())
        return false;
    strName = std::exchange(m_strCallError, QString());
    strText = std::exchange(m_strCallErrorText, QString());
    return true;
}

void CGisAutomation::SetCallError(const QString& strName, const QString& strText)
{
    m_strCallError = strName;
    m_strCallErrorText = strText;
}

void CGisAutomation::OnOwnerGone(const QString& strName)
{
    m_pWatcher->removeWatchedService(strName);
    m_users.remove(strName);
    // Taken out of the table before anything else is undone, so that calls still arriving from
    // this name find no client and get UnknownObject. The local shared pointer keeps the record
    // alive until the end.
    const std::shared_ptr<CClient> c = m_clients.take(strName);
    if (!c)
        return;
    c->bGone = true;
    // No one is left to answer: its waiting calls go, its transfers stop.
    c->held.clear();
    for (auto it = m_transfers.begin(); it != m_transfers.end();)
    {
        const std::shared_ptr<CTransfer> t = it.value();
        if (t->client != c)
        {
            ++it;
            continue;
        }
        // The entry goes without passing through EndTransfer, so the counts are lowered here. If
        // the transfer's callback or deadline still fires, EndTransfer finds no entry and sends
        // nothing.
        it = m_transfers.erase(it);
        t->call->Abandon();
        t->pDeadline->deleteLater();
        --m_nTransfers;
        --c->nInFlight;
    }
    // Its objects go in slices, paths and all.
    if (!c->objects.empty())
    {
        LogMessage("Automation: %s left the bus; %i objects freed\n", qUtf8Printable(strName), int(c->objects.size()));
        m_leaving.push_back(c);
        // A timer that already runs is left alone; it may be waiting for a running member of an
        // earlier client.
        if (!m_freeTimer.isActive())
            m_freeTimer.start(0);
    }
    // The databases count as gone now, although their objects are freed later. FreeObjects
    // therefore leaves the counts alone; lowering them there as well would count each database
    // twice.
    const int nDatabases = std::exchange(c->nDatabases, 0);
    m_nDatabases -= nDatabases;
    if (nDatabases > 0 && m_nDatabases == 0 && m_fnLastDatabaseReleased)
        QTimer::singleShot(0, this, [this] {
            if (m_nDatabases == 0 && m_fnLastDatabaseReleased)
                m_fnLastDatabaseReleased();
        });
    // Places for transfers may have come free.
    ScheduleRound();
}

// Frees at most nMost objects and returns how many it freed, which FreeSlice takes off its budget.
// The client must have no member running, because the objects are deleted on the spot and not
// through the event loop.
int CGisAutomation::FreeObjects(CClient& client, int nMost)
{
    int n = 0;
    // The newest first: its path is the last of its class's subtree, so each one leaves the bus
    // library's sorted list of them from its end.
    for (; n < nMost && !client.objects.empty(); ++n)
    {
        const auto it = std::prev(client.objects.end());
        CGisObject* p = it->second;
        client.objects.erase(it);
        // The path must leave the bus before the object is deleted: Add cut the link through which
        // the bus library would have heard of the object's end, so it would be left with a
        // dangling pointer.
        m_connection.unregisterObject(p->Path());
        const auto listed = m_objects.find(p->Path());
        if (listed != m_objects.end() && listed.value().data() == p)
            m_objects.erase(listed);
        // No member of the client runs: the object goes now.
        delete p;
    }
    return n;
}

// One budget is spent across clients. With a slice of 100 and clients holding 30 and 200 objects,
// the first pass frees 30 and 70, and 130 are left for later passes. Between passes the event loop
// serves calls.
void CGisAutomation::FreeSlice()
{
    int nLeft = m_nFreeSlice;
    bool bWaiting = false;
    while (nLeft > 0 && !m_leaving.empty())
    {
        const std::shared_ptr<CClient> c = m_leaving.front();
        // A member of the client still runs (it pumps events): its objects wait for it.
        if (c->nRunning > 0)
        {
            // The clients behind this one wait as well. The next try comes after 50 ms instead of
            // at once, so that the timer does not spin while the member runs.
            bWaiting = true;
            break;
        }
        nLeft -= FreeObjects(*c, nLeft);
        SettleFreedMemory();
        if (c->objects.empty())
            m_leaving.pop_front();
    }
    if (!m_leaving.empty())
        m_freeTimer.start(bWaiting ? 50 : 0);
}

int CGisAutomation::GetFreeingCount() const
{
    int n = 0;
    for (const auto& c : m_leaving)
        n += int(c->objects.size());
    return n;
}

// Compares the user id that the bus reports for the name with the program's own. A clear answer is
// kept, so later calls from the same name do not ask the bus again; a failed question is not kept.
bool CGisAutomation::IsSameUser(const QString& strName)
{
    auto it = m_users.find(strName);
    if (it != m_users.end())
        return it.value();
    // A caller the bus cannot place is no one's: refused, and asked again next time.
    QDBusConnectionInterface* pBus = m_connection.interface();
    if (!pBus)
        return false;
    const QDBusReply<uint> uid = pBus->serviceUid(strName);
    if (!uid.isValid())
    {
        LogMessage("Automation: the bus does not tell the user of %s (%s)\n", qUtf8Printable(strName),
                   qUtf8Printable(uid.error().message()));
        return false;
    }
    const bool bSame = uid.value() == uint(getuid());
    m_users.insert(strName, bSame);
    return bSame;
}

// The order of calls, and calls that wait while the program is busy

bool CGisAutomation::OverShare(CClient* pClient)
{
    // No valid window means that nothing has been charged since the last one ran out, so the
    // client is within its share.
    if (!pClient->shareWindow.isValid())
        return false;
    if (pClient->shareWindow.elapsed() >= m_nShareWindowMs)
    {
        pClient->shareWindow.invalidate();
        pClient->nUsedNs = 0;
        return false;
    }
    // Milliseconds become nanoseconds: a share of 200 ms is 200,000,000 ns. The cast comes before
    // the product because an int would overflow from 2148 ms on. A client that has used exactly
    // its share is not over it.
    return pClient->nUsedNs > qint64(m_nShareMs) * 1000000;
}

// Time is charged after the call has run, so the window starts when the first charged call ends,
// and that call's whole duration counts in it. A single long call can thus put a client over its
// share for the full window.
void CGisAutomation::Charge(CClient* pClient, qint64 nNanoseconds)
{
    if (!pClient->shareWindow.isValid() || pClient->shareWindow.elapsed() >= m_nShareWindowMs)
    {
        pClient->shareWindow.start();
        pClient->nUsedNs = 0;
    }
    pClient->nUsedNs += nNanoseconds;
}

// A client that has left the bus has no record, and its time is dropped.
void CGisAutomation::Charge(const QString& strOwner, qint64 nNanoseconds)
{
    if (CClient* c = FindClient(strOwner))
        Charge(c, nNanoseconds);
}

// Any one of the three is enough. A queued call must not be overtaken, a member still running may
// be pumping events, and a transfer under way still owes its answer.
bool CGisAutomation::MustWait(const CClient* pClient) const
{
    return !pClient->held.empty() || pClient->nRunning > 0 || pClient->nInFlight > 0;
}

// True means the call was queued or answered, and the caller must return without a reply. The
// replay test has to come first: RunDeferred raises nRunning before it replays a call, so without
// that test the call would find its own client busy and be queued again and again.
bool CGisAutomation::WaitsItsTurn(QObject* pTarget, const QDBusMessage& message)
{
    if (IsReplaying(pTarget))
        return false;
    CClient* c = FindClient(message.service());
    if (!c)
    {
        // Only the factory serves callers not known yet; an object of a client that left the
        // bus (freed in a later slice) answers no one.
        if (qobject_cast<CGisFactory*>(pTarget))
            return false;
        SendError(*this, message, c_szUnknownObject, QStringLiteral("The object has gone"));
        return true;
    }
    if (!MustWait(c))
        return false;
    Hold(pTarget, message, EWait::Turn, nullptr);
    return true;
}

// The first test holds for replays too, so a call whose turn has come is queued again when the
// program or another database member is busy. The tests on the client itself are skipped for a
// replay, since they would only find that very call. Being over the share makes a new call wait so
// that other clients' calls get in between.
bool CGisAutomation::MustDefer(const QObject* pTarget, const QString& strOwner)
{
    if (CGpsDlg::IsBusy() || m_nRunningDb > 0)
        return true;
    if (IsReplaying(pTarget))
        return false;
    CClient* c = FindClient(strOwner);
    return c && (MustWait(c) || OverShare(c));
}

// Queues a call or, when the client's queue is full, answers it with an error. The limit applies
// to new calls only; a replayed call already had its place and keeps it. bHeldFull keeps the log
// to one line until Hold finds the queue empty again.
void CGisAutomation::Hold(QObject* pTarget, const QDBusMessage& message, EWait eWait, const char* pszMember)
{
    message.setDelayedReply(true);
    const std::shared_ptr<CClient> c = ClientFor(message.service());
    if (!IsReplaying(pTarget) && int(c->held.size()) >= m_nMaxHeld)
    {
        // A client that sends without waiting for its answers holds no more than this.
        if (!c->bHeldFull)
            LogMessage("Automation: %s has %i calls waiting; more are refused\n", qUtf8Printable(c->strName), m_nMaxHeld);
        c->bHeldFull = true;
        m_connection.send(message.createErrorReply(QString::fromLatin1(c_szLimitsExceeded),
                                                   QStringLiteral("Too many calls waiting: wait for their answers first (at most %1)")
                                                       .arg(m_nMaxHeld)));
        return;
    }
    if (c->held.empty())
        c->bHeldFull = false;
    if (IsReplaying(pTarget))
    {
        // The call ran again and must wait once more: it stays the first of its client's.
        CHeld h = *m_pReplay;
        h.eWait = eWait;
        if (pszMember)
            h.pszMember = pszMember;
        c->held.push_front(std::move(h));
    }
    else
    {
        CHeld h;
        h.message = message;
        h.target = pTarget;
        h.eWait = eWait;
        // Kept as an empty text, not null, because RunDeferred prints it with %s.
        h.pszMember = pszMember ? pszMember : "";
        h.waited.start();
        c->held.push_back(std::move(h));
    }
    ScheduleRound();
}

int CGisAutomation::GetDeferredCount() const
{
    int n = 0;
    for (const auto& c : m_clients)
        n += int(c->held.size());
    return n;
}

// Only ever brings the next round forward: a timer set to 50 ms is restarted for a request of 0,
// but a timer set to 0 is not slowed down by a request of 50.
void CGisAutomation::ScheduleRound(int ms)
{
    if (!m_deferTimer.isActive() || m_deferTimer.interval() > ms)
        m_deferTimer.start(ms);
}

// Marks a member as running for as long as this object lives, also when the member leaves by an
// exception. The shared pointer matters: if the client leaves the bus meanwhile, the destructor
// still lowers the count that FreeSlice waits for.
CGisAutomation::CRunning::CRunning(CGisAutomation& server, const QString& strOwner, bool bDatabase)
    : m_server(server), m_pClient(server.m_clients.value(strOwner)), m_bDatabase(bDatabase)
{
    if (m_pClient)
        ++m_pClient->nRunning;
    if (m_bDatabase)
        ++m_server.m_nRunningDb;
}

CGisAutomation::CRunning::~CRunning()
{
    if (m_pClient)
        --m_pClient->nRunning;
    if (m_bDatabase)
        --m_server.m_nRunningDb;
}

namespace {

// The member of target that serves message: a public slot of that name whose parameters are
// the message's arguments (and the message itself last, for the adaptors).
QMetaMethod SlotFor(const QObject* pTarget, const QDBusMessage& message)
{
    // The argument types must match exactly; nothing is converted. An invalid method is returned
    // when no slot fits, and both callers test for it.
    const QMetaObject* pMeta = pTarget->metaObject();
    const QByteArray name = message.member().toLatin1();
    const QVariantList args = message.arguments();
    const QMetaType messageType = QMetaType::fromType<QDBusMessage>();
    // Starting after QObject's own methods keeps its public slots, such as deleteLater, out of a
    // client's reach.
    for (int i = QObject::staticMetaObject.methodCount(); i < pMeta->methodCount(); ++i)
    {
        const QMetaMethod m = pMeta->method(i);
        if (m.methodType() != QMetaMethod::Slot || m.access() != QMetaMethod::Public || m.name() != name)
            continue;
        int nParams = m.parameterCount();
        // Get(interface, name, message) has three parameters but serves a call with two arguments;
        // the trailing message is not sent over the bus.
        if (nParams > 0 && m.parameterMetaType(nParams - 1) == messageType)
            --nParams;
        if (nParams != args.size())
            continue;
        bool bMatch = true;
        for (int j = 0; j < nParams && bMatch; ++j)
            bMatch = m.parameterMetaType(j) == args[j].metaType();
        if (bMatch)
            return m;
    }
    return QMetaMethod();
}

}  // namespace

// The reply keeps the return type the client expects: an int member answers 0, a string member an
// empty text. An object path needs its own case, because a default one is empty and not valid on
// the bus; "/" stands for no object.
void CGisAutomation::AnswerEmpty(const CHeld& held)
{
    const QMetaMethod m = held.target ? SlotFor(held.target, held.message) : QMetaMethod();
    if (!m.isValid() || m.returnType() == QMetaType::Void)
        m_connection.send(held.message.createReply());
    else if (m.returnMetaType() == QMetaType::fromType<QDBusObjectPath>())
        m_connection.send(held.message.createReply(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))));
    else
        m_connection.send(held.message.createReply(QVariant(m.returnMetaType())));
}

// Runs a queued call again as if it had just arrived and sends its result, unless the member
// answered by itself or was queued once more. The caller has already taken the call out of the
// queue.
void CGisAutomation::Replay(CHeld& held)
{
    QObject* pTarget = held.target;
    const QMetaMethod m = pTarget ? SlotFor(pTarget, held.message) : QMetaMethod();
    if (!m.isValid())
    {
        m_connection.send(held.message.createErrorReply(QString::fromLatin1(c_szUnknownObject), QStringLiteral("The object has gone")));
        return;
    }
    QVariantList args = held.message.arguments();
    // Copies of a QDBusMessage share their data, so a delayed mark that the member sets on this
    // copy is seen on held.message after the call.
    QDBusMessage messageArg = held.message;
    const bool bVoid = m.returnType() == QMetaType::Void;
    QVariant result = bVoid ? QVariant() : QVariant(m.returnMetaType());
    // Entry 0 receives the result and the parameters follow. Set(interface, name, value, message)
    // has four parameters and needs five entries: 1 to 3 point into args and 4 at messageArg. Both
    // locals must outlive the call, since only their addresses are passed.
    std::vector<void*> argv(size_t(m.parameterCount()) + 1, nullptr);
    argv[0] = bVoid ? nullptr : result.data();
    for (int j = 0; j < m.parameterCount(); ++j)
        argv[size_t(j) + 1] = j < args.size() ? args[j].data() : static_cast<void*>(&messageArg);
    // Whether the member answers by itself (an error, a later reply) shows on the message.
    held.message.setDelayedReply(false);
    // While this is set, IsReplaying recognises the target and CallMessage finds the message. The
    // former value is put back after the call, also when the member throws, because the exception
    // is caught in between.
    const CHeld* pOuter = std::exchange(m_pReplay, &held);
    QString strFailure;
    try
    {
        QMetaObject::metacall(pTarget, QMetaObject::InvokeMetaMethod, m.methodIndex(), argv.data());
    }
    catch (const std::exception& e)
    {
        strFailure = QString::fromLocal8Bit(e.what());
    }
    m_pReplay = pOuter;
    if (!strFailure.isEmpty())
    {
        LogMessage("Automation: %s failed: %s\n", m.name().constData(), qUtf8Printable(strFailure));
        if (!held.message.isDelayedReply())
            m_connection.send(held.message.createErrorReply(QString::fromLatin1(c_szFailed), strFailure));
        return;
    }
    // Marked again during the call means that an error was sent, the call was queued again or a
    // transfer will answer. The returned value is then dropped.
    if (held.message.isDelayedReply())
        return;
    m_connection.send(bVoid ? held.message.createReply() : held.message.createReply(result));
}

// Picks the client that was served longest ago among those whose first call can run. With A last
// served at turn 7 and B at turn 5, B goes first. A call that waits only for its turn is ready
// even while the program is busy; a transfer also needs a free place.
CGisAutomation::CClient* CGisAutomation::NextReady(bool bBusy) const
{
    CClient* pBest = nullptr;
    for (const auto& c : m_clients)
    {
        if (c->held.empty() || c->nRunning > 0 || c->nInFlight > 0)
            continue;
        // Only a client's first waiting call may run: its order stays.
        const CHeld& h = c->held.front();
        const bool bDatabaseFree = !bBusy && m_nRunningDb == 0;
        const bool bReady = h.eWait == EWait::Turn || (h.eWait == EWait::Database && bDatabaseFree) ||
                            (h.eWait == EWait::Transfer && bDatabaseFree && HasTransferRoom());
        if (bReady && (!pBest || c->nLastServed < pBest->nLastServed))
            pBest = c.get();
    }
    return pBest;
}

void CGisAutomation::RunDeferred()
{
    // A member that runs may pump events (the workspace's progress window): no second round
    // starts inside it.
    if (m_bInRound)
        return;
    // Calls that waited too long for the program are answered empty, each client's in its order.
    const bool bBusy = CGpsDlg::IsBusy();
    // Each queue is emptied from the front and only up to the first call still within the limit,
    // so answers keep the order of the calls. Calls that wait only for their turn are left out, as
    // they can run while the program is busy.
    if (bBusy)
        for (const auto& c : std::as_const(m_clients))
            while (!c->held.empty() && c->nRunning == 0 && c->nInFlight == 0 && c->held.front().eWait != EWait::Turn &&
                   c->held.front().waited.elapsed() >= m_nDeferLimitMs)
            {
                LogMessage("CGisDatabase::%s(): the program stayed busy; answered empty\n", c->held.front().pszMember);
                AnswerEmpty(c->held.front());
                c->held.pop_front();
            }
    // One call per round: what arrived meanwhile (another client's call) gets its turn between.
    if (CClient* pNext = NextReady(bBusy))
    {
        // The client may leave the bus while its call runs and pumps events; the raw pointer would
        // then dangle, so the shared one is held through the round.
        const std::shared_ptr<CClient> c = m_clients.value(pNext->strName);
        CHeld h = std::move(c->held.front());
        // Removed before it runs: if the call has to wait again, Hold puts it back at the front,
        // and leaving it in place would queue it twice.
        c->held.pop_front();
        c->nLastServed = ++m_nTurn;
        m_bInRound = true;
        {
            // Calls that this client sends while the member pumps events find nRunning above 0 and
            // are queued. The block ends before m_bInRound is cleared, so the count is already
            // lowered when the next client is chosen.
            const CRunning running(*this, c->strName, false);
            QElapsedTimer took;
            took.start();
            Replay(h);
            Charge(c.get(), took.nsecsElapsed());
        }
        m_bInRound = false;
    }
    if (GetDeferredCount() == 0)
        m_deferTimer.stop();
    else
        // While nothing can run, look again now and then rather than spin.
        m_deferTimer.start(NextReady(CGpsDlg::IsBusy()) ? 0 : 50);
}

// Transfers

void CGisAutomation::StartTransfer(const QDBusMessage& message, const char* pszMember, std::function<void()> work,
                                   std::function<QVariant()> finish, const QVariant& failed)
{
    // The member returns before the work is done, so its call is marked for a later answer. The
    // raised nInFlight keeps the client's following calls in the queue until EndTransfer lowers
    // it.
    message.setDelayedReply(true);
    auto t = std::make_shared<CTransfer>();
    t->client = ClientFor(message.service());
    t->message = message;
    t->pszMember = pszMember;
    t->finish = std::move(finish);
    t->failed = failed;
    t->took.start();
    ++t->client->nInFlight;
    ++m_nTransfers;
    m_transfers.insert(t.get(), t);
    // The timer and the callback get weak pointers because the transfer owns the call: a strong
    // one in the callback could keep both alive in a circle.
    const std::weak_ptr<CTransfer> weak = t;
    t->pDeadline = new QTimer(this);
    t->pDeadline->setSingleShot(true);
    connect(t->pDeadline, &QTimer::timeout, this, [this, weak] {
        if (const auto p = weak.lock())
            EndTransfer(p, true);
    });
    t->pDeadline->start(m_nTransferLimitMs);
    t->call = CServiceCall::Start(std::move(work), this, [this, weak](const QStringList&) {
        if (const auto p = weak.lock())
            EndTransfer(p, false);
    });
}

void CGisAutomation::EndTransfer(const std::shared_ptr<CTransfer>& t, bool bTimedOut)
{
    // The deadline and the end of the work can both arrive. Whichever removes the entry first
    // answers the call, and the other finds nothing and returns.
    if (!m_transfers.remove(t.get()))
        return;
    t->pDeadline->deleteLater();
    --m_nTransfers;
    --t->client->nInFlight;
    // Dividing by 1000.0 keeps fractions, so 2500 ms reads as "2.5".
    const QString strLimit = QString::number(m_nTransferLimitMs / 1000.0);
    if (bTimedOut)
    {
        // The service may still answer; the call's thread stops at once and its answer is dropped.
        t->call->Abandon();
        LogMessage("CGisDatabase::%s(): the service did not answer within %s s\n", t->pszMember, qUtf8Printable(strLimit));
        m_connection.send(t->message.createErrorReply(QString::fromLatin1(c_szTimeout),
                                                      QStringLiteral("The service did not answer within %1 s").arg(strLimit)));
    }
    else if (t->call->HasFailedToStart())
        m_connection.send(t->message.createErrorReply(QString::fromLatin1(c_szLimitsExceeded),
                                                      QStringLiteral("The service call could not start; try again later")));
    else
    {
        // An error left by earlier work must not be taken for this transfer's, because finish
        // reports its own through the same fields.
        ClearCallError();
        // Starts as the failed result, so it holds a defined value when finish throws.
        QVariant value = t->failed;
        try
        {
            value = t->finish();
        }
        catch (const std::exception& e)
        {
            LogMessage("CGisDatabase::%s() failed: %s\n", t->pszMember, e.what());
            SetCallError(QString::fromLatin1(c_szFailed), QString::fromLocal8Bit(e.what()));
        }
        QString strName, strText;
        if (TakeCallError(strName, strText))
            m_connection.send(t->message.createErrorReply(strName, strText));
        // The HTTP library's own limit ended the transfer.
        else if (value == t->failed && t->took.elapsed() >= m_nTransferLimitMs)
        {
            // Only a failed result that also took the full limit counts as a time-out. One that
            // comes earlier is an ordinary answer and goes out as the member's return value.
            LogMessage("CGisDatabase::%s(): the service did not answer within %s s\n", t->pszMember, qUtf8Printable(strLimit));
            m_connection.send(t->message.createErrorReply(QString::fromLatin1(c_szTimeout),
                                                          QStringLiteral("The service did not answer within %1 s").arg(strLimit)));
        }
        else
            m_connection.send(t->message.createReply(value));
    }
    // The client's next call may run now, and another client's transfer.
    ScheduleRound();
}

// The factory

QDBusObjectPath CGisFactory::Create()
{
    // CallMessage also covers a replayed call, so the new object gets the client that sent the
    // call as its owner. A call from inside the program gives an empty name.
    const QString caller = CallMessage().service();
    if (calledFromDBus())
    {
        if (!m_server.IsSameUser(caller))
        {
            LogMessage("Automation: %s runs as another user or as one the bus cannot tell; refused\n", qUtf8Printable(caller));
            sendErrorReply(QString::fromLatin1(c_szAccessDenied), QStringLiteral("Another user's client"));
            return QDBusObjectPath(QStringLiteral("/"));
        }
        // The path returned here does not reach the client: the call is marked as delayed and gets
        // its real answer when it is replayed.
        if (m_server.WaitsItsTurn(this, message()))
            return QDBusObjectPath(QStringLiteral("/"));
    }
    // Add tests the limit too, but asking first lets the refusal be answered here and avoids
    // constructing a database only to delete it.
    if (!m_server.HasRoom(caller))
    {
        QString strName, strText;
        m_server.TakeCallError(strName, strText);
        ReplyError(strName, strText);
        return QDBusObjectPath(QStringLiteral("/"));
    }
    return m_server.Add(new CGisDatabase(m_server, caller), "GisDatabase");
}

// The service file

QString AutomationServiceFile()
{
    // This is the user's own data folder, by default ~/.local/share on Linux. The session bus
    // looks in dbus-1/services below it for programs that it may start on demand.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(dir).filePath(QStringLiteral("dbus-1/services/%1.service").arg(QLatin1String(c_szAutomationService)));
}

bool RegisterAutomationService(const QString& strProgram)
{
    QString exec = strProgram;
    // The bus splits the Exec line at blanks, so /opt/my app/prog has to be written as "/opt/my
    // app/prog" in quotes to stay one word; quotes inside the path get a backslash.
    if (exec.contains(QLatin1Char(' ')) || exec.contains(QLatin1Char('"')))
        exec = QLatin1Char('"') + QString(exec).replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QLatin1Char('"');
    // Both values go in with one arg call, so a "%1" or "%2" inside the program's path is not
    // taken for a placeholder. The bus passes /Automation to the program it starts.
    const QByteArray text = QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 /Automation\n")
                                .arg(QLatin1String(c_szAutomationService), exec)
                                .toUtf8();
    const QString path = AutomationServiceFile();
    QFile old(path);
    // A file that already has the right text is not written again; a missing or different one goes
    // on to the writing below.
    if (old.open(QIODevice::ReadOnly) && old.readAll() == text)
        return true;
    old.close();
    if (!QDir().mkpath(QFileInfo(path).path()))
    {
        LogMessage("Automation: cannot make the folder of %s\n", qUtf8Printable(path));
        return false;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place only on commit. If one of these
    // steps fails, the former service file stays as it was and the bus does not read half a file.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
    {
        LogMessage("Automation: cannot write %s\n", qUtf8Printable(path));
        return false;
    }
    return true;
}

bool UnregisterAutomationService()
{
    const QString path = AutomationServiceFile();
    // Nothing to remove counts as success, so the call can be repeated.
    if (!QFileInfo::exists(path))
        return true;
    if (!QFile::remove(path))
    {
        LogMessage("Automation: cannot remove %s\n", qUtf8Printable(path));
        return false;
    }
    LogMessage("Automation: %s removed\n", qUtf8Printable(path));
    return true;
}

// Gives null when there is no session bus or the name is taken; otherwise the server lasts as long
// as the returned pointer. With bAutomated the program's life hangs on its clients; without it the
// release handler stays empty and the program goes on after the last database is gone.
std::unique_ptr<CGisAutomation> StartAutomation(IAutomationHost& host, bool bAutomated)
{
    auto p = std::make_unique<CGisAutomation>(QDBusConnection::sessionBus(), host);
    if (!p->Start())
        return nullptr;
    if (bAutomated)
    {
        // Windows come and go (the workspace's progress window) without ending the program;
        // the last database object or the end of the bus does.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // The server calls this from the event loop once no database is left, whether the client
        // released it or left the bus.
        p->m_fnLastDatabaseReleased = [] {
            LogMessage("Automation: the last client has gone\n");
            QCoreApplication::exit(0);
        };
        // When the bus itself goes, no message about leaving clients arrives and the handler above
        // would not be called, so the connection is looked at once a second. The timer is a child
        // of the server, so the raw pointer it captures does not outlive the server.
        auto* pBusCheck = new QTimer(p.get());
        QObject::connect(pBusCheck, &QTimer::timeout, p.get(), [server = p.get()] {
            if (!server->Connection().isConnected())
            {
                LogMessage("Automation: the session bus has gone\n");
                QCoreApplication::exit(0);
            }
        });
        pBusCheck->start(1000);
    }
    return p;
}

void InstallAutomationMessageBoxes()
{
    // The text goes to the log and the code that wanted the box carries on at once, with no click
    // to wait for. The second string is dropped.
    SetMessageBoxWindow([](const QString& text, const QString&) {
        LogMessage("Message box: %s\n", qUtf8Printable(text));
    });
}
