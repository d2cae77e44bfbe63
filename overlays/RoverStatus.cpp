// The vehicle object's answers about what it shows: the status keyword of the web maps, the
// tip texts (plain for the map tooltip, HTML for the web pages), the tooltip's hit test,
// rectangle, anchor and selection, and the right-button menu.

#include "overlays/VisGpsRover.h"

#include "mapcontent/MapTipContent.h"
#include "trackdb/GpsEngineSteps.h"

#include <QMouseEvent>

#include <cmath>

using namespace GpsOverlay;

// Answers queries about one vehicle from its recent records, its drawn history and its segments.
// HitTest picks an element and stores it as a kind (0 recent, 1 drawn history, 2 segment) and an
// index into that list; GetTipRect, GetTipText and GetTipAnchor read this stored pair, so they
// follow the latest hit test. The lists can change in between, so every lookup checks its bounds
// again and falls back to an empty result or the caller's point. GetItemTipText takes the pair as
// arguments and GetStatusKeyword reads the recent records directly, so neither depends on the
// selection.
CMapObjectMenuRef CVisGpsRover::s_menuRef;

namespace {

const char* const c_pszTipTime = "%d.%m.%y %H:%M:%S";

// The element's map point; false when the selection names nothing.
bool ElementPoint(const CVisGpsRover& o, int nKind, int nIndex, QPoint& pt)
{
    if (nIndex < 0)
        return false;
    const size_t i = size_t(nIndex);
    switch (nKind)
    {
    case 0:
        if (i >= o.Track().m_aRecent.size())
            return false;
        pt = QPoint(o.Track().m_aRecent[i].x, o.Track().m_aRecent[i].y);
        return true;
    case 1:
    {
        if (i >= o.m_aDrawnHistory.size())
            return false;
        // Drawn history is an index list: with m_aDrawnHistory[3] == 120, element 3 is
        // m_aHistory[120]. Both steps need a bounds check, since the history may have become
        // shorter than the stored index.
        const int32_t h = o.m_aDrawnHistory[i];
        if (h < 0 || size_t(h) >= o.Track().m_aHistory.size())
            return false;
        pt = QPoint(o.Track().m_aHistory[size_t(h)].x, o.Track().m_aHistory[size_t(h)].y);
        return true;
    }
    case 2:
        if (i >= o.Track().m_aSegments.size())
            return false;
        pt = o.Track().m_aSegments[i].ptMapAvg;
        return true;
    default:
        return false;
    }
}

// Compares squared distances, so no root is needed, and a point exactly on the radius counts:
// offsets 3 and 4 with f = 5 give 25 <= 25. Converting to double before subtracting keeps
// far-apart coordinates from overflowing int32_t.
bool Near(int32_t x, int32_t y, const QPoint& p, double f)
{
    const double dx = double(x) - p.x(), dy = double(y) - p.y();
    return dx * dx + dy * dy <= f * f;
}

}  // namespace

// The first recent record whose type has a keyword decides, in list order. On false both output
// arguments keep their old values.
bool CVisGpsRover::GetStatusKeyword(CMapEpoch& epoch, QString& strKeyword) const
{
    if (Track().m_aRecent.empty())
        return false;
    const CTime32 now = GetServerTime();
    for (const CMapEpoch& e : Track().m_aRecent)
    {
        const char* psz = nullptr;
        switch (e.nType)
        {
        case ET_OK:
            // A fix 299 seconds old is still active, one of 300 is offline unless m_tActiveUntil
            // lies ahead. The 64-bit difference goes negative for a fix later than the server
            // time, which also counts as active.
            psz = (now < m_tActiveUntil || int64_t(now.GetTime()) - e.t.GetTime() < 300) ? "active" : "offline";
            break;
        case ET_NO_POSITION: psz = "no position"; break;
        case ET_RECEIVER_SILENT: psz = "rcvdead"; break;
        case ET_POWER_ON: psz = "poweron"; break;
        case ET_POWER_OFF: psz = "poweroff"; break;
        case ET_IGNITION_ON: psz = "ignitionon"; break;
        case ET_IGNITION_OFF: psz = "ignitionoff"; break;
        // Continues the loop over the records, so types without a keyword are passed over.
        default: continue;
        }
        strKeyword = QString::fromLatin1(psz);
        epoch = e;
        return true;
    }
    return false;
}

