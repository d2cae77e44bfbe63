#include "ServiceWait.h"

#include "ProgressWnd.h"

#include "service/GisConnection.h"
#include "service/ServiceCall.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace {

// Holds back what the user does to every window but the progress window while the wait lasts;
// Esc on a shown progress window is its Cancel.
class CWaitInputFilter : public QObject
{
public:
    explicit CWaitInputFilter(std::function<void()> cancel) : m_fnCancel(std::move(cancel)) { Active().push_back(this); }
    ~CWaitInputFilter() override { Active().erase(std::find(Active().begin(), Active().end(), this)); }

    QPointer<QWidget> m_pProgress;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type())
        {
        case QEvent::KeyPress:
            if (m_pProgress && m_pProgress->isVisible() && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            {
                m_fnCancel();
                return true;
            }
            return !InProgress(watched);
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return !InProgress(watched);
        case QEvent::Close:
            // The window manager's close of a page or of the main window waits too.
            return event->spontaneous() && !InProgress(watched);
        default:
            return false;
        }
    }

private:
    // Whether the event goes to the progress window of this wait or of a wait nested in it.
    static bool InProgress(QObject* watched)
    {
        auto* w = qobject_cast<QWidget*>(watched);
        auto* win = qobject_cast<QWindow*>(watched);
        if (!w && !win)
            return true;  // not a window's event: nothing of the user's to hold back
        for (const CWaitInputFilter* p : Active())
            if (p->m_pProgress && (w ? w->window() == p->m_pProgress : win == p->m_pProgress->windowHandle()))
                return true;
        return false;
    }
    static std::vector<CWaitInputFilter*>& Active()
    {
        static std::vector<CWaitInputFilter*> active;
        return active;
    }

    std::function<void()> m_fnCancel;
};

}  // namespace

bool WaitForServiceCall(std::function<void()> work, const CServiceWaitOptions& options)
{
    QEventLoop loop;
    bool bFinished = false;
    QStringList messages;
    const std::shared_ptr<void> busy = CProgressWnd::MarkRun();
    const std::shared_ptr<CServiceCall> call = CServiceCall::Start(std::move(work), &loop, [&](const QStringList& texts) {
        bFinished = true;
        messages = texts;
        loop.quit();
    });

    std::unique_ptr<CProgressWnd> progress;
    bool bCancelled = false;
    auto cancel = [&] {
        bCancelled = true;
        call->Abandon();
        loop.quit();
    };
    CWaitInputFilter filter(cancel);
    QCoreApplication::instance()->installEventFilter(&filter);
    // The window goes over the page that waits, else over the main window.
    QPointer<QWidget> owner = QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    QTimer show;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, &loop, [&] {
        progress = std::make_unique<CProgressWnd>();
        progress->Create(owner, options.strTitle);
        progress->ShowBar(false);
        progress->SetText("%s", qUtf8Printable(options.strText));
        filter.m_pProgress = progress->GetWindow();
        if (QWidget* w = progress->GetWindow())
        {
            w->raise();
            w->activateWindow();
        }
    });
    // Without a widget application (a tool, a test) the wait shows nothing.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        show.start(options.nShowAfterMs);
    // The progress window's Cancel sets its flag; it is looked at often enough to feel immediate.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (progress && progress->Cancelled())
            cancel();
    });
    poll.start(20);
    if (!bFinished)
        loop.exec();
    QCoreApplication::instance()->removeEventFilter(&filter);
    poll.stop();
    show.stop();
    if (progress)
        progress->DestroyWindow();
    progress.reset();
    if (bCancelled || !bFinished)
        return false;
    for (const QString& text : messages)
        ShowServiceMessageBox(text);
    return true;
}
