/*
 * Builds, measures, classifies and describes one stretch of a vehicle's track. The times, record
 * numbers, end points and run go in first; the speeds are worked out from them, and the kind
 * follows from duration and speeds. Changing an end afterwards updates neither speeds nor kind, so
 * a caller must set the kind itself or have it computed again. The text methods read the finished
 * fields, and fuel levels are filled in separately from samples, with -1 meaning that there is no
 * level.
 */
#include "history/TrajSegment.h"

#include "core/Ellipsoid.h"
#include "core/TextUtils.h"
#include "core/Time32.h"
#include "history/MapEpoch.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

constexpr double c_dNaN = std::numeric_limits<double>::quiet_NaN();

QByteArray Utf8(const QString& s)
{
    return s.toUtf8();
}

// The segment's kind as its name starts.
std::u16string_view KindWord(int32_t eType)
{
    switch (eType)
    {
    case CTrajSegment::TS_STOP:
        return u"Остановка";
    case CTrajSegment::TS_MOVE:
        return u"Движение";
    case CTrajSegment::TS_NOPOWER:
        return u"Нет питания";
    default:
        return u"Стоянка";
    }
}

}  // namespace

CTrajSegment::CTrajSegment() : dOdo0(c_dNaN), dOdo1(c_dNaN)
{
    m_nKind = GPSNODE_TRAJSEGMENT;
}

// Measures from the end point to the start point, the same argument order that CalcSpeeds() uses,
// so a later recalculation starts from the same distance.
CTrajSegment::CTrajSegment(double dRun, double dCorrection, CTime32 t0, CTime32 t1, int32_t nFirst, int32_t nLast,
                           const CF2DPoint& pt0, const CF2DPoint& pt1, const QPoint& ptMapStart,
                           const QPoint& ptMapEnd)
    : CTrajSegment()
{
    Rebuild(dRun, dCorrection, t0, t1, nFirst, nLast, pt0, pt1, ptMapStart, ptMapEnd,
            theEllipsoid.Distance(pt1, pt0, dCorrection));
}

void CTrajSegment::Rebuild(double dRun, double dCorrection, CTime32 t0, CTime32 t1, int32_t nFirst, int32_t nLast,
                           const CF2DPoint& pt0, const CF2DPoint& pt1, const QPoint& ptMapStart,
                           const QPoint& ptMapEnd, double dLineMetres)
{
    dTotRun = dRun;
    dCorPerc = dCorrection;
    tTime0 = t0;
    tTime1 = t1;
    nEpoch0 = nFirst;
    nEpoch1 = nLast;
    nCount = nLast - nFirst + 1;
    lon0 = pt0.x;
    lat0 = pt0.y;
    lon1 = pt1.x;
    lat1 = pt1.y;
    ptMap0 = ptMapStart;
    ptMap1 = ptMapEnd;
    // No average is computed here: the centre is simply the start point, both on the map and in
    // degrees.
    ptMapAvg = ptMapStart;
    lonAvg = pt0.x;
    latAvg = pt0.y;
    dAvgVel = dPathVel = 0;  // as made: CalcSpeeds leaves them without a duration
    // Has to come last, since it reads the two times and dTotRun set above.
    CalcSpeeds(dLineMetres);
}

// The base is built from the source first; the assignment then keeps whatever flags that step gave
// and fills in the rest.
CTrajSegment::CTrajSegment(const CTrajSegment& other) : CGpsNode(other)
{
    *this = other;
}

// The named source is an lvalue, so the base part is copied and only the place's text is really
// moved. Being noexcept matters: a growing std::vector would otherwise copy its elements.
CTrajSegment::CTrajSegment(CTrajSegment&& other) noexcept : CGpsNode(other)
{
    *this = std::move(other);
}

CTrajSegment& CTrajSegment::operator=(const CTrajSegment& other)
{
    if (this == &other)
        return *this;
    AssignFields(other);
    strGeoName = other.strGeoName;
    return *this;
}

