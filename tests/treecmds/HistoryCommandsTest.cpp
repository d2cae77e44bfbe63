// The commands on history queries and segments of the running program: a new query, the same
// period again, a query's properties, deleting one, and a segment's place from the map or from
// the fake's internet geocoder, with a cancel while it waits.

#include "support/TreeCommandsFixture.h"

#include "dialogs/GroupPages.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/MapLocator.h"
#include "history/TrajSegment.h"
#include "map/VectorMap.h"
#include "mapcontent/Geocoder.h"
#include "shell/GpsTreeView.h"
#include "ui/ProgressWnd.h"

#include <QDateEdit>
#include <QPushButton>
#include <QTimeEdit>

using json = nlohmann::json;

// Checks the commands on a vehicle's history queries and their segments by running them from the
// popup. A query is created through the period sheet, its segments appear as child items, and a
// segment can then be named from the map or by the fake geocoder. The helpers queue the sheet's
// step before choosing the command and count tree items by node kind, so the tests can compare the
// tree with m_aConditions and with a database read again. A segment test first needs a query whose
// period contains drives of the demo vehicle.
class HistoryCommandsTest : public TreeCommandsTest
{
protected:
    CGpsRoverInfo* FirstRover() { return Db().GetFirms().front()->m_aRovers.front().get(); }
    // The raw bytes of the file, for showing that a command did not change what is saved.
    QByteArray DbFile() { return ReadFileBytes(Db().GetDataDir() + QStringLiteral("/Firms.gps")); }
    // The period sheet: the last nDays days up to now, fixed dates; OK.
    static CDialogScript::Step PeriodStep(int nDaysBack, QString* pCaption = nullptr)
    {
        // Captured by value, since the step runs after PeriodStep has returned. A caption pointer
        // must stay valid until the sheet has been answered.
        return [=](QDialog* pDlg) {
            if (pCaption)
                *pCaption = pDlg->windowTitle();
            auto* pPage = dynamic_cast<CPeriodPg*>(Sheet(pDlg)->GetPage(0));
            EXPECT_NE(pPage, nullptr);
            // The dates are worked out when the sheet opens. With nDaysBack 2 the period runs from
            // midnight two days ago to 23:59:59 today, three calendar days; with 0 it is today
            // alone.
            const QDate today = QDate::currentDate();
            Child<QDateEdit>(pPage, "startDate")->setDate(today.addDays(-nDaysBack));
            Child<QTimeEdit>(pPage, "startTime")->setTime(QTime(0, 0, 0));
            Child<QDateEdit>(pPage, "endDate")->setDate(today);
            // A fixed end rather than the current time: two steps with the same argument on the
            // same day give exactly the same period, which the reuse test depends on.
            Child<QTimeEdit>(pPage, "endTime")->setTime(QTime(23, 59, 59));
            Ok(pDlg);
        };
    }
    // A new query of the last days through the vehicle's popup; its item.
    CTreeCursor NewQuery(CGpsRoverInfo* pRover, int nDaysBack)
    {
        OnOpen(PeriodStep(nDaysBack));
        Choose(ItemOf(pRover), ECommand::NewHistory);
        EXPECT_FALSE(pRover->m_aConditions.empty());
        // The newest query is the last in the vector. An empty cursor comes back when the vehicle
        // has none, so the caller should check the result.
        return pRover->m_aConditions.empty() ? CTreeCursor() : ItemOf(pRover).FindByData(pRover->m_aConditions.back().get());
    }
    // Counts direct children alone, by node kind, since a vehicle's item can have children of
    // other kinds; a child without a node is skipped.
    static int QueryItems(const CTreeCursor& roverItem)
    {
        int n = 0;
        for (CTreeCursor c = roverItem.GetChild(); c; c = c.GetNext())
            if (auto* p = CGpsTreeView::NodeOf(c); p && p->m_nKind == GPSNODE_CONDITION)
                ++n;
        return n;
    }
    // The same count one level down. An item is counted when its node is a segment, so it also
    // shows that the item still leads to its segment.
    static int SegmentItems(const CTreeCursor& queryItem)
    {
        int n = 0;
        for (CTreeCursor c = queryItem.GetChild(); c; c = c.GetNext())
            if (auto* p = CGpsTreeView::NodeOf(c); p && p->m_nKind == GPSNODE_TRAJSEGMENT)
                ++n;
        return n;
    }
    // The first segment item of the rover's ticked query of the last two days.
    CTreeCursor FirstSegmentItem(CGpsRoverInfo* pRover)
    {
        NewQuery(pRover, 2);
        const CTreeCursor query = ItemOf(pRover).GetChild();
        for (CTreeCursor c = query.GetChild(); c; c = c.GetNext())
            if (auto* p = CGpsTreeView::NodeOf(c); p && p->m_nKind == GPSNODE_TRAJSEGMENT)
                return c;
        // Records a failure but does not end the test, so the callers assert on the returned
        // cursor before using it.
        ADD_FAILURE() << "no segment item";
        return {};
    }
    // The application's geocoder answering through the fake in the given mode.
    void UseFakeGeocoder(int nMode)
    {
        // Starts from the current configuration, so settings not assigned here are kept.
        CGeocoderConfig config = m_app->GetGeocoder()->GetConfig();
        config.nMode = nMode;
        config.strOsmServer = s_gis->Server();
        config.strYandexServer = s_gis->Server();
        config.nTotalTimeoutMs = 20000;
        COrvoApp* pApp = m_app.get();
        *m_app->GetGeocoder() = CGeocoder(config, [pApp]() -> const CWebSession* {
            // The session is asked for at the time of use, not stored, because the database may be
            // absent; null is returned then.
            return pApp->GetGpsDb() ? pApp->GetGpsDb()->GetInetSession() : nullptr;
        });
    }
};

