#include "ServiceWait.h"

#include "ProgressWnd.h"

#include "service/GisConnection.h"
#include "service/ServiceCall.h"
#include "service/WebMethod.h"

#include "core/Log.h"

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

const QString c_strNoServiceAnswer = QStringLiteral("Ответ сервиса не получен: изменение могло быть выполнено");

namespace {

enum class EWaitEnd
{
    Finished,
    Cancelled,
};

// The wait itself. pGate, for a call that changes what the service keeps, refuses a Cancel once
// the request is out. The finished work's message texts go to *pMessages.
EWaitEnd WaitFor(std::function<void()> work, const CServiceWaitOptions& options,
                 const std::shared_ptr<CRequestGate>& pGate, QStringList* pMessages)
{
    QEventLoop loop;
    bool bFinished = false;
    const std::shared_ptr<void> busy = CProgressWnd::MarkRun();
    const std::shared_ptr<CServiceCall> call = CServiceCall::Start(std::move(work), &loop, [&](const QStringList& texts) {
        bFinished = true;
        *pMessages = texts;
        loop.quit();
    });

    std::unique_ptr<CProgressWnd> progress;
    // The window goes over the page that waits, else over the main window.
    QPointer<QWidget> owner = QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    CWaitInputFilter* pFilter = nullptr;
    auto openWindow = [&] {
        if (progress)
            progress->DestroyWindow();
        progress = std::make_unique<CProgressWnd>();
        progress->Create(owner, options.strTitle);
        progress->ShowBar(false);
        progress->SetText("%s", qUtf8Printable(options.strText));
        if (pGate && pGate->IsOut())
            progress->EnableCancel(false);
        pFilter->m_pProgress = progress->GetWindow();
        if (QWidget* w = progress->GetWindow())
        {
            w->raise();
            w->activateWindow();
        }
    };
    bool bCancelled = false;
    auto cancel = [&] {
        if (pGate && !pGate->Withdraw())
        {
            // The request is out: the service may act on it, so its answer is waited for. A
            // Cancel that came before the button was disabled closed the window: it comes back.
            if (progress && !(progress->GetWindow() && progress->GetWindow()->isVisible()))
                openWindow();
            return;
        }
        bCancelled = true;
        call->Abandon();
        loop.quit();
    };
    CWaitInputFilter filter(cancel);
    pFilter = &filter;
    QCoreApplication::instance()->installEventFilter(&filter);
    QTimer show;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, &loop, openWindow);
    // Without a widget application (a tool, a test) the wait shows nothing.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        show.start(options.nShowAfterMs);
    // The progress window's Cancel sets its flag; it is looked at often enough to feel immediate.
    // Once a write's request is out the button goes grey.
    QTimer poll;
    bool bCancelOff = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pGate && !bCancelOff && pGate->IsOut())
        {
            bCancelOff = true;
            if (progress)
                progress->EnableCancel(false);
        }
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
    // Not finished and not cancelled: the program ends, the loop was told to quit.
    return bFinished && !bCancelled ? EWaitEnd::Finished : EWaitEnd::Cancelled;
}

void ShowMessages(const QStringList& messages)
{
    for (const QString& text : messages)
        ShowServiceMessageBox(text);
}

}  // namespace

bool WaitForServiceCall(std::function<void()> work, const CServiceWaitOptions& options)
{
    QStringList messages;
    if (WaitFor(std::move(work), options, nullptr, &messages) != EWaitEnd::Finished)
        return false;
    ShowMessages(messages);
    return true;
}

EServiceWrite RunServiceWrite(std::function<bool()> fn, const CServiceWaitOptions& options)
{
    auto pGate = std::make_shared<CRequestGate>();
    auto pDone = std::make_shared<bool>(false);
    QStringList messages;
    const EWaitEnd end = WaitFor(
        [fn = std::move(fn), pGate, pDone] {
            const CThreadRequestGate gate(pGate.get());
            *pDone = fn();
        },
        options, pGate, &messages);
    if (end != EWaitEnd::Finished)
        return EServiceWrite::Cancelled;
    if (!*pDone && pGate->IsUnanswered())
    {
        for (const QString& text : messages)
            LogMessage("No answer to a change sent to the service: %s\n", qUtf8Printable(text));
        return EServiceWrite::NoAnswer;
    }
    ShowMessages(messages);
    return *pDone ? EServiceWrite::Done : EServiceWrite::Failed;
}
