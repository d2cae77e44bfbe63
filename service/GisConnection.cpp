/*
 * Chooses the web session for a service call and routes the messages of service operations. A
 * message goes to the capture of the current thread if there is one, then to the installed
 * callback, then to the log or the core message box.
 */
#include "GisConnection.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QThread>
#include <mutex>

CGisCallSession::CGisCallSession(const CGisConnection& conn, const char* szAgent) : m_pShared(conn.pSession)
{
    // Only the pointer is kept, so the connection's session must outlive this object.
    if (m_pShared)
        return;
    m_own.strAgent = QString::fromLatin1(szAgent);
    m_own.bUseProxy = conn.bUseProxy;
    m_own.strProxyAddress = conn.strProxyHost;
    m_own.nProxyPort = conn.nProxyPort;
    conn.context.ApplyTo(m_own);
}

namespace {

std::mutex g_boxMutex;
ServiceMessageBox g_box;
thread_local CServiceMessageCapture* t_pCapture = nullptr;

}  // namespace

void SetServiceMessageBox(ServiceMessageBox callback)
{
    std::lock_guard<std::mutex> lock(g_boxMutex);
    g_box = std::move(callback);
}

// Captures nest: the innermost collects, and its destructor restores the outer one. They must
// therefore end in reverse order on the thread that created them.
CServiceMessageCapture::CServiceMessageCapture() : m_pOuter(t_pCapture)
{
    t_pCapture = this;
}

CServiceMessageCapture::~CServiceMessageCapture()
{
    t_pCapture = m_pOuter;
}

void ShowServiceMessageBox(const QString& text)
{
    if (t_pCapture)
    {
        t_pCapture->m_texts << text;
        return;
    }
    ServiceMessageBox box;
    {
        // The callback is copied under the lock and called outside it, so an open box does not
        // block SetServiceMessageBox.
        std::lock_guard<std::mutex> lock(g_boxMutex);
        box = g_box;
    }
    if (box)
    {
        box(text);
        return;
    }
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
    {
        LogMessage("Message not shown outside the UI thread: %s\n", qUtf8Printable(text));
        return;
    }
    ShowCoreMessageBox(text);
}
