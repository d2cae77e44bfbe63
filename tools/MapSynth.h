#pragma once
// Synthetic map content in the stored formats: object records of the 11 kinds, group block
// bodies with their grid, and the resource section (layers, levels with group headers and
// their layer CRCs, fonts). Written field by field from the record tables, independently of
// the program's codec, so that tests and benchmarks check the codec against the format.

#include "tools/MapDbSynth.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

struct SynthHouse
{
    int16_t dx = 0, dy = 0;
    QByteArray text;
    int32_t houseId = 0, streetId = 0;
    uint8_t flags = 0;
};

// One object; the fields of its kind are used, the others ignored.
struct SynthObject
{
    uint8_t kind = 2;
    uint8_t flags = 0;
    int32_t id = 0;
    int32_t geoId = 0;
    uint8_t layer = 0;
    uint32_t slot = 0;  // value stored in the table slot and every pointer slot

    // polyline kinds (2, 5, 7, 12, 13)
    uint8_t fillFlags = 0;
    std::vector<std::array<int32_t, 2>> points;
    std::vector<uint8_t> types;
    uint8_t pen = 0;
    std::array<int16_t, 5> breaks{-1, -1, -1, -1, -1};
    uint8_t geoType = 0;
    float spareF = 3.4028235e38f;
    bool oldArea = false;  // an area of the 39-byte layout, without spareF
    // names and labels (town, corner point, railway station)
    QByteArray name;
    float labelScale = 0;
    uint8_t align = 0;
    std::array<int32_t, 2> labelPt{};
    // text, point kinds
    int16_t font = -1;
    std::array<int32_t, 2> pos{};
    float angle = 0;
    std::u16string text;
    std::array<int32_t, 8> corners{};
    int16_t labelPos = 0;
    float dirX = 1, dirY = 0;
    // street-name line
    std::array<int32_t, 4> bounds{};
    std::vector<float> sweeps, lengths;
    int16_t spare16 = 0, labelGroup = 0;
    float textWidth = 0, length = 0, minScale = 0;
    // building
    std::vector<std::array<int16_t, 2>> steps;
    std::vector<SynthHouse> houses;
};

struct SynthCell
{
    bool empty = false;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t carried = 0;
    uint32_t slot = 0;
    std::vector<uint16_t> indexes;
};

struct SynthGroupContent
{
    std::vector<SynthObject> objects;  // sorted by layer
    int32_t rows = 0, cols = 0;
    std::vector<SynthCell> cells;      // rows * cols, row by row
    uint32_t tableSlot = 0;            // stored in every object-table and cell-table slot
};

struct SynthMapGroup
{
    uint16_t flags = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    SynthGroupContent content;
    // A block written over its content (damage tests); empty: built from the content.
    QByteArray bodyOverride;
};

struct SynthLevel
{
    uint16_t version = 2;  // 1: no layer checksums stored
    uint8_t id = 0;
    int32_t maxViewWidth = 18400, maxViewHeight = 26800;
    std::vector<SynthMapGroup> groups;
};

struct SynthLayer
{
    uint8_t id = 0;
    uint32_t fill = 0, pen = 0;
    float width = 0;
    uint32_t gdiPen = 0, gdiBrush = 0;
};

struct SynthMap
{
    uint32_t fileVersion = 6;
    std::vector<SynthLayer> layers = SynthDefaultLayers();
    std::vector<SynthLevel> levels;
    std::vector<std::array<int32_t, 3>> fonts = {{0, 0, 120}, {0, 1, 200}, {1, 1, 10}, {1, 1, 9}};  // type, style, size

    static std::vector<SynthLayer> SynthDefaultLayers();
};

QByteArray SynthRecord(const SynthObject& o);
uint32_t SynthRecordCrc(const SynthObject& o);
// Group block body (after the 16-byte block header), not padded.
QByteArray SynthGroupBody(const SynthGroupContent& c);
// Layer ends and CRCs of a group (layer CRC = CRC of the layer's last object, 0 for none).
void SynthLayerIndex(const SynthGroupContent& c, std::array<uint16_t, 37>& ends, std::array<uint32_t, 37>& crcs);
// The resource section for the given block places (one per group, levels in order).
QByteArray SynthResourceSection(const SynthMap& map, const std::vector<std::pair<uint32_t, uint32_t>>& blocks);
// The database description of a whole map: resource section and group blocks.
SynthMapDb BuildSynthMapDb(const SynthMap& map);

// A city: level 0 one group over the whole map; each further level splits every group into
// 2 x 2 (level 1) or split x split children. With a hole, the last group of level 1 gets only
// three of its children, so it is not covered. Each group of the last level holds
// objectsPerGroup objects of all 11 kinds, with a grid of gridSize x gridSize cells.
struct SynthCityParams
{
    int levels = 3;
    int split = 2;
    int objectsPerGroup = 60;
    int gridSize = 4;
    int32_t size = 1 << 20;
    bool hole = true;
    uint32_t seed = 1;
    int maxPoints = 8;  // points of lines and street names: 2 .. maxPoints
};
SynthMap SynthCity(const SynthCityParams& p);
// The objects of one group inside the rectangle (all kinds, layer order) with their grid.
SynthGroupContent SynthGroupObjects(int32_t x, int32_t y, int32_t w, int32_t h, int count, int grid, uint32_t seed,
                                    int maxPoints = 8);
