/*
 * Gives the web tests a prepared browser engine, servers and listeners on the local machine, and
 * ways to wait for what they do. EnsureWebApp creates the application, then the servers and
 * listeners as function-local statics, and hands their addresses to the request guard before it
 * prepares the engine. PageServer and LocalListener work through socket signals in the test's own
 * process, so they make progress while an event loop turns. WaitFor turns that loop in short
 * steps, and RunJs and WaitJs are built on it.
 */
#include "WebTestSupport.h"

#include "support/FakeStart.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebEngineScript>
#include <QWidget>
#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

void EnsureWebApp()
{
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    EnsureTestApp<QApplication>("test_web");
    CWebRequestGuard* pGuard = GetWebRequestGuard();
    // Without a port the fake server has no address to allow; the tests that need it check
    // IsRunning themselves.
    if (FakeMapPage::Get().IsRunning())
        pGuard->AllowServer(FakeMapPage::Get().Url(QStringLiteral("/")));
    pGuard->AllowServer(PageServer::Get().Url(QStringLiteral("/")));
    for (int i = 0; i < 2; ++i)
        pGuard->AllowServer(QUrl(QStringLiteral("http://") + AllowedListener(i).Address()));
    PrepareWebEngine();
}

LocalListener::LocalListener(const QHostAddress& address)
{
    // Without the application nothing would be counted (the kernel takes connections all the
    // same): such a listener is not ready.
    if (!QCoreApplication::instance())
        return;
    // The TCP port first, then the same number for UDP, which another program may hold.
    for (int i = 0; i < 20 && !m_bOk; ++i)
    {
        // A second pass arrives with the last TCP port still open, and listen() fails on a server
        // that is already listening.
        m_tcp.close();
        // Port 0 lets the system pick a free port, so a retry can get a number whose UDP twin is
        // free too.
        if (!m_tcp.listen(address, 0))
            break;
        m_bOk = m_udp.bind(address, m_tcp.serverPort());
    }
    QObject::connect(&m_udp, &QUdpSocket::readyRead, &m_udp, [this] {
        while (m_udp.hasPendingDatagrams())
        {
            received += m_udp.receiveDatagram().data().left(200);
            ++nDatagrams;
        }
    });
    QObject::connect(&m_tcp, &QTcpServer::newConnection, &m_tcp, [this] {
        while (QTcpSocket* p = m_tcp.nextPendingConnection())
        {
            ++nConnections;
            // The limit holds for each arrival, not for the connection: data that comes in three
            // parts can add up to 600 bytes.
            QObject::connect(p, &QTcpSocket::readyRead, p, [this, p] { received += p->readAll().left(200); });
            QObject::connect(p, &QTcpSocket::disconnected, p, &QObject::deleteLater);
        }
    });
}

QString LocalListener::Address() const
{
    const QHostAddress address = m_tcp.serverAddress();
    return QStringLiteral("%1:%2").arg(address.toString()).arg(Port());
}

LocalListener& AllowedListener(int i)
{
    // Both listeners are built on the first call, so the application must exist by then. The index
    // must be 0 or 1; it is not checked.
    static LocalListener s_listeners[2];
    return s_listeners[i];
}

PageServer& PageServer::Get()
{
    static PageServer s;
    return s;
}

PageServer::PageServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* p = m_server.nextPendingConnection())
        {
            // Each connection has its own buffer, kept alive by the handler below, because a
            // request may arrive in several pieces.
            auto pBuffer = std::make_shared<QByteArray>();
            QObject::connect(p, &QTcpSocket::readyRead, p, [this, p, pBuffer] {
                *pBuffer += p->readAll();
                const qsizetype nHead = pBuffer->indexOf("\r\n\r\n");
                if (nHead < 0)
                    return;
                qint64 nBody = 0;
                // The name with its colon is 15 characters long, and trimmed() drops the "\r" that
                // splitting at "\n" leaves. Without this header the body counts as empty.
                for (const QByteArray& line : pBuffer->left(nHead).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        nBody = line.mid(15).trimmed().toLongLong();
                // The 4 is the blank line that ends the head: with a head of 120 bytes and a body
                // of 10, the request is complete at 134 bytes. Until then the next readyRead
                // continues.
                if (pBuffer->size() < nHead + 4 + nBody)
                    return;
                Answer(p, *pBuffer);
                pBuffer->clear();
            });
            QObject::connect(p, &QTcpSocket::disconnected, p, &QObject::deleteLater);
        }
    });
}

void PageServer::Serve(const QString& path, const QByteArray& type, const QByteArray& body)
{
    // A second call for the same path replaces the first. Entries stay for later tests, as the
    // server is one for the process.
    m_files.insert(path, {type, body});
}

void PageServer::Answer(QTcpSocket* pSocket, const QByteArray& request)
{
    // "GET /a?b=1 HTTP/1.1" gives three words; value() returns an empty one where a malformed line
    // has fewer.
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QString target = QString::fromLatin1(words.value(1));
    m_aRequests << QString::fromLatin1(words.value(0)) + u' ' + target;
    const QUrl url(target);
    QByteArray status = "200 OK", type = "text/plain", body, headers;
    // The redirect paths are tested before m_files, so a body served under either of them is not
    // used.
    if (url.path() == u"/r302" || url.path() == u"/r307")
    {
        status = url.path() == u"/r302" ? "302 Found" : "307 Temporary Redirect";
        headers = "Location: " + QUrlQuery(url).queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded).toUtf8() + "\r\n";
    }
    else if (const auto it = m_files.constFind(url.path()); it != m_files.constEnd())
    {
        type = it->first;
        body = it->second;
    }
    else
    {
        status = "404 Not Found";
        body = "not found";
    }
    // "no-store" keeps the browser from answering a repeated load from its cache, which would
    // leave it out of m_aRequests. The allow-origin header lets scripts of pages from another
    // origin read the answer.
    pSocket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n" + headers +
                   "\r\n" + body);
    // Closes only after the pending bytes are written, so the answer is not cut off.
    pSocket->disconnectFromHost();
}

