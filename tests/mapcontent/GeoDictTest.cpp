// The names dictionary file: every version in both load modes, lookups, placeholders, and
// damaged files refused without reading outside what was read.

#include "GeoDictFixture.h"

#include "core/DumpContext.h"
#include "core/QelFile.h"

#include <QFile>

#include <functional>
#include <utility>

namespace {

// One way of opening a dictionary, as passed to Open. Preloading is tried with load mode 1 alone.
struct Mode
{
    int nLoadMode;
    bool bPreload;
};
const Mode c_modes[] = {{0, false}, {1, false}, {1, true}};

// Writes dictionaries into the test's own folder and reads back the log. Both writers use the same
// default file name, so a second write replaces the first file unless another name is given.
class GeoDictTest : public TempDirTest
{
protected:
    // pLayout, when given, receives the offsets the writer used, which the damage tests need. A
    // write error is reported without stopping the test.
    QString WriteDict(const SynthGeoDict& d, SynthGeoLayout* pLayout = nullptr, const QString& name = "area.gdb")
    {
        const QString path = Path(name);
        QString error;
        EXPECT_TRUE(WriteSynthGeoDictFile(path, d, pLayout, &error)) << error.toStdString();
        return path;
    }
    QString WriteBytes(const QByteArray& bytes, const QString& name = "area.gdb")
    {
        WriteFileBytes(Path(name), bytes);
        return Path(name);
    }
    // Reads the whole log afresh on each call, so messages of earlier steps are still in it unless
    // the file was removed. A log that cannot be opened reads as empty text.
    QString Log() const { return ReadLogText(m_dir.filePath("Orvo.log")); }
};

std::string ModeName(const Mode& m)
{
    return m.nLoadMode == 0 ? "in memory" : (m.bPreload ? "record by record with preload" : "record by record");
}

// Everything a reader of the fixture must see, in any version and mode.
void ExpectFixtureContent(const CGeoDict& dict, uint32_t version, const Mode& mode)
{
    SCOPED_TRACE(testing::Message() << "version " << std::hex << version << ", " << ModeName(mode));
    // The format is the upper half of the version word: words 1 and 2 are both format 0, and (5 <<
    // 16) | 1 is format 5.
    const uint32_t format = version >> 16;
    // An ASSERT that fails here leaves this function but not its caller, which goes on with the
    // next mode.
    ASSERT_EQ(dict.GetObjectCount(), fxCount);
    EXPECT_EQ(dict.GetVersionWord(), version);

    const CGeoObject* pCity = dict.GetObjectAt(fxCity);
    EXPECT_EQ(pCity->m_nId, 1);
    EXPECT_EQ(pCity->m_nType, 1);
    EXPECT_EQ(pCity->m_nKind, 3);
    EXPECT_EQ(pCity->m_nCode, 45000000u);
    EXPECT_EQ(pCity->GetStoredName(), QStringLiteral("Москва"));
    // GeoObj derives the rectangle from the id: id 1 gives left 100 and top 200.
    EXPECT_EQ(pCity->m_rcBounds.left, 100);
    EXPECT_EQ(pCity->m_rcBounds.top, 200);
    EXPECT_EQ(pCity->m_rcBounds.width, 50);
    EXPECT_EQ(pCity->m_rcBounds.height, 60);
    ASSERT_TRUE(IsGeoPlace(pCity));
    // Word 1 stored no place byte for the types 1, 2, 3, 20 and 21.
    EXPECT_EQ(static_cast<const CGeoPlace*>(pCity)->m_nPlaceByte, version < 2 ? 0 : 0x41);
    // Type 22 is not among the types that lost their place byte, so 0x43 is expected even for word
    // 1.
    EXPECT_EQ(static_cast<const CGeoPlace*>(dict.GetObjectAt(fxTownB))->m_nPlaceByte, 0x43);

    EXPECT_EQ(dict.GetObjectAt(fxUnknown)->GetName(), QStringLiteral("Объект"));
    EXPECT_FALSE(IsGeoPlace(dict.GetObjectAt(fxUnknown)));
    // The name is put together from the stored text and a word for the type: "Пушкинская" is
    // stored, and "м. " comes in front.
    EXPECT_EQ(dict.GetObjectAt(fxMetro)->GetName(), QStringLiteral("м. Пушкинская"));
    EXPECT_EQ(dict.GetObjectAt(fxDirection)->GetName(), QStringLiteral("Курское напр."));
    EXPECT_EQ(dict.GetObjectAt(fxRailway)->m_nDirection, 5);

    const auto* pStreet = static_cast<const CGeoStreet*>(dict.GetObjectAt(fxTverskaya));
    ASSERT_EQ(pStreet->GetClass(), GeoDictFormat::classStreet);
    EXPECT_EQ(pStreet->GetFullName(), QStringLiteral("улица Тверская"));
    // The fixture takes the first six characters of the full name, so the label ends with a space.
    EXPECT_EQ(pStreet->GetShortLabel(), QStringLiteral("улица "));
    EXPECT_EQ(pStreet->m_nStreetByte, 1);
    ASSERT_EQ(pStreet->m_nPlaceCodes, 2);
    EXPECT_EQ(pStreet->GetPlaceCode(0), 45268123u);
    EXPECT_EQ(pStreet->GetPlaceCode(1), 45268456u);
    EXPECT_EQ(pStreet->m_nBuildings, 5);

    // Id lookups: ids repeat across types.
    EXPECT_EQ(dict.FindObject(1, {6}), dict.GetObjectAt(fxTverskaya));
    EXPECT_EQ(dict.FindObject(1, {4}), dict.GetObjectAt(fxMetro));
    // Metro and railway both have id 1, and the metro comes first in the file. The railway is
    // found because its type comes first in the list of types asked for.
    EXPECT_EQ(dict.FindObject(1, {5, 4}), dict.GetObjectAt(fxRailway));
    EXPECT_EQ(dict.FindObject(3, {6}), dict.GetObjectAt(fxEmptyStreet));
    EXPECT_EQ(dict.FindObject(4, {6}), nullptr);
    EXPECT_EQ(dict.FindPlace(4), dict.GetObjectAt(fxRegion));
    EXPECT_EQ(dict.FindPlace(99), nullptr);
    EXPECT_EQ(dict.FindPlaceByCode(45268000), dict.GetObjectAt(fxOkrug));
    // The code has to match as a whole: one more than the okrug's code finds nothing.
    EXPECT_EQ(dict.FindPlaceByCode(45268001), nullptr);

    // Lists: built (town list by name) or read as stored.
    EXPECT_EQ(dict.GetMetroList(), std::vector<int>{fxMetro});
    EXPECT_EQ(dict.GetStreetList(), (std::vector<int>{fxTverskaya, fxSadovaya, fxEmptyStreet}));
    // "Балашиха" precedes "Апрелевка" in the file, but the list is in name order, so fxTownA comes
    // first. The region, a place of type 20, is not in it.
    EXPECT_EQ(dict.GetTownList(), (std::vector<int>{fxTownA, fxTownB}));
    EXPECT_EQ(dict.GetBuildingIndex().size(), 3u);

    // Houses, with flags from format 5 on.
    bool bFound = false;
    // Starts at a value that is never expected, so a flags byte left unwritten fails the check
    // below.
    uint8_t flags = 0xFF;
    EXPECT_EQ(dict.GetAddress(1, 13, &bFound, &flags), QStringLiteral("улица Тверская 10а"));
    EXPECT_TRUE(bFound);
    EXPECT_EQ(flags, format >= 5 ? 3 : 0);
    const std::unique_ptr<CGeoBuilding> pHouse = dict.FindBuilding(2, 22);
    ASSERT_TRUE(pHouse);
    EXPECT_EQ(pHouse->m_nStreetId, 2);
    // House sets the value to three times the id, so 22 gives 66.
    EXPECT_EQ(pHouse->m_nValue, 66u);
    EXPECT_EQ(pHouse->m_ptMap, QPoint(22 * 11, 22 * 13));
    EXPECT_EQ(pHouse->GetText(), QStringLiteral("3"));
    CGeoDict::BuildingList houses;
    dict.GetBuildings(*pStreet, houses, false);
    ASSERT_EQ(houses.size(), 5u);
    // The houses come as they were written, not by number: id 11 with the text "10" is ahead of
    // "2" and "1/2".
    EXPECT_EQ(houses[0]->m_nId, 11);
    EXPECT_EQ(houses[4]->GetText(), QStringLiteral("строение 3"));
}

TEST_F(GeoDictTest, EveryVersionOpensInEveryMode)
{
    for (uint32_t version : AllGeoVersions()) {
        const QString path = WriteDict(GeoFixture(version));
        for (const Mode& mode : c_modes) {
            CGeoDict dict;
            ASSERT_TRUE(dict.Open(path, mode.nLoadMode, mode.bPreload))
                << std::hex << version << " " << ModeName(mode) << "\n" << Log().toStdString();
            ExpectFixtureContent(dict, version, mode);
            // The version is read from the path alone, without an open dictionary, here while dict
            // still has the same file open.
            EXPECT_EQ(CGeoDict::GetFileVersion(path), version);
        }
    }
}

TEST_F(GeoDictTest, StoredListsAreTakenAsStoredFromFormatThree)
{
    SynthGeoDict d = GeoFixture((3u << 16) | 1u);
    // The stored lists are made to differ from what would be built: the towns are out of name
    // order with a region added, and two streets are left out. A list rebuilt on opening would
    // fail the checks.
    d.townList = std::vector<int32_t>{fxTownB, fxTownA, fxRegion};
    d.streetList = std::vector<int32_t>{fxSadovaya};
    const QString path = WriteDict(d);
    for (const Mode& mode : c_modes) {
        CGeoDict dict;
        ASSERT_TRUE(dict.Open(path, mode.nLoadMode, mode.bPreload));
        EXPECT_EQ(dict.GetTownList(), (std::vector<int>{fxTownB, fxTownA, fxRegion}));
        EXPECT_EQ(dict.GetStreetList(), std::vector<int>{fxSadovaya});
    }
}

TEST_F(GeoDictTest, PreloadIndexesHousesPerStreetAndTracesTheLoad)
{
    const QString path = WriteDict(GeoFixture((5u << 16) | 1u));
    CGeoDict dict;
    {
        // The old level is put back before the ASSERT, because a failed open would otherwise leave
        // the test with the raised level in force for the tests after it.
        const uint32_t oldLevel = g_nDebugLevel.exchange(1);
        const bool bOpened = dict.Open(path, 1, true);
        g_nDebugLevel = oldLevel;
        ASSERT_TRUE(bOpened);
    }
    // The houses of all streets share one array, five of street 1 followed by two of street 2. The
    // second street therefore starts at position 5.
    ASSERT_EQ(dict.GetLoadedBuildings().size(), 7u);
    EXPECT_EQ(static_cast<const CGeoStreet*>(dict.GetObjectAt(fxTverskaya))->m_nBuildingsPos, 0u);
    EXPECT_EQ(static_cast<const CGeoStreet*>(dict.GetObjectAt(fxSadovaya))->m_nBuildingsPos, 5u);
    EXPECT_EQ(dict.FindLoadedStreet(2), dict.GetObjectAt(fxSadovaya));
    // Street 3 exists but has no houses, and the loaded streets hold those that have some.
    EXPECT_EQ(dict.FindLoadedStreet(3), nullptr);
    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("Type 1 Город федерального значения - 1\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Type 4 Станция метро - 1\r\n")));
    EXPECT_FALSE(log.contains(QStringLiteral("Type 0 ")));  // runs of type 0 are not traced
}

