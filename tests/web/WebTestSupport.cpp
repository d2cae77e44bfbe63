#include "WebTestSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QWebEngineScript>

FakeMapPage::FakeMapPage()
{
    m_pProcess = std::make_unique<QProcess>();
    m_pProcess->setProcessChannelMode(QProcess::SeparateChannels);
    m_pProcess->start(QStringLiteral("python3"),
                      {QStringLiteral("-B"), QStringLiteral(ORVO_FAKES_DIR "/fake_mappage.py"),
                       QStringLiteral("--osm-page"), QStringLiteral(ORVO_SOURCE_DIR "/web/res/Google2.htm"),
                       QStringLiteral("--ymaps"), QStringLiteral(ORVO_SOURCE_DIR "/tests/web/stub/ymaps.js"),
                       QStringLiteral("--stub-dir"), QStringLiteral(ORVO_SOURCE_DIR "/tests/web/stub")});
    if (!m_pProcess->waitForStarted(10000))
        return;
    while (!m_pProcess->canReadLine() && m_pProcess->waitForReadyRead(10000))
    {
    }
    const QJsonDocument doc = QJsonDocument::fromJson(m_pProcess->readLine());
    m_nPort = doc[QStringLiteral("port")].toInt();
}

FakeMapPage::~FakeMapPage()
{
    if (!m_pProcess)
        return;
    m_pProcess->closeWriteChannel();
    if (!m_pProcess->waitForFinished(5000))
        m_pProcess->kill();
    m_pProcess->waitForFinished(2000);
}

QVariantList FakeMapPage::Requests() const
{
    QNetworkAccessManager nam;
    QNetworkReply* pReply = nam.get(QNetworkRequest(Url(QStringLiteral("/__requests"))));
    QEventLoop loop;
    QObject::connect(pReply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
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
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QVariant RunJs(QWebEnginePage* pPage, const QString& script, int nTimeoutMs)
{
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
    return WaitFor([&] { return RunJs(pPage, QStringLiteral("!!(") + expression + u')', 5000).toBool(); }, nTimeoutMs);
}

bool LoadAndWait(QWebEnginePage* pPage, const QUrl& url, int nTimeoutMs)
{
    QSignalSpy spy(pPage, &QWebEnginePage::loadFinished);
    pPage->load(url);
    return spy.wait(nTimeoutMs) || !spy.isEmpty();
}
