// Property sheets and wizards driven through the test hook, offscreen: the page a check fails on
// keeps the user (tab switch, OK, Next) with the input as typed; pages are initialised when first
// shown and confirmed only when initialised; a refused cancel keeps the sheet; the busy mark
// holds through a run and a nested dialog.

#include "support/SheetTestSupport.h"

#include "core/Log.h"
#include "dialogs/Dialog.h"
#include "shell/GpsDlg.h"
#include "ui/ProgressWnd.h"

#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace {

// A dialog of another class is recorded as a failure and comes back as null.
CPropertySheet* Sheet(QDialog* pDlg)
{
    auto* p = qobject_cast<CPropertySheet*>(pDlg);
    EXPECT_NE(p, nullptr);
    return p;
}

// A small dialog with one number, for the nested runs.
class CNumberDlg : public CDialog
{
public:
    // The edit and the button get the dialog as parent, so Qt deletes them with it. The button is
    // the default one, which lets Return in the edit press it, and its click runs the dialog's
    // accept.
    CNumberDlg()
    {
        setWindowTitle(QStringLiteral("Число"));
        m_pEdit = new QLineEdit(this);
        m_pEdit->setObjectName(QStringLiteral("edtNumber"));
        auto* pOk = new QPushButton(QStringLiteral("OK"), this);
        pOk->setDefault(true);
        connect(pOk, &QPushButton::clicked, this, &CDialog::accept);
        auto* pLayout = new QVBoxLayout(this);
        pLayout->addWidget(m_pEdit);
        pLayout->addWidget(pOk);
    }
    // One exchange serves both directions: it puts m_dValue into the edit when the dialog opens
    // and reads the text back on accept. A text that is not a number fails here and leaves the
    // dialog open.
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, m_pEdit, m_dValue); }

    QLineEdit* m_pEdit;
    // The start value, shown as "2.5" when the dialog opens. It stays 2.5 after a failed exchange
    // or a cancel, which the tests use to see that nothing was read.
    double m_dValue = 2.5;
};

}  // namespace