TEST_F(HistoryCommandsTest, ANewQueryAddsOneItemAndSavesTheSamePeriodReusesIt)
{
    CGpsRoverInfo* pRover = FirstRover();
    const uint32_t nId = pRover->m_nID;
    const CTreeCursor roverItem = ItemOf(pRover);
    const int nBefore = QueryItems(roverItem);
    const size_t nQueries = pRover->m_aConditions.size();

    QString caption;
    OnOpen(PeriodStep(2, &caption));
    Choose(roverItem, ECommand::NewHistory);
    EXPECT_EQ(caption, QStringLiteral("История перемещений"));
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    // An assertion, because the next lines take the last query and would have none to take if
    // nothing was added.
    ASSERT_EQ(pRover->m_aConditions.size(), nQueries + 1);
    EXPECT_EQ(QueryItems(roverItem), nBefore + 1);
    CGpsCondition* pQuery = pRover->m_aConditions.back().get();
    const CTreeCursor item = roverItem.FindByData(pQuery);
    ASSERT_TRUE(item);
    // State image 2 is the ticked box: a new query is shown at once, without a click by the user.
    EXPECT_EQ(item.GetStateImage(), 2) << "ticked";
    EXPECT_GT(SegmentItems(item), 0) << "the demo vehicle drove in the last days";
    EXPECT_TRUE(m_markers.contains(2));
    {
        // The block closes the second database before the test goes on with the running one.
        std::unique_ptr<CGpsDb> pRead = Reopen();
        ASSERT_NE(pRead->FindRover(nId), nullptr);
        EXPECT_EQ(pRead->FindRover(nId)->m_aConditions.size(), nQueries + 1);
    }

    // The same period again: no item, no save; the existing query stays ticked and loaded.
    const QByteArray saved = DbFile();
    // The sheet still opens; whether the period exists already is known after OK, so a step is
    // needed here as well.
    OnOpen(PeriodStep(2));
    Choose(roverItem, ECommand::NewHistory);
    EXPECT_EQ(pRover->m_aConditions.size(), nQueries + 1);
    EXPECT_EQ(QueryItems(roverItem), nBefore + 1);
    // Equal bytes show that reusing a query leaves the saved file unchanged.
    EXPECT_EQ(DbFile(), saved);
    EXPECT_EQ(item.GetStateImage(), 2);
    EXPECT_GT(SegmentItems(item), 0);

    // A cancelled sheet adds nothing.
    OnOpen([](QDialog* pDlg) { Cancel(pDlg); });
    Choose(roverItem, ECommand::NewHistory);
    EXPECT_EQ(pRover->m_aConditions.size(), nQueries + 1);
}

