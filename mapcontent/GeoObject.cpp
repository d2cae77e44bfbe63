#include "mapcontent/GeoObject.h"

#include "core/Cp1251.h"
#include "core/DumpContext.h"
#include "core/QelFile.h"
#include "mapcontent/GeoDict.h"

#include <array>
#include <cstring>

using namespace GeoDictFormat;

namespace {

// "Неизвестно" in Windows-1251: the text of every new object that has none of its own.
const char c_szUnknown[] = "\xCD\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xEE";

const char16_t* const c_placeWords[30] = {
    u"",
    u"обл.",
    u"р-н",
    u"г.",
    u"пос.гор.типа",
    u"раб.пос.",
    u"курортный пос.",
    u"кишлак",
    u"поселковый совет",
    u"дачный поселок",
    u"поселок при станции",
    u"насел. пункт",
    u"ж/д ст.",
    u"с.",
    u"местечко",
    u"д.",
    u"слобода",
    u"станция",
    u"станица",
    u"хутор",
    u"улус",
    u"пос.",
    u"разъезд",
    u"клх.",
    u"с\u0065льский округ",  // the stored word has a Latin "e"
    u"свх.",
    u"адм. округ",
    u"респ.",
    u"край",
    u"аул",
};

const char16_t* const c_directionWords[12] = {
    u"",           u"Белорусское", u"Горьковское",  u"Казанское",
    u"Киевское",   u"Курское",     u"Ленинградское", u"Павелецкое",
    u"Рижское",    u"Рязанское",   u"Савеловское",   u"Ярославское",
};

struct StreetWord
{
    const char16_t* full;
    const char16_t* abbreviation;
};

// The order matters: texts are abbreviated pair by pair in this order.
const StreetWord c_streetWords[c_nStreetTypeWords] = {
    {u"улица", u"ул."},
    {u"переулок", u"пер."},
    {u"проезд", u"пр."},
    {u"площадь", u"пл."},
    {u"набережная", u"наб."},
    {u"шоссе", u"ш."},
    {u"тупик", u"туп."},
    {u"бульвар", u"б-р"},
    {u"аллея", u"ал."},
    {u"проспект", u"просп."},
    {u"просека", u"просека"},
    {u"поселок", u"пос."},
    {u"микрорайон", u"м-рн"},
    {u"линия", u"линия"},
    {u"квартал", u"квартал"},
    {u"парк", u"парк"},
    {u"деревня", u"дер."},
    {u"МКАД", u"МКАД"},
    {u"город", u"город"},
    {u"пойма", u"пойма"},
    {u"дачный поселок", u"дач.пос."},
    {u"населенный пункт", u"нас. пункт"},
    {u"станция", u"ст."},
    {u"проектируемый проезд", u"пр.пр-д"},
    {u"проектируемый проезд", u"пр.пр-д"},
    {u"", u""}, {u"", u""}, {u"", u""}, {u"", u""}, {u"", u""}, {u"", u""}, {u"", u""}, {u"", u""},
};

const char* const c_typeNames[c_nTypeSlots] = {
    "",
    "Город федерального значения",
    "Административный округ города",
    "Городской район",
    "Станция метро",
    "Ж/Д станция",
    "Улица",
    "Направление (ж/д)",
    "", "", "", "", "", "", "", "", "", "", "", "",
    "Регион или область",
    "Район области",
    "Город областного подчинения",
    "Город районного подчинения",
    "Город обл. значения фед. подчинения",
    "Пос. гор. типа фед. подчинения",
    "Пос. гор. типа гор. подчинения",
    "Пос. гор. типа обл. знач. фед. подч.",
    "Сельский округ",
    "Деревня сельского округа",
    "Деревня городского подчинения",
    "Дереаня подчиненная пос. гор. типа",
};

QString Decode(const char* p, size_t n)
{
    return p && n ? Cp1251Decode(p, qsizetype(n)) : QString();
}

void Put16(char* p, uint16_t v)
{
    p[0] = char(v);
    p[1] = char(v >> 8);
}

void Put32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char(v >> (8 * i));
}

