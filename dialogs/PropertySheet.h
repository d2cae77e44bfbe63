#pragma once
// Property sheets and their pages: a dialog with one tab per page and OK / Отмена, or a wizard
// (no tabs; "< Назад", "Далее >", "Готово", "Отмена").
//
//     CPropertySheet sheet(QStringLiteral("Транспортное средство"), pPanel);
//     CRegRoverPg reg;            // pages live beside the sheet; the sheet never owns them
//     CRoverNamePg name;
//     reg.SetValues(regValues);   // the owner hands each page its values ...
//     sheet.AddPage(&reg);
//     sheet.AddPage(&name);
//     if (sheet.DoModal() == IDOK) ... takes them back (GetValues) and only then changes the model ...
//
// What a page gets, in this order:
// - OnInitDialog when the page is first shown in a run (the base loads the controls with
//   UpdateData(false)), then OnSetActive at every activation (false: the sheet stays on the page
//   it came from). A page that is never shown is never initialised.
// - OnKillActive when the user leaves it: a tab switch, Next, Finish, OK. The base saves the
//   controls with UpdateData(true); false keeps the user on the page with the input as typed
//   (the page shows its own message first).
// - OK: OnKillActive of the active page, then OnApply of every initialised page in tab order
//   (the base calls OnOK and answers true; false makes that page active and keeps the sheet
//   open), then DoModal answers IDOK.
// - Cancel, Esc, the close box: OnQueryCancel of the active page (false keeps the sheet), then
//   OnCancel of every initialised page; DoModal answers IDCANCEL.
// - Wizard (SetWizardMode before DoModal): Back calls OnWizardBack (-1 stays, else the page
//   before); Next calls OnWizardNext (-1 stays), then OnKillActive, then shows the next page;
//   Finish calls OnKillActive and OnWizardFinish (false stays), then OnApply of every initialised
//   page as for OK; DoModal answers ID_WIZFINISH. By default Back is enabled past the first
//   page, Next before the last and Finish on the last; OnSetActive may call SetWizardButtons.
//
// Clicks on check boxes and radio buttons that must see the new state read the controls back
// from QTimer::singleShot(0, ...), after the control has finished its own handling.
//
// A page may hide the sheet for a while (to pick a point on the map) and show it again; the run
// goes on. The whole modal run holds the tree panel's busy mark (CGpsDlg::CBusyMark); a page that keeps a
// node across a nested dialog or a pumped wait finds it again by kind and id afterwards. The
// sheet is a child of its parent window only while it runs (Create makes a lasting child sheet).
// The test hook of DialogHooks.h receives the sheet as its loop starts; tests press its buttons
// with PressButton or through GetButton.

#include "dialogs/DataExchange.h"
#include "dialogs/DialogHooks.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

class CPropertySheet;
class QEventLoop;
class QPushButton;
class QTabWidget;

// PressButton's buttons.
enum : int
{
    PSBTN_BACK = 0,
    PSBTN_NEXT = 1,
    PSBTN_FINISH = 2,
    PSBTN_OK = 3,
    PSBTN_CANCEL = 5,
};

// SetWizardButtons' flags.
enum : unsigned
{
    PSWIZB_BACK = 0x1,
    PSWIZB_NEXT = 0x2,
    PSWIZB_FINISH = 0x4,
    PSWIZB_DISABLEDFINISH = 0x8,
};

class CPropertyPage : public QWidget
{
    Q_OBJECT
public:
    // strCaption: the tab's text. A page builds its controls in its constructor.
    explicit CPropertyPage(const QString& strCaption = QString(), QWidget* pParent = nullptr);
    ~CPropertyPage() override;

