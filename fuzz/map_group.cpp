// A map group block loaded as the view loads it: bound in place (viewing mode) by the choice
// of visible groups, then what a view and the nearest-place search ask of the group and its
// objects, and a frame drawn with its run-time labels at two scales (offscreen). A damaged
// block must be skipped (marked damaged, nothing loaded, nothing mapped); a block taken must
// answer every question.
//
// Input: a first byte 0 takes the rest as the block body; any other value takes a sound body
// of every kind of object and writes the rest into it as edits (two bytes of position, one of
// value), so that damage deep inside a sound block is reached.

#include "map/MapDb.h"
#include "map/MapGroup.h"
#include "map/MapViewport.h"
#include "map/VectorMap.h"
#include "mapcontent/VisDynamicObject.h"
#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "core/Rc5Crypter.h"
#include "tools/MapDbSynth.h"
#include "tools/MapSynth.h"

#include "FuzzSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

namespace {

constexpr int32_t c_nSide = 1 << 20;
constexpr uint32_t c_nBlockSize = 2 * 65536;

struct CFuzzMap
{
    CRc5Crypter crypter{CCipherKeys{}};
    QByteArray soundBody;
    uint32_t nBodyOffset = 0;
    QFile file;
    std::unique_ptr<CMapDb> pDb;
    std::unique_ptr<CVectorMap> pMap;
};

CFuzzMap& Map()
{
    static CFuzzMap* pMap = [] {
        auto* m = new CFuzzMap;
        FuzzFolder();
        // Every damaged input logs a line: not kept.
        g_strLogFile = QStringLiteral("/dev/null");
        SynthMap map;
        SynthLevel level;
        level.maxViewWidth = level.maxViewHeight = c_nSide;
        SynthMapGroup g;
        g.width = g.height = c_nSide;
        g.content = SynthGroupObjects(0, 0, c_nSide, c_nSide, 24, 2, 3);
        level.groups = {g};
        map.levels = {level};
        m->soundBody = SynthGroupBody(g.content);
        SynthMapDb db = BuildSynthMapDb(map);
        db.groups[0].crc = SynthGroup::crcZero;  // the body is rewritten for every input
        db.groups[0].blockSize = c_nBlockSize;
        SynthLayout layout;
        const QString path = FuzzFolder().filePath(QStringLiteral("area.ndb"));
        if (!WriteSynthMapDbFile(path, db, m->crypter, &layout))
            std::abort();
        m->nBodyOffset = layout.groups[0].first + 16;
        m->file.setFileName(path);
        if (!m->file.open(QIODevice::ReadWrite))
            std::abort();
        m->pDb = std::make_unique<CMapDb>(m->crypter);
        if (!m->pDb->Open(path, 0))
            std::abort();
        m->pMap = std::make_unique<CVectorMap>(std::make_unique<CVisMapState>());
        m->pMap->SerializeResources(*m->pDb);
        static CVisLabelBuilder builder;
        m->pMap->m_pLabelBuilder = &builder;
        return m;
    }();
    return *pMap;
}

QByteArray Body(const uint8_t* data, size_t size, const QByteArray& sound)
{
    QByteArray body;
    if (data[0] == 0)
        body = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    else
    {
        body = sound;
        for (size_t i = 1; i + 3 <= size; i += 3)
            body[qsizetype((data[i] | (data[i + 1] << 8)) % body.size())] = char(data[i + 2]);
    }
    body = body.left(c_nBlockSize - 16);
    body.append(QByteArray(qsizetype(c_nBlockSize - 16) - body.size(), '\0'));
    return body;
}

void Ask(CVisObject& o, CVectorMap& map)
{
    CMapRect rc;
    o.GetBounds(&map, rc);
    const QPoint corner(rc.x, rc.y);
    for (const QPoint& pt : {corner, QPoint(c_nSide / 2, c_nSide / 2), QPoint(INT32_MAX, INT32_MIN)})
    {
        (void)o.DistanceTo(pt, 50000);
        (void)o.ContainsPoint(pt);
        (void)o.GetClearRect(pt, &map);
    }
    (void)o.IntersectsRect(CMapRect{rc.x, rc.y, 5000, 5000});
    uint32_t crc = 0;
    o.UpdateCrc(&crc);
    // A street name's guide line cut to views for its label, walked and drawn as a path.
    if (o.m_nKind != VISOBJ_STREETNAME)
        return;
    const auto& line = static_cast<const CVisStreetName&>(o);
    for (const CMapRect& view : {CMapRect{0, 0, c_nSide, c_nSide}, CMapRect{rc.x, rc.y, 3000, 3000}})
    {
        CDynSegmentList pieces;
        CVisDynStreet::ClipToView(line, view, pieces);
        float fRunning = 0;
        for (const auto& p : pieces)
        {
            p->Measure(fRunning);
            float fAngle = 0;
            CDynSegment::CWalk walk;
            for (float d : {p->m_fStart, p->m_fStart + p->m_fLength / 2, p->m_fStart + p->m_fLength})
                (void)p->GetPointAt(d, fAngle, &walk);
            QPainterPath path;
            p->AddToPath(path);
        }
    }
}

}  // namespace

