// Texts of the names dictionary: names, short and full forms, place texts, addresses and the
// house-number order.

#include "GeoDictFixture.h"

#include <climits>

namespace {

// Checks the texts, codes and house order a geo dictionary produces by comparing them with
// expected strings. The fixture writes a synthetic dictionary to a temporary file and opens it
// before each test, so test bodies start with a loaded m_dict. Tests that need other records
// change a fresh GeoFixture, close m_dict and call OpenDict again, which writes the same file
// name. The plain TEST cases open no file and fill objects by hand, so there the buffers behind
// raw pointers must outlive the objects.
class GeoTextsTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        OpenDict(GeoFixture((5u << 16) | 1u));
    }
    // Returns void because the ASSERT macros need that. A failed ASSERT leaves only this helper,
    // so a test body that called it runs on.
    void OpenDict(const SynthGeoDict& d, int nLoadMode = 0)
    {
        const QString path = Path("area.gdb");
        ASSERT_TRUE(WriteSynthGeoDictFile(path, d));
        ASSERT_TRUE(m_dict.Open(path, nLoadMode, false));
    }
    // The index is a position, not an id: objects pushed onto d.objects after the fixture's own
    // are read at fxCount and fxCount + 1. The result is dereferenced unchecked, so the index must
    // exist.
    const CGeoObject& At(int index) const { return *m_dict.GetObjectAt(index); }

    CGeoDict m_dict;
};

// The place keeps only a raw pointer to the name; storage owns the bytes and must live as long as
// the place is used.
void SetPlace(CGeoPlace& place, uint8_t kind, uint32_t code, const char16_t* name, std::unique_ptr<char[]>& storage)
{
    const QByteArray bytes = Cp1251Encode(QString::fromUtf16(name));
    storage = std::make_unique<char[]>(size_t(bytes.size()) + 1);
    // The extra byte copies the terminating zero that QByteArray keeps after its data.
    std::memcpy(storage.get(), bytes.constData(), size_t(bytes.size()) + 1);
    place.m_nKind = kind;
    place.m_nCode = code;
    place.m_pszName = storage.get();
    // The length field has eight bits, so a test name may have at most 255 bytes in CP1251.
    place.m_nNameLen = uint8_t(bytes.size());
}

