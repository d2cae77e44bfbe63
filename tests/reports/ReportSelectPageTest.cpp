// The report selection page in its sheet, offscreen through the dialog test hook: the ticks at
// the start by group, by vehicle and by the map, clicks on the tree's check boxes, the kind's
// options, the checks at OK, and the page's outputs handed to a report as the tree panel does.

#include "ReportSelectPageSupport.h"

#include "reports/SpeedReport.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QRadioButton>

// Each row presets a group, a vehicle, both or neither, and checks what the page makes of it when
// it opens. With both ids 0 the ticks come from the vehicles' map checks. A preset id replaces
// those checks: preselecting Bus leaves Car clear although Car is on the map, and the unknown id
// 999 leaves everything clear instead of falling back to the map.
TEST_F(ReportSelectPageTest, TicksAtTheStart)
{
    // States in tree order: root, G1, Car, Bus, G2, Van, Jeep, G3, Truck (1 clear, 2 ticked, 3 partly).
    const struct
    {
        const char* what;
        int nGroup;
        int nRover;
        std::vector<int> states;
        // A group starts open when at least one of its vehicles is ticked. In the row with group 1
        // and vehicle 50, G3 is open and fully ticked, not partly, because Truck is its one
        // vehicle.
        std::vector<bool> expanded;  // G1, G2, G3
    } cases[] = {
        {"the vehicles on the map", 0, 0, {3, 3, 2, 1, 2, 2, 2, 1, 1}, {true, true, false}},
        {"a group", 2, 0, {3, 1, 1, 1, 2, 2, 2, 1, 1}, {false, true, false}},
        {"a vehicle", 0, 5, {3, 3, 1, 2, 1, 1, 1, 1, 1}, {true, false, false}},
        {"a group and a vehicle of another", 1, 50, {3, 2, 2, 2, 1, 1, 1, 2, 2}, {true, false, true}},
        {"a vehicle that is not there", 0, 999, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {false, false, false}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new page for each row, so no ticks or expanded groups carry over from the row before.
        CReportSelectPg page;
        CReportSelectPg::Values preset;
        preset.nPreselGroupId = c.nGroup;
        preset.nPreselRoverId = c.nRover;
        page.SetValues(preset);
        Run(page, [&](CPropertySheet& sheet) {
            EXPECT_EQ(States(page), c.states);
            const CTreeCursor root = page.GetTree()->GetRootItem();
            EXPECT_EQ(root.GetText(), QStringLiteral("Все группы ТС"));
            EXPECT_TRUE(root.IsExpanded());
            std::vector<bool> expanded;
            for (CTreeCursor g = root.GetChild(); g; g = g.GetNext())
                expanded.push_back(g.IsExpanded());
            EXPECT_EQ(expanded, c.expanded);
            sheet.PressButton(PSBTN_CANCEL);
        });
    }

    // All on the map: everything ticked.
    for (uint32_t id : {5u, 43u, 50u})
        m_pDb->FindRover(id)->m_nCheck = 1;
    // Without a preset the page reads the map checks again. Car and Van are on from SetUp, so with
    // the three set above all five vehicles are ticked, and the groups and the root show 2 instead
    // of 3.
    CReportSelectPg page;
    Run(page, [&](CPropertySheet& sheet) {
        EXPECT_EQ(States(page), (std::vector<int>{2, 2, 2, 2, 2, 2, 2, 2, 2}));
        sheet.PressButton(PSBTN_CANCEL);
    });
}

// Follows one chain of clicks in which each expected state list builds on the one before, so the
// steps cannot be reordered. A clear box ticks everything below it, while a ticked or partly
// ticked one clears it; the parents are then worked out again from their children.
TEST_F(ReportSelectPageTest, ClicksOnTheCheckBoxes)
{
    CReportSelectPg page;
    auto* pDetailed = page.findChild<QRadioButton*>(QStringLiteral("radDetailed"));
    auto* pRoute = page.findChild<QCheckBox*>(QStringLiteral("chkRouteAnalysis"));
    // The longer caption belongs to a single ticked vehicle; with two it is the short one.
    const QString strOne = QStringLiteral("Детализированный(об истории передвижений одного ТС)");
    Run(page, [&](CPropertySheet& sheet) {
        // Car is ticked, Bus not: G1 partly. A click on G1 clears both.
        EXPECT_TRUE(Click(page, Item(page, "G1")));
        // The root stays at 3 because Van and Jeep in G2 are still ticked.
        EXPECT_EQ(States(page), (std::vector<int>{3, 1, 1, 1, 2, 2, 2, 1, 1}));
        // The caption and the route option depend on the collected vehicles, which lag behind the
        // tree, so the wait has to come before they are checked.
        ASSERT_TRUE(WaitForRovers(page, {42, 43}));
        EXPECT_EQ(pDetailed->text(), QStringLiteral("Детализированный"));
        EXPECT_FALSE(pRoute->isEnabled());

        // Van off: one vehicle left.
        EXPECT_TRUE(Click(page, Item(page, "Van")));
        // G2 drops from 2 to 3, as Jeep alone is left ticked in it.
        EXPECT_EQ(States(page), (std::vector<int>{3, 1, 1, 1, 3, 1, 2, 1, 1}));
        ASSERT_TRUE(WaitForRovers(page, {43}));
        EXPECT_EQ(pDetailed->text(), strOne);
        EXPECT_TRUE(pRoute->isEnabled());

        // Bus on: G1 partly; then a click on the partly checked root clears all.
        EXPECT_TRUE(Click(page, Item(page, "Bus")));
        // Only the tree is read here, so there is no wait for the list of vehicles before the next
        // click.
        EXPECT_EQ(States(page), (std::vector<int>{3, 3, 1, 2, 3, 1, 2, 1, 1}));
        EXPECT_TRUE(Click(page, page.GetTree()->GetRootItem()));
        EXPECT_EQ(States(page), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1}));
        ASSERT_TRUE(WaitForRovers(page, {}));
        // With no vehicle ticked these three kinds cannot be chosen, while the events and detailed
        // kinds stay available.
        for (const char* name : {"radSummary", "radVisits", "radSpeeding"})
            EXPECT_FALSE(page.findChild<QRadioButton*>(QLatin1String(name))->isEnabled()) << name;
        EXPECT_TRUE(page.findChild<QRadioButton*>(QStringLiteral("radEvents"))->isEnabled());
        EXPECT_TRUE(pDetailed->isEnabled());

        // A click on the clear root ticks all; on a label ticks nothing.
        EXPECT_TRUE(Click(page, page.GetTree()->GetRootItem()));
        EXPECT_EQ(States(page), (std::vector<int>{2, 2, 2, 2, 2, 2, 2, 2, 2}));
        page.GetTree()->scrollToItem(Item(page, "Truck").GetItem());
        const QRect rc = page.GetTree()->visualItemRect(Item(page, "Truck").GetItem());
        // An empty rectangle would put the point off the item, and the click below would then
        // return false without testing the label.
        ASSERT_FALSE(rc.isEmpty());
        EXPECT_FALSE(page.OnTreeClick(QPoint(rc.left() + 60, rc.center().y())));
        // Truck is the last item in pre-order, so back() is its state: still ticked from the click
        // on the root.
        EXPECT_EQ(States(page).back(), 2);
        sheet.PressButton(PSBTN_CANCEL);
    });
}

