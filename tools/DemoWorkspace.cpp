/*
 * Builds a complete demo workspace folder: a synthetic city, a tracking database with vehicles,
 * control points, a route, alarms and a few days of history, the program's settings and the JSON
 * files a simulation drives from. WriteDemoWorkspace runs it all in a fixed order. The city is
 * turned into a street graph, which places the homes, depot and route; HistoryMaker then drives
 * each vehicle over that graph along a simulated clock and returns fixes and fuel readings, which
 * are stored through the database classes. Random choices come from seeded generators, so the
 * order of draws is part of the result.
 */
#include "tools/DemoWorkspace.h"

#include "alarms/GpsAbstractAlarm.h"
#include "alarms/GpsAlarmSet.h"
#include "core/AtomicFile.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverFile.h"
#include "history/MapEpoch.h"
#include "history/RoverMapDataItem.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"
#include "tools/SynthRng.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <queue>

namespace {

using Rng = SynthRng;

// ---------------------------------------------------------------------------------------------
// The street graph: a node at every crossing and every bend, an edge along each street between
// neighbouring nodes.

struct Edge
{
    // An index into StreetGraph::nodes.
    int to;
    double length;  // map units
    // Divides length in Path to rank routes by time, and is the base Drive varies for the speed it
    // simulates. It must not be zero.
    double speed;   // km/h usual on that street
};

// edges[i] holds the ways out of nodes[i], so the two vectors must grow together. BuildStreetGraph
// enters each edge at both ends, which makes every street two-way.
struct StreetGraph
{
    std::vector<DemoPoint> nodes;
    std::vector<std::vector<Edge>> edges;

    // The nodes from a to b along the streets (a alone when a == b); empty when b cannot be
    // reached.
    std::vector<int> Path(int a, int b) const
    {
        // Dijkstra's search from a. The cost is map units divided by km/h, which is no real time
        // unit but compares routes correctly because the factor is the same for all edges. Both a
        // and b must be valid node indices.
        std::vector<double> dist(nodes.size(), 1e300);
        std::vector<int> prev(nodes.size(), -1);
        using Item = std::pair<double, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
        dist[size_t(a)] = 0;
        open.push({0, a});
        while (!open.empty())
        {
            const auto [d, u] = open.top();
            open.pop();
            // The queue cannot lower an entry already in it, so a better distance is pushed as a
            // second entry. The older one surfaces later with a larger d and is dropped here.
            if (d > dist[size_t(u)])
                continue;
            // Edge costs are positive, so once b is taken from the queue no quicker way to it can
            // turn up.
            if (u == b)
                break;
            for (const Edge& e : edges[size_t(u)])
            {
                const double nd = d + e.length / e.speed;  // the quickest way, not the shortest
                if (nd < dist[size_t(e.to)])
                {
                    dist[size_t(e.to)] = nd;
                    prev[size_t(e.to)] = u;
                    open.push({nd, e.to});
                }
            }
        }
        if (a != b && prev[size_t(b)] < 0)
            return {};
        std::vector<int> path;
        // Walks back from b by prev and stops at a. With a == b the loop runs once and gives the
        // single node; the reversal afterwards puts the path in driving order.
        for (int v = b; v != -1; v = v == a ? -1 : prev[size_t(v)])
            path.push_back(v);
        std::reverse(path.begin(), path.end());
        return path;
    }

