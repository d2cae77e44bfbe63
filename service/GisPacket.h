#pragma once
// Binary packets of the GIS service: the 11-byte header with its ones'-complement checksum and
// the packets of the device login check (0/1), the password change (9), the client log that
// opens a polling session (17/18) and the map request (19).
//
// Fixed parts are packed structures laid out exactly as on the wire (little-endian host).
// Variable item lists live in vectors; the wire field that once held their pointer stays 0.

#include "core/QelTypes.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

class CQelArchive;

enum GisPacketType : uint8_t {
    GIS_PACKET_LOGIN = 0,
    GIS_PACKET_LOGIN_REPLY = 1,
    GIS_PACKET_PASSWORD = 9,
    GIS_PACKET_CLIENT_LOG = 17,
    GIS_PACKET_CLIENT_LOG_REPLY = 18,
    GIS_PACKET_MAP_REQUEST = 19,
};

struct GisBytes
{
    const void* data;
    size_t size;
};

// Ones'-complement checksum over parts that are each summed from their own first byte (an odd
// part's last byte counts as a word with high byte 0); 0xFFFF is stored as is.
uint16_t GisChecksum(std::initializer_list<GisBytes> parts);

#pragma pack(push, 1)

struct CGisPacketHeader
{
    uint16_t m_wLength = 0;
    uint16_t m_wChecksum = 0;
    uint8_t m_byVersion = 2;
    uint8_t m_byReserved = 0;
    uint8_t m_byType = 0;
    uint32_t m_dwSessionId = 0;
};
static_assert(sizeof(CGisPacketHeader) == 11);

struct CGisLoginItem
{
    uint32_t dwNumber = 0;
    uint32_t dwPasswordCrc = 0;
};

// Type 0, device login check: a 378-byte object with room for 30 items.
class CGisLoginRequest
{
public:
    enum { c_nMaxItems = 30, c_nFixedSize = 138 };
    enum DeviceKind : uint8_t { deviceVehicle = 3, devicePhone = 4 };

    CGisLoginRequest();
    // Sets n (at most 30) and the length 138 + 8 n.
    void SetItemCount(uint8_t n);
    void SetChecksum();
    // Checksum, then `length` bytes.
    void Write(CQelArchive& ar);

    CGisPacketHeader m_header;
    uint8_t m_reserved1[121] = {};
    uint8_t m_byDeviceKind = 0;
    uint8_t m_reserved2[4] = {};
    uint8_t m_byItemCount = 0;
    CGisLoginItem m_items[c_nMaxItems];
};
static_assert(sizeof(CGisLoginRequest) == 378);

// Type 1, the answer to type 0: 442 bytes, read whole.
class CGisLoginReply
{
public:
    enum { c_nSize = 442 };

    // Exactly 442 bytes; fewer raise CArchiveException(endOfFile, "MemFile").
    void Read(CQelArchive& ar);

    CGisPacketHeader m_header;
    uint8_t m_unread[401] = {};
    uint8_t m_status[30] = {};  // non-zero: that item's number and password were accepted
};
static_assert(sizeof(CGisLoginReply) == 442);

// Type 9, password change; the answer has the same layout.
class CGisPasswordRequest
{
public:
    enum { c_nSize = 62, c_nPasswordSize = 31 };
    enum DeviceKind : uint32_t { deviceVehicle = 1, devicePhone = 2 };

    CGisPasswordRequest();
    // At most 31 Windows-1251 bytes, the rest zero (no terminator when full).
    void SetNewPassword(const QString& password);
    void SetChecksum();
    void Write(CQelArchive& ar);
    // Reads up to 62 bytes into the object; returns how many came.
    size_t Read(CQelArchive& ar);

    CGisPacketHeader m_header;
    uint32_t m_dwNumber = 0;
    uint32_t m_dwDeviceKind = 0;
    uint32_t m_dwCheck = 0;
    uint32_t m_dwReserved = 0;
    char m_szNewPassword[c_nPasswordSize] = {};
    uint32_t m_dwResult = 0;
};
static_assert(sizeof(CGisPasswordRequest) == 62);

