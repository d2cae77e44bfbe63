/*
 * Loads the names dictionary from a single file and answers lookups by id, code, list position and
 * house. Load follows the file's order: the object block, the building index, then the three
 * object lists, which older formats lack and which are then built from the objects. In load mode 0
 * the objects are bound to the block kept in memory and houses are read from the open file on
 * request; in other modes objects own their texts and all houses are loaded at once. The maps and
 * lists hold positions in m_objects, so they are valid only until Close, which tells its listeners
 * before anything is released.
 */
#include "mapcontent/GeoDict.h"

#include "core/Log.h"

#include <algorithm>
#include <cstring>

using namespace GeoDictFormat;

CGeoDict theGeoDict;

namespace {

enum LoadResult { loadOk, loadCorrupted, loadBadIndexes, loadBadOrder };

// The smallest record: a fixed part of 38 bytes and the name's terminating zero.
constexpr uint32_t c_nMinRecordSize = c_nBaseFixedSize + 1;
// The largest house record: fixed part, 255 text bytes and the flags byte.
constexpr uint32_t c_nMaxBuildingSize = c_nBuildingFixedSize + 255 + 1;

// The returned temporary lives to the end of the full expression, so constData() on it may be
// passed to a log call but not kept in a variable.
QByteArray PathText(const QString& path)
{
    return path.toUtf8();
}

// Reads exactly n bytes at the file's position; false on a short read or an I/O error.
bool ReadAll(CQelDiskFile& file, void* pBuf, size_t n)
{
    try {
        return file.Read(pBuf, n) == n;
    } catch (const CFileException&) {
        return false;
    }
}

bool IsTownType(uint8_t type)
{
    return type >= typeTownFirst && type <= typeTownLast;
}

// Name order of the town list: the stored bytes, unsigned, a shorter prefix first.
bool TownNameLess(const CGeoObject* a, const CGeoObject* b)
{
    // A missing name counts as an empty one and sorts first; memcmp gets "" in its place because
    // it needs a valid pointer even for zero bytes.
    const size_t na = a->m_pszName ? a->m_nNameLen : 0;
    const size_t nb = b->m_pszName ? b->m_nNameLen : 0;
    const int c = std::memcmp(a->m_pszName ? a->m_pszName : "", b->m_pszName ? b->m_pszName : "", std::min(na, nb));
    return c != 0 ? c < 0 : na < nb;
}

}  // namespace

// Makes one prototype for each type that has a class; GetObjectAt hands them out for indexes
// outside the loaded objects. They belong to the dictionary object itself and survive Close.
CGeoDict::CGeoDict()
{
    for (int t = 0; t < c_nTypeSlots; ++t) {
        if (ClassOfType(unsigned(t)) == classNone)
            continue;
        // The direction placeholder is a plain object, so its name carries no word.
        std::unique_ptr<CGeoObject> p = t == typeDirection ? std::make_unique<CGeoObject>() : CreateGeoObject(uint8_t(t));
        p->m_nType = uint8_t(t);
        if (t == typeStreet) {
            p->m_pszName = nullptr;
            p->m_nNameLen = 0;
        }
        m_prototypes[size_t(t)] = std::move(p);
    }
}

CGeoDict::~CGeoDict()
{
    Close();
}

// The previous dictionary is closed first, so a failed Open does not bring it back. The mode
// fields are set before Load, which reads them to decide who owns the texts and whether houses are
// loaded.
bool CGeoDict::Open(const QString& path, int nLoadMode, bool bPreload)
{
    Close();
    m_nLoadMode = nLoadMode;
    m_bPreload = bPreload;

    if (const COpenResult r = m_file.Open(path, CQelDiskFile::modeRead); !r) {
        LogMessage("Cannot open %s %i\n", PathText(path).constData(), r.Error().m_lOsError);
        return false;
    }
    m_strPath = path;

    char header[c_nHeaderSize];
    if (!ReadAll(m_file, header, sizeof header)) {
        m_file.Close();
        LogMessage("File %s header corrupted\n", PathText(path).constData());
        return false;
    }
    // A house order error is the one failure that keeps the loaded data although Open returns
    // false; the others end in Close.
    switch (Load(header)) {
    case loadOk:
        return true;
    case loadBadOrder:
        return false;  // what was loaded stays until the next Close
    case loadBadIndexes:
        Close();
        LogMessage("File %s corrupted, can't load indexes.\n", PathText(path).constData());
        return false;
    case loadCorrupted:
        break;
    }
    Close();
    LogMessage("File %s corrupted\n", PathText(path).constData());
    return false;
}

