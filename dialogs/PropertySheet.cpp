/*
 * Runs a set of pages in one dialog, as tabs or as a wizard, in a modal loop or embedded as a
 * child. Page changes go through Activate, which initialises a page on its first showing and keeps
 * m_nActive, the tab widget and the wizard buttons in step; the tab widget follows m_nActive.
 * m_bSwitching marks tab changes made by the sheet itself, so that OnTabChanged reacts to the
 * user's. Button presses pass through PressButton to a handler that asks the pages and then calls
 * EndDialog. Page callbacks may destroy the sheet, hence the QPointer checks after them.
 */
#include "PropertySheet.h"

#include "dialogs/Dialog.h"
#include "shell/GpsDlg.h"
#include "ui/ProgressWnd.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Sets a flag for a scope and restores its old value.
class CFlagScope
{
public:
    explicit CFlagScope(bool& bFlag) : m_bFlag(bFlag), m_bOld(bFlag) { m_bFlag = true; }
    // Scopes nest: RemovePageAt holds the flag while Activate opens a scope of its own. The inner
    // one puts back true, not false, so the outer code stays guarded to its end.
    ~CFlagScope() { m_bFlag = m_bOld; }
    CFlagScope(const CFlagScope&) = delete;
    CFlagScope& operator=(const CFlagScope&) = delete;

private:
    bool& m_bFlag;
    bool m_bOld;
};

QPushButton* MakeButton(const QString& text, const char* name, QWidget* pParent)
{
    auto* p = new QPushButton(text, pParent);
    p->setObjectName(QLatin1String(name));
    return p;
}

}  // namespace

// ---- CPropertyPage

CPropertyPage::CPropertyPage(const QString& strCaption, QWidget* pParent) : QWidget(pParent), m_strCaption(strCaption)
{
}

// A page destroyed before its sheet takes its tab with it. No other page is activated in its
// place, so no page callbacks run from inside this destructor. In the other order the sheet has
// already cleared m_pSheet.
CPropertyPage::~CPropertyPage()
{
    if (m_pSheet)
        m_pSheet->RemovePageAt(m_pSheet->GetPageIndex(this), false);
}

void CPropertyPage::SetCaption(const QString& strCaption)
{
    // Kept even without a sheet, because AddPage takes the tab text from it.
    m_strCaption = strCaption;
    if (m_pSheet)
    {
        const int n = m_pSheet->GetPageIndex(this);
        if (n >= 0)
            m_pSheet->GetTabControl()->setTabText(n, strCaption);
    }
}

// The fields are those of the derived page's DoDataExchange. OnKillActive passes the answer on, so
// a failed save holds the user on the page.
bool CPropertyPage::UpdateData(bool bSaveAndValidate)
{
    return RunDataExchange(this, bSaveAndValidate, [this](CDataExchange* pDX) { DoDataExchange(pDX); });
}

bool CPropertyPage::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CPropertyPage::DoDataExchange(CDataExchange*)
{
}

bool CPropertyPage::OnSetActive()
{
    return true;
}

bool CPropertyPage::OnKillActive()
{
    return UpdateData(true);
}

// OnApply can refuse and OnOK cannot: a page that may still object overrides this one, a page that
// just stores its data overrides OnOK.
bool CPropertyPage::OnApply()
{
    OnOK();
    return true;
}

void CPropertyPage::OnOK()
{
}

void CPropertyPage::OnCancel()
{
}

bool CPropertyPage::OnQueryCancel()
{
    return true;
}

int CPropertyPage::OnWizardBack()
{
    return 0;
}

int CPropertyPage::OnWizardNext()
{
    return 0;
}

bool CPropertyPage::OnWizardFinish()
{
    return true;
}

// ---- CPropertySheet

