// The group and period pages and the find and recalculation dialogs offscreen, driven through
// the test hook: the period check as a table in Moscow and on a DST day in Berlin, the relative
// switch, the relative offsets, the mileage button over a data file, the new-group name, the
// find dialog's enabling and focus and the recalculation days.

#include "support/SheetTestSupport.h"

#include "support/RoverFileFixture.h"
#include "dialogs/GroupPages.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "support/TestSupport.h"
#include "trackdb/GpsDb.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimeEdit>

namespace {

CPropertySheet* Sheet(QDialog* pDlg)
{
    auto* p = qobject_cast<CPropertySheet*>(pDlg);
    EXPECT_NE(p, nullptr);
    return p;
}

// Searches the whole tree under pParent by object name, not just the direct children. A name that
// is missing, or that belongs to another widget class, is reported with the name and gives null.
template <class T>
T* Child(QWidget* pParent, const char* pszName)
{
    T* p = pParent->findChild<T*>(QLatin1String(pszName));
    EXPECT_NE(p, nullptr) << pszName;
    return p;
}

// The period pickers of a page.
QDateEdit* StartDate(QWidget* pPage)
{
    return Child<QDateEdit>(pPage, "startDate");
}
QTimeEdit* StartTime(QWidget* pPage)
{
    return Child<QTimeEdit>(pPage, "startTime");
}
QDateEdit* EndDate(QWidget* pPage)
{
    return Child<QDateEdit>(pPage, "endDate");
}
QTimeEdit* EndTime(QWidget* pPage)
{
    return Child<QTimeEdit>(pPage, "endTime");
}

// Goes through the pickers themselves, so the page reacts as it does to a user. The fields are set
// one after another, and the page may briefly hold a mixed period between them.
void SetPeriod(QWidget* pPage, QDate start, QTime tStart, QDate end, QTime tEnd)
{
    StartDate(pPage)->setDate(start);
    StartTime(pPage)->setTime(tStart);
    EndDate(pPage)->setDate(end);
    EndTime(pPage)->setTime(tEnd);
}

}  // namespace

class GroupPagesTest : public SheetTest
{
};

TEST_F(GroupPagesTest, PeriodCheckTakesTheNextMidnightFromTheCalendar)
{
    const QString badEnd = QStringLiteral("Неправильная дата конца периода.");
    const QString reversed = QStringLiteral("Период задан неправильно: конец периода должен быть позже начала.");
    struct Zone
    {
        const char* tz;
        int y, m, d;  // today; Berlin's is 23 hours long
    };
    struct Case
    {
        int nEndDay;  // days after today
        QTime start;
        QTime end;
        QString message;
    };
    // The end may be the midnight that closes today, but not a second later, and an end equal to
    // the start passes. In Berlin on 29 March the day has 23 hours, so midnight plus 86400 seconds
    // would be 01:00 of the next day. The 00:30 row would then pass; it is refused because the
    // limit comes from the calendar.
    const Case cases[] = {
        {1, QTime(0, 0), QTime(0, 0, 0), QString()},
        {1, QTime(0, 0), QTime(0, 0, 1), badEnd},
        {1, QTime(0, 0), QTime(0, 30), badEnd},  // inside the next day even where it has 23 hours
        {0, QTime(10, 0), QTime(9, 0), reversed},
        {0, QTime(10, 0), QTime(10, 0), QString()},
        {0, QTime(0, 0), QTime(23, 59, 59), QString()},
        {2, QTime(0, 0), QTime(0, 0), badEnd},
    };
    for (const Zone& z : {Zone{"Europe/Moscow", 2026, 12, 15}, Zone{"Europe/Berlin", 2026, 3, 29}})
    {
        // The zone must be set before the time below is built, since the constructor takes local
        // calendar fields. The clock is then held at that noon, so "today" can't change during the
        // test.
        ScopedTimeZone zone(z.tz);
        const CTime32 now(z.y, z.m, z.d, 12, 0, 0);
        ScopedClock clock(now.GetTime());
        const QDate today(z.y, z.m, z.d);
        for (const Case& c : cases)
        {
            m_pScript->ClearBoxes();
            CPropertySheet sheet(QStringLiteral("Пробег автомобилей за период"));
            CGroupRunPg page;
            sheet.AddPage(&page);
            OnOpen([&](QDialog* pDlg) {
                // Today's defaults first.
                EXPECT_EQ(StartDate(&page)->date(), today);
                // The default end is the last second of the day and not the next midnight, though
                // the check accepts both.
                EXPECT_EQ(EndTime(&page)->time(), QTime(23, 59, 59));
                SetPeriod(&page, today, c.start, today.addDays(c.nEndDay), c.end);
                Sheet(pDlg)->PressButton(PSBTN_OK);
                // A refused period leaves the sheet open, and it has to be cancelled for DoModal
                // to return. That is why IDCANCEL below stands for a refusal and IDOK for an
                // accepted period.
                if (pDlg->isVisible())
                    Sheet(pDlg)->PressButton(PSBTN_CANCEL);
            });
            const int nResult = sheet.DoModal();
            const std::string what = std::string(z.tz) + " +" + std::to_string(c.nEndDay) + " " +
                                     c.end.toString().toStdString();
            if (c.message.isEmpty())
            {
                EXPECT_EQ(nResult, IDOK) << what;
                EXPECT_TRUE(Boxes().isEmpty()) << what;
                EXPECT_EQ(page.GetValues().tPeriodStart, CTime32(z.y, z.m, z.d, c.start.hour(), c.start.minute(), 0)) << what;
                // The expected end is built from calendar fields too, with the day number raised
                // by nEndDay, so it is right on the short Berlin day where adding 86400 seconds is
                // not.
                EXPECT_EQ(page.GetValues().tPeriodEnd.GetTime(),
                          CTime32(z.y, z.m, z.d + c.nEndDay, c.end.hour(), c.end.minute(), c.end.second()).GetTime())
                    << what;
            }
            else
            {
                EXPECT_EQ(nResult, IDCANCEL) << what;
                EXPECT_EQ(Boxes(), QStringList{c.message}) << what;
            }
        }
    }
}

