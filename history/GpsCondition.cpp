/*
 * Holds the value side of a history query: its period, its name in the tree, its copies, its
 * archive form, and the interval arithmetic that loading uses to unite periods. A period exists
 * twice, as two times and as two counts of seconds back from today's last second; UpdateInterval
 * derives one form from the other through FromBack and ToBack, with bRelative naming the master.
 * GetName reads both forms, so they must agree before it is called. Equality and copying go
 * through IsSameInterval and CopyFields, and the totals node is handled apart because its parent
 * must stay the query that contains it.
 */
#include "history/GpsCondition.h"

#include "core/Log.h"
#include "core/QelArchive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// The day unit of the back counts. A local day with a clock change is shorter or longer, so this
// is not added to a time to reach another date.
constexpr int32_t c_nDay = 86400;

// The number of days back in words: capitalised when the period lies on one day.
QString DayWord(int n, bool bCapital)
{
    switch (n)
    {
    case 0:
        return QString::fromUtf8(bCapital ? "Сегодня" : "сегодня");
    case 1:
        return QString::fromUtf8(bCapital ? "Вчера" : "вчера");
    case 2:
        return QString::fromUtf8(bCapital ? "Позавчера" : "позавчера");
    default:
        break;
    }
    // Russian plural by the last digits: 21 takes the form of 1 and 22 that of 2, while 11 and 12
    // to 14 take the general form.
    const int n10 = n % 10;
    const int n100 = n % 100;
    if (n10 == 1 && n100 != 11)
        return FormatNodeText("%i день назад", n);
    if (n10 >= 2 && n10 <= 4 && (n100 < 12 || n100 > 14))
        return FormatNodeText("%i дня назад", n);
    return FormatNodeText("%i дней назад", n);
}

// The callers pass constData() of the returned temporary to a %s, which holds just until the end
// of that call's full expression.
QByteArray Fmt(CTime32 t, const char* pattern)
{
    return t.Format(pattern).toUtf8();
}

}  // namespace

// ---- CTrajTotal

CTrajTotal::CTrajTotal()
{
    m_nKind = GPSNODE_TRAJTOTAL;
}

void CTrajTotal::Reset()
{
    dRunMove = 0;
    nTimeMove = 0;
    dRunPark = 0;
    nTimePark = 0;
}

QString CTrajTotal::GetName() const
{
    // Whole hours, then the minutes left over, seconds dropped: 7384 s gives 2 h and 123 - 120 = 3
    // min.
    const int nHours = nTimeMove / 3600;
    const int nMinutes = nTimeMove / 60 - nHours * 60;
    if (g_nDebugLevel >= 2)
    {
        const int nParkHours = nTimePark / 3600;
        return FormatNodeText("Пробег %.1f км, Время в пути %i ч. %i мин. (Стоянка %.1f км, %i ч %i мин.)", dRunMove,
                              nHours, nMinutes, dRunPark, nParkHours, nTimePark / 60 - nParkHours * 60);
    }
    return FormatNodeText("Пробег %.1f км, Время в пути %i ч. %i мин.", dRunMove, nHours, nMinutes);
}

std::unique_ptr<CGpsNode> CTrajTotal::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    auto p = std::make_unique<CTrajTotal>();
    p->dRunMove = dRunMove;
    p->nTimeMove = nTimeMove;
    p->dRunPark = dRunPark;
    p->nTimePark = nTimePark;
    p->m_pParent = pParent;
    return p;
}

CGpsNode* CTrajTotal::GetChild(int nIndex) const
{
    throw std::invalid_argument("CTrajTotal::GetChild: " + std::to_string(nIndex));
}

// ---- CTimeInterval

CTimeInterval::CTimeInterval() : tStart(2006, 1, 1, 0, 0, 0), span(int64_t(25000) * c_nDay) {}

CTime32 CTimeInterval::GetEnd() const
{
    // The default period needs the clamp: 25000 days are 2160000000 s, more than an int32_t holds
    // even before the start is added.
    return CTime32(int32_t(std::clamp<int64_t>(End64(), std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max())));
}