// Fontconfig keeps a few allocations of its own for the life of the process; not ours to find.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Drawing and text need a GUI application; offscreen unless told otherwise.
    static int argc = 1;
    static char arg0[] = "fuzz_map_group";
    static char* argv[] = {arg0, nullptr};
    static QGuiApplication* pApp = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)pApp;
    CFuzzMap& m = Map();
    const QByteArray body = Body(data, size, m.soundBody);
    if (!m.file.seek(m.nBodyOffset) || m.file.write(body) != body.size() || !m.file.flush())
        std::abort();

    CVectorMap& map = *m.pMap;
    CMapDb& db = *m.pDb;
    CMapGroup& g = *map.m_levels[0]->m_groups[0];
    g.Unload(&db, true);
    g.m_bDamaged = false;
    const CMapRect rcView{0, 0, c_nSide, c_nSide};
    const int n = map.ChooseVisibleGroups(db, rcView);
    if (n == 0)
    {
        // Skipped: damaged, nothing of it left loaded or mapped.
        if (!g.m_bDamaged || g.IsLoaded() || db.GetMappedCount() != 0)
            std::abort();
        return 0;
    }
    if (n != 1 || !g.IsLoaded() || db.GetMappedCount() != 1)
        std::abort();
    g.MarkVisibleObjects(rcView);
    g.MarkVisibleObjects({c_nSide / 4, c_nSide / 4, 1000, 1000});
    for (CVisObject* p : g.GetObjects())
        Ask(*p, map);
    (void)g.GetBlockSize();
    g.BuildLayerIndex();
    for (float fScale : {128.0f / c_nSide, 0.05f})
    {
        const CMapViewport vp = CMapViewport::CentredAt(QSize(128, 128), QPoint(c_nSide / 4, c_nSide / 4), fScale);
        map.m_fScale = fScale;
        map.PrepareView(&db, nullptr, vp);
        QImage image(vp.m_size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        map.Invalidate();
        for (int k = 0; k < 5 && !map.Draw(painter, vp); ++k)
        {
        }
    }
    QString text;
    (void)map.FindNearestLocation(db, nullptr, QPoint(c_nSide / 3, c_nSide / 3), text);

    // The search loads the group itself and leaves it as it found it: released.
    g.Unload(&db, false);
    for (const QPoint& pt : {QPoint(10, 10), QPoint(c_nSide / 2, c_nSide / 2)})
        (void)map.FindNearestLocation(db, nullptr, pt, text);
    if (g.IsLoaded() || db.GetMappedCount() != 0)
        std::abort();
    return 0;
}
