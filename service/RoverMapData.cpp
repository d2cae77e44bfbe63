/*
 * Reads and writes a map reply's binary layout and sorts its records by entry. Load and Store walk
 * the same sequence of fields, and m_dwVersion decides which fields exist and how wide they are,
 * so it must be right before Serialize is called. Cumulative ends tie the flat lists of records
 * and fuel samples to the entries in m_aIds. After a load, PrepareEpochs cuts the records along
 * those ends and fills m_aReady from one shared block of memory.
 */
#include "RoverMapData.h"

#include "core/Cp1251.h"
#include "core/QelArchive.h"
#include "history/GpsRoverFile.h"
#include "service/GisPacket.h"

#include <algorithm>

namespace {

// The smallest command record: length, version, value, kind and two empty counts.
constexpr uint32_t c_nMinCommandLength = 22;

[[noreturn]] void Damaged(const char* what)
{
    throw CArchiveException(CArchiveException::badIndex, QString::fromUtf8(what));
}

// Cumulative ends must not decrease and must stay within their list.
void CheckEnds(const std::vector<uint32_t>& ends, uint64_t count, const char* what)
{
    // Equal neighbours are allowed and mean an entry without records: ends 3, 3, 5 with a count of
    // 5 give ranges of 3, 0 and 2 records, while 3, 2 is refused. After this check no range can
    // have a negative length or reach past its list.
    uint32_t prev = 0;
    for (uint32_t end : ends)
    {
        if (end < prev || end > count)
            Damaged(what);
        prev = end;
    }
}

}  // namespace


// ---------------------------------------------------------------------------------------------

uint32_t CClientCommand::GetLength() const
{
    // The 22 bytes are 4 + 4 + 4 + 2 + 4 + 4. Two numbers and one text of 5 bytes with a one-byte
    // prefix make 22 + 8 + 6 = 36.
    uint64_t length = c_nMinCommandLength + 4 * uint64_t(m_aNumbers.size());
    for (const QString& text : m_aTexts)
    {
        // Counted in Cp1251 bytes, not in the UTF-16 units QString::size() would give.
        qsizetype n = Cp1251Encode(text).size();
        length += uint64_t(CQelArchive::StringPrefixSize(uint64_t(n))) + uint64_t(n);
    }
    return uint32_t(length);
}

void CClientCommand::Serialize(CQelArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << GetLength() << uint32_t(1) << m_dwValue << m_wKind << uint32_t(m_aNumbers.size());
        for (uint32_t n : m_aNumbers)
            ar << n;
        ar << uint32_t(m_aTexts.size());
        for (const QString& text : m_aTexts)
            ar.WriteString(text);
        return;
    }
    uint32_t dwLength, dwVersion, nNumbers, nTexts;
    ar >> dwLength >> dwVersion >> m_dwValue >> m_wKind;
    // Only the kind is replaced; the numbers and texts are still read, so the archive stands at
    // the next record afterwards.
    if (m_wKind > CLIENT_COMMAND_NEW_VERSION)
        m_wKind = CLIENT_COMMAND_NONE;
    ar >> nNumbers;
    // The count comes from the stream, so it is checked before memory is taken for it.
    ar.CheckCount(nNumbers, 4);
    m_aNumbers.assign(nNumbers, 0);
    for (uint32_t& n : m_aNumbers)
        ar >> n;
    ar >> nTexts;
    ar.CheckCount(nTexts, 1);  // every text takes at least its length byte
    m_aTexts.clear();
    for (uint32_t i = 0; i < nTexts; i++)
        m_aTexts.append(ar.ReadString());
}

// ---------------------------------------------------------------------------------------------

CRoverMapData::CRoverMapData() : m_timeServer(2000, 1, 1, 0, 0, 0)
{
}

CRoverMapData::~CRoverMapData()
{
    ClearCommands();
}

void CRoverMapData::ClearCommands()
{
    m_aCommands.clear();
}

