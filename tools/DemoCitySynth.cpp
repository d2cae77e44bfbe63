/*
 * Builds a demo city from a few parameters and a seed, then turns it into the three files of an
 * area. BuildDemoCity makes the geometry in map units of a decimetre: districts, ring and avenues
 * first, then water, railway and stations, and last the local streets with the houses that must
 * keep clear of them. DemoCityMap turns that model into features and sorts them into groups on two
 * levels, while DemoCityDict lists the same places by name. Map and dictionary are tied together
 * by the ids of districts, streets, houses and stations, so both have to come from the same
 * DemoCity. WriteDemoCityArea runs the conversions and writes the results.
 */
#include "tools/DemoCitySynth.h"

#include "core/Cp1251.h"
#include "tools/AreaSynth.h"
#include "tools/MapDbSynth.h"
#include "tools/SynthRng.h"

#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr double c_pi = 3.14159265358979323846;

using Rng = SynthRng;

// The genitive form lets a root follow any word of c_localWords. The number of entries matters:
// with 120 roots and 5 words there are 600 different names, and the static_assert in BuildDemoCity
// rejects a count that would break the way they are mixed.
const char16_t* const c_roots[] = {
    u"Гагарина", u"Пушкина", u"Лермонтова", u"Толстого", u"Чехова", u"Гоголя", u"Тургенева",
    u"Достоевского", u"Некрасова", u"Горького", u"Маяковского", u"Есенина", u"Блока", u"Ломоносова",
    u"Менделеева", u"Павлова", u"Королёва", u"Циолковского", u"Курчатова", u"Вавилова", u"Тимирязева",
    u"Мичурина", u"Попова", u"Жуковского", u"Суворова", u"Кутузова", u"Нахимова", u"Ушакова",
    u"Багратиона", u"Чкалова", u"Крылова", u"Грибоедова", u"Островского", u"Герцена", u"Огарёва",
    u"Белинского", u"Добролюбова", u"Чернышевского", u"Глинки", u"Чайковского", u"Мусоргского",
    u"Рахманинова", u"Шостаковича", u"Прокофьева", u"Репина", u"Сурикова", u"Васнецова", u"Левитана",
    u"Шишкина", u"Айвазовского", u"Брюллова", u"Кипренского", u"Тропинина", u"Мира", u"Строителей",
    u"Энтузиастов", u"Космонавтов", u"Пионеров", u"Металлургов", u"Железнодорожников",
    u"Машиностроителей", u"Авиаторов", u"Геологов", u"Садовников", u"Рыбаков", u"Ткачей",
    u"Текстильщиков", u"Химиков", u"Энергетиков", u"Связистов", u"Учителей", u"Врачей", u"Студентов",
    u"Героев", u"Партизан", u"Победы", u"Дружбы", u"Свободы", u"Труда", u"Молодёжи", u"Юности",
    u"Весны", u"Зари", u"Надежды", u"Полярников", u"Моряков", u"Лётчиков", u"Шахтёров", u"Нефтяников",
    u"Водников", u"Маршала Жукова", u"Маршала Конева", u"Академика Янгеля", u"Генерала Карбышева",
    u"Адмирала Макарова", u"Композиторов", u"Художников", u"Писателей", u"Архитекторов", u"Инженеров",
    u"Академиков", u"Фрунзе", u"Кирова", u"Куйбышева", u"Калинина", u"Вернадского", u"Лобачевского",
    u"Зорге", u"Бажова", u"Волгина", u"Островитянова", u"Обручева", u"Бутлерова", u"Миклухо-Маклая",
    u"Дмитрия Ульянова", u"Шверника", u"Цюрупы", u"Гримау", u"Кравченко", u"Панфёрова",
};

struct StreetWord
{
    const char16_t* word;
    const char16_t* abbreviation;
};
const StreetWord c_localWords[] = {{u"улица", u"ул."}, {u"переулок", u"пер."}, {u"проезд", u"пр."},
                                   {u"бульвар", u"б-р"}, {u"аллея", u"ал."}};

// Name and word are stored as fixed pairs because an adjective has to agree with its word: a form
// made for шоссе would not fit проспект.
struct Avenue
{
    const char16_t* name;
    const char16_t* word;
    const char16_t* abbreviation;
};
const Avenue c_avenues[] = {
    {u"Ленинградский", u"проспект", u"просп."}, {u"Ленинский", u"проспект", u"просп."},
    {u"Кутузовский", u"проспект", u"просп."},   {u"Варшавское", u"шоссе", u"ш."},
    {u"Мичуринский", u"проспект", u"просп."},   {u"Каширское", u"шоссе", u"ш."},
    {u"Волгоградский", u"проспект", u"просп."}, {u"Дмитровское", u"шоссе", u"ш."},
    {u"Рязанский", u"проспект", u"просп."},     {u"Ярославское", u"шоссе", u"ш."},
    {u"Вернадского", u"проспект", u"просп."},   {u"Щёлковское", u"шоссе", u"ш."},
    {u"Андропова", u"проспект", u"просп."},     {u"Можайское", u"шоссе", u"ш."},
};

// Taken by row * n + column and reused from the start when the grid has more than 36 districts, so
// a 7 x 7 city repeats names from its 37th district on.
const char16_t* const c_districts[] = {
    u"Хорошёво-Мнёвники", u"Сокол", u"Аэропорт", u"Савёловский", u"Останкинский", u"Ростокино",
    u"Фили-Давыдково", u"Пресненский", u"Тверской", u"Мещанский", u"Сокольники", u"Богородское",
    u"Кунцево", u"Арбат", u"Басманный", u"Лефортово", u"Перово", u"Измайлово",
    u"Раменки", u"Хамовники", u"Якиманка", u"Таганский", u"Нижегородский", u"Люблино",
    u"Тропарёво-Никулино", u"Гагаринский", u"Донской", u"Даниловский", u"Печатники", u"Марьино",
    u"Тёплый Стан", u"Зюзино", u"Котловка", u"Нагорный", u"Москворечье-Сабурово", u"Царицыно",
};

// The order is part of the code: index 0 is the centre, and 1 to 8 go clockwise from the north in
// steps of 45 degrees, as BuildDemoCity numbers the okrugs from a district's direction.
const char16_t* const c_okrugs[] = {u"Центральный", u"Северный", u"Северо-Восточный", u"Восточный",
                                    u"Юго-Восточный", u"Южный", u"Юго-Западный", u"Западный",
                                    u"Северо-Западный"};

const char16_t* const c_metro[] = {
    u"Охотный Ряд", u"Театральная", u"Парк культуры", u"Кропоткинская", u"Спортивная", u"Сокольники",
    u"Красносельская", u"Комсомольская", u"Лубянка", u"Чистые пруды", u"Динамо", u"Аэропорт",
    u"Сокол", u"Войковская", u"Речной вокзал", u"Белорусская", u"Маяковская", u"Тверская",
    u"Автозаводская", u"Коломенская", u"Каширская", u"Кантемировская", u"Царицыно", u"Орехово",
    u"Домодедовская", u"Красногвардейская", u"Арбатская", u"Смоленская", u"Киевская", u"Студенческая",
    u"Кутузовская", u"Фили", u"Багратионовская", u"Филёвский парк", u"Пионерская", u"Кунцевская",
    u"Щёлковская", u"Первомайская", u"Измайловская", u"Партизанская", u"Семёновская", u"Электрозаводская",
};

