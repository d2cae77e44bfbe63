/*
 * Checks how a map epoch is turned into names, times, fuel and ignition readings, and how it is
 * built from a stored record. Most cases go through the small builder below, which makes an epoch
 * from a kind byte, a time and two 16-bit values, and then ask it one question. The numbers sit at
 * the edges of the kind ranges, so moving a range by one kind breaks a check. No state is shared
 * between the tests.
 */
#include "history/EpochFullData.h"
#include "history/MapEpoch.h"
#include "support/MapEpochs.h"

#include <QSet>
#include <cmath>
#include <gtest/gtest.h>

namespace {

CMapEpoch Epoch(uint8_t nType, int32_t t = 1000, uint16_t v1 = 0, uint16_t v2 = 0)
{
    return MapEvent(nType, t, v1, v2);
}

TEST(MapEpochTest, KindNames)
{
    // Kinds 84 to 254 have no name and give their number as text, so 84 reads "84"; 255 has a text
    // of its own.
    struct Case
    {
        uint8_t kind;
        const char* name;
    } cases[] = {{0, "Ok"}, {1, "Нет GPS/GLO позиции"}, {10, "Количество циклов заряда/разряда аккумулятора"},
                 {12, "Температура"}, {19, "Температура 8"}, {20, "Топливо 1"}, {29, "Расход 5"},
                 {30, "Зажигание 1"}, {39, "Зажигание 10"}, {40, "Привод стрелы крана"},
                 {41, "Цифровая шина 2"}, {47, "Частота 4"}, {48, "Обороты"}, {51, "Обороты 4"},
                 {52, "Тревога"}, {53, "Нагрузка на ось"}, {57, "Нагрузка на ось 5"}, {58, "Напряжение"},
                 {63, "Сила тока"}, {67, "Сила тока 5"}, {68, "Одометр 1"}, {72, "Одометр 5"},
                 {73, "Полный расход"}, {77, "Полный расход 5"}, {78, "Моточасы"}, {82, "Моточасы 5"},
                 {83, "Диагностика"}, {84, "84"}, {200, "200"}, {254, "254"}, {255, "Unknown epoch"}};
    for (const Case& c : cases)
        EXPECT_EQ(Epoch(c.kind).GetTypeName(), QString::fromUtf8(c.name)) << int(c.kind);
}

TEST(MapEpochTest, EveryNamedKindHasItsOwnName)
{
    // The set drops duplicates, so two kinds sharing a name would leave it with fewer than 84
    // entries.
    QSet<QString> names;
    for (int k = 0; k < ET_COUNT; ++k)
    {
        const QString name = GetEpochTypeName(uint8_t(k));
        EXPECT_FALSE(name.isEmpty());
        EXPECT_NE(name, QString::number(k));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 84);
}

TEST(MapEpochTest, TypeNamesAreValuesThatOutliveTheNextCall)
{
    // Both names are taken before either is compared: a buffer shared between calls would make the
    // first one read "254" too.
    const QString first = Epoch(84).GetTypeName();
    const QString second = Epoch(254).GetTypeName();
    EXPECT_EQ(first, "84");
    EXPECT_EQ(second, "254");
}

TEST(MapEpochTest, ValueTimeSubtractsTheAgeOfAgedKinds)
{
    // For an aged kind the second value is an age in seconds: 1000 - 30 = 970. Kinds 19 and 44
    // keep their own time.
    EXPECT_EQ(Epoch(21, 1000, 0, 30).GetValueTime(), CTime32(970));
    EXPECT_EQ(Epoch(20, 1000, 0, 30).GetValueTime(), CTime32(970));
    EXPECT_EQ(Epoch(43, 1000, 0, 30).GetValueTime(), CTime32(970));
    EXPECT_EQ(Epoch(44, 1000, 0, 30).GetValueTime(), CTime32(1000));
    EXPECT_EQ(Epoch(19, 1000, 0, 30).GetValueTime(), CTime32(1000));
    // The age uses the full unsigned 16-bit range; read as signed, 65535 would be -1 and move the
    // time forward.
    EXPECT_EQ(Epoch(21, 100000, 0, 65535).GetValueTime(), CTime32(100000 - 65535));
}

TEST(MapEpochTest, FuelAccessors)
{
    // On a kind outside 20 to 24 the level is NaN while the value is 0, so callers must tell the
    // two accessors apart.
    EXPECT_TRUE(std::isnan(Epoch(25, 1000, 7).GetFuelLevel()));
    EXPECT_EQ(Epoch(20, 1000, 0xFFFF).GetFuelLevel(), 65535.0);
    EXPECT_EQ(Epoch(24, 1000, 12).GetFuelValue(), 12);
    EXPECT_EQ(Epoch(25, 1000, 12).GetFuelValue(), 0);
    EXPECT_TRUE(Epoch(20).IsFuel());
    EXPECT_FALSE(Epoch(19).IsFuel());
    EXPECT_TRUE(Epoch(29).IsConsumption());
    EXPECT_FALSE(Epoch(30).IsConsumption());
}

TEST(MapEpochTest, FuelSensorChannels)
{
    // Kind 20 answers to channels 0 and 1 alike; from 21 on, the channel is the kind minus 19, up
    // to 24 for channel 5.
    EXPECT_TRUE(Epoch(20).IsFuelSensor(0));
    EXPECT_TRUE(Epoch(20).IsFuelSensor(1));
    EXPECT_TRUE(Epoch(21).IsFuelSensor(2));
    EXPECT_TRUE(Epoch(24).IsFuelSensor(5));
    EXPECT_FALSE(Epoch(20).IsFuelSensor(2));
    for (int k = 0; k < 256; ++k)
    {
        EXPECT_FALSE(Epoch(uint8_t(k)).IsFuelSensor(6)) << k;
        EXPECT_FALSE(Epoch(uint8_t(k)).IsFuelSensor(-1)) << k;
    }
}

TEST(MapEpochTest, Ignition)
{
    // Kinds 5 and 6 carry the state in the kind itself and ignore the value; kinds 30 to 39 are on
    // for exactly 1, so 2 counts as off.
    EXPECT_TRUE(Epoch(5, 1, 0).IsIgnitionOn());
    EXPECT_FALSE(Epoch(6, 1, 1).IsIgnitionOn());
    EXPECT_TRUE(Epoch(35, 1, 1).IsIgnitionOn());
    EXPECT_FALSE(Epoch(35, 1, 2).IsIgnitionOn());
    EXPECT_FALSE(Epoch(40, 1, 1).IsIgnitionOn());
    for (uint8_t k : {5, 6, 30, 39})
        EXPECT_TRUE(Epoch(k).IsIgnition()) << int(k);
    for (uint8_t k : {4, 7, 29, 40})
        EXPECT_FALSE(Epoch(k).IsIgnition()) << int(k);
}

TEST(MapEpochTest, OdometerTexts)
{
    // The number is rounded to a whole one before the digits are grouped in threes.
    EXPECT_EQ(CMapEpoch::getOdoStr(1234567.4), "1 234 567");
    EXPECT_EQ(CMapEpoch::getOdoStr(1234567.6), "1 234 568");
    EXPECT_EQ(CMapEpoch::getOdoStr(999), "999");
    EXPECT_EQ(CMapEpoch::getOdoStr(1000), "1 000");
    EXPECT_EQ(CMapEpoch::getOdoStr(0), "0");
}

TEST(MapEpochTest, FromStoredRecord)
{
    CEpochFullData fix;
    fix.t = 5000;
    // Coordinates are packed as degrees times 1,000,000 plus minutes times 10,000: 55,300,000 is
    // 55 deg 30 min, which must come out as 55.5.
    fix.lat = 55'000'000 + 30 * 10'000;  // 55 deg 30 min
    fix.lon = 37'000'000 + 15 * 10'000;  // 37 deg 15 min
    fix.pt = {111, -222};
    fix.wValue1 = 7;
    fix.wValue2 = 8;
    const CMapEpoch m = CMapEpoch::FromFullData(fix);
    EXPECT_EQ(m.nType, ET_OK);
    EXPECT_EQ(m.t, CTime32(5000));
    EXPECT_EQ(m.x, 111);
    EXPECT_EQ(m.y, -222);
    EXPECT_FLOAT_EQ(m.lat, 55.5f);
    EXPECT_FLOAT_EQ(m.lon, 37.25f);
    EXPECT_EQ(m.wValue1, 7);
    EXPECT_EQ(m.wValue2, 8);

    // Without a position the low byte of lon holds the kind. A zero there must not pass for a good
    // fix, so it becomes ET_NO_POSITION.
    CEpochFullData event;
    event.lon = ET_FUEL2;
    EXPECT_EQ(CMapEpoch::FromFullData(event).nType, ET_FUEL2);
    event.lon = 0x1200;  // kind byte 0 without position
    EXPECT_EQ(CMapEpoch::FromFullData(event).nType, ET_NO_POSITION);
}

}  // namespace