void CRoverMapData::PrepareEpochs(CReadyMapPoints* pPoints, const CGisMapRequest* pRequest)
{
    // The old entries must go first: their storage lies in the memory resource that is replaced
    // below.
    m_aReady.clear();
    // Enough for every record, its position and an entry's runs (a batch that crosses midnight
    // grows its list of runs once), so that one piece holds them; what stays unused is never
    // touched.
    const size_t nBytes = m_aItems.size() * (sizeof(CEpochFullData) + sizeof(std::pair<float, float>)) +
                          m_aIds.size() * (3 * sizeof(CReadyEpochs::CRun) + 64);
    m_pReadyMemory = std::make_unique<std::pmr::monotonic_buffer_resource>(std::max<size_t>(nBytes, 4096));
    // All entries are made before the first is filled, and the reserve keeps them from moving
    // while the list grows.
    m_aReady.reserve(m_aIds.size());
    for (size_t i = 0; i < m_aIds.size(); ++i)
        m_aReady.emplace_back(m_pReadyMemory.get());
    for (size_t i = 0; i < m_aIds.size(); ++i)
    {
        // The request names the entries in the same order; one that does not is not known.
        const bool bKnown = pRequest && i < pRequest->m_items.size() && pRequest->m_items[i].dwId == m_aIds[i];
        // Each entry gets its own slice of m_aItems; with ends 3, 3, 5 entry 1 gets no records and
        // entry 2 starts at record 3. m_aItemEnds must be as long as m_aIds, since ItemEnd does
        // not check its index. An entry the request does not name at the same place gets 0 as its
        // last time.
        CGpsRoverFile::PrepareEpochs(m_aItems.data() + ItemBegin(i), int(ItemEnd(i) - ItemBegin(i)), int32_t(m_aIds[i]),
                                     m_aReady[i], pPoints, bKnown ? pRequest->m_items[i].dwLastTime : 0);
    }
}

void CRoverMapData::Serialize(CQelArchive& ar)
{
    if (ar.IsStoring())
        Store(ar);
    else
        Load(ar);
}

// Fields are read into locals and moved to the members at the end, so a damaged stream leaves the
// former ids, records, fuel and text in place. The commands are the exception, being cleared on
// the way.
void CRoverMapData::Load(CQelArchive& ar)
{
    const uint32_t ver = m_dwVersion;

    uint32_t nEntries;
    if (ver < 5)
    {
        uint8_t n;
        ar >> n;
        nEntries = n;
    }
    else
    {
        uint16_t n;
        ar >> n;
        nEntries = n;
    }
    // The least an entry takes: its end (2 bytes before version 3, then 4) and its 4-byte id.
    ar.CheckCount(nEntries, ver < 3 ? 2 + 4 : 4 + 4);
    std::vector<uint32_t> ids(nEntries), itemEnds(nEntries);
    for (uint32_t i = 0; i < nEntries; i++)
    {
        if (ver < 3)
        {
            uint16_t end;
            ar >> end;
            itemEnds[i] = end;
        }
        else
            ar >> itemEnds[i];
        ar >> ids[i];
    }

    uint32_t nItems;
    if (ver < 3)
    {
        uint16_t n;
        ar >> n;
        nItems = n;
    }
    else
        ar >> nItems;
    CheckEnds(itemEnds, nItems, "map data: position index out of order or beyond the records");
    // Time, latitude and longitude take 12 bytes; the two 16-bit values from version 1 on make it
    // 16.
    ar.CheckCount(nItems, ver < 1 ? 12 : 16);
    std::vector<CRoverMapDataItem> items(nItems);
    for (CRoverMapDataItem& item : items)
    {
        uint32_t t;
        int32_t lat, lon;
        ar >> t >> lat >> lon;
        item.t = t;
        item.lat = lat;
        item.lon = lon;
        if (ver >= 1)
        {
            uint16_t v1, v2;
            ar >> v1 >> v2;
            item.wValue1 = v1;
            item.wValue2 = v2;
        }
        else
        {
            item.wValue1 = 0;
            item.wValue2 = 0xFFFF;
        }
    }

    // Starts from the present value, so a layout without the clock leaves it unchanged; the text
    // and the two counts below work the same way.
    CTime32 timeServer = m_timeServer;
    if (ver >= 2)
    {
        int32_t t;
        ar >> t;
        timeServer = CTime32(t);
    }

    // Zero ends give every entry an empty fuel range when the layout has no fuel.
    std::vector<uint32_t> fuelEnds(nEntries, 0);
    std::vector<CRoverFuelLevelItem> fuel;
    if (ver >= 4)
    {
        ar.CheckCount(nEntries, 4);
        for (uint32_t& end : fuelEnds)
            ar >> end;
        uint32_t nFuel;
        ar >> nFuel;
        // The ends come before their total in the stream, so they can be checked only now.
        CheckEnds(fuelEnds, nFuel, "map data: fuel index out of order or beyond the samples");
        ar.CheckCount(nFuel, 6);
        fuel.resize(nFuel);
        for (CRoverFuelLevelItem& sample : fuel)
        {
            int32_t t;
            uint16_t level;
            ar >> t >> level;
            sample.t = uint32_t(t);
            sample.wLevel = level;
        }
    }

    QString strText = m_strText;
    if (ver >= 5)
        strText = ar.ReadString();

    ClearCommands();
    std::vector<std::unique_ptr<CClientCommand>> commands;
    if (ver >= 6)
    {
        uint32_t nCommands;
        ar >> nCommands;
        ar.CheckCount(nCommands, c_nMinCommandLength);
        for (uint32_t i = 0; i < nCommands; i++)
        {
            auto pCommand = std::make_unique<CClientCommand>();
            pCommand->Serialize(ar);
            commands.push_back(std::move(pCommand));
        }
    }

    uint32_t nVehicles = m_dwVehicleCount, nPhones = m_dwPhoneCount;
    if (ver >= 7)
    {
        ar >> nVehicles >> nPhones;
        // Added in 64 bits: in 32 bits, 0xFFFFFFFF vehicles and 3 phones would wrap to 2 and pass
        // for two entries.
        if (uint64_t(nVehicles) + nPhones != nEntries)
            Damaged("map data: vehicle and phone counts do not add up to the entries");
    }

    m_aIds = std::move(ids);
    m_aItemEnds = std::move(itemEnds);
    m_aItems = std::move(items);
    m_timeServer = timeServer;
    m_aFuelEnds = std::move(fuelEnds);
    m_aFuelItems = std::move(fuel);
    m_strText = strText;
    m_aCommands = std::move(commands);
    m_dwVehicleCount = nVehicles;
    m_dwPhoneCount = nPhones;
}