TEST_F(GroupPagesTest, GroupRunPageListsTheGroupsVehicles)
{
    // Declared before the page, so it is destroyed after it: the page is given a plain pointer to
    // the group.
    CGpsFirmInfo group;
    for (const char* psz : {"Первый", "Второй"})
    {
        auto p = std::make_unique<CGpsRoverInfo>();
        p->m_strName = QString::fromUtf8(psz);
        group.m_aRovers.push_back(std::move(p));
    }
    CPropertySheet sheet(QStringLiteral("Пробег автомобилей за период"));
    CGroupRunPg page;
    page.SetGroup(&group);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        auto* pList = Child<QTableWidget>(&page, "list");
        ASSERT_EQ(pList->rowCount(), 2);
        EXPECT_EQ(pList->item(0, 0)->text(), QStringLiteral("Первый"));
        EXPECT_EQ(pList->item(1, 0)->text(), QStringLiteral("Второй"));
        Sheet(pDlg)->PressButton(PSBTN_OK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // No relative period was asked for, so both offsets stay at zero after OK.
    EXPECT_EQ(page.GetValues().nStartOffset, 0);
    EXPECT_EQ(page.GetValues().nEndOffset, 0);
}

TEST_F(GroupPagesTest, StartDateSwitchesRelativeByWholeCalendarDays)
{
    struct Case
    {
        const char* tz;
        QDate today;
        int nDaysBack;
        bool bRelative;
    };
    // The switch goes on for a start up to two calendar days back and off from three. From 27 to
    // 30 March 2026 Berlin counts 71 hours, and 71 / 24 gives 2 whole days. A count by hours would
    // take the third row for relative.
    const Case cases[] = {
        {"Europe/Moscow", QDate(2026, 12, 15), 2, true},
        {"Europe/Moscow", QDate(2026, 12, 15), 3, false},
        // Three days back across the spring change are 71 hours, still three days.
        {"Europe/Berlin", QDate(2026, 3, 30), 3, false},
        {"Europe/Berlin", QDate(2026, 3, 30), 2, true},
    };
    for (const Case& c : cases)
    {
        ScopedTimeZone zone(c.tz);
        ScopedClock clock(CTime32(c.today.year(), c.today.month(), c.today.day(), 9, 0, 0).GetTime());
        CPropertySheet sheet(QStringLiteral("История перемещений"));
        CPeriodPg page;
        CPeriodPg::Values values;
        // Starts from the opposite of the expected state, so a page that left the box alone would
        // fail the check.
        values.bRelative = !c.bRelative;
        values.nStartOffset = 86399;
        page.SetValues(values);
        sheet.AddPage(&page);
        OnOpen([&](QDialog* pDlg) {
            EndDate(&page)->setDate(c.today);
            // This is the change that sets the box. The end date goes first, so the last word
            // belongs to the start date.
            StartDate(&page)->setDate(c.today.addDays(-c.nDaysBack));
            auto* pRelative = Child<QCheckBox>(&page, "relative");
            EXPECT_EQ(pRelative->isChecked(), c.bRelative) << c.tz << " " << c.nDaysBack;
            // The user may change the box afterwards; a time picker does not switch it.
            pRelative->setChecked(!c.bRelative);
            // The box was just set against the rule by hand. Changing the time must leave it so,
            // otherwise the user's choice would be lost at the next edit.
            StartTime(&page)->setTime(QTime(1, 0));
            EXPECT_EQ(pRelative->isChecked(), !c.bRelative);
            Sheet(pDlg)->PressButton(PSBTN_CANCEL);
        });
        sheet.DoModal();
    }
}

TEST_F(GroupPagesTest, RelativeOffsetsShowTodayOnAnyDay)
{
    // Named members, not structured bindings: the lambda below takes them, which older
    // compilers allow of variables only.
    const struct
    {
        const char* tz;
        int y, m, d;
    } cases[] = {{"Europe/Moscow", 2026, 12, 15}, {"Europe/Berlin", 2026, 7, 10}};
    for (const auto& c : cases)
    {
        const char* const tz = c.tz;
        const int y = c.y, m = c.m, d = c.d;
        ScopedTimeZone zone(tz);
        const CTime32 now(y, m, d, 15, 30, 0);
        ScopedClock clock(now.GetTime());
        CPropertySheet sheet(QStringLiteral("История перемещений"));
        CPeriodPg page;
        CPeriodPg::Values values;
        values.bRelative = true;
        // Offsets count back from the last second of today: 86399 gives 00:00:00 and 0 gives
        // 23:59:59. The clock stands at 15:30, so an offset taken from the present moment would
        // show up as other times.
        values.nStartOffset = 86399;
        values.nEndOffset = 0;
        page.SetValues(values);
        sheet.AddPage(&page);
        OnOpen([&](QDialog* pDlg) {
            EXPECT_EQ(StartDate(&page)->date(), QDate(y, m, d));
            EXPECT_EQ(EndDate(&page)->date(), QDate(y, m, d));
            EXPECT_EQ(StartTime(&page)->time(), QTime(0, 0, 0));
            EXPECT_EQ(EndTime(&page)->time(), QTime(23, 59, 59));
            EXPECT_TRUE(Child<QCheckBox>(&page, "relative")->isChecked());
            Sheet(pDlg)->PressButton(PSBTN_OK);
        });
        ASSERT_EQ(sheet.DoModal(), IDOK) << tz;
        EXPECT_EQ(page.GetValues().tPeriodStart, CTime32(y, m, d, 0, 0, 0)) << tz;
        EXPECT_EQ(page.GetValues().tPeriodEnd, CTime32(y, m, d, 23, 59, 59)) << tz;
        // The offsets come back as they went in, next to the absolute times they stand for, so a
        // stored relative period doesn't drift when it is opened and saved.
        EXPECT_EQ(page.GetValues().nStartOffset, 86399) << tz;
        EXPECT_EQ(page.GetValues().nEndOffset, 0);
    }
}

// A stored relative period shows the days it names and is stored back unchanged, also when a
// clock change lies between those days and today; the query made from the page's offsets
// (as the history command makes it) covers the same days.
TEST_F(GroupPagesTest, RelativePeriodsKeepTheirDaysAcrossAClockChange)
{
    struct Case
    {
        const char* tz;
        int y, m, d;      // today, after a clock change
        int nFrom, nTo;   // whole days back
    } const cases[] = {
        {"Europe/Berlin", 2026, 10, 27, 1, 1},   {"Europe/Berlin", 2026, 11, 2, 13, 0},
        {"America/New_York", 2026, 3, 10, 3, 1}, {"Australia/Sydney", 2026, 4, 7, 4, 2},
        {"Europe/Moscow", 2026, 3, 31, 3, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tz);
        ScopedTimeZone zone(c.tz);
        ScopedClock clock(CTime32(c.y, c.m, c.d, 11, 0, 0).GetTime());
        const QDate today(c.y, c.m, c.d);
        CPropertySheet sheet(QStringLiteral("История перемещений"));
        CPeriodPg page;
        CPeriodPg::Values values;
        values.bRelative = true;
        // Whole days back plus the length of a day less one second reaches the midnight that
        // starts the day. For 13 days this is 13 * 86400 + 86399 = 1209599.
        values.nStartOffset = c.nFrom * 86400 + 86399;
        values.nEndOffset = c.nTo * 86400;
        page.SetValues(values);
        sheet.AddPage(&page);
        OnOpen([&](QDialog* pDlg) {
            // The day part of an offset is counted on the calendar. From 2 November back to 20
            // October Berlin has one hour more than 1209599 seconds reach, so plain subtraction
            // from 23:59:59 would give 01:00 and not 00:00.
            EXPECT_EQ(StartDate(&page)->date(), today.addDays(-c.nFrom));
            EXPECT_EQ(StartTime(&page)->time(), QTime(0, 0, 0));
            EXPECT_EQ(EndDate(&page)->date(), today.addDays(-c.nTo));
            EXPECT_EQ(EndTime(&page)->time(), QTime(23, 59, 59));
            Sheet(pDlg)->PressButton(PSBTN_OK);
        });
        ASSERT_EQ(sheet.DoModal(), IDOK);
        EXPECT_EQ(page.GetValues().nStartOffset, c.nFrom * 86400 + 86399);
        EXPECT_EQ(page.GetValues().nEndOffset, c.nTo * 86400);
        // The query gets nothing but the two offsets and works out its interval by itself. It must
        // reach the same times as the page, or the history would cover other hours than the page
        // showed.
        CGpsCondition query;
        query.nFromBack = page.GetValues().nStartOffset;
        query.nToBack = page.GetValues().nEndOffset;
        query.UpdateInterval();
        // The day number may fall below 1: 2 November less 13 days is day -11, which the
        // constructor has to carry back to 20 October.
        EXPECT_EQ(query.tFrom, CTime32(c.y, c.m, c.d - c.nFrom, 0, 0, 0));
        EXPECT_EQ(query.tTo, CTime32(c.y, c.m, c.d - c.nTo, 23, 59, 59));
        EXPECT_EQ(query.tFrom, page.GetValues().tPeriodStart);
        EXPECT_EQ(query.tTo, page.GetValues().tPeriodEnd);
    }
}

TEST_F(GroupPagesTest, MileageButtonChecksThePeriodThenReadsTheDataFile)
{
    ScopedTimeZone zone("Europe/Moscow");
    const int32_t now = fixture::LocalTime(2026, 12, 15, 18);
    ScopedClock clock(now);
    const QString dir = QDir::currentPath();
    constexpr int32_t kId = 4321;
    // Five fixes 500 m apart eastwards this morning: 2 km.
    fixture::File data;
    data.id = kId;
    data.entries = fixture::CalendarSlots(now, 200, 400);
    // One fix a minute from 9:00 to 9:04. The period checks below cut this list by time, so the
    // minutes matter as much as the places.
    std::vector<fixture::Rec> recs;
    for (int i = 0; i < 5; i++)
    {
        fixture::Rec r;
        r.t = fixture::LocalTime(2026, 12, 15, 9, i);
        r.lat = fixture::Pack(55, 45.0);
        // Turns metres into minutes of longitude, with 62.8 km to a degree at this latitude: 500 m
        // are about 0.478 minutes. The last fix is at about 37.9 minutes, below 60, so the degrees
        // stay 37.
        r.lon = fixture::Pack(37, 36.0 + 500.0 * i / 62.8 * 0.001 * 60);
        r.x = 1000 + 500 * i;
        r.y = 2000;
        recs.push_back(r);
    }
    // All five fixes go into the slot that holds the first, which is right because they lie within
    // one day.
    for (fixture::Slot& s : data.entries)
        if (s.t0 <= recs.front().t && recs.front().t < s.t1)
            s.block = fixture::Block(2, recs);
    data.tFirst = recs.front().t;
    data.tLast = recs.back().t;
    {
        // The braces around this close the file, and so write it out, before the database opens
        // the same path below.
        QFile f(CGpsRoverFile::GetFileName(dir, kId, false));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fixture::Write(data));
    }
    CGpsDb db(nullptr, nullptr);
    ASSERT_TRUE(db.NewDatabase(dir));
    auto* pGroup = new CGpsFirmInfo;
    pGroup->m_nID = 1;
    db.AddFirm(pGroup);
    CGpsRoverInfo* pRover = pGroup->GetRover(kId);
    ASSERT_NE(pRover->GetFile(), nullptr);

    CPropertySheet sheet(QStringLiteral("История перемещений"));
    CPeriodPg page;
    page.SetRover(pRover);
    CPeriodPg::Values values;
    values.bRelative = true;
    values.nStartOffset = 86399;
    page.SetValues(values);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        const QDate today(2026, 12, 15);
        auto* pMileage = Child<QPushButton>(&page, "mileage");
        auto* pRun = Child<QLineEdit>(&page, "run");
        // The period is reversed, so the button must report it and leave the mileage empty.
        // Nothing was read before this, which is why an empty field is proof enough.
        SetPeriod(&page, today, QTime(12, 0), today, QTime(11, 0));
        pMileage->click();
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Период задан неправильно: конец периода должен быть позже начала.")});
        EXPECT_TRUE(pRun->text().isEmpty());
        // All five fixes are inside: four gaps of 500 m make 2000 m, shown as 2.0.
        SetPeriod(&page, today, QTime(0, 0), today, QTime(23, 59, 59));
        pMileage->click();
        EXPECT_EQ(pRun->text(), QStringLiteral("2.0"));
        // From 9:02 three fixes remain with two gaps between them, so 1000 m. The gap from 9:01 to
        // 9:02 is not counted.
        SetPeriod(&page, today, QTime(9, 2), today, QTime(23, 59, 59));
        pMileage->click();
        EXPECT_EQ(pRun->text(), QStringLiteral("1.0"));
        Sheet(pDlg)->PressButton(PSBTN_CANCEL);
    });
    sheet.DoModal();
    // Still the one box of the reversed period: the two readings and the Cancel brought none.
    EXPECT_EQ(Boxes().size(), 1);
}