TEST_F(HistoryCommandsTest, PropertiesReloadTheOwnersRecordsAndDeleteAsksNothing)
{
    CGpsRoverInfo* pRover = FirstRover();
    const uint32_t nId = pRover->m_nID;
    const CTreeCursor roverItem = ItemOf(pRover);
    // Today alone, so that the later change to three days back can add segments.
    const CTreeCursor item = NewQuery(pRover, 0);
    auto* pQuery = static_cast<CGpsCondition*>(CGpsTreeView::NodeOf(item));
    ASSERT_NE(pQuery, nullptr);
    const CTime32 tOldFrom = pQuery->tFrom;
    const int nOldSegments = SegmentItems(item);

    // Three days instead of today: the query's name and period change and its segments are
    // those of the longer period.
    const QString oldText = item.GetText();
    // The start moves from today's midnight to midnight three days ago, while the end stays the
    // same.
    OnOpen(PeriodStep(3));
    Choose(item, ECommand::HistoryProperties);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    // The same object as before, edited in place: pQuery and the item stay valid through the
    // change.
    EXPECT_LT(pQuery->tFrom, tOldFrom);
    EXPECT_EQ(item.GetText(), pQuery->GetName());
    EXPECT_NE(item.GetText(), oldText);
    // Needs drives of the demo vehicle on the earlier days; otherwise the longer period would
    // bring no more segments.
    EXPECT_GT(SegmentItems(item), nOldSegments);
    {
        std::unique_ptr<CGpsDb> pRead = Reopen();
        ASSERT_FALSE(pRead->FindRover(nId)->m_aConditions.empty());
        EXPECT_EQ(pRead->FindRover(nId)->m_aConditions.back()->tFrom, pQuery->tFrom);
    }

    const size_t nQueries = pRover->m_aConditions.size();
    const int nItems = QueryItems(roverItem);
    // After this pQuery and item refer to something deleted, so the checks below use the vehicle
    // and its own item.
    Choose(item, ECommand::DeleteHistory);
    EXPECT_TRUE(Boxes().isEmpty()) << "no question";
    EXPECT_FALSE(Panel().View().m_curItem);
    EXPECT_EQ(pRover->m_aConditions.size(), nQueries - 1);
    EXPECT_EQ(QueryItems(roverItem), nItems - 1);
    EXPECT_EQ(Reopen()->FindRover(nId)->m_aConditions.size(), nQueries - 1);
}

TEST_F(HistoryCommandsTest, SegmentItemsStillNameTheirSegmentsAfterTheirVehicleOrGroupMoved)
{
    // A move copies the neighbour's items, history and segments included, and drops the old ones.
    CGpsFirmInfo* pFirm = Db().GetFirms().front().get();
    ASSERT_GE(pFirm->m_aRovers.size(), 2u);
    CGpsRoverInfo* pRover = pFirm->m_aRovers[0].get();
    CGpsRoverInfo* pSecond = pFirm->m_aRovers[1].get();
    const CTreeCursor query = NewQuery(pRover, 2);
    auto* pQuery = static_cast<CGpsCondition*>(CGpsTreeView::NodeOf(query));
    ASSERT_NE(pQuery, nullptr);
    const int nSegments = SegmentItems(query);
    ASSERT_GT(nSegments, 0);
    // Looks the query's item up again on every call. The moves replace the items of our vehicle,
    // so the cursor taken before them can no longer be used.
    auto segmentsNow = [&] { return SegmentItems(ItemOf(pRover).FindByData(pQuery)); };

    Choose(ItemOf(pSecond), ECommand::MoveRoverUp);  // the vehicle above, ours, is copied below
    ASSERT_EQ(pFirm->m_aRovers[1].get(), pRover);
    // The copies must carry the segment nodes with them; items with the right text but no node
    // would not be counted.
    EXPECT_EQ(segmentsNow(), nSegments);

    CGpsFirmInfo* pOther = Db().GetFirms()[1].get();
    // Our group is at index 0 and the other at 1. Moving the other up puts ours at 1, with its
    // vehicles, queries and segments copied one level deeper than before.
    Choose(ItemOf(pOther), ECommand::MoveFirmUp);  // the group above, ours, is copied below
    ASSERT_EQ(Db().GetFirms()[1].get(), pFirm);
    EXPECT_EQ(segmentsNow(), nSegments);
}

