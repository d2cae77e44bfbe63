#pragma once
// Small fixed-size types that stored files and the service's packets share.

#include <QUuid>
#include <cstdint>
#include <cstring>

// A GUID in the Windows memory layout: Data1..Data3 little-endian, Data4 as bytes.
struct GUID
{
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    bool operator==(const GUID& o) const { return std::memcmp(this, &o, sizeof(GUID)) == 0; }
    bool operator!=(const GUID& o) const { return !(*this == o); }
    bool IsNull() const { return *this == GUID{}; }

    // QUuid keeps the same fields; only the byte order of their storage differs.
    static GUID FromQUuid(const QUuid& u)
    {
        GUID g;
        g.Data1 = u.data1;
        g.Data2 = u.data2;
        g.Data3 = u.data3;
        std::memcpy(g.Data4, u.data4, 8);
        return g;
    }
    QUuid ToQUuid() const
    {
        return QUuid(Data1, Data2, Data3, Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5],
                     Data4[6], Data4[7]);
    }
};
static_assert(sizeof(GUID) == 16);