bool CTimeInterval::Touches(const CTimeInterval& other) const
{
    const int64_t s = tStart.GetTime();
    const int64_t o = other.tStart.GetTime();
    // Either start may lie from one second before the other period to one second after its end. So
    // 100..200 touches 201..300 but not 202..300, and a day ending at 23:59:59 joins the one
    // starting at 00:00:00. The 64-bit values keep the plus and minus one from overflowing.
    return (o >= s - 1 && End64() + 1 >= o) || (s + 1 >= o && other.End64() + 1 >= s);
}

void CTimeInterval::Union(const CTimeInterval& other)
{
    // The end is taken before tStart moves, because End64 is reckoned from tStart. 100..200 with
    // 50..120 gives end 200, start 50, span 150.
    const int64_t nEnd = std::max(End64(), other.End64());
    tStart = std::min(tStart, other.tStart);
    span = nEnd - tStart.GetTime();
}

// ---- CGpsCondition

CGpsCondition::CGpsCondition()
{
    m_nKind = GPSNODE_CONDITION;
    trajTotal.m_pParent = this;
    SetDefaultInterval();
}

CGpsCondition::CGpsCondition(const CGpsCondition& other) : CGpsNode()
{
    m_nKind = GPSNODE_CONDITION;
    trajTotal.m_pParent = this;
    CopyFields(other);
}

CGpsCondition& CGpsCondition::operator=(const CGpsCondition& other)
{
    // The totals are copied value by value, so that trajTotal keeps this query as its parent and
    // not the other one.
    if (this != &other)
    {
        m_nKind = other.m_nKind;
        CopyFields(other);
        trajTotal.dRunMove = other.trajTotal.dRunMove;
        trajTotal.nTimeMove = other.trajTotal.nTimeMove;
        trajTotal.dRunPark = other.trajTotal.dRunPark;
        trajTotal.nTimePark = other.trajTotal.nTimePark;
    }
    return *this;
}

// Shared by the copy constructor and the assignment, and through the latter by Clone: a new member
// has to be added here or copies lose it. m_wFlags is not carried over.
void CGpsCondition::CopyFields(const CGpsCondition& other)
{
    m_pParent = other.m_pParent;
    m_nCheck = other.m_nCheck;
    m_nID = other.m_nID;
    tFrom = other.tFrom;
    tTo = other.tTo;
    nFromBack = other.nFromBack;
    nToBack = other.nToBack;
    bRelative = other.bRelative;
    dRun = other.dRun;
    nFuelStart = other.nFuelStart;
    nFuelEnd = other.nFuelEnd;
    nRefuelled = other.nRefuelled;
    nDrained = other.nDrained;
    aUnreadDays = other.aUnreadDays;
}

void CGpsCondition::NoteUnreadDay(const CUnreadDay& day)
{
    // Keeps the array ascending by t0. A day noted again is dropped and the first entry stays.
    auto it = std::lower_bound(aUnreadDays.begin(), aUnreadDays.end(), day,
                               [](const CUnreadDay& a, const CUnreadDay& b) { return a.t0 < b.t0; });
    if (it == aUnreadDays.end() || it->t0 != day.t0)
        aUnreadDays.insert(it, day);
}

void CGpsCondition::SetDefaultInterval()
{
    m_nID = 0;
    bRelative = 1;
    // 86399 seconds back from 23:59:59 is 00:00:00 of the same day.
    nFromBack = c_nDay - 1;
    nToBack = 0;
    dRun = 0;
    nFuelStart = nFuelEnd = nRefuelled = nDrained = -1;
    UpdateInterval();
}

CTime32 CGpsCondition::RelativeBase()
{
    const CTime32 now = CTime32::GetCurrentTime();
    return CTime32(now.GetYear(), now.GetMonth(), now.GetDay(), 23, 59, 59);
}