TEST_F(HistoryCommandsTest, ASegmentIsNamedFromTheMapAnEmptyPlaceShowsAnEmptyBox)
{
    CGpsRoverInfo* pRover = FirstRover();
    const CTreeCursor segItem = FirstSegmentItem(pRover);
    ASSERT_TRUE(segItem);
    auto* pSegment = static_cast<CTrajSegment*>(CGpsTreeView::NodeOf(segItem));
    ASSERT_NE(pSegment, nullptr);
    // A place of the demo city that the map names (a house with its street), looked for on a
    // grid over the map.
    IMapLocator* pMap = Db().GetVectorMap();
    const CMapRect rc = m_app->GetVectorMap()->m_rcMap;
    QString expected;
    // Tries up to 39 by 39 points, at 1/40 to 39/40 of the width and height, which leaves out the
    // edges. Both loops stop at the first point with a name.
    for (int i = 1; i < 40 && expected.isEmpty(); ++i)
        for (int j = 1; j < 40 && expected.isEmpty(); ++j)
        {
            // Multiplied in 64 bits before dividing: a width of 2,000,000,000 times 39 is
            // 78,000,000,000, far beyond a 32-bit int.
            const QPoint pt(int(rc.x + int64_t(rc.width) * i / 40), int(rc.y + int64_t(rc.height) * j / 40));
            if (pMap->FindNearestLocation(Db().GetGeoDict(), pt, expected) && !expected.isEmpty())
                pSegment->ptMapAvg = pt;
        }
    ASSERT_FALSE(expected.isEmpty());
    // Cleared so that the name checked below must come from the command.
    pSegment->strGeoName.clear();
    const QString oldText = segItem.GetText();
    m_pScript->ClearBoxes();
    Choose(segItem, ECommand::GeocodeSegment);
    EXPECT_EQ(Boxes(), QStringList{expected});
    EXPECT_EQ(pSegment->strGeoName, expected);
    EXPECT_EQ(segItem.GetText(), oldText) << "the item is not changed";

    // Far outside the city nothing is near: the box is shown empty.
    pSegment->ptMapAvg = QPoint(-2000000000, -2000000000);
    m_pScript->ClearBoxes();
    Choose(segItem, ECommand::GeocodeSegment);
    EXPECT_EQ(Boxes(), QStringList{QString()});
    // The name found before is replaced by the empty result, not kept.
    EXPECT_TRUE(pSegment->strGeoName.isEmpty());
}

TEST_F(HistoryCommandsTest, ASegmentIsNamedByTheInternetGeocoderAndTheWaitCanBeCancelled)
{
    // Started first because the geocoder takes its session from the database, and the next line
    // requires that session to exist.
    StartEngine();
    ASSERT_NE(Db().GetInetSession(), nullptr);
    UseFakeGeocoder(GEOCODE_OSM);
    // The parts are built with json::array on purpose. As plain braces, a list of pairs that start
    // with a string would become a JSON object instead of an array of pairs.
    s_gis->Control({{"op", "set_osm_answer"},
                    {"parts", json::array({json::array({"road", "Тверская улица"}), json::array({"house_number", "7"})})},
                    {"result", nullptr}});
    CGpsRoverInfo* pRover = FirstRover();
    const CTreeCursor segItem = FirstSegmentItem(pRover);
    ASSERT_TRUE(segItem);
    auto* pSegment = static_cast<CTrajSegment*>(CGpsTreeView::NodeOf(segItem));
    m_pScript->ClearBoxes();
    Choose(segItem, ECommand::GeocodeSegment);
    ASSERT_EQ(Boxes().size(), 1);
    EXPECT_TRUE(Boxes().front().contains(QStringLiteral("Тверская улица"))) << Boxes().front().toStdString();
    EXPECT_EQ(pSegment->strGeoName, Boxes().front());
    const json requests = s_gis->Control({{"op", "geocoder_requests"}});
    ASSERT_FALSE(requests.empty());
    // The last logged request went to the chosen service, so the name came over the network and
    // not from the map.
    EXPECT_EQ(requests.back()["service"], "osm");

    // A stalled answer: the progress window's Cancel ends the wait with an empty box.
    s_gis->Control({{"op", "geocoder_fault"}, {"kind", "stall"}, {"service", "osm"}, {"seconds", 60}});
    // The number of requests before the stalled one; the timer uses it to see that the new request
    // has reached the fake.
    const size_t nRequests = requests.size();
    bool bCancelled = false;
    // Choose does not return until the wait is over, so the click has to come from a timer that
    // fires while the progress window handles events.
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Does nothing until the request has arrived, so that a real wait is cancelled and not a
        // window that has just opened, and nothing more after the one click.
        if (bCancelled || s_gis->Control({{"op", "geocoder_requests"}}).size() <= nRequests)
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                for (QPushButton* b : w->findChildren<QPushButton*>())
                    if (b->isVisible() && b->isEnabled() && b->text().contains(QStringLiteral("Отмена")))
                    {
                        b->click();
                        bCancelled = true;
                        // Leaves all loops at once, since the click can close the window and make
                        // the lists being walked invalid.
                        return;
                    }
    });
    timer.start();
    m_pScript->ClearBoxes();
    Choose(segItem, ECommand::GeocodeSegment);
    // Stopped before the checks, as its handler refers to locals of this test.
    timer.stop();
    // Lets go of the answer that would otherwise stay stalled for up to 60 seconds.
    s_gis->Control({{"op", "release"}});
    EXPECT_TRUE(bCancelled);
    EXPECT_EQ(Boxes(), QStringList{QString()});
    // A cancelled request also clears the name that the first request had stored.
    EXPECT_TRUE(pSegment->strGeoName.isEmpty());
}
