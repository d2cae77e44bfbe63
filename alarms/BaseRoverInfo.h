#pragma once
// A tracker's registration and parameter record as the service keeps it. The record carries no
// version of its own: every exchange passes the record version (1 to 7) beside it, and the
// fields present grow with that version. Fields the client does not interpret travel bit for
// bit.

#include "core/Time32.h"

#include <QString>
#include <array>
#include <cstdint>
#include <memory>

class CQelArchive;

// The optional extension of the record; carried unchanged.
class CBaseRoverInfoExt
{
public:
    static constexpr uint32_t c_nSchema = 3;

    // Stores schema 3; loads schemas 1 and up (Value3 from 2, Time4 from 3).
    void Serialize(CQelArchive& ar);

    QString Text;
    uint32_t Value3 = 0;
    uint32_t Value1 = 0;
    CTime32 Time1;
    CTime32 Time2;
    CTime32 Time3;
    uint32_t Value2 = 0;
    CTime32 Time4;
};

class CBaseRoverInfo
{
public:
    static constexpr uint32_t c_nCurrentVersion = 7;
    static constexpr uint32_t c_nMinVersion = 1;
    // Flags: the record carries an extension record.
    static constexpr uint32_t FLAG_HAS_EXT = 8;
    // State bits.
    static constexpr uint32_t STATE_ENGINE_BLOCKED = 1;
    static constexpr uint32_t STATE_ENGINE_CONTROL = 2;
    static constexpr uint32_t STATE_ALARM_PENDING = 4;

    CBaseRoverInfo();
    CBaseRoverInfo(const CBaseRoverInfo& other);
    CBaseRoverInfo& operator=(const CBaseRoverInfo& other);
    ~CBaseRoverInfo();

    // Stores or loads the fields of record version dwVersion. A version outside 1 to 7 is
    // refused with CArchiveException(badSchema) before anything is read or written; short data
    // raises CArchiveException, the fields read before the fault keeping their new values.
    void Serialize(CQelArchive& ar, uint32_t dwVersion);

    uint32_t RoverID = 0;
    QString Password;
    CTime32 LastEpoch;
    CTime32 FirstEpoch;
    QString Comment;
    uint32_t FirmID = 0;
    uint32_t Param1 = 0;
    uint32_t Param2 = 0;
    int16_t MinDelay = 10;
    CTime32 PayedDate;  // local midnight starting 31 December 1999
    uint32_t Flags = 0;
    uint32_t FirmwareVersion = 0;
    std::array<uint8_t, 4> Raw1{};
    CTime32 Date1;      // local midnight starting 31 December 1999
    CTime32 Date2;
    std::array<uint8_t, 4> Raw2{};
    uint32_t State = 0;
    std::unique_ptr<CBaseRoverInfoExt> Ext;
};