// Everything after the header. Each count and size is compared with the bytes the file holds
// before anything is allocated or read.
int CGeoDict::Load(const char* pHeader)
{
    const uint32_t dwVersion = GeoGet32(pHeader);
    const uint32_t nCount = GeoGet32(pHeader + 4);
    const uint32_t nBlockSize = GeoGet32(pHeader + 8);
    const uint32_t nIndexEntries = GeoGet32(pHeader + 12);
    // The version word holds two numbers: 0x00050012 gives format version 5 and low part 18.
    m_nVersionLow = uint16_t(dwVersion);
    m_nFormatVersion = uint16_t(dwVersion >> 16);

    uint64_t nFileLength = 0;
    try {
        nFileLength = m_file.GetLength();
    } catch (const CFileException&) {
        return loadCorrupted;
    }
    uint64_t nPos = c_nHeaderSize;
    // The subtraction cannot wrap because a whole header has already been read. Dividing by the
    // smallest record bounds the count before ParseObjects reserves for it: with 39-byte records a
    // block of 390 bytes may claim 10 objects, not 11.
    if (nBlockSize > nFileLength - nPos || nCount > nBlockSize / c_nMinRecordSize)
        return loadCorrupted;

    m_block.resize(qsizetype(nBlockSize));
    if (!ReadAll(m_file, m_block.data(), nBlockSize))
        return loadCorrupted;
    const bool bOwnTexts = m_nLoadMode != 0;
    if (!ParseObjects(m_block.constData(), nBlockSize, nCount, bOwnTexts))
        return loadCorrupted;
    // In mode 0 the block must stay in place and unchanged instead, as the bound objects rely on
    // it.
    if (bOwnTexts)
        m_block = QByteArray();  // every object has its own copies
    nPos += nBlockSize;

    // The count is compared by division, so the product used for the allocation below is known to
    // fit in the rest of the file.
    if (nIndexEntries > (nFileLength - nPos) / c_nBuildingIndexEntrySize)
        return loadCorrupted;
    std::vector<char> index(size_t(nIndexEntries) * c_nBuildingIndexEntrySize);
    if (!ReadAll(m_file, index.data(), index.size()))
        return loadCorrupted;
    m_buildIndex.resize(nIndexEntries);
    for (size_t i = 0; i < nIndexEntries; ++i)
        m_buildIndex[i] = {GeoGet32(&index[8 * i]), GeoGet32(&index[8 * i + 4])};

    if (m_nFormatVersion >= c_nIndexBlockFormat) {
        if (!LoadIndexes())
            return loadBadIndexes;
    } else {
        BuildIndexes();
    }

    // The file position now lies just behind the building index and any stored lists, which is the
    // lowest offset a house list may have.
    uint64_t nListsStart = 0;
    try {
        nListsStart = m_file.GetPosition();
    } catch (const CFileException&) {
        return loadCorrupted;
    }
    // This must pass before any street's offset or house count is used for reading, in every load
    // mode.
    if (!CheckBuildingLists(nListsStart, nFileLength))
        return loadCorrupted;
    if (m_nLoadMode == 0)
        return loadOk;

    if (!LoadAllBuildings())
        return loadCorrupted;
    if (!m_bPreload)
        return loadOk;
    // The order check comes before the per-street index because that index records one start per
    // street and so needs each street's houses in one run.
    if (!CheckBuildingOrder())
        return loadBadOrder;
    IndexBuildingsPerStreet();
    return loadOk;
}

// The object goes into the pool of its class and its address is kept in m_objects, so a pool must
// not move its elements when it grows. Null means the type has no class.
CGeoObject* CGeoDict::NewObject(uint8_t type)
{
    switch (ClassOfType(type)) {
    case classObject:
        return &m_plainObjects.emplace_back();
    case classPlace:
        return &m_places.emplace_back(type);
    case classMetro:
        return &m_metros.emplace_back();
    case classRailwayStation:
        return &m_railwayStations.emplace_back();
    case classStreet:
        return &m_streets.emplace_back();
    case classDirection:
        return &m_directions.emplace_back();
    case classNone:
        break;
    }
    return nullptr;
}

