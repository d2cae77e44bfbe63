/*
 * Connects the hooks that core code calls with Qt widgets, so that lower layers can warn, ask and
 * show progress without linking to the UI. Each hook is a lambda without captures, so nothing
 * needs to be kept alive for it, and withdrawing puts null in all four places.
 */
#include "UiHooks.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "ui/ProgressWnd.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>

void WithdrawUiHooks()
{
    SetMessageBoxWindow(nullptr);
    SetQuestionWindow(nullptr);
    SetProgressWindowMaker(nullptr);
    CBusyScope::SetHook(nullptr);
}

void InstallUiHooks()
{
    // A message box needs widgets; without them the text goes to stderr.
    SetMessageBoxWindow([](const QString& text, const QString& caption) {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QMessageBox::warning(nullptr, caption, text, QMessageBox::Ok);
        else
            fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    });
    SetQuestionWindow([](const QString& text, const QString& caption) {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        {
            LogMessage("%s (no window to ask: no)\n", text.toUtf8().constData());
            return false;
        }
        // Cancel, like No, comes back as false, so callers can't tell a refusal from a cancelled
        // question.
        return QMessageBox::question(nullptr, caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) ==
               QMessageBox::Yes;
    });
    SetProgressWindowMaker([](const QString& title) -> std::unique_ptr<IProgress> {
        auto pWnd = std::make_unique<CProgressWnd>();
        pWnd->GoModal(title);
        return pWnd;
    });
    // The wait cursor, as CWaitCursor sets it.
    CBusyScope::SetHook([](bool bBusy) {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return;
        // Qt keeps override cursors on a stack, so each true must be matched by one false or the
        // wait cursor stays.
        if (bBusy)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        else
            QGuiApplication::restoreOverrideCursor();
    });
}
