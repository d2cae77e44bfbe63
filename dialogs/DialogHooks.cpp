/*
 * Turns a box request in MB_* flags into a QMessageBox and its clicked button back into an ID*
 * value. The request first gets a default icon and a fallback answer, then goes to the test hook,
 * and only if that declines is a box built, shown and read. The fallback also answers when the box
 * cannot be shown or is destroyed while open. InstallDialogHooks points the core's and the shell's
 * boxes at this same path, and NotifyDialogOpened tells the test hook about each window.
 */
#include "DialogHooks.h"

#include "core/Log.h"
#include "shell/GpsDlg.h"
#include "shell/AppServices.h"
#include "ui/ProgressWnd.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

CDialogTestHooks& TestHooks()
{
    static CDialogTestHooks hooks;
    return hooks;
}

// An icon given by the caller wins. MB_YESNO (0x4) becomes 0x24 with the question mark, while
// Abort/Retry/Ignore and Retry/Cancel boxes stay without an icon.
unsigned WithDefaultIcon(unsigned nType)
{
    if (nType & MB_ICONMASK)
        return nType;
    switch (nType & MB_TYPEMASK)
    {
    case MB_OK:
    case MB_OKCANCEL:
        return nType | MB_ICONEXCLAMATION;
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return nType | MB_ICONQUESTION;
    default:
        return nType;
    }
}

// The answer of a box that cannot be shown: the button that changes nothing.
int SafeAnswer(unsigned nType)
{
    switch (nType & MB_TYPEMASK)
    {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDCANCEL;
    }
}

