/*
 * Builds a names dictionary as bytes in memory, optionally writes it to disk, and generates a city
 * to fill one. SynthGeoCity adds objects through AddSynthGeoObject; BuildSynthGeoDict then
 * serialises them in file order and reports where the parts landed in a SynthGeoLayout. Street
 * records go into the object block with their house-list position and count still zero, since
 * these are known only once the block, index and lists have their final sizes. The house loop
 * patches them in place, so the offsets recorded earlier stay valid. The optional overrides
 * replace stored values without changing what else is written.
 */
#include "GeoDictSynth.h"

#include "core/Cp1251.h"

#include <QSaveFile>

#include <algorithm>

namespace {

// Types and their classes as the format defines them.
bool IsPlaceType(uint8_t t)
{
    // Type 0 is not a place, although HasClass accepts it through its t <= 7 test.
    return (t >= 1 && t <= 3) || (t >= 20 && t <= 31);
}

bool HasClass(uint8_t t)
{
    return t <= 7 || IsPlaceType(t);
}

// Appends little-endian values to a byte array it refers to but does not own, so a temporary such
// as Out{block} extends block itself. For example, U16(0x0102) appends 02 then 01.
struct Out
{
    QByteArray& b;
    void U8(uint8_t v) { b.append(char(v)); }
    void U16(uint16_t v)
    {
        b.append(char(v));
        b.append(char(v >> 8));
    }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.append(char(v >> (8 * i)));
    }
    // Cuts the text at 255 bytes and ends it with a zero byte. The length byte in the fixed part
    // is capped the same way and does not count the zero.
    void Text(const QByteArray& t)
    {
        b.append(t.left(255));
        b.append('\0');
    }
};

// Overwrites four existing bytes, low byte first. The array keeps its size, which the offsets
// already taken from it depend on.
void Patch32(QByteArray& b, qsizetype at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

void Patch16(QByteArray& b, qsizetype at, uint16_t v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}

constexpr uint32_t c_textSlot = 0xDEADBEEFu;  // the stored pointer slots hold anything

// Fixed part and texts of one record; the house-list position and count come later.
QByteArray RecordBody(const SynthGeoObject& o, uint32_t version)
{
    QByteArray b;
    Out out{b};
    out.U32(o.reserved);
    out.U32(uint32_t(o.id));
    out.U8(o.type);
    out.U8(o.kind);
    out.U32(o.code);
    out.U8(o.direction);
    out.U16(uint16_t(o.extra));
    out.U32(c_textSlot);
    out.U8(uint8_t(std::min<qsizetype>(o.name.size(), 255)));
    // The rectangle ends the part common to all types: 38 bytes from the reserved word through the
    // height. The type-specific fields follow it.
    out.U32(uint32_t(o.left));
    out.U32(uint32_t(o.top));
    out.U32(uint32_t(o.width));
    out.U32(uint32_t(o.height));
    if (IsPlaceType(o.type)) {
        // Only version words 0 and 1 drop the place byte, and only for types 1 to 3, 20 and 21.
        // SynthGeoFixedSize repeats this condition, so the two must change together.
        const bool bOldShort = version < 2 && (o.type <= 3 || o.type == 20 || o.type == 21);
        if (!bOldShort)
            out.U8(o.placeByte);
    } else if (o.type == 6) {
        out.U32(c_textSlot);
        out.U8(uint8_t(std::min<qsizetype>(o.fullName.size(), 255)));
        out.U32(c_textSlot);
        out.U8(uint8_t(std::min<qsizetype>(o.shortLabel.size(), 255)));
        out.U8(o.streetByte);
        out.U32(c_textSlot);
        // The count is capped at 255 like the loop below that writes the codes, so the stored
        // number matches the codes that follow the texts.
        out.U8(uint8_t(std::min<size_t>(o.placeCodes.size(), 255)));
        // These two fields sit at offsets 54 and 58 of the fixed part: 38 common bytes plus 16 for
        // the street fields before them. BuildSynthGeoDict patches at these offsets, so a field
        // added or moved ahead of them must change the offsets there and the 60 in
        // SynthGeoFixedSize.
        out.U32(0);  // house-list position, patched
        out.U16(0);  // house count, patched
    }
    out.Text(o.name);
    if (o.type == 6) {
        out.Text(o.fullName);
        out.Text(o.shortLabel);
        for (size_t i = 0; i < std::min<size_t>(o.placeCodes.size(), 255); ++i)
            out.U32(o.placeCodes[i]);
    }
    return b;
}

// Unlike the texts of an object record, the house text has a length byte in front and no zero at
// its end. A house takes 21 bytes plus its text, and one more for the flags from format 5 on.
QByteArray BuildingRecord(const SynthGeoBuilding& h, int32_t streetId, uint32_t formatVersion)
{
    QByteArray b;
    Out out{b};
    out.U32(uint32_t(h.id));
    out.U32(uint32_t(h.streetId.value_or(streetId)));
    out.U32(h.value);
    out.U32(uint32_t(h.x));
    out.U32(uint32_t(h.y));
    const QByteArray text = h.text.left(255);
    out.U8(uint8_t(text.size()));
    b.append(text);
    if (formatVersion >= 5)
        out.U8(h.flags);
    return b;
}

}  // namespace

