/*
 * Maps text to and from Windows-1251 through one table, kUpper, for the bytes from 0x80 up; lower
 * bytes equal their Unicode values. The reverse map is derived from kUpper on first use and is
 * read-only afterwards, so a change to kUpper carries over to both directions. Encoding, and with
 * it comparison, looks characters up in the reverse map, while decoding indexes kUpper directly.
 */
#include "Cp1251.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Upper half of Windows-1251 (0x80..0xFF).
constexpr char16_t kUpper[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF: А..я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F};

// Reverse map for the characters of the upper half, built once.
struct ReverseTable
{
    // The size must stay above the highest code in kUpper, now U+2122: the constructor skips codes
    // beyond it, and they would then encode as "?". int16_t holds both bytes up to 0xFF and the -1
    // for no match.
    std::array<int16_t, 0x2200> map{};  // covers U+0000..U+21FF
    ReverseTable()
    {
        map.fill(-1);
        for (int i = 0; i < 128; ++i)
            map[i] = static_cast<int16_t>(i);
        for (int i = 0; i < 128; ++i)
            if (kUpper[i] < map.size())
                map[kUpper[i]] = static_cast<int16_t>(0x80 + i);
    }
};

const ReverseTable& Reverse()
{
    // A local static is initialised once even when several threads arrive together, so callers
    // need no lock.
    static const ReverseTable table;
    return table;
}

}  // namespace

char16_t Cp1251ToUnicode(unsigned char byte)
{
    return byte < 0x80 ? char16_t(byte) : kUpper[byte - 0x80];
}

int Cp1251FromUnicode(char16_t ch)
{
    const auto& r = Reverse().map;
    return ch < r.size() ? r[ch] : -1;
}

QByteArray Cp1251Encode(const QString& text)
{
    QByteArray out;
    // One byte per UTF-16 unit is the upper bound; each surrogate pair uses one byte less, and the
    // truncate below drops the excess.
    out.resize(text.size());
    char* dst = out.data();
    // constData, not utf16(): that may reallocate a shared literal to end it with a NUL, a
    // write that races with other threads reading the same text.
    const char16_t* src = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        char16_t ch = src[i];
        if (QChar::isHighSurrogate(ch) && i + 1 < text.size() && QChar::isLowSurrogate(src[i + 1]))
            ++i;  // one character outside the BMP becomes one "?"
        // For a pair, ch still holds the high half, which lies beyond the map and yields -1. A
        // lone surrogate takes the same way to "?". U+0416 finds 0xC6.
        int b = ch < 0x80 ? int(ch) : Cp1251FromUnicode(ch);
        dst[n++] = b < 0 ? '?' : char(b);
    }
    out.truncate(n);
    return out;
}

QString Cp1251Decode(const char* data, qsizetype len)
{
    QString out(len, Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < len; ++i)
        dst[i] = Cp1251ToUnicode(static_cast<unsigned char>(data[i]));
    return out;
}

QString Cp1251Decode(const QByteArray& bytes)
{
    return Cp1251Decode(bytes.constData(), bytes.size());
}

// Characters without a Windows-1251 form all become "?" and so compare equal to each other and to
// a real "?".
int Cp1251Compare(const QString& a, const QString& b)
{
    const QByteArray ba = Cp1251Encode(a);
    const QByteArray bb = Cp1251Encode(b);
    const qsizetype n = std::min(ba.size(), bb.size());
    // memcmp compares unsigned bytes, so Cyrillic sorts after ASCII, and U+0401 (0xA8) before
    // U+0410 (0xC0).
    int c = std::memcmp(ba.constData(), bb.constData(), size_t(n));
    if (c != 0)
        return c < 0 ? -1 : 1;
    // With an equal common part, the shorter text comes first.
    return ba.size() == bb.size() ? 0 : (ba.size() < bb.size() ? -1 : 1);
}