QMessageBox::Icon BoxIcon(unsigned nType)
{
    switch (nType & MB_ICONMASK)
    {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

struct CBoxButton
{
    QMessageBox::StandardButton button;
    int nId;
};

// The order of each list matters: MB_DEFBUTTON2 and MB_DEFBUTTON3 count along it, wherever the
// platform's style places the buttons on screen. No list is empty, which the default button's
// index relies on.
std::vector<CBoxButton> BoxButtons(unsigned nType)
{
    switch (nType & MB_TYPEMASK)
    {
    case MB_OKCANCEL:
        return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
        return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
        return {{QMessageBox::Ok, IDOK}};
    }
}

// The Russian texts of the buttons, as the system's own boxes show them.
QString ButtonText(int nId)
{
    switch (nId)
    {
    case IDOK:
        return QStringLiteral("OK");
    case IDCANCEL:
        return QStringLiteral("Отмена");
    case IDABORT:
        return QStringLiteral("Прервать");
    case IDRETRY:
        return QStringLiteral("Повтор");
    case IDIGNORE:
        return QStringLiteral("Пропустить");
    case IDYES:
        return QStringLiteral("Да");
    case IDNO:
        return QStringLiteral("Нет");
    default:
        return QString();
    }
}

// The top-level window around pParent owns the box; without pParent, a running modal dialog comes
// before the active window, and the main window is the last resort.
QWidget* BoxParent(QWidget* pParent)
{
    if (pParent)
        return pParent->window();
    if (QWidget* p = QApplication::activeModalWidget())
        return p;
    if (QWidget* p = QApplication::activeWindow())
        return p;
    return GetAppMainWindow();
}

}  // namespace

int ShowMessageBox(const QString& text, unsigned nType, QWidget* pParent)
{
    return ShowCaptionedMessageBox(pParent, text, QString(), nType);
}

int ShowCaptionedMessageBox(QWidget* pParent, const QString& text, const QString& caption, unsigned nType)
{
    CMessageBoxRequest request;
    request.text = text;
    request.caption = caption.isEmpty() ? GetAppTitle() : caption;
    request.nType = WithDefaultIcon(nType);
    const int nSafe = SafeAnswer(request.nType);

    // No ID* value is 0, so 0 can mean that the hook leaves the box to be shown.
    if (const auto& fn = TestHooks().fnMessageBox)
        if (const int nAnswer = fn(request))
            return nAnswer;

    auto* pApp = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Widgets need a QApplication and its thread; under a plain QCoreApplication the cast gives
    // null and the fallback is answered too.
    if (!pApp || QThread::currentThread() != pApp->thread())
    {
        // No window can show it here; the text is not lost.
        LogMessage("Message box outside the UI thread: %s\n", qUtf8Printable(text.left(400)));
        fprintf(stderr, "%s: %s\n", qPrintable(request.caption), qPrintable(text));
        return nSafe;
    }

    // On the heap: a parent that goes during the box's loop takes the box with it.
    QPointer<QMessageBox> pBox =
        new QMessageBox(BoxIcon(request.nType), request.caption, text, QMessageBox::NoButton, BoxParent(pParent));
    // Qt would otherwise guess the format and could render text that looks like HTML as markup.
    pBox->setTextFormat(Qt::PlainText);
    std::vector<std::pair<QPushButton*, int>> buttons;
    for (const CBoxButton& b : BoxButtons(request.nType))
    {
        QPushButton* pButton = pBox->addButton(b.button);
        pButton->setText(ButtonText(b.nId));
        buttons.emplace_back(pButton, b.nId);
    }
    // MB_DEFBUTTON2 is 0x100, shifted to index 1, the second button. MB_DEFBUTTON3 on a Yes/No box
    // gives 2, which is cut to 1, so No is the default there.
    const size_t nDefault = std::min<size_t>((request.nType & MB_DEFMASK) >> 8, buttons.size() - 1);
    pBox->setDefaultButton(buttons[nDefault].first);
    // Esc answers Cancel where there is one, else the button that changes nothing.
    QPushButton* pEscape = buttons.back().first;
    for (const auto& [pButton, nId] : buttons)
        if (nId == nSafe)
            pEscape = pButton;
    pBox->setEscapeButton(pEscape);

    // The box's loop may let an engine step in; commands that hold a node see the mark.
    CGpsDlg::CBusyMark busy;
    NotifyDialogOpened(pBox);
    pBox->exec();
    // The box was deleted during exec, so there is no clicked button left to ask for.
    if (!pBox)
        return nSafe;
    int nAnswer = nSafe;
    for (const auto& [pButton, nId] : buttons)
        if (pBox->clickedButton() == pButton)
            nAnswer = nId;
    // The box has a parent but no automatic deletion; without this it would stay in memory until
    // the parent goes.
    delete pBox.data();
    return nAnswer;
}

void SetDialogTestHooks(CDialogTestHooks hooks)
{
    TestHooks() = std::move(hooks);
}

void NotifyDialogOpened(QDialog* pDlg)
{
    if (!TestHooks().fnDialogOpened)
        return;
    // From inside the dialog's loop, once it shows.
    QPointer<QDialog> guard(pDlg);
    // The zero timer fires only when events are processed again, which is inside the loop the
    // caller is about to start. With pDlg as its context it is dropped if the dialog is deleted
    // first. The hook is looked up again when it fires, as it may have been replaced by then.
    QTimer::singleShot(0, pDlg, [guard] {
        if (guard && guard->isVisible() && TestHooks().fnDialogOpened)
            TestHooks().fnDialogOpened(guard.data());
    });
}

void InstallDialogHooks(CAppHooks* pHooks)
{
    // The core's boxes may come from a worker thread: the UI thread shows them later, and the
    // worker does not wait for the user.
    SetMessageBoxWindow([](const QString& text, const QString& caption) {
        QCoreApplication* pCore = QCoreApplication::instance();
        if (pCore && QThread::currentThread() != pCore->thread())
        {
            // The strings are captured by value because the worker goes on at once and its own may
            // be gone when the UI thread runs this.
            QMetaObject::invokeMethod(
                pCore, [text, caption] { ShowCaptionedMessageBox(nullptr, text, caption, MB_OK); },
                Qt::QueuedConnection);
            return;
        }
        ShowCaptionedMessageBox(nullptr, text, caption, MB_OK);
    });
    if (pHooks)
        pHooks->fnMessageBox = [](const QString& text) { ShowMessageBox(text, MB_OK | MB_ICONINFORMATION); };
    // The mark is held for as long as a copy of the returned pointer exists.
    CProgressWnd::SetRunMarker([] { return std::make_shared<CGpsDlg::CBusyMark>(); });
}