CPropertySheet::CPropertySheet(const QString& strCaption, QWidget* pParentWnd, int nSelectPage) :
    QDialog(nullptr), m_pParentWnd(pParentWnd), m_nStartPage(nSelectPage)
{
    // The base gets no parent. The owner is only remembered, in a guarded pointer, and DoModal
    // attaches the sheet to it for the run.
    setWindowTitle(strCaption);
    m_pTab = new QTabWidget(this);
    m_pTab->setObjectName(QStringLiteral("tabPages"));
    // Every tab in sight: the dialog grows to show them all (a child sheet scrolls them).
    m_pTab->tabBar()->setUsesScrollButtons(false);
    m_pTab->setElideMode(Qt::ElideNone);
    // The signal also fires for changes made in code, so each addTab, removeTab and
    // setCurrentIndex in the sheet needs m_bSwitching set around it.
    connect(m_pTab, &QTabWidget::currentChanged, this, &CPropertySheet::OnTabChanged);

    m_pButtonRow = new QWidget(this);
    auto* pButtons = new QHBoxLayout(m_pButtonRow);
    pButtons->setContentsMargins(0, 0, 0, 0);
    pButtons->addStretch(1);
    m_pBack = MakeButton(QStringLiteral("< Назад"), "btnBack", m_pButtonRow);
    m_pNext = MakeButton(QStringLiteral("Далее >"), "btnNext", m_pButtonRow);
    m_pFinish = MakeButton(QStringLiteral("Готово"), "btnFinish", m_pButtonRow);
    m_pOk = MakeButton(QStringLiteral("OK"), "btnOk", m_pButtonRow);
    m_pCancel = MakeButton(QStringLiteral("Отмена"), "btnCancel", m_pButtonRow);
    for (QPushButton* p : {m_pBack, m_pNext, m_pFinish, m_pOk, m_pCancel})
        pButtons->addWidget(p);
    m_pBack->hide();
    m_pNext->hide();
    m_pFinish->hide();
    m_pOk->setDefault(true);
    connect(m_pBack, &QPushButton::clicked, this, [this] { PressButton(PSBTN_BACK); });
    connect(m_pNext, &QPushButton::clicked, this, [this] { PressButton(PSBTN_NEXT); });
    connect(m_pFinish, &QPushButton::clicked, this, [this] { PressButton(PSBTN_FINISH); });
    connect(m_pOk, &QPushButton::clicked, this, [this] { PressButton(PSBTN_OK); });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { PressButton(PSBTN_CANCEL); });

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pTab, 1);
    pLayout->addWidget(m_pButtonRow);
}

CPropertySheet::~CPropertySheet()
{
    CFlagScope switching(m_bSwitching);
    disconnect(m_pTab, nullptr, this, nullptr);
    // QWidget deletes its children, but the pages belong to their owners. Each one is taken out of
    // the widget tree and forgets the sheet, so it survives and its own destructor does not call
    // back here.
    for (CPropertyPage* p : std::as_const(m_pages))
    {
        p->m_pSheet = nullptr;
        p->setParent(nullptr);
    }
    m_pages.clear();
}

void CPropertySheet::AddPage(CPropertyPage* pPage)
{
    if (!pPage || m_pages.contains(pPage))
        return;
    CFlagScope switching(m_bSwitching);
    // A page sits in one sheet at a time, so its former sheet lets go of it first.
    if (pPage->m_pSheet)
        pPage->m_pSheet->RemovePage(pPage);
    pPage->m_pSheet = this;
    pPage->m_bInit = false;
    m_pages.append(pPage);
    m_pTab->addTab(pPage, pPage->m_strCaption);
    // The tab widget follows the sheet, not the other way round.
    m_pTab->setCurrentIndex(std::max(m_nActive, 0));
    // With no active page, a running or child sheet shows the new page at once. Otherwise the
    // active page stays, and a wizard recomputes its buttons: a page that was last now has a
    // neighbour and gets Next instead of Finish.
    if (m_nActive < 0 && (m_bRunning || m_bChild))
        Activate(int(m_pages.size()) - 1);
    else if (m_bWizard && m_nActive >= 0)
        UpdateWizardButtons(DefaultWizardButtons());
}

void CPropertySheet::RemovePage(CPropertyPage* pPage)
{
    RemovePageAt(GetPageIndex(pPage), true);
}

void CPropertySheet::RemovePage(int nPage)
{
    RemovePageAt(nPage, true);
}

