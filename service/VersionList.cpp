/*
 * Looks up quoted strings in the version list and turns such strings into values that can be
 * compared. A lookup hands back raw text, so the caller has to pick the parser that fits it. The
 * two version parsers accept whatever they get and read missing or non-numeric parts as 0, while
 * the time stamp parser can refuse its text.
 */
#include "VersionList.h"

#include "core/Cp1251.h"

#include <QStringList>
#include <ctime>

namespace {

// The number at the start of the text up to the first character that is no digit.
uint32_t LeadingNumber(const QString& text)
{
    uint32_t n = 0;
    for (QChar c : text)
    {
        if (c < u'0' || c > u'9')
            break;
        n = n * 10 + uint32_t(c.unicode() - u'0');
    }
    return n;
}

}  // namespace

bool IsVersionAtLeast(const CFileVersion& a, const CFileVersion& b)
{
    if (a.dwMS != b.dwMS)
        return a.dwMS > b.dwMS;
    return a.dwLS >= b.dwLS;
}

CFileVersion ParseProgramVersion(const QString& text)
{
    const QStringList parts = text.split(u'.');
    uint32_t n[4] = {};
    // Surplus parts are ignored and absent ones stay 0, so "2.5" gives dwMS 0x00020005 and dwLS 0.
    // The modulo keeps a number from spilling into its neighbour's 16 bits.
    for (int i = 0; i < 4 && i < parts.size(); i++)
        n[i] = LeadingNumber(parts[i].trimmed()) % 65536;
    return CFileVersion{(n[0] << 16) | n[1], (n[2] << 16) | n[3]};
}

QString FormatProgramVersion(const CFileVersion& v)
{
    return QString::asprintf("%d.%d.%d.%d", int(v.dwMS >> 16), int(v.dwMS & 0xFFFF), int(v.dwLS >> 16),
                             int(v.dwLS & 0xFFFF));
}

uint32_t ParseDictVersion(const QString& text)
{
    const QStringList parts = text.split(u'.');
    // value() yields an empty string past the end, so "7" parses like "7.0" and gives 458752.
    const uint32_t a = LeadingNumber(parts.value(0).trimmed()) % 65536;
    const uint32_t b = LeadingNumber(parts.value(1).trimmed()) % 65536;
    return (a << 16) | b;
}

std::optional<CTime32> ParseGeoStamp(const QString& text)
{
    // Day '.' month '.' year ' ' hour ':' minute ':' second.
    int fields[6] = {};
    const char seps[5] = {'.', '.', ' ', ':', ':'};
    int pos = 0;
    for (int i = 0; i < 6; i++)
    {
        // The text is not trimmed here, so a space right after a separator makes the field 0.
        fields[i] = int(LeadingNumber(text.mid(pos)));
        if (i == 5)
            break;
        const int next = int(text.indexOf(QLatin1Char(seps[i]), pos));
        if (next < 0)
            return std::nullopt;
        pos = next + 1;
    }
    int year = fields[2];
    if (year < 2000)
        year += 2000;
    std::tm tm{};
    tm.tm_mday = fields[0];
    tm.tm_mon = fields[1] - 1;
    tm.tm_year = year - 1900;
    tm.tm_hour = fields[3];
    tm.tm_min = fields[4];
    tm.tm_sec = fields[5];
    if (fields[0] < 1 || fields[0] > 31 || fields[1] < 1 || fields[1] > 12 || fields[3] > 23 || fields[4] > 59 ||
        fields[5] > 60)
        return std::nullopt;
    // timegm takes the fields as UTC; subtracting three hours turns 03:00:00 service time into
    // 00:00:00 UTC.
    const long long t = (long long)timegm(&tm) - 3 * 3600;
    if (t < INT32_MIN || t > INT32_MAX)
        return std::nullopt;
    return CTime32(int32_t(t));
}

CVersionList::CVersionList(const QByteArray& text)
{
    QByteArray joined = text;
    joined.replace("\n", "");
    m_strText = Cp1251Decode(joined);
}

bool CVersionList::Find(const QString& key, QString& value) const
{
    const int pos = int(m_strText.indexOf(key));
    if (pos < 0)
        return false;
    // Text between the key and its opening quote is skipped, whatever it is.
    const int q1 = int(m_strText.indexOf(u'"', pos + key.size()));
    if (q1 < 0)
        return false;
    const int q2 = int(m_strText.indexOf(u'"', q1 + 1));
    if (q2 < 0)
        return false;
    value = m_strText.mid(q1 + 1, q2 - q1 - 1);
    return true;
}