FakeMapPage::FakeMapPage()
{
    m_pProcess = std::make_unique<QProcess>();
    m_pProcess->setProcessChannelMode(QProcess::SeparateChannels);
    m_pProcess->start(QStringLiteral("python3"),
                      {QStringLiteral("-B"), QStringLiteral(ORVO_FAKES_DIR "/fake_mappage.py"),
                       QStringLiteral("--osm-page"), QStringLiteral(ORVO_SOURCE_DIR "/web/res/Google2.htm"),
                       QStringLiteral("--ymaps"), QStringLiteral(ORVO_SOURCE_DIR "/tests/web/stub/ymaps.js"),
                       QStringLiteral("--stub-dir"), QStringLiteral(ORVO_SOURCE_DIR "/tests/web/stub")});
    // If python3 does not start or the line is not JSON, the port becomes 0 and IsRunning is
    // false.
    const QJsonDocument doc = QJsonDocument::fromJson(WaitForFakeLine(*m_pProcess));
    m_nPort = doc[QStringLiteral("port")].toInt();
}

FakeMapPage::~FakeMapPage()
{
    if (!m_pProcess)
        return;
    m_pProcess->closeWriteChannel();
    if (!m_pProcess->waitForFinished(5000))
        m_pProcess->kill();
    // Returns at once if the process has ended; after kill() it gives it time to go before
    // QProcess is destroyed.
    m_pProcess->waitForFinished(2000);
}

QVariantList FakeMapPage::Requests() const
{
    QNetworkAccessManager nam;
    QNetworkReply* pReply = nam.get(QNetworkRequest(Url(QStringLiteral("/__requests"))));
    QEventLoop loop;
    QObject::connect(pReply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The list is fetched over HTTP, so other events of the application are handled during this
    // call. A failed request gives an empty list.
    loop.exec();
    const QVariantList list = QJsonDocument::fromJson(pReply->readAll()).toVariant().toList();
    pReply->deleteLater();
    return list;
}

bool WaitFor(const std::function<bool()>& fn, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!fn())
    {
        if (timer.hasExpired(nTimeoutMs))
            return fn();
        // The condition is polled about every 20 ms by a loop of its own, so a steady stream of
        // events cannot put off the next check.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QVariant RunJs(QWebEnginePage* pPage, const QString& script, int nTimeoutMs)
{
    // Shared, not on the stack: after a timeout the callback may still come, when this function
    // has returned. The caller then gets an invalid QVariant.
    auto pDone = std::make_shared<bool>(false);
    auto pResult = std::make_shared<QVariant>();
    pPage->runJavaScript(script, QWebEngineScript::MainWorld, [pDone, pResult](const QVariant& v) {
        *pResult = v;
        *pDone = true;
    });
    static_cast<void>(WaitFor([&] { return *pDone; }, nTimeoutMs));
    return *pResult;
}

bool WaitJs(QWebEnginePage* pPage, const QString& expression, int nTimeoutMs)
{
    // The parentheses matter: without them "r !== undefined" would become "!!r !== undefined",
    // which is true for any r. One script call may take 5 seconds, so the wait can run past
    // nTimeoutMs.
    return WaitFor([&] { return RunJs(pPage, QStringLiteral("!!(") + expression + u')', 5000).toBool(); }, nTimeoutMs);
}

bool LoadAndWait(QWebEnginePage* pPage, const QUrl& url, int nTimeoutMs)
{
    QSignalSpy spy(pPage, &QWebEnginePage::loadFinished);
    pPage->load(url);
    // wait() sees only signals that come during it; the second test covers one emitted inside
    // load(). The signal's success flag is not read, so a failed load also gives true.
    return spy.wait(nTimeoutMs) || !spy.isEmpty();
}

int DarkPixelsOnScreen(QWidget* pWidget, const QRect& rc)
{
    Display* pDisplay = XOpenDisplay(nullptr);
    if (!pDisplay)
        return -1;
    const QPoint at = pWidget->mapToGlobal(rc.topLeft());
    // XGetImage raises an X error for an area outside the screen, so the size is cut to fit: 400
    // pixels from x = 1000 on a screen 1280 wide become 280. A corner left of or above the screen
    // counts no pixels.
    const int nWidth = std::min(rc.width(), DisplayWidth(pDisplay, DefaultScreen(pDisplay)) - at.x());
    const int nHeight = std::min(rc.height(), DisplayHeight(pDisplay, DefaultScreen(pDisplay)) - at.y());
    int nDark = 0;
    if (at.x() >= 0 && at.y() >= 0 && nWidth > 0 && nHeight > 0)
        if (XImage* pImage = XGetImage(pDisplay, DefaultRootWindow(pDisplay), at.x(), at.y(), unsigned(nWidth),
                                       unsigned(nHeight), AllPlanes, ZPixmap))
        {
            for (int y = 0; y < nHeight; ++y)
                for (int x = 0; x < nWidth; ++x)
                {
                    const unsigned long px = XGetPixel(pImage, x, y);
                    // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7.
                    // 0x404040 is dark with 64 in each; 0x0000FF is not, as its blue is 255.
                    if (((px >> 16) & 0xFF) < 90 && ((px >> 8) & 0xFF) < 90 && (px & 0xFF) < 90)
                        ++nDark;
                }
            XDestroyImage(pImage);
        }
    XCloseDisplay(pDisplay);
    return nDark;
}
