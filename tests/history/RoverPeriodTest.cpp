// Run, speeding periods and the trajectory break search over a vehicle's files.

#include "support/RoverPeriodFixture.h"

#include "core/Ellipsoid.h"
#include "history/FuelBreak.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/MapLocator.h"
#include "history/TrajRun.h"
#include "history/InetGeocoder.h"

#include <QDir>
#include <cmath>

using namespace period_fixture;

namespace {

// The map's nearest place: found only where a name is given for the map point.
class FakeLocator : public IMapLocator
{
public:
    bool FindNearestLocation(CGeoDict* pDict, const QPoint& pt, QString& strText) override
    {
        asked.push_back(pt);
        dicts.push_back(pDict);
        auto it = names.find({pt.x(), pt.y()});
        if (it == names.end())
            return false;
        strText = it->second;
        return true;
    }
    std::map<std::pair<int, int>, QString> names;
    std::vector<QPoint> asked;
    std::vector<CGeoDict*> dicts;
};

class FakeGeocoder : public IInetGeocoder
{
public:
    QString GeoCodeOnInet(const CF2DPoint& pt, int nFlag) override
    {
        asked.push_back(pt);
        flags.push_back(nFlag);
        return QStringLiteral("inet %1 %2").arg(pt.x, 0, 'f', 4).arg(pt.y, 0, 'f', 4);
    }
    std::vector<CF2DPoint> asked;
    std::vector<int> flags;
};

// The cells written, by (column, row).
class FakeSheet : public ISheetWriter
{
public:
    bool SetCellText(int c, int r, const QString& s) override { return Put(c, r, s); }
    bool SetCellNumber(int c, int r, double v) override { return Put(c, r, QString::number(v, 'g', 10)); }
    bool SetCellDate(int c, int r, CTime32 t) override { return Put(c, r, QStringLiteral("@%1").arg(t.GetTime())); }
    bool SetWorksheetName(const QString&) override { return true; }
    bool InsertPicture(int, int, const QImage&, double, double) override { return true; }
    bool Put(int c, int r, const QString& s)
    {
        if (nFailAt == int(cells.size()))
            return false;
        cells[{c, r}] = s;
        return true;
    }
    QString At(int c, int r) const
    {
        auto it = cells.find({c, r});
        return it == cells.end() ? QString() : it->second;
    }
    std::map<std::pair<int, int>, QString> cells;
    int nFailAt = -1;
};

TEST_F(RoverPeriodTest, RunOfTwoTripsOfADay)
{
    std::vector<Rec> day = Drive(At(2010, 6, 1, 9), 5);                   // 2 km
    for (const Rec& r : Drive(At(2010, 6, 1, 14), 7, 2000))              // 3 km
        day.push_back(r);
    Put(data, day, {{At(2010, 6, 1, 8), 60}, {At(2010, 6, 1, 12), 55}, {At(2010, 6, 1, 16), 50}});
    CGpsRoverInfo* v = Open();
    CGpsCondition q = Period(At(2010, 6, 1), At(2010, 6, 1, 23, 59, 59));
    q.dRun = 7;
    q.nRefuelled = q.nDrained = 3;
    CTime32 tFirst, tLast;
    int nCount = 10;
    v->GetRun(q, &tFirst, &tLast, &nCount);
    EXPECT_NEAR(q.dRun, 5000, 5);
    EXPECT_EQ(tFirst.GetTime(), At(2010, 6, 1, 9));
    EXPECT_EQ(tLast.GetTime(), At(2010, 6, 1, 14, 6));
    EXPECT_EQ(nCount, 10 + 12);
    EXPECT_EQ(q.nFuelStart, 60);
    EXPECT_EQ(q.nFuelEnd, 50);
    EXPECT_EQ(q.nRefuelled, -1);
    EXPECT_EQ(q.nDrained, -1);

    // The vehicle's run correction applies to every distance.
    v->m_dRunCorrection = 10;
    v->CalcRun(q, nullptr, nullptr, nullptr);
    EXPECT_NEAR(q.dRun, 5500, 6);

    // A period without samples leaves the fuel levels unset.
    CGpsCondition morning = Period(At(2010, 6, 1, 8, 30), At(2010, 6, 1, 11));
    v->CalcRun(morning, nullptr, nullptr, nullptr);
    EXPECT_EQ(morning.nFuelStart, -1);
    EXPECT_EQ(morning.nFuelEnd, -1);
}

TEST_F(RoverPeriodTest, RunAcrossAnArchiveBoundary)
{
    File older = Archive(2);
    Put(older, Drive(At(2009, 1, 10, 10), 3));
    WriteArchive(older, 0);
    File recent = Archive(1);  // its last day is 2009-11-26
    Put(recent, Drive(At(2009, 11, 26, 23, 50), 5), {{At(2009, 11, 26, 23), 70}});
    WriteArchive(recent, 1);
    // The data file's first day, 2009-11-27.
    Put(data, Drive(At(2009, 11, 27, 0, 10), 4, 2000), {{At(2009, 11, 27, 1), 65}});
    CGpsRoverInfo* v = Open();

    CGpsCondition q = Period(At(2009, 11, 26), At(2009, 11, 27, 23, 59, 59));
    CTime32 tFirst, tLast;
    int nCount = 0;
    v->CalcRun(q, &tFirst, &tLast, &nCount);
    // Each file, and each day, is segmented by itself: 2 km + 1.5 km.
    EXPECT_NEAR(q.dRun, 3500, 5);
    EXPECT_EQ(tFirst.GetTime(), At(2009, 11, 26, 23, 50));
    EXPECT_EQ(tLast.GetTime(), At(2009, 11, 27, 0, 13));
    EXPECT_EQ(nCount, 9);
    EXPECT_EQ(q.nFuelStart, 70);
    EXPECT_EQ(q.nFuelEnd, 65);

    // A period of the archive alone reports its own times.
    CGpsCondition a = Period(At(2009, 1, 1), At(2009, 1, 31));
    tFirst = tLast = CTime32(5);
    v->CalcRun(a, &tFirst, &tLast, nullptr);
    EXPECT_EQ(tFirst.GetTime(), At(2009, 1, 10, 10));
    EXPECT_EQ(tLast.GetTime(), At(2009, 1, 10, 10, 2));
    EXPECT_NEAR(a.dRun, 1000, 3);
}

TEST_F(RoverPeriodTest, WithoutDataFileNothingChanges)
{
    CGpsRoverInfo v;
    CGpsCondition q = Period(At(2010, 6, 1), At(2010, 6, 2));
    q.dRun = 12;
    int nCount = 4;
    v.CalcRun(q, nullptr, nullptr, &nCount);
    EXPECT_EQ(q.dRun, 12);
    EXPECT_EQ(q.nFuelStart, -1);
    EXPECT_EQ(nCount, 4);
    std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>> speeding;
    v.DetectOverspeed(CTimeInterval(CTime32(At(2010, 6, 1)), 86400), speeding, nullptr, nullptr, nullptr, false, 60);
    EXPECT_TRUE(speeding.empty());
}

// Hundredths of a knot for a speed in km/h, rounded.
uint16_t Knots(double kmh)
{
    return uint16_t(std::lround(kmh / 1.852 * 100));
}

TEST_F(RoverPeriodTest, SpeedingPeriods)
{
    const int32_t t0 = At(2010, 6, 1, 10);
    std::vector<Rec> recs;
    const double speeds[] = {50, 70, 90, 80, 55, 40, 65, 75};
    for (int i = 0; i < 8; ++i)
    {
        recs.push_back(Fix(t0 + 60 * i, 500 * i, Knots(speeds[i])));
        if (i == 3)
            recs.push_back(Event(t0 + 60 * i + 10, ET_TEMPERATURE1));  // no speed of its own
    }
    recs.push_back(Fix(t0 + 3600, 4000, Knots(90)));  // after the interval
    Put(data, recs);
    CGpsRoverInfo* v = Open();
    FakeLocator map;
    FakeGeocoder inet;
    const CTimeInterval interval(CTime32(t0), 7 * 60);  // to the 75 km/h fix
    std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>> out;
    v->DetectOverspeed(interval, out, &map, reinterpret_cast<CGeoDict*>(&m_db), &inet, false, 60);
    ASSERT_EQ(out.size(), 2u);
    const CGpsSpeedLimitExceeding& p = *out[0];
    EXPECT_EQ(p.nState, PERIOD_CLOSED);
    EXPECT_EQ(p.pRover, v);
    EXPECT_EQ(p.interval.tStart.GetTime(), t0 + 60);
    EXPECT_EQ(p.interval.span, 3 * 60);
    EXPECT_EQ(p.dLimit, 60);
    EXPECT_NEAR(p.dMaxVel, 90, 0.01);
    EXPECT_EQ(p.tMax.GetTime(), t0 + 120);
    EXPECT_EQ(p.ptMapMax, QPoint(2000, 2000));
    // The map knew no place there: the internet geocoder named the fastest fix.
    ASSERT_EQ(map.asked, std::vector<QPoint>{QPoint(2000, 2000)});
    EXPECT_EQ(map.dicts[0], reinterpret_cast<CGeoDict*>(&m_db));
    ASSERT_EQ(inet.asked.size(), 1u);
    EXPECT_FLOAT_EQ(float(inet.asked[0].x), p.ptMax[0]);
    EXPECT_FLOAT_EQ(float(inet.asked[0].y), p.ptMax[1]);
    EXPECT_EQ(inet.flags[0], 0);
    EXPECT_EQ(p.strPlace, QStringLiteral("inet %1 %2").arg(double(p.ptMax[0]), 0, 'f', 4).arg(double(p.ptMax[1]), 0, 'f', 4));
    // Still above the limit where the interval ends: open, no place, up to the first record
    // read behind the end.
    const CGpsSpeedLimitExceeding& q = *out[1];
    EXPECT_EQ(q.nState, PERIOD_OPEN);
    EXPECT_EQ(q.interval.tStart.GetTime(), t0 + 6 * 60);
    EXPECT_EQ(q.interval.span, 3600 - 6 * 60);
    EXPECT_TRUE(q.strPlace.isEmpty());

    // The map's own name comes first.
    map.names[{2000, 2000}] = QStringLiteral("Тверская");
    out.clear();
    v->DetectOverspeed(interval, out, &map, nullptr, &inet, false, 60);
    EXPECT_EQ(out[0]->strPlace, QStringLiteral("Тверская"));
}

TEST_F(RoverPeriodTest, SpeedLimitChoice)
{
    const int32_t t0 = At(2010, 6, 1, 10);
    Put(data, {Fix(t0, 0, 3240), Fix(t0 + 60, 500, Knots(85)), Fix(t0 + 120, 1000, 0)});
    CGpsRoverInfo* v = Open();
    const CTimeInterval interval(CTime32(t0), 3600);
    auto count = [&](bool bFlag, double dSpeed) {
        std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>> out;
        v->DetectOverspeed(interval, out, nullptr, nullptr, nullptr, bFlag, dSpeed);
        return out.empty() ? std::pair<size_t, int32_t>{0, 0} : std::pair{out.size(), out[0]->interval.tStart.GetTime()};
    };
    // 3240 hundredths of a knot are 60.0048 km/h, above 60.
    EXPECT_EQ(count(false, 60), (std::pair<size_t, int32_t>{1, t0}));
    EXPECT_EQ(count(false, 0), (std::pair<size_t, int32_t>{0, 0}));  // no limit at all
    EXPECT_EQ(count(true, 60), (std::pair<size_t, int32_t>{1, t0}));  // the vehicle has none
    v->m_dMaxSpeed = 80;
    EXPECT_EQ(count(true, 60), (std::pair<size_t, int32_t>{1, t0 + 60}));
    EXPECT_EQ(count(false, 60), (std::pair<size_t, int32_t>{1, t0}));
    // With a vehicle limit, a given speed of 0 and the flag clear, every moving fix counts.
    EXPECT_EQ(count(false, 0), (std::pair<size_t, int32_t>{1, t0}));
}

TEST_F(RoverPeriodTest, TrajectoryBreaks)
{
    const int32_t t0 = At(2010, 6, 1, 10);
    const double lat = 55.70;
    const double dLon1km = 1000.0 / 62.8 * 0.001 * 55.75 / 55.70;  // about 1 km east
    Put(data, {GeoFix(t0, 37.5, lat), GeoFix(t0 + 10, 37.5 + dLon1km, lat),  // 360 km/h
               GeoFix(t0 + 10 + 900, 37.5 + 21 * dLon1km, lat),               // 20 km in 15 min
               GeoFix(t0 + 10 + 960, 37.5 + 21.5 * dLon1km, lat),
               // From zone A of tunnel pair 0 to its zone B.
               GeoFix(t0 + 3600, 37.696, 55.750), GeoFix(t0 + 3600 + 900, 37.684, 55.761),
               Event(t0 + 3600 + 950, ET_POWER_ON)});
    CGpsRoverInfo* v = Open();
    CGpsRoverFile* f = v->GetFile();
    const double dJump = theEllipsoid.Distance(CF2DPointF(float(37.5 + dLon1km), float(lat)), CF2DPointF(37.5f, float(lat)), 0);

    CTrajBreakParams params;
    params.bShort = false;
    FakeSheet sheet;
    int nRow = 3;
    EXPECT_TRUE(f->FindTrajBreaks(nRow, sheet, params));
    EXPECT_EQ(nRow, 5);
    EXPECT_EQ(sheet.At(1, 3), QStringLiteral("1234"));
    EXPECT_EQ(sheet.At(2, 3), QStringLiteral("1"));
    EXPECT_EQ(sheet.At(3, 3), QStringLiteral("@%1").arg(t0));
    EXPECT_EQ(sheet.At(4, 3), QStringLiteral("0"));
    EXPECT_NEAR(sheet.At(5, 3).toDouble(), dJump / 1000 / (10.0 / 3600), 1e-6);
    EXPECT_EQ(sheet.At(2, 4), QStringLiteral("2"));
    EXPECT_EQ(sheet.At(3, 4), QStringLiteral("@%1").arg(t0 + 10));
    EXPECT_EQ(sheet.At(4, 4), QStringLiteral("15"));
    EXPECT_NEAR(sheet.At(5, 4).toDouble(), 80, 0.5);

    params.bShort = true;
    FakeSheet summary;
    nRow = 1;
    EXPECT_TRUE(f->FindTrajBreaks(nRow, summary, params));
    EXPECT_EQ(nRow, 2);
    EXPECT_EQ(summary.At(2, 1), QStringLiteral("Failed"));
    EXPECT_EQ(summary.At(3, 1), QString());
    EXPECT_EQ(summary.At(4, 1), QStringLiteral("1"));
    EXPECT_EQ(summary.At(5, 1), QStringLiteral("1"));

    // A period with one record only: no pair was seen.
    params.bAllTime = false;
    params.tFrom = CTime32(t0 + 3600);
    params.tTo = CTime32(t0 + 3600 + 100);
    FakeSheet single;
    nRow = 1;
    EXPECT_TRUE(f->FindTrajBreaks(nRow, single, params));
    EXPECT_EQ(single.At(1, 1), QStringLiteral("1234"));
    EXPECT_EQ(single.At(2, 1), QStringLiteral("Failed"));
    EXPECT_EQ(single.At(3, 1), QStringLiteral("No epochs"));

    // Only the slow pair through the tunnel and an event: clean.
    params.tTo = CTime32(t0 + 3600 + 1000);
    FakeSheet clean;
    nRow = 1;
    EXPECT_TRUE(f->FindTrajBreaks(nRow, clean, params));
    EXPECT_EQ(clean.At(2, 1), QStringLiteral("Passed"));

    // A summary cell that cannot be written fails the search.
    FakeSheet broken;
    broken.nFailAt = 1;
    nRow = 1;
    EXPECT_FALSE(f->FindTrajBreaks(nRow, broken, params));
}

TEST_F(RoverPeriodTest, SlowGapThroughATunnelIsNoBreak)
{
    // 1.4 km in 15 minutes: reported when a mean speed of 3 km/h is allowed, unless the two
    // fixes lie in the two zones of a tunnel pair.
    Put(data, {GeoFix(At(2010, 6, 1, 10), 37.696, 55.750), GeoFix(At(2010, 6, 1, 10, 15), 37.684, 55.761)});
    Put(data, {GeoFix(At(2010, 6, 2, 10), 37.596, 55.750), GeoFix(At(2010, 6, 2, 10, 15), 37.584, 55.761)});
    CGpsRoverInfo* v = Open();
    CTrajBreakParams params;
    params.bShort = false;
    params.dMeanVel = 3;
    FakeSheet sheet;
    int nRow = 1;
    EXPECT_TRUE(v->GetFile()->FindTrajBreaks(nRow, sheet, params));
    EXPECT_EQ(nRow, 2);
    EXPECT_EQ(sheet.At(3, 1), QStringLiteral("@%1").arg(At(2010, 6, 2, 10)));
    EXPECT_EQ(sheet.At(2, 1), QStringLiteral("2"));
}

TEST_F(RoverPeriodTest, TrajectoryBreaksOfADamagedFile)
{
    Put(data, {GeoFix(At(2010, 6, 1, 10), 37.5, 55.7)});
    for (Slot& s : data.entries)
        if (!s.block.isEmpty())
            s.len = 4;  // cut the block short
    CGpsRoverInfo* v = Open();
    FakeSheet sheet;
    int nRow = 1;
    CTrajBreakParams params;
    EXPECT_FALSE(v->GetFile()->FindTrajBreaks(nRow, sheet, params));
    EXPECT_EQ(nRow, 2);
    EXPECT_FALSE(sheet.At(1, 1).isEmpty());
}

TEST_F(RoverPeriodTest, FuelOfAPeriodFileByFile)
{
    File recent = Archive(1);
    Put(recent, {Fix(At(2009, 11, 26, 10))}, {{At(2009, 11, 26, 9), 40}, {At(2009, 11, 26, 10), 41}});
    WriteArchive(recent, 0);
    Put(data, {Fix(At(2009, 11, 28, 10))}, {{At(2009, 11, 28, 10), 39}});
    CGpsRoverInfo* v = Open();
    CGpsCondition q = Period(At(2009, 11, 26), At(2009, 11, 28, 23));
    q.nRefuelled = q.nDrained = 5;
    std::vector<CFuelBreak> breaks;
    std::vector<CRoverFuelLevelItem> samples;
    v->GetEpochs(q, 1, breaks, &samples);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].wLevel, 40);
    EXPECT_EQ(samples[2].wLevel, 39);
    EXPECT_EQ(q.nRefuelled, -1);
    EXPECT_EQ(q.nDrained, -1);
}

} // namespace
