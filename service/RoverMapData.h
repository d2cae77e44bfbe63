#pragma once
// The answer to a map request: new position and event records per vehicle and phone, fuel
// samples, the service's clock, a text and the service's commands to the client.
//
// The layout version is not carried in the stream: the reader uses the object's own version
// (7 for the tracking engine). Every count and cumulative index read is checked; a violation
// raises CArchiveException, which the engine handles as a damaged reply.

#include "BlobFrame.h"
#include "core/Time32.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

// The 16-byte record and the 6-byte fuel sample are the history store's own types.
#include "history/EpochFullData.h"
#include "history/RoverMapDataItem.h"

class CGisMapRequest;
class CReadyMapPoints;

enum ClientCommandKind : uint16_t {
    CLIENT_COMMAND_NONE = 0,
    CLIENT_COMMAND_SHOW_MESSAGE = 2,
    CLIENT_COMMAND_NEW_GUID = 3,
    CLIENT_COMMAND_RESTART = 4,
    CLIENT_COMMAND_LOAD_OSM = 5,
    CLIENT_COMMAND_NEW_VERSION = 6,
};

// A command of the service to the client.
class CClientCommand
{
public:
    virtual ~CClientCommand() = default;

    // Stream: u32 record length, u32 version 1, u32 value, u16 kind, u32 count + numbers,
    // u32 count + texts. Reading takes length and version as they come; a kind above 6 is 0.
    void Serialize(CQelArchive& ar);
    // The record's byte size in the stream, length field included.
    uint32_t GetLength() const;

    uint32_t m_dwValue = 0;
    uint16_t m_wKind = CLIENT_COMMAND_NONE;
    std::vector<uint32_t> m_aNumbers;
    QStringList m_aTexts;
};

class CRoverMapData : public CBlobFrame
{
public:
    enum { c_nCurrentVersion = 7 };

    CRoverMapData();
    ~CRoverMapData() override;
    CRoverMapData(const CRoverMapData&) = delete;
    CRoverMapData& operator=(const CRoverMapData&) = delete;

    // Reads or writes the layout of m_dwVersion (0 to 7).
    void Serialize(CQelArchive& ar) override;
    void ClearCommands();

    // Makes each entry's records ready for the data files (m_aReady), on the thread that read
    // the reply, so that the UI thread's step only stores them; with pPoints, their map points
    // too (CReadyEpochs). pRequest, the request this replies to, tells the newest record each
    // file held (its entries in the reply's order).
    void PrepareEpochs(CReadyMapPoints* pPoints = nullptr, const CGisMapRequest* pRequest = nullptr);

    // Records and fuel samples of entry i (the range its cumulative ends give).
    size_t GetEntryCount() const { return m_aIds.size(); }
    size_t ItemBegin(size_t i) const { return i ? m_aItemEnds[i - 1] : 0; }
    size_t ItemEnd(size_t i) const { return m_aItemEnds[i]; }
    size_t FuelBegin(size_t i) const { return i ? m_aFuelEnds[i - 1] : 0; }
    size_t FuelEnd(size_t i) const { return m_aFuelEnds[i]; }

    uint32_t m_dwVersion = c_nCurrentVersion;
    CTime32 m_timeServer;
    std::vector<uint32_t> m_aIds;        // V vehicles, then P phones
    std::vector<uint32_t> m_aItemEnds;   // cumulative, one past each entry's last record
    std::vector<CRoverMapDataItem> m_aItems;
    std::vector<uint32_t> m_aFuelEnds;   // cumulative, as m_aItemEnds
    std::vector<CRoverFuelLevelItem> m_aFuelItems;
    QString m_strText;
    std::vector<std::unique_ptr<CClientCommand>> m_aCommands;
    // The memory the entries' ready records share, given out in the order PrepareEpochs makes
    // them, so that the UI thread's step reads them as one stream; freed with the reply.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> m_pReadyMemory;
    // Per entry, its records made ready by PrepareEpochs (empty until then); not in the stream.
    std::vector<CReadyEpochs> m_aReady;
    // Entries the UI thread has taken so far: it stores a large reply over several steps.
    size_t m_nTaken = 0;
    uint32_t m_dwVehicleCount = 0;
    uint32_t m_dwPhoneCount = 0;

private:
    void Load(CQelArchive& ar);
    void Store(CQelArchive& ar) const;
};