// Each record is looked at twice: a copy of the reader finds the type, which selects the class,
// and then the object itself consumes the record from its start. The first bad record ends the
// load.
bool CGeoDict::ParseObjects(const char* pBlock, size_t nSize, uint32_t nCount, bool bOwnTexts)
{
    const uint32_t dwVersion = GetVersionWord();
    CGeoRecordReader reader(pBlock, nSize);
    m_objects.reserve(nCount);
    unsigned prevType = 0;
    int nRun = 0;
    for (uint32_t i = 0; i < nCount; ++i) {
        CGeoRecordReader peek = reader;
        // From this version on two bytes stand before the fixed part, and they must be skipped to
        // find the type byte.
        if (dwVersion >= c_dwRecordLengthVersion)
            peek.Take(2);
        const char* pHead = peek.Take(c_nBaseFixedSize);
        if (!pHead)
            return false;
        const uint8_t type = uint8_t(pHead[c_nPosType]);
        CGeoObject* pObject = NewObject(type);
        if (!pObject)
            return false;  // a type without a class
        if (!(bOwnTexts ? pObject->Read(reader, dwVersion) : pObject->Bind(reader, dwVersion)))
            return false;
        m_objects.push_back(pObject);
        if (bOwnTexts) {
            // A run is logged when the type changes: types 1, 1, 2 log type 1 with a count of 2 at
            // the third record.
            if (type != prevType && prevType != 0)
                LogDebug("Type %i %s - %i\n", int(prevType), GetGeoTypeName(prevType), nRun);
            nRun = type != prevType ? 1 : nRun + 1;
            prevType = type;
        }
    }
    return true;
}

// Reads the metro, street and town lists in that order, each a 32-bit count followed by as many
// 32-bit positions in m_objects. It continues at the current file position, so the building index
// must have been read just before.
bool CGeoDict::LoadIndexes()
{
    std::vector<int>* lists[3] = {&m_metroList, &m_streetList, &m_townList};
    uint64_t nRemaining = 0;
    try {
        nRemaining = m_file.GetLength() - m_file.GetPosition();
    } catch (const CFileException&) {
        return false;
    }
    const uint32_t nObjects = uint32_t(m_objects.size());
    for (int l = 0; l < 3; ++l) {
        char countBytes[4];
        if (nRemaining < 4 || !ReadAll(m_file, countBytes, 4))
            return false;
        nRemaining -= 4;
        const uint32_t nCount = GeoGet32(countBytes);
        // With 10 bytes left a count of 3 is refused, as 10 / 4 allows 2 entries; the check
        // precedes the allocation.
        if (nCount > nRemaining / 4)
            return false;
        std::vector<char> bytes(size_t(nCount) * 4);
        if (!ReadAll(m_file, bytes.data(), bytes.size()))
            return false;
        nRemaining -= bytes.size();
        std::vector<int>& list = *lists[l];
        list.resize(nCount);
        for (uint32_t i = 0; i < nCount; ++i) {
            const int32_t index = int32_t(GeoGet32(&bytes[4 * i]));
            // The lists' users take their entries as metro stations, streets and places.
            if (index < 0 || uint32_t(index) >= nObjects)
                return false;
            // The type check matters because IndexBuildingsPerStreet casts the street list's
            // entries to CGeoStreet without asking again.
            const CGeoObject* pObject = m_objects[size_t(index)];
            if ((l == 0 && pObject->m_nType != typeMetro) || (l == 1 && pObject->m_nType != typeStreet) ||
                (l == 2 && !IsGeoPlace(pObject)))
                return false;
            list[i] = index;
        }
    }
    MapIds();
    return true;
}

// Gives older files the same three lists. Metro stations and streets stay in file order; towns are
// sorted by name, and the stable sort keeps equal names in file order.
void CGeoDict::BuildIndexes()
{
    m_metroList.clear();
    m_streetList.clear();
    m_townList.clear();
    for (size_t i = 0; i < m_objects.size(); ++i) {
        const uint8_t type = m_objects[i]->m_nType;
        if (type == typeMetro)
            m_metroList.push_back(int(i));
        else if (type == typeStreet)
            m_streetList.push_back(int(i));
        else if (IsTownType(type))
            m_townList.push_back(int(i));
    }
    MapIds();
    std::stable_sort(m_townList.begin(), m_townList.end(),
                     [this](int a, int b) { return TownNameLess(m_objects[size_t(a)], m_objects[size_t(b)]); });
}