TEST_F(GroupPagesTest, NewGroupNameMustNotBeEmptyButBlanksPass)
{
    // Only a text of no characters is refused. Blanks count as a name, and the outer blanks of "
    // Склад " are kept, as the stored name is compared with the typed text.
    for (const auto& c : {std::pair{"", false}, std::pair{"   ", true}, std::pair{" Склад ", true}})
    {
        const char* const typed = c.first;
        const bool bAccepted = c.second;
        m_pScript->ClearBoxes();
        CPropertySheet sheet(QStringLiteral("Новая группа контрольных точек"));
        CNewGroupPg page;
        CNewGroupPg::Values values;
        values.strExplanation = QStringLiteral("Объяснение");
        page.SetValues(values);
        sheet.AddPage(&page);
        OnOpen([&](QDialog* pDlg) {
            EXPECT_EQ(Child<QLabel>(&page, "explanation")->text(), QStringLiteral("Объяснение"));
            Child<QLineEdit>(&page, "groupName")->setText(QString::fromUtf8(typed));
            Sheet(pDlg)->PressButton(PSBTN_OK);
            // With the name refused the sheet stays open after OK, and this lets DoModal return
            // IDCANCEL.
            if (pDlg->isVisible())
                Sheet(pDlg)->PressButton(PSBTN_CANCEL);
        });
        EXPECT_EQ(sheet.DoModal(), bAccepted ? IDOK : IDCANCEL) << typed;
        if (bAccepted)
            EXPECT_EQ(page.GetValues().strName, QString::fromUtf8(typed));
        else
            EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Необходимо указать название группы")});
    }
    // The default explanation of the vehicle groups.
    CNewGroupPg page;
    // Read from a page that was given no values and was not opened, so the text is the default set
    // on construction.
    EXPECT_TRUE(page.GetValues().strExplanation.startsWith(QStringLiteral("Для удобства отслеживания перемещений транспотртных")));
}