    // Looks up the edge between two neighbouring nodes of a path, since Path returns nodes only.
    // Null means the two are not joined directly.
    const Edge* EdgeOf(int a, int b) const
    {
        for (const Edge& e : edges[size_t(a)])
            if (e.to == b)
                return &e;
        return nullptr;
    }
};

// Cuts every street at its own points and at its crossings with other streets, then links
// consecutive cuts. Streets become connected only by sharing a node, and nodes are shared only
// when the rounded map coordinates are equal. Each pair of segments from different streets is
// tested, so the cost grows with the square of the segment count.
StreetGraph BuildStreetGraph(const DemoCity& city)
{
    StreetGraph g;
    std::map<std::pair<int32_t, int32_t>, int> index;
    // Returns the node at exactly this point, making it on first use. The index is what joins
    // streets: two streets that mark the same integer point get the same node number.
    auto nodeAt = [&](const DemoPoint& p) {
        const auto key = std::make_pair(p[0], p[1]);
        auto it = index.find(key);
        if (it != index.end())
            return it->second;
        g.nodes.push_back(p);
        g.edges.emplace_back();
        index.emplace(key, int(g.nodes.size()) - 1);
        return int(g.nodes.size()) - 1;
    };
    // Points on each street by their distance along it.
    std::vector<std::vector<std::pair<double, DemoPoint>>> marks(city.streets.size());
    // starts[i][k] is the distance along street i to its point k. It stays in point order, while
    // marks[i] gains crossings and is sorted, so crossing distances have to be computed from
    // starts.
    std::vector<std::vector<double>> starts(city.streets.size());
    for (size_t i = 0; i < city.streets.size(); ++i)
    {
        const auto& pts = city.streets[i].points;
        double along = 0;
        for (size_t k = 0; k < pts.size(); ++k)
        {
            if (k > 0)
                along += std::hypot(double(pts[k][0] - pts[k - 1][0]), double(pts[k][1] - pts[k - 1][1]));
            starts[i].push_back(along);
            marks[i].push_back({along, pts[k]});
        }
    }
    for (size_t i = 0; i < city.streets.size(); ++i)
        for (size_t j = i + 1; j < city.streets.size(); ++j)
        {
            const auto& p = city.streets[i].points;
            const auto& q = city.streets[j].points;
            for (size_t a = 1; a < p.size(); ++a)
                for (size_t b = 1; b < q.size(); ++b)
                {
                    const double x1 = p[a - 1][0], y1 = p[a - 1][1], dx1 = p[a][0] - x1, dy1 = p[a][1] - y1;
                    const double x2 = q[b - 1][0], y2 = q[b - 1][1], dx2 = q[b][0] - x2, dy2 = q[b][1] - y2;
                    // The cross product of the two directions, zero for parallel segments, which
                    // have no single crossing. Otherwise t and u are the positions of the crossing
                    // as fractions of each segment. For (0,0)-(100,0) and (40,-50)-(40,50), den is
                    // 10000, t is 0.4 and u is 0.5, so the crossing is (40,0).
                    const double den = dx1 * dy2 - dy1 * dx2;
                    if (std::fabs(den) < 1e-9)
                        continue;
                    const double t = ((x2 - x1) * dy2 - (y2 - y1) * dx2) / den;
                    const double u = ((x2 - x1) * dy1 - (y2 - y1) * dx1) / den;
                    // The small tolerance keeps crossings at the very end of a segment, so a
                    // street that stops on another one is still joined to it in spite of rounding
                    // errors.
                    if (t < -1e-9 || t > 1 + 1e-9 || u < -1e-9 || u > 1 + 1e-9)
                        continue;
                    // Rounded once and given to both streets. Rounding separately from each
                    // street's side could yield two points a unit apart, and the streets would not
                    // meet.
                    const DemoPoint x{int32_t(std::lround(x1 + t * dx1)), int32_t(std::lround(y1 + t * dy1))};
                    const double len1 = std::hypot(dx1, dy1), len2 = std::hypot(dx2, dy2);
                    marks[i].push_back({starts[i][a - 1] + t * len1, x});
                    marks[j].push_back({starts[j][b - 1] + u * len2, x});
                }
        }
    for (size_t i = 0; i < city.streets.size(); ++i)
    {
        auto& m = marks[i];
        std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const DemoStreet& s = city.streets[i];
        const double speed = s.rank == DemoStreet::ring ? 80 : s.rank == DemoStreet::avenue ? 55 : 35;
        int last = -1;
        for (const auto& [along, pt] : m)
        {
            const int v = nodeAt(pt);
            // A crossing that falls on a street's own point is marked more than once, and the
            // repeats sort next to each other. They resolve to the same node, and skipping them
            // avoids edges of zero length.
            if (last >= 0 && v != last)
            {
                const DemoPoint a = g.nodes[size_t(last)];
                const double len = std::hypot(double(pt[0] - a[0]), double(pt[1] - a[1]));
                g.edges[size_t(last)].push_back({v, len, speed});
                g.edges[size_t(v)].push_back({last, len, speed});
            }
            last = v;
        }
    }
    return g;
}

// ---------------------------------------------------------------------------------------------
// History

int32_t PackCoordinate(double deg)
{
    // Packs degrees and minutes into one integer: whole degrees times 1000000 plus ten-thousandths
    // of a minute. 55.75 degrees is 55 degrees 45 minutes, so the result is 55000000 + 450000 =
    // 55450000.
    const double whole = std::floor(deg);
    const double minutes = (deg - whole) * 60.0;
    return int32_t(whole) * 1000000 + int32_t(std::lround(minutes * 10000.0));
}

// Makes a position record from map coordinates. Speed is stored in hundredths of a knot, so 55
// km/h becomes 2970. The course is brought out of the -180 to 180 range before it goes into an
// unsigned field: -90 becomes 270.
CRoverMapDataItem Fix(const DemoCity& city, uint32_t t, double x, double y, double kmh, double course)
{
    const auto ll = city.ToLatLon({int32_t(std::lround(x)), int32_t(std::lround(y))});
    CRoverMapDataItem r;
    r.t = t;
    r.lat = PackCoordinate(ll[0]);
    r.lon = PackCoordinate(ll[1]);
    r.wValue1 = uint16_t(std::lround(kmh / 1.852 * 100));
    r.wValue2 = uint16_t(std::lround(std::fmod(course + 360.0, 360.0)));
    return r;
}

// What the simulation needs to know about one vehicle or carried tracker. The same list later
// feeds the database entries, the alarms, the history and vehicles.json, so they agree on ids and
// names.
struct DemoVehicle
{
    uint32_t id;
    QString name;
    QString group;
    bool phone;
    int tank;             // litres, 0: no fuel sensor
    double perKm;         // litres per km
    int home;             // graph node
    int interval;         // seconds between fixes while moving
};

// The records of one vehicle. Each list is strictly rising in time by itself; the two are not
// paired by index.
struct History
{
    std::vector<CRoverMapDataItem> items;
    std::vector<CRoverFuelLevelItem> fuels;
};

// Simulates one vehicle at a time by moving a clock, m_t, through nights, trips and stops, each of
// which leaves m_t where the next one begins. Records are added only through Sample, Event and
// Fuel, which enforce the time order and the end of the period. The city and the graph are held by
// reference and must outlive the maker. The generator runs on from one Make call to the next, so a
// vehicle's history depends on those made before it.
class HistoryMaker
{
public:
    HistoryMaker(const DemoCity& city, const StreetGraph& graph, uint32_t seed)
        : m_city(city), m_graph(graph), m_rng{seed}
    {
    }