TEST_F(ReportSelectPageTest, OptionsFollowTheKind)
{
    // The order of these names is the order of the flags in each row's enabled list; change both
    // together.
    const char* const options[] = {"edtSpeedLimit", "chkUseRoverLimits", "chkDetailsByDay", "chkPowerEvents",
                                   "chkTrackingEvents", "chkIgnitionEvents"};
    // The page starts on the detailed kind, which is the last row here, so each click really
    // changes the kind.
    const struct
    {
        const char* radio;
        int nKind;
        std::vector<bool> enabled;
    } cases[] = {
        {"radSpeeding", 3, {true, true, false, false, false, false}},
        {"radSummary", 1, {false, false, true, false, false, false}},
        {"radEvents", 4, {false, false, false, true, true, true}},
        {"radVisits", 2, {false, false, false, false, false, false}},
        {"radDetailed", 0, {false, false, false, false, false, false}},
    };
    // No preset, so Car, Van and Jeep are ticked from the map. With nothing ticked the speeding,
    // summary and visits buttons would be disabled, and click() on a disabled button does nothing.
    CReportSelectPg page;
    Run(page, [&](CPropertySheet& sheet) {
        // After the start: the detailed kind's.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.findChild<QLineEdit*>(QStringLiteral("edtSpeedLimit"))->isEnabled(); }));
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.radio);
            page.findChild<QRadioButton*>(QLatin1String(c.radio))->click();
            // The kind reaches the page's values after the click, so the options are read once it
            // has arrived.
            ASSERT_TRUE(QTest::qWaitFor([&] { return page.GetValues().nReportKind == c.nKind; }));
            std::vector<bool> enabled;
            for (const char* name : options)
                enabled.push_back(page.findChild<QWidget*>(QLatin1String(name))->isEnabled());
            EXPECT_EQ(enabled, c.enabled);
        }
        sheet.PressButton(PSBTN_CANCEL);
    });
}