CTrajSegment& CTrajSegment::operator=(CTrajSegment&& other) noexcept
{
    if (this == &other)
        return *this;
    AssignFields(other);
    strGeoName = std::move(other.strGeoName);
    return *this;
}

// The base assignment overwrites m_wFlags, so the target's own flags are saved before it and put
// back after. The fields are listed by hand: a new one must be added here, or copies will silently
// lack it.
void CTrajSegment::AssignFields(const CTrajSegment& other) noexcept
{
    const uint16_t wFlags = m_wFlags;
    CGpsNode::operator=(other);
    m_wFlags = wFlags;
    m_nSegCheck = other.m_nSegCheck;
    nID = other.nID;
    eType = other.eType;
    tTime0 = other.tTime0;
    tTime1 = other.tTime1;
    nEpoch0 = other.nEpoch0;
    nEpoch1 = other.nEpoch1;
    nCount = other.nCount;
    lon0 = other.lon0;
    lat0 = other.lat0;
    lon1 = other.lon1;
    lat1 = other.lat1;
    dTotRun = other.dTotRun;
    dAvgRun = other.dAvgRun;
    dAvgVel = other.dAvgVel;
    dPathVel = other.dPathVel;
    ptMap0 = other.ptMap0;
    ptMap1 = other.ptMap1;
    ptMapAvg = other.ptMapAvg;
    lonAvg = other.lonAvg;
    latAvg = other.latAvg;
    dCorPerc = other.dCorPerc;
    nMark = other.nMark;
    dOdo0 = other.dOdo0;
    dOdo1 = other.dOdo1;
    nFuel0 = other.nFuel0;
    nFuel1 = other.nFuel1;
    tFuel0 = other.tFuel0;
    tFuel1 = other.tFuel1;
}

void CTrajSegment::SetCheck(int nCheck)
{
    m_nSegCheck = nCheck;
}

// The copy constructor brings along the source's parent, so the new parent is set afterwards, and
// the clone starts with no flags. The database argument is not used.
std::unique_ptr<CGpsNode> CTrajSegment::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    auto p = std::make_unique<CTrajSegment>(*this);
    p->m_wFlags = 0;
    p->m_pParent = pParent;
    return p;
}

// A segment has no children, so every index is out of range and throws.
CGpsNode* CTrajSegment::GetChild(int nIndex) const
{
    throw std::invalid_argument("CTrajSegment::GetChild: " + std::to_string(nIndex));
}

int32_t CTrajSegment::CalcSpeeds()
{
    return CalcSpeeds(theEllipsoid.Distance(End(), Start(), dCorPerc));
}

// The run is stored in km before the duration is checked, so it is updated even for a segment
// without length. Example: 500 m in 60 s gives 0.5 / 60 * 3600 = 30 km/h, which Classify() takes
// as a move.
int32_t CTrajSegment::CalcSpeeds(double dLineMetres)
{
    dAvgRun = dLineMetres / 1000;
    const int32_t d = Duration();
    // Avoids dividing by zero; both speeds keep their former values, which is why Rebuild() clears
    // them first.
    if (d <= 0)
    {
        eType = TS_STOP;
        return eType;
    }
    dAvgVel = dAvgRun / d * 60 * 60;
    dPathVel = dTotRun / d * 60 * 60;
    Classify();
    return eType;
}

// The two segments then share the boundary record, and both count it: records 10 to 25 give nCount
// 16. Run, speeds, kind and fuel stay as they were.
void CTrajSegment::EndAtStartOf(const CTrajSegment& next)
{
    nEpoch1 = next.nEpoch0;
    tTime1 = next.tTime0;
    lon1 = next.lon0;
    lat1 = next.lat0;
    ptMap1 = next.ptMap0;
    nCount = nEpoch1 - nEpoch0 + 1;
}