TEST_F(GeoDictTest, PreloadRefusesAStreetWhoseHousesAreSplitIntoTwoRuns)
{
    // The houses then follow each other as five of street 1, two of street 2 and one of street 1.
    // Preloading notes a single start position per street, which cannot describe two separate
    // runs.
    SynthGeoDict d = GeoFixture((5u << 16) | 1u);
    SynthGeoBuilding stray = House(16, QStringLiteral("7"));
    stray.streetId = 1;  // a house of street 1 inside the list of street 2
    d.objects[fxSadovaya].buildings.push_back(stray);
    const QString path = WriteDict(d);
    CGeoDict dict;
    EXPECT_FALSE(dict.Open(path, 1, true));
    CGeoDict plain;
    // Without preloading the same file opens, so the refusal comes from the indexing of the
    // houses.
    EXPECT_TRUE(plain.Open(path, 1, false));
}

TEST_F(GeoDictTest, PlaceholdersOutsideTheArray)
{
    const QString path = WriteDict(GeoFixture((5u << 16) | 1u));
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 0, false));
    const QString unknown = QStringLiteral("Неизвестно");
    // For an index outside the array, the low byte counted down from 255 picks the placeholder's
    // type. -2 has the low byte 254, giving type 1, and 0x100 + 255 - 6 has 249, giving type 6. A
    // result without a class falls back to type 0.
    EXPECT_EQ(dict.GetObjectAt(-1)->m_nType, 0);
    EXPECT_EQ(dict.GetObjectAt(-1)->GetName(), unknown);
    EXPECT_EQ(dict.GetObjectAt(-2)->m_nType, 1);
    EXPECT_EQ(dict.GetObjectAt(-2)->GetName(), u' ' + unknown);  // a place of kind 0
    EXPECT_EQ(dict.GetObjectAt(0x100 + 255 - 6)->m_nType, 6);
    EXPECT_EQ(dict.GetObjectAt(0x100 + 255 - 6)->GetName(), QString());  // the street has no name
    EXPECT_EQ(dict.GetObjectAt(255 - 7)->m_nType, 7);
    EXPECT_EQ(dict.GetObjectAt(255 - 7)->GetName(), unknown);  // a plain object: no word
    EXPECT_EQ(dict.GetObjectAt(255 - 12)->m_nType, 0);          // type 12 has no class
    // fxCount is 13, which would mean type 242. No class exists for it, so the index just past the
    // end gives a type 0 object.
    EXPECT_EQ(dict.GetObjectAt(fxCount)->m_nType, 0);
    EXPECT_EQ(dict.GetObjectAt(fxCount)->GetName(), unknown);

    // A dictionary that was never opened still hands out a placeholder, so callers can use the
    // result of GetObjectAt without a null check. The Find methods do return null.
    CGeoDict closed;
    EXPECT_EQ(closed.GetObjectAt(0)->GetName(), unknown);
    EXPECT_EQ(closed.FindObject(1, {6}), nullptr);
    EXPECT_EQ(closed.GetAddress(1, 1), QStringLiteral("Street N/A"));
}