// Presses OK on a series of bad inputs, each of which must give exactly one message and leave the
// sheet open, then on a good one that closes it. The second page tests the latest end the check
// accepts.
TEST_F(ReportSelectPageTest, ChecksAtOk)
{
    // Today is 10 March 2015 (the test's clock, 12:00).
    const CTime32 tToday(2015, 3, 10, 0, 0, 0);
    const CTime32 tTodayEnd(2015, 3, 10, 23, 59, 59);
    const CTime32 tTomorrow(2015, 3, 11, 0, 0, 0);
    CReportSelectPg page;
    CReportSelectPg::Values preset;
    preset.nPreselRoverId = 999;  // nothing ticked
    page.SetValues(preset);
    auto* pStartDate = page.findChild<QDateTimeEdit*>(QStringLiteral("dtpStartDate"));
    auto* pStartTime = page.findChild<QDateTimeEdit*>(QStringLiteral("dtpStartTime"));
    auto* pEndDate = page.findChild<QDateTimeEdit*>(QStringLiteral("dtpEndDate"));
    auto* pEndTime = page.findChild<QDateTimeEdit*>(QStringLiteral("dtpEndTime"));
    // Each picker gets a full date and time, although the page uses just the date of one and the
    // time of the other.
    auto set = [](QDateTimeEdit* p, CTime32 t) { p->setDateTime(QDateTime::fromSecsSinceEpoch(t.GetTime())); };
    const int nResult = Run(page, [&](CPropertySheet& sheet) {
        // The period reset to today.
        EXPECT_EQ(pStartDate->dateTime().toSecsSinceEpoch(), tToday.GetTime());
        EXPECT_EQ(pEndTime->time(), QTime(23, 59, 59));
        sheet.PressButton(PSBTN_OK);
        EXPECT_EQ(script.Boxes(), QStringList{QStringLiteral("Не отмечено ни одно транспортное средство")});
        EXPECT_TRUE(sheet.isVisible());
        // With a vehicle ticked, the refusals that follow can come only from the period.
        EXPECT_TRUE(Click(page, Item(page, "Bus")));

        // The first row ends one second before it starts. The second ends one second past tomorrow
        // 00:00:00, the latest end accepted, and the third a whole day past it.
        const struct
        {
            CTime32 tStart, tEnd;
            const char* box;  // null: accepted
        } cases[] = {
            {CTime32(2015, 3, 9, 10, 0, 0), CTime32(2015, 3, 9, 9, 59, 59),
             "Период задан неправильно: конец периода должен быть позже начала."},
            {tToday, CTime32(2015, 3, 11, 0, 0, 1), "Неправильная дата конца периода."},
            {tToday, CTime32(2015, 3, 12, 0, 0, 0), "Неправильная дата конца периода."},
        };
        for (const auto& c : cases)
        {
            // The script keeps collecting messages, so the list is emptied before each press to
            // compare this row's message alone.
            script.ClearBoxes();
            set(pStartDate, c.tStart);
            set(pStartTime, c.tStart);
            set(pEndDate, c.tEnd);
            set(pEndTime, c.tEnd);
            sheet.PressButton(PSBTN_OK);
            EXPECT_EQ(script.Boxes(), QStringList{QString::fromUtf8(c.box)});
            EXPECT_TRUE(sheet.isVisible());
        }
        // The end of today, with the start taken from the date of one picker and the time of
        // the other.
        script.ClearBoxes();
        set(pStartDate, CTime32(2015, 3, 1, 23, 59, 0));
        set(pStartTime, CTime32(2015, 2, 20, 8, 30, 0));
        set(pEndDate, tTodayEnd);
        set(pEndTime, tTodayEnd);
        sheet.PressButton(PSBTN_OK);
        EXPECT_TRUE(script.Boxes().isEmpty());
    });
    EXPECT_EQ(nResult, IDOK);
    const CReportSelectPg::Values& chosen = page.GetValues();
    // 1 March comes from the date picker and 08:30 from the time picker; the 23:59 and the 20
    // February set in them are dropped.
    EXPECT_EQ(chosen.tPeriodStart, CTime32(2015, 3, 1, 8, 30, 0));
    EXPECT_EQ(chosen.tPeriodEnd, tTodayEnd);
    // Offsets are seconds counted back from the end of today. From 10 March 23:59:59 to 1 March
    // 08:30:00 is 9 days and 15:29:59, or 833399 seconds if no clock change lies between.
    EXPECT_EQ(chosen.nStartOffset, tTodayEnd.GetTime() - CTime32(2015, 3, 1, 8, 30, 0).GetTime());
    EXPECT_EQ(chosen.nEndOffset, 0);
    EXPECT_EQ(RoverIds(page), std::vector<uint32_t>{5});
    (void)tTomorrow;

    // Tomorrow 00:00:00 itself is still accepted.
    CReportSelectPg next;
    CReportSelectPg::Values period;
    // Otherwise the page would reset the period to today and lose the end being tested.
    period.bResetPeriod = false;
    period.tStartDate = period.tStartTime = tToday;
    period.tEndDate = period.tEndTime = tTomorrow;
    next.SetValues(period);
    // No vehicle is preset, so the map's ticks satisfy the vehicle check and the result depends on
    // the period. A refused OK would leave the sheet open instead of returning IDOK.
    EXPECT_EQ(Run(next, [](CPropertySheet& sheet) { sheet.PressButton(PSBTN_OK); }), IDOK);
    EXPECT_EQ(next.GetValues().tPeriodEnd, tTomorrow);
    // Tomorrow 00:00:00 lies one second after the end of today, so the offset counted back from
    // there is negative.
    EXPECT_EQ(next.GetValues().nEndOffset, -1);
}