const char16_t* const c_stations[] = {u"Москва-Товарная", u"Сортировочная", u"Новая", u"Перово",
                                      u"Плющево",         u"Вешняки",       u"Выхино", u"Косино",
                                      u"Ухтомская",       u"Люберцы",       u"Панки",  u"Томилино"};

// Names enter map and dictionary objects as Windows-1251 bytes, so text added to them goes through
// here.
QByteArray W(const QString& text)
{
    return Cp1251Encode(text);
}

QString S(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// All four edges belong to the box, so boxes that only touch also meet. Cells and groups rely on
// this to list an object on their common edge on both sides; DemoCityDict shrinks its boxes where
// that is not wanted.
struct Box
{
    int32_t x0, y0, x1, y1;
    bool Meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

// No points give an inverted box, with its minimum above its maximum. It meets no ordinary box,
// but its width cannot be computed, so callers that need one pass at least one point.
Box BoxOf(const std::vector<DemoPoint>& pts)
{
    Box b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const DemoPoint& p : pts)
    {
        b.x0 = std::min(b.x0, p[0]);
        b.y0 = std::min(b.y0, p[1]);
        b.x1 = std::max(b.x1, p[0]);
        b.y1 = std::max(b.y1, p[1]);
    }
    return b;
}

// The outline is left open: four corners, counter-clockwise as y grows northward, without the
// first one repeated. Code that draws it as a line has to append the first corner itself.
std::vector<DemoPoint> RectOutline(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// Projects the point on the segment's line and holds the foot between the ends. From (0, 0) to
// (10, 0) the point (15, 0) gives t = 1.5, held at 1, and so a distance of 5. A segment of no
// length takes t = 0, which measures to its single point.
double SegmentDistance(const DemoPoint& a, const DemoPoint& b, double px, double py)
{
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - a[0]) * dx + (py - a[1]) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(a[0] + t * dx - px, a[1] + t * dy - py);
}

// A line with fewer than two vertices has no segment and gives 1e18, which the callers' limits
// read as far away.
double PolylineDistance(const std::vector<DemoPoint>& line, double px, double py)
{
    double d = 1e18;
    for (size_t i = 1; i < line.size(); ++i)
        d = std::min(d, SegmentDistance(line[i - 1], line[i], px, py));
    return d;
}

// The river's middle line at x (linear between its vertices).
double RiverY(const std::vector<DemoPoint>& line, double x)
{
    // The vertices must rise in x, since the first one at or beyond x ends the segment used. An x
    // before the first vertex runs on along the first segment, and one past the last vertex takes
    // the last y. The line must not be empty.
    for (size_t i = 1; i < line.size(); ++i)
        if (x <= line[i][0])
        {
            const double t = (x - line[i - 1][0]) / std::max(1, line[i][0] - line[i - 1][0]);
            return line[i - 1][1] + t * (line[i][1] - line[i - 1][1]);
        }
    return line.back()[1];
}

// One line of the street layout with the street that runs along it (0: none).
struct GridLine
{
    // An x for lines that run north and south, a y for those that run west and east; the list that
    // holds the line tells which.
    int32_t pos;
    int32_t streetId;
};

}  // namespace

// A side of 80000 decimetres is 8 km, in 2 x 2 districts of 4 km, which leaves one avenue on each
// axis.
DemoCityParams DemoCityParams::Small()
{
    DemoCityParams p;
    p.size = 80000;
    p.districts = 2;
    return p;
}

// kx and ky are map units per degree, fixed at the centre's latitude, so the conversion is linear
// over the city. The result is latitude first, while the point holds x first.
std::array<double, 2> DemoCity::ToLatLon(const DemoPoint& p) const
{
    return {latSouth + p[1] / ky, lonWest + p[0] / kx};
}

// The inverse of ToLatLon, rounded to whole units; a position outside the city gives coordinates
// below 0 or above the side.
DemoPoint DemoCity::ToMap(double lat, double lon) const
{
    return {int32_t(std::lround((lon - lonWest) * kx)), int32_t(std::lround((lat - latSouth) * ky))};
}

// Street ids start at 1, so the 0 that stands for no street gives null as well.
const DemoStreet* DemoCity::FindStreet(int32_t id) const
{
    for (const DemoStreet& s : streets)
        if (s.id == id)
            return &s;
    return nullptr;
}