TEST_F(GeoDictTest, FindObjectSkipsTypesOutsideTheTable)
{
    const QString path = WriteDict(GeoFixture((5u << 16) | 1u));
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 0, false));
    // The unknown type 40 is logged and passed over, and the search goes on with type 6.
    EXPECT_EQ(dict.FindObject(2, {40, 6}), dict.GetObjectAt(fxSadovaya));
    EXPECT_TRUE(Log().contains(QStringLiteral("CGeoDict::FindObject: Unexpected GEO TYPE 40\r\n")));
    EXPECT_EQ(dict.FindObject(2, {6}), dict.GetObjectAt(fxSadovaya));
    EXPECT_EQ(dict.FindObject(2, {4}), nullptr);
}

TEST_F(GeoDictTest, PlaceByCodeIsTheFirstPlaceInFileOrder)
{
    SynthGeoDict d = GeoFixture((5u << 16) | 1u);
    // A second place with the okrug's code, later in the file: the earlier one must win.
    d.objects.push_back(GeoObj(21, 9, 2, 45268000, QStringLiteral("Второй")));
    // The metro is now the first object with the city's code, but it is no place and must not be
    // found. Inserting it in front moves every object up by one, so the FixtureIndex values no
    // longer fit and the checks below compare names.
    d.objects.insert(d.objects.begin(), GeoObj(4, 9, 0, 45000000, QStringLiteral("Метро с кодом")));
    const QString path = WriteDict(d);
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 0, false));
    EXPECT_EQ(dict.FindPlaceByCode(45268000)->GetStoredName(), QStringLiteral("Центральный"));
    EXPECT_EQ(dict.FindPlaceByCode(45000000)->GetStoredName(), QStringLiteral("Москва"));
}