// Duplicates are settled differently in the two maps: for one type and id the last object wins,
// for one place code the first. Two places with the same code at positions 4 and 9 are found by
// code as 4.
void CGeoDict::MapIds()
{
    for (size_t i = 0; i < m_objects.size(); ++i) {
        const CGeoObject* pObject = m_objects[i];
        if (ClassOfType(pObject->m_nType) == classNone)
            LogDebug("Unexpected object type %i\n", int(pObject->m_nType));
        else
            m_idMaps[pObject->m_nType].insert(pObject->m_nId, int(i));
        if (IsGeoPlace(pObject) && !m_placeByCode.contains(pObject->m_nCode))
            m_placeByCode.insert(pObject->m_nCode, int(i));
    }
}

// Every house list must lie behind the lists and hold at least its smallest records.
bool CGeoDict::CheckBuildingLists(uint64_t nListsStart, uint64_t nFileLength) const
{
    // The smallest record is a house with empty text, plus the flags byte where the format has
    // one.
    const uint64_t nMinRecord = c_nBuildingFixedSize + (m_nFormatVersion >= c_nBuildingFlagsFormat ? 1 : 0);
    for (const CGeoStreet& street : m_streets) {
        if (street.m_nBuildings < 0)
            return false;
        if (street.m_nBuildings == 0 || street.m_nBuildingsPos == 0)
            continue;
        // The offset is compared with the file length before it is subtracted, so the difference
        // cannot wrap, and the product is formed in 64 bits.
        if (street.m_nBuildingsPos < nListsStart || street.m_nBuildingsPos > nFileLength ||
            uint64_t(street.m_nBuildings) * nMinRecord > nFileLength - street.m_nBuildingsPos)
            return false;
    }
    return true;
}

// Reads all houses in one pass from the lowest list offset, which relies on the lists following
// one another without gaps. A house's street is then taken from its own record, not from the
// offset of the list it came from.
bool CGeoDict::LoadAllBuildings()
{
    m_buildings.clear();
    m_firstBuilding.clear();
    uint64_t nStart = UINT64_MAX;
    uint64_t nTotal = 0;
    for (const CGeoStreet& street : m_streets) {
        if (street.m_nBuildingsPos == 0 || street.m_nBuildings <= 0)
            continue;
        nStart = std::min<uint64_t>(nStart, street.m_nBuildingsPos);
        nTotal += uint64_t(street.m_nBuildings);
    }
    // No houses at all is a valid dictionary; leaving here also keeps the unset start value out of
    // the seek.
    if (nTotal == 0)
        return true;
    QByteArray bytes;
    try {
        const uint64_t nAvailable = m_file.GetLength() - std::min(nStart, m_file.GetLength());
        const uint64_t nMinRecord = c_nBuildingFixedSize + (m_nFormatVersion >= c_nBuildingFlagsFormat ? 1 : 0);
        if (nTotal > nAvailable / nMinRecord)
            return false;
        // Text lengths are unknown until parsed, so the buffer allows the largest size for every
        // house, cut to what the file holds. Bytes left over behind the last house are ignored.
        bytes.resize(qsizetype(std::min(nAvailable, nTotal * c_nMaxBuildingSize)));
        m_file.Seek(int64_t(nStart), CQelFile::begin);
    } catch (const CFileException&) {
        return false;
    }
    if (!ReadAll(m_file, bytes.data(), size_t(bytes.size())))
        return false;
    CGeoRecordReader reader(bytes.constData(), size_t(bytes.size()));
    m_buildings.reserve(size_t(nTotal));
    for (uint64_t i = 0; i < nTotal; ++i) {
        auto pBuilding = std::make_unique<CGeoBuilding>();
        if (!pBuilding->Read(reader, m_nFormatVersion))
            return false;
        // Only the first position of a street is stored; lookups walk on from it until the street
        // id changes.
        if (!m_firstBuilding.contains(pBuilding->m_nStreetId))
            m_firstBuilding.insert(pBuilding->m_nStreetId, m_buildings.size());
        m_buildings.push_back(std::move(pBuilding));
    }
    return true;
}

