#pragma once
// Map objects made from synthetic records, a one-group map written to disk and opened with the
// map content's codec, painters under the map's y-up transform, test pens, and a frame loop in
// the renderer's order (passes, layers, visible groups, objects) that can stop and resume.

#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "map/MapDb.h"
#include "map/VectorMap.h"

#include "core/Rc5Crypter.h"
#include "support/ImageDiff.h"
#include "support/SynthMapDbOpen.h"
#include "support/TestApp.h"
#include "support/TestKeys.h"
#include "support/TestSupport.h"
#include "tools/MapDbSynth.h"
#include "tools/MapSynth.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

// Text needs the font database of a GUI application; one lives for the whole process (a
// QApplication, as the widget tests of this folder expect).
inline void EnsureGuiApplication()
{
    EnsureTestApp<QApplication>("test_mapcontent");
}

inline CCipherKeys MapTestKeys()
{
    return SteppedMapKeys(0x31, 7, 0x0BADF00Du, 0x12345678u);
}

// A synthetic object of a polyline kind; without types the first point starts the figure and
// the others are lines.
inline SynthObject PolyObject(uint8_t kind, std::vector<std::array<int32_t, 2>> points, uint8_t fill = 0,
                              std::vector<uint8_t> types = {})
{
    SynthObject o;
    o.kind = kind;
    o.layer = 2;
    o.fillFlags = fill;
    o.points = std::move(points);
    if (types.empty())
    {
        types.assign(o.points.size(), 1);
        if (!types.empty())
            types[0] = 0;
    }
    o.types = std::move(types);
    return o;
}

// A street-name guide line on layer 35: vertices with the sweep of an arc starting there (the
// next vertex its centre) and the stored length; bounds of the line's vertices, centres left out.
struct StreetVertex
{
    int32_t x, y;
    float sweep = 0;
    float length = 0;
};

inline SynthObject StreetLine(int32_t geoId, std::vector<StreetVertex> v, int32_t id = 0)
{
    SynthObject o;
    o.kind = VISOBJ_STREETNAME;
    o.layer = 35;
    o.id = id;
    o.geoId = geoId;
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (const StreetVertex& p : v)
    {
        o.points.push_back({p.x, p.y});
        o.sweeps.push_back(p.sweep);
        o.lengths.push_back(p.length);
    }
    // Bounds of the line's vertices, arc centres left out.
    for (size_t i = 0; i < v.size(); ++i)
    {
        if (i > 0 && v[i - 1].sweep != 0)
            continue;
        minX = std::min(minX, v[i].x);
        maxX = std::max(maxX, v[i].x);
        minY = std::min(minY, v[i].y);
        maxY = std::max(maxY, v[i].y);
    }
    if (minX > maxX)
        minX = maxX = minY = maxY = 0;  // no vertex of the line
    o.bounds = {minX, minY, maxX - minX, maxY - minY};
    return o;
}

// A house of a building: its number's anchor relative to the building's origin.
inline SynthHouse HouseAt(int16_t dx, int16_t dy, QByteArray text, int32_t houseId, int32_t streetId = 1)
{
    SynthHouse h;
    h.dx = dx;
    h.dy = dy;
    h.text = std::move(text);
    h.houseId = houseId;
    h.streetId = streetId;
    return h;
}

inline SynthObject TextObject(std::u16string text, std::array<int32_t, 8> corners, uint8_t layer = 24,
                              int16_t font = 0)
{
    SynthObject o;
    o.kind = VISOBJ_TEXT;
    o.layer = layer;
    o.font = font;
    o.text = std::move(text);
    o.corners = corners;
    o.pos = {corners[0], corners[1]};
    return o;
}

// A heap object parsed from the synthetic record by the codec.
template <typename T = CVisObject> std::unique_ptr<T> MakeObject(const SynthObject& s)
{
    CVisMapState state;
    const QByteArray b = SynthRecord(s);
    size_t n = 0;
    std::unique_ptr<CVisObject> o = state.CopyRecord(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()), n);
    auto* p = dynamic_cast<T*>(o.get());
    if (!p)
        return nullptr;
    o.release();
    return std::unique_ptr<T>(p);
}

// Map units to pixels: x' = (x - ox) s, y' = height - (y - oy) s.
inline QTransform MapTransform(double s, QPoint origin, int nHeight)
{
    return QTransform(s, 0, 0, -s, -origin.x() * s, nHeight + origin.y() * s);
}

// Special pens of distinct colours: one pixel wide, but 20 (6 px red) under 21 (2 px blue).
inline void MakeTestPens(CVectorMap& map)
{
    for (int i = 0; i < CVectorMap::c_nSpecialPens; ++i)
    {
        QPen pen(QColor::fromHsv((i * 37) % 360, 255, 160), 1);
        if (i == 20)
            pen = QPen(QColor(255, 0, 0), 6);
        if (i == 21)
            pen = QPen(QColor(0, 0, 255), 2);
        pen.setCosmetic(true);
        pen.setCapStyle(Qt::FlatCap);
        map.m_pens[size_t(i)] = std::make_unique<QPen>(pen);
        map.m_gdiPens[size_t(i)] = std::make_unique<QPen>(pen);
    }
}

inline QImage WhiteImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

