#include "GisAutomation.h"

#include "GisDatabase.h"
#include "GisObject.h"

#include "core/Log.h"
#include "core/OleDate.h"
#include "shell/GpsDlg.h"
#include "shell/OrvoApp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <unistd.h>
#include <utility>

namespace {

const char* const c_szAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
const char* const c_szLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
const char* const c_szInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
const char* const c_szUnknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";
const char* const c_szUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";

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

void SendError(CGisAutomation& server, const QDBusMessage& message, const char* pszName, const QString& text)
{
    message.setDelayedReply(true);
    server.Connection().send(message.createErrorReply(QString::fromLatin1(pszName), text));
}

}  // namespace

// Objects

bool CGisObject::Refused()
{
    if (!calledFromDBus() || message().service() == m_strOwner)
        return false;
    sendErrorReply(QString::fromLatin1(c_szAccessDenied), QStringLiteral("The object belongs to another client"));
    return true;
}

bool CGisObject::RefusedDates(std::initializer_list<double> dates, bool bFieldsOnly)
{
    for (double date : dates)
    {
        CTime32 t;
        const bool bValid = bFieldsOnly ? IsOleDateInRange(date) : OleDateToTime32(date, t);
        if (bValid)
            continue;
        LogMessage("Automation: date argument %g refused\n", date);
        if (calledFromDBus())
            sendErrorReply(QString::fromLatin1(c_szInvalidArgs),
                           QStringLiteral("The date %1 lies outside the range of dates").arg(date));
        return true;
    }
    return false;
}

CGisObjectAdaptor::CGisObjectAdaptor(CGisObject* pObject) : QDBusAbstractAdaptor(pObject), m_pObject(pObject)
{
}

void CGisObjectAdaptor::Release(const QDBusMessage& message)
{
    CGisAutomation& server = m_pObject->Server();
    if (message.service() != m_pObject->Owner())
    {
        SendError(server, message, c_szAccessDenied, QStringLiteral("The object belongs to another client"));
        return;
    }
    server.Release(m_pObject);
}

CGisPropertiesAdaptor::CGisPropertiesAdaptor(CGisObject* pObject) : QDBusAbstractAdaptor(pObject), m_pObject(pObject)
{
}

bool CGisPropertiesAdaptor::Admit(const QString& strInterface, const QDBusMessage& message)
{
    CGisAutomation& server = m_pObject->Server();
    if (message.service() != m_pObject->Owner())
    {
        SendError(server, message, c_szAccessDenied, QStringLiteral("The object belongs to another client"));
        return false;
    }
    const QMetaObject* pMeta = m_pObject->metaObject();
    const int nInfo = pMeta->indexOfClassInfo("D-Bus Interface");
    const QString strOwn = nInfo >= 0 ? QString::fromLatin1(pMeta->classInfo(nInfo).value()) : QString();
    if (!strInterface.isEmpty() && strInterface != strOwn)
    {
        SendError(server, message, c_szUnknownInterface, QStringLiteral("No such interface '%1'").arg(strInterface));
        return false;
    }
    return true;
}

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
    message.setDelayedReply(true);
    m_pObject->Server().Connection().send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
}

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
    for (int i = QObject::staticMetaObject.propertyCount(); i < pMeta->propertyCount(); ++i)
        values.insert(QString::fromLatin1(pMeta->property(i).name()), pMeta->property(i).read(m_pObject));
    message.setDelayedReply(true);
    m_pObject->Server().Connection().send(message.createReply(QVariant::fromValue(values)));
}

// The server

CGisAutomation::CGisAutomation(const QDBusConnection& connection, COrvoApp& app) : m_connection(connection), m_app(app)
{
    connect(&m_deferTimer, &QTimer::timeout, this, &CGisAutomation::RunDeferred);
    m_pWatcher = new QDBusServiceWatcher(QString(), m_connection, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_pWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &CGisAutomation::OnOwnerGone);
}

CGisAutomation::~CGisAutomation()
{
    // Waiting calls get their empty results; the objects go with the program.
    while (!m_deferred.empty())
    {
        CDeferred d = std::move(m_deferred.front());
        m_deferred.pop_front();
        m_connection.send(d.message.createReply(d.empty));
    }
    const auto objects = m_objects;
    m_objects.clear();
    for (auto it = objects.begin(); it != objects.end(); ++it)
    {
        m_connection.unregisterObject(it.key());
        delete it.value().data();
    }
    if (m_pFactory)
    {
        m_connection.unregisterObject(QString::fromLatin1(c_szAutomationFactoryPath));
        m_connection.unregisterService(QString::fromLatin1(c_szAutomationService));
        delete m_pFactory;
    }
}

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