    // nth: the vehicle's place in the list; it spreads the events over the days, so that the
    // last days hold some of each kind however few they are.
    History Make(const DemoVehicle& v, int nth, int64_t tFrom, int64_t tTo, double dStartLevel, bool bDrain)
    {
        m_h = History();
        m_v = &v;
        m_tEnd = tTo;
        m_tNoFixUntil = 0;
        m_level = v.tank * dStartLevel;
        m_pos = v.home;
        // Counts calendar days, with the last partial one included: a span of three days gives 4.
        // The drain then falls on day 0, and the power cut on days 2, 1 and 0 for vehicles 0, 1
        // and 2. Vehicles 3 and 4 get a negative day, which never matches, so they have no cut.
        const int days = int((tTo - tFrom) / 86400) + 1;
        const int drainDay = bDrain ? std::max(0, days - 5) : -1;
        // One night of the last week the tracker is without power (a flat battery, a fuse).
        const int powerCutDay = days - 2 - nth % 5;
        for (int day = 0; day < days; ++day)
        {
            // Local midnight of the day, from the calendar.
            time_t base = time_t(tFrom + int64_t(day) * 86400);
            tm local{};
            localtime_r(&base, &local);
            local.tm_hour = 0;
            local.tm_min = 0;
            local.tm_sec = 0;
            // Lets mktime work out whether summer time applies at that midnight; the value left by
            // localtime_r belongs to another hour of the day.
            local.tm_isdst = -1;
            const int64_t midnight = int64_t(mktime(&local));
            const bool weekend = local.tm_wday == 0 || local.tm_wday == 6;
            // Carried trackers rest the whole weekend, and the short circuit means they draw no
            // random number for it. Other vehicles rest when the draw falls below 0.6 and
            // otherwise work as on a weekday.
            if (weekend && (v.phone || m_rng.Unit() < 0.6))
            {
                ParkedNight(midnight, midnight + 86400, day == drainDay, day == powerCutDay);
                continue;
            }
            // The working day starts between 07:30 and 09:00. ParkedNight receives this time by
            // value as its end, because it overwrites m_t while it fills the night and sets it
            // back to that end when done.
            m_t = midnight + 7 * 3600 + 30 * 60 + m_rng.In(0, 90 * 60);
            ParkedNight(midnight, m_t, day == drainDay, day == powerCutDay);
            const int64_t close = midnight + 17 * 3600 + m_rng.In(0, 150 * 60);
            // Every third day the second trip passes a tunnel: the receiver loses its position.
            int trip = 0;
            const bool bTunnelDay = (day + nth) % 3 == 0;
            while (m_t < close && m_t < m_tEnd)
            {
                // The result indexes the nodes directly, so this relies on In leaving out its
                // upper bound. The draw may hit the current node; Drive then does nothing and the
                // vehicle just stops again.
                int to = m_rng.In(0, int(m_graph.nodes.size()));
                Trip(to, bTunnelDay && ++trip == 2);
                Stop(m_rng.In(12 * 60, 70 * 60));
            }
            // Brings the vehicle back to its home node, so that the next night is recorded there.
            // Past m_tEnd the trip still updates the position but leaves no records.
            Trip(v.home, false);
            // The evening stays parked.
        }
        m_v = nullptr;
        // m_h is a member and would be copied without the move. Its emptied state does not matter,
        // since Make starts by assigning a fresh History.
        return std::move(m_h);
    }

private:
    // Adds a fix at the current time, or silently drops it when it lies past the end, inside a
    // tunnel, or not later than the last record. The last test also covers events, which may have
    // been moved ahead of m_t.
    void Sample(double x, double y, double kmh, double course)
    {
        if (m_t > m_tEnd || m_t < m_tNoFixUntil || (!m_h.items.empty() && int64_t(m_h.items.back().t) >= m_t))
            return;
        m_h.items.push_back(Fix(m_city, uint32_t(m_t), x, y, kmh, course));
    }

    // A record without position of that kind, at the current time or just after the last record.
    void Event(uint8_t nKind, uint16_t nValue)
    {
        // Unlike a fix, an event is not dropped when its second is taken but moved just after the
        // last record: with a last record at 1000 and m_t at 1000 it gets 1001. The clock itself
        // does not move. The tunnel time is not checked, so the event that reports the lost
        // position can be stored.
        int64_t t = m_t;
        if (!m_h.items.empty())
            t = std::max(t, int64_t(m_h.items.back().t) + 1);
        if (t > m_tEnd)
            return;
        CRoverMapDataItem r;
        r.t = uint32_t(t);
        // With no position to store, the longitude field carries the kind of event.
        r.lon = nKind;
        r.wValue1 = nValue;
        m_h.items.push_back(r);
    }

    // A drive with the ignition on; trackers carried by people have none.
    void Trip(int to, bool bTunnel)
    {
        if (!m_v->phone)
            Event(ET_IGNITION_ON, 1);
        Drive(to, bTunnel);
        if (!m_v->phone)
        {
            // A tunnel can outlast the drive. The ignition goes off only when it is over, so the
            // parked fixes that follow are not swallowed by Sample. The extra second below moves
            // the clock on from the ignition event, whose second is already taken.
            m_t = std::max(m_t, m_tNoFixUntil);
            Event(ET_IGNITION_OFF, 0);
            m_t += 1;
        }
    }

    void Fuel()
    {
        if (m_v->tank <= 0 || m_t > m_tEnd)
            return;
        // Keeps fuel times strictly rising. Callers may therefore ask for a reading at a time that
        // already has one.
        if (!m_h.fuels.empty() && int64_t(m_h.fuels.back().t) >= m_t)
            return;
        // A sensor reads to a litre and wobbles a little.
        const double read = std::clamp(m_level + (m_rng.Unit() - 0.5) * 1.5, 0.0, double(m_v->tank));
        m_h.fuels.push_back({uint32_t(m_t), uint16_t(std::lround(read))});
    }

    // Records a parked vehicle once an hour, at 00:30, 01:30 and so on when from is midnight, and
    // leaves the clock at to. A power cut or a drain breaks into this rhythm and shifts the later
    // samples.
    void ParkedNight(int64_t from, int64_t to, bool bDrain, bool bPowerCut)
    {
        const DemoPoint p = m_graph.nodes[size_t(m_pos)];
        const int64_t drainAt = from + 2 * 3600 + 20 * 60;
        // Without power from 01:10 to 04:40: no fixes and no fuel samples meanwhile.
        const int64_t offAt = from + 3600 + 10 * 60, onAt = from + 4 * 3600 + 40 * 60;
        // The cut is left out unless power returns before the night ends; otherwise the clock
        // would be pushed past to and the vehicle would leave before its power came back.
        bPowerCut = bPowerCut && onAt < to;
        for (m_t = from + 1800; m_t < to && m_t <= m_tEnd; m_t += 3600)
        {
            // The first sample due after 01:10 is the one at 01:30. The clock is set back to 01:10
            // for the power-off event, then forward to 04:40 for power-on, and the hourly samples
            // resume from 04:41. Clearing the flag makes this happen once.
            if (bPowerCut && m_t >= offAt)
            {
                bPowerCut = false;
                m_t = offAt;
                Event(ET_POWER_OFF, 0);
                m_t = onAt;
                Event(ET_POWER_ON, 1);
                m_t += 60;
            }
            // The window is as wide as the sampling step, so it is met at most once: the 02:30
            // sample enters it, the drain ends at 02:41 and the next sample is at 03:41, past
            // 03:20. A power cut in the same night jumps over the window, and then nothing is
            // drained.
            if (bDrain && m_v->tank > 0 && m_t >= drainAt && m_t < drainAt + 3600)
            {
                // Someone drains 40 % of the tank within ten minutes.
                const double lost = m_v->tank * 0.4;
                for (int k = 0; k <= 10 && m_t <= m_tEnd; ++k, m_t += 60)
                {
                    // k runs from 0 to 10, hence eleven equal parts. A 300 litre tank loses 120
                    // litres, about 10.9 a minute, with a reading after each step.
                    m_level = std::max(0.0, m_level - lost / 11);
                    Fuel();
                }
            }
            Sample(p[0], p[1], 0, 0);
            Fuel();
        }
        m_t = to;
    }

