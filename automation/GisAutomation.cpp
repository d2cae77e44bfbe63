#include "GisAutomation.h"

#include "GisDatabase.h"
#include "GisObject.h"

#include "core/Log.h"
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
#include <QSaveFile>
#include <QStandardPaths>
#include <unistd.h>

namespace {

const char* const c_szAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

}  // namespace

// Objects

bool CGisObject::Refused()
{
    if (!calledFromDBus() || message().service() == m_strOwner)
        return false;
    sendErrorReply(QString::fromLatin1(c_szAccessDenied), QStringLiteral("The object belongs to another client"));
    return true;
}

CGisObjectAdaptor::CGisObjectAdaptor(CGisObject* pObject) : QDBusAbstractAdaptor(pObject), m_pObject(pObject)
{
}

void CGisObjectAdaptor::Release(const QDBusMessage& message)
{
    CGisAutomation& server = m_pObject->Server();
    if (message.service() != m_pObject->Owner())
    {
        message.setDelayedReply(true);
        server.Connection().send(
            message.createErrorReply(QString::fromLatin1(c_szAccessDenied), QStringLiteral("The object belongs to another client")));
        return;
    }
    server.Release(m_pObject);
}

// The server

CGisAutomation::CGisAutomation(const QDBusConnection& connection, COrvoApp& app) : m_connection(connection), m_app(app)
{
    m_deferTimer.setInterval(50);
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
    const QString path = QStringLiteral("/%1/%2").arg(QLatin1String(pszClass)).arg(m_nNextId++);
    new CGisObjectAdaptor(pObject);
    if (!m_connection.registerObject(path, pObject,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                         QDBusConnection::ExportAdaptors))
    {
        LogMessage("Automation: cannot register %s\n", qUtf8Printable(path));
        delete pObject;
        return QDBusObjectPath(QStringLiteral("/"));
    }
    pObject->setObjectName(path);
    m_objects.insert(path, pObject);
    if (qobject_cast<CGisDatabase*>(pObject))
        ++m_nDatabases;
    const QString& owner = pObject->Owner();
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
    const QString path = pObject->objectName();
    if (m_objects.remove(path) == 0)
        return;
    m_connection.unregisterObject(path);
    const bool bDatabase = qobject_cast<CGisDatabase*>(pObject) != nullptr;
    // The object may be in its own call (Release): it goes when that call has returned.
    pObject->deleteLater();
    if (bDatabase && --m_nDatabases == 0 && m_fnLastDatabaseReleased)
        QTimer::singleShot(0, this, [this] {
            if (m_nDatabases == 0 && m_fnLastDatabaseReleased)
                m_fnLastDatabaseReleased();
        });
}

void CGisAutomation::OnOwnerGone(const QString& strName)
{
    m_pWatcher->removeWatchedService(strName);
    m_users.remove(strName);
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
    bool bSame = true;
    if (QDBusConnectionInterface* pBus = m_connection.interface())
    {
        const QDBusReply<uint> uid = pBus->serviceUid(strName);
        bSame = !uid.isValid() || uid.value() == uint(getuid());
    }
    m_users.insert(strName, bSame);
    return bSame;
}

// Calls that wait while the program is busy

bool CGisAutomation::MustDefer() const
{
    return CGpsDlg::IsBusy() || !m_deferred.empty() || m_bRunning;
}

void CGisAutomation::Defer(const QDBusMessage& message, std::function<QVariant()> run, const QVariant& empty,
                           const char* pszMember)
{
    message.setDelayedReply(true);
    CDeferred d;
    d.message = message;
    d.run = std::move(run);
    d.empty = empty;
    d.pszMember = pszMember;
    d.waited.start();
    m_deferred.push_back(std::move(d));
    if (!m_deferTimer.isActive())
        m_deferTimer.start();
}

void CGisAutomation::RunDeferred()
{
    // A member that runs may pump events (the workspace's progress window): no second round
    // starts inside it.
    if (m_bRunning)
        return;
    while (!m_deferred.empty())
    {
        if (CGpsDlg::IsBusy())
        {
            while (!m_deferred.empty() && m_deferred.front().waited.elapsed() >= m_nDeferLimitMs)
            {
                CDeferred d = std::move(m_deferred.front());
                m_deferred.pop_front();
                LogMessage("CGisDatabase::%s(): the program stayed busy; answered empty\n", d.pszMember);
                m_connection.send(d.message.createReply(d.empty));
            }
            if (m_deferred.empty())
                break;
            return;
        }
        CDeferred d = std::move(m_deferred.front());
        m_deferred.pop_front();
        m_bRunning = true;
        const QVariant value = d.run();
        m_bRunning = false;
        m_connection.send(d.message.createReply(value));
    }
    m_deferTimer.stop();
}

// The factory

QDBusObjectPath CGisFactory::Create()
{
    const QString caller = calledFromDBus() ? message().service() : QString();
    if (calledFromDBus() && !m_server.IsSameUser(caller))
    {
        LogMessage("Automation: %s runs as another user; refused\n", qUtf8Printable(caller));
        sendErrorReply(QString::fromLatin1(c_szAccessDenied), QStringLiteral("Another user's client"));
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
    if (app.m_bRunEmbedded || app.m_bRunAutomated)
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
