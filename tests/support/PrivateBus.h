#pragma once
// A D-Bus session bus of a test's (or a benchmark's) own: a dbus-daemon started with the given
// environment; it ends with the object.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

class CPrivateBus
{
public:
    bool Start(const QProcessEnvironment& env)
    {
        m_daemon.setProcessEnvironment(env);
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(30000))
            return false;
        while (!m_daemon.canReadLine())
            if (!m_daemon.waitForReadyRead(30000))
                return false;
        m_strAddress = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !m_strAddress.isEmpty();
    }
    ~CPrivateBus()
    {
        if (m_daemon.state() != QProcess::NotRunning)
        {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(10000))
                m_daemon.kill();
            m_daemon.waitForFinished(10000);
        }
    }
    const QString& Address() const { return m_strAddress; }

private:
    QProcess m_daemon;
    QString m_strAddress;
};
