// The events report of the running program over the last week of the demo workspace the tool
// made: the history holds events of every group the report lists, so the report has rows of each.

#include "ReportCommandsFixture.h"

#include "support/WorkbookTestSupport.h"

#include "history/GpsPhoneSet.h"
#include "history/GpsPhoneInfo.h"
#include "reports/EventsReport.h"
#include "reports/XLEzAutomation.h"

#include <map>

TEST_F(ReportCommandsTest, TheDemoWeekGivesTheEventsReportRowsOfEveryKind)
{
    ScopedWorkbookHooks books(Dir());
    std::vector<CGpsRoverInfo*> rovers;
    for (const auto& pGroup : Db().GetFirms())
        for (const auto& p : pGroup->m_aRovers)
            rovers.push_back(p.get());
    for (const auto& pSet : Db().GetPhoneSets())
        for (const auto& p : pSet->m_aRovers)
            rovers.push_back(p.get());
    ASSERT_GE(rovers.size(), 4u);

    CGpsCondition week;
    week.bRelative = 0;
    week.tTo = CTime32::GetCurrentTime();
    week.tFrom = week.tTo - CTimeSpan32(7 * 86400);
    // The builder the reports button hands the events report to.
    m_real.fnEvents(Panel(), rovers, week, EVENTS_POWER | EVENTS_TRACKING | EVENTS_IGNITION);
    ASSERT_EQ(books.opened.size(), 1);
    const QJsonObject sheet = SheetOf(DumpWorkbook(books.opened.front()), 0);
    EXPECT_EQ(sheet[QStringLiteral("name")].toString(), QStringLiteral("События"));

    auto cell = [&](int c, int r) {
        return CellOf(sheet, qPrintable(CXLEzAutomation::CellAddress(c, r)))[QStringLiteral("v")].toString();
    };
    std::map<QString, int> events;
    int nRows = 0, nPlaced = 0;
    for (int r = 4; !cell(1, r).isEmpty(); ++r, ++nRows)
    {
        ++events[cell(3, r)];
        nPlaced += !cell(4, r).isEmpty();
    }
    for (const char16_t* text : {u"Выкл. питания", u"Вкл. питания", u"Нет позиции", u"Есть позиция", u"Вкл.зажигания",
                                 u"Выкл.зажигания"})
        EXPECT_GT(events[QString::fromUtf16(text)], 0) << QString::fromUtf16(text).toStdString();
    // Places come from the demo city's map.
    EXPECT_GT(nPlaced, 0);
    EXPECT_GT(nRows, 20);
    EXPECT_EQ(Boxes(), QStringList{});
}