DemoCity BuildDemoCity(const DemoCityParams& params)
{
    DemoCity city;
    city.params = params;
    // The random choices of the layout come from this one generator, so the same parameters repeat
    // the same city, and a draw added or moved changes what is drawn after it.
    Rng rng{params.seed * 2654435761u + 7};
    const int32_t size = params.size;
    const int n = std::max(1, params.districts);
    // Integer division can leave a strip that belongs to no district's rect: a side of 80000 with
    // n = 3 gives d = 26666 and 2 units over. The last column and row of streets and of map groups
    // therefore run to the side itself instead of a multiple of d.
    const int32_t d = size / n;

    // Metres per degree at the centre's latitude (WGS84), in decimetres.
    const double phi = params.centreLat * c_pi / 180;
    city.ky = 10 * (111132.954 - 559.822 * std::cos(2 * phi) + 1.175 * std::cos(4 * phi));
    city.kx = 10 * (111412.84 * std::cos(phi) - 93.5 * std::cos(3 * phi));
    city.lonWest = params.centreLon - size / 2.0 / city.kx;
    city.latSouth = params.centreLat - size / 2.0 / city.ky;

    // Districts and their okrugs: the middle is the centre, the rest by direction from it.
    const uint32_t cityCode = 45000000;
    std::map<int, int> okrugDistricts;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            DemoCity::District dist;
            dist.id = 1000 + j * n + i;
            dist.name = S(c_districts[size_t(j * n + i) % std::size(c_districts)]);
            dist.rect = {i * d, j * d, d, d};
            const double cx = (i + 0.5) * d - size / 2.0, cy = (j + 0.5) * d - size / 2.0;
            int okrug = 0;
            // The limit lies between 0.71 d, the distance of the four middle districts of an even
            // grid, and d, that of the nearest neighbours in an odd one. A 2 x 2 city is thus all
            // centre, and a 3 x 3 city has one central district.
            if (std::hypot(cx, cy) > d * 0.75)
            {
                const double a = std::atan2(cx, cy);  // 0 north, clockwise
                // The swapped arguments of atan2 turn the angle to start at north. Due west gives
                // -90 degrees, so -2 + 8 = 6 and okrug 7; due south gives 4 or -4, and both end as
                // okrug 5. Adding 8 keeps the remainder from being negative.
                okrug = 1 + int(std::lround(a / (c_pi / 4)) + 8) % 8;
            }
            const int k = ++okrugDistricts[okrug];
            // The second district of okrug 3 gets 45000000 + 40000 + 2 = 45040002. DemoCityDict
            // takes the okrug back out of this number, so k has to stay below 10000 and both
            // places must change together.
            dist.code = cityCode + uint32_t(okrug + 1) * 10000 + uint32_t(k);
            city.districts.push_back(dist);
        }

    // Ids count up in the order in which streets are appended, so the street with id s is
    // streets[s - 1]. The house loop below indexes by that rule; a street inserted or sorted
    // elsewhere would break it.
    int32_t streetId = 1;
    // The ring road round the city, with cut corners.
    const int32_t ringInset = 1500, cut = size / 20;
    {
        DemoStreet ring;
        ring.id = streetId++;
        ring.name = ring.fullName = ring.shortLabel = QStringLiteral("МКАД");
        ring.rank = DemoStreet::ring;
        const int32_t a = ringInset, b = size - ringInset;
        // Eight corners counter-clockwise with the first one repeated, which closes the line.
        // CityFeatures drops the repeated point when it makes the land figure from the ring.
        ring.points = {{a + cut, a}, {b - cut, a}, {b, a + cut}, {b, b - cut}, {b - cut, b}, {a + cut, b}, {a, b - cut},
                       {a, a + cut}, {a + cut, a}};
        ring.placeCode = cityCode;
        city.streets.push_back(ring);
    }
    // Avenues along the district borders, from ring to ring.
    std::vector<GridLine> avenueX, avenueY;
    // Runs on through both axes, so avenues take different names until the 14 pairs are used up;
    // with n = 8 there are exactly 2 * 7 = 14 avenues.
    size_t nextAvenue = 0;
    for (int axis = 0; axis < 2; ++axis)
        for (int i = 1; i < n; ++i)
        {
            const Avenue& av = c_avenues[nextAvenue++ % std::size(c_avenues)];
            DemoStreet s;
            s.id = streetId++;
            s.name = S(av.name);
            s.fullName = s.name + u' ' + S(av.word);
            s.shortLabel = s.name + u' ' + S(av.abbreviation);
            s.rank = DemoStreet::avenue;
            const int32_t pos = i * d;
            if (axis == 0)
            {
                s.points = {{pos, ringInset}, {pos, size - ringInset}};
                // Appended with rising i, so avenueX[i - 1] is the line between columns i - 1 and
                // i. The local grids below look up their bounds by this index, and avenueY works
                // the same for rows.
                avenueX.push_back({pos, s.id});
            }
            else
            {
                s.points = {{ringInset, pos}, {size - ringInset, pos}};
                avenueY.push_back({pos, s.id});
            }
            s.placeCode = cityCode;
            city.streets.push_back(s);
        }

    // The river: a meander from west to east a little south of the middle, 140 m wide.
    const int32_t riverWidth = 1400;
    // The two waves add up to at most 0.065 of the side, so the middle line stays between 0.355
    // and 0.485 of it. The stream below counts on that to start north of the river. A side that is
    // a multiple of 1000 puts the last vertex on the east edge.
    for (int32_t x = 0; x <= size; x += 1000)
    {
        const double y = size * 0.42 + size * 0.05 * std::sin(2 * c_pi * x / (size * 0.7)) +
                         size * 0.015 * std::sin(2 * c_pi * x / (size * 0.17) + 1.0);
        city.riverLine.push_back({x, int32_t(std::lround(y))});
    }
    // The north bank goes from west to east and the south bank comes back, so the outline does not
    // cross itself. The banks are shifted in y alone, which makes the width a north-south measure.
    for (const DemoPoint& p : city.riverLine)
        city.river.push_back({p[0], p[1] + riverWidth / 2});
    for (auto it = city.riverLine.rbegin(); it != city.riverLine.rend(); ++it)
        city.river.push_back({(*it)[0], (*it)[1] - riverWidth / 2});

    // A stream from the north edge down into the river, 50 m wide.
    const int32_t streamWidth = 500;
    {
        const double x0 = size * 0.69;
        // The mouth is on the river's middle line rather than its bank, so the two water figures
        // overlap and leave no gap.
        const int32_t mouth = int32_t(RiverY(city.riverLine, x0));
        for (int32_t y = size; y > mouth; y -= 1000)
        {
            const double x = x0 + size * 0.02 * std::sin(2 * c_pi * y / (size * 0.23));
            city.streamLine.push_back({int32_t(std::lround(x)), y});
        }
        // The last vertex keeps the x of the one before, so the stream enters the river straight
        // from the north. There is one before it because the mouth lies below half the side and
        // the loop has run at least once.
        city.streamLine.push_back({city.streamLine.back()[0], mouth});
        for (const DemoPoint& p : city.streamLine)
            city.stream.push_back({p[0] - streamWidth / 2, p[1]});
        for (auto it = city.streamLine.rbegin(); it != city.streamLine.rend(); ++it)
            city.stream.push_back({(*it)[0] + streamWidth / 2, (*it)[1]});
    }

    // The railway from the south-west to the north-east, with a platform every 3.5 km or so.
    city.railway = {{0, int32_t(size * 0.18)}, {int32_t(size * 0.3), int32_t(size * 0.3)},
                    {int32_t(size * 0.62), int32_t(size * 0.58)}, {size, int32_t(size * 0.74)}};
    {
        int32_t stationId = 1;
        // along is the distance of the next platform from the start of the line and walked the
        // length of the segments already passed. For a side of 80000 the line is about 92850 long
        // and gets platforms at 2500, 37500 and 72500.
        double along = 2500;
        double walked = 0;
        for (size_t i = 1; i < city.railway.size(); ++i)
        {
            const DemoPoint a = city.railway[i - 1], b = city.railway[i];
            const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
            while (along <= walked + len)
            {
                const double t = (along - walked) / len;
                DemoPlace st;
                st.id = stationId;
                st.name = S(c_stations[size_t(stationId - 1) % std::size(c_stations)]);
                st.pos = {int32_t(a[0] + t * (b[0] - a[0])), int32_t(a[1] + t * (b[1] - a[1]))};
                // A platform on or outside the ring's square is passed over without using up an
                // id, so ids and names stay consecutive.
                if (st.pos[0] > ringInset && st.pos[0] < size - ringInset && st.pos[1] > ringInset &&
                    st.pos[1] < size - ringInset)
                {
                    city.railwayStations.push_back(st);
                    ++stationId;
                }
                along += 35000;
            }
            walked += len;
        }
    }

    // Metro stations at the avenue crossings and near both ends of every avenue.
    {
        // n districts a side give (n - 1) * (n - 1) crossings and 4 * (n - 1) avenue ends, for n =
        // 2 five stations. The shift of 300 puts a station beside the avenue instead of on its
        // line. Without avenues one station near the middle remains.
        std::vector<DemoPoint> spots;
        for (const GridLine& x : avenueX)
            for (const GridLine& y : avenueY)
                spots.push_back({x.pos + 300, y.pos + 300});
        for (const GridLine& x : avenueX)
        {
            spots.push_back({x.pos + 300, ringInset + d / 3});
            spots.push_back({x.pos + 300, size - ringInset - d / 3});
        }
        for (const GridLine& y : avenueY)
        {
            spots.push_back({ringInset + d / 3, y.pos + 300});
            spots.push_back({size - ringInset - d / 3, y.pos + 300});
        }
        if (spots.empty())
            spots.push_back({size / 2 + 300, size / 2 + 300});
        int32_t id = 1;
        for (const DemoPoint& p : spots)
        {
            city.metro.push_back({id, S(c_metro[size_t(id - 1) % std::size(c_metro)]), p});
            ++id;
        }
    }

    // Local streets: each district its own grid between the lines that bound it.
    size_t nextName = 0;
    const size_t nameCount = std::size(c_roots) * std::size(c_localWords);
    // The reference points into city.streets and is good only until the next call, which may move
    // the vector. Callers set the points and read the id at once.
    auto newLocal = [&](const DemoCity::District& dist) -> DemoStreet& {
        const size_t k = nextName++;
        // Neighbouring streets take other words and roots far apart in the list; every pair of
        // word and root comes once before the names repeat with an ordinal.
        // (37 shares no factor with the root count, and root count + 2 none with the word count.)
        static_assert(std::size(c_roots) % 37 != 0 && (std::size(c_roots) + 2) % std::size(c_localWords) != 0);
        // With 120 roots, street k = 1 takes root 37 and word 1. k = 121 comes back to root 37,
        // but with word (121 + 2) % 5 = 3. k = 601 repeats the pair of k = 1 in cycle 1, and the
        // ordinal 2 tells them apart.
        const size_t i = k % nameCount, roots = std::size(c_roots);
        const size_t root = i * 37 % roots;
        const size_t cycle = k / nameCount;
        const StreetWord& w = c_localWords[(i + 2 * (i / roots)) % std::size(c_localWords)];
        DemoStreet s;
        s.id = streetId++;
        s.name = S(c_roots[root]);
        QString word = S(w.word), abbreviation = S(w.abbreviation);
        if (cycle > 0)
        {
            const QString ordinal = QString::number(cycle + 1) + (word == QStringLiteral("улица") ? QStringLiteral("-я ") : QStringLiteral("-й "));
            word = ordinal + word;
            abbreviation = ordinal + abbreviation;
        }
        s.fullName = word + u' ' + s.name;
        s.shortLabel = abbreviation + u' ' + s.name;
        s.placeCode = dist.code;
        city.streets.push_back(s);
        return city.streets.back();
    };

    std::vector<std::vector<DemoPoint>> blocks;
    const int32_t half = 250;  // half a street's width
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const DemoCity::District& dist = city.districts[size_t(j * n + i)];
            std::vector<GridLine> xs, ys;
            // The bounding lines go into the same lists as the district's own streets, so blocks
            // are simply the spaces between neighbours. An avenue brings its street id and gets
            // houses from the districts on both sides; the ring counts as 0 and gets none.
            xs.push_back(i == 0 ? GridLine{ringInset, 0} : avenueX[size_t(i - 1)]);
            ys.push_back(j == 0 ? GridLine{ringInset, 0} : avenueY[size_t(j - 1)]);
            const int32_t right = i == n - 1 ? size - ringInset : (i + 1) * d;
            const int32_t top = j == n - 1 ? size - ringInset : (j + 1) * d;
            const int32_t spacing = rng.In(3600, 5600);
            // The first street keeps at least half a spacing from the lower bound, and the last
            // more than that from the upper one. With a spacing of 3600 the narrowest strip is
            // 1800, or 1300 without the street halves, which still passes the 1200 limit for
            // blocks.
            for (int32_t x = xs[0].pos + rng.In(spacing / 2, spacing); x < right - spacing / 2; x += spacing)
            {
                DemoStreet& s = newLocal(dist);
                s.points = {{x, ys[0].pos}, {x, top}};
                xs.push_back({x, s.id});
            }
            for (int32_t y = ys[0].pos + rng.In(spacing / 2, spacing); y < top - spacing / 2; y += spacing)
            {
                DemoStreet& s = newLocal(dist);
                s.points = {{xs[0].pos, y}, {right, y}};
                ys.push_back({y, s.id});
            }
            xs.push_back(i == n - 1 ? GridLine{right, 0} : avenueX[size_t(i)]);
            ys.push_back(j == n - 1 ? GridLine{top, 0} : avenueY[size_t(j)]);

            // Blocks between the lines: a park now and then, otherwise houses along every
            // street that bounds the block.
            for (size_t bi = 0; bi + 1 < xs.size(); ++bi)
                for (size_t bj = 0; bj + 1 < ys.size(); ++bj)
                {
                    const int32_t x0 = xs[bi].pos + half, x1 = xs[bi + 1].pos - half;
                    const int32_t y0 = ys[bj].pos + half, y1 = ys[bj + 1].pos - half;
                    if (x1 - x0 < 1200 || y1 - y0 < 1200)
                        continue;
                    // The draw comes after the size test, so a block that is too small uses up no
                    // random number.
                    if (rng.Unit() < 0.07)
                    {
                        city.parks.push_back(RectOutline(x0 + 100, y0 + 100, x1 - x0 - 200, y1 - y0 - 200));
                        continue;
                    }
                    blocks.push_back(RectOutline(x0, y0, x1 - x0, y1 - y0));
                    struct Side
                    {
                        int32_t streetId;
                        bool horizontal;  // the street runs along x
                        bool before;      // the block lies south (west) of the street
                    };
                    // South, north, west and east side of the block. The street south of the block
                    // has the block to its north, hence before = false there and true for the
                    // street on the north side; west and east follow the same pattern.
                    const Side sides[4] = {{ys[bj].streetId, true, false},
                                           {ys[bj + 1].streetId, true, true},
                                           {xs[bi].streetId, false, false},
                                           {xs[bi + 1].streetId, false, true}};
                    for (const Side& side : sides)
                    {
                        if (side.streetId == 0)
                            continue;
                        // Rows along the west and east sides start 900 from the corners. The rows
                        // along the other two sides reach up to 60 + 480 = 540 into the block, so
                        // houses at a corner do not overlap.
                        const int32_t from = side.horizontal ? x0 + 100 : y0 + 900;
                        const int32_t to = side.horizontal ? x1 - 100 : y1 - 900;
                        const DemoStreet& street = city.streets[size_t(side.streetId - 1)];
                        const int32_t start = side.horizontal ? street.points.front()[0] : street.points.front()[1];
                        // A lot is 600 long: a house front of 480 with 60 free on each side. Only
                        // whole lots are used, and what is left at the end of the row stays empty.
                        for (int32_t lot = from; lot + 600 <= to; lot += 600)
                        {
                            const int32_t depth = rng.In(260, 480);
                            std::array<int32_t, 4> r;
                            // The house stands 60 inside the block edge that faces its street. On
                            // the before sides that is the far edge, so the depth is taken off as
                            // well.
                            if (side.horizontal)
                                r = {lot + 60, side.before ? y1 - 60 - depth : y0 + 60, 480, depth};
                            else
                                r = {side.before ? x1 - 60 - depth : x0 + 60, lot + 60, depth, 480};
                            const double cx = r[0] + r[2] / 2.0, cy = r[1] + r[3] / 2.0;
                            // Nothing is built in the river or on the railway.
                            bool wet = false;
                            // Both ends of the house are checked because the river's height
                            // changes along x. Its half width of 700 plus a margin of 150 makes a
                            // band of 850 on either side of the middle line.
                            for (int32_t px : {r[0], r[0] + r[2]})
                            {
                                const double ry = RiverY(city.riverLine, px);
                                if (r[1] < ry + riverWidth / 2 + 150 && r[1] + r[3] > ry - riverWidth / 2 - 150)
                                    wet = true;
                            }
                            // Measured from the house's centre, so the limit has to cover half the
                            // house too: 250 for half the stream and 400 for the rest.
                            if (PolylineDistance(city.streamLine, cx, cy) < streamWidth / 2 + 400)
                                wet = true;
                            if (wet || PolylineDistance(city.railway, cx, cy) < 450)
                                continue;
                            // Counts lots from the start of the street, not of the block, so
                            // numbers run on across blocks. A centre 1950 from the start gives 3,
                            // hence number 7 on the south or west side and 8 on the other. Centres
                            // on one side are at least 600 apart, so no base number repeats there;
                            // crossings and skipped lots leave gaps.
                            const int32_t along = int32_t((side.horizontal ? cx : cy) - start) / 600;
                            DemoHouse h;
                            h.houseId = int32_t(city.houses.size()) + 1;
                            h.streetId = side.streetId;
                            int number = 2 * along + (side.before ? 1 : 2);
                            if (number < 1)
                                number = 1;
                            h.number = QString::number(number);
                            // Three draws in 40 add a suffix, so a number is text and not always a
                            // plain integer.
                            const uint32_t v = rng.Next() % 40;
                            if (v == 0)
                                h.number += QStringLiteral("а");
                            else if (v == 1)
                                h.number += QStringLiteral("к1");
                            else if (v == 2)
                                h.number += QStringLiteral("с2");
                            h.rect = r;
                            h.anchor = {int32_t(cx), int32_t(cy)};
                            city.houses.push_back(h);
                        }
                    }
                }
        }
    city.blocks = std::move(blocks);
    return city;
}

