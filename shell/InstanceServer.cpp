/*
 * Hands a second start over to the running program through a local socket.
 * AskRunningInstanceToShow sends one line of title text; OnConnection reads it, has
 * FindWindowByTitleProc look for the window, answers "1" or "0" and hangs up. Both ends build the
 * path with SocketPath, so they meet when given the same folder. Listen must run only after the
 * instance lock is held, since it removes whatever socket is already there.
 */
#include "InstanceServer.h"

#include "InstanceLock.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

bool FindWindowByTitleProc(const QString& text)
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
    {
        if (!w->isWindow() || w->windowTitle().left(253).indexOf(text) < 0)
            continue;
        if (w->isMinimized())
            w->showNormal();
        // While a modal dialog is open the window behind it takes no input, so the dialog is
        // brought forward instead.
        QWidget* target = QApplication::activeModalWidget();
        if (!target)
            target = w;
        target->raise();
        target->activateWindow();
        return true;
    }
    return false;
}

QString CInstanceServer::SocketPath(const QString& dir)
{
    return QDir(dir).filePath(QString::fromLatin1(c_szInstanceName) + QStringLiteral(".sock"));
}

bool AskRunningInstanceToShow(const QString& dir, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(CInstanceServer::SocketPath(dir.isEmpty() ? CInstanceLock::DefaultDir() : dir));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The newline is needed: the other end does nothing until a whole line has arrived.
    socket.write(QByteArray(c_szSupportPhone) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The answer says the window was found.
    if (!socket.waitForReadyRead(timeoutMs))
        return false;
    return socket.readLine().trimmed() == "1";
}

CInstanceServer::CInstanceServer(QObject* pParent) : QObject(pParent), m_pServer(new QLocalServer(this))
{
    connect(m_pServer, &QLocalServer::newConnection, this, &CInstanceServer::OnConnection);
}

CInstanceServer::~CInstanceServer() = default;

bool CInstanceServer::Listen(const QString& dir)
{
    const QString path = SocketPath(dir);
    // This process holds the lock: a socket left there belongs to a program that died.
    QLocalServer::removeServer(path);
    // The access option takes effect when the socket is created, so it has to be set before
    // listen.
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    return m_pServer->listen(path);
}

void CInstanceServer::OnConnection()
{
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection())
    {
        // Each connection frees its own socket once the peer is gone; otherwise sockets would pile
        // up under the server for as long as the program runs.
        connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] {
            if (!pSocket->canReadLine())
                return;
            // Only the title text is taken; at most one short line.
            const QString text = QString::fromUtf8(pSocket->readLine(256)).trimmed();
            emit ShowRequested(text);
            const bool bFound = FindWindowByTitleProc(text);
            pSocket->write(bFound ? "1\n" : "0\n");
            pSocket->flush();
            pSocket->disconnectFromServer();
        });
    }
}
