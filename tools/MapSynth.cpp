/*
 * Makes up a city map and encodes it. SynthCity builds the levels top down and has
 * SynthGroupObjects fill each group from its own seed; BuildSynthMapDb then encodes groups and
 * resource section into a SynthMapDb, which holds no key. SynthRecord and SynthRecordCrc are a
 * pair over the same objects but differ in fields and order, so a change to a kind has to be
 * weighed in both. Objects must be stored by rising layer, since the layer index is built on that.
 */
#include "MapSynth.h"

#include "tools/SynthRng.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// Appends values as they lie in memory, so the argument's type fixes the stored width. The casts
// at the calls are part of the format: without int16_t() around a size, a 64-bit build would write
// 8 bytes instead of 2.
struct Bytes
{
    QByteArray b;
    template <typename T> Bytes& Put(T v)
    {
        b.append(reinterpret_cast<const char*>(&v), sizeof v);
        return *this;
    }
    Bytes& Raw(const void* p, size_t n)
    {
        b.append(static_cast<const char*>(p), qsizetype(n));
        return *this;
    }
};

struct Crc
{
    uLong v = crc32(0L, Z_NULL, 0);
    template <typename T> Crc& Put(T x)
    {
        v = crc32(v, reinterpret_cast<const Bytef*>(&x), sizeof x);
        return *this;
    }
    Crc& Raw(const void* p, size_t n)
    {
        // crc32() given a null pointer returns the start value and would wipe the sum so far, so
        // empty data is skipped.
        if (n)
            v = crc32(v, static_cast<const Bytef*>(p), uInt(n));
        return *this;
    }
};

bool IsPolylineKind(uint8_t k)
{
    return k == 2 || k == 5 || k == 7 || k == 12 || k == 13;
}

void PutHeader(Bytes& w, const SynthObject& o)
{
    w.Put(o.slot).Put(o.kind).Put(o.flags).Put(o.id).Put(o.geoId).Put(o.layer);
}

// slot and flags are left out, so two objects that differ just there have the same CRC.
void CrcHeader(Crc& c, const SynthObject& o)
{
    c.Put(o.kind).Put(o.id).Put(o.geoId).Put(o.layer);
}

QByteArray PointBytes(const SynthObject& o)
{
    Bytes w;
    // The coordinates of all points come first, then one type byte per point. A point without a
    // given type gets 1, so types may be shorter than points.
    for (const auto& p : o.points)
        w.Put(p[0]).Put(p[1]);
    for (size_t i = 0; i < o.points.size(); ++i)
        w.Put(uint8_t(i < o.types.size() ? o.types[i] : 1));
    return w.b;
}

QByteArray HouseTexts(const SynthObject& o)
{
    QByteArray t;
    for (const SynthHouse& h : o.houses)
        t.append(char(uint8_t(h.text.size()))).append(h.text);
    return t;
}

}  // namespace

std::vector<SynthLayer> SynthMap::SynthDefaultLayers()
{
    std::vector<SynthLayer> out;
    for (int i = 0; i < 37; ++i)
    {
        SynthLayer l;
        l.id = uint8_t(i);
        l.fill = 0xFF000000u | (uint32_t(i) * 0x050709u);
        l.pen = 0xFF101010u + uint32_t(i);
        l.width = 1.5f * float(i % 5);
        l.gdiPen = 0x00203040u + uint32_t(i);
        l.gdiBrush = 0x00405060u + uint32_t(i);
        // The colours the program puts in place of the stored ones after reading.
        switch (i)
        {
        case 1: l.gdiPen = l.gdiBrush = 0x99CCCC; break;
        case 4: l.gdiPen = l.gdiBrush = 0x99CC99; break;
        case 7: case 8: l.gdiPen = l.gdiBrush = 0xFFCC99; break;
        case 15: case 17: l.gdiPen = 0x999999; break;
        case 22: l.fill = 0xFFCC0033u; break;
        case 35: l.fill = 0xFF333333u; break;
        case 36: l.gdiPen = 0x0033CC; l.gdiBrush = 0x99CCCC; break;
        default: break;
        }
        out.push_back(l);
    }
    return out;
}