TEST_F(SheetTest, AFailingPageKeepsTheUserAndTheSecondPageStartsOnlyWhenShown)
{
    CPropertySheet sheet(QStringLiteral("Две страницы"));
    // The pages are declared after the sheet and so are destroyed before it. The sheet has to let
    // go of a page that dies first, which PagesAndSheetMayGoInEitherOrder checks.
    CCountingPage first(QStringLiteral("Первая")), second(QStringLiteral("Вторая"));
    sheet.AddPage(&first);
    sheet.AddPage(&second);

    // DoModal blocks until the sheet ends, so the steps are registered beforehand and run from
    // inside it once the sheet is open. The captured locals outlive that run.
    OnOpen([&](QDialog* pDlg) {
        CPropertySheet* s = Sheet(pDlg);
        EXPECT_EQ(first.nInit, 1);
        EXPECT_EQ(second.nInit, 0);
        EXPECT_EQ(first.m_pEdit->text(), QStringLiteral("1"));

        // Not a number: a tab switch and OK both stay on the page, the text as typed.
        first.m_pEdit->setText(QStringLiteral("12abc"));
        s->GetTabControl()->setCurrentIndex(1);
        EXPECT_EQ(s->GetTabControl()->currentIndex(), 0) << "the tab goes back until the page agrees";
        // The tab index is back at once, but the message for a tab switch may come later, so the
        // test waits for it. After PressButton the box is expected immediately.
        ASSERT_TRUE(WaitFor([&] { return Boxes().size() == 1; }));
        EXPECT_EQ(Boxes().last(), QStringLiteral("Введите целое число."));
        s->PressButton(PSBTN_OK);
        ASSERT_EQ(Boxes().size(), 2);
        EXPECT_EQ(Boxes().last(), QStringLiteral("Введите целое число."));
        // The page's own check after the exchange.
        first.m_pEdit->setText(QStringLiteral("0"));
        // "0" passes the exchange as a whole number, and then the page's own rule refuses it. The
        // third box therefore carries a different text from the first two.
        s->PressButton(PSBTN_OK);
        ASSERT_EQ(Boxes().size(), 3);
        EXPECT_EQ(Boxes().last(), QStringLiteral("Значение должно быть больше 0"));

        EXPECT_TRUE(s->isVisible());
        EXPECT_EQ(s->GetActiveIndex(), 0);
        EXPECT_EQ(s->GetTabControl()->currentIndex(), 0);
        EXPECT_EQ(first.m_pEdit->text(), QStringLiteral("0"));
        EXPECT_EQ(second.nInit, 0);
        // Three refused attempts have gone by, and none of them may have reached the page's OnOK.
        EXPECT_EQ(first.nOK, 0);

        // Spaces around the number are accepted: " 7 " is read as 7, and this press of OK closes
        // the sheet.
        first.m_pEdit->setText(QStringLiteral(" 7 "));
        s->PressButton(PSBTN_OK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(first.m_nValue, 7);
    EXPECT_EQ(first.nOK, 1);
    EXPECT_EQ(second.nInit, 0) << "never shown, never initialised";
    EXPECT_EQ(second.nOK, 0) << "OnOK only for initialised pages";
    EXPECT_EQ(first.nCancel + second.nCancel, 0);
}

TEST_F(SheetTest, ATabSwitchInitialisesOnceAndOkConfirmsEveryShownPage)
{
    CPropertySheet sheet(QStringLiteral("Три страницы"));
    CCountingPage a(QStringLiteral("А")), b(QStringLiteral("Б")), c(QStringLiteral("В"));
    for (CCountingPage* p : {&a, &b, &c})
        sheet.AddPage(p);
    QList<int> changes;
    // Connected before DoModal so that the signal for the page shown at opening is recorded too.
    QObject::connect(&sheet, &CPropertySheet::ActivePageChanged, [&](int n) { changes << n; });

    OnOpen([&](QDialog* pDlg) {
        CPropertySheet* s = Sheet(pDlg);
        s->GetTabControl()->setCurrentIndex(1);
        // A switch through the tab control may take effect later, so the test waits for the active
        // index. SetActivePage below has switched by the time it returns.
        ASSERT_TRUE(WaitFor([&] { return s->GetActiveIndex() == 1; }));
        EXPECT_EQ(b.nInit, 1);
        EXPECT_EQ(a.nKillActive, 1);
        EXPECT_TRUE(s->SetActivePage(0));
        EXPECT_TRUE(s->SetActivePage(1));
        EXPECT_EQ(b.nInit, 1) << "initialised at its first showing only";
        // Counted once for the tab switch and once for SetActivePage(1), while the initialisation
        // count stays at 1.
        EXPECT_EQ(b.nSetActive, 2);
        b.m_pEdit->setText(QStringLiteral("42"));
        s->PressButton(PSBTN_OK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(b.m_nValue, 42);
    // The first page is confirmed although it is not in front when OK is pressed, because it was
    // shown earlier. The third page was not shown and is left out below.
    EXPECT_EQ(a.nOK, 1);
    EXPECT_EQ(b.nOK, 1);
    EXPECT_EQ(c.nOK, 0);
    EXPECT_EQ(c.nInit, 0);
    // The first 0 is the opening, the first 1 the tab switch, and the last 0 and 1 are the two
    // SetActivePage calls.
    EXPECT_EQ(changes, (QList<int>{0, 1, 0, 1}));
    EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(SheetTest, TheStartPageAndARefusedApplyKeepTheSheetOnThatPage)
{
    // A page whose confirmation fails (a route page without a ticked route) keeps the sheet open
    // and comes to the front.
    struct CRefusingPage : CCountingPage
    {
        using CCountingPage::CCountingPage;
        // Returning false is what stops the sheet from closing; the message only tells the user
        // why. Once bRefuse is cleared, the base class decides as for an ordinary page.
        bool OnApply() override
        {
            if (bRefuse)
            {
                AfxMessageBox(QStringLiteral("Маршрут не выбран"));
                return false;
            }
            return CCountingPage::OnApply();
        }
        // Starts refusing, so the first OK fails. The test clears it while the sheet is open and
        // presses OK again.
        bool bRefuse = true;
    };
    // The last argument is the index of the page shown first, so the sheet opens on "Период".
    CPropertySheet sheet(QStringLiteral("Маршрут"), nullptr, 1);
    CRefusingPage route(QStringLiteral("Маршрут"));
    CCountingPage period(QStringLiteral("Период"));
    sheet.AddPage(&route);
    sheet.AddPage(&period);

    OnOpen([&](QDialog* pDlg) {
        CPropertySheet* s = Sheet(pDlg);
        EXPECT_EQ(s->GetActiveIndex(), 1);
        EXPECT_EQ(route.nInit, 0);
        // The route page has to be shown once, or OK would pass it by as not initialised and its
        // refusal would not be met. Going back to page 1 then puts the other page in front for the
        // press.
        ASSERT_TRUE(s->SetActivePage(0));
        ASSERT_TRUE(s->SetActivePage(1));
        s->PressButton(PSBTN_OK);
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Маршрут не выбран")});
        EXPECT_TRUE(s->isVisible());
        // The refusal moved the active index from 1 to 0, so the user sees the page that objected.
        EXPECT_EQ(s->GetActiveIndex(), 0);
        route.bRefuse = false;
        s->PressButton(PSBTN_OK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // OK was pressed twice, yet each count is 1: the refused press confirmed neither page, not
    // even the one that had no objection.
    EXPECT_EQ(route.nOK, 1);
    EXPECT_EQ(period.nOK, 1);
}

TEST_F(SheetTest, AWizardGoesPageByPageAndEndsWithFinish)
{
    CPropertySheet sheet(QStringLiteral("Мастер"));
    CCountingPage a(QStringLiteral("А")), b(QStringLiteral("Б")), c(QStringLiteral("В"));
    for (CCountingPage* p : {&a, &b, &c})
        sheet.AddPage(p);
    // Set before DoModal, so the sheet opens with Back, Next and Finish in place of the tabs and
    // OK.
    sheet.SetWizardMode();

    OnOpen([&](QDialog* pDlg) {
        CPropertySheet* s = Sheet(pDlg);
        QPushButton* pBack = s->GetButton(PSBTN_BACK);
        QPushButton* pNext = s->GetButton(PSBTN_NEXT);
        QPushButton* pFinish = s->GetButton(PSBTN_FINISH);
        EXPECT_FALSE(s->GetTabControl()->tabBar()->isVisible());
        EXPECT_FALSE(s->GetButton(PSBTN_OK)->isVisible());
        EXPECT_FALSE(pBack->isEnabled());
        EXPECT_TRUE(pNext->isEnabled());
        EXPECT_FALSE(pFinish->isVisible());

        a.m_pEdit->setText(QStringLiteral("x"));
        s->PressButton(PSBTN_NEXT);
        EXPECT_EQ(s->GetActiveIndex(), 0) << "Next stays on a failing page";
        EXPECT_EQ(Boxes().size(), 1);
        a.m_pEdit->setText(QStringLiteral("3"));
        // A click on the real button, where the lines around it use PressButton; both ways must
        // lead to the same step.
        pNext->click();
        EXPECT_EQ(s->GetActiveIndex(), 1);
        EXPECT_TRUE(pBack->isEnabled());
        s->PressButton(PSBTN_BACK);
        EXPECT_EQ(s->GetActiveIndex(), 0);
        // Two steps from page 0 lead to page 2, the last one, where Next is disabled and Finish
        // appears.
        s->PressButton(PSBTN_NEXT);
        s->PressButton(PSBTN_NEXT);
        EXPECT_EQ(s->GetActiveIndex(), 2);
        EXPECT_FALSE(pNext->isEnabled());
        EXPECT_TRUE(pFinish->isVisible());
        EXPECT_TRUE(pFinish->isEnabled());
        // The page may take Finish away until its input is complete.
        s->SetWizardButtons(PSWIZB_BACK | PSWIZB_DISABLEDFINISH);
        // With Finish disabled the press must do nothing, even though it comes through PressButton
        // and not from the mouse.
        s->PressButton(PSBTN_FINISH);
        EXPECT_TRUE(s->isVisible());
        s->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        pFinish->click();
    });
    // A finished wizard returns its own code, not IDOK, so a caller that tests for IDOK would take
    // it for something else.
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
    EXPECT_EQ(a.m_nValue, 3);
    EXPECT_EQ(c.nWizardFinish, 1);
    // The first two pages were each shown twice because of the step back, but the sum stays at 3,
    // one initialisation for each page.
    EXPECT_EQ(a.nInit + b.nInit + c.nInit, 3);
    EXPECT_EQ(a.nOK + b.nOK + c.nOK, 3);
}

TEST_F(SheetTest, ARefusedCancelKeepsTheSheet)
{
    CPropertySheet sheet(QStringLiteral("Отмена"));
    CCountingPage a(QStringLiteral("А")), b(QStringLiteral("Б"));
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    // The page answers the sheet's question about cancelling with no until the test sets this back
    // to true.
    a.bAllowCancel = false;

    OnOpen([&](QDialog* pDlg) {
        CPropertySheet* s = Sheet(pDlg);
        a.m_pEdit->setText(QStringLiteral("typed"));
        // Three ways to leave the sheet follow: the Cancel button, Escape and closing the window.
        // Each must ask the page first, hence the count of 3. A path that skipped the question
        // would lose the typed text.
        s->PressButton(PSBTN_CANCEL);
        QTest::keyClick(s, Qt::Key_Escape);
        s->close();
        EXPECT_EQ(a.nQueryCancel, 3);
        EXPECT_TRUE(s->isVisible());
        EXPECT_EQ(a.nCancel, 0);
        EXPECT_EQ(a.m_pEdit->text(), QStringLiteral("typed"));
        a.bAllowCancel = true;
        QTest::keyClick(s, Qt::Key_Escape);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(a.nCancel, 1);
    EXPECT_EQ(b.nCancel, 0) << "only initialised pages hear of the cancel";
    EXPECT_EQ(a.nOK, 0);
    EXPECT_EQ(a.m_nValue, 1) << "nothing was read on cancel";
}

TEST_F(SheetTest, TheBusyMarkHoldsThroughTheRunAndANestedDialog)
{
    CPropertySheet sheet(QStringLiteral("Занято"));
    CCountingPage page(QStringLiteral("А"));
    sheet.AddPage(&page);
    CNumberDlg dlg;
    EXPECT_FALSE(CGpsDlg::IsBusy());

    bool bBusyInNested = false;
    // The two callbacks are used in the order they are registered, one for each dialog that opens:
    // this one for the sheet, the next for the nested dialog.
    OnOpen([&](QDialog* pDlg) {
        EXPECT_TRUE(CGpsDlg::IsBusy());
        // A page's button opens a dialog of its own.
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_DOUBLE_EQ(dlg.m_dValue, 0.75);
        // The end of the nested dialog must not clear the mark, since the sheet around it is still
        // running.
        EXPECT_TRUE(CGpsDlg::IsBusy());
        Sheet(pDlg)->PressButton(PSBTN_OK);
    });
    OnOpen([&](QDialog* pDlg) {
        // Kept in a local and checked after both dialogs have ended.
        bBusyInNested = CGpsDlg::IsBusy();
        EXPECT_EQ(pDlg, &dlg);
        EXPECT_EQ(dlg.m_pEdit->text(), QStringLiteral("2.5"));
        // A comma is accepted as the decimal separator: "0,75" is read as 0.75, although the start
        // value was shown with a point.
        dlg.m_pEdit->setText(QStringLiteral("0,75"));
        dlg.accept();
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_TRUE(bBusyInNested);
    EXPECT_FALSE(CGpsDlg::IsBusy());

    // A pumping progress window holds the mark from its making to its end.
    InstallDialogHooks(nullptr);
    {
        // The inner block matters: the mark is taken in the constructor, given up by
        // DestroyWindow, taken again by GoModal, and finally given up by the destructor at the
        // closing brace.
        CProgressWnd progress(nullptr, QStringLiteral("Ожидание"));
        EXPECT_TRUE(CGpsDlg::IsBusy());
        progress.PeekAndPump();
        progress.DestroyWindow();
        EXPECT_FALSE(CGpsDlg::IsBusy());
        EXPECT_TRUE(progress.GoModal(QStringLiteral("Снова")));
        EXPECT_TRUE(CGpsDlg::IsBusy());
    }
    EXPECT_FALSE(CGpsDlg::IsBusy());
    // These two settings belong to the whole process and not to one window, so they are cleared
    // for the tests that follow.
    CProgressWnd::SetRunMarker(nullptr);
    SetMessageBoxWindow(nullptr);
}

TEST_F(SheetTest, ADialogKeepsItsInputOnAFailedCheckAndCanEndBeforeItShows)
{
    CNumberDlg dlg;
    OnOpen([&](QDialog*) {
        dlg.m_pEdit->setText(QStringLiteral("1,2,3"));
        // Return in the edit presses the default OK button and so runs the exchange. "1,2,3" is
        // not a number, so the dialog stays open with the text as typed until Escape ends it.
        QTest::keyClick(dlg.m_pEdit, Qt::Key_Return);
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Введите число.")});
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.m_pEdit->text(), QStringLiteral("1,2,3"));
        QTest::keyClick(&dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_DOUBLE_EQ(dlg.m_dValue, 2.5);

    // A dialog that ends in OnInitDialog never shows.
    struct CAtOnce : CDialog
    {
        // EndDialog is called before the dialog is shown. DoModal must then return IDNO at once,
        // without showing the window or waiting for input.
        bool OnInitDialog() override
        {
            EndDialog(IDNO);
            return true;
        }
    } atOnce;
    EXPECT_EQ(atOnce.DoModal(), IDNO);
    EXPECT_FALSE(atOnce.isVisible());
}

TEST_F(SheetTest, PagesAndSheetMayGoInEitherOrder)
{
    // On the heap, so that the test can destroy this page while the sheet is running. The second
    // page is declared outside the inner block and so outlives the sheet.
    auto pFirst = std::make_unique<CCountingPage>(QStringLiteral("А"));
    CCountingPage second(QStringLiteral("Б"));
    {
        CPropertySheet sheet(QStringLiteral("Порядок"));
        sheet.AddPage(pFirst.get());
        sheet.AddPage(&second);
        OnOpen([&](QDialog* pDlg) {
            CPropertySheet* s = Sheet(pDlg);
            // The first page goes while it is shown: the sheet shows the next one.
            s->RemovePage(pFirst.get());
            EXPECT_EQ(s->GetPageCount(), 1);
            EXPECT_EQ(s->GetActivePage(), &second);
            EXPECT_EQ(second.nInit, 1);
            // The page is put back and then destroyed while it belongs to the sheet. Both the page
            // count and the tab count must fall to 1 again, or the sheet would keep a tab for a
            // page that is gone.
            s->AddPage(pFirst.get());
            pFirst.reset();
            EXPECT_EQ(s->GetPageCount(), 1);
            EXPECT_EQ(s->GetTabControl()->count(), 1);
            s->PressButton(PSBTN_OK);
        });
        EXPECT_EQ(sheet.DoModal(), IDOK);
    }
    // The sheet went first; the page is still whole.
    EXPECT_EQ(second.GetSheet(), nullptr);
    // The sheet must give up its parenthood before it is destroyed. Qt deletes the children of a
    // dying widget, and this page lives on the stack.
    EXPECT_EQ(second.parentWidget(), nullptr);
    EXPECT_EQ(second.nOK, 1);
}

TEST_F(SheetTest, ASheetHiddenByItsPageRunsOn)
{
    // The control-point editor hides its sheet while the point is picked on the map.
    CPropertySheet sheet(QStringLiteral("Точка"));
    CCountingPage page(QStringLiteral("Точка"));
    sheet.AddPage(&page);
    bool bShownAgain = false;
    OnOpen([&](QDialog* pDlg) {
        // Hiding a QDialog ends a plain exec(), so this checks that DoModal goes on waiting while
        // the sheet is out of sight.
        pDlg->hide();
        EXPECT_TRUE(CGpsDlg::IsBusy());
        // The zero timer fires once control is back in the event loop, which proves that the
        // hidden sheet's run is still going. pDlg is captured by value because it is a parameter
        // of the outer callback, which has returned by then.
        QTimer::singleShot(0, pDlg, [&, pDlg] {
            pDlg->show();
            bShownAgain = pDlg->isVisible() && pDlg->isModal();
            Sheet(pDlg)->PressButton(PSBTN_OK);
        });
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_TRUE(bShownAgain);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(CGpsDlg::IsBusy());
}