QDBusObjectPath CGisAutomation::Add(CGisObject* pObject, const char* pszClass)
{
    const QString& owner = pObject->Owner();
    if (!HasRoom(owner))
    {
        delete pObject;
        return QDBusObjectPath(QStringLiteral("/"));
    }
    const QString path = QStringLiteral("/%1/%2").arg(QLatin1String(pszClass)).arg(m_nNextId++);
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
    pObject->m_strPath = path;
    m_objects.insert(path, pObject);
    ++m_perOwner[owner];
    if (qobject_cast<CGisDatabase*>(pObject))
        ++m_nDatabases;
    if (!owner.isEmpty() && !m_pWatcher->watchedServices().contains(owner))
    {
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
    if (--m_perOwner[pObject->Owner()] <= 0)
        m_perOwner.remove(pObject->Owner());
    const bool bDatabase = qobject_cast<CGisDatabase*>(pObject) != nullptr;
    // The object may be in its own call (Release): it goes when that call has returned.
    pObject->deleteLater();
    if (bDatabase && --m_nDatabases == 0 && m_fnLastDatabaseReleased)
        QTimer::singleShot(0, this, [this] {
            if (m_nDatabases == 0 && m_fnLastDatabaseReleased)
                m_fnLastDatabaseReleased();
        });
}

bool CGisAutomation::HasRoom(const QString& strOwner)
{
    if (m_perOwner.value(strOwner) < m_nMaxObjects)
        return true;
    LogMessage("Automation: %s holds %i objects; no more\n", qUtf8Printable(strOwner), m_nMaxObjects);
    m_strCallError = QString::fromLatin1(c_szLimitsExceeded);
    m_strCallErrorText = QStringLiteral("Too many objects: release some first (at most %1)").arg(m_nMaxObjects);
    return false;
}

bool CGisAutomation::TakeCallError(QString& strName, QString& strText)
{
    if (m_strCallError.isEmpty())
        return false;
    strName = std::exchange(m_strCallError, QString());
    strText = std::exchange(m_strCallErrorText, QString());
    return true;
}

void CGisAutomation::OnOwnerGone(const QString& strName)
{
    m_pWatcher->removeWatchedService(strName);
    m_users.remove(strName);
    m_shares.remove(strName);
    m_lastServed.remove(strName);
    QList<CGisObject*> gone;
    for (auto it = m_objects.begin(); it != m_objects.end(); ++it)
        if (it.value() && it.value()->Owner() == strName)
            gone << it.value().data();
    if (!gone.isEmpty())
        LogMessage("Automation: %s left the bus; %i objects freed\n", qUtf8Printable(strName), int(gone.size()));
    for (CGisObject* p : gone)
        Release(p);
}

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

// Calls that wait while the program is busy

bool CGisAutomation::OverShare(const QString& strOwner)
{
    auto it = m_shares.find(strOwner);
    if (it == m_shares.end())
        return false;
    if (it->window.elapsed() >= m_nShareWindowMs)
    {
        m_shares.erase(it);
        return false;
    }
    return it->nUsedNs > qint64(m_nShareMs) * 1000000;
}

void CGisAutomation::Charge(const QString& strOwner, qint64 nNanoseconds)
{
    CShare& share = m_shares[strOwner];
    if (!share.window.isValid() || share.window.elapsed() >= m_nShareWindowMs)
    {
        share.window.start();
        share.nUsedNs = 0;
    }
    share.nUsedNs += nNanoseconds;
}

bool CGisAutomation::Blocked(const CDeferred& d) const
{
    return d.blocked && d.blocked();
}

bool CGisAutomation::MustDefer(const QString& strOwner, const std::function<bool()>& fnBlocked)
{
    if (CGpsDlg::IsBusy() || m_bRunning || (fnBlocked && fnBlocked()))
        return true;
    for (const CDeferred& d : m_deferred)
        if (d.owner == strOwner)
            return true;
    return OverShare(strOwner);
}

void CGisAutomation::Defer(const QDBusMessage& message, std::function<QVariant()> run, const QVariant& empty,
                           const char* pszMember, std::function<bool()> fnBlocked)
{
    message.setDelayedReply(true);
    CDeferred d;
    d.message = message;
    d.owner = message.service();
    d.run = std::move(run);
    d.blocked = std::move(fnBlocked);
    d.empty = empty;
    d.pszMember = pszMember;
    d.waited.start();
    m_deferred.push_back(std::move(d));
    if (!m_deferTimer.isActive())
        m_deferTimer.start(0);
}

std::deque<CGisAutomation::CDeferred>::iterator CGisAutomation::NextReady()
{
    auto best = m_deferred.end();
    quint64 nBest = 0;
    QSet<QString> seen;
    for (auto it = m_deferred.begin(); it != m_deferred.end(); ++it)
    {
        // Only a client's first waiting call may run: its order stays.
        if (seen.contains(it->owner))
            continue;
        seen.insert(it->owner);
        if (Blocked(*it))
            continue;
        const quint64 nLast = m_lastServed.value(it->owner);
        if (best == m_deferred.end() || nLast < nBest)
        {
            best = it;
            nBest = nLast;
        }
    }
    return best;
}

void CGisAutomation::RunDeferred()
{
    // A member that runs may pump events (the workspace's progress window): no second round
    // starts inside it.
    if (m_bRunning)
        return;
    // Calls that waited too long for the program or what blocks them are answered empty.
    const bool bBusy = CGpsDlg::IsBusy();
    for (auto it = m_deferred.begin(); it != m_deferred.end();)
    {
        if ((bBusy || Blocked(*it)) && it->waited.elapsed() >= m_nDeferLimitMs)
        {
            LogMessage("CGisDatabase::%s(): the program stayed busy; answered empty\n", it->pszMember);
            m_connection.send(it->message.createReply(it->empty));
            it = m_deferred.erase(it);
        }
        else
            ++it;
    }
    // One call per round: what arrived meanwhile (another client's call) gets its turn between.
    auto next = bBusy ? m_deferred.end() : NextReady();
    if (next != m_deferred.end())
    {
        CDeferred d = std::move(*next);
        m_deferred.erase(next);
        m_lastServed[d.owner] = ++m_nTurn;
        m_bRunning = true;
        ClearCallError();
        QElapsedTimer took;
        took.start();
        const QVariant value = d.run();
        Charge(d.owner, took.nsecsElapsed());
        m_bRunning = false;
        QString strName, strText;
        if (TakeCallError(strName, strText))
            m_connection.send(d.message.createErrorReply(strName, strText));
        // No value: the member answers by itself later (its transfer to the service runs aside).
        else if (value.isValid())
            m_connection.send(d.message.createReply(value));
    }
    if (m_deferred.empty())
        m_deferTimer.stop();
    else
        // While nothing can run, look again now and then rather than spin.
        m_deferTimer.setInterval(bBusy || NextReady() == m_deferred.end() ? 50 : 0);
}

// The factory

QDBusObjectPath CGisFactory::Create()
{
    const QString caller = calledFromDBus() ? message().service() : QString();
    if (calledFromDBus() && !m_server.IsSameUser(caller))
    {
        LogMessage("Automation: %s runs as another user or as one the bus cannot tell; refused\n", qUtf8Printable(caller));
        sendErrorReply(QString::fromLatin1(c_szAccessDenied), QStringLiteral("Another user's client"));
        return QDBusObjectPath(QStringLiteral("/"));
    }
    if (!m_server.HasRoom(caller))
    {
        QString strName, strText;
        m_server.TakeCallError(strName, strText);
        sendErrorReply(strName, strText);
        return QDBusObjectPath(QStringLiteral("/"));
    }
    return m_server.Add(new CGisDatabase(m_server, caller), "GisDatabase");
}

// The service file

QString AutomationServiceFile()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(dir).filePath(QStringLiteral("dbus-1/services/%1.service").arg(QLatin1String(c_szAutomationService)));
}

