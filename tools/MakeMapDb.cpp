// make_mapdb: writes a synthetic map database with a key of the caller's choice.
//
//   make_mapdb --key <32 hex digits> [--whitening W0,W1] [--version 1..6] [--groups N]
//              [--group-blocks N] [--span BYTES] [--zero-crc] [--resource-size BYTES]
//              [--layer-part BYTES] <out.ndb>
//   make_mapdb --key <32 hex digits> --city [--levels N] [--split N] [--objects N] [--grid N]
//              [--points N] [--no-hole] <out.ndb>
//
// The second form writes a whole map: the resource section (37 layers, the levels with their
// group headers and layer CRCs, fonts) and group blocks holding objects of all 11 kinds with
// their grids. Level 0 is one group over the map, level 1 splits it 2 x 2, every further level
// splits each group N x N; with the hole the last group of level 1 misses a child, so it is not
// covered by the finer level.
//
// The key and the whitening words must be those the reading installation has in its
// settings. The layout is printed, one group per line.

#include "tools/MapDbSynth.h"
#include "tools/MapSynth.h"

#include "core/Rc5Crypter.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

bool ParseUInt(const QString& text, uint32_t& out, uint64_t maxValue = 0xFFFFFFFFu)
{
    bool ok = false;
    const qulonglong v = text.trimmed().toULongLong(&ok, 0);
    if (!ok || v > maxValue)
        return false;
    out = uint32_t(v);
    return true;
}

int Fail(const char* what)
{
    fprintf(stderr, "make_mapdb: %s\n", what);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Writes a synthetic map database.");
    parser.addHelpOption();
    const QCommandLineOption keyOption("key", "Map database key, 32 hexadecimal digits.", "hex");
    const QCommandLineOption whiteningOption("whitening", "Cipher whitening words W0,W1 (default 0,0).", "w0,w1");
    const QCommandLineOption versionOption("version", "File version 1 to 6 (default 6).", "n", "6");
    const QCommandLineOption groupsOption("groups", "Number of groups (default 4).", "n", "4");
    const QCommandLineOption blocksOption("group-blocks", "65536-byte blocks per group (default 1).", "n", "1");
    const QCommandLineOption spanOption("span", "Bytes enciphered at the start of each group body (default 0).",
                                        "bytes", "0");
    const QCommandLineOption zeroCrcOption("zero-crc", "Store a block CRC of 0 (not tested by the reader).");
    const QCommandLineOption resourceOption("resource-size", "Resource section size (default 8192).", "bytes", "8192");
    const QCommandLineOption layerOption("layer-part", "Layer part of the resource section (default 1024).", "bytes",
                                         "1024");
    const QCommandLineOption cityOption("city", "Write a whole synthetic city map.");
    const QCommandLineOption levelsOption("levels", "City: detail levels (default 3).", "n", "3");
    const QCommandLineOption splitOption("split", "City: children per side from level 2 on (default 4).", "n", "4");
    const QCommandLineOption objectsOption("objects", "City: objects per group of the last level (default 200).",
                                           "n", "200");
    const QCommandLineOption gridOption("grid", "City: grid cells per side (default 4).", "n", "4");
    const QCommandLineOption pointsOption("points", "City: most points of a line (default 8).", "n", "8");
    const QCommandLineOption noHoleOption("no-hole", "City: every group of level 1 covered by its children.");
    parser.addOptions({keyOption, whiteningOption, versionOption, groupsOption, blocksOption, spanOption,
                       zeroCrcOption, resourceOption, layerOption, cityOption, levelsOption, splitOption,
                       objectsOption, gridOption, pointsOption, noHoleOption});
    parser.addPositionalArgument("out", "The file to write.");
    parser.process(app);

    if (parser.positionalArguments().size() != 1)
        return Fail("one output file expected");
    const QByteArray key = QByteArray::fromHex(parser.value(keyOption).toLatin1());
    if (key.size() != 16 || parser.value(keyOption).trimmed().size() != 32)
        return Fail("--key needs 32 hexadecimal digits");

    CCipherKeys keys;
    std::copy(key.begin(), key.end(), keys.defaultKey.begin());
    if (parser.isSet(whiteningOption))
    {
        const QStringList words = parser.value(whiteningOption).split(',');
        if (words.size() != 2 || !ParseUInt(words[0], keys.nWhitening0) || !ParseUInt(words[1], keys.nWhitening1))
            return Fail("--whitening needs two 32-bit words");
    }

    SynthMapDb db;
    if (!ParseUInt(parser.value(versionOption), db.version) || db.version < 1 || db.version > 6)
        return Fail("--version must be 1 to 6");
    if (parser.isSet(cityOption))
    {
        uint32_t levels = 0, split = 0, objects = 0, grid = 0, points = 0;
        if (!ParseUInt(parser.value(levelsOption), levels, 6) || levels < 1 ||
            !ParseUInt(parser.value(splitOption), split, 64) || split < 1 ||
            !ParseUInt(parser.value(objectsOption), objects, 60000) || objects < 11 ||
            !ParseUInt(parser.value(gridOption), grid, 64) || grid < 1 ||
            !ParseUInt(parser.value(pointsOption), points, 1000) || points < 2)
            return Fail("--levels 1..6, --split 1..64, --objects 11..60000, --grid 1..64, --points 2..1000");
        SynthCityParams p;
        p.levels = int(levels);
        p.split = int(split);
        p.objectsPerGroup = int(objects);
        p.gridSize = int(grid);
        p.maxPoints = int(points);
        p.hole = !parser.isSet(noHoleOption);
        SynthMap map = SynthCity(p);
        map.fileVersion = db.version;
        db = BuildSynthMapDb(map);
    }
    else
    {
        uint32_t groups = 0, blocks = 0, span = 0;
        if (!ParseUInt(parser.value(groupsOption), groups, 16000) ||
            !ParseUInt(parser.value(blocksOption), blocks, 16000) || blocks == 0 || uint64_t(groups) * blocks > 16000)
            return Fail("--groups and --group-blocks must give 1 to 16000 blocks in all");
        if (!ParseUInt(parser.value(spanOption), span) || span > blocks * 65536ull - 16)
            return Fail("--span must fit inside a group block");
        if (!ParseUInt(parser.value(resourceOption), db.resourceSize, 64u << 20) ||
            !ParseUInt(parser.value(layerOption), db.layerPartSize) || db.layerPartSize > db.resourceSize)
            return Fail("--layer-part must fit inside --resource-size");
        for (uint32_t i = 0; i < groups; ++i)
        {
            SynthGroup g;
            g.blockSize = blocks * 65536;
            g.spanLength = span;
            g.crc = parser.isSet(zeroCrcOption) ? SynthGroup::crcZero : SynthGroup::crcRight;
            db.groups.push_back(g);
        }
    }

    const CRc5Crypter crypter(keys);
    SynthLayout layout;
    QString error;
    if (!WriteSynthMapDbFile(parser.positionalArguments().first(), db, crypter, &layout, &error))
    {
        fprintf(stderr, "make_mapdb: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    printf("version %u body %u resource %u level %u first-block %u size %llu\n", db.version, layout.bodySize,
           layout.resourceOffset, layout.levelOffset, layout.firstBlockOffset,
           static_cast<unsigned long long>(layout.fileSize));
    for (size_t i = 0; i < layout.groups.size(); ++i)
        printf("group %zu offset %u size %u\n", i, layout.groups[i].first, layout.groups[i].second);
    return 0;
}