// Relative periods count whole calendar days back from today and then a time of day: seconds
// back from today 23:59:59 are n days (local midnights, whatever their length) and the rest,
// so that "today" is 00:00:00 to 23:59:59 on a day of a clock change as on any other.
CTime32 CGpsCondition::FromBack(int32_t nBack)
{
    const CTime32 now = CTime32::GetCurrentTime();
    const int64_t back = nBack;
    int64_t days = back / c_nDay;
    int64_t rest = back % c_nDay;
    // Division truncates toward zero, so a time after today needs the rest brought back into
    // 0..86399. For nBack = -1 the rest becomes 86399 and days -1, which is tomorrow 00:00:00.
    if (rest < 0)
    {
        rest += c_nDay;
        --days;
    }
    const int64_t tod = c_nDay - 1 - rest;
    // The day number may be zero or negative, such as -2 for five days before the 3rd; the CTime32
    // constructor has to carry it into earlier months.
    const CTime32 t(now.GetYear(), now.GetMonth(), int(std::clamp<int64_t>(now.GetDay() - days, -100000, 100000)),
                    int(tod / 3600), int(tod / 60 % 60), int(tod % 60));
    return t;
}

int32_t CGpsCondition::ToBack(CTime32 t)
{
    const CTime32 now = CTime32::GetCurrentTime();
    // Whole days between the two dates by their local noons, then the time of day.
    const CTime32 a(now.GetYear(), now.GetMonth(), now.GetDay(), 12, 0, 0);
    const CTime32 b(t.GetYear(), t.GetMonth(), t.GetDay(), 12, 0, 0);
    // Noons across a clock change may be 23 or 25 hours apart; rounding still gives one day where
    // truncation would make 23 hours none.
    const int64_t days = std::llround(double(int64_t(a.m_time) - b.m_time) / c_nDay);
    const int64_t tod = int64_t(t.GetHour()) * 3600 + t.GetMinute() * 60 + t.GetSecond();
    // Yesterday 06:00:00 gives 86400 + 86399 - 21600 = 151199; FromBack splits that into 1 day and
    // 64799, and so returns to 06:00:00.
    return int32_t(std::clamp<int64_t>(days * c_nDay + (c_nDay - 1 - tod), INT32_MIN, INT32_MAX));
}

void CGpsCondition::UpdateInterval()
{
    if (bRelative)
    {
        tFrom = FromBack(nFromBack);
        tTo = FromBack(nToBack);
    }
    else
    {
        nFromBack = ToBack(tFrom);
        nToBack = ToBack(tTo);
    }
}

bool CGpsCondition::IsSameInterval(const CGpsCondition& other) const
{
    // Relative ends are resolved now instead of read from tFrom and tTo, which may date from an
    // earlier day. A relative "today" thus equals a fixed query over the same day.
    auto start = [](const CGpsCondition& q) { return q.bRelative ? FromBack(q.nFromBack) : q.tFrom; };
    auto end = [](const CGpsCondition& q) { return q.bRelative ? FromBack(q.nToBack) : q.tTo; };
    return start(*this) == start(other) && end(*this) == end(other);
}

