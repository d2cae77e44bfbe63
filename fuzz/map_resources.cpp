// The resource section of a map database (layers, detail levels with their group headers,
// fonts) as the program opens the file: read as it is, or first converted from an older version
// (the conversion reads the section, links the levels and rewrites the file), then read into the
// model, whose levels link their groups. Damage must be refused with the map database's error;
// a section taken gives levels that link.
//
// Input: one byte whose value modulo 6 is the file version (0 counts as 6), then the section.
// The file's group blocks are those of a small sound map; the section's group headers may point
// anywhere.

#include "map/DetailLevel.h"
#include "map/MapDb.h"
#include "map/MapGroup.h"
#include "map/VectorMap.h"
#include "mapcontent/VisMapState.h"

#include "core/Rc5Crypter.h"
#include "tools/MapSynth.h"

#include "FuzzSupport.h"

#include <QFile>

#include <cstdlib>

namespace {

const CRc5Crypter& Crypter()
{
    static const CRc5Crypter crypter{CCipherKeys{}};
    return crypter;
}

// The sound map whose blocks every input's file carries.
const SynthMapDb& Baseline()
{
    static const SynthMapDb db = [] {
        FuzzFolder();
        // Every damaged input logs a line: not kept.
        g_strLogFile = QStringLiteral("/dev/null");
        CMapDb::SetQuestionHook([](const QString&) { return true; });
        SynthCityParams p;
        p.levels = 2;
        p.split = 2;
        p.objectsPerGroup = 6;
        p.gridSize = 2;
        return BuildSynthMapDb(SynthCity(p));
    }();
    return db;
}

// The levels as linking leaves them: each group's parent holds it, a covered group has children.
void CheckLinks(const CVectorMap& map)
{
    for (size_t i = 0; i < map.m_levels.size(); ++i)
    {
        const CDetailLevel& level = *map.m_levels[i];
        for (const auto& g : level.m_groups)
        {
            if (g->m_bCovered && g->m_children.empty())
                std::abort();
            for (const CMapGroup* c : g->m_children)
                if (c->m_pParent != g.get())
                    std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    SynthMapDb db = Baseline();
    db.version = data[0] % 6 == 0 ? 6 : data[0] % 6;
    db.resource = FuzzBytes(data + 1, size - 1);
    const QString path = FuzzFolder().filePath(QStringLiteral("area.ndb"));
    QFile::remove(path);
    if (!WriteSynthMapDbFile(path, db, Crypter()))
        return 0;
    try
    {
        CMapDb mapDb(Crypter());
        mapDb.m_makeCodec = [] { return std::make_unique<CVisMapState>(); };
        if (!mapDb.Open(path, 0))
            return 0;
        CVectorMap map(std::make_unique<CVisMapState>());
        map.SerializeResources(mapDb);
        CheckLinks(map);
    }
    catch (const CMapDbException&)
    {
    }
    catch (const CArchiveException&)
    {
    }
    catch (const CFileException&)
    {
    }
    return 0;
}
