#pragma once
// What the web-map tests share: one application and one browser for the whole executable, the
// fake map-page server (tests/fakes/fake_mappage.py) and a server of the test's own pages on
// 127.0.0.1, listeners that count what reaches them, and a wait for a page script's answer.

#include "support/TestApp.h"
#include "web/WebMapPage.h"
#include "web/WebViews.h"

#include <QApplication>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The application with the browser engine prepared as main prepares it, once per executable.
// The engine reaches only the hosts and ports it knew when it started: the servers and the
// allowed listeners below are started first (the application object is made before them, as
// they need it, with the one attribute the engine needs before it).
void EnsureWebApp();

// What reaches an address: connections (with their first bytes) and datagrams, counted as they
// come, on one port number for both. Made once the application exists (IsOk says so).
class LocalListener
{
public:
    explicit LocalListener(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    bool IsOk() const { return m_bOk; }
    int Port() const { return m_tcp.serverPort(); }
    // "host:port"
    QString Address() const;
    int Count() const { return nConnections + nDatagrams; }
    int nConnections = 0;
    int nDatagrams = 0;
    QByteArray received;  // the first bytes of every connection and datagram

private:
    QUdpSocket m_udp;
    QTcpServer m_tcp;
    bool m_bOk = false;
};
// Two listeners on 127.0.0.1 that the engine may reach (as it may reach the map servers).
LocalListener& AllowedListener(int i);

// The fake server, started once for the executable and ended with it.
class FakeMapPage
{
public:
    static FakeMapPage& Get()
    {
        static FakeMapPage s;
        return s;
    }
    bool IsRunning() const { return m_nPort > 0; }
    int Port() const { return m_nPort; }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(m_nPort); }
    QUrl Url(const QString& path) const { return QUrl(QStringLiteral("http://%1%2").arg(Address(), path)); }
    // The requests it saw: [{"path", "host"}].
    QVariantList Requests() const;

private:
    FakeMapPage();
    ~FakeMapPage();
    std::unique_ptr<QProcess> m_pProcess;
    int m_nPort = 0;
};

// A map-page server in the test process, on 127.0.0.1 with a free port, that the engine may
// reach: it serves what a test gives it, answers "/r302?to=ADDRESS" and "/r307?to=ADDRESS" with
// that redirect, and keeps the requests it saw. It answers while the test runs the event loop.
class PageServer
{
public:
    static PageServer& Get();
    bool IsRunning() const { return m_server.isListening(); }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    QUrl Url(const QString& path) const { return QUrl(QStringLiteral("http://%1%2").arg(Address(), path)); }
    void Serve(const QString& path, const QByteArray& type, const QByteArray& body);
    // "METHOD /path?query" of every request, in order.
    QStringList Requests() const { return m_aRequests; }

private:
    PageServer();
    void Answer(QTcpSocket* pSocket, const QByteArray& request);
    QTcpServer m_server;
    QHash<QString, QPair<QByteArray, QByteArray>> m_files;  // path -> type, body
    QStringList m_aRequests;
};

// Runs the event loop until fn is true or the time is up; the result is fn's last answer.
// (QTest::qWaitFor tests only after a busy page's event stream pauses.)
bool WaitFor(const std::function<bool()>& fn, int nTimeoutMs = 60000);
// Runs a script in the page's main world and waits for its value.
QVariant RunJs(QWebEnginePage* pPage, const QString& script, int nTimeoutMs = 30000);
// Waits until the page's expression is true.
bool WaitJs(QWebEnginePage* pPage, const QString& expression, int nTimeoutMs = 60000);
// Loads a URL into the page and waits for the load to finish.
bool LoadAndWait(QWebEnginePage* pPage, const QUrl& url, int nTimeoutMs = 60000);
// How many pixels of the rectangle of the widget (its own coordinates) the X server shows dark,
// as text is on a light page (each of red, green and blue under 90); -1 without a display.
int DarkPixelsOnScreen(QWidget* pWidget, const QRect& rc);