TEST_F(GeoDictTest, SecondOpenClosesTheFirstAndCloseIsRepeatable)
{
    SynthGeoDict other;
    other.objects.push_back(GeoObj(1, 1, 3, 77000000, QStringLiteral("Другой")));
    const QString first = WriteDict(GeoFixture((5u << 16) | 1u));
    const QString second = WriteDict(other, nullptr, "other.gdb");
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(first, 0, false));
    ASSERT_TRUE(dict.Open(second, 0, false));
    EXPECT_EQ(dict.GetObjectCount(), 1);
    // Street 1 was in the first file only. Finding it here would mean that the id lookup survived
    // the second Open.
    EXPECT_EQ(dict.FindObject(1, {6}), nullptr);
    EXPECT_EQ(dict.GetFilePath(), second);
    dict.Close();
    dict.Close();
    EXPECT_FALSE(dict.IsOpen());
    EXPECT_EQ(dict.GetObjectCount(), 0);
}

TEST_F(GeoDictTest, MissingAndShortFiles)
{
    CGeoDict dict;
    EXPECT_FALSE(dict.Open(Path("none.gdb"), 0, false));
    EXPECT_TRUE(Log().contains(QStringLiteral("Cannot open %1 2\r\n").arg(Path("none.gdb"))));
    EXPECT_EQ(CGeoDict::GetFileVersion(Path("none.gdb")), 0u);

    // The header takes 20 bytes, so 19 is the longest file that is still too short for it.
    const QString shortFile = WriteBytes(QByteArray(19, '\x05'), "short.gdb");
    EXPECT_FALSE(dict.Open(shortFile, 0, false));
    EXPECT_TRUE(Log().contains(QStringLiteral("File %1 header corrupted\r\n").arg(shortFile)));
    EXPECT_EQ(CGeoDict::GetFileVersion(shortFile), 0u);
}