void CTrajSegment::EndAtEndOf(const CTrajSegment& other)
{
    nEpoch1 = other.nEpoch1;
    tTime1 = other.tTime1;
    lon1 = other.lon1;
    lat1 = other.lat1;
    ptMap1 = other.ptMap1;
    nCount = nEpoch1 - nEpoch0 + 1;
}

void CTrajSegment::StartAtEndOf(const CTrajSegment& prev)
{
    nEpoch0 = prev.nEpoch1;
    tTime0 = prev.tTime1;
    lon0 = prev.lon1;
    lat0 = prev.lat1;
    ptMap0 = prev.ptMap1;
    nCount = nEpoch1 - nEpoch0 + 1;
}

// Runs are added but the pause between the parts counts as time. Example: 3 km in 10 min, a 5 min
// gap and 2 km in 10 min give 5 km in 25 min, or 12 km/h. dAvgRun becomes the sum of both straight
// runs, not the line between the new ends.
void CTrajSegment::Join(const CTrajSegment& g)
{
    EndAtEndOf(g);
    dAvgRun += g.dAvgRun;
    dTotRun += g.dTotRun;
    if (nFuel0 < 0)
    {
        nFuel0 = g.nFuel0;
        tFuel0 = g.tFuel0;
    }
    nFuel1 = g.nFuel1;
    tFuel1 = g.tFuel1;
    dCorPerc = g.dCorPerc;
    const int32_t d = Duration();
    if (d > 0)
    {
        dAvgVel = dAvgRun / d * 3600;
        dPathVel = dTotRun / d * 3600;
    }
    // Readings are replaced only by real ones: the end reading if g has one, the start reading if
    // this segment had none.
    if (!std::isnan(g.dOdo1))
        dOdo1 = g.dOdo1;
    if (std::isnan(dOdo0))
        dOdo0 = g.dOdo0;
    // Overwrites the kind from the new speeds and never yields TS_NOPOWER; a caller that wants a
    // fixed kind must set it after the join.
    Classify();
}

QString CTrajSegment::GetName() const
{
    CLocalClock clock;
    return GetName(clock);
}

QString CTrajSegment::GetName(CLocalClock& clock) const
{
    // The words and numbers as "%s %i час %i мин (%s - %s) %.1f км %s" and its kin write them.
    const std::u16string_view word = KindWord(eType);
    const int32_t d = Duration();
    const int32_t nHours = d / 3600;
    // 3900 s is 65 minutes: 1 hour and 65 - 60 = 5 minutes.
    const int32_t nMinutes = d / 60 - nHours * 60;
    CTextBuilder out;
    auto time = [&](CTime32 t, bool bDate) {
        char buf[17];
        out.Latin1(std::string_view(buf, size_t(bDate ? clock.WriteDateTime(t, buf) : clock.WriteTime(t, buf))));
    };
    // Written only when both levels are known. The last number is start minus end, so 40 and 35
    // give 5, and a rise in level comes out negative.
    auto fuel = [&] {
        if (nFuel0 >= 0 && nFuel1 >= 0)
            out.Text(u" Топливо: ").Int(nFuel0).Latin1(" - ").Int(nFuel1).Latin1(" = ").Int(nFuel0 - nFuel1);
    };
    // "%i час %i мин" from an hour on, else "%i мин"; then "(from - to)".
    auto span = [&](bool bDates) {
        out.Text(word).Latin1(" ");
        if (d / 60 >= 60)
            out.Int(nHours).Text(u" час ").Int(nMinutes);
        else
            out.Int(d / 60);
        out.Text(u" мин (");
        time(tTime0, bDates);
        out.Latin1(" - ");
        time(tTime1, bDates);
        out.Latin1(")");
    };

    // A move shows times without dates, even across midnight, and its place is left out.
    if (eType == TS_MOVE)
    {
        span(false);
        out.Latin1(" ").Fixed(dTotRun, 1).Text(u" км ");
        fuel();
        return out.Take();
    }
    if (d != 0)
    {
        // Dates appear only from one hour on and when the local days differ; a 40 minute stop
        // across midnight shows bare times.
        span(d / 60 >= 60 && clock.Day(tTime0) != clock.Day(tTime1));
        out.Latin1(" ");
        fuel();
    }
    else
    {
        // A segment without length marks an end of the history: number 1 is the start, any other
        // number, 0 included, is the end.
        out.Text(nID == 1 ? u"Начало " : u"Конец ");
        time(tTime0, true);
        out.Latin1(" ");
    }
    if (strGeoName.isEmpty())
        return out.Take();
    return out.Latin1(" ").Take(strGeoName);
}