// The text bytes and their terminating zero (one zero byte when there is no text).
void WriteText(CQelFile& file, const char* p, size_t n)
{
    if (p && n)
        file.Write(p, n);
    const char zero = 0;
    file.Write(&zero, 1);
}

uint32_t CommonCode2(uint32_t a, uint32_t b)
{
    const uint32_t codes[2] = {a, b};
    return CommonAddressCode(codes, 2);
}

}  // namespace

QString GetPlaceWord(unsigned kind)
{
    return kind < std::size(c_placeWords) ? QString::fromUtf16(c_placeWords[kind]) : QString();
}

QString GetRailwayDirectionWord(unsigned direction)
{
    return direction < std::size(c_directionWords) ? QString::fromUtf16(c_directionWords[direction]) : QString();
}

QString GetStreetTypeWord(int index)
{
    return index >= 0 && index < c_nStreetTypeWords ? QString::fromUtf16(c_streetWords[index].full) : QString();
}

QString GetStreetTypeAbbreviation(int index)
{
    return index >= 0 && index < c_nStreetTypeWords ? QString::fromUtf16(c_streetWords[index].abbreviation)
                                                     : QString();
}

const char* GetGeoTypeName(unsigned type)
{
    return type < unsigned(c_nTypeSlots) ? c_typeNames[type] : "";
}

uint32_t CommonAddressCode(const uint32_t* pCodes, int nCount)
{
    if (nCount <= 0)
        return 0;
    for (uint32_t d : {1u, 1000u, 1000000u, 100000000u}) {
        const uint32_t p = pCodes[0] / d * d;
        if (p == 0)
            continue;
        bool bAll = true;
        for (int i = 1; i < nCount && bAll; ++i)
            bAll = pCodes[i] / d * d == p;
        if (bAll)
            return p;
    }
    return 0;
}

bool IsGeoPlace(const CGeoObject* pObject)
{
    return pObject && pObject->GetClass() == classPlace;
}

