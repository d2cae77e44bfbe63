#pragma once
// The base of the program's small modal dialogs.
//
//     class CFindRoverDlg : public CDialog
//     {
//     public:
//         CFindRoverDlg(QWidget* pParent = nullptr);  // builds its controls
//         bool OnInitDialog() override;                // fills them (the base runs UpdateData(false))
//         void DoDataExchange(CDataExchange* pDX) override;
//         void OnOK() override;                        // checks; EndDialog(IDOK) or stay
//     };
//     CFindRoverDlg dlg(this);
//     dlg.SetValues(values);                           // what the dialog shows and edits
//     if (dlg.DoModal() == IDOK) ... dlg.GetValues() ...
//
// DoModal runs OnInitDialog, shows the dialog and waits until EndDialog (hiding the dialog in
// between does not end the run); it answers the code
// given to EndDialog (IDOK from the base OnOK, IDCANCEL from the base OnCancel). OK buttons call
// OnOK (accept), Esc, Cancel buttons and the close box call OnCancel (reject); an override that
// does not call the base keeps the dialog open. The whole run holds the tree panel's busy mark.
//
// The dialog is a child of its parent window only while it runs, so that a dialog on the stack is
// never deleted by its parent. The test hook of DialogHooks.h receives it as its loop starts.

#include "dialogs/DataExchange.h"
#include "dialogs/DialogHooks.h"

#include <QDialog>
#include <QPointer>

class QEventLoop;

// The modal loop of CDialog and CPropertySheet: pDlg shows application-modal and the loop runs
// until EndModalLoop; hiding the window meanwhile (a page that picks a point on the map) does not
// end it, and showing it again makes it modal again. False when pDlg went during the loop.
bool RunModalLoop(QDialog* pDlg, QPointer<QEventLoop>& pLoop);
void EndModalLoop(QPointer<QEventLoop>& pLoop);

class CDialog : public QDialog
{
    Q_OBJECT
public:
    // pParentWnd: the window the dialog belongs to while it runs (null: the main window).
    explicit CDialog(QWidget* pParentWnd = nullptr);
    ~CDialog() override;

    virtual int DoModal();
    // Ends the modal run with nResult (before the run starts: DoModal answers it at once).
    void EndDialog(int nResult);
    // Exchange: true saves the controls into the fields (with the checks), false loads them.
    bool UpdateData(bool bSaveAndValidate = true);

    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    // UpdateData(true); when it passes, EndDialog(IDOK).
    virtual void OnOK();
    // EndDialog(IDCANCEL).
    virtual void OnCancel();

    void accept() override;
    void reject() override;
    // QDialog's way to end the run, as EndDialog.
    void done(int nResult) override;

private:
    QPointer<QWidget> m_pParentWnd;
    QPointer<QEventLoop> m_pLoop;
    bool m_bRunning = false;
    bool m_bEnded = false;
    int m_nResult = IDCANCEL;
};