TEST(GeoPlaceNameTest, WordBeforeOrAfterTheName)
{
    struct Case
    {
        uint8_t kind;
        uint32_t code;
        const char16_t* expected;
    };
    // Kinds 1 and 28 lose their word at codes from 100000000 up: 99999999 still gives "обл.",
    // 100000000 does not. Kind 3 keeps "г." even at 200000000. A kind without a word still gets
    // the separating space, hence the leading blank for 0, 30 and 255.
    const Case cases[] = {
        {1, 46000000, u"Московская обл."},
        {1, 100000000, u"Московская"},
        {1, 99999999, u"Московская обл."},
        {2, 46001000, u"Московская р-н"},
        {24, 46001000, u"Московская сeльский округ"},
        {28, 200000000, u"Московская"},
        {3, 46001000, u"г. Московская"},
        {3, 200000000, u"г. Московская"},
        {26, 46001000, u"адм. округ Московская"},
        {29, 46001000, u"аул Московская"},
        {0, 46001000, u" Московская"},
        {30, 46001000, u" Московская"},  // kinds without a word
        {255, 46001000, u" Московская"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char[]> storage;
        CGeoPlace place(3);
        SetPlace(place, c.kind, c.code, u"Московская", storage);
        EXPECT_EQ(place.GetName(), QString::fromUtf16(c.expected)) << int(c.kind) << " " << c.code;
    }
    // The expected text for kind 24 above must keep the same Latin letter; retyping it in Cyrillic
    // looks identical but fails the comparison.
    EXPECT_EQ(GetPlaceWord(24).at(1), QChar(u'e'));  // the stored word has a Latin letter
}

TEST(GeoCodeTest, CommonAddressCode)
{
    struct Case
    {
        std::vector<uint32_t> codes;
        uint32_t expected;
    };
    // Equal codes come back unchanged; otherwise the codes are compared by thousands, then
    // millions, then hundreds of millions, and the first level they share is returned. 45268123
    // and 45300000 differ in thousands (45268 and 45300) but share 45 million, giving 45000000. A
    // shared part of 0 means no common code. The last case needs unsigned arithmetic, as it
    // exceeds the signed 32-bit range.
    const Case cases[] = {
        {{}, 0},
        {{45268123}, 45268123},
        {{45268123, 45268123}, 45268123},
        {{45268123, 45268456}, 45268000},
        {{45268123, 45300000}, 45000000},
        {{45268123, 46000000}, 0},
        {{45268123, 145268123}, 0},
        {{145268123, 145999999}, 145000000},
        {{145268123, 199999999}, 100000000},
        {{999}, 999},
        {{999, 998}, 0},  // the thousands part is 0
        {{4294967295u, 4294000000u}, 4294000000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommonAddressCode(c.codes.data(), int(c.codes.size())), c.expected) << testing::PrintToString(c.codes);
}

TEST_F(GeoTextsTest, PlaceTextsOfEveryLevel)
{
    EXPECT_EQ(m_dict.GetPlaceText(At(fxCity)), QStringLiteral("г. Москва"));
    EXPECT_EQ(m_dict.GetPlaceText(At(fxOkrug)), QStringLiteral("г. Москва, адм. округ Центральный"));
    // Levels run from the largest down. With both city and okrug in front, the last part starts a
    // new line; with one level in front, a comma joins it, as for the railway below.
    EXPECT_EQ(m_dict.GetPlaceText(At(fxDistrict)),
              QStringLiteral("г. Москва, адм. округ Центральный\nТверской р-н"));
    EXPECT_EQ(m_dict.GetPlaceText(At(fxMetro)), QStringLiteral("г. Москва, адм. округ Центральный\nм. Пушкинская"));
    EXPECT_EQ(m_dict.GetPlaceText(At(fxRailway)), QStringLiteral("Московская обл., Серп и Молот"));
    // Missing levels are left out.
    CGeoMetro metro;
    metro.m_nCode = 47001002;
    EXPECT_EQ(m_dict.GetPlaceText(metro), QStringLiteral("м. Неизвестно"));
    // The city 45000000 exists but 45999000 does not, so only the city is put in front. The unset
    // name gives "Неизвестно".
    metro.m_nCode = 45999123;
    EXPECT_EQ(m_dict.GetPlaceText(metro), QStringLiteral("г. Москва, м. Неизвестно"));
    // The digits 268 match the okrug 45268000, but the millions differ, so no level may be found
    // by its lower digits alone.
    metro.m_nCode = 47268123;
    EXPECT_EQ(m_dict.GetPlaceText(metro), QStringLiteral("м. Неизвестно"));
}

TEST_F(GeoTextsTest, FullAndParentTexts)
{
    EXPECT_EQ(At(fxCity).GetFullText(m_dict), QStringLiteral("г. Москва"));
    // Comparing with QString() accepts a null or an empty string, since Qt treats the two as
    // equal.
    EXPECT_EQ(At(fxCity).GetParentText(m_dict), QString());
    // Full text puts the object first and its parent after it, the reverse of GetPlaceText, and
    // stops at one parent: the city is not named.
    EXPECT_EQ(At(fxDistrict).GetFullText(m_dict), QStringLiteral("Тверской р-н, адм. округ Центральный"));
    EXPECT_EQ(At(fxDistrict).GetParentText(m_dict), QStringLiteral("адм. округ Центральный"));
    // 45 268 000 is whole thousands: its parent would be itself, so none is named.
    EXPECT_EQ(At(fxOkrug).GetFullText(m_dict), QStringLiteral("адм. округ Центральный"));
    EXPECT_EQ(At(fxMetro).GetFullText(m_dict), QStringLiteral("м. Пушкинская"));
    EXPECT_EQ(At(fxMetro).GetParentText(m_dict), QString());
    EXPECT_EQ(At(fxDirection).GetFullText(m_dict), QStringLiteral("Курское напр."));
    EXPECT_EQ(At(fxRailway).GetName(), QStringLiteral("Серп и Молот"));
    // A railway takes its parent text from its direction number, not its code, and without the
    // "напр." that the direction object itself shows.
    EXPECT_EQ(At(fxRailway).GetFullText(m_dict), QStringLiteral("Серп и Молот, Курское"));
    EXPECT_EQ(At(fxRailway).GetParentText(m_dict), QStringLiteral("Курское"));
    EXPECT_EQ(At(fxUnknown).GetFullText(m_dict), QStringLiteral("Объект"));
}

TEST_F(GeoTextsTest, RailwayDirectionsOutsideTheTableHaveNoWord)
{
    SynthGeoDict d = GeoFixture((5u << 16) | 1u);
    // 11 is the last direction with a word, so 12 tests the first number past it. The full text
    // keeps its comma and space even when the word is empty.
    d.objects[fxRailway].direction = 12;
    d.objects[fxMetro].direction = 255;
    // SetUp has already opened the default dictionary, so it is closed before the file is written
    // again.
    m_dict.Close();
    OpenDict(d);
    EXPECT_EQ(At(fxRailway).GetFullText(m_dict), QStringLiteral("Серп и Молот, "));
    EXPECT_EQ(At(fxRailway).GetParentText(m_dict), QString());
    EXPECT_EQ(GetRailwayDirectionWord(11), QStringLiteral("Ярославское"));
    EXPECT_EQ(GetRailwayDirectionWord(0), QString());
}

TEST_F(GeoTextsTest, StreetsBelongToTheCommonPlaceOfTheirCodes)
{
    // 45 268 123 and 45 268 456: the okrug 45 268 000.
    EXPECT_EQ(At(fxTverskaya).GetFullText(m_dict), QStringLiteral("ул. Тверская, адм. округ Центральный"));
    EXPECT_EQ(At(fxTverskaya).GetParentText(m_dict), QStringLiteral("адм. округ Центральный"));
    // 45 268 123 and 45 300 000: the city 45 000 000.
    EXPECT_EQ(At(fxSadovaya).GetFullText(m_dict), QStringLiteral("Садовая ул., г. Москва"));
    // No codes: the full name alone.
    EXPECT_EQ(At(fxEmptyStreet).GetFullText(m_dict), QStringLiteral("Тихий тупик"));
    EXPECT_EQ(At(fxEmptyStreet).GetParentText(m_dict), QString());

    // 45 268 123 and 46 000 000: no common place.
    SynthGeoDict d = GeoFixture((5u << 16) | 1u);
    // The millions differ (45 and 46) and the hundreds of millions are 0, so the common code is 0
    // and the full name stays unshortened.
    d.objects[fxTverskaya].placeCodes = {45268123, 46000000};
    // A single code is its own common code, so this street belongs to the district itself and not
    // to the okrug above it.
    d.objects.push_back(Street(9, QStringLiteral("проектируемый проезд 4062"), {45268123}));
    d.objects.push_back(Street(10, QStringLiteral("улица Речная"), {45999000}));  // no such place
    m_dict.Close();
    OpenDict(d);
    EXPECT_EQ(At(fxTverskaya).GetFullText(m_dict), QStringLiteral("улица Тверская"));
    EXPECT_EQ(At(fxTverskaya).GetParentText(m_dict), QString());
    // An earlier pair takes its word out before the longer one can match.
    EXPECT_EQ(At(fxCount).GetFullText(m_dict), QStringLiteral("проектируемый пр. 4062, Тверской р-н"));
    EXPECT_EQ(At(fxCount + 1).GetFullText(m_dict), QStringLiteral("улица Речная"));
}

TEST(GeoStreetTest, ShortNames)
{
    struct Case
    {
        const char16_t* full;
        const char16_t* expected;
    };
    // The word is cut out, the ends are trimmed and the short form is appended. Only the ends are
    // trimmed: cutting "улица" from the middle of "1-я улица Строителей" leaves two spaces there.
    const Case cases[] = {
        {u"улица Тверская", u"Тверская ул."},
        {u"Тверская улица", u"Тверская ул."},
        {u"  Ленинский проспект ", u"Ленинский просп."},
        {u"Цветной бульвар", u"Цветной б-р"},
        {u"улица Улица улица", u"Улица ул."},        // every occurrence goes, case-sensitively
        {u"1-я улица Строителей, переулок", u"1-я  Строителей, переулок ул."},  // the first pair in table order
        {u"Красная Пресня", u"Красная Пресня"},    // no word: unchanged
        {u"", u""},
    };
    for (const Case& c : cases) {
        CGeoStreet street;
        const QByteArray bytes = Cp1251Encode(QString::fromUtf16(c.full));
        // The street points into bytes, which therefore lives until the end of the loop body. An
        // empty name is passed as a null pointer with length 0, so both getters must cope with
        // null.
        street.m_pszFullName = bytes.isEmpty() ? nullptr : bytes.constData();
        street.m_nFullNameLen = uint8_t(bytes.size());
        EXPECT_EQ(street.GetShortName(), QString::fromUtf16(c.expected)) << QString::fromUtf16(c.full).toStdString();
        // GetName returns the stored text as it is, including the outer spaces that the short name
        // drops.
        EXPECT_EQ(street.GetName(), QString::fromUtf16(c.full));
    }
}

TEST(GeoObjectTest, CodeTestsAndKinds)
{
    CGeoStreet street;
    street.m_nCode = 45268123;
    // The trailing zeros of the argument set the precision: 45268000 matches on thousands,
    // 45000000 on millions, and 45268001 only on the exact code.
    EXPECT_TRUE(street.IsWithin(45268000));
    EXPECT_TRUE(street.IsWithin(45000000));
    EXPECT_TRUE(street.IsWithin(45268123));
    EXPECT_FALSE(street.IsWithin(46000000));
    EXPECT_FALSE(street.IsWithin(45268001));
    QByteArray stored;
    // Place codes are stored as raw bytes, lowest byte first, four to a code. m_nPlaceCodes counts
    // codes, so these eight bytes make 2.
    for (uint32_t c : {46001123u, 47000000u})
        for (int i = 0; i < 4; ++i)
            stored.append(char(c >> (8 * i)));
    street.m_pnPlaceCodes = stored.constData();
    street.m_nPlaceCodes = 2;
    EXPECT_TRUE(street.IsWithin(46001000));
    EXPECT_TRUE(street.IsWithin(47000000));
    EXPECT_FALSE(street.IsWithin(45268000));  // its own code no longer counts

    CGeoPlace okrug(2);
    okrug.m_nCode = 45268000;
    EXPECT_TRUE(okrug.Contains(45268123));
    EXPECT_TRUE(okrug.Contains(45268000));
    EXPECT_FALSE(okrug.Contains(45269001));
    // A place contains itself and finer codes but not the coarser one above it; IsWithin asks the
    // question the other way round.
    EXPECT_FALSE(okrug.Contains(45000000));
    EXPECT_TRUE(okrug.IsWithin(45000000));

    for (uint8_t type : {1, 2, 3, 20, 21}) {
        CGeoPlace place(type);
        EXPECT_TRUE(place.AcceptsKind(0));
        EXPECT_TRUE(place.AcceptsKind(200));
    }
    EXPECT_FALSE(CGeoPlace(22).AcceptsKind(3));
    EXPECT_FALSE(CGeoMetro().AcceptsKind(1));
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    // The street accepts 26 kinds: 1 to 33 without the seven listed.
    for (int kind = 0; kind < 256; ++kind) {
        const bool expected = kind >= 1 && kind <= 33 && kind != 11 && kind != 12 && kind != 13 && kind != 25 &&
                              kind != 28 && kind != 29 && kind != 31;
        EXPECT_EQ(street.AcceptsKind(uint8_t(kind)), expected) << kind;
    }
}

// ---------------------------------------------------------------------------------------------
// Addresses and houses

TEST_F(GeoTextsTest, AddressesInBothModes)
{
    for (int nLoadMode : {0, 1}) {
        m_dict.Close();
        OpenDict(GeoFixture((5u << 16) | 1u), nLoadMode);
        bool bFound = true;
        // 9 is neither of the expected values, so the checks prove that GetAddress writes the
        // flags itself, setting 0 when the lookup fails.
        uint8_t flags = 9;
        EXPECT_EQ(m_dict.GetAddress(1, 11, &bFound, &flags), QStringLiteral("улица Тверская 10"));
        EXPECT_TRUE(bFound);
        EXPECT_EQ(flags, 1);
        // An id that only a place has: no street.
        EXPECT_EQ(m_dict.GetAddress(4, 11, &bFound, &flags), QStringLiteral("Street N/A"));
        EXPECT_FALSE(bFound);
        EXPECT_EQ(flags, 0);
        EXPECT_EQ(m_dict.GetAddress(1, 21, &bFound), QStringLiteral("Address N/A"));  // a house of street 2
        EXPECT_FALSE(bFound);
        EXPECT_EQ(m_dict.GetAddress(3, 11), QStringLiteral("Address N/A"));  // no list at all
        EXPECT_EQ(m_dict.GetAddress(2, 21), QStringLiteral("Садовая улица 1"));
        // House 11 belongs to street 1, so searching street 2 gives null, as does the unknown
        // street 99 below.
        EXPECT_EQ(m_dict.FindBuilding(2, 11), nullptr);
        EXPECT_EQ(m_dict.FindBuilding(99, 11), nullptr);
    }
}

TEST_F(GeoTextsTest, HousesSortInHouseNumberOrder)
{
    for (int nLoadMode : {0, 1}) {
        m_dict.Close();
        OpenDict(GeoFixture((5u << 16) | 1u), nLoadMode);
        CGeoDict::BuildingList houses;
        m_dict.GetBuildings(static_cast<const CGeoStreet&>(At(fxTverskaya)), houses, true);
        QStringList texts;
        for (const auto& pHouse : houses)
            texts << pHouse->GetText();
        // Houses sort by leading number, then by text: "строение 3" counts as 0, "1/2" as 1, and
        // "10" comes before "10а". Plain text order would put "10" before "2".
        EXPECT_EQ(texts, (QStringList{"строение 3", "1/2", "2", "10", "10а"})) << nLoadMode;

        CGeoDict::BuildingList none;
        m_dict.GetBuildings(static_cast<const CGeoStreet&>(At(fxEmptyStreet)), none, true);
        EXPECT_TRUE(none.empty());
        // Appends, and sorts the whole array.
        m_dict.GetBuildings(static_cast<const CGeoStreet&>(At(fxSadovaya)), houses, true);
        // Five houses of the first street plus two appended ones. This has to be an ASSERT,
        // because the next lines index into the list.
        ASSERT_EQ(houses.size(), 7u);
        EXPECT_EQ(houses[1]->GetText(), QStringLiteral("1"));
        EXPECT_EQ(houses[2]->GetText(), QStringLiteral("1/2"));
    }
}

TEST(HouseNumberTest, LeadingNumbersSaturate)
{
    struct Case
    {
        const char* text;
        int32_t expected;
    };
    // Leading whitespace and one sign are accepted, and reading stops at the first non-digit. In
    // "- 5" a space follows the sign, so no digits are read and the result is 0. Values past
    // either end of the 32-bit range stick at that end instead of wrapping.
    const Case cases[] = {
        {"10", 10},         {"10\xE0", 10},  {" +12abc", 12},          {"\t-7", -7},
        {"abc", 0},         {"", 0},         {"- 5", 0},               {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},             {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},            {"-99999999999999999999", INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HouseNumberOf(QByteArray(c.text)), c.expected) << c.text;
}

TEST(HouseNumberTest, CompareHouseNumbers)
{
    const auto make = [](const QString& text) {
        CGeoBuilding b;
        b.SetText(Cp1251Encode(text));
        return b;
    };
    EXPECT_LT(CompareHouseNumbers(make("2"), make("10")), 0);
    EXPECT_LT(CompareHouseNumbers(make("10"), make("10а")), 0);
    EXPECT_LT(CompareHouseNumbers(make("10а"), make("11")), 0);
    EXPECT_LT(CompareHouseNumbers(make("10а"), make("10б")), 0);
    EXPECT_EQ(CompareHouseNumbers(make("10А"), make("10а")), 0);  // case-insensitive
    EXPECT_GT(CompareHouseNumbers(make("1"), make("строение 3")), 0);
    // Both numbers saturate to INT_MAX and compare equal, so the text decides and the shorter one
    // comes first.
    EXPECT_LT(CompareHouseNumbers(make("99999999999"), make("99999999999а")), 0);

    CGeoBuilding copy = make("10а");
    copy.m_nId = 5;
    CGeoBuilding other(copy);
    // Clearing the source after the copy shows that the copy owns its text; a shared buffer would
    // be lost or emptied here.
    copy.Clear();
    EXPECT_EQ(other.GetText(), QStringLiteral("10а"));
    EXPECT_EQ(other.m_nId, 5);
    EXPECT_EQ(copy.GetText(), QString());
    EXPECT_EQ(copy.m_nTextLen, 0);
}

}  // namespace