void CPropertySheet::RemovePageAt(int nPage, bool bActivateNext)
{
    if (nPage < 0 || nPage >= m_pages.size())
        return;
    CFlagScope switching(m_bSwitching);
    CPropertyPage* p = m_pages.takeAt(nPage);
    m_pTab->removeTab(nPage);
    p->m_pSheet = nullptr;
    p->m_bInit = false;
    p->setParent(nullptr);
    // With page 2 of 0 to 3 active, removing page 0 keeps the same page active as index 1.
    // Removing page 3 while it is active sets m_nActive to -1 and then tries min(3, 2) = 2;
    // Activate then has no old page to return to.
    if (nPage < m_nActive)
        --m_nActive;
    else if (nPage == m_nActive)
    {
        m_nActive = -1;
        if (bActivateNext && !m_pages.isEmpty() && (m_bRunning || m_bChild))
            Activate(std::min(nPage, int(m_pages.size()) - 1));
    }
    if (m_nActive >= 0)
        m_pTab->setCurrentIndex(m_nActive);
}

CPropertyPage* CPropertySheet::GetPage(int nPage) const
{
    return nPage >= 0 && nPage < m_pages.size() ? m_pages[nPage] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* pPage) const
{
    return int(m_pages.indexOf(pPage));
}

CPropertyPage* CPropertySheet::GetActivePage() const
{
    return GetPage(m_nActive);
}

bool CPropertySheet::SetActivePage(int nPage)
{
    if (nPage < 0 || nPage >= m_pages.size())
        return false;
    // Outside a run there is no page to leave, so the index is just kept for StartRun.
    if (!m_bRunning && !m_bChild)
    {
        m_nStartPage = nPage;
        return true;
    }
    if (nPage == m_nActive)
        return true;
    if (CPropertyPage* pOld = GetActivePage(); pOld && pOld->m_bInit && !pOld->OnKillActive())
        return false;
    return Activate(nPage);
}

bool CPropertySheet::SetActivePage(CPropertyPage* pPage)
{
    return SetActivePage(GetPageIndex(pPage));
}

bool CPropertySheet::Activate(int nPage)
{
    CPropertyPage* p = GetPage(nPage);
    if (!p)
        return false;
    QPointer<CPropertySheet> self(this);
    if (!p->m_bInit)
    {
        // Set before the call, so that an Activate from inside OnInitDialog does not initialise
        // the page twice. The callback may also add or remove pages, which is why the index is
        // looked up again.
        p->m_bInit = true;
        p->OnInitDialog();
        if (!self || GetPageIndex(p) < 0)
            return false;
        nPage = GetPageIndex(p);
    }
    const int nOld = m_nActive;
    {
        CFlagScope switching(m_bSwitching);
        m_pTab->setCurrentIndex(nPage);
    }
    // The index and the default buttons are set before OnSetActive: the page already counts as
    // active there, and buttons it chooses with SetWizardButtons are not overwritten.
    m_nActive = nPage;
    if (m_bWizard)
        UpdateWizardButtons(DefaultWizardButtons());
    if (!p->OnSetActive())
    {
        // A refusal puts tab, index and buttons back to the page left, without calling that page's
        // OnSetActive again. For the first page of a run nOld is -1, so the refusing page stays in
        // view.
        if (self && nOld >= 0 && nOld != nPage && nOld < m_pages.size())
        {
            CFlagScope switching(m_bSwitching);
            m_pTab->setCurrentIndex(nOld);
            m_nActive = nOld;
            if (m_bWizard)
                UpdateWizardButtons(DefaultWizardButtons());
        }
        return false;
    }
    if (!self)
        return false;
    emit ActivePageChanged(m_nActive);
    return true;
}

void CPropertySheet::OnTabChanged(int nPage)
{
    if (m_bSwitching || nPage == m_nActive)
        return;
    // The tab goes back until the page left has agreed; the switch runs outside the tab bar's
    // own handling, since the page may show a message box.
    {
        CFlagScope switching(m_bSwitching);
        m_pTab->setCurrentIndex(m_nActive);
    }
    // Held by pointer, not by index, since pages may come and go before the timer fires. A
    // destroyed page gives null; a removed one gives index -1, which SetActivePage rejects.
    QPointer<CPropertyPage> pTarget = GetPage(nPage);
    QTimer::singleShot(0, this, [this, pTarget] {
        if (pTarget)
            SetActivePage(pTarget.data());
    });
}

