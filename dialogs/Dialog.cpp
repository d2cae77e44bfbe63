#include "Dialog.h"

#include "shell/GpsDlg.h"
#include "ui/ProgressWnd.h"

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
    if (pOwner && pOwner != this)
        setParent(pOwner, windowFlags() | Qt::Dialog);
    OnInitDialog();
    if (self && !m_bEnded)
    {
        NotifyDialogOpened(this);
        exec();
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
        QDialog::done(nResult);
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