// Checks that no street's houses are split: street ids 5, 5, 7, 7 pass, while 5, 7, 5 fail at the
// second run of 5.
bool CGeoDict::CheckBuildingOrder() const
{
    QHash<int32_t, size_t> runStarts;
    int32_t prevId = 0;
    for (size_t i = 0; i < m_buildings.size(); ++i) {
        const int32_t id = m_buildings[i]->m_nStreetId;
        if (id == prevId)
            continue;
        if (runStarts.contains(id))
            return false;
        runStarts.insert(id, i);
        prevId = id;
    }
    return true;
}

// Links each run of houses to its street. When several listed streets share an id, the first in
// the list gets the houses.
void CGeoDict::IndexBuildingsPerStreet()
{
    QHash<int32_t, CGeoStreet*> streets;
    for (int index : m_streetList) {
        auto* pStreet = static_cast<CGeoStreet*>(m_objects[size_t(index)]);
        if (!streets.contains(pStreet->m_nId))
            streets.insert(pStreet->m_nId, pStreet);
    }
    int32_t prevId = -1;
    for (size_t i = 0; i < m_buildings.size(); ++i) {
        const CGeoBuilding& building = *m_buildings[i];
        if (building.m_nStreetId == prevId)
            continue;
        prevId = building.m_nStreetId;
        if (prevId == 0)
            LogDebug("Building with 0 streetID found\n");
        CGeoStreet* pStreet = streets.value(prevId);
        if (pStreet) {
            // From here on the field is a position in m_buildings and no longer a file offset.
            // Code that needs the offset, such as CheckBuildingLists and LoadAllBuildings, must
            // therefore run earlier, and ReadStreetList is called only in mode 0, where this step
            // is not reached.
            pStreet->m_nBuildingsPos = uint32_t(i);
            m_streetMap.insert(prevId, pStreet);
        } else {
            LogDebug("Cannot find a street for building %li:%li\n", long(prevId), long(building.m_nId));
        }
    }
}

// Works on its own file object, so an open dictionary is not disturbed. The result is the whole
// version word with both halves, or 0 when the file cannot be opened or its header is too short.
uint32_t CGeoDict::GetFileVersion(const QString& path)
{
    CQelDiskFile file;
    if (const COpenResult r = file.Open(path, CQelDiskFile::modeRead); !r) {
        LogDebug("Cannot get version for %s %i\n", PathText(path).constData(), r.Error().m_lOsError);
        return 0;
    }
    char header[c_nHeaderSize];
    if (!ReadAll(file, header, sizeof header)) {
        file.Close();
        LogMessage("File %s header corrupted\n", PathText(path).constData());
        return 0;
    }
    return GeoGet32(header);
}

// ---------------------------------------------------------------------------------------------
// Lookups

CGeoObject* CGeoDict::FindObject(int32_t id, const uint8_t* pTypes, int nCount) const
{
    // Types are tried in the caller's order and the first hit wins, which matters when the same id
    // occurs under several types.
    for (int i = 0; i < nCount; ++i) {
        const uint8_t type = pTypes[i];
        if (type >= c_nTypeSlots) {
            LogMessage("CGeoDict::FindObject: Unexpected GEO TYPE %i\n", int(type));
            continue;
        }
        const auto it = m_idMaps[type].constFind(id);
        if (it != m_idMaps[type].constEnd())
            return m_objects[size_t(*it)];
    }
    return nullptr;
}

CGeoObject* CGeoDict::GetObjectAt(int index) const
{
    if (index >= 0 && size_t(index) < m_objects.size())
        return m_objects[size_t(index)];
    // A negative index can name a prototype: -13 has the low byte 243, and 255 - 243 gives type
    // 12. The limit of 224 keeps the slot between 0 and 31; anything else falls back to slot 0.
    const int low = index & 0xFF;
    if (low >= 224 && m_prototypes[size_t(255 - low)])
        return m_prototypes[size_t(255 - low)].get();
    return m_prototypes[0].get();
}

