#include "TextUtils.h"

#include "Cp1251.h"
#include "QelArchive.h"

#include <cmath>

int SplitString(const QString& text, QChar delimiter, QStringList& pieces)
{
    pieces.clear();
    qsizetype start = 0;
    const qsizetype n = text.size();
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
    const uint64_t n = uint64_t(Cp1251Encode(text).size());
    return n + uint64_t(CQelArchive::StringPrefixSize(n));
}

int RoundToInt(double x)
{
    const double c = std::ceil(x);
    const double f = std::floor(x);
    return int(c - x < x - f ? c : f);
}

QString EscapeHtml(const QString& text)
{
    QString out;
    out.reserve(text.size());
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
