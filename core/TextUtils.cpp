/*
 * Splits and escapes strings and writes numbers as text without depending on the format parser for
 * the common cases. Integers and fixed-point values go through std::to_chars or plain digit
 * arithmetic. CTextBuilder collects the pieces in its fixed buffer, each call appending behind the
 * previous one, and AppendFixed is a thin wrapper over it. The decimal point is looked up at each
 * use, so a change of numeric locale takes effect at once.
 */
#include "TextUtils.h"

#include "Cp1251.h"
#include "QelArchive.h"

#include <charconv>
#include <langinfo.h>
#include <limits>
#include <cmath>
#include <cstring>

int SplitString(const QString& text, QChar delimiter, QStringList& pieces)
{
    pieces.clear();
    qsizetype start = 0;
    const qsizetype n = text.size();
    // A start equal to n is allowed and adds nothing; the step past end then finishes the loop.
    // "a,,b," gives "a" and "b".
    while (start <= n)
    {
        qsizetype end = text.indexOf(delimiter, start);
        if (end < 0)
            end = n;
        if (end > start)
            pieces.append(text.mid(start, end - start));
        start = end + 1;
    }
    return int(pieces.size());
}

QString FormatNumberInstrumental(int32_t n)
{
    // The remainder takes the sign of n, so a negative number matches no ending and is written
    // bare: -3 gives "-3".
    const int r = n % 10;
    const char* pattern = "%i";
    if (n < 5)
    {
        if (r == 1)
            pattern = "%i-им";
        else if (r >= 2 && r <= 4)
            pattern = "%i-мя";
    }
    else if (n <= 20)
    {
        // From 5 to 20 the last digit does not matter; above that it decides again: 21 gives
        // "21-им", 27 gives "27-тью".
        pattern = "%i-тью";
    }
    else if (r == 1)
    {
        pattern = "%i-им";
    }
    else if (r >= 2 && r <= 4)
    {
        pattern = "%i-мя";
    }
    else if (r >= 5)
    {
        pattern = "%i-тью";
    }
    return QString::asprintf(pattern, n);
}

uint64_t GetArchiveStringSize(const QString& text)
{
    // Encoded first because the prefix size depends on the byte count, not on the QString's
    // length.
    const uint64_t n = uint64_t(Cp1251Encode(text).size());
    return n + uint64_t(CQelArchive::StringPrefixSize(n));
}

int RoundToInt(double x)
{
    const double c = std::ceil(x);
    const double f = std::floor(x);
    // The strict comparison sends a tie to the floor. The rounded value must fit an int, as
    // converting a larger one or NaN is undefined.
    return int(c - x < x - f ? c : f);
}

namespace {

// "%.Nf" with a point: false when to_chars cannot write it.
bool WriteFixed(double v, int nDecimals, char* buf, size_t cap, std::string_view& out)
{
    // Fixed notation with a precision is written as printf writes it ("inf", "nan" too).
    const auto r = std::to_chars(buf, buf + cap, v, std::chars_format::fixed, nDecimals);
    if (r.ec != std::errc())
        return false;
    // The view points into buf and is valid only as long as that is.
    out = std::string_view(buf, size_t(r.ptr - buf));
    return true;
}

// The numeric locale's decimal point, as printf takes it.
const char* DecimalPoint()
{
    return nl_langinfo(RADIXCHAR);
}

} // namespace

void AppendInt(QString& text, int64_t n)
{
    // The longest value, the lowest int64_t, takes 20 characters, so the conversion cannot run out
    // of room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    text.append(QLatin1StringView(buf, r.ptr - buf));
}

void AppendInt02(QString& text, int n)
{
    // Negative numbers need no padding: the sign already fills the second place, as in "-5".
    if (n >= 0 && n < 10)
    {
        const char buf[2] = {'0', char('0' + n)};
        text.append(QLatin1StringView(buf, 2));
    }
    else
        AppendInt(text, n);
}

void AppendFixed(QString& text, double v, int nDecimals)
{
    CTextBuilder b;
    b.Fixed(v, nDecimals);
    text.append(b.Take());
}

CTextBuilder& CTextBuilder::Int(int64_t n)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    return Latin1(std::string_view(buf, size_t(r.ptr - buf)));
}

CTextBuilder& CTextBuilder::Point()
{
    const char* point = DecimalPoint();
    // A single ASCII byte such as ',' is appended directly; a longer or non-ASCII point has to be
    // decoded first.
    if (point[0] != 0 && point[1] == 0 && static_cast<unsigned char>(point[0]) < 0x80)
        return Latin1(std::string_view(point, 1));
    const QString text = QString::fromLocal8Bit(point);
    return Text(std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()), size_t(text.size())));
}

CTextBuilder& CTextBuilder::Fixed(double v, int nDecimals)
{
    // Most values are written from their scaled and rounded whole number: printf's exact
    // rounding gives the same unless the scaled value lies within its own rounding error of
    // halfway.
    static constexpr uint64_t c_aScale[] = {1, 10, 100, 1000};
    const double a = std::fabs(v);
    // Below 1e12 the scaled value stays under 1e15, where a double still holds whole numbers
    // exactly. NaN and infinity fail the comparison and take the general path.
    if (nDecimals >= 0 && nDecimals <= 3 && a < 1e12)
    {
        const double scaled = a * double(c_aScale[nDecimals]);
        const double whole = std::floor(scaled);
        const double frac = scaled - whole;
        // The margin grows with the value, as its rounding error does. 0.125 with two decimals
        // scales to 12.5, a tie, and is left to to_chars, which gives "0.12".
        if (std::fabs(frac - 0.5) > 4 * std::numeric_limits<double>::epsilon() * (scaled + 1))
        {
            // Rounding before the split lets a carry reach the whole part: 9.999 with two decimals
            // becomes 1000 and is written "10.00".
            const uint64_t n = uint64_t(whole) + (frac > 0.5 ? 1 : 0);
            // The sign bit is tested because n comes from the absolute value: -0.001 with two
            // decimals gives "-0.00", as printf does.
            if (std::signbit(v))
                Latin1("-");
            Int(int64_t(n / c_aScale[nDecimals]));
            if (nDecimals == 0)
                return *this;
            Point();
            char decimals[3];
            uint64_t rest = n % c_aScale[nDecimals];
            // Filled from the right so that leading zeros are kept: a rest of 5 with two decimals
            // gives "05".
            for (int i = nDecimals - 1; i >= 0; --i, rest /= 10)
                decimals[i] = char('0' + rest % 10);
            return Latin1(std::string_view(decimals, size_t(nDecimals)));
        }
    }
    // The largest double has 309 digits before the point, which leaves room for a sign, the point
    // and 89 decimals; longer results go through asprintf.
    char buf[400];
    std::string_view s;
    if (!WriteFixed(v, nDecimals, buf, sizeof buf, s))
    {
        const QString text = QString::asprintf("%.*f", nDecimals, v);
        return Text(std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()), size_t(text.size())));
    }
    const size_t at = s.find('.');
    // There is no point with zero decimals, nor in "inf" and "nan".
    if (at == std::string_view::npos)
        return Latin1(s);
    Latin1(s.substr(0, at));
    Point();
    return Latin1(s.substr(at + 1));
}

QString EscapeHtml(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the source, so the & of an inserted entity is not escaped again. Text that is
    // already escaped does change: "&lt;" becomes "&amp;lt;".
    for (QChar ch : text)
    {
        switch (ch.unicode())
        {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += ch;
        }
    }
    return out;
}