std::unique_ptr<CGeoObject> CreateGeoObject(uint8_t type)
{
    switch (ClassOfType(type)) {
    case classObject:
        return std::make_unique<CGeoObject>();
    case classPlace:
        return std::make_unique<CGeoPlace>(type);
    case classMetro:
        return std::make_unique<CGeoMetro>();
    case classRailwayStation:
        return std::make_unique<CGeoRailwayStat>();
    case classStreet:
        return std::make_unique<CGeoStreet>();
    case classDirection:
        return std::make_unique<CGeoDirection>();
    case classNone:
        break;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// CGeoObject

CGeoObject::CGeoObject() : CGeoObject(classObject, typeNone) {}

CGeoObject::CGeoObject(GeoClass cls, uint8_t type)
    : m_nType(type), m_pszName(c_szUnknown), m_nNameLen(uint8_t(sizeof(c_szUnknown) - 1)), m_class(cls)
{
}

CGeoObject::CGeoObject(const CGeoObject& other)
    : m_nId(other.m_nId),
      m_nType(other.m_nType),
      m_nKind(other.m_nKind),
      m_nCode(other.m_nCode),
      m_nDirection(other.m_nDirection),
      m_nExtra(other.m_nExtra),
      m_pszName(nullptr),
      m_nNameLen(other.m_nNameLen),
      m_rcBounds(other.m_rcBounds),
      m_class(other.m_class)
{
    m_pszName = CopyText(other.m_pszName, other.m_nNameLen, m_pNameBuf);
}

CGeoObject::~CGeoObject() = default;

const char* CGeoObject::CopyText(const char* p, size_t n, std::unique_ptr<char[]>& buf)
{
    buf.reset();
    if (!p || n == 0)
        return nullptr;
    buf = std::make_unique<char[]>(n + 1);
    std::memcpy(buf.get(), p, n);
    buf[n] = 0;
    return buf.get();
}

std::unique_ptr<CGeoObject> CGeoObject::Clone() const
{
    return std::unique_ptr<CGeoObject>(new CGeoObject(*this));
}

bool CGeoObject::AcceptsKind(uint8_t kind) const
{
    switch (m_nType) {
    case typeFederalCity:
    case typeCityOkrug:
    case typeCityDistrict:
    case typeRegion:
    case typeRegionDistrict:
        return true;
    case typeStreet:
        return kind >= 1 && kind <= 33 && kind != 11 && kind != 12 && kind != 13 && kind != 25 && kind != 28 &&
               kind != 29 && kind != 31;
    default:
        return false;
    }
}

bool CGeoObject::IsWithin(uint32_t code) const
{
    return CommonCode2(code, m_nCode) == code;
}

bool CGeoObject::Contains(uint32_t code) const
{
    return CommonCode2(code, m_nCode) == m_nCode;
}

QString CGeoObject::GetStoredName() const
{
    return Decode(m_pszName, m_nNameLen);
}

QByteArray CGeoObject::GetNameBytes() const
{
    return m_pszName ? QByteArray(m_pszName, m_nNameLen) : QByteArray();
}

QString CGeoObject::GetName() const
{
    return GetStoredName();
}

QString CGeoObject::GetShortName() const
{
    return GetStoredName();
}

QString CGeoObject::GetFullText(const CGeoDict&) const
{
    return GetName();
}

QString CGeoObject::GetParentText(const CGeoDict&) const
{
    return QString();
}

int CGeoObject::GetRecordSize() const
{
    return c_nBaseFixedSize + 1 + m_nNameLen;
}

bool CGeoObject::Bind(CGeoRecordReader& reader, uint32_t dwVersion)
{
    if (dwVersion >= c_dwRecordLengthVersion && !reader.Take(2))
        return false;
    // The first part of the fixed part names the type and with it the fixed part's size.
    CGeoRecordReader peek = reader;
    const char* pHead = peek.Take(c_nBaseFixedSize);
    if (!pHead)
        return false;
    const int nFixed = FixedSizeOfType(uint8_t(pHead[c_nPosType]), dwVersion);
    if (nFixed == 0)
        return false;
    const char* pFixed = reader.Take(size_t(nFixed));
    if (!pFixed)
        return false;
    ParseFixed(pFixed, nFixed);
    return BindTexts(reader);
}

bool CGeoObject::Read(CGeoRecordReader& reader, uint32_t dwVersion)
{
    if (!Bind(reader, dwVersion))
        return false;
    OwnTexts();
    return true;
}

void CGeoObject::ParseFixed(const char* p, int)
{
    m_nId = int32_t(GeoGet32(p + c_nPosId));
    m_nType = uint8_t(p[c_nPosType]);
    m_nKind = uint8_t(p[c_nPosKind]);
    m_nCode = GeoGet32(p + c_nPosCode);
    m_nDirection = uint8_t(p[c_nPosDirection]);
    m_nExtra = int16_t(GeoGet16(p + c_nPosExtra));
    m_nNameLen = uint8_t(p[c_nPosNameLen]);
    m_rcBounds.left = int32_t(GeoGet32(p + c_nPosBounds));
    m_rcBounds.top = int32_t(GeoGet32(p + c_nPosBounds + 4));
    m_rcBounds.width = int32_t(GeoGet32(p + c_nPosBounds + 8));
    m_rcBounds.height = int32_t(GeoGet32(p + c_nPosBounds + 12));
}

bool CGeoObject::BindTexts(CGeoRecordReader& reader)
{
    const char* p = reader.Take(size_t(m_nNameLen) + 1);
    if (!p)
        return false;
    m_pNameBuf.reset();
    m_pszName = p;
    return true;
}

void CGeoObject::OwnTexts()
{
    m_pszName = CopyText(m_pszName, m_nNameLen, m_pNameBuf);
}

void CGeoObject::WriteFixed(char* p) const
{
    Put32(p + c_nPosReserved, 0);
    Put32(p + c_nPosId, uint32_t(m_nId));
    p[c_nPosType] = char(m_nType);
    p[c_nPosKind] = char(m_nKind);
    Put32(p + c_nPosCode, m_nCode);
    p[c_nPosDirection] = char(m_nDirection);
    Put16(p + c_nPosExtra, uint16_t(m_nExtra));
    Put32(p + c_nPosName, 0);
    p[c_nPosNameLen] = char(m_pszName ? m_nNameLen : 0);
    Put32(p + c_nPosBounds, uint32_t(m_rcBounds.left));
    Put32(p + c_nPosBounds + 4, uint32_t(m_rcBounds.top));
    Put32(p + c_nPosBounds + 8, uint32_t(m_rcBounds.width));
    Put32(p + c_nPosBounds + 12, uint32_t(m_rcBounds.height));
}

void CGeoObject::WriteTexts(CQelFile& file) const
{
    WriteText(file, m_pszName, m_nNameLen);
}

void CGeoObject::Write(CQelFile& file) const
{
    char length[2];
    Put16(length, uint16_t(GetRecordSize()));
    file.Write(length, 2);
    char fixed[c_nStreetFixedSize] = {};
    WriteFixed(fixed);
    file.Write(fixed, size_t(FixedSizeOfType(m_nType, c_dwRecordLengthVersion)));
    WriteTexts(file);
}

void CGeoObject::Dump(CDumpContext& dc) const
{
    dc << QString::asprintf("%li\t%i\t%i\t%lu\t%i\t%i\t%s\t%i\t%i\t%i\t%i\n", long(m_nId), int(m_nType),
                            int(m_nKind), (unsigned long)m_nCode, int(m_nDirection), int(m_nExtra),
                            GetStoredName().toUtf8().constData(), int(m_rcBounds.left), int(m_rcBounds.top),
                            int(m_rcBounds.width), int(m_rcBounds.height));
}

// ---------------------------------------------------------------------------------------------
// CGeoPlace

CGeoPlace::CGeoPlace(uint8_t type) : CGeoObject(classPlace, type) {}

std::unique_ptr<CGeoObject> CGeoPlace::Clone() const
{
    return std::unique_ptr<CGeoObject>(new CGeoPlace(*this));
}

QString CGeoPlace::GetName() const
{
    const QString word = GetPlaceWord(m_nKind);
    const QString name = GetStoredName();
    if (m_nKind == 1 || m_nKind == 2 || m_nKind == 24 || m_nKind == 28)
        return m_nCode >= 100000000u ? name : name + u' ' + word;
    return word + u' ' + name;
}

QString CGeoPlace::GetFullText(const CGeoDict& dict) const
{
    QString text = GetName();
    const QString parent = GetParentText(dict);
    if (!parent.isEmpty())
        text += QStringLiteral(", ") + parent;
    return text;
}

QString CGeoPlace::GetParentText(const CGeoDict& dict) const
{
    if (m_nCode % 1000 == 0)
        return QString();
    const CGeoPlace* pParent = dict.FindPlaceByCode(m_nCode / 1000 * 1000);
    return pParent ? pParent->GetName() : QString();
}

int CGeoPlace::GetRecordSize() const
{
    return c_nPlaceFixedSize + 1 + m_nNameLen;
}

void CGeoPlace::ParseFixed(const char* p, int nFixedSize)
{
    CGeoObject::ParseFixed(p, nFixedSize);
    m_nPlaceByte = nFixedSize > c_nPosPlaceByte ? uint8_t(p[c_nPosPlaceByte]) : 0;
}

void CGeoPlace::WriteFixed(char* p) const
{
    CGeoObject::WriteFixed(p);
    p[c_nPosPlaceByte] = char(m_nPlaceByte);
}

// ---------------------------------------------------------------------------------------------
// CGeoMetro, CGeoRailwayStat, CGeoDirection

CGeoMetro::CGeoMetro() : CGeoObject(classMetro, typeMetro) {}

std::unique_ptr<CGeoObject> CGeoMetro::Clone() const
{
    return std::unique_ptr<CGeoObject>(new CGeoMetro(*this));
}

QString CGeoMetro::GetName() const
{
    return QStringLiteral("м. ") + GetStoredName();
}

CGeoRailwayStat::CGeoRailwayStat() : CGeoObject(classRailwayStation, typeRailwayStation) {}

std::unique_ptr<CGeoObject> CGeoRailwayStat::Clone() const
{
    return std::unique_ptr<CGeoObject>(new CGeoRailwayStat(*this));
}

QString CGeoRailwayStat::GetFullText(const CGeoDict&) const
{
    return GetStoredName() + QStringLiteral(", ") + GetRailwayDirectionWord(m_nDirection);
}

QString CGeoRailwayStat::GetParentText(const CGeoDict&) const
{
    return GetRailwayDirectionWord(m_nDirection);
}

CGeoDirection::CGeoDirection() : CGeoObject(classDirection, typeDirection) {}

std::unique_ptr<CGeoObject> CGeoDirection::Clone() const
{
    return std::unique_ptr<CGeoObject>(new CGeoDirection(*this));
}

QString CGeoDirection::GetName() const
{
    return GetStoredName() + QStringLiteral(" напр.");
}

// ---------------------------------------------------------------------------------------------
// CGeoStreet

CGeoStreet::CGeoStreet() : CGeoObject(classStreet, typeStreet) {}

CGeoStreet::CGeoStreet(const CGeoStreet& other)
    : CGeoObject(other),
      m_nFullNameLen(other.m_nFullNameLen),
      m_nShortLabelLen(other.m_nShortLabelLen),
      m_nStreetByte(other.m_nStreetByte),
      m_nPlaceCodes(other.m_nPlaceCodes),
      m_nBuildingsPos(other.m_nBuildingsPos),
      m_nBuildings(other.m_nBuildings)
{
    m_pszFullName = CopyText(other.m_pszFullName, other.m_nFullNameLen, m_pFullBuf);
    m_pszShortLabel = CopyText(other.m_pszShortLabel, other.m_nShortLabelLen, m_pShortBuf);
    m_pnPlaceCodes = CopyText(other.m_pnPlaceCodes, size_t(other.m_nPlaceCodes) * 4, m_pCodesBuf);
}

std::unique_ptr<CGeoObject> CGeoStreet::Clone() const
{
    return std::unique_ptr<CGeoObject>(new CGeoStreet(*this));
}

QString CGeoStreet::GetFullName() const
{
    return Decode(m_pszFullName, m_nFullNameLen);
}

QString CGeoStreet::GetShortLabel() const
{
    return Decode(m_pszShortLabel, m_nShortLabelLen);
}

uint32_t CGeoStreet::GetPlaceCode(int i) const
{
    return m_pnPlaceCodes && i >= 0 && i < m_nPlaceCodes ? GeoGet32(m_pnPlaceCodes + 4 * i) : 0;
}

bool CGeoStreet::IsWithin(uint32_t code) const
{
    if (!m_pnPlaceCodes || m_nPlaceCodes == 0)
        return CGeoObject::IsWithin(code);
    for (int i = 0; i < m_nPlaceCodes; ++i) {
        if (CommonCode2(code, GetPlaceCode(i)) == code)
            return true;
    }
    return false;
}

QString CGeoStreet::GetName() const
{
    return GetFullName();
}

QString CGeoStreet::GetShortName() const
{
    const QString full = GetFullName();
    if (full.isEmpty())
        return QString();
    for (const StreetWord& w : c_streetWords) {
        const QString word = QString::fromUtf16(w.full);
        if (word.isEmpty() || !full.contains(word))
            continue;
        QString rest = full;
        rest.remove(word);
        return rest.trimmed() + u' ' + QString::fromUtf16(w.abbreviation);
    }
    return full;
}

const CGeoPlace* CGeoStreet::FindOwnPlace(const CGeoDict& dict) const
{
    if (!m_pnPlaceCodes || m_nPlaceCodes == 0)
        return nullptr;
    std::array<uint32_t, 256> codes;
    for (int i = 0; i < m_nPlaceCodes; ++i)
        codes[size_t(i)] = GetPlaceCode(i);
    return dict.FindPlaceByCode(CommonAddressCode(codes.data(), m_nPlaceCodes));
}

QString CGeoStreet::GetFullText(const CGeoDict& dict) const
{
    const CGeoPlace* pPlace = FindOwnPlace(dict);
    if (!pPlace)
        return GetName();
    QString text = GetFullName() + QStringLiteral(", ") + pPlace->GetName();
    for (const StreetWord& w : c_streetWords) {
        const QString word = QString::fromUtf16(w.full);
        if (!word.isEmpty())
            text.replace(word, QString::fromUtf16(w.abbreviation));
    }
    return text;
}

QString CGeoStreet::GetParentText(const CGeoDict& dict) const
{
    const CGeoPlace* pPlace = FindOwnPlace(dict);
    return pPlace ? pPlace->GetName() : QString();
}

int CGeoStreet::GetRecordSize() const
{
    return c_nStreetFixedSize + 3 + m_nNameLen + m_nFullNameLen + m_nShortLabelLen + 4 * m_nPlaceCodes;
}

void CGeoStreet::ParseFixed(const char* p, int nFixedSize)
{
    CGeoObject::ParseFixed(p, nFixedSize);
    m_nFullNameLen = uint8_t(p[c_nPosFullNameLen]);
    m_nShortLabelLen = uint8_t(p[c_nPosShortLabelLen]);
    m_nStreetByte = uint8_t(p[c_nPosStreetByte]);
    m_nPlaceCodes = uint8_t(p[c_nPosPlaceCodeCount]);
    m_nBuildingsPos = GeoGet32(p + c_nPosBuildingsPos);
    m_nBuildings = int16_t(GeoGet16(p + c_nPosBuildings));
}

bool CGeoStreet::BindTexts(CGeoRecordReader& reader)
{
    if (!CGeoObject::BindTexts(reader))
        return false;
    const char* pFull = reader.Take(size_t(m_nFullNameLen) + 1);
    const char* pShort = pFull ? reader.Take(size_t(m_nShortLabelLen) + 1) : nullptr;
    const char* pCodes = pShort ? reader.Take(size_t(m_nPlaceCodes) * 4) : nullptr;
    if (!pCodes)
        return false;
    m_pFullBuf.reset();
    m_pShortBuf.reset();
    m_pCodesBuf.reset();
    m_pszFullName = pFull;
    m_pszShortLabel = pShort;
    m_pnPlaceCodes = m_nPlaceCodes ? pCodes : nullptr;
    return true;
}

void CGeoStreet::OwnTexts()
{
    CGeoObject::OwnTexts();
    m_pszFullName = CopyText(m_pszFullName, m_nFullNameLen, m_pFullBuf);
    m_pszShortLabel = CopyText(m_pszShortLabel, m_nShortLabelLen, m_pShortBuf);
    m_pnPlaceCodes = CopyText(m_pnPlaceCodes, size_t(m_nPlaceCodes) * 4, m_pCodesBuf);
}

void CGeoStreet::WriteFixed(char* p) const
{
    CGeoObject::WriteFixed(p);
    Put32(p + c_nPosFullName, 0);
    p[c_nPosFullNameLen] = char(m_pszFullName ? m_nFullNameLen : 0);
    Put32(p + c_nPosShortLabel, 0);
    p[c_nPosShortLabelLen] = char(m_pszShortLabel ? m_nShortLabelLen : 0);
    p[c_nPosStreetByte] = char(m_nStreetByte);
    Put32(p + c_nPosPlaceCodes, 0);
    p[c_nPosPlaceCodeCount] = char(m_pnPlaceCodes ? m_nPlaceCodes : 0);
    Put32(p + c_nPosBuildingsPos, m_nBuildingsPos);
    Put16(p + c_nPosBuildings, uint16_t(m_nBuildings));
}

void CGeoStreet::WriteTexts(CQelFile& file) const
{
    CGeoObject::WriteTexts(file);
    WriteText(file, m_pszFullName, m_nFullNameLen);
    WriteText(file, m_pszShortLabel, m_nShortLabelLen);
    if (m_pnPlaceCodes && m_nPlaceCodes)
        file.Write(m_pnPlaceCodes, size_t(m_nPlaceCodes) * 4);
}

void CGeoStreet::Dump(CDumpContext& dc) const
{
    dc << QString::asprintf("%li\t%i\t%i\t%lu\t%i\t%i\t%s\t%s\t%i\n", long(m_nId), int(m_nType), int(m_nKind),
                            (unsigned long)m_nCode, int(m_nDirection), int(m_nExtra),
                            GetStoredName().toUtf8().constData(), GetFullName().toUtf8().constData(),
                            int(m_nStreetByte));
}
