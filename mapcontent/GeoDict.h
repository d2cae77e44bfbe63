#pragma once
// The names dictionary (".gdb"): the city's gazetteer of places, stations, railway directions
// and streets with their address codes and bounds, and per street its house list.
//
// The object block is read whole and parsed into native objects held in per-class arrays. In
// the workspace's mode (load mode 0) their texts view the kept block and the house lists stay
// on disk, read per street from the open file; record by record (load mode non-zero) every
// object owns copies of its texts and all houses are loaded. Every count, size, index and text
// length is checked against the bytes present; a file that fails is refused as a whole.
//
// Pointers handed out are valid until the next Close or Open. UI thread only.

#include "core/QelFile.h"
#include "mapcontent/GeoBuilding.h"
#include "mapcontent/GeoObject.h"

#include <QHash>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class CGeoDict
{
public:
    // One entry of the stored building index; kept, never consulted.
    struct CBuildIndexEntry
    {
        uint32_t dw0 = 0;
        uint32_t dw1 = 0;
    };

    using BuildingList = std::vector<std::unique_ptr<CGeoBuilding>>;

    CGeoDict();
    ~CGeoDict();
    CGeoDict(const CGeoDict&) = delete;
    CGeoDict& operator=(const CGeoDict&) = delete;

    // nLoadMode 0 keeps the object block and reads house lists on demand; non-zero loads every
    // record and all houses (bPreload: also checks their order and indexes them per street).
    [[nodiscard]] bool Open(const QString& path, int nLoadMode, bool bPreload);
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }
    // The file's version word; 0 when it cannot be read.
    static uint32_t GetFileVersion(const QString& path);

    uint16_t GetVersionLow() const { return m_nVersionLow; }
    uint16_t GetFormatVersion() const { return m_nFormatVersion; }
    uint32_t GetVersionWord() const { return (uint32_t(m_nFormatVersion) << 16) | m_nVersionLow; }
    int GetLoadMode() const { return m_nLoadMode; }
    QString GetFilePath() const { return m_strPath; }

    // The object with this id in the first listed type that has it.
    CGeoObject* FindObject(int32_t id, const uint8_t* pTypes, int nCount) const;
    CGeoObject* FindObject(int32_t id, std::initializer_list<uint8_t> types) const
    {
        return FindObject(id, types.begin(), int(types.size()));
    }
    // Never null: outside the array a placeholder of the type 255 - low byte (224 .. 255), else
    // of type 0, named "Неизвестно".
    CGeoObject* GetObjectAt(int index) const;
    CGeoPlace* FindPlace(int32_t id) const;
    // The first place in file order with this code.
    CGeoPlace* FindPlaceByCode(uint32_t code) const;

    int GetObjectCount() const { return int(m_objects.size()); }
    const std::vector<CGeoObject*>& GetObjects() const { return m_objects; }
    const std::vector<int>& GetMetroList() const { return m_metroList; }
    const std::vector<int>& GetStreetList() const { return m_streetList; }
    const std::vector<int>& GetTownList() const { return m_townList; }
    const std::vector<CBuildIndexEntry>& GetBuildingIndex() const { return m_buildIndex; }
    // Houses loaded record by record, in file order.
    const std::vector<std::unique_ptr<CGeoBuilding>>& GetLoadedBuildings() const { return m_buildings; }
    // Filled by a record-by-record load with preload.
    CGeoStreet* FindLoadedStreet(int32_t streetId) const { return m_streetMap.value(streetId); }

    // Called when an open dictionary is closed (also by the next Open), before its objects go:
    // holders of its objects drop them. Returns a handle for RemoveCloseListener.
    int AddCloseListener(std::function<void()> fnClosed);
    void RemoveCloseListener(int nHandle);

    // Up to three lines of place text for tooltips.
    QString GetPlaceText(const CGeoObject& object) const;
    // "<street full name> <house>", else "Street N/A" or "Address N/A" with *pFound false.
    QString GetAddress(int32_t streetId, int32_t buildingId, bool* pFound = nullptr, uint8_t* pFlags = nullptr) const;
    std::unique_ptr<CGeoBuilding> FindBuilding(int32_t streetId, int32_t buildingId) const;
    // Appends copies of the street's houses.
    void GetBuildings(const CGeoStreet& street, BuildingList& buildings, bool bSort) const;
    static void SortBuildings(BuildingList& buildings);

private:
    int Load(const char* pHeader);
    bool ParseObjects(const char* pBlock, size_t nSize, uint32_t nCount, bool bOwnTexts);
    CGeoObject* NewObject(uint8_t type);
    bool LoadIndexes();
    void BuildIndexes();
    void MapIds();
    bool CheckBuildingLists(uint64_t nListsStart, uint64_t nFileLength) const;
    bool LoadAllBuildings();
    bool CheckBuildingOrder() const;
    void IndexBuildingsPerStreet();
    // Reads the stored list of a street; false when it cannot be positioned.
    bool ReadStreetList(const CGeoStreet& street, BuildingList* pList, int32_t findId,
                        std::unique_ptr<CGeoBuilding>* pFound) const;
    void ReleaseObjects();

    uint16_t m_nVersionLow = 0;
    uint16_t m_nFormatVersion = 0;
    int m_nLoadMode = 0;
    bool m_bPreload = false;
    QString m_strPath;

    std::vector<CGeoObject*> m_objects;
    std::array<QHash<int32_t, int>, GeoDictFormat::c_nTypeSlots> m_idMaps;
    QHash<uint32_t, int> m_placeByCode;  // code -> first place in file order
    std::array<std::unique_ptr<CGeoObject>, GeoDictFormat::c_nTypeSlots> m_prototypes;

    std::vector<std::unique_ptr<CGeoBuilding>> m_buildings;
    QHash<int32_t, size_t> m_firstBuilding;  // street id -> first loaded house of that street
    std::vector<CBuildIndexEntry> m_buildIndex;
    std::vector<int> m_metroList;
    std::vector<int> m_streetList;
    std::vector<int> m_townList;
    QHash<int32_t, CGeoStreet*> m_streetMap;

    // The object block (kept in the workspace's mode) and the objects, one array per class.
    QByteArray m_block;
    std::deque<CGeoObject> m_plainObjects;
    std::deque<CGeoPlace> m_places;
    std::deque<CGeoMetro> m_metros;
    std::deque<CGeoRailwayStat> m_railwayStations;
    std::deque<CGeoStreet> m_streets;
    std::deque<CGeoDirection> m_directions;

    mutable CQelDiskFile m_file;
    std::vector<std::pair<int, std::function<void()>>> m_closeListeners;
    int m_nNextListener = 1;
};

extern CGeoDict theGeoDict;
