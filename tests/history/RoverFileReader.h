/*
 * Decodes a data file held in memory field by field at fixed offsets, so struct padding doesn't
 * matter. ReadHeader yields the entries; a Slot's pos and len let BlockBytes cut out its block,
 * which Records then decodes with offsets counted from the block's start. Fields are read through
 * At, in the host's byte order.
 */
#pragma once
// An independent reader of version 4 data files for the tests, from the format's tables:
// 42-byte header, 32-byte entries, day blocks of 24-byte records and 6-byte samples.

#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <vector>

namespace reader {

template <typename T> T At(const QByteArray& b, size_t off)
{
    T v{};
    // A value not wholly inside the buffer stays zero; memcpy allows unaligned offsets.
    if (off + sizeof v <= size_t(b.size()))
        std::memcpy(&v, b.constData() + off, sizeof v);
    return v;
}

struct Slot
{
    int32_t t0, t1;
    uint32_t pos, len;
    float area[4];
    // A zero in either field means the entry has no block.
    bool HasBlock() const { return pos && len; }
};

struct Rec
{
    int32_t t, lat, lon, x, y;
    uint16_t v1, v2;
};

struct Header
{
    uint32_t version;
    int32_t id;
    int32_t tFirst, tLast, tFirstFuel, tLastFuel;
    float area[4];
    uint16_t len;
    std::vector<Slot> entries;
};

inline Header ReadHeader(const QByteArray& b)
{
    Header h{};
    h.version = At<uint32_t>(b, 0);
    h.id = At<int32_t>(b, 4);
    h.tFirst = At<int32_t>(b, 8);
    h.tLast = At<int32_t>(b, 12);
    h.tFirstFuel = At<int32_t>(b, 16);
    h.tLastFuel = At<int32_t>(b, 20);
    for (int i = 0; i < 4; ++i)
        h.area[i] = At<float>(b, 24 + 4 * size_t(i));
    h.len = At<uint16_t>(b, 40);
    for (size_t i = 0; i < h.len; ++i)
    {
        // Entry 2 starts at 42 + 64 = 106, its area at 122.
        const size_t o = 42 + 32 * i;
        Slot s{At<int32_t>(b, o), At<int32_t>(b, o + 4), At<uint32_t>(b, o + 8), At<uint32_t>(b, o + 12), {}};
        for (int k = 0; k < 4; ++k)
            s.area[k] = At<float>(b, o + 16 + 4 * size_t(k));
        h.entries.push_back(s);
    }
    return h;
}

inline QByteArray BlockBytes(const QByteArray& file, const Slot& s)
{
    // mid() clips at the file's end, so a truncated file gives a shorter block.
    return file.mid(qsizetype(s.pos), qsizetype(s.len));
}

// The records of a version 2 block.
inline std::vector<Rec> Records(const QByteArray& block)
{
    std::vector<Rec> out;
    const int32_t n = At<int32_t>(block, 4);
    // A zero or negative count gives no records.
    for (int32_t i = 0; i < n; ++i)
    {
        // Record 2 starts at 8 + 48 = 56 and ends before 80.
        const size_t o = 8 + 24 * size_t(i);
        out.push_back({At<int32_t>(block, o), At<int32_t>(block, o + 4), At<int32_t>(block, o + 8), At<int32_t>(block, o + 12),
                       At<int32_t>(block, o + 16), At<uint16_t>(block, o + 20), At<uint16_t>(block, o + 22)});
    }
    return out;
}

} // namespace reader