// The fixed part with the counts comes first and the arrays after it. Wherever s is written, the
// record has a place that takes the object's slot value; none of these places enters the CRC.
QByteArray SynthRecord(const SynthObject& o)
{
    Bytes w;
    PutHeader(w, o);
    const int32_t n = int32_t(o.points.size());
    const uint32_t s = o.slot;
    if (IsPolylineKind(o.kind))
    {
        w.Put(o.fillFlags).Put(n).Put(s).Put(s);
        if (o.kind == 5 || o.kind == 7)
            w.Put(o.pen);
        else if (o.kind == 12)
        {
            for (int16_t b : o.breaks)
                w.Put(b);
            w.Put(o.geoType);
            if (!o.oldArea)
                w.Put(o.spareF);
        }
        else if (o.kind == 13)
            w.Put(uint8_t(o.name.size())).Put(s).Put(o.labelScale).Put(o.align).Put(o.labelPt[0]).Put(o.labelPt[1]);
        w.b.append(PointBytes(o));
        // The length byte above excludes the terminator: "Town 7" stores 6, then seven bytes. An
        // empty name adds nothing, not even the zero.
        if (o.kind == 13 && !o.name.isEmpty())
            w.b.append(o.name).append('\0');
        return w.b;
    }
    switch (o.kind)
    {
    case 3:
        // The length counts UTF-16 units, not bytes: a length of 8 means 16 bytes of text, which
        // follow the corners and the slot.
        w.Put(o.font).Put(o.pos[0]).Put(o.pos[1]).Put(o.angle).Put(int16_t(o.text.size()));
        for (int32_t c : o.corners)
            w.Put(c);
        w.Put(s);
        w.Raw(o.text.data(), 2 * o.text.size());
        break;
    case 8:
        w.Put(o.pos[0]).Put(o.pos[1]).Put(o.labelScale).Put(o.align).Put(uint8_t(o.name.size())).Put(s);
        if (!o.name.isEmpty())
            w.b.append(o.name).append('\0');
        break;
    case 11:
        w.Put(o.pos[0]).Put(o.pos[1]).Put(o.labelPos).Put(o.font).Put(o.labelScale);
        break;
    case 14:
        w.Put(o.pos[0]).Put(o.pos[1]).Put(o.dirX).Put(o.dirY).Put(o.align).Put(o.labelScale)
            .Put(uint8_t(o.name.size())).Put(s);
        if (!o.name.isEmpty())
            w.b.append(o.name).append('\0');
        break;
    case 9:
        for (int32_t b : o.bounds)
            w.Put(b);
        w.Put(n).Put(s).Put(s).Put(s).Put(o.spare16).Put(o.labelGroup).Put(o.textWidth).Put(o.length).Put(o.minScale);
        for (const auto& p : o.points)
            w.Put(p[0]).Put(p[1]);
        // Sweeps and lengths carry no counts of their own, so short lists are filled up with 0 and
        // surplus entries dropped to give n entries, like the points.
        for (int i = 0; i < n; ++i)
            w.Put(i < int(o.sweeps.size()) ? o.sweeps[size_t(i)] : 0.0f);
        for (int i = 0; i < n; ++i)
            w.Put(i < int(o.lengths.size()) ? o.lengths[size_t(i)] : 0.0f);
        break;
    case 10:
        w.Put(o.pos[0]).Put(o.pos[1]).Put(s).Put(int16_t(o.steps.size())).Put(o.spare16)
            .Put(uint8_t(o.houses.size())).Put(s).Put(s).Put(s).Put(s).Put(s);
        for (const auto& st : o.steps)
            w.Put(st[0]).Put(st[1]);
        // House data is stored by column: all offsets, then all texts, house ids, street ids and
        // flags.
        for (const SynthHouse& h : o.houses)
            w.Put(h.dx).Put(h.dy);
        w.b.append(HouseTexts(o));
        for (const SynthHouse& h : o.houses)
            w.Put(h.houseId);
        for (const SynthHouse& h : o.houses)
            w.Put(h.streetId);
        for (const SynthHouse& h : o.houses)
            w.Put(h.flags);
        break;
    default:
        break;
    }
    return w.b;
}