inline bool Near(QRgb a, QColor b, int nTolerance = 40)
{
    return std::abs(qRed(a) - b.red()) <= nTolerance && std::abs(qGreen(a) - b.green()) <= nTolerance &&
           std::abs(qBlue(a) - b.blue()) <= nTolerance;
}

// Compares with a reference picture of tests/data/mapcontent, leaving room for font and
// rasteriser updates; on a difference the picture of this run is saved in the system's
// temporary folder for a look (and for replacing the reference when the change is wanted).
inline void ExpectLikeReference(const QImage& image, const QString& name)
{
    const QString refPath = QStringLiteral(ORVO_TEST_DATA_DIR "/mapcontent/") + name;
    const QImage reference(refPath);
    if (!reference.isNull() && DiffImages(image, reference.convertToFormat(image.format()), 48, false).Share() <= 0.02)
        return;
    const QString actual = QDir::temp().filePath(QStringLiteral("orvo-actual-") + name);
    image.save(actual);
    ADD_FAILURE() << "The picture differs from " << refPath.toStdString() << "; this run's is in "
                  << actual.toStdString();
}

// One level with one group over rc holding the objects in one grid cell, written to disk and
// opened (viewing mode unless nEdit), its only group chosen for a view of the whole map.
class MapContentTest : public TempDirTest
{
protected:
    MapContentTest() : m_crypter(MapTestKeys()) { EnsureGuiApplication(); }

    void OpenMap(std::vector<SynthObject> objects, int nEdit = 0, CMapRect rc = {0, 0, 100000, 100000})
    {
        std::stable_sort(objects.begin(), objects.end(),
                         [](const SynthObject& a, const SynthObject& b) { return a.layer < b.layer; });
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i].id == 0)
                objects[i].id = int32_t(i + 1);
        SynthMap map;
        map.layers = m_layers;
        SynthLevel level;
        level.maxViewWidth = rc.width * 2;
        level.maxViewHeight = rc.height * 2;
        SynthMapGroup g;
        g.x = rc.x;
        g.y = rc.y;
        g.width = rc.width;
        g.height = rc.height;
        g.content.objects = objects;
        g.content.rows = g.content.cols = 1;
        SynthCell cell;
        cell.x = rc.x;
        cell.y = rc.y;
        cell.width = rc.width;
        cell.height = rc.height;
        for (size_t i = 0; i < objects.size(); ++i)
            cell.indexes.push_back(uint16_t(i));
        g.content.cells.push_back(cell);
        level.groups.push_back(std::move(g));
        map.levels.push_back(std::move(level));
        ASSERT_TRUE(WriteAndOpenSynthMap(Path(QStringLiteral("area.ndb")), map, m_crypter, m_pDb, nEdit));
        m_pMap = std::make_unique<CVectorMap>(std::make_unique<CVisMapState>());
        m_pMap->SerializeResources(*m_pDb);
        MakeTestPens(*m_pMap);
        ASSERT_EQ(m_pMap->ChooseVisibleGroups(*m_pDb, rc), 1);
    }

    CMapGroup& Group() const { return *m_pMap->m_visibleGroups[0]; }
    CVisObject* ObjectById(int32_t id) const
    {
        for (CVisObject* o : Group().GetObjects())
            if (o->m_nId == id)
                return o;
        return nullptr;
    }

    CRc5Crypter m_crypter;
    std::vector<SynthLayer> m_layers = SynthMap::SynthDefaultLayers();
    std::unique_ptr<CMapDb> m_pDb;
    std::unique_ptr<CVectorMap> m_pMap;
};

// Where a frame stopped: pass, layer and object of the layer in the visible groups.
struct CFrameCursor
{
    int nPass = 0;
    int nLayer = 0;
    size_t nIndex = 0;
    int nObjectsDrawn = 0;
};

// Draws the visible groups from the cursor on, in the renderer's order; the layer's GDI pen,
// brush and the label font are set for the layers drawn the GDI way. False when an object
// stopped the frame; the cursor then names it, and the next call draws it again.
inline bool DrawMapFrame(CVectorMap& map, QPainter& painter, CFrameCursor& c, const QFont& labelFont)
{
    for (; c.nPass < 2; ++c.nPass, c.nLayer = 0)
        for (; c.nLayer < c_nMapLayerCount; ++c.nLayer, c.nIndex = 0)
        {
            const CMapLayer& layer = *map.m_layers[size_t(c.nLayer)];
            if (c.nPass >= layer.m_nPasses)
                continue;
            std::vector<CVisObject*> objects;
            for (CMapGroup* g : map.m_visibleGroups)
                if (g)
                    for (CVisObject* o : g->GetObjects())
                        if (o->m_nLayer == c.nLayer)
                            objects.push_back(o);
            if (!layer.UsesGdiPlus())
            {
                painter.setPen(layer.m_gdiPen);
                painter.setBrush(layer.m_gdiBrush);
                painter.setFont(labelFont);
            }
            for (; c.nIndex < objects.size(); ++c.nIndex)
            {
                CVisObject* o = objects[c.nIndex];
                const bool bGoOn = layer.UsesGdiPlus() ? o->Draw(painter, &map, int16_t(c.nPass))
                                                       : o->DrawDC(painter, &map, int16_t(c.nPass));
                if (!bGoOn)
                    return false;
                ++c.nObjectsDrawn;
            }
        }
    return true;
}
