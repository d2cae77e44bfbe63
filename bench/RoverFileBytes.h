#pragma once
// Vehicle data files made byte by byte for the benchmarks: the version-4 header, the table of
// day slots and the day blocks after it.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace benchfile {

template <typename T> inline void Append(QByteArray& b, T v)
{
    b.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The file of vehicle nId: its header's four times as given, one slot per day (days holds
// nSlots + 1 bounds), blocks[i] in slot i and the slots after the last block empty.
inline QByteArray RoverFileBytes(int32_t nId, const int32_t (&aTimes)[4], const std::vector<int32_t>& days,
                                 const std::vector<QByteArray>& blocks, int nSlots)
{
    QByteArray file;
    Append<uint32_t>(file, 4);
    Append<int32_t>(file, nId);
    for (int32_t t : aTimes)
        Append<int32_t>(file, t);
    for (int k = 0; k < 4; ++k)
        Append<float>(file, 0);
    Append<uint16_t>(file, uint16_t(nSlots));
    uint32_t pos = 42 + 32 * uint32_t(nSlots);
    for (int i = 0; i < nSlots; ++i)
    {
        const uint32_t len = size_t(i) < blocks.size() ? uint32_t(blocks[size_t(i)].size()) : 0;
        Append<int32_t>(file, days[size_t(i)]);
        Append<int32_t>(file, days[size_t(i) + 1]);
        Append<uint32_t>(file, len ? pos : 0);
        Append<uint32_t>(file, len);
        for (int k = 0; k < 4; ++k)
            Append<float>(file, 0);
        pos += len;
    }
    for (const QByteArray& b : blocks)
        file += b;
    return file;
}

}  // namespace benchfile