int SynthGeoFixedSize(uint8_t type, uint32_t version)
{
    // Sizes leave out the length word before the record and the texts and place codes after the
    // fixed part.
    if (!HasClass(type))
        return 0;
    if (type == 6)
        return 60;
    if (IsPlaceType(type))
        return (version < 2 && (type <= 3 || type == 20 || type == 21)) ? 38 : 39;
    return 38;
}

QByteArray BuildSynthGeoDict(const SynthGeoDict& dict, SynthGeoLayout* pLayout)
{
    SynthGeoLayout layout;
    // The high half selects the lists and the house flags, while the record layout is decided by
    // the whole word. For 0x00050001 the format is 5, and the word is well above 2, so records
    // have a length word and places have their byte.
    const uint32_t formatVersion = dict.version >> 16;
    const size_t n = dict.objects.size();

    QByteArray block;
    for (const SynthGeoObject& o : dict.objects) {
        // Offsets count from the start of the file, hence the 20 bytes of header that are put in
        // front only at the end.
        layout.recordOffsets.push_back(uint32_t(20 + block.size()));
        const QByteArray body = RecordBody(o, dict.version);
        if (dict.version >= 2)
            Out{block}.U16(uint16_t(body.size()));
        // Taken after the length word, so from version word 2 on it is 2 more than the record
        // offset; for versions 0 and 1 the two are equal.
        layout.fixedOffsets.push_back(uint32_t(20 + block.size()));
        block.append(body);
    }
    layout.blockSize = uint32_t(block.size());

    QByteArray tail;  // everything behind the object block
    layout.buildIndexOffset = uint32_t(20 + block.size());
    tail.append(QByteArray(qsizetype(dict.buildIndexEntries) * 8, '\x11'));

    layout.listsOffset = uint32_t(20 + block.size() + tail.size());
    // The lists hold indexes into dict.objects, not object ids. Each is a 32-bit count followed by
    // its indexes, so an empty list still takes four bytes.
    if (formatVersion >= 3) {
        std::vector<int32_t> metro, streets, towns;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t t = dict.objects[i].type;
            if (t == 4)
                metro.push_back(int32_t(i));
            else if (t == 6)
                streets.push_back(int32_t(i));
            else if (t >= 22 && t <= 27)
                towns.push_back(int32_t(i));
        }
        // Names compare as unsigned bytes: with a signed char, Cyrillic letters in Windows-1251
        // (0xC0 and up) would sort before ASCII. The stable sort keeps towns of equal name in file
        // order.
        std::stable_sort(towns.begin(), towns.end(), [&](int32_t a, int32_t b) {
            const QByteArray& na = dict.objects[size_t(a)].name;
            const QByteArray& nb = dict.objects[size_t(b)].name;
            return std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end(),
                                                [](char x, char y) { return uint8_t(x) < uint8_t(y); });
        });
        for (const auto& list : {dict.metroList.value_or(metro), dict.streetList.value_or(streets),
                                 dict.townList.value_or(towns)}) {
            Out{tail}.U32(uint32_t(list.size()));
            for (int32_t v : list)
                Out{tail}.U32(uint32_t(v));
        }
    }
    tail.append(QByteArray(qsizetype(dict.gapBeforeBuildings), '\x22'));

    layout.buildingsOffset = uint32_t(20 + block.size() + tail.size());
    layout.buildingListPos.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const SynthGeoObject& o = dict.objects[i];
        if (o.type != 6)
            continue;
        // Taken before the houses are appended, so it is the position of this street's first
        // house. The block no longer grows here, which keeps the sum correct.
        const uint32_t pos = uint32_t(20 + block.size() + tail.size());
        for (const SynthGeoBuilding& h : o.buildings)
            tail.append(BuildingRecord(h, o.id, formatVersion));
        // A street without houses stores position 0. An override changes the stored number alone;
        // the houses are still written at pos.
        const uint32_t storedPos = o.buildingsPos.value_or(o.buildings.empty() ? 0 : pos);
        const int16_t storedCount = o.buildingCount.value_or(int16_t(o.buildings.size()));
        layout.buildingListPos[i] = storedPos;
        // Subtracting 20 turns the file offset back into an offset in block. For a street as the
        // first object with a length word, the fixed part is at 22 in the file and 2 in the block,
        // so the position goes to bytes 56 to 59 of the block.
        Patch32(block, qsizetype(layout.fixedOffsets[i] - 20 + 54), storedPos);
        Patch16(block, qsizetype(layout.fixedOffsets[i] - 20 + 58), uint16_t(storedCount));
    }

    QByteArray file;
    Out out{file};
    out.U32(dict.version);
    // The header words come from the real sizes unless overridden; an override leaves the block
    // and the index as they are.
    out.U32(dict.headerCount.value_or(uint32_t(n)));
    out.U32(dict.headerBlockSize.value_or(uint32_t(block.size())));
    out.U32(dict.headerIndexEntries.value_or(dict.buildIndexEntries));
    out.U32(0x33333333u);  // not read
    file.append(block);
    file.append(tail);
    layout.fileSize = uint32_t(file.size());
    if (pLayout)
        *pLayout = std::move(layout);
    return file;
}