// The field order is not that of the record: point bytes precede pen, breaks or label data, and a
// name directly follows its length, without the terminator. Reordering the calls changes the CRC
// even when the values stay equal.
uint32_t SynthRecordCrc(const SynthObject& o)
{
    Crc c;
    CrcHeader(c, o);
    const int32_t n = int32_t(o.points.size());
    if (IsPolylineKind(o.kind))
    {
        const QByteArray pts = PointBytes(o);
        c.Put(o.fillFlags).Put(n).Raw(pts.constData(), size_t(pts.size()));
        if (o.kind == 5 || o.kind == 7)
            c.Put(o.pen);
        else if (o.kind == 12)
        {
            for (int16_t b : o.breaks)
                c.Put(b);
            c.Put(o.geoType).Put(o.spareF);
        }
        else if (o.kind == 13)
            c.Put(uint8_t(o.name.size())).Raw(o.name.constData(), size_t(o.name.size())).Put(o.labelScale)
                .Put(o.align).Put(o.labelPt[0]).Put(o.labelPt[1]);
        return uint32_t(c.v);
    }
    switch (o.kind)
    {
    case 3:
        c.Put(o.font).Put(o.pos[0]).Put(o.pos[1]).Put(o.angle).Put(int16_t(o.text.size()));
        for (int32_t x : o.corners)
            c.Put(x);
        c.Raw(o.text.data(), 2 * o.text.size());
        break;
    case 8:
        c.Put(o.pos[0]).Put(o.pos[1]).Put(o.labelScale).Put(o.align).Put(uint8_t(o.name.size()))
            .Raw(o.name.constData(), size_t(o.name.size()));
        break;
    case 11:
        c.Put(o.pos[0]).Put(o.pos[1]).Put(o.labelPos).Put(o.font).Put(o.labelScale);
        break;
    case 14:
        c.Put(o.pos[0]).Put(o.pos[1]).Put(o.dirX).Put(o.dirY).Put(o.align).Put(o.labelScale)
            .Put(uint8_t(o.name.size())).Raw(o.name.constData(), size_t(o.name.size()));
        break;
    case 9:
        for (int32_t b : o.bounds)
            c.Put(b);
        c.Put(n);
        for (const auto& p : o.points)
            c.Put(p[0]).Put(p[1]);
        // labelGroup comes before spare16 here, the reverse of the record; sweeps and lengths stay
        // out of the CRC.
        c.Put(o.labelGroup).Put(o.spare16).Put(o.textWidth).Put(o.length).Put(o.minScale);
        break;
    case 10:
    {
        c.Put(o.pos[0]).Put(o.pos[1]).Put(int16_t(o.steps.size()));
        for (const auto& st : o.steps)
            c.Put(st[0]).Put(st[1]);
        // House offsets and flags do not enter the CRC, though the record stores them.
        c.Put(o.spare16).Put(uint8_t(o.houses.size()));
        const QByteArray t = HouseTexts(o);
        c.Raw(t.constData(), size_t(t.size()));
        for (const SynthHouse& h : o.houses)
            c.Put(h.houseId);
        for (const SynthHouse& h : o.houses)
            c.Put(h.streetId);
        break;
    }
    default:
        break;
    }
    return uint32_t(c.v);
}

// Objects and cells follow one pattern: the size, one tableSlot value per entry, then the entries
// themselves. rows and cols are written independently of cells, so the caller must keep rows *
// cols equal to the number of cells: 16 for a 4 x 4 grid.
QByteArray SynthGroupBody(const SynthGroupContent& g)
{
    Bytes w;
    w.Put(uint32_t(g.objects.size()));
    for (size_t i = 0; i < g.objects.size(); ++i)
        w.Put(g.tableSlot);
    for (const SynthObject& o : g.objects)
        w.b.append(SynthRecord(o));
    w.Put(uint32_t(g.rows)).Put(uint32_t(g.cols));
    for (size_t i = 0; i < g.cells.size(); ++i)
        w.Put(g.tableSlot);
    for (const SynthCell& c : g.cells)
    {
        // An empty cell is a single 0 byte; its place and carried value are not stored.
        if (c.empty)
        {
            w.Put(uint8_t(0));
            continue;
        }
        w.Put(uint8_t(1)).Put(uint8_t(0)).Put(c.x).Put(c.y).Put(c.width).Put(c.height).Put(c.carried)
            .Put(int16_t(c.indexes.size())).Put(c.slot);
        for (uint16_t i : c.indexes)
            w.Put(i);
    }
    return w.b;
}

// Layer n covers the objects from ends[n - 1] up to but not including ends[n], which holds only if
// they are sorted by layer. With one object of each kind (layers 1, 2, 3, 9, 13 and so on),
// ends[3] to ends[8] are 3, so layers 4 to 8 are empty, and ends[9] is 4.
void SynthLayerIndex(const SynthGroupContent& g, std::array<uint16_t, 37>& ends, std::array<uint32_t, 37>& crcs)
{
    ends.fill(uint16_t(g.objects.size()));
    crcs.fill(0);
    for (int layer = 0; layer < 37; ++layer)
    {
        // First object above the layer; CRC of the layer's last object.
        for (size_t i = 0; i < g.objects.size(); ++i)
            if (g.objects[i].layer > layer)
            {
                ends[size_t(layer)] = uint16_t(i);
                break;
            }
        // Testing before the decrement lets i reach 0 without wrapping. A layer without objects
        // keeps CRC 0.
        for (size_t i = g.objects.size(); i-- > 0;)
            if (g.objects[i].layer == layer)
            {
                crcs[size_t(layer)] = SynthRecordCrc(g.objects[i]);
                break;
            }
    }
}