namespace {

// Layers of the demo map.
enum : uint8_t
{
    // GroupOf sorts the objects of a group by these values, so a changed number moves the layer
    // within each group. The same values index the colours in DemoCityMap.
    layerLand = 0,
    layerDistrict = 2,
    layerDistrictName = 3,
    layerPark = 4,
    layerBlock = 5,
    layerWater = 7,
    layerStreet = 10,
    layerAvenue = 13,
    layerBorder = 6,
    layerRailway = 17,
    layerStation = 19,
    layerBuilding = 20,
    layerMetro = 22,
    layerStreetName = 35,
    layerRing = 36,
};

// A map object together with the rule that places it. ObjectsIn checks point first, then clip: a
// point feature goes to the one group that holds its anchor, a clipped one is cut to the group,
// and the rest go whole into each group they touch.
struct Feature
{
    SynthObject obj;
    bool clip = false;    // a line cut at the edges of each group
    bool coarse = false;  // on the level that shows the whole city
    bool fine = true;     // on the level of the districts
    DemoPoint anchor{};   // point objects and buildings belong to the group holding this point
    bool point = false;
    int32_t textWidth = 0;  // street names: the name's width in pixels
};

// The first vertex gets type 0 and the rest 1. Nothing is closed here, so figures pass an open
// outline and closed lines repeat their first point.
SynthObject Polyline(uint8_t kind, uint8_t layer, int32_t geoId, const std::vector<DemoPoint>& pts, uint8_t fill)
{
    SynthObject o;
    o.kind = kind;
    o.layer = layer;
    o.geoId = geoId;
    o.fillFlags = fill;
    for (size_t i = 0; i < pts.size(); ++i)
    {
        o.points.push_back(pts[i]);
        o.types.push_back(i == 0 ? 0 : 1);
    }
    return o;
}

// Sets the points of a line object again (a piece of it inside a group).
void SetPoints(SynthObject& o, const std::vector<DemoPoint>& pts, int32_t textWidth)
{
    o.points.assign(pts.begin(), pts.end());
    o.types.assign(pts.size(), 1);
    if (!o.types.empty())
        o.types[0] = 0;
    // Only kind 9, the street names, carries measurements of its line. They have to be made again
    // whenever the points change, which is why cut pieces come through here too.
    if (o.kind != 9)
        return;
    const Box b = BoxOf(pts);
    o.bounds = {b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
    o.sweeps.assign(pts.size(), 0.0f);
    o.lengths.assign(pts.size(), 0.0f);
    double total = 0;
    // Each entry holds the segment that ends at its vertex, and the first stays 0. Points (0, 0),
    // (300, 400) and (300, 1000) give 0, 500 and 600, with a total of 1100.
    for (size_t i = 1; i < pts.size(); ++i)
    {
        const double len = std::hypot(double(pts[i][0] - pts[i - 1][0]), double(pts[i][1] - pts[i - 1][1]));
        o.lengths[i] = float(len);
        total += len;
    }
    o.length = float(total);
    o.textWidth = float(textWidth);
    o.minScale = 0;
}

// The parts of a polyline inside the rectangle (Liang-Barsky on every segment).
std::vector<std::vector<DemoPoint>> ClipPolyline(const std::vector<DemoPoint>& pts, const Box& r)
{
    std::vector<std::vector<DemoPoint>> out;
    std::vector<DemoPoint> cur;
    for (size_t i = 1; i < pts.size(); ++i)
    {
        const double x0 = pts[i - 1][0], y0 = pts[i - 1][1], dx = pts[i][0] - x0, dy = pts[i][1] - y0;
        double t0 = 0, t1 = 1;
        // For the left, right, lower and upper edge, p is the segment's run towards the edge and q
        // the distance to it. A negative p means the segment enters over that edge and can raise
        // t0; a positive one means it leaves and can lower t1. What remains between t0 and t1 is
        // inside.
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {x0 - r.x0, r.x1 - x0, y0 - r.y0, r.y1 - y0};
        bool inside = true;
        for (int k = 0; k < 4 && inside; ++k)
        {
            if (p[k] == 0)
            {
                // A segment parallel to the edge is out only when strictly beyond it. An avenue on
                // the border of two districts is therefore kept by the groups on both sides.
                if (q[k] < 0)
                    inside = false;
                continue;
            }
            const double t = q[k] / p[k];
            if (p[k] < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            if (t0 > t1)
                inside = false;
        }
        // A segment that misses the rectangle, or touches it in a single point, ends the current
        // piece.
        if (!inside || t1 - t0 < 1e-9)
        {
            if (cur.size() >= 2)
                out.push_back(cur);
            cur.clear();
            continue;
        }
        const DemoPoint a{int32_t(std::lround(x0 + t0 * dx)), int32_t(std::lround(y0 + t0 * dy))};
        const DemoPoint b{int32_t(std::lround(x0 + t1 * dx)), int32_t(std::lround(y0 + t1 * dy))};
        if (cur.empty() || cur.back() != a)
        {
            if (cur.size() >= 2)
                out.push_back(cur);
            cur = {a};
        }
        cur.push_back(b);
    }
    if (cur.size() >= 2)
        out.push_back(cur);
    return out;
}

// Objects come in two shapes: with a list of points, or with a position and steps that are each
// relative to the corner before. A station has neither points nor steps and gives a box of one
// point. Labels are not counted.
Box ObjectBox(const SynthObject& o)
{
    if (!o.points.empty())
        return BoxOf(std::vector<DemoPoint>(o.points.begin(), o.points.end()));
    Box b{o.pos[0], o.pos[1], o.pos[0], o.pos[1]};
    int32_t x = o.pos[0], y = o.pos[1];
    for (const auto& st : o.steps)
    {
        x += st[0];
        y += st[1];
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
    }
    return b;
}

// The objects of one group, in layer order, with a grid of grid x grid cells.
SynthGroupContent GroupOf(std::vector<SynthObject> objects, const Box& r, int grid, uint32_t slot)
{
    // Has to come before the cells are filled, because they refer to objects by position in the
    // sorted list. The stable sort keeps the order of the features within a layer.
    std::stable_sort(objects.begin(), objects.end(), [](const SynthObject& a, const SynthObject& b) {
        return a.layer < b.layer;
    });
    SynthGroupContent g;
    g.tableSlot = slot;
    g.rows = g.cols = grid;
    const int32_t cw = (r.x1 - r.x0) / grid, ch = (r.y1 - r.y0) / grid;
    std::vector<Box> boxes;
    for (const SynthObject& o : objects)
        boxes.push_back(ObjectBox(o));
    for (int i = 0; i < grid; ++i)
        for (int j = 0; j < grid; ++j)
        {
            SynthCell c;
            c.x = r.x0 + j * cw;
            c.y = r.y0 + i * ch;
            // The last column and row take up the remainder of the division. A width of 26666 in 8
            // cells gives 3333 each and 3335 for the last, so the cells cover the whole group.
            c.width = j == grid - 1 ? r.x1 - c.x : cw;
            c.height = i == grid - 1 ? r.y1 - c.y : ch;
            const Box cb{c.x, c.y, c.x + c.width, c.y + c.height};
            // An object is listed in each cell its box meets. The indexes have 16 bits, which
            // limits a group to 65536 objects.
            for (size_t k = 0; k < objects.size(); ++k)
                if (boxes[k].Meets(cb))
                    c.indexes.push_back(uint16_t(k));
            c.empty = c.indexes.empty();
            g.cells.push_back(std::move(c));
        }
    g.objects = std::move(objects);
    return g;
}

std::vector<Feature> CityFeatures(const DemoCity& city)
{
    std::vector<Feature> f;
    const int32_t size = city.params.size;
    // The returned reference is good only until the next add, since the vector may move; the extra
    // fields are set right after the call.
    auto add = [&f](SynthObject o, bool clip, bool coarse, bool fine) -> Feature& {
        Feature x;
        x.obj = std::move(o);
        x.clip = clip;
        x.coarse = coarse;
        x.fine = fine;
        f.push_back(std::move(x));
        return f.back();
    };

    // The built-up land: one figure inside the ring when the whole city shows, the blocks closer.
    const DemoStreet& ring = city.streets.front();
    add(Polyline(2, layerLand, 0, std::vector<DemoPoint>(ring.points.begin(), ring.points.end() - 1), 1), false,
        true, true);
    for (const auto& b : city.blocks)
        add(Polyline(2, layerBlock, 0, b, 1), false, false, true);
    for (const auto& p : city.parks)
        add(Polyline(2, layerPark, 0, p, 3), false, true, true);
    add(Polyline(2, layerWater, 0, city.river, 1), false, true, true);
    add(Polyline(2, layerWater, 0, city.stream, 1), false, true, true);
    for (const DemoCity::District& d : city.districts)
    {
        const auto outline = RectOutline(d.rect[0], d.rect[1], d.rect[2], d.rect[3]);
        // The district's id and type 3 match its entry in DemoCityDict, which ties the area on the
        // map to its name there.
        SynthObject area = Polyline(12, layerDistrict, d.id, outline, 1);
        area.geoType = 3;
        area.breaks = {-1, -1, -1, -1, -1};
        add(area, false, true, true);
        // The district's name, written at its middle from the whole city down to the streets.
        SynthObject town = Polyline(13, layerDistrictName, d.id, outline, 0);
        town.name = W(d.name);
        town.labelPt = {d.rect[0] + d.rect[2] / 2, d.rect[1] + d.rect[3] / 2};
        town.labelScale = 0.002f;
        town.align = 2;
        Feature& tf = add(town, false, true, true);
        // Placed by its middle because the outline also touches the neighbouring districts'
        // groups, and the name would otherwise go into those as well.
        tf.point = true;
        tf.anchor = town.labelPt;
        std::vector<DemoPoint> closed = outline;
        // Clipping walks from vertex to vertex, so without the repeated corner the border would
        // lack its fourth side.
        closed.push_back(outline.front());
        SynthObject border = Polyline(5, layerBorder, 0, closed, 0);
        border.pen = 40;
        add(border, true, true, true);
    }
    {
        std::vector<DemoPoint> edge = RectOutline(0, 0, size, size);
        edge.push_back(edge.front());
        SynthObject border = Polyline(5, layerBorder, 0, edge, 0);
        border.pen = 38;
        add(border, true, true, true);
    }
    for (const DemoStreet& s : city.streets)
    {
        const uint8_t layer = s.rank == DemoStreet::ring ? layerRing : s.rank == DemoStreet::avenue ? layerAvenue : layerStreet;
        const bool major = s.rank != DemoStreet::local;
        // Every street shows on the whole city; only the major ones are named there.
        add(Polyline(2, layer, s.id, s.points, 0), true, true, true);
        // Names are written along their guide lines: each side of the ring gets its own, drawn
        // west to east (or south to north) so that no name stands on its head.
        std::vector<std::vector<DemoPoint>> guides;
        if (s.rank == DemoStreet::ring)
            for (size_t k = 1; k < s.points.size(); ++k)
            {
                // The ring's north side runs from east to west and is swapped here. Other streets
                // already have their points in rising order.
                DemoPoint a = s.points[k - 1], b = s.points[k];
                if (b[0] < a[0] || (b[0] == a[0] && b[1] < a[1]))
                    std::swap(a, b);
                guides.push_back({a, b});
            }
        else
            guides.push_back(s.points);
        for (size_t k = 0; k < guides.size(); ++k)
        {
            Feature& nf = add(Polyline(9, layerStreetName, s.id, guides[k], 0), true, major, true);
            nf.textWidth = int32_t(s.fullName.size()) * 7;
            // Polyline sets only the plain points; this call adds the bounds, lengths and text
            // width that a name needs. A full name of 16 characters counts as 16 * 7 = 112 pixels.
            SetPoints(nf.obj, guides[k], nf.textWidth);
            // Tells the ring's eight names apart, 0 to 7; other streets have a single guide and
            // use 0. Pieces cut from a guide keep its value.
            nf.obj.labelGroup = int16_t(k);
        }
    }
    {
        SynthObject rail = Polyline(5, layerRailway, 0, city.railway, 0);
        rail.pen = 22;
        add(rail, true, true, true);
    }
    const auto& rl = city.railway;
    for (const DemoPlace& st : city.railwayStations)
    {
        SynthObject o;
        o.kind = 14;
        o.layer = layerStation;
        o.geoId = st.id;
        o.pos = st.pos;
        o.name = W(st.name);
        // The direction is that of the whole railway from its first to its last point, as a unit
        // vector, so the stations share one direction even where the line bends.
        const double dx = rl.back()[0] - rl.front()[0], dy = rl.back()[1] - rl.front()[1], len = std::hypot(dx, dy);
        o.dirX = float(dx / len);
        o.dirY = float(dy / len);
        o.align = 2;
        o.labelScale = 0.0008f;
        Feature& x = add(o, false, true, true);
        x.point = true;
        x.anchor = st.pos;
    }
    for (const DemoPlace& m : city.metro)
    {
        // The object carries no name. Its geoId is the id of the type 4 entry in DemoCityDict,
        // which does.
        SynthObject o;
        o.kind = 11;
        o.layer = layerMetro;
        o.geoId = m.id;
        o.pos = m.pos;
        o.labelPos = 2;
        o.font = 1;
        o.labelScale = 0.0005f;
        Feature& x = add(o, false, true, true);
        x.point = true;
        x.anchor = m.pos;
    }
    for (const DemoHouse& h : city.houses)
    {
        SynthObject o;
        o.kind = 10;
        o.layer = layerBuilding;
        o.pos = {h.rect[0], h.rect[1]};
        // Three steps lead from the south-west corner round to the north-west one. Together with
        // the position they give the four corners ObjectBox needs.
        o.steps = {{int16_t(h.rect[2]), 0}, {0, int16_t(h.rect[3])}, {int16_t(-h.rect[2]), 0}};
        SynthHouse sh;
        sh.dx = int16_t(h.rect[2] / 2);
        sh.dy = int16_t(h.rect[3] / 2 + 60);
        sh.text = W(h.number);
        // The same house id goes to the building under this street in DemoCityDict, so the two
        // must not be numbered separately.
        sh.houseId = h.houseId;
        sh.streetId = h.streetId;
        o.houses.push_back(sh);
        Feature& x = add(o, false, false, true);
        x.point = true;
        x.anchor = h.anchor;
    }
    int32_t id = 1;
    // Numbered 1 to the number of features, after the list is complete. DemoCityMap hands out ids
    // for cut pieces from the next number on.
    for (Feature& x : f)
        x.obj.id = id++;
    return f;
}

// The objects of the features that fall into the rectangle at this level.
std::vector<SynthObject> ObjectsIn(const std::vector<Feature>& features, const Box& r, bool coarse, int32_t& nextId)
{
    std::vector<SynthObject> out;
    for (const Feature& x : features)
    {
        if (coarse ? !x.coarse : !x.fine)
            continue;
        if (x.point)
        {
            // The low edges count and the high ones do not, so an anchor on a border between
            // groups belongs to exactly one of them.
            if (x.anchor[0] >= r.x0 && x.anchor[0] < r.x1 && x.anchor[1] >= r.y0 && x.anchor[1] < r.y1)
                out.push_back(x.obj);
            continue;
        }
        if (!x.clip)
        {
            // The object is copied whole, with the same id, into each group its box meets; a river
            // crosses several districts this way.
            if (ObjectBox(x.obj).Meets(r))
                out.push_back(x.obj);
            continue;
        }
        const auto pieces = ClipPolyline(std::vector<DemoPoint>(x.obj.points.begin(), x.obj.points.end()), r);
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            SynthObject o = x.obj;
            SetPoints(o, pieces[i], x.textWidth);
            // The first piece keeps the object's id if it has as many vertices as the whole line.
            // Other pieces get a fresh id, so several parts of one line in a group do not share
            // one.
            if (i > 0 || pieces[i].size() != x.obj.points.size())
                o.id = nextId++;
            out.push_back(std::move(o));
        }
    }
    return out;
}

}  // namespace

SynthMap DemoCityMap(const DemoCity& city)
{
    const std::vector<Feature> features = CityFeatures(city);
    // One counter, passed by reference through both levels, so an id given to a piece on the
    // coarse level is not given again on the fine one.
    int32_t nextId = int32_t(features.size()) + 1;
    const int32_t size = city.params.size;
    const int n = std::max(1, city.params.districts);
    const int32_t d = size / n;

    SynthMap map;
    // The colours of the layers this map fills (GDI colours are 0x00BBGGRR); the program puts
    // its own in place of the stored ones for parks, water, railways and the ring.
    auto colour = [&map](uint8_t layer, uint32_t brush, uint32_t pen) {
        map.layers[layer].gdiBrush = brush;
        map.layers[layer].gdiPen = pen;
        // Swaps red and blue and makes the colour opaque: the building brush 0x00B4C0CC becomes
        // 0xFFCCC0B4.
        map.layers[layer].fill = 0xFF000000u | ((brush & 0xFF) << 16) | (brush & 0xFF00) | ((brush >> 16) & 0xFF);
        map.layers[layer].pen = 0xFF000000u | ((pen & 0xFF) << 16) | (pen & 0xFF00) | ((pen >> 16) & 0xFF);
        map.layers[layer].width = 0;
    };
    colour(layerLand, 0x00E4EBEE, 0x00E4EBEE);      // land inside the ring
    colour(layerBlock, 0x00D5E0E6, 0x00C8D4DC);     // built-up blocks
    colour(layerBuilding, 0x00B4C0CC, 0x0096A0AA);  // buildings
    colour(layerDistrict, 0x00D5E0E6, 0x00808080);
    colour(layerDistrictName, 0x00E4EBEE, 0x00505050);
    SynthLevel coarse;
    coarse.id = 0;
    // The map's full view is the city itself: zoomed out all the way, the city fills the view.
    coarse.maxViewWidth = coarse.maxViewHeight = size;
    SynthMapGroup whole;
    whole.x = whole.y = 0;
    whole.width = whole.height = size;
    whole.content = GroupOf(ObjectsIn(features, {0, 0, size, size}, true, nextId), {0, 0, size, size}, 4, 0xD0000000u);
    coarse.groups.push_back(std::move(whole));
    map.levels.push_back(std::move(coarse));

    SynthLevel fine;
    fine.id = 1;
    // The view may be up to 2.2 districts wide on this level: for d = 40000 that is 88000.
    fine.maxViewWidth = fine.maxViewHeight = d * 11 / 5;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // The last column and row end at the side itself, so the groups cover the city even
            // when it does not divide evenly.
            const Box r{i * d, j * d, i == n - 1 ? size : (i + 1) * d, j == n - 1 ? size : (j + 1) * d};
            SynthMapGroup g;
            g.x = r.x0;
            g.y = r.y0;
            g.width = r.x1 - r.x0;
            g.height = r.y1 - r.y0;
            // The slot is the group's place in the grid on a base of its own, which keeps it apart
            // from the other groups and from the coarse one.
            g.content = GroupOf(ObjectsIn(features, r, false, nextId), r, 8, 0xD1000000u + uint32_t(j * n + i));
            fine.groups.push_back(std::move(g));
        }
    map.levels.push_back(std::move(fine));
    return map;
}

