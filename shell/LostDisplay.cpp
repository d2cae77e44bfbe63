/*
 * Hooks Qt's message handler so that the warning about a broken X11 connection triggers a last
 * save. OnMessage passes each message on to the earlier handler, then acts on that one warning
 * when it comes on the application's thread.
 */
#include "LostDisplay.h"

#include "OrvoApp.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <atomic>

namespace {

std::atomic<COrvoApp*> s_pApp{nullptr};
QtMessageHandler s_prev = nullptr;

void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& strMessage)
{
    if (const QtMessageHandler prev = s_prev)
        prev(type, context, strMessage);
    // The library ends the process right after this warning, on the UI thread.
    if (!CLostDisplaySave::IsLostDisplayMessage(type, strMessage) || !QCoreApplication::instance() ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    // Taking the pointer out while reading it makes the save run once, even if saving itself logs
    // the same warning again.
    if (COrvoApp* pApp = s_pApp.exchange(nullptr))
        pApp->SaveOnLostDisplay();
}

}  // namespace

CLostDisplaySave::CLostDisplaySave(COrvoApp& app)
{
    s_pApp = &app;
    m_prev = qInstallMessageHandler(OnMessage);
    s_prev = m_prev;
}

CLostDisplaySave::~CLostDisplaySave()
{
    // Cleared before the handler is put back, so a message arriving in between finds no
    // application to save.
    s_pApp = nullptr;
    qInstallMessageHandler(m_prev);
}

bool CLostDisplaySave::IsLostDisplayMessage(QtMsgType type, const QString& strMessage)
{
    return type == QtWarningMsg && strMessage.startsWith(QLatin1String("The X11 connection broke"));
}