QString CGpsCondition::GetName() const
{
    const bool bWholeDays = tFrom.GetHour() == 0 && tFrom.GetMinute() == 0 && tFrom.GetSecond() == 0 &&
                            tTo.GetHour() == 23 && tTo.GetMinute() == 59 && tTo.GetSecond() == 59;
    if (!bRelative)
    {
        const bool bSameDay = tFrom.GetYear() == tTo.GetYear() && tFrom.GetMonth() == tTo.GetMonth() &&
                              tFrom.GetDay() == tTo.GetDay();
        if (bSameDay && bWholeDays)
            return tFrom.Format("%d.%m.%y");
        return FormatNodeText("%s - %s", Fmt(tFrom, "%d.%m.%y %H:%M:%S").constData(),
                              Fmt(tTo, "%d.%m.%y %H:%M:%S").constData());
    }

    // Whole days back: yesterday runs from 172799 to 86400, and both give 1, so it counts as one
    // day.
    const int a = nFromBack / c_nDay;
    const int b = nToBack / c_nDay;
    if (a == b)
    {
        if (!bWholeDays)
            return FormatNodeText("%s с %s до %s (*)", DayWord(a, true).toUtf8().constData(),
                                  Fmt(tFrom, "%H:%M:%S").constData(), Fmt(tTo, "%H:%M:%S").constData());
        // Older single days show their date; the (*) tells them from a fixed query of that day,
        // whose name is the bare date.
        if (a >= 5)
            return tFrom.Format("%d.%m.%y (*)");
        return DayWord(a, true);
    }
    if (!bWholeDays)
        return FormatNodeText("C %s %s до %s %s", DayWord(a, false).toUtf8().constData(),
                              Fmt(tFrom, "%H:%M:%S").constData(), DayWord(b, false).toUtf8().constData(),
                              Fmt(tTo, "%H:%M:%S").constData());
    // Days 0 to 2 have words of their own, so an end further back is shown as a date, and the
    // start, being earlier still, with it.
    if (b > 2)
        return FormatNodeText("%s - %s (*)", Fmt(tFrom, "%d.%m.%y").constData(), Fmt(tTo, "%d.%m.%y").constData());
    if (a > 2)
        return FormatNodeText("%s - %s", Fmt(tFrom, "%d.%m.%y").constData(),
                              DayWord(b, false).toUtf8().constData());
    return FormatNodeText("%s - %s", DayWord(a, false).toUtf8().constData(), DayWord(b, false).toUtf8().constData());
}

std::unique_ptr<CGpsNode> CGpsCondition::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    // Assignment, unlike the copy constructor, brings the totals along. It also copies the parent,
    // which is therefore set afterwards.
    auto p = std::make_unique<CGpsCondition>();
    *p = *this;
    p->m_pParent = pParent;
    return p;
}

int CGpsCondition::Merge(CGpsNode* pCopy, IGpsNodeDb*)
{
    m_wFlags |= NODEFLAG_MERGED;
    pCopy->m_wFlags |= NODEFLAG_MERGED;
    return 0;
}

CGpsNode* CGpsCondition::GetChild(int nIndex) const
{
    throw std::invalid_argument("CGpsCondition::GetChild: " + std::to_string(nIndex));
}

bool CGpsCondition::IsSame(const CGpsNode* pOther) const
{
    // The cast gives null for a null pointer or another node type, which then compares as
    // different. Ids are not compared.
    const auto* pQuery = dynamic_cast<const CGpsCondition*>(pOther);
    return pQuery && pQuery->IsSameInterval(*this);
}

void CGpsCondition::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsNode::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        StoreBlock(ar, c_dwSchema, [this](CQelArchive& block) {
            // The order must match readValues below. The times go out as uint32_t and come back as
            // int32_t, the same 32 bits.
            block << m_nID << uint32_t(tFrom.GetTime()) << uint32_t(tTo.GetTime()) << nFromBack << nToBack
                  << bRelative;
        });
        return;
    }

    uint32_t dwSchema = 0;
    ar >> dwSchema;
    auto readValues = [this](CQelArchive& in) {
        int32_t t0 = 0, t1 = 0;
        in >> m_nID >> t0 >> t1 >> nFromBack >> nToBack >> bRelative;
        // The times are taken as stored, for a relative query too; UpdateInterval has to be called
        // to move them to the current day.
        tFrom = CTime32(t0);
        tTo = CTime32(t1);
    };
    // Older schemas have the same six values bare in the stream, without the enclosing block, so
    // one reader serves both.
    if (dwSchema >= 3)
    {
        CQelBlockReader block(ar);
        readValues(block.Archive());
    }
    else
    {
        readValues(ar);
    }
    dRun = 0;
    nFuelStart = nFuelEnd = nRefuelled = nDrained = -1;
    m_nCheck = 0;
}