QString CVisGpsRover::GetItemTipText(int nKind, int nIndex, int* pFormat, bool bHtml) const
{
    // Every empty return leaves *pFormat untouched.
    if (nIndex < 0)
        return {};
    // Names and addresses come from outside: in HTML each inserted value is escaped first.
    auto put = [bHtml](const QString& s) { return bHtml ? CMapTipContent::ToHtml(s) : s; };
    const QString name = put(m_strName);
    if (nKind == 2)
    {
        if (size_t(nIndex) >= Track().m_aSegments.size())
            return {};
        const CTrajSegment& seg = Track().m_aSegments[size_t(nIndex)];
        const QString start = put(seg.tTime0.Format(c_pszTipTime));
        const QString end = put(seg.tTime1.Format(c_pszTipTime));
        const QString address = put(seg.strGeoName);
        const QString br = bHtml ? QStringLiteral("<br>") : QStringLiteral("\n");
        QString text;
        // SplitIntoSegments numbers from 1, so nID 1 tells the leading parking from the trailing
        // one. If fuel samples stretched its time range, the two times differ and the ordinary
        // stop text is used.
        if (seg.eType == CTrajSegment::TS_PARKING && seg.tTime1 == seg.tTime0)
        {
            // The zero-length parking before the first trip, or the one after the last.
            const QString what = seg.nID == 1 ? QStringLiteral("Начало движения") : QStringLiteral("Окончание движения");
            text = name + ":" + br + what + " " + start + br + address;
        }
        else if (!bHtml)
            text = name + QStringLiteral(":\ncтоянка ") + seg.GetDescription(true, true);
        else
        {
            // Whole hours, so that a stop longer than a day shows its full length.
            const int64_t d = std::max<int64_t>(0, int64_t(seg.tTime1.GetTime()) - seg.tTime0.GetTime());
            // For d = 93780 seconds this gives 26 hours and 03 minutes; leftover seconds are
            // dropped.
            const QString span = QStringLiteral("%1 час. %2 мин.")
                                     .arg(qlonglong(d / 3600), 2, 10, QLatin1Char('0'))
                                     .arg(qlonglong(d / 60 % 60), 2, 10, QLatin1Char('0'));
            text = name + QStringLiteral(":<br>cтоянка ") + span + QStringLiteral("<br>с ") + start +
                   QStringLiteral(" до ") + end + br + address;
        }
        if (pFormat)
            *pFormat = CMapTipContent::DT_LEFT;
        return text;
    }
    const CMapEpoch* pEpoch = nullptr;
    if (nKind == 0 && size_t(nIndex) < Track().m_aRecent.size())
        pEpoch = &Track().m_aRecent[size_t(nIndex)];
    else if (nKind == 1 && size_t(nIndex) < m_aDrawnHistory.size())
    {
        const int32_t h = m_aDrawnHistory[size_t(nIndex)];
        if (h >= 0 && size_t(h) < Track().m_aHistory.size())
            pEpoch = &Track().m_aHistory[size_t(h)];
    }
    if (!pEpoch)
        return {};
    const CMapEpoch& e = *pEpoch;
    const QString t = put(e.t.Format(c_pszTipTime));
    const QString sep = bHtml ? QStringLiteral("<br>") : QStringLiteral(" ");
    QString text = name + sep + t;
    if (e.nType == ET_NO_POSITION)
        text += sep + QStringLiteral("Нет GPS данных");
    else if (e.nType != ET_OK)
        text += sep + put(e.GetTypeName());
    else
    {
        // The cast makes stored values above 32767 negative, and those show no speed. The value is
        // in hundredths of a knot: 5400 * 1.852 / 100 = 100.008, shown as 100.
        const double v = int16_t(e.wValue1) * 1.852 / 100;
        if (v >= 0)
            text += (bHtml ? sep : QStringLiteral("   ")) + QString::asprintf("%.0f", v) + QStringLiteral(" км/ч");
    }
    if (pFormat)
        *pFormat = CMapTipContent::DT_RIGHT;
    return text;
}