// blocks lists offset and size of the group blocks in the order of levels and groups. It may be
// empty: the places are then written as 0, 0 and the section has the same size as with real ones.
QByteArray SynthResourceSection(const SynthMap& map, const std::vector<std::pair<uint32_t, uint32_t>>& blocks)
{
    Bytes w;
    w.Put(int32_t(map.layers.size()));
    for (const SynthLayer& l : map.layers)
        w.Put(uint8_t(2)).Put(l.id).Put(l.fill).Put(l.pen).Put(l.width).Put(l.gdiPen).Put(l.gdiBrush);
    w.Put(int32_t(map.levels.size()));
    // Counts groups over all levels and is not reset per level, to match the flat block list.
    size_t k = 0;
    for (const SynthLevel& level : map.levels)
    {
        std::vector<std::array<uint16_t, 37>> ends(level.groups.size());
        std::vector<std::array<uint32_t, 37>> crcs(level.groups.size());
        for (size_t i = 0; i < level.groups.size(); ++i)
            SynthLayerIndex(level.groups[i].content, ends[i], crcs[i]);
        w.Put(level.version).Put(level.id).Put(level.maxViewWidth).Put(level.maxViewHeight);
        if (level.version >= 2)
            w.Put(uint8_t(37));
        for (int layer = 0; layer < 37 && level.version >= 2; ++layer)
        {
            // The CRC-32 of the last group's 4-byte layer CRC; 0 without groups.
            uint32_t v = 0;
            if (!crcs.empty())
                v = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(&crcs.back()[size_t(layer)]), 4));
            w.Put(v);
        }
        w.Put(int32_t(level.groups.size()));
        for (size_t i = 0; i < level.groups.size(); ++i, ++k)
        {
            const SynthMapGroup& g = level.groups[i];
            const auto place = k < blocks.size() ? blocks[k] : std::pair<uint32_t, uint32_t>{0, 0};
            w.Put(g.flags).Put(g.x).Put(g.y).Put(g.width).Put(g.height).Put(place.first).Put(place.second);
            // This adds 224 bytes per group: 2 for the count, 74 for the ends and 148 for the
            // CRCs.
            if (map.fileVersion >= 6)
            {
                w.Put(uint16_t(37));
                for (uint16_t e : ends[i])
                    w.Put(e);
                for (uint32_t c : crcs[i])
                    w.Put(c);
            }
        }
    }
    w.Put(uint8_t(1)).Put(int32_t(map.fonts.size()));
    for (const auto& f : map.fonts)
        w.Put(f[0]).Put(f[1]).Put(f[2]);
    return w.b;
}

// The blocks keep the defaults of SynthGroup: size rounded up from the body, right CRC, no
// enciphered span.
SynthMapDb BuildSynthMapDb(const SynthMap& map)
{
    SynthMapDb db;
    db.version = map.fileVersion;
    // Layer count plus 37 entries of 22 bytes, 818 in all, so that the level offset points at the
    // level count. This needs a map with exactly 37 layers.
    db.layerPartSize = 4 + 37 * 22;
    for (const SynthLevel& level : map.levels)
        for (const SynthMapGroup& g : level.groups)
        {
            SynthGroup block;
            block.body = g.bodyOverride.isEmpty() ? SynthGroupBody(g.content) : g.bodyOverride;
            db.groups.push_back(block);
        }
    // The section's size does not depend on the block places: plan with it, then fill them in.
    db.resource = SynthResourceSection(map, {});
    // The loop above must keep the order of SynthResourceSection, which gives layout.groups[k] to
    // the k-th group it meets.
    const SynthLayout layout = PlanSynthMapDb(db);
    db.resource = SynthResourceSection(map, layout.groups);
    return db;
}