TEST_F(GroupPagesTest, FindDialogEnablesAndFocusesTheChosenEdit)
{
    CFindRoverDlg dlg;
    CFindRoverDlg::Values values;
    // Just the number is set. The dialog then opens in its search by number, with the other edit
    // disabled.
    values.nNumber = 77;
    dlg.SetValues(values);
    OnOpen([&](QDialog* pDlg) {
        auto* pNumber = Child<QLineEdit>(pDlg, "number");
        auto* pName = Child<QLineEdit>(pDlg, "name");
        auto* pByNumber = Child<QRadioButton>(pDlg, "byNumber");
        auto* pByName = Child<QRadioButton>(pDlg, "byName");
        EXPECT_EQ(pNumber->text(), QStringLiteral("77"));
        EXPECT_TRUE(pNumber->isEnabled());
        EXPECT_FALSE(pName->isEnabled());
        // The dialog's own focusWidget is used because it names the chosen child even when the
        // window is not active, which an offscreen run can't count on.
        EXPECT_EQ(pDlg->focusWidget(), pNumber);
        pByName->click();
        // Waits for the edit, since the switch may be carried out after the click has returned.
        // The checks that follow rely on the switch being complete.
        EXPECT_TRUE(WaitFor([&] { return pName->isEnabled(); }));
        EXPECT_FALSE(pNumber->isEnabled());
        EXPECT_EQ(pDlg->focusWidget(), pName);
        pName->setText(QStringLiteral("газель"));
        pByNumber->click();
        EXPECT_TRUE(WaitFor([&] { return pNumber->isEnabled(); }));
        EXPECT_EQ(pDlg->focusWidget(), pNumber);
        // The number is typed while its edit is enabled and the dialog then goes back to the name.
        // OK must still deliver both texts, along with the choice.
        pNumber->setText(QStringLiteral("1234abc"));
        pByName->click();
        EXPECT_TRUE(WaitFor([&] { return pName->isEnabled(); }));
        pDlg->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetValues().nNumber, 1234);  // the leading integer of the text
    EXPECT_EQ(dlg.GetValues().nByName, 1);
    EXPECT_EQ(dlg.GetValues().strName, QStringLiteral("газель"));
}

TEST_F(GroupPagesTest, RecalculationDaysFromTheList)
{
    struct Case
    {
        int nIndex;  // -1: closed with Отмена
        bool bCancelAllowed;
        int nDays;
    };
    // Entries 0 to 6 mean 1 to 7 days. Then the steps grow: entry 7 is 10 days, 9 is 30, and 10,
    // the "whole time" entry, is 1000. Both ways of closing without OK give 7, the entry chosen at
    // the start.
    for (const Case& c : {Case{0, false, 1}, Case{6, false, 7}, Case{7, false, 10}, Case{9, false, 30},
                          Case{10, false, 1000}, Case{-1, true, 7}, Case{-2, false, 7}})
    {
        CRecalcPeriodDlg dlg;
        dlg.SetCancelAllowed(c.bCancelAllowed);
        OnOpen([&](QDialog* pDlg) {
            auto* pPeriod = Child<QComboBox>(pDlg, "period");
            auto* pCancel = Child<QPushButton>(pDlg, "btnCancel");
            ASSERT_EQ(pPeriod->count(), 11);
            EXPECT_EQ(pPeriod->currentIndex(), 6);
            EXPECT_EQ(pPeriod->itemText(10), QStringLiteral("все время"));
            EXPECT_EQ(pCancel->isEnabled(), c.bCancelAllowed);
            if (c.nIndex == -1)
            {
                // Another entry is chosen before the dialog is closed. Without this, a dialog that
                // kept the choice on Cancel would still give 7 and pass.
                pPeriod->setCurrentIndex(9);
                pCancel->click();
            }
            else if (c.nIndex == -2)
            {
                pPeriod->setCurrentIndex(9);
                // Closing this way works even with the button disabled, so the days must be valid
                // here as well: 7, not the 30 of the chosen entry.
                pDlg->reject();  // Esc or the close box
            }
            else
            {
                pPeriod->setCurrentIndex(c.nIndex);
                pDlg->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
            }
        });
        // The result is not looked at: GetDays has to give a usable number however the dialog was
        // closed.
        dlg.DoModal();
        EXPECT_EQ(dlg.GetDays(), c.nDays) << c.nIndex;
    }
}