TEST_F(ReportSelectPageTest, OutputsGoToTheReport)
{
    // As the tree panel does: the limit from the settings in, the period preset, the outputs to
    // the speeding report.
    CReportSelectPg page;
    CReportSelectPg::Values preset;
    // Car is the vehicle whose history file SetUp wrote.
    preset.nPreselRoverId = 17;
    preset.dSpeedLimit = 100;
    // Keeps the preset dates: the test's clock stands at 10 March, while Car's history is from 1
    // March.
    preset.bResetPeriod = false;
    preset.tStartDate = preset.tStartTime = CTime32(2015, 3, 1, 0, 0, 0);
    preset.tEndDate = preset.tEndTime = CTime32(2015, 3, 1, 23, 59, 59);
    page.SetValues(preset);
    const int nResult = Run(page, [&](CPropertySheet& sheet) {
        page.findChild<QRadioButton*>(QStringLiteral("radSpeeding"))->click();
        // The limit field is enabled only after the page has switched to the speeding kind, so the
        // wait lets that settle before the text is changed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.findChild<QLineEdit*>(QStringLiteral("edtSpeedLimit"))->isEnabled(); }));
        page.findChild<QLineEdit*>(QStringLiteral("edtSpeedLimit"))->setText(QStringLiteral("90"));
        // With the vehicles' own limits off, the limit typed in the page is the one that applies.
        page.findChild<QCheckBox*>(QStringLiteral("chkUseRoverLimits"))->setChecked(false);
        sheet.PressButton(PSBTN_OK);
    });
    ASSERT_EQ(nResult, IDOK);
    const CReportSelectPg::Values& chosen = page.GetValues();
    EXPECT_EQ(chosen.nReportKind, REPORT_SPEED_EXCEEDING);
    // The typed 90 has replaced the preset 100.
    EXPECT_EQ(chosen.dSpeedLimit, 90);
    EXPECT_EQ(chosen.GetEventGroups(), 3);
    // The page gives the period and the vehicles separately; the report takes the period as a
    // query.
    CGpsCondition query;
    query.tFrom = chosen.tPeriodStart;
    query.tTo = chosen.tPeriodEnd;
    ReportSpeedExceeding(chosen.aRovers, query, chosen.bUseRoverLimits, chosen.dSpeedLimit, nullptr);
    // The hooks record the workbook the report opens, which lets the test read its cells.
    ASSERT_EQ(workbookHooks->opened.size(), 1);
    const QJsonObject s = SheetOf(DumpWorkbook(workbookHooks->opened.back()), 0);
    EXPECT_EQ(CellOf(s, "A2")[QStringLiteral("v")].toString(), QStringLiteral("за период с 01.03.15 00:00:00 по 01.03.15 23:59:59"));
    // The heading carries the vehicle and the limit used, showing that 90 and not the preset 100
    // reached the report.
    EXPECT_EQ(CellOf(s, "A4")[QStringLiteral("v")].toString(), QStringLiteral("Car (90)"));
}