void CPropertySheet::SetWizardMode()
{
    m_bWizard = true;
    m_pTab->tabBar()->hide();
    m_pTab->setDocumentMode(true);
    m_pOk->hide();
    m_pBack->show();
    m_pNext->show();
    m_pOk->setDefault(false);
}

void CPropertySheet::SetWizardButtons(unsigned dwFlags)
{
    UpdateWizardButtons(dwFlags);
}

// With three pages, index 0 gives 0x2 (Next), index 1 gives 0x1 | 0x2 = 0x3, and index 2 gives 0x1
// | 0x4 = 0x5 (Back and Finish).
unsigned CPropertySheet::DefaultWizardButtons() const
{
    // Back past the first page, Next before the last, Finish on it.
    const unsigned dwBack = m_nActive > 0 ? unsigned(PSWIZB_BACK) : 0u;
    return dwBack | unsigned(m_nActive + 1 < m_pages.size() ? PSWIZB_NEXT : PSWIZB_FINISH);
}

void CPropertySheet::UpdateWizardButtons(unsigned dwFlags)
{
    if (!m_bWizard)
        return;
    m_pBack->setEnabled(dwFlags & PSWIZB_BACK);
    m_pNext->setEnabled(dwFlags & PSWIZB_NEXT);
    // PSWIZB_DISABLEDFINISH alone shows Finish greyed. When Next and Finish are both enabled,
    // Finish is the default button.
    m_pFinish->setVisible(dwFlags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH));
    m_pFinish->setEnabled(dwFlags & PSWIZB_FINISH);
    m_pFinish->setDefault(dwFlags & PSWIZB_FINISH);
    m_pNext->setDefault(!(dwFlags & PSWIZB_FINISH) && (dwFlags & PSWIZB_NEXT));
}

// The state is reset before any page callback, so an EndDialog called from a page's OnInitDialog
// still counts: DoModal sees m_bEnded and skips the loop.
void CPropertySheet::StartRun()
{
    m_bEnded = false;
    m_nResult = IDCANCEL;
    m_nActive = -1;
    for (CPropertyPage* p : std::as_const(m_pages))
        p->m_bInit = false;
    // Clamping needs at least one page, or the upper bound would be -1. A start page of 5 among
    // three pages becomes 2.
    if (!m_pages.isEmpty())
        Activate(std::clamp(m_nStartPage, 0, int(m_pages.size()) - 1));
    OnInitDialog();
}

bool CPropertySheet::OnInitDialog()
{
    return true;
}

int CPropertySheet::DoModal()
{
    // Pages may keep nodes across the run; engine steps that change the model wait for its end.
    CGpsDlg::CBusyMark busy;
    QPointer<CPropertySheet> self(this);
    QWidget* pOwner = m_pParentWnd ? m_pParentWnd.data() : GetAppMainWindow();
    if (pOwner && pOwner != this)
        setParent(pOwner, windowFlags() | Qt::Dialog);
    m_bRunning = true;
    StartRun();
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
    // Without a parent again, the sheet is not deleted along with its owner window, and DoModal
    // can attach it anew.
    setParent(nullptr, windowFlags() | Qt::Dialog);
    return m_nResult;
}

bool CPropertySheet::Create(QWidget* pParentWnd)
{
    if (m_bRunning || m_bChild)
        return false;
    m_bChild = true;
    setParent(pParentWnd, Qt::Widget);
    m_pButtonRow->hide();
    m_pTab->tabBar()->setUsesScrollButtons(true);
    layout()->setContentsMargins(0, 0, 0, 0);
    // Runs before show, so the first page is initialised and active when the sheet appears.
    StartRun();
    show();
    return true;
}

void CPropertySheet::EndDialog(int nResult)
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

