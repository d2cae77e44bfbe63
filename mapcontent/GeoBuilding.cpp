/*
 * Keeps one house with a private copy of its text, reads it from the stored record and puts houses
 * in list order. Read and copying both go through SetText, which alone changes the text pointer,
 * its length and the owning buffer together. CompareHouseNumbers takes the leading number from the
 * raw bytes and decodes the texts only when the numbers tie.
 */
#include "mapcontent/GeoBuilding.h"

#include "core/Cp1251.h"
#include "mapcontent/GeoDictFormat.h"
#include "mapcontent/GeoObject.h"

#include <QCollator>
#include <QLocale>

#include <climits>
#include <cstring>

namespace {

const char c_szEmpty[] = "";

const QCollator& HouseCollator()
{
    static const QCollator collator = [] {
        QCollator c{QLocale(QLocale::Russian, QLocale::Russia)};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

}  // namespace

CGeoBuilding::CGeoBuilding() : m_pszText(c_szEmpty) {}

CGeoBuilding::CGeoBuilding(const CGeoBuilding& other) : m_pszText(c_szEmpty)
{
    *this = other;
}

// The text is copied through SetText because m_pszText must point into this object's own buffer,
// not the other's.
CGeoBuilding& CGeoBuilding::operator=(const CGeoBuilding& other)
{
    if (this == &other)
        return *this;
    m_nId = other.m_nId;
    m_nStreetId = other.m_nStreetId;
    m_nValue = other.m_nValue;
    m_ptMap = other.m_ptMap;
    m_nFlags = other.m_nFlags;
    SetText(other.GetTextBytes());
    return *this;
}

CGeoBuilding::~CGeoBuilding() = default;

void CGeoBuilding::Clear()
{
    m_nId = 0;
    m_nStreetId = 0;
    m_nValue = 0;
    m_ptMap = QPoint();
    m_nFlags = 0;
    SetText(QByteArray());
}

// The new buffer is filled before the old one is released, so text may view the current buffer.
// The cut at 255 keeps the length within its one-byte field.
void CGeoBuilding::SetText(const QByteArray& text)
{
    const size_t n = size_t(std::min<qsizetype>(text.size(), 255));
    if (n == 0) {
        m_pTextBuf.reset();
        m_pszText = c_szEmpty;
        m_nTextLen = 0;
        return;
    }
    auto buf = std::make_unique<char[]>(n + 1);
    std::memcpy(buf.get(), text.constData(), n);
    buf[n] = 0;
    m_pTextBuf = std::move(buf);
    m_pszText = m_pTextBuf.get();
    m_nTextLen = uint8_t(n);
}

bool CGeoBuilding::Read(CGeoRecordReader& reader, uint32_t nFormatVersion)
{
    // Fields are set only after every Take has succeeded, so a truncated record leaves the house
    // cleared, not half filled.
    Clear();
    const char* p = reader.Take(GeoDictFormat::c_nBuildingFixedSize);
    if (!p)
        return false;
    const uint8_t nLen = uint8_t(p[20]);
    const char* pText = reader.Take(nLen);
    if (!pText)
        return false;
    const char* pFlags = nullptr;
    if (nFormatVersion >= GeoDictFormat::c_nBuildingFlagsFormat && !(pFlags = reader.Take(1)))
        return false;
    m_nId = int32_t(GeoGet32(p));
    m_nStreetId = int32_t(GeoGet32(p + 4));
    m_nValue = GeoGet32(p + 8);
    m_ptMap = QPoint(int32_t(GeoGet32(p + 12)), int32_t(GeoGet32(p + 16)));
    SetText(QByteArray::fromRawData(pText, nLen));
    m_nFlags = pFlags ? uint8_t(*pFlags) : 0;
    return true;
}

QString CGeoBuilding::GetText() const
{
    return Cp1251Decode(m_pszText, m_nTextLen);
}

int32_t HouseNumberOf(const QByteArray& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool bNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        bNegative = text[i++] == '-';
    int64_t value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The cap one above INT_MAX leaves room for the sign: "-9999999999" gives -2147483648,
        // while "9999999999" gives 2147483647.
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT_MAX) + 1)
            value = int64_t(INT_MAX) + 1;  // saturated; more digits change nothing
    }
    if (bNegative)
        return int32_t(-value);
    return value > INT_MAX ? INT_MAX : int32_t(value);
}

// "9" comes before "10" by number; "10" and "10а" tie at 10 and go to the collator.
int CompareHouseNumbers(const CGeoBuilding& a, const CGeoBuilding& b)
{
    const int32_t na = HouseNumberOf(a.GetTextBytes());
    const int32_t nb = HouseNumberOf(b.GetTextBytes());
    if (na < nb)
        return -1;
    if (na > nb)
        return 1;
    return HouseCollator().compare(a.GetText(), b.GetText());
}