// Objects parsed from a file write back the bytes they came from (placeholder slots aside).
TEST_F(GeoDictTest, ObjectsWriteTheirRecordsBack)
{
    SynthGeoLayout layout;
    const SynthGeoDict d = GeoFixture((5u << 16) | 1u);
    const QByteArray file = BuildSynthGeoDict(d, &layout);
    const QString path = WriteBytes(file);
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 0, false));
    for (int i = 0; i < fxCount; ++i) {
        const CGeoObject* pObject = dict.GetObjectAt(i);
        CQelMemFile out;
        pObject->Write(out);
        // A record ends where the next one starts. The last one ends with the block, which begins
        // right after the 20-byte header.
        const qsizetype start = layout.recordOffsets[size_t(i)];
        const qsizetype end = size_t(i + 1) < layout.recordOffsets.size() ? layout.recordOffsets[size_t(i) + 1]
                                                                          : 20 + layout.blockSize;
        // mid() makes a copy, so blanking the slots below leaves the file's bytes alone.
        QByteArray expected = file.mid(start, end - start);
        // The reserved word and the text slots are the writer's own bytes.
        for (int at : {2, 2 + 17})
            expected.replace(at, 4, QByteArray(4, '\0'));
        // Streets have three further text slots, for the full name, the short label and the place
        // codes.
        if (pObject->m_nType == 6)
            for (int at : {2 + 38, 2 + 43, 2 + 49})
                expected.replace(at, 4, QByteArray(4, '\0'));
        EXPECT_EQ(out.GetData().toHex(' '), expected.toHex(' ')) << "object " << i;
        // The two bytes in front of the record are not part of its size, which is also why the
        // offsets above are written as 2 plus a position.
        EXPECT_EQ(pObject->GetRecordSize(), expected.size() - 2);
    }
}

TEST_F(GeoDictTest, ClonesOwnTheirTextsBeyondClose)
{
    const QString path = WriteDict(GeoFixture((5u << 16) | 1u));
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 0, false));
    // The clones are taken while the dictionary is open and read after Close, when its own objects
    // are gone. They must therefore hold copies of their names and place codes instead of pointing
    // into the dictionary's memory.
    std::unique_ptr<CGeoObject> street = dict.GetObjectAt(fxTverskaya)->Clone();
    std::unique_ptr<CGeoObject> empty = dict.GetObjectAt(fxEmptyStreet)->Clone();
    std::unique_ptr<CGeoObject> place = dict.GetObjectAt(fxRegion)->Clone();
    dict.Close();
    EXPECT_EQ(street->GetName(), QStringLiteral("улица Тверская"));
    EXPECT_EQ(static_cast<CGeoStreet*>(street.get())->GetPlaceCode(1), 45268456u);
    EXPECT_EQ(static_cast<CGeoStreet*>(empty.get())->m_pnPlaceCodes, nullptr);  // count 0: none
    EXPECT_EQ(place->GetName(), QStringLiteral("Московская обл."));
    EXPECT_TRUE(IsGeoPlace(place.get()));
}