namespace {

using Rng = SynthRng;

// Kinds in the layer order they are stored in: area 1, polyline 2, town 3, border 9,
// road 13, railway 19, building 20, corner point 21, metro 22, text 24, street name 35.
const uint8_t c_kindOrder[11][2] = {{12, 1}, {2, 2}, {13, 3}, {5, 9}, {7, 13}, {14, 19},
                                     {10, 20}, {8, 21}, {11, 22}, {3, 24}, {9, 35}};

// The order of the random draws is part of the result: an added or moved draw changes this object
// and the later ones of its group. The rectangle is used just for the start position; lines run on
// from there without being clipped.
SynthObject MakeObject(uint8_t kind, uint8_t layer, int32_t id, Rng& r, int32_t x, int32_t y, int32_t w, int32_t h,
                       int maxPoints)
{
    SynthObject o;
    o.kind = kind;
    o.layer = layer;
    o.id = id;
    o.geoId = (id % 3) ? id * 7 : 0;
    o.slot = 0xC0DE0000u | uint32_t(id & 0xFFFF);
    const int32_t px = x + r.In(0, w), py = y + r.In(0, h);
    o.pos = {px, py};
    // maxPoints 8 gives 2 to 8 points; anything below 3 gives 2, as the modulus is kept at 1 or
    // more. The draw is made even for kinds without points.
    const int nPts = 2 + int(r.Next() % uint32_t(std::max(1, maxPoints - 1)));
    if (kind == 2 || kind == 5 || kind == 7 || kind == 12 || kind == 13)
    {
        int32_t cx = px, cy = py;
        for (int i = 0; i < nPts; ++i)
        {
            o.points.push_back({cx, cy});
            o.types.push_back(i == 0 ? 0 : 1);
            cx += r.In(-40000, 40000);
            cy += r.In(-300, 300);
        }
        o.fillFlags = uint8_t(r.Next() % 4);
        o.pen = uint8_t(r.Next() % 56);
        if (kind == 12)
        {
            o.breaks = {int16_t(r.Next() % 3), -1, -1, -1, -1};
            o.geoType = 3;
        }
        if (kind == 13)
        {
            o.name = QByteArray("Town ") + QByteArray::number(id);
            o.labelScale = 0.002f;
            o.align = 2;
            o.labelPt = {px, py};
        }
    }
    switch (kind)
    {
    case 3:
        o.font = int16_t(r.Next() % 4);
        o.angle = 0.25f;
        o.text = u"Текст " + std::u16string(size_t(r.Next() % 5), u'ж');
        for (int i = 0; i < 8; ++i)
            o.corners[size_t(i)] = (i % 2 ? py : px) + 10 * i;
        break;
    case 8:
        // Even ids stay without a name, so records with a name length of 0 occur too.
        if (id % 2)
            o.name = "Cnr";
        o.labelScale = 0.01f;
        o.align = 1;
        break;
    case 11:
        o.labelPos = int16_t(1 + r.Next() % 7);
        o.font = 1;
        o.labelScale = 0.05f;
        break;
    case 14:
        o.name = "Station";
        o.dirX = 0.6f;
        o.dirY = 0.8f;
        o.labelScale = 0.003f;
        break;
    case 9:
        o.bounds = {px, py, 5000, 300};
        for (int i = 0; i < nPts; ++i)
        {
            o.points.push_back({px + 700 * i, py + (i % 2) * 50});
            o.sweeps.push_back(i == 1 ? 0.5f : 0.0f);
            o.lengths.push_back(700.0f);
        }
        o.spare16 = 7;
        o.labelGroup = int16_t(id % 4);
        o.textWidth = 80;
        o.length = 700.0f * float(nPts);
        o.minScale = 0.02f;
        if (id % 5 == 0)
            o.flags = 4;  // no run-time label
        break;
    case 10:
    {
        const int nSteps = 3 + int(r.Next() % 4);
        for (int i = 0; i < nSteps; ++i)
            o.steps.push_back({int16_t(r.In(-200, 200)), int16_t(r.In(-200, 200))});
        o.spare16 = 3;
        const int m = int(r.Next() % 3);
        for (int i = 0; i < m; ++i)
        {
            SynthHouse hs;
            hs.dx = int16_t(10 * i);
            hs.dy = 5;
            hs.text = QByteArray::number(id % 200 + i);
            hs.houseId = id * 10 + i;
            hs.streetId = 900 + i;
            hs.flags = uint8_t(i ? 4 : 0);
            o.houses.push_back(hs);
        }
        break;
    }
    default:
        break;
    }
    return o;
}

}  // namespace