bool WriteSynthGeoDictFile(const QString& path, const SynthGeoDict& dict, SynthGeoLayout* pLayout, QString* pError)
{
    const QByteArray bytes = BuildSynthGeoDict(dict, pLayout);
    QSaveFile file(path);
    // The target is replaced only by commit(). If an earlier step fails, the temporary file is
    // dropped and a file already at path stays as it was. The layout has been filled by then, even
    // when writing fails.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (pError)
            *pError = file.errorString();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// A city

namespace {

QByteArray W(const QString& text)
{
    return Cp1251Encode(text);
}

const char16_t* const c_roots[] = {
    u"Тверская",   u"Арбатская",  u"Садовая",    u"Лесная",    u"Полевая",   u"Речная",
    u"Школьная",   u"Заводская",  u"Парковая",   u"Советская", u"Пушкинская", u"Гагарина",
    u"Луговая",    u"Вокзальная", u"Мира",       u"Северная",  u"Южная",     u"Западная",
    u"Восточная",  u"Березовая",  u"Кленовая",   u"Озерная",   u"Садовническая", u"Строителей",
};
const char16_t* const c_streetWords[] = {u"улица", u"переулок", u"проезд", u"шоссе", u"бульвар",
                                          u"проспект", u"набережная", u"площадь", u"тупик"};
const char16_t* const c_houseSuffixes[] = {u"", u"а", u"б", u" корп. 1", u"/2", u" строение 3"};

}  // namespace

// The returned reference points into dict.objects, so adding another object may invalidate it.
// Finish filling one object before adding the next.
SynthGeoObject& AddSynthGeoObject(SynthGeoDict& dict, uint8_t type, int32_t id, uint8_t kind, uint32_t code,
                                  const QString& name, int32_t left, int32_t top, int32_t width, int32_t height)
{
    SynthGeoObject o;
    o.type = type;
    o.id = id;
    o.kind = kind;
    o.code = code;
    o.name = W(name);
    o.left = left;
    o.top = top;
    o.width = width;
    o.height = height;
    dict.objects.push_back(std::move(o));
    return dict.objects.back();
}

SynthGeoDict SynthGeoCity(const SynthGeoCityParams& p)
{
    SynthGeoDict d;
    d.version = p.version;
    d.buildIndexEntries = 16;
    // Positions are derived from the id and so repeat from run to run: id 1000 gives left 3000 and
    // top 9000.
    auto add = [&d](uint8_t type, int32_t id, uint8_t kind, uint32_t code, const QString& name) -> SynthGeoObject& {
        return AddSynthGeoObject(d, type, id, kind, code, name, int32_t(id % 997) * 1000, int32_t(id % 991) * 1000, 800,
                                 600);
    };

    add(1, 1, 3, 45000000, QStringLiteral("Москва"));
    std::vector<uint32_t> districts;
    for (int o = 0; o < p.okrugs; ++o) {
        // Okrug codes are 10000 apart and districts count up within them: the second district of
        // the first okrug gets 45010002.
        const uint32_t okrugCode = 45000000 + uint32_t(o + 1) * 1000 * 10;
        add(2, 100 + o, 26, okrugCode, QStringLiteral("Округ %1").arg(o + 1));
        for (int k = 0; k < p.districtsPerOkrug; ++k) {
            const uint32_t code = okrugCode + uint32_t(k + 1);
            add(3, 1000 + o * 100 + k, 2, code, QStringLiteral("Район %1-%2").arg(o + 1).arg(k + 1));
            districts.push_back(code);
        }
    }
    add(20, 2, 1, 46000000, QStringLiteral("Московская"));
    for (int t = 0; t < p.towns; ++t)
        add(uint8_t(22 + t % 6), 5000 + t, 3, 46000000 + uint32_t(t + 1) * 1000,
            QStringLiteral("%1ск").arg(QString::fromUtf16(c_roots[size_t(t) % std::size(c_roots)])).append(QString::number(t)));
    for (int r = 1; r <= 11; ++r)
        add(7, r, 0, 0, QStringLiteral("Направление %1").arg(r));
    for (int s = 0; s < p.railwayStations; ++s) {
        SynthGeoObject& o = add(5, 1 + s, 0, districts.empty() ? 0 : districts[size_t(s) % districts.size()],
                                QStringLiteral("Платформа %1").arg(s + 1));
        // Stays within 1 to 11, the ids of the direction objects added above.
        o.direction = uint8_t(1 + s % 11);
    }
    for (int m = 0; m < p.metroStations; ++m)
        add(4, 1 + m, 0, districts.empty() ? 0 : districts[size_t(m) % districts.size()],
            QStringLiteral("%1 %2").arg(QString::fromUtf16(c_roots[size_t(m) % std::size(c_roots)])).arg(m + 1));

    // House ids run on across streets, so no two houses of the city share one.
    int32_t houseId = 1;
    for (int s = 0; s < p.streets; ++s) {
        const QString root = QString::fromUtf16(c_roots[size_t(s) % std::size(c_roots)]) + QString::number(s);
        // The word changes after seven streets while the root changes with each one, which varies
        // the pairs; the number in root keeps the names distinct.
        const QString word = QString::fromUtf16(c_streetWords[size_t(s / 7) % std::size(c_streetWords)]);
        SynthGeoObject& o = add(6, 1 + s, uint8_t(1 + s % 30), 0, root);
        o.fullName = W(s % 2 ? root + u' ' + word : word + u' ' + root);
        o.shortLabel = W(root);
        if (!districts.empty()) {
            const size_t first = size_t(s) % districts.size();
            o.placeCodes.push_back(districts[first]);
            // Every third street also belongs to the next district, wrapping to the first after
            // the last. With a single district the same code is stored twice.
            if (s % 3 == 0)
                o.placeCodes.push_back(districts[(first + 1) % districts.size()]);
            o.code = o.placeCodes.front();
        }
        for (int h = 0; h < p.housesPerStreet; ++h) {
            SynthGeoBuilding b;
            b.id = houseId++;
            b.value = uint32_t(h);
            b.x = o.left + h * 10;
            b.y = o.top + h * 7;
            // Numbers run down while the houses are stored in rising id order: with 40 houses the
            // first is "40" and the second "39а". The file order is therefore not the order of the
            // house numbers.
            b.text = W(QString::number(p.housesPerStreet - h) +
                       QString::fromUtf16(c_houseSuffixes[size_t(h) % std::size(c_houseSuffixes)]));
            b.flags = uint8_t(h % 4 == 0);
            o.buildings.push_back(std::move(b));
        }
    }
    return d;
}