bool RegisterAutomationService(const QString& strProgram)
{
    QString exec = strProgram;
    if (exec.contains(QLatin1Char(' ')) || exec.contains(QLatin1Char('"')))
        exec = QLatin1Char('"') + QString(exec).replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QLatin1Char('"');
    const QByteArray text = QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 /Automation\n")
                                .arg(QLatin1String(c_szAutomationService), exec)
                                .toUtf8();
    const QString path = AutomationServiceFile();
    QFile old(path);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == text)
        return true;
    old.close();
    if (!QDir().mkpath(QFileInfo(path).path()))
    {
        LogMessage("Automation: cannot make the folder of %s\n", qUtf8Printable(path));
        return false;
    }
    QSaveFile file(path);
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

std::unique_ptr<CGisAutomation> StartAutomation(COrvoApp& app)
{
    auto p = std::make_unique<CGisAutomation>(QDBusConnection::sessionBus(), app);
    if (!p->Start())
        return nullptr;
    if (app.IsRunEmbedded() || app.IsRunAutomated())
    {
        // Windows come and go (the workspace's progress window) without ending the program;
        // the last database object or the end of the bus does.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        p->m_fnLastDatabaseReleased = [] {
            LogMessage("Automation: the last client has gone\n");
            QCoreApplication::exit(0);
        };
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
    SetMessageBoxWindow([](const QString& text, const QString&) {
        LogMessage("Message box: %s\n", qUtf8Printable(text));
    });
}