// The fixed part of type 17.
struct CGisClientLogFixed
{
    CGisPacketHeader m_header;
    // The database's GUID, kept as bytes: at this offset a GUID would be misaligned.
    uint8_t m_abGuidDb[16] = {};
    char m_szClient[100] = {};
    uint8_t m_byReserved1 = 0;
    uint32_t m_dwVolumeSerial = 0;
    uint8_t m_byLoginKind = 2;
    uint8_t m_reserved2[4] = {};
    int16_t m_nVehicles = 0;
    int16_t m_nPhones = 0;
    uint32_t m_dwItemBlock = 0;  // always 0 on the wire
};
static_assert(sizeof(CGisClientLogFixed) == 145);

// The fixed part of type 18 as far as it is read.
struct CGisClientLogReplyFixed
{
    CGisPacketHeader m_header;
    uint8_t m_unread1[401] = {};
    int16_t m_nVehicles = 0;
    int16_t m_nPhones = 0;
    uint8_t m_unread2[8] = {};
};
static_assert(sizeof(CGisClientLogReplyFixed) == 424);

struct CGisMapRequestItem
{
    uint32_t dwId = 0;
    uint32_t dwLastTime = 0;      // newest position record the client holds
    uint32_t dwLastFuelTime = 0;  // newest fuel record (0 for phones)
};
static_assert(sizeof(CGisMapRequestItem) == 12);

struct CGisMapRequestFixed
{
    CGisPacketHeader m_header;
    uint8_t m_byRequest = 0;
    uint16_t m_wRequest = 0;
    int16_t m_nVehicles = 0;
    int16_t m_nPhones = 0;
    uint32_t m_dwItemBlock = 0;  // counted in the length and checksum, never sent
};
static_assert(sizeof(CGisMapRequestFixed) == 22);

#pragma pack(pop)

// Type 17, the client log: the tracking engine's login.
class CGisClientLogRequest : public CGisClientLogFixed
{
public:
    enum { c_nFixedSize = 145 };

    CGisClientLogRequest();
    // Stores both counts (each ≥ 0), sets the length and sizes the item list (V vehicles, then
    // P phones). Counts whose length would not fit the 16-bit field are refused.
    void SetCounts(int16_t nVehicles, int16_t nPhones);
    // The account name and program version text; cut to 100 bytes, zero-filled.
    void SetClientText(const QString& text);
    void SetGuidDb(const GUID& guid) { std::memcpy(m_abGuidDb, &guid, sizeof m_abGuidDb); }
    GUID GetGuidDb() const
    {
        GUID g;
        std::memcpy(&g, m_abGuidDb, sizeof g);
        return g;
    }
    void SetChecksum();
    void Write(CQelArchive& ar);

    std::vector<CGisLoginItem> m_items;
};

// Type 18, the answer to type 17.
class CGisClientLogReply : public CGisClientLogReplyFixed
{
public:
    // Reads the fixed part, then the status bytes and state flags. A short reply leaves no
    // arrays and counts of 0 without an exception. Negative counts, or counts that differ from
    // pRequest's when one is given, raise CArchiveException(badIndex).
    void Read(CQelArchive& ar, const CGisClientLogRequest* pRequest = nullptr);
    // False after a short reply: the engine treats that as a broken session.
    bool HasStatus() const { return m_bHasStatus; }

    std::vector<uint8_t> m_status;   // 1 = accepted
    std::vector<uint32_t> m_flags;   // state flags per entry
    bool m_bHasStatus = false;
};

// Type 19, the map request.
class CGisMapRequest : public CGisMapRequestFixed
{
public:
    enum { c_nFixedSize = 22, c_nSentFixedSize = 18 };

    explicit CGisMapRequest(uint8_t byRequest = 0);
    void SetCounts(int16_t nVehicles, int16_t nPhones);
    void SetChecksum();
    // Storing: checksum, then 18 fixed bytes and the items. Loading: the same layout; counts
    // are checked against the bytes that remain.
    void Serialize(CQelArchive& ar);

    std::vector<CGisMapRequestItem> m_items;
};