    void Stop(int seconds)
    {
        const DemoPoint p = m_graph.nodes[size_t(m_pos)];
        const int64_t end = m_t + seconds;
        // Decided once on arrival. Testing the level again during the stop would end the filling
        // as soon as it passed 30 %, not at 95 %.
        const bool refuel = m_v->tank > 0 && m_level < m_v->tank * 0.3;
        while (m_t < end && m_t <= m_tEnd)
        {
            Sample(p[0], p[1], 0, 0);
            Fuel();
            if (refuel && m_level < m_v->tank * 0.95)
            {
                // At the pump: the level climbs over a few minutes.
                for (int k = 0; k < 8 && m_t < end; ++k)
                {
                    m_t += 30;
                    m_level = std::min(double(m_v->tank) * 0.95, m_level + m_v->tank * 0.09);
                    Fuel();
                }
                continue;
            }
            m_t += 300;
        }
        m_t = std::max(m_t, end);
    }

    // Moves the vehicle along the quickest path and records fixes at a steady interval, whatever
    // the edge lengths. If it is already there or no way exists, neither the clock nor the
    // position changes.
    void Drive(int to, bool bTunnel)
    {
        const std::vector<int> path = m_graph.Path(m_pos, to);
        if (path.size() < 2)
            return;
        double carry = 0;  // seconds of travel since the last fix
        int64_t lastFuel = m_t;
        for (size_t k = 1; k < path.size() && m_t <= m_tEnd; ++k)
        {
            const DemoPoint a = m_graph.nodes[size_t(path[k - 1])], b = m_graph.nodes[size_t(path[k])];
            const Edge* e = m_graph.EdgeOf(path[k - 1], path[k]);
            // Each edge gets its own speed, from 0.75 to 1.15 times the usual one for draws
            // between 0 and 1.
            const double speed = (e ? e->speed : 35) * (0.75 + 0.4 * m_rng.Unit());
            // The edge in the middle of the path. Even the shortest path of two nodes has one: (2
            // + 1) / 2 is 1, its only edge.
            if (bTunnel && k == (path.size() + 1) / 2)
            {
                Event(ET_NO_POSITION, 0);
                m_tNoFixUntil = m_t + m_rng.In(90, 240);
            }
            // Map units are decimetres, hence the division by ten.
            const double metres = std::hypot(double(b[0] - a[0]), double(b[1] - a[1])) / 10.0;
            const double seconds = metres / (speed / 3.6);
            // With the eastward difference first, atan2 gives a compass course: 0 is north and 90
            // is east. Western courses come out negative, and Fix puts them right.
            const double course = std::atan2(double(b[0] - a[0]), double(b[1] - a[1])) * 180.0 / 3.14159265358979;
            // Seconds from the start of this edge to the next fix. With an interval of 30 and an
            // edge of 100 seconds, fixes fall at 30, 60 and 90, and carry becomes 10. On the next
            // edge the first fix is then due after 20 seconds.
            double t = m_v->interval - carry;
            while (t <= seconds)
            {
                const double f = t / seconds;
                // The clock advances with the fixes, not with the edges. Time driven since the
                // last fix is held in carry until the next fix or the end of the drive.
                m_t += int64_t(m_v->interval);
                Sample(a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), speed, course);
                if (m_t - lastFuel >= 120)
                {
                    Fuel();
                    lastFuel = m_t;
                }
                t += m_v->interval;
            }
            carry = seconds - (t - m_v->interval);
            // Fuel is taken off once per edge, so readings made along an edge show the level at
            // its start.
            m_level = std::max(0.0, m_level - metres / 1000.0 * m_v->perKm);
            // A traffic light now and then.
            if (m_rng.Unit() < 0.08)
                m_t += m_rng.In(20, 90);
        }
        // Adds the travel time after the last fix, which the clock has not counted yet, so that
        // the arrival time is right.
        m_t += int64_t(carry);
        m_pos = to;
    }

    const DemoCity& m_city;
    const StreetGraph& m_graph;
    Rng m_rng;
    // Set only while Make runs; the private methods read it without a check.
    const DemoVehicle* m_v = nullptr;
    History m_h;
    int64_t m_t = 0;
    int64_t m_tEnd = 0;
    int64_t m_tNoFixUntil = 0;  // no position before this time (a tunnel)
    // The exact fuel level in litres, kept apart from the rounded readings.
    double m_level = 0;
    // The graph node where the vehicle stands; during a drive it still names the starting node.
    int m_pos = 0;
};

// ---------------------------------------------------------------------------------------------

// Owner-only: the trackers' passwords and the service's signing key, as the program keeps its own.
bool WriteSecret(const QString& path, const QByteArray& bytes, QString* pError)
{
    int nErr = 0;
    if (WriteFileAtomic(path, bytes, 0600, &nErr))
        return true;
    if (pError)
        *pError = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(nErr)));
    return false;
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failure at any
// step leaves an earlier file as it was.
bool WriteBytes(const QString& path, const QByteArray& bytes, QString* pError)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    {
        if (pError)
            *pError = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString Hex(const uint8_t* p, int n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(p), n).toHex());
}

QString RollingText(const CRollingKey& k)
{
    return QStringLiteral("%1,%2,%3").arg(k.nInitial).arg(k.nModulus).arg(k.nAddend);
}