void CRoverMapData::Store(CQelArchive& ar) const
{
    const uint32_t ver = m_dwVersion;
    const size_t nEntries = m_aIds.size();
    // The cast keeps only the low bits, so the layout holds at most 255 entries before version 5
    // and 65535 from then on.
    if (ver < 5)
        ar << uint8_t(nEntries);
    else
        ar << uint16_t(nEntries);
    for (size_t i = 0; i < nEntries; i++)
    {
        // Entries without an end get the total: with 5 records, three ids and the single end 3,
        // the stream holds 3, 5, 5. The second entry then owns the rest and the third is empty.
        uint32_t end = i < m_aItemEnds.size() ? m_aItemEnds[i] : uint32_t(m_aItems.size());
        if (ver < 3)
            ar << uint16_t(end);
        else
            ar << end;
        ar << m_aIds[i];
    }
    if (ver < 3)
        ar << uint16_t(m_aItems.size());
    else
        ar << uint32_t(m_aItems.size());
    for (const CRoverMapDataItem& item : m_aItems)
    {
        ar << item.t << item.lat << item.lon;
        if (ver >= 1)
            ar << item.wValue1 << item.wValue2;
    }
    if (ver >= 2)
        ar << m_timeServer.m_time;
    if (ver >= 4)
    {
        for (size_t i = 0; i < nEntries; i++)
            ar << (i < m_aFuelEnds.size() ? m_aFuelEnds[i] : uint32_t(m_aFuelItems.size()));
        ar << uint32_t(m_aFuelItems.size());
        for (const CRoverFuelLevelItem& sample : m_aFuelItems)
            ar << sample.t << sample.wLevel;
    }
    if (ver >= 5)
        ar.WriteString(m_strText);
    if (ver >= 6)
    {
        ar << uint32_t(m_aCommands.size());
        for (const auto& pCommand : m_aCommands)
            pCommand->Serialize(ar);
    }
    // Written as they stand, yet Load refuses a reply whose two counts do not add up to its
    // entries, so whoever fills the object must set them.
    if (ver >= 7)
        ar << m_dwVehicleCount << m_dwPhoneCount;
}