QString CTrajSegment::GetDescription(bool bMultiLine, bool bFullDate) const
{
    if (eType == TS_MOVE)
        return QString();
    const char* pszSep = bMultiLine ? "\n" : "";
    const char* pszTime = bFullDate ? "%d.%m.%y %H:%M:%S" : "%H:%M:%S";
    const int32_t d = Duration();
    // Kept in a variable because the formatter calls below take a raw pointer into it.
    const QByteArray place = Utf8(strGeoName);
    QString strText;
    if (d != 0 && d / 60 >= 60)
    {
        // Times alone would be ambiguous across days, so the date is forced even when bFullDate is
        // false.
        if (tTime0.GetDay() != tTime1.GetDay())
            pszTime = "%d.%m.%y %H:%M:%S";
        const int32_t nHours = d / 3600;
        strText = FormatNodeText("%i час %i мин %s с %s до %s %s %s", nHours, d / 60 - nHours * 60, pszSep,
                                 Utf8(tTime0.Format(pszTime)).constData(), Utf8(tTime1.Format(pszTime)).constData(),
                                 pszSep, place.constData());
    }
    else if (d != 0)
    {
        strText = FormatNodeText("%i мин %s c %s до %s %s %s", d / 60, pszSep,
                                 Utf8(tTime0.Format(pszTime)).constData(), Utf8(tTime1.Format(pszTime)).constData(),
                                 pszSep, place.constData());
    }
    else
    {
        strText = tTime0.Format("%d.%m.%y %H:%M:%S");
    }
    // Both readings must exist, though only the end one is written.
    if (!std::isnan(dOdo0) && !std::isnan(dOdo1))
        strText += FormatNodeText("%s Одометр %s", pszSep, Utf8(CMapEpoch::getOdoStr(dOdo1)).constData());
    return strText;
}

// Expects samples in ascending time, as the scan stops at the first one after the range. With
// samples at 100, 200 and 300 and a range of 150 to 250, the one at 200 is used.
void CTrajSegment::SetFuelLevels(const std::vector<CRoverFuelLevelItem>& samples, CTime32 from, CTime32 to,
                                 CTrajSegment* pNext)
{
    const CRoverFuelLevelItem* pLast = nullptr;
    for (const CRoverFuelLevelItem& s : samples)
    {
        if (s.GetTime() < from)
            continue;
        if (s.GetTime() > to)
            break;
        pLast = &s;
    }
    if (!pLast)
        return;
    nFuel1 = pLast->wLevel;
    tFuel1 = pLast->GetTime();
    // Handing the same level to the next segment makes the two agree at their common boundary.
    if (pNext)
    {
        pNext->nFuel0 = nFuel1;
        pNext->tFuel0 = tFuel1;
    }
}

// With both levels missing, neither branch applies and both stay -1.
void CTrajSegment::CompleteFuelLevels()
{
    if (nFuel0 == -1 && nFuel1 != -1)
    {
        nFuel0 = nFuel1;
        tFuel0 = tFuel1;
    }
    else if (nFuel1 == -1 && nFuel0 != -1)
    {
        nFuel1 = nFuel0;
        tFuel1 = tFuel0;
    }
}