// Latitude comes first here, the reverse of LonLatF. Seven decimals are about a centimetre, finer
// than the decimetre of the map units.
QJsonArray LatLon(const DemoCity& city, const DemoPoint& p)
{
    const auto ll = city.ToLatLon(p);
    return QJsonArray{std::round(ll[0] * 1e7) / 1e7, std::round(ll[1] * 1e7) / 1e7};
}

// Longitude goes into x and latitude into y, the order used for the centres, vertices and
// polylines stored in the database.
CF2DPointF LonLatF(const DemoCity& city, const DemoPoint& p)
{
    const auto ll = city.ToLatLon(p);
    return CF2DPointF(float(ll[1]), float(ll[0]));
}

// The graph node nearest to p.
int NearestNode(const StreetGraph& g, const DemoPoint& p)
{
    // An empty graph would also give 0, which is no valid node, so callers have to rule that out
    // first. Of equally near nodes the one with the lowest index wins.
    int best = 0;
    double bestD = 1e300;
    for (size_t i = 0; i < g.nodes.size(); ++i)
    {
        const double d = std::hypot(double(g.nodes[i][0] - p[0]), double(g.nodes[i][1] - p[1]));
        if (d < bestD)
        {
            bestD = d;
            best = int(i);
        }
    }
    return best;
}

const char16_t* const c_trucks[] = {u"КамАЗ", u"МАЗ", u"ГАЗон Next", u"Volvo FH", u"Scania R", u"Isuzu", u"Hino"};
const char16_t* const c_cars[] = {u"Лада Веста", u"Skoda Octavia", u"Hyundai Solaris", u"Kia Rio",
                                  u"Renault Logan", u"Volkswagen Polo", u"ГАЗель Next", u"Toyota Camry"};
const char16_t* const c_people[] = {u"Иванов", u"Петров", u"Сидорова", u"Кузнецов", u"Смирнова", u"Попов",
                                    u"Волкова", u"Соколов"};
// The twelve Cyrillic letters with Latin look-alikes, the only ones used on Russian number plates.
const char16_t* const c_letters = u"АВЕКМНОРСТУХ";

// Builds a plate such as "А123ВС 77". It takes four draws from the caller's generator, so a change
// here shifts the later plates and homes too.
QString Plate(Rng& r)
{
    const QString letters = QString::fromUtf16(c_letters);
    auto letter = [&] { return letters.at(r.In(0, int(letters.size()))); };
    return QStringLiteral("%1%2%3%4 %5").arg(letter()).arg(r.In(100, 999)).arg(letter()).arg(letter()).arg(77);
}

}  // namespace

DemoWorkspaceParams DemoWorkspaceParams::Small()
{
    DemoWorkspaceParams p;
    p.city = DemoCityParams::Small();
    p.historyDays = 3;
    p.vehicles = 4;
    p.trackers = 2;
    return p;
}

// Fixed demo keys, so that files from different runs can be read alike. The casts wrap on purpose
// of the type: in photoKey, i = 9 gives 144 + 117 = 261, stored as 5. The workspace's settings
// must hold these same values, or the program could not read the files written with them.
CCipherKeys DemoCipherKeys()
{
    CCipherKeys keys;
    for (int i = 0; i < 16; ++i)
    {
        keys.defaultKey[size_t(i)] = uint8_t(0x41 + 7 * i);
        keys.photoKey[size_t(i)] = uint8_t(0x90 + 13 * i);
    }
    keys.nWhitening0 = 0x0DE30041u;
    keys.nWhitening1 = 0x5EED0A3Bu;
    keys.fileKey = {0x2D, 0xF1, 0x07};
    keys.stringKey = {0x21, 0x5F, 0x13};
    return keys;
}

// Returns raw bytes. The settings and service.json both take their hex text from here, which keeps
// the two sides of the signature in agreement.
QByteArray DemoSigningKey()
{
    // The fake service's default, so that it needs no option to verify the demo's requests.
    return QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
}

QString DemoSoapNamespace()
{
    return QStringLiteral("http://fake.test/gis/");
}

