/*
 * Runs a dialog modally on a local event loop instead of QDialog's own exec. DoModal attaches the
 * dialog to its owner, initialises it, waits in RunModalLoop and detaches it again. Unless OnOK's
 * checks or an override hold them back, accept, reject and done lead to EndDialog, which stores
 * the result and stops the loop through m_pLoop.
 */
#include "Dialog.h"

#include "shell/GpsDlg.h"
#include "ui/ProgressWnd.h"

#include <QEventLoop>

bool RunModalLoop(QDialog* pDlg, QPointer<QEventLoop>& pLoop)
{
    QPointer<QDialog> self(pDlg);
    pDlg->setWindowModality(Qt::ApplicationModal);
    pDlg->show();
    QEventLoop loop;
    pLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    // The dialog was deleted inside the loop; pLoop may be its member, so neither can be touched
    // any more.
    if (!self)
        return false;
    pLoop = nullptr;
    pDlg->hide();
    pDlg->setWindowModality(Qt::NonModal);
    return true;
}

void EndModalLoop(QPointer<QEventLoop>& pLoop)
{
    if (pLoop)
        pLoop->exit();
}

CDialog::CDialog(QWidget* pParentWnd) : QDialog(nullptr), m_pParentWnd(pParentWnd)
{
}

CDialog::~CDialog() = default;

int CDialog::DoModal()
{
    // A command that keeps a node across the run sees the mark; engine steps wait for its end.
    CGpsDlg::CBusyMark busy;
    QPointer<CDialog> self(this);
    m_bEnded = false;
    m_nResult = IDCANCEL;
    m_bRunning = true;
    QWidget* pOwner = m_pParentWnd ? m_pParentWnd.data() : GetAppMainWindow();
    // Without Qt::Dialog in the flags, a widget with a parent is drawn inside it and not as a
    // window.
    if (pOwner && pOwner != this)
        setParent(pOwner, windowFlags() | Qt::Dialog);
    OnInitDialog();
    // OnInitDialog may have called EndDialog when there was no loop to stop; a loop started now
    // would miss that end.
    if (self && !m_bEnded)
    {
        NotifyDialogOpened(this);
        if (!RunModalLoop(this, m_pLoop))
            return IDCANCEL;
    }
    if (!self)
        return IDCANCEL;
    m_bRunning = false;
    hide();
    setParent(nullptr, windowFlags() | Qt::Dialog);
    return m_nResult;
}

void CDialog::EndDialog(int nResult)
{
    m_nResult = nResult;
    m_bEnded = true;
    if (m_bRunning)
    {
        setResult(nResult);
        hide();
        EndModalLoop(m_pLoop);
    }
}

bool CDialog::UpdateData(bool bSaveAndValidate)
{
    return RunDataExchange(this, bSaveAndValidate, [this](CDataExchange* pDX) { DoDataExchange(pDX); });
}

bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange*)
{
}

void CDialog::OnOK()
{
    if (UpdateData(true))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::accept()
{
    OnOK();
}

void CDialog::reject()
{
    OnCancel();
}

void CDialog::done(int nResult)
{
    EndDialog(nResult);
}
