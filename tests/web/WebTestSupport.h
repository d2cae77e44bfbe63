#pragma once
// What the web-map tests share: one application and one browser for the whole executable, the
// fake map-page server (tests/fakes/fake_mappage.py) on 127.0.0.1, and a wait for a page
// script's answer.

#include "support/TestApp.h"
#include "web/WebMapPage.h"
#include "web/WebViews.h"

#include <QApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The application as main makes it, with the engine prepared first.
inline void EnsureWebApp()
{
    if (!QCoreApplication::instance())
        PrepareWebEngine();
    EnsureTestApp<QApplication>("test_web");
}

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

// Runs the event loop until fn is true or the time is up; the result is fn's last answer.
// (QTest::qWaitFor tests only after a busy page's event stream pauses.)
bool WaitFor(const std::function<bool()>& fn, int nTimeoutMs = 60000);
// Runs a script in the page's main world and waits for its value.
QVariant RunJs(QWebEnginePage* pPage, const QString& script, int nTimeoutMs = 30000);
// Waits until the page's expression is true.
bool WaitJs(QWebEnginePage* pPage, const QString& expression, int nTimeoutMs = 60000);
// Loads a URL into the page and waits for the load to finish.
bool LoadAndWait(QWebEnginePage* pPage, const QUrl& url, int nTimeoutMs = 60000);