QPushButton* CPropertySheet::GetButton(int nButton) const
{
    switch (nButton)
    {
    case PSBTN_BACK:
        return m_pBack;
    case PSBTN_NEXT:
        return m_pNext;
    case PSBTN_FINISH:
        return m_pFinish;
    case PSBTN_OK:
        return m_pOk;
    case PSBTN_CANCEL:
        return m_pCancel;
    default:
        return nullptr;
    }
}

void CPropertySheet::PressButton(int nButton)
{
    if (m_bChild || m_bEnded)
        return;
    QPushButton* pButton = GetButton(nButton);
    // isHidden asks about the button itself: it stays false while a page has hidden just the sheet
    // around it.
    if (!pButton || pButton->isHidden() || !pButton->isEnabled())
        return;
    switch (nButton)
    {
    case PSBTN_BACK:
        OnBack();
        break;
    case PSBTN_NEXT:
        OnNext();
        break;
    case PSBTN_FINISH:
        OnFinish();
        break;
    case PSBTN_OK:
        OnOKButton();
        break;
    case PSBTN_CANCEL:
        OnCancelButton();
        break;
    default:
        break;
    }
}

// In a wizard a visible Finish takes precedence over Next. PressButton still checks that it is
// enabled, so a greyed Finish makes Enter do nothing.
void CPropertySheet::accept()
{
    // Enter without a default button; a child sheet has no buttons.
    if (!m_bChild)
        PressButton(m_bWizard ? (m_pFinish->isVisible() ? PSBTN_FINISH : PSBTN_NEXT) : PSBTN_OK);
}

void CPropertySheet::reject()
{
    // Esc and the close box; a child sheet stays.
    if (!m_bChild)
        PressButton(PSBTN_CANCEL);
}

bool CPropertySheet::ApplyPages()
{
    QPointer<CPropertySheet> self(this);
    for (int i = 0; i < m_pages.size(); ++i)
    {
        CPropertyPage* p = m_pages[i];
        if (!p->m_bInit)
            continue;
        if (!p->OnApply())
        {
            // The refusing page comes forward without another OnKillActive of the active page,
            // which has already agreed. Pages applied before it are not rolled back and get
            // OnApply again at the next OK.
            if (self && i != m_nActive)
                Activate(i);
            return false;
        }
        if (!self)
            return false;
    }
    return true;
}

void CPropertySheet::OnOKButton()
{
    QPointer<CPropertySheet> self(this);
    if (CPropertyPage* p = GetActivePage(); p && !p->OnKillActive())
        return;
    if (self && ApplyPages() && self)
        EndDialog(IDOK);
}

void CPropertySheet::OnCancelButton()
{
    QPointer<CPropertySheet> self(this);
    if (CPropertyPage* p = GetActivePage(); p && !p->OnQueryCancel())
        return;
    if (!self)
        return;
    for (int i = 0; i < m_pages.size() && self; ++i)
        if (m_pages[i]->m_bInit)
            m_pages[i]->OnCancel();
    if (self)
        EndDialog(IDCANCEL);
}

void CPropertySheet::OnBack()
{
    // Back does not call OnKillActive, so unfinished input does not hold the user here.
    CPropertyPage* p = GetActivePage();
    if (!p || p->OnWizardBack() == -1)
        return;
    if (m_nActive > 0)
        Activate(m_nActive - 1);
}

void CPropertySheet::OnNext()
{
    QPointer<CPropertySheet> self(this);
    CPropertyPage* p = GetActivePage();
    // OnWizardNext is asked before OnKillActive has saved the controls. Apart from -1 its answer
    // has no effect; the next page is the neighbour.
    if (!p || p->OnWizardNext() == -1 || !self)
        return;
    if (!p->OnKillActive() || !self)
        return;
    if (m_nActive + 1 < m_pages.size())
        Activate(m_nActive + 1);
}

void CPropertySheet::OnFinish()
{
    QPointer<CPropertySheet> self(this);
    CPropertyPage* p = GetActivePage();
    if (p && (!p->OnKillActive() || !self || !p->OnWizardFinish()))
        return;
    if (self && ApplyPages() && self)
        EndDialog(ID_WIZFINISH);
}

void CPropertySheet::done(int nResult)
{
    EndDialog(nResult);
}