// The three loops run in order of priority, recent records, then stop signs, then drawn history;
// the first hit ends its loop and keeps the later ones from starting. The id given to AddObject is
// the kind times 536870912 plus the index, so kind 1, index 5 becomes 536870917, and indices must
// stay below 536870912 to keep kinds apart. A hidden vehicle or a null pContent returns before the
// reset, leaving the previous selection in place.
bool CVisGpsRover::HitTest(const QPoint& p, CMapTipContent* pContent)
{
    if (!m_bVisible || !pContent)
        return false;
    const double f = FontSizeMap(pContent->m_pMap ? pContent->m_pMap : m_pOwnerMap);
    m_nSelIndex = -1;
    m_nSelKind = 1;
    for (size_t i = 0; i < Track().m_aRecent.size() && m_nSelIndex < 0; ++i)
        if (Near(Track().m_aRecent[i].x, Track().m_aRecent[i].y, p, f))
        {
            m_nSelKind = 0;
            m_nSelIndex = int32_t(i);
        }
    // The signs of stops and parkings, as drawn.
    for (size_t i = 0; i < Track().m_aSegments.size() && m_nSelIndex < 0; ++i)
    {
        const CTrajSegment& seg = Track().m_aSegments[i];
        if (seg.m_nSegCheck && seg.eType != CTrajSegment::TS_MOVE && Near(seg.ptMapAvg.x(), seg.ptMapAvg.y(), p, f))
        {
            m_nSelKind = 2;
            m_nSelIndex = int32_t(i);
        }
    }
    // The position in m_aDrawnHistory is stored, not h, because the readers of the selection go
    // through that list again.
    for (size_t i = 0; i < m_aDrawnHistory.size() && m_nSelIndex < 0; ++i)
    {
        const int32_t h = m_aDrawnHistory[i];
        const std::vector<CMapEpoch>& aHistory = Track().m_aHistory;
        if (h >= 0 && size_t(h) < aHistory.size() && Near(aHistory[size_t(h)].x, aHistory[size_t(h)].y, p, f))
        {
            m_nSelKind = 1;
            m_nSelIndex = int32_t(i);
        }
    }
    if (m_nSelIndex < 0)
        return false;
    // The id names the element with its list, so that the tooltip sees a move from a recent
    // epoch to a stop sign of the same index as a change.
    pContent->AddObject(*this, int32_t(m_nSelKind << 29) + m_nSelIndex);
    return true;
}

CMapRect CVisGpsRover::GetTipRect(QPainter*, CMapTipContent* pContent, int)
{
    QPoint pt;
    if (!ElementPoint(*this, m_nSelKind, m_nSelIndex, pt))
        return {};
    const int b = int(FontSizeMap(pContent && pContent->m_pMap ? pContent->m_pMap : m_pOwnerMap));
    return {pt.x() - b, pt.y() - b, 2 * b, 2 * b};
}

QString CVisGpsRover::GetTipText(CMapTipContent* pContent, int)
{
    return GetItemTipText(m_nSelKind, m_nSelIndex, pContent ? &pContent->m_nTextFormat : nullptr, false);
}

QPoint CVisGpsRover::GetTipAnchor(QPoint pt, CMapTipContent*, int)
{
    QPoint ptElement;
    return ElementPoint(*this, m_nSelKind, m_nSelIndex, ptElement) ? ptElement : pt;
}

// nIndex counts the rectangles held by pContent and is unrelated to m_nSelIndex.
void CVisGpsRover::DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex)
{
    if (pContent && nIndex >= 0 && size_t(nIndex) < pContent->m_arrTipRects.size())
        DrawSelectionRings(g, pContent->m_arrTipRects[size_t(nIndex)]);
}

bool CVisGpsRover::OnMouseMessage(const QMouseEvent* pEvent, CMapTipContent*, int)
{
    // s_menuRef is static, one for all vehicles, so passing this tells which one the event
    // concerns.
    return HandleMapObjectMouse(s_menuRef, pEvent, 1, this);
}
