#pragma once
// Writers of the alarm records, built from the record tables (independent of the alarm code).

#include "AlarmTestSupport.h"

#include <utility>
#include <vector>

inline QByteArray TestGuidBytes(uint8_t seed)
{
    QByteArray g(16, '\0');
    for (int i = 0; i < 16; ++i)
        g[i] = char(seed + i);
    return g;
}

struct ChannelFields
{
    uint8_t type = 1;
    QByteArray address = "a@b.ru";
    uint32_t enabled = 1;
    QByteArray guid = TestGuidBytes(0x10);
    QByteArray extra;  // bytes a newer writer appended
};

// The channel record: u32 length of what follows, u8 type, address, from version 2 the enabled
// flag and the identifier.
inline QByteArray ChannelRecord(const ChannelFields& c, uint32_t nVersion = 2)
{
    CBytes body;
    body.U8(c.type).Str(c.address);
    if (nVersion >= 2)
        body.U32(c.enabled).Bytes(c.guid);
    body.Bytes(c.extra);
    return CBytes().Block(body).Data();
}

struct CommonFields
{
    uint32_t check = 1;
    uint32_t schema = 2;
    uint32_t id = 0;
    QByteArray name;
    uint32_t color = 0;
    std::vector<uint32_t> rovers;
    uint32_t channelVersion = 2;
    std::vector<QByteArray> channels;  // channel records
    std::vector<uint32_t> phones;      // written from schema 2 on
    QByteArray extra;
};

inline QByteArray CommonPart(const CommonFields& s)
{
    CBytes body;
    body.U32(s.id).Str(s.name).U32(s.color).Ids(s.rovers).U32(s.channelVersion).U32(uint32_t(s.channels.size()));
    for (const QByteArray& ch : s.channels)
        body.Bytes(ch);
    if (s.schema >= 2)
        body.Ids(s.phones);
    body.Bytes(s.extra);
    return CBytes().U32(s.check).U32(s.schema).Block(body).Data();
}

inline QByteArray AreaPart(const std::vector<uint32_t>& controls, uint32_t nOutside, uint32_t nInside,
                           const QByteArray& extra = QByteArray())
{
    CBytes body;
    body.Ids(controls).U32(nOutside).U32(nInside).Bytes(extra);
    return CBytes().U32(1).Block(body).Data();
}

inline QByteArray TemperaturePart(float fUpper, float fLower, uint8_t bySensor)
{
    CBytes body;
    body.F32(fUpper).F32(fLower).U8(bySensor);
    return CBytes().U32(3).Block(body).Data();
}

// Schemas 1 and 2: whole degrees; schema 2 adds the sensor code.
inline QByteArray OldTemperaturePart(uint32_t nSchema, int32_t nUpper, int32_t nLower, uint8_t bySensor = 0)
{
    CBytes body;
    body.I32(nUpper).I32(nLower);
    if (nSchema >= 2)
        body.U8(bySensor);
    return CBytes().U32(nSchema).Block(body).Data();
}

inline QByteArray ButtonPart()
{
    return CBytes().U32(1).Data();
}

inline QByteArray UnknownPart(uint32_t nSchema, const QByteArray& bytes)
{
    return CBytes().U32(nSchema).Block(CBytes().Bytes(bytes)).Data();
}

// The set record: check state, schema 1, and a body of id, name, count and per alarm its u16
// kind code and its record.
inline QByteArray SetRecord(uint32_t nId, const QByteArray& name, const std::vector<std::pair<uint16_t, QByteArray>>& alarms,
                            uint32_t nCheck = 1)
{
    CBytes body;
    body.U32(nId).Str(name).U32(uint32_t(alarms.size()));
    for (const auto& [kind, record] : alarms)
        body.U16(kind).Bytes(record);
    return CBytes().U32(nCheck).U32(1).Block(body).Data();
}