    QString GetCaption() const { return m_strCaption; }
    void SetCaption(const QString& strCaption);
    // The sheet the page is in, or null.
    CPropertySheet* GetSheet() const { return m_pSheet; }
    // OnInitDialog ran in this run of the sheet.
    bool IsInitialised() const { return m_bInit; }
    bool UpdateData(bool bSaveAndValidate = true);

    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual bool OnSetActive();
    virtual bool OnKillActive();
    virtual bool OnApply();
    virtual void OnOK();
    virtual void OnCancel();
    virtual bool OnQueryCancel();
    virtual int OnWizardBack();
    virtual int OnWizardNext();
    virtual bool OnWizardFinish();

private:
    friend class CPropertySheet;
    QString m_strCaption;
    QPointer<CPropertySheet> m_pSheet;
    bool m_bInit = false;
};

class CPropertySheet : public QDialog
{
    Q_OBJECT
public:
    // pParentWnd: the window the sheet belongs to while it runs (null: the main window);
    // nSelectPage: the page shown first.
    explicit CPropertySheet(const QString& strCaption = QString(), QWidget* pParentWnd = nullptr, int nSelectPage = 0);
    // The pages are left to their owners.
    ~CPropertySheet() override;

    // Pages are not owned; a page that is destroyed leaves the sheet by itself.
    void AddPage(CPropertyPage* pPage);
    void RemovePage(CPropertyPage* pPage);
    void RemovePage(int nPage);
    int GetPageCount() const { return int(m_pages.size()); }
    CPropertyPage* GetPage(int nPage) const;
    int GetPageIndex(CPropertyPage* pPage) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return m_nActive; }
    // Leaves the active page (its OnKillActive may refuse) and shows nPage; false when refused.
    bool SetActivePage(int nPage);
    bool SetActivePage(CPropertyPage* pPage);

    void SetTitle(const QString& strTitle) { setWindowTitle(strTitle); }
    void SetWizardMode();
    bool IsWizardMode() const { return m_bWizard; }
    void SetWizardButtons(unsigned dwFlags);

    // Runs the sheet modally: IDOK, IDCANCEL or ID_WIZFINISH.
    virtual int DoModal();
    // A lasting child sheet inside pParentWnd: tabs without buttons, shown at once.
    bool Create(QWidget* pParentWnd);
    // As if the user pressed the button (PSBTN_*); a button the sheet does not show does nothing.
    void PressButton(int nButton);
    // Ends the modal run with nResult, without asking the pages.
    void EndDialog(int nResult);

    QTabWidget* GetTabControl() const { return m_pTab; }
    // The button of PSBTN_*, or null.
    QPushButton* GetButton(int nButton) const;

    void accept() override;
    void reject() override;
    // QDialog's way to end the run, as EndDialog.
    void done(int nResult) override;

signals:
    // Another page became active (index).
    void ActivePageChanged(int nPage);

protected:
    // After the first page is shown, before the loop starts (or at the end of Create).
    virtual bool OnInitDialog();

private:
    friend class CPropertyPage;
    void StartRun();
    void RemovePageAt(int nPage, bool bActivateNext);
    // Shows nPage without asking the page left; initialises it on its first showing.
    bool Activate(int nPage);
    void OnTabChanged(int nPage);
    void OnBack();
    void OnNext();
    void OnFinish();
    void OnOKButton();
    void OnCancelButton();
    bool ApplyPages();
    unsigned DefaultWizardButtons() const;
    void UpdateWizardButtons(unsigned dwFlags);

    QList<CPropertyPage*> m_pages;
    QTabWidget* m_pTab;
    QWidget* m_pButtonRow;
    QPushButton* m_pBack;
    QPushButton* m_pNext;
    QPushButton* m_pFinish;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
    QPointer<QWidget> m_pParentWnd;
    QPointer<QEventLoop> m_pLoop;
    int m_nStartPage;
    int m_nActive = -1;
    bool m_bWizard = false;
    bool m_bChild = false;
    bool m_bRunning = false;
    bool m_bEnded = false;
    bool m_bSwitching = false;  // the sheet itself changes the tab
    int m_nResult = IDCANCEL;
};
