#pragma once
// Message boxes and questions of the upper folders (dialogs, web, reports), and the hooks around
// every modal run of a dialog, a property sheet or a message box.
//
// - ShowMessageBox and ShowCaptionedMessageBox are the one way the upper folders show a box or
//   ask; the answer is one of the ID* values. Each box holds the tree panel's busy mark while it is open.
// - InstallDialogHooks (called once by main) routes the shell's boxes (the core's
//   ShowCoreMessageBox, the tree panel, the update installer) through the same function and lets
//   pumping progress windows hold the busy mark too.
// - The test hooks (SetDialogTestHooks) answer message boxes without showing them and receive
//   each dialog, sheet and shown box as its modal loop starts, so that a test can fill and press
//   it (sheet.PressButton(PSBTN_OK), dlg.EndDialog(IDOK), box->done(...)) and commands run end to
//   end offscreen. The program never sets them.
//
// UI thread only, except ShowCoreMessageBox's route, which hands a box from another thread to the
// UI thread without waiting for it.

#include <QString>
#include <functional>

struct CAppHooks;
class QDialog;
class QWidget;

// Buttons, icons and default button of a box (combined with |).
enum : unsigned
{
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONERROR = 0x10,
    MB_ICONSTOP = MB_ICONERROR,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONEXCLAMATION = MB_ICONWARNING,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_DEFMASK = 0xF00,
};

// Answers of boxes, dialogs and sheets.
enum : int
{
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
    ID_WIZBACK = 0x3023,
    ID_WIZNEXT = 0x3024,
    ID_WIZFINISH = 0x3025,
};

// A box with the application title as caption. Without an icon in nType, OK and OK/Cancel boxes
// get the exclamation mark and Yes/No boxes the question mark. pParent: the window the box
// belongs to (null: the active window).
int ShowMessageBox(const QString& text, unsigned nType = MB_OK, QWidget* pParent = nullptr);
// The same with a caption of the caller's (the application title when empty).
int ShowCaptionedMessageBox(QWidget* pParent, const QString& text, const QString& caption, unsigned nType = MB_OK);

// What a test sees of a box that is about to show.
struct CMessageBoxRequest
{
    QString text;
    QString caption;
    unsigned nType = MB_OK;  // with the default icon filled in
};

struct CDialogTestHooks
{
    // Answers a box in its place (an ID* value); 0 shows the box after all.
    std::function<int(const CMessageBoxRequest&)> fnMessageBox;
    // Each CDialog, CPropertySheet and shown box as its modal loop starts (the first page is
    // initialised and the window shown); it may fill controls and press buttons.
    std::function<void(QDialog*)> fnDialogOpened;
};
void SetDialogTestHooks(CDialogTestHooks hooks);
// Called by the modal runs of this folder: hands pDlg to the test hook from inside its loop.
void NotifyDialogOpened(QDialog* pDlg);

// The program's wiring, once at start: the core's boxes, the shell's boxes (the message box of
// pHooks; null: none) and the progress windows' busy mark.
void InstallDialogHooks(CAppHooks* pHooks);
