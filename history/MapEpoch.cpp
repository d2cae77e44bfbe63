/*
 * Interprets the kind byte and the two values of a map record: display name, time of the reading,
 * fuel level and ignition state. The tests compare the kind with ranges of EpochType, so they rely
 * on the channels of one sort having consecutive numbers, as the name table relies on its order.
 * The odometer formatter stands apart and works on a plain number.
 */
#include "history/MapEpoch.h"

#include "history/EpochFullData.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace {

// Names of the kinds 0 to 83, indexed by the kind.
const char* const c_aEpochTypeNames[ET_COUNT] = {
    "Ok",
    "Нет GPS/GLO позиции",
    "GPS/GLO приемник не отвечает",
    "Питание включено",
    "Питание выключено",
    "Зажигание включено",
    "Зажигание выключено",
    "Зарядка аккумулятора началась",
    "Зарядка аккумулятора завершена",
    "Уровень заряда аккумулятора",
    "Количество циклов заряда/разряда аккумулятора",
    "Тестовое сообщение",
    "Температура",
    "Температура 2", "Температура 3", "Температура 4", "Температура 5",
    "Температура 6", "Температура 7", "Температура 8",
    "Топливо 1", "Топливо 2", "Топливо 3", "Топливо 4", "Топливо 5",
    "Расход 1", "Расход 2", "Расход 3", "Расход 4", "Расход 5",
    "Зажигание 1", "Зажигание 2", "Зажигание 3", "Зажигание 4", "Зажигание 5",
    "Зажигание 6", "Зажигание 7", "Зажигание 8", "Зажигание 9", "Зажигание 10",
    "Привод стрелы крана",
    "Цифровая шина 2", "Цифровая шина 3", "Цифровая шина 4",
    "Частота 1", "Частота 2", "Частота 3", "Частота 4",
    "Обороты", "Обороты 2", "Обороты 3", "Обороты 4",
    "Тревога",
    "Нагрузка на ось", "Нагрузка на ось 2", "Нагрузка на ось 3", "Нагрузка на ось 4", "Нагрузка на ось 5",
    "Напряжение", "Напряжение 2", "Напряжение 3", "Напряжение 4", "Напряжение 5",
    "Сила тока", "Сила тока 2", "Сила тока 3", "Сила тока 4", "Сила тока 5",
    "Одометр 1", "Одометр 2", "Одометр 3", "Одометр 4", "Одометр 5",
    "Полный расход", "Полный расход 2", "Полный расход 3", "Полный расход 4", "Полный расход 5",
    "Моточасы", "Моточасы 2", "Моточасы 3", "Моточасы 4", "Моточасы 5",
    "Диагностика",
};

// Digit groups of three separated by a blank; the decimal point stays the classic one.
class CDotted : public std::numpunct<char>
{
protected:
    // With the grouping below, 1234567 is written as 1 234 567.
    char do_thousands_sep() const override { return ' '; }
    // One character of value 3, a group size and not the digit '3'; the last size given repeats
    // for all higher groups.
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

QString GetEpochTypeName(uint8_t nKind)
{
    if (nKind == ET_UNKNOWN)
        return QStringLiteral("Unknown epoch");
    // ET_COUNT is also the table's length, so this test keeps the index inside it.
    if (nKind < ET_COUNT)
        return QString::fromUtf8(c_aEpochTypeNames[nKind]);
    return QString::number(nKind);
}

QString CMapEpoch::GetTypeName() const
{
    return GetEpochTypeName(nType);
}

CTime32 CMapEpoch::GetValueTime() const
{
    // In this range the second value is an age: a record of 12:00:00 with wValue2 = 90 was
    // measured at 11:58:30. Other kinds may use the value differently, so their time is left
    // alone.
    if (nType >= ET_FUEL1 && nType <= ET_DIGITAL_BUS4)
        return t - CTimeSpan32(int32_t(wValue2));
    return t;
}

double CMapEpoch::GetFuelLevel() const
{
    return IsFuel() ? double(wValue1) : std::numeric_limits<double>::quiet_NaN();
}

uint16_t CMapEpoch::GetFuelValue() const
{
    // Zero is returned for other kinds as well as for a reading of 0; GetFuelLevel tells the two
    // apart by its NaN.
    return IsFuel() ? wValue1 : 0;
}

bool CMapEpoch::IsFuel() const
{
    return nType >= ET_FUEL1 && nType <= ET_FUEL5;
}

bool CMapEpoch::IsFuelSensor(int n) const
{
    // Channel 1 gives 20 and channel 5 gives 24. For n = 6 the sum is 25, a consumption kind,
    // which the range test below refuses.
    const uint8_t kind = n == 0 ? uint8_t(ET_FUEL1) : uint8_t(n + 19);
    return kind >= ET_FUEL1 && kind <= ET_FUEL5 && nType == kind;
}

bool CMapEpoch::IsConsumption() const
{
    return nType >= ET_CONSUMPTION1 && nType <= ET_CONSUMPTION5;
}

bool CMapEpoch::IsIgnition() const
{
    return nType == ET_IGNITION_ON || nType == ET_IGNITION_OFF || (nType >= ET_IGNITION1 && nType <= ET_IGNITION10);
}

bool CMapEpoch::IsIgnitionOn() const
{
    // Kind 5 says "on" by itself, while the numbered channels share one kind for both states and
    // carry the state in the first value, where 1 is on.
    return nType == ET_IGNITION_ON || (nType >= ET_IGNITION1 && nType <= ET_IGNITION10 && wValue1 == 1);
}

QString CMapEpoch::getOdoStr(double value)
{
    std::ostringstream out;
    // The locale takes ownership of the facet and deletes it with its last reference, so there is
    // no delete here.
    out.imbue(std::locale(std::locale::classic(), new CDotted));
    out.setf(std::ios::fixed, std::ios::floatfield);
    // With fixed notation this rounds to whole units: 1234567.8 becomes 1 234 568.
    out.precision(0);
    out << value;
    return QString::fromStdString(out.str());
}