SynthGeoDict DemoCityDict(const DemoCity& city)
{
    SynthGeoDict dict;
    dict.buildIndexEntries = 16;
    const int32_t size = city.params.size;
    auto add = [&dict](uint8_t type, int32_t id, uint8_t kind, uint32_t code, const QString& name,
                       const Box& b) -> SynthGeoObject& {
        return AddSynthGeoObject(dict, type, id, kind, code, name, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    };
    add(1, 1, 3, 45000000, QStringLiteral("Москва"), {0, 0, size, size});
    std::map<uint32_t, Box> okrugs;
    for (const DemoCity::District& d : city.districts)
    {
        const Box b{d.rect[0], d.rect[1], d.rect[0] + d.rect[2], d.rect[1] + d.rect[3]};
        // Dropping the last four digits turns a district's code into its okrug's: 45040002 becomes
        // 45040000. The okrug's box grows to hold its districts.
        auto it = okrugs.find(d.code / 10000 * 10000);
        if (it == okrugs.end())
            okrugs.emplace(d.code / 10000 * 10000, b);
        else
            it->second = {std::min(it->second.x0, b.x0), std::min(it->second.y0, b.y0), std::max(it->second.x1, b.x1),
                          std::max(it->second.y1, b.y1)};
    }
    for (const auto& [code, box] : okrugs)
    {
        // Undoes the numbering in BuildDemoCity: 45040000 gives 4 - 1 = 3, the fourth name in
        // c_okrugs and the id 103.
        const int k = int((code - 45000000) / 10000) - 1;
        add(2, 100 + k, 26, code, S(c_okrugs[size_t(k) % std::size(c_okrugs)]), box);
    }
    for (const DemoCity::District& d : city.districts)
        add(3, d.id, 2, d.code, d.name, {d.rect[0], d.rect[1], d.rect[0] + d.rect[2], d.rect[1] + d.rect[3]});
    // A point outside the districts, for example in the strip left over by the division, takes the
    // first district's code.
    auto districtCode = [&city](const DemoPoint& p) {
        for (const DemoCity::District& d : city.districts)
            if (p[0] >= d.rect[0] && p[0] < d.rect[0] + d.rect[2] && p[1] >= d.rect[1] && p[1] < d.rect[1] + d.rect[3])
                return d.code;
        return city.districts.front().code;
    };
    // The id 9 is what the stations below store as their direction, so the two numbers have to
    // agree.
    add(7, 9, 0, 0, QStringLiteral("Рязанское"), {0, 0, 0, 0});
    for (const DemoPlace& st : city.railwayStations)
        add(5, st.id, 0, districtCode(st.pos), st.name, {st.pos[0] - 1000, st.pos[1] - 500, st.pos[0] + 1000, st.pos[1] + 500})
            .direction = 9;
    for (const DemoPlace& m : city.metro)
        add(4, m.id, 0, districtCode(m.pos), m.name, {m.pos[0] - 300, m.pos[1] - 300, m.pos[0] + 300, m.pos[1] + 300});

    // Holds pointers into city.houses, which stays unchanged while they are in use.
    std::map<int32_t, std::vector<const DemoHouse*>> byStreet;
    for (const DemoHouse& h : city.houses)
        byStreet[h.streetId].push_back(&h);
    for (const DemoStreet& s : city.streets)
    {
        SynthGeoObject& o = add(6, s.id, 1, 0, s.name, BoxOf(s.points));
        o.fullName = W(s.fullName);
        o.shortLabel = W(s.shortLabel);
        const Box sb = BoxOf(s.points);
        // The district is shrunk by one unit because touching boxes meet. A local street that ends
        // on the border at 40000 then belongs to its own district alone, and an avenue along that
        // border, between 39999 and 40001, to none.
        for (const DemoCity::District& d : city.districts)
            if (sb.Meets({d.rect[0] + 1, d.rect[1] + 1, d.rect[0] + d.rect[2] - 1, d.rect[1] + d.rect[3] - 1}))
                o.placeCodes.push_back(d.code);
        // A local street keeps the code of the district it was made for. The ring takes the first
        // district it meets, and an avenue that met none falls back to the city's code.
        o.code = s.rank == DemoStreet::local ? s.placeCode : (o.placeCodes.empty() ? s.placeCode : o.placeCodes.front());
        // A copy that can be sorted freely; a street without houses, such as the ring, gets an
        // empty list.
        auto houses = byStreet[s.id];
        std::stable_sort(houses.begin(), houses.end(), [](const DemoHouse* a, const DemoHouse* b) {
            return a->number.toInt() < b->number.toInt();
        });
        for (const DemoHouse* h : houses)
        {
            SynthGeoBuilding b;
            b.id = h->houseId;
            b.x = h->anchor[0];
            b.y = h->anchor[1];
            b.text = W(h->number);
            o.buildings.push_back(std::move(b));
        }
    }
    return dict;
}

QByteArray DemoCityGeoMapping(const DemoCity& city)
{
    const int32_t s = city.params.size;
    const auto sw = city.ToLatLon({0, 0}), ne = city.ToLatLon({s, s});
    // ToLatLon gives latitude first while a georeference point starts with longitude, hence index
    // 1 before index 0. The triangles share the diagonal from corner 1 to corner 3. The
    // coefficients are those of ToMap without the rounding: x' = kx * lon - kx * lonWest.
    const float fs = float(s);
    // Two triangles over the corners of the city square, one linear map.
    return SynthGeoMapping({{float(sw[1]), float(sw[0]), 0, 0},
                            {float(ne[1]), float(sw[0]), fs, 0},
                            {float(ne[1]), float(ne[0]), fs, fs},
                            {float(sw[1]), float(ne[0]), 0, fs}},
                           {{1, 2, 3}, {1, 3, 4}},
                           {city.kx, 0, 0, city.ky, -city.kx * city.lonWest, -city.ky * city.latSouth});
}

bool WriteDemoCityArea(const DemoCity& city, const QString& dir, const QString& title, const CCipherKeys& keys,
                       QString* pError)
{
    const QString base = dir + QLatin1Char('/') + title;
    const CRc5Crypter crypter(keys);
    if (!WriteSynthMapDbFile(base + QStringLiteral(".ndb"), BuildSynthMapDb(DemoCityMap(city)), crypter, nullptr, pError))
        return false;
    if (!WriteSynthGeoDictFile(base + QStringLiteral(".gdb"), DemoCityDict(city), nullptr, pError))
        return false;
    QSaveFile g2n(base + QStringLiteral(".g2n"));
    const QByteArray bytes = DemoCityGeoMapping(city);
    // QSaveFile puts the file in place only at commit, so a failed write leaves an earlier .g2n as
    // it was. The other two files are already written by then and stay.
    if (!g2n.open(QIODevice::WriteOnly) || g2n.write(bytes) != bytes.size() || !g2n.commit())
    {
        if (pError)
            *pError = g2n.errorString();
        return false;
    }
    return true;
}