// Returns false at the first failure, with the reason in pError when it is given. What was written
// before the failure stays in the folder.
bool WriteDemoWorkspace(const QString& folder, const DemoWorkspaceParams& params, QString* pError)
{
    const QDir dir(folder);
    // A folder written before is rewritten; one that holds another workspace's tracking data or
    // settings is left alone.
    if ((dir.exists(QStringLiteral("Gps")) || dir.exists(QStringLiteral("config/QEL/Orvo.ini"))) &&
        !dir.exists(QStringLiteral("demo/streets.json")))
    {
        if (pError)
            *pError = QStringLiteral("%1 holds a workspace that is not a demo one").arg(dir.absolutePath());
        return false;
    }
    for (const char* sub : {"", "config/QEL", "demo"})
        if (!QDir().mkpath(dir.filePath(QString::fromLatin1(sub))))
        {
            if (pError)
                *pError = QStringLiteral("cannot create %1").arg(dir.filePath(QString::fromLatin1(sub)));
            return false;
        }
    // The folders of the settings and of the demo's secrets are the owner's only (also when a
    // workspace written before had them open).
    for (const char* sub : {"config", "config/QEL", "demo"})
        if (!QFile::setPermissions(dir.filePath(QString::fromLatin1(sub)),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        {
            if (pError)
                *pError = QStringLiteral("cannot make %1 owner-only").arg(dir.filePath(QString::fromLatin1(sub)));
            return false;
        }

    // The area.
    const CCipherKeys keys = DemoCipherKeys();
    const DemoCity city = BuildDemoCity(params.city);
    // Has to come before the database is opened, because it writes the georeference file that
    // db.Open is given.
    if (!WriteDemoCityArea(city, dir.absolutePath(), params.title, keys, pError))
        return false;
    const StreetGraph graph = BuildStreetGraph(city);
    if (graph.nodes.empty())
    {
        if (pError)
            *pError = QStringLiteral("the city has no streets");
        return false;
    }

    // The tracking database, written by the program's own classes under the demo keys (the
    // vehicles' passwords are scrambled with them).
    const CCipherKeys oldKeys = GetCipherKeys();
    // The keys are global to the program, so the old ones have to come back on every way out,
    // early returns included; the guard's destructor sees to that. It is declared before db and
    // therefore destroyed after it, so the demo keys are still in force while the database closes.
    SetCipherKeys(keys);
    struct RestoreKeys
    {
        CCipherKeys keys;
        ~RestoreKeys() { SetCipherKeys(keys); }
    } restore{oldKeys};

    const QString dataDir = dir.filePath(QStringLiteral("Gps"));
    const QString geoFile = dir.filePath(params.title + QStringLiteral(".g2n"));
    // A new database in a new folder: the history of an earlier run would clash with this one.
    if (!QDir(dataDir).removeRecursively())
    {
        if (pError)
            *pError = QStringLiteral("cannot remove the old %1").arg(dataDir);
        return false;
    }
    CGpsDb db(nullptr, nullptr);
    QString error;
    if (!db.Open(dataDir, geoFile, &error, false, nullptr))
    {
        if (pError)
            *pError = error;
        return false;
    }
    db.SetDbName(QStringLiteral("Демо"));

    // Names and homes have their own generator, seeded apart from the one for the history. A
    // different number of draws here does not shift the history's random stream.
    Rng rng{params.city.seed * 7919u + 3};
    std::vector<DemoVehicle> aVehicles;
    const int trucks = params.vehicles / 2;
    const QString truckGroup = QStringLiteral("Грузовой транспорт"), carGroup = QStringLiteral("Легковые и фургоны"),
                  trackerGroup = QStringLiteral("Курьеры");
    // For a city of 240000 units this is (150000, 93334), south-east of the middle. The trucks and
    // the first control point use the street node nearest to it.
    const DemoPoint depot = {params.city.size / 2 + params.city.size / 8, params.city.size / 2 - params.city.size / 9};
    const int depotNode = NearestNode(graph, depot);
    for (int i = 0; i < params.vehicles + params.trackers; ++i)
    {
        DemoVehicle v;
        v.phone = i >= params.vehicles;
        const bool truck = i < trucks;
        // Each kind numbers from its own base. With 4 vehicles and 2 trackers the ids are 1101 and
        // 1102 for trucks, 2101 and 2102 for cars, 3101 and 3102 for couriers.
        v.id = v.phone ? uint32_t(3100 + i - params.vehicles + 1) : truck ? uint32_t(1100 + i + 1) : uint32_t(2100 + i - trucks + 1);
        if (v.phone)
        {
            v.name = QStringLiteral("Курьер %1").arg(QString::fromUtf16(c_people[size_t(i) % std::size(c_people)]));
            v.group = trackerGroup;
            v.tank = 0;
            v.perKm = 0;
            v.interval = 20;
        }
        else if (truck)
        {
            v.name = QString::fromUtf16(c_trucks[size_t(i) % std::size(c_trucks)]) + u' ' + Plate(rng);
            v.group = truckGroup;
            v.tank = 300;
            v.perKm = 0.32;
            v.interval = 30;
        }
        else
        {
            v.name = QString::fromUtf16(c_cars[size_t(i) % std::size(c_cars)]) + u' ' + Plate(rng);
            v.group = carGroup;
            v.tank = 60;
            v.perKm = 0.09;
            v.interval = 30;
        }
        // Trucks sleep at the depot, the others where their drivers live.
        v.home = truck ? depotNode : rng.In(0, int(graph.nodes.size()));
        aVehicles.push_back(v);
    }

    CGpsFirmInfo* firms[2] = {};
    for (int k = 0; k < 2; ++k)
    {
        auto pFirm = std::make_unique<CGpsFirmInfo>();
        pFirm->m_nID = uint32_t(k + 1);
        pFirm->m_strName = k == 0 ? truckGroup : carGroup;
        // The plain pointer is taken before release() empties the unique_ptr. It is needed below
        // to add the vehicles to their group after the group has been handed to the database.
        firms[k] = pFirm.get();
        db.AddFirm(pFirm.release());
    }
    auto pPhones = std::make_unique<CGpsPhoneSet>();
    pPhones->m_nID = 3;
    pPhones->m_strName = trackerGroup;
    CGpsPhoneSet* phones = pPhones.get();
    db.AddPhoneSet(pPhones.release());
    // COLORREF holds blue, green and red from the high byte down, so 0x0000C0 is a dark red and
    // 0xC00000 a dark blue.
    const COLORREF colours[] = {0x0000C0, 0x00A000, 0xC00000, 0x00A0C0, 0xA000A0, 0xA0A000, 0x303030, 0x0060FF};
    for (size_t i = 0; i < aVehicles.size(); ++i)
    {
        const DemoVehicle& v = aVehicles[i];
        CGpsRoverInfo* p = v.phone ? phones->GetPhone(v.id) : (v.group == truckGroup ? firms[0] : firms[1])->GetRover(v.id);
        if (!p)
        {
            if (pError)
                *pError = QStringLiteral("cannot add vehicle %1").arg(v.id);
            return false;
        }
        p->m_nID = v.id;
        p->m_strName = v.name;
        // vehicles.json repeats this password for the simulation, so both places must build it in
        // the same way.
        p->m_strPassword = QStringLiteral("demo%1").arg(v.id);
        p->m_crColor = colours[i % std::size(colours)];
        if (v.tank > 0)
        {
            p->m_nTankVolume = int16_t(v.tank);
            p->m_bTankVolumeAuto = 0;
        }
        // On the ring road Drive reaches up to 80 * 1.15 = 92 km/h, so both limits can be exceeded
        // there. Avenues end at about 63 km/h, below either.
        p->m_dMaxSpeed = v.group == truckGroup ? 70.0 : 90.0;
    }

    // Control points at the depot, a warehouse and a filling station; areas over the centre
    // district and a park.
    const DemoPoint warehouse = {params.city.size / 4, params.city.size * 3 / 4};
    const int warehouseNode = NearestNode(graph, warehouse);
    auto pSet = std::make_unique<CGpsCtrlPtSet>();
    pSet->m_nID = 1;
    pSet->m_strName = QStringLiteral("Объекты");
    struct DemoCtrlPt
    {
        // Points and areas share one range of ids within the set: 1 to 3 here, 4 and 5 for the
        // areas. The route refers to 1 and 2 and the zone alarm to 4, so renumbering has to cover
        // those too.
        int32_t id;
        QString name;
        DemoPoint at;
        COLORREF colour;
    };
    const std::vector<DemoCtrlPt> points = {
        {1, QStringLiteral("База"), graph.nodes[size_t(depotNode)], 0x0000FF},
        {2, QStringLiteral("Склад"), graph.nodes[size_t(warehouseNode)], 0x008000},
        {3, QStringLiteral("АЗС"), graph.nodes[size_t(NearestNode(graph, {params.city.size / 2, params.city.size / 3}))], 0xFF0000},
    };
    for (const DemoCtrlPt& ps : points)
    {
        auto pt = std::make_unique<CGpsCtrlPt>();
        pt->m_nID = ps.id;
        pt->m_strName = ps.name;
        pt->m_nAutoName = 0;
        pt->m_crColor = ps.colour;
        pt->m_nShowName = 1;
        pt->m_ptCentre = LonLatF(city, ps.at);
        pt->m_ptMap = QPoint(ps.at[0], ps.at[1]);
        // The same radius twice, 300 metres and 3000 map units of a decimetre, and the two must be
        // changed together.
        pt->m_fRadius = 300.0f;
        pt->m_nMapRadius = 3000;
        pSet->m_aChildren.push_back(std::move(pt));
    }
    // Adds an area with its outline and bounds in both geographic and map coordinates. It writes
    // through pSet, so it can only be called before the set is released to the database. The
    // outline needs at least one point, or the bounds would keep their inverted starting values.
    auto addArea = [&](int32_t id, const QString& name, const std::vector<DemoPoint>& outline, COLORREF colour) {
        auto area = std::make_unique<CGpsCtrlArea>();
        area->m_nID = id;
        area->m_strName = name;
        area->m_crColor = colour;
        area->m_nShowName = 1;
        float lon0 = 1e9f, lat0 = 1e9f, lon1 = -1e9f, lat1 = -1e9f;
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
        for (const DemoPoint& p : outline)
        {
            const CF2DPointF g = LonLatF(city, p);
            area->m_aVertices.push_back(g);
            area->m_aMapVertices.emplace_back(p[0], p[1]);
            lon0 = std::min(lon0, g.x);
            lat0 = std::min(lat0, g.y);
            lon1 = std::max(lon1, g.x);
            lat1 = std::max(lat1, g.y);
            x0 = std::min(x0, p[0]);
            y0 = std::min(y0, p[1]);
            x1 = std::max(x1, p[0]);
            y1 = std::max(y1, p[1]);
        }
        area->m_rcBounds = CF2DRectF(lon0, lat0, lon1 - lon0, lat1 - lat0);
        area->m_rcMapBounds = CMapRect{x0, y0, x1 - x0, y1 - y0};
        pSet->m_aChildren.push_back(std::move(area));
    };
    const int nd = std::max(1, params.city.districts);
    // The middle of the district grid: index 12 of 25 for five per side, and index 3 of 4 for two
    // per side.
    const DemoCity::District& centre = city.districts[size_t((nd / 2) * nd + nd / 2)];
    addArea(4, QStringLiteral("Центр: ") + centre.name,
            {{centre.rect[0], centre.rect[1]},
             {centre.rect[0] + centre.rect[2], centre.rect[1]},
             {centre.rect[0] + centre.rect[2], centre.rect[1] + centre.rect[3]},
             {centre.rect[0], centre.rect[1] + centre.rect[3]}},
            0x0080FF);
    if (!city.parks.empty())
        addArea(5, QStringLiteral("Парк"), city.parks.front(), 0x00A000);
    db.AddCtrlPtSet(pSet.release());

    // A route from the depot to the warehouse along the streets.
    {
        auto pRoutes = std::make_unique<CGpsRouteSet>();
        pRoutes->m_nID = 1;
        pRoutes->m_strName = QStringLiteral("Маршруты");
        auto route = std::make_unique<CGpsRoute>();
        route->m_nID = 1;
        route->m_nAutoName = 0;
        route->m_strName = QStringLiteral("База - Склад");
        route->m_aControlIds = {1, 2};
        std::vector<CF2DPointF> geo;
        std::vector<QPoint> mapPts;
        // Both lists are filled in the same pass, so entry n of each is the same street node.
        for (int v : graph.Path(depotNode, warehouseNode))
        {
            geo.push_back(LonLatF(city, graph.nodes[size_t(v)]));
            mapPts.emplace_back(graph.nodes[size_t(v)][0], graph.nodes[size_t(v)][1]);
        }
        route->SetPolyline(std::move(geo), std::move(mapPts));
        pRoutes->m_aChildren.push_back(std::move(route));
        db.AddRouteSet(pRoutes.release());
    }

    // Alarms: the alarm button of everyone, and the trucks leaving the centre.
    {
        auto pAlarms = std::make_unique<CGpsAlarmSet>();
        pAlarms->m_nID = 1;
        pAlarms->m_strName = QStringLiteral("Тревоги");
        auto button = std::make_unique<CGpsButtonAlarm>();
        button->m_nID = 1;
        button->m_strName = QStringLiteral("Тревожная кнопка");
        auto zone = std::make_unique<CGpsAreaAlarm>();
        zone->m_nID = 2;
        zone->m_strName = QStringLiteral("Грузовики в центре");
        zone->m_aControlIds = {4};
        // Everyone goes under the button alarm, phones and vehicles in separate lists. The
        // conditional picks one of the two vectors itself, not a copy, which works because they
        // have the same type. Only trucks are added to the zone alarm.
        for (const DemoVehicle& v : aVehicles)
        {
            (v.phone ? button->m_aPhoneIds : button->m_aRoverIds).push_back(v.id);
            if (v.group == truckGroup)
                zone->m_aRoverIds.push_back(v.id);
        }
        pAlarms->m_aAlarms.push_back(std::move(button));
        pAlarms->m_aAlarms.push_back(std::move(zone));
        db.AddAlarmSet(pAlarms.release());
    }

    // History.
    const int64_t now = params.now ? params.now : int64_t(CTime32::GetCurrentTime().GetTime());
    const int64_t from = now - int64_t(params.historyDays) * 86400;
    HistoryMaker maker(city, graph, params.city.seed * 31u + 5);
    for (size_t i = 0; i < aVehicles.size(); ++i)
    {
        const DemoVehicle& v = aVehicles[i];
        CGpsRoverInfo* p = v.phone ? db.FindPhone(v.id) : db.FindRover(v.id);
        if (!p || !p->GetFile())
        {
            if (pError)
                *pError = QStringLiteral("no data file for %1").arg(v.id);
            return false;
        }
        // The first truck starts nearly empty and soon refuels; the second is drained one night.
        const History h = maker.Make(v, int(i), from, now, i == 0 ? 0.32 : 0.7, i == 1);
        const CGpsRoverInfo::CAdded added =
            p->AddEpochs(h.items.data(), int(h.items.size()), h.fuels.data(), int(h.fuels.size()), CTime32(0));
        // Times within each list are strictly rising, so every record is expected to be taken; a
        // smaller count is treated as a failure.
        if (added.nItems != int(h.items.size()) || added.nFuels != int(h.fuels.size()))
        {
            if (pError)
                *pError = QStringLiteral("the history of %1 was not stored whole").arg(v.id);
            return false;
        }
        if (p->GetFile()->IsModified() && !p->GetFile()->Save())
        {
            if (pError)
                *pError = QStringLiteral("cannot write %1").arg(p->GetFile()->GetPath());
            return false;
        }
    }
    if (!db.SaveDb(true))
    {
        if (pError)
            *pError = QStringLiteral("cannot save %1").arg(db.GetDbFile());
        return false;
    }

    // The settings.
    {
        const QString ini = dir.filePath(QStringLiteral("config/QEL/Orvo.ini"));
        // QSettings merges new values into a file that already exists, so entries left by an
        // earlier run would survive without this.
        QFile::remove(ini);
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("ServiceKeys/MapKey"), Hex(keys.defaultKey.data(), 16));
        s.setValue(QStringLiteral("ServiceKeys/PhotoKey"), Hex(keys.photoKey.data(), 16));
        s.setValue(QStringLiteral("ServiceKeys/Whitening"),
                   QStringLiteral("0x%1,0x%2").arg(keys.nWhitening0, 8, 16, QLatin1Char('0')).arg(keys.nWhitening1, 8, 16, QLatin1Char('0')));
        s.setValue(QStringLiteral("ServiceKeys/FileRollingKey"), RollingText(keys.fileKey));
        s.setValue(QStringLiteral("ServiceKeys/StringRollingKey"), RollingText(keys.stringKey));
        s.setValue(QStringLiteral("ServiceKeys/SigningKey"), QString::fromLatin1(DemoSigningKey().toHex()));
        s.setValue(QStringLiteral("ServiceKeys/SoapNamespace"), DemoSoapNamespace());
        s.setValue(QString::fromLatin1(c_szDemoServerKey), QStringLiteral("127.0.0.1"));
        // The first view: the middle of the city, close enough for the streets.
        const int32_t side = std::min(params.city.size, 90000);
        s.setValue(QStringLiteral("Orvo/LastView"), QStringLiteral("%1,%2,%3,%4")
                                                        .arg((params.city.size - side) / 2)
                                                        .arg((params.city.size - side) / 2)
                                                        .arg(side)
                                                        .arg(side));
        // Writes the file now rather than in the destructor, so that the status can be checked and
        // the file exists when its permissions are narrowed.
        s.sync();
        if (s.status() != QSettings::NoError)
        {
            if (pError)
                *pError = QStringLiteral("cannot write %1").arg(ini);
            return false;
        }
        QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // What the simulation drives along.
    QJsonArray streets;
    for (const DemoStreet& s : city.streets)
    {
        QJsonArray pts;
        for (const DemoPoint& p : s.points)
            pts.append(LatLon(city, p));
        streets.append(QJsonObject{{QStringLiteral("id"), s.id},
                                   {QStringLiteral("name"), s.fullName},
                                   {QStringLiteral("rank"), s.rank == DemoStreet::ring     ? QStringLiteral("ring")
                                                            : s.rank == DemoStreet::avenue ? QStringLiteral("avenue")
                                                                                           : QStringLiteral("local")},
                                   {QStringLiteral("points"), pts}});
    }
    QJsonArray vehicles;
    // The id is cast because QJsonValue has no constructor for unsigned integers and the call
    // would be ambiguous.
    for (const DemoVehicle& v : aVehicles)
        vehicles.append(QJsonObject{{QStringLiteral("id"), qint64(v.id)},
                                    {QStringLiteral("kind"), v.phone ? QStringLiteral("phone") : QStringLiteral("vehicle")},
                                    {QStringLiteral("name"), v.name},
                                    {QStringLiteral("group"), v.group},
                                    {QStringLiteral("password"), QStringLiteral("demo%1").arg(v.id)},
                                    {QStringLiteral("tank"), v.tank},
                                    {QStringLiteral("home"), LatLon(city, graph.nodes[size_t(v.home)])}});
    const QJsonObject service{{QStringLiteral("sign_key"), QString::fromLatin1(DemoSigningKey().toHex())},
                              {QStringLiteral("namespace"), DemoSoapNamespace()}};
    // The files are written in turn and the first failure stops the rest, so pError describes that
    // one. streets.json also marks the folder as a demo one for the check at the start, so its
    // path must stay the same in both places. The other two hold passwords and the signing key and
    // are therefore written owner-only.
    return WriteBytes(dir.filePath(QStringLiteral("demo/streets.json")), QJsonDocument(streets).toJson(QJsonDocument::Compact),
                      pError) &&
           WriteSecret(dir.filePath(QStringLiteral("demo/vehicles.json")), QJsonDocument(vehicles).toJson(), pError) &&
           WriteSecret(dir.filePath(QStringLiteral("demo/service.json")), QJsonDocument(service).toJson(), pError);
}