TEST_F(GeoDictTest, DumpWritesOneLinePerObject)
{
    const QString path = WriteDict(GeoFixture((5u << 16) | 1u));
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 0, false));
    CQelMemFile out;
    {
        // The inner scope ends the dump context before the output is read.
        CDumpContext dc(&out);
        dict.GetObjectAt(fxCity)->Dump(dc);
        dict.GetObjectAt(fxTverskaya)->Dump(dc);
    }
    // Each line starts with id, type, kind and code, separated by tabs. After the name, the city
    // goes on with its rectangle and the street with its full name.
    EXPECT_EQ(Cp1251Decode(out.GetData()),
              QStringLiteral("1\t1\t3\t45000000\t0\t0\tМосква\t100\t200\t50\t60\r\n"
                             "1\t6\t1\t45268123\t0\t0\tТверская\tулица Тверская\t1\r\n"));
}

// ---------------------------------------------------------------------------------------------
// Damaged files

void Put32(QByteArray& b, qsizetype at, uint32_t v)
{
    // Writes the low byte first, whatever the byte order of the machine. The caller must leave
    // room for four bytes at the given offset.
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// One way to spoil a good file. apply edits the bytes in place, finding its target through the
// writer's layout, and has to change at least one byte.
struct Damage
{
    const char* name;
    std::function<void(QByteArray&, const SynthGeoLayout&)> apply;
    bool bIndexes = false;  // refused with the index message
};

TEST_F(GeoDictTest, DamagedFilesAreRefusedInEveryMode)
{
    // Format 5 has stored lists as well as house flags, so one version can show every damage
    // below.
    const uint32_t version = (5u << 16) | 1u;
    // Offset of the fixed part of object i, from which the edits below count their field
    // positions.
    const auto fixed = [](const SynthGeoLayout& l, int i) { return qsizetype(l.fixedOffsets[size_t(i)]); };
    // The list offsets follow from the fixture. The metro list has its count at 0 and one entry at
    // 4, the street list its count at 8 and three entries from 12, and the town list its count at
    // 24 and its first entry at 28. Adding a metro or a street to the fixture moves the later
    // ones.
    const std::vector<Damage> damages = {
        {"object count past the block", [](QByteArray& b, const SynthGeoLayout&) { Put32(b, 4, fxCount + 1); }},
        {"huge object count", [](QByteArray& b, const SynthGeoLayout&) { Put32(b, 4, 0xFFFFFFFFu); }},
        {"block size past the file", [](QByteArray& b, const SynthGeoLayout& l) { Put32(b, 8, l.fileSize); }},
        {"huge block size", [](QByteArray& b, const SynthGeoLayout&) { Put32(b, 8, 0xFFFFFFF0u); }},
        {"block cut inside the last record",
         [](QByteArray& b, const SynthGeoLayout& l) { Put32(b, 8, l.blockSize - 3); }},
        {"building index past the file", [](QByteArray& b, const SynthGeoLayout&) { Put32(b, 12, 0x10000000u); }},
        {"name length past the block",
         [&](QByteArray& b, const SynthGeoLayout& l) { b[fixed(l, fxEmptyStreet) + 21] = char(0xFF); }},
        {"full name length past the block",
         [&](QByteArray& b, const SynthGeoLayout& l) { b[fixed(l, fxEmptyStreet) + 42] = char(0xFF); }},
        {"short label length past the block",
         [&](QByteArray& b, const SynthGeoLayout& l) { b[fixed(l, fxEmptyStreet) + 47] = char(0xFF); }},
        {"place code count past the block",
         [&](QByteArray& b, const SynthGeoLayout& l) { b[fixed(l, fxEmptyStreet) + 53] = char(0xFF); }},
        {"type without a class", [&](QByteArray& b, const SynthGeoLayout& l) { b[fixed(l, fxMetro) + 8] = 12; }},
        {"type beyond the known types", [&](QByteArray& b, const SynthGeoLayout& l) { b[fixed(l, fxMetro) + 8] = 40; }},
        {"negative house count",
         [&](QByteArray& b, const SynthGeoLayout& l) { b[fixed(l, fxSadovaya) + 59] = char(0x80); }},
        {"house count past the file",
         [&](QByteArray& b, const SynthGeoLayout& l) { b[fixed(l, fxSadovaya) + 59] = 0x7F; }},
        {"house list inside the header",
         [&](QByteArray& b, const SynthGeoLayout& l) { Put32(b, fixed(l, fxSadovaya) + 54, 4); }},
        {"house list past the file",
         [&](QByteArray& b, const SynthGeoLayout& l) { Put32(b, fixed(l, fxSadovaya) + 54, l.fileSize + 1); }},
        {"house list at the end of the range",
         [&](QByteArray& b, const SynthGeoLayout& l) { Put32(b, fixed(l, fxSadovaya) + 54, 0xFFFFFFFFu); }},
        {"metro list count past the file",
         [](QByteArray& b, const SynthGeoLayout& l) { Put32(b, l.listsOffset, 0x40000000u); }, true},
        {"metro list entry out of range",
         [](QByteArray& b, const SynthGeoLayout& l) { Put32(b, l.listsOffset + 4, fxCount); }, true},
        {"metro list entry negative",
         [](QByteArray& b, const SynthGeoLayout& l) { Put32(b, l.listsOffset + 4, 0xFFFFFFFFu); }, true},
        {"metro list entry of another type",
         [](QByteArray& b, const SynthGeoLayout& l) { Put32(b, l.listsOffset + 4, fxTverskaya); }, true},
        {"street list entry of another type",
         [](QByteArray& b, const SynthGeoLayout& l) { Put32(b, l.listsOffset + 12, fxMetro); }, true},
        {"town list entry no place",
         [](QByteArray& b, const SynthGeoLayout& l) { Put32(b, l.listsOffset + 28, fxMetro); }, true},
        {"street list count past the file",
         [](QByteArray& b, const SynthGeoLayout& l) { Put32(b, l.listsOffset + 8, 0x7FFFFFFFu); }, true},
        {"file cut inside the lists",
         [](QByteArray& b, const SynthGeoLayout& l) { b.truncate(l.listsOffset + 10); }, true},
        {"file cut inside the last house list",
         [](QByteArray& b, const SynthGeoLayout& l) { b.truncate(l.fileSize - 30); }},
    };
    SynthGeoLayout layout;
    // The layout describes the undamaged bytes. Each damage starts from a fresh copy, so its
    // offsets hold and damages do not add up.
    const QByteArray good = BuildSynthGeoDict(GeoFixture(version), &layout);
    for (const Damage& damage : damages) {
        QByteArray bytes = good;
        damage.apply(bytes, layout);
        // Guards against an edit that writes the value already there, which would test an intact
        // file.
        ASSERT_NE(bytes, good) << damage.name;
        const QString path = WriteBytes(bytes);
        for (const Mode& mode : c_modes) {
            // The log is removed first, so the message found at its end comes from this Open and
            // not from an earlier mode.
            QFile::remove(m_dir.filePath("Orvo.log"));
            CGeoDict dict;
            EXPECT_FALSE(dict.Open(path, mode.nLoadMode, mode.bPreload)) << damage.name << ", " << ModeName(mode);
            // A refused file must leave the dictionary as if it had never been opened, with no
            // objects from the part already read.
            EXPECT_EQ(dict.GetObjectCount(), 0) << damage.name;
            EXPECT_FALSE(dict.IsOpen()) << damage.name;
            const QString expected = damage.bIndexes ? QStringLiteral("File %1 corrupted, can't load indexes.\r\n")
                                                     : QStringLiteral("File %1 corrupted\r\n");
            // Compares just the end of the log, so text before the last message does not matter.
            EXPECT_EQ(Log().right(expected.arg(path).size()), expected.arg(path)) << damage.name;
        }
    }
}

// In the workspace's mode house lists are read per street: a list cut short by the end of the
// file gives the houses before the cut.
TEST_F(GeoDictTest, HouseListCutByTheEndOfTheFile)
{
    SynthGeoLayout layout;
    QByteArray bytes = BuildSynthGeoDict(GeoFixture((5u << 16) | 1u), &layout);
    // In format 5 the flags are the last byte of a house. The final house in the file is 22 of
    // street 2, because street 3 has none.
    bytes.truncate(layout.fileSize - 1);  // the last house loses its flags byte
    const QString path = WriteBytes(bytes);
    CGeoDict dict;
    // Load mode 0 does not refuse this file. The missing byte is noticed when the houses of street
    // 2 are read.
    ASSERT_TRUE(dict.Open(path, 0, false));
    CGeoDict::BuildingList houses;
    dict.GetBuildings(*static_cast<const CGeoStreet*>(dict.GetObjectAt(fxSadovaya)), houses, false);
    ASSERT_EQ(houses.size(), 1u);
    EXPECT_EQ(houses[0]->m_nId, 21);
    // The street is found but its house is not, hence "Address N/A". "Street N/A" is the answer
    // when the street itself is unknown.
    EXPECT_EQ(dict.GetAddress(2, 22), QStringLiteral("Address N/A"));
    // The list of street 1 lies before the cut and is still read to its last house.
    EXPECT_EQ(dict.GetAddress(1, 15), QStringLiteral("улица Тверская строение 3"));
}

// Every byte of the file set to 0xFF in turn, then every length cut: whatever opens serves
// every lookup and text without reading outside its bytes (run under AddressSanitizer).
TEST_F(GeoDictTest, EveryDamagedByteAndEveryCutIsSafe)
{
    // One version without record lengths, one with format 2 and one with format 5, which adds
    // stored lists and house flags.
    for (uint32_t version : {1u, (2u << 16) | 1u, (5u << 16) | 1u}) {
        SynthGeoLayout layout;
        const QByteArray good = BuildSynthGeoDict(GeoFixture(version), &layout);
        std::vector<QByteArray> variants;
        // Each position gives two variants: the whole file with that byte overwritten, and the
        // file cut just before it. The cuts run from an empty file to one that lacks its last
        // byte.
        for (qsizetype i = 0; i < good.size(); ++i) {
            QByteArray b = good;
            b[i] = char(0xFF);
            variants.push_back(b);
            variants.push_back(good.left(i));
        }
        int nOpened = 0;
        for (const QByteArray& bytes : variants) {
            const QString path = WriteBytes(bytes);
            for (const Mode& mode : c_modes) {
                CGeoDict dict;
                // Refusing a damaged file is a correct outcome. The lookups below are for the
                // variants that do open.
                if (!dict.Open(path, mode.nLoadMode, mode.bPreload))
                    continue;
                ++nOpened;
                // Runs from one before the array to one past it, so the placeholders on both sides
                // are used as well.
                for (int i = -1; i <= dict.GetObjectCount(); ++i) {
                    const CGeoObject* pObject = dict.GetObjectAt(i);
                    // The texts are thrown away: damaged bytes may give any wording, and what
                    // matters is which memory is read to make it.
                    pObject->GetFullText(dict);
                    pObject->GetShortName();
                    dict.GetPlaceText(*pObject);
                    // The cast to CGeoStreet below rests on type 6 being a street, which holds for
                    // placeholders too.
                    if (pObject->m_nType == 6) {
                        CGeoDict::BuildingList houses;
                        dict.GetBuildings(*static_cast<const CGeoStreet*>(pObject), houses, true);
                        for (const auto& pHouse : houses)
                            dict.GetAddress(pObject->m_nId, pHouse->m_nId);
                    }
                }
                for (int index : dict.GetStreetList())
                    EXPECT_EQ(dict.GetObjectAt(index)->m_nType, 6);
            }
        }
        // Without this the test would pass if every variant were refused and no lookup ever ran.
        EXPECT_GT(nOpened, 0);
    }
}

}  // namespace
