// The program's language under LC_ALL=C.UTF-8 (the test main's environment, as the demo's and
// many desktops' default): after the program's own start, the history, summary and visits
// pages show their dates as dd.MM.yyyy and Qt's standard dialogs read in Russian.

#include "SettingsAppFixture.h"

#include "dialogs/GroupPages.h"
#include "dialogs/ReportParamPages.h"

#include <QColorDialog>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLocale>
#include <QRegularExpression>

class LanguageTest : public SettingsAppTest
{
protected:
    // The text of the page's first date picker while its sheet is open.
    QString StartDateText(CPropertyPage& page)
    {
        QString text;
        m_steps.OnOpen([&](QDialog* pDlg) {
            auto* pStartDate = page.findChild<QDateEdit*>(QStringLiteral("startDate"));
            EXPECT_NE(pStartDate, nullptr);
            text = pStartDate ? pStartDate->text() : QString();
            static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_CANCEL);
        });
        CPropertySheet sheet(page.windowTitle(), m_app->GetMainWnd());
        sheet.AddPage(&page);
        sheet.DoModal();
        return text;
    }
};

TEST_F(LanguageTest, DatesReadDayMonthYearAndStandardButtonsReadInRussian)
{
    // The environment says C; the program says Russian.
    ASSERT_EQ(QLocale::system().language(), QLocale::C);
    EXPECT_EQ(QLocale().language(), QLocale::Russian);

    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    CPeriodPg history;
    CPeriodPg::Values period;
    period.tPeriodStart = CTime32(2026, 12, 15, 8, 30, 0);
    period.tPeriodEnd = CTime32(2026, 12, 16, 8, 30, 0);
    history.SetValues(period);
    EXPECT_EQ(StartDateText(history), QStringLiteral("15.12.2026"));
    CGroupRunPg summary;
    EXPECT_EQ(StartDateText(summary), today);
    CCtrlPtRepPg visits;
    visits.SetDb(&Db());
    EXPECT_EQ(StartDateText(visits), today);
    // The calendar of a picker names its months in Russian.
    EXPECT_EQ(QLocale().standaloneMonthName(12).toLower(), QStringLiteral("декабрь"));

    // A standard dialog of Qt's own.
    QColorDialog colours;
    colours.show();
    auto* pButtons = colours.findChild<QDialogButtonBox*>();
    ASSERT_NE(pButtons, nullptr);
    ASSERT_NE(pButtons->button(QDialogButtonBox::Cancel), nullptr);
    EXPECT_EQ(pButtons->button(QDialogButtonBox::Cancel)->text().remove(u'&'), QStringLiteral("Отмена"));
    colours.close();
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No);
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text().remove(u'&'), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QDialogButtonBox::No)->text().remove(u'&'), QStringLiteral("Нет"));
}