SynthGroupContent SynthGroupObjects(int32_t x, int32_t y, int32_t w, int32_t h, int count, int grid, uint32_t seed,
                                    int maxPoints)
{
    SynthGroupContent g;
    g.tableSlot = 0xAB000000u | seed;
    // The multiplier is odd, so different seeds stay different modulo 2^32 and give different
    // start values.
    Rng r{seed * 2654435761u + 17};
    // i * 11 / count never falls as i grows, which gives the layer order. With 200 objects, 0 to
    // 18 use the first table entry and 19 starts the second. Below 11 objects some kinds are
    // missed: 5 objects use entries 0, 2, 4, 6 and 8.
    for (int i = 0; i < count; ++i)
    {
        // Equal shares of each kind, stored in layer order.
        const auto& k = c_kindOrder[size_t(i) * 11 / size_t(std::max(count, 1))];
        // The first object of seed 3 gets id 300001. The ids of neighbouring seeds stay apart
        // while a group has at most 100000 objects.
        g.objects.push_back(MakeObject(k[0], k[1], int32_t(seed * 100000 + uint32_t(i) + 1), r, x, y, w, h, maxPoints));
    }
    g.rows = g.cols = grid;
    // The inner max() avoids a division by zero when grid is 0, the outer one keeps cells at least
    // 1 unit in size.
    const int32_t cw = std::max(1, w / std::max(grid, 1)), ch = std::max(1, h / std::max(grid, 1));
    for (int i = 0; i < grid; ++i)
        for (int j = 0; j < grid; ++j)
        {
            SynthCell c;
            c.x = x + j * cw;
            c.y = y + i * ch;
            c.width = cw;
            c.height = ch;
            c.carried = i * 100 + j;
            c.slot = 0x5107u;
            for (size_t k = 0; k < g.objects.size(); ++k)
            {
                // Filed by start position alone and with half-open bounds, so an object is listed
                // in at most one cell, even when its line crosses several.
                const auto& p = g.objects[k].pos;
                if (p[0] >= c.x && p[0] < c.x + cw && p[1] >= c.y && p[1] < c.y + ch)
                    c.indexes.push_back(uint16_t(k));
            }
            // The last cell of each row stays empty when nothing lies there.
            c.empty = c.indexes.empty() && j == grid - 1;
            g.cells.push_back(c);
        }
    return g;
}

// Works level by level: parents holds the rectangles of the current level, next collects their
// children. Three levels with split 4 and the hole give 1, 4 and 63 groups (4 * 16 - 1).
SynthMap SynthCity(const SynthCityParams& p)
{
    SynthMap map;
    struct Rect
    {
        int32_t x, y, w, h;
    };
    std::vector<Rect> parents{{0, 0, p.size, p.size}};
    uint32_t seed = p.seed;
    for (int level = 0; level < p.levels; ++level)
    {
        SynthLevel l;
        l.id = uint8_t(level);
        // Coarse levels may show large views, fine ones small views.
        l.maxViewWidth = p.size >> level;
        l.maxViewHeight = p.size >> level;
        const bool last = level == p.levels - 1;
        std::vector<Rect> next;
        for (size_t gi = 0; gi < parents.size(); ++gi)
        {
            const Rect& r = parents[gi];
            SynthMapGroup g;
            g.flags = uint16_t(0x100 + level);
            g.x = r.x;
            g.y = r.y;
            g.width = r.w;
            g.height = r.h;
            // Coarser levels get a quarter of the objects but at least 11, so that each kind
            // occurs: 200 gives 50, 20 gives 11. seed++ gives each group its own ids and random
            // sequence.
            g.content = SynthGroupObjects(r.x, r.y, r.w, r.h, last ? p.objectsPerGroup : std::max(11, p.objectsPerGroup / 4),
                                          p.gridSize, seed++, p.maxPoints);
            l.groups.push_back(std::move(g));
            if (last)
                continue;
            const int split = level == 0 ? 2 : p.split;
            const int32_t cw = r.w / split, ch = r.h / split;
            for (int i = 0; i < split; ++i)
                for (int j = 0; j < split; ++j)
                {
                    // The hole: the last child of the last group of level 1 is missing.
                    if (p.hole && level == 1 && gi == parents.size() - 1 && i == split - 1 && j == split - 1)
                        continue;
                    next.push_back({r.x + j * cw, r.y + i * ch, cw, ch});
                }
        }
        map.levels.push_back(std::move(l));
        // Replaced only after the loop, since r refers into parents while the children are
        // collected.
        parents = std::move(next);
    }
    return map;
}