// Ids are unique at most within a type, so the order of this table decides which place an
// ambiguous id gives. The class test protects the cast.
CGeoPlace* CGeoDict::FindPlace(int32_t id) const
{
    static const uint8_t c_placeTypes[] = {1, 2, 3, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    for (uint8_t type : c_placeTypes) {
        const auto it = m_idMaps[type].constFind(id);
        if (it != m_idMaps[type].constEnd() && IsGeoPlace(m_objects[size_t(*it)]))
            return static_cast<CGeoPlace*>(m_objects[size_t(*it)]);
    }
    return nullptr;
}

CGeoPlace* CGeoDict::FindPlaceByCode(uint32_t code) const
{
    const auto it = m_placeByCode.constFind(code);
    // The cast holds because MapIds enters only objects that pass IsGeoPlace.
    return it == m_placeByCode.constEnd() ? nullptr : static_cast<CGeoPlace*>(m_objects[size_t(*it)]);
}

// ---------------------------------------------------------------------------------------------
// Texts and houses

QString CGeoDict::GetPlaceText(const CGeoObject& object) const
{
    const uint32_t c = object.m_nCode;
    // The code is split by decimal digits: 12034005 has the top place 12000000 and the middle
    // place 12034000, and gives "Top, Middle", a line break and the object's own name. Code
    // 12034000 gives "Top, " and its own name, 12000000 just its name. A parent that is not found
    // is left out together with its separator.
    const uint32_t m = c / 1000000 * 1000000;
    if (m == c)
        return object.GetName();
    QString text;
    if (const CGeoPlace* pTop = FindPlaceByCode(m))
        text += pTop->GetName() + QStringLiteral(", ");
    const uint32_t t = c / 1000 * 1000;
    if (t == c)
        return text + object.GetName();
    if (const CGeoPlace* pMiddle = FindPlaceByCode(t))
        text += pMiddle->GetName() + u'\n';
    return text + object.GetName();
}

// The outputs are reset first, so they are defined on every return. A failed lookup still returns
// a displayable text, and only pFound tells it from a real address.
QString CGeoDict::GetAddress(int32_t streetId, int32_t buildingId, bool* pFound, uint8_t* pFlags) const
{
    if (pFlags)
        *pFlags = 0;
    if (pFound)
        *pFound = false;
    const CGeoObject* pStreet = FindObject(streetId, {typeStreet});
    if (!pStreet)
        return QStringLiteral("Street N/A");
    const std::unique_ptr<CGeoBuilding> pBuilding = FindBuilding(streetId, buildingId);
    if (!pBuilding)
        return QStringLiteral("Address N/A");
    if (pFound)
        *pFound = true;
    if (pFlags)
        *pFlags = pBuilding->m_nFlags;
    return static_cast<const CGeoStreet*>(pStreet)->GetFullName() + u' ' + pBuilding->GetText();
}

// The caller gets its own copy in both modes, so the result outlives Close. Null means the street
// or the house was not found, or that the list could not be read.
std::unique_ptr<CGeoBuilding> CGeoDict::FindBuilding(int32_t streetId, int32_t buildingId) const
{
    if (m_nLoadMode == 0) {
        const CGeoObject* pObject = FindObject(streetId, {typeStreet});
        if (!pObject)
            return nullptr;
        std::unique_ptr<CGeoBuilding> pFound;
        ReadStreetList(*static_cast<const CGeoStreet*>(pObject), nullptr, buildingId, &pFound);
        return pFound;
    }
    const auto it = m_firstBuilding.constFind(streetId);
    if (it == m_firstBuilding.constEnd())
        return nullptr;
    for (size_t i = *it; i < m_buildings.size() && m_buildings[i]->m_nStreetId == streetId; ++i) {
        if (m_buildings[i]->m_nId == buildingId)
            return std::make_unique<CGeoBuilding>(*m_buildings[i]);
    }
    return nullptr;
}

// Serves two uses: with pList it collects every house, with pFound it stops at the first one whose
// id is findId. False means a seek or read failure only; a damaged record ends the list, keeps the
// houses before it and still returns true.
bool CGeoDict::ReadStreetList(const CGeoStreet& street, BuildingList* pList, int32_t findId,
                              std::unique_ptr<CGeoBuilding>* pFound) const
{
    // Position 0 means the street has no list.
    if (street.m_nBuildings <= 0 || street.m_nBuildingsPos == 0 || !m_file.IsOpen())
        return true;
    QByteArray bytes;
    try {
        const uint64_t nLength = m_file.GetLength();
        const uint64_t nAvailable = nLength - std::min<uint64_t>(street.m_nBuildingsPos, nLength);
        bytes.resize(qsizetype(std::min<uint64_t>(nAvailable, uint64_t(street.m_nBuildings) * c_nMaxBuildingSize)));
        // The file position is shared by all calls, so each one seeks to its own list before
        // reading.
        m_file.Seek(int64_t(street.m_nBuildingsPos), CQelFile::begin);
    } catch (const CFileException&) {
        LogDebug("Cannot seek buildings at pos %lu\n", (unsigned long)street.m_nBuildingsPos);
        return false;
    }
    if (!ReadAll(m_file, bytes.data(), size_t(bytes.size()))) {
        LogDebug("Cannot seek buildings at pos %lu\n", (unsigned long)street.m_nBuildingsPos);
        return false;
    }
    CGeoRecordReader reader(bytes.constData(), size_t(bytes.size()));
    CGeoBuilding building;
    for (int i = 0; i < street.m_nBuildings; ++i) {
        if (!building.Read(reader, m_nFormatVersion)) {
            LogDebug("Damaged house list at pos %lu\n", (unsigned long)street.m_nBuildingsPos);
            break;
        }
        if (pList)
            pList->push_back(std::make_unique<CGeoBuilding>(building));
        if (pFound && building.m_nId == findId) {
            *pFound = std::make_unique<CGeoBuilding>(building);
            break;
        }
    }
    return true;
}

// Houses are appended to what the list already holds, and sorting then covers the whole list.
// After a read failure the list is left as it is, unsorted.
void CGeoDict::GetBuildings(const CGeoStreet& street, BuildingList& buildings, bool bSort) const
{
    if (m_nLoadMode == 0) {
        if (!ReadStreetList(street, &buildings, 0, nullptr))
            return;
    } else {
        const auto it = m_firstBuilding.constFind(street.m_nId);
        if (it != m_firstBuilding.constEnd()) {
            for (size_t i = *it; i < m_buildings.size() && m_buildings[i]->m_nStreetId == street.m_nId; ++i)
                buildings.push_back(std::make_unique<CGeoBuilding>(*m_buildings[i]));
        }
    }
    if (bSort)
        SortBuildings(buildings);
}

void CGeoDict::SortBuildings(BuildingList& buildings)
{
    // The sort is not stable, so houses that compare equal may end up in any order. "10а", "9",
    // "10" becomes "9", "10", "10а".
    std::sort(buildings.begin(), buildings.end(),
              [](const auto& a, const auto& b) { return CompareHouseNumbers(*a, *b) < 0; });
}

int CGeoDict::AddCloseListener(std::function<void()> fnClosed)
{
    m_closeListeners.emplace_back(m_nNextListener, std::move(fnClosed));
    // The increment happens after the value is taken, so the handle returned is the one stored
    // with the listener.
    return m_nNextListener++;
}

void CGeoDict::RemoveCloseListener(int nHandle)
{
    std::erase_if(m_closeListeners, [nHandle](const auto& entry) { return entry.first == nHandle; });
}

void CGeoDict::Close()
{
    // Listeners run while the objects still exist, so they can drop their pointers in time. With
    // no open file and no objects nobody is called, which keeps a repeated Close silent. The
    // listeners stay registered for the next dictionary.
    if (m_file.IsOpen() || !m_objects.empty()) {
        const auto listeners = m_closeListeners;  // a listener may remove itself
        for (const auto& entry : listeners)
            entry.second();
    }
    ReleaseObjects();
    for (auto& map : m_idMaps)
        map.clear();
    m_placeByCode.clear();
    m_metroList.clear();
    m_streetList.clear();
    m_townList.clear();
    m_streetMap.clear();
    m_buildIndex.clear();
    LogDebug("Deleting buildings ... ");
    m_buildings.clear();
    m_firstBuilding.clear();
    LogDebug("done\n");
    m_file.Close();
}

// The pointer list is emptied before the pools that own the objects, and the block goes last
// because objects bound in mode 0 rely on its bytes.
void CGeoDict::ReleaseObjects()
{
    m_objects.clear();
    m_plainObjects.clear();
    m_places.clear();
    m_metros.clear();
    m_railwayStations.clear();
    m_streets.clear();
    m_directions.clear();
    m_block = QByteArray();
}
