#include "reports/HtmlPage.h"

#include "core/Cp1251.h"

#include <QList>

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

QByteArray EncodeHtmlPage(const QString& page)
{
    QByteArray out;
    out.reserve(page.size() + page.size() / 16);
    const QList<uint> code = page.toUcs4();
    for (uint c : code)
    {
        if (c == '\n')
        {
            out += "\r\n";
            continue;
        }
        const int b = c <= 0xFFFF ? Cp1251FromUnicode(char16_t(c)) : -1;
        if (b >= 0 && !(b == 0x98 && c != 0x98))
            out += char(b);
        else
            out += "&#" + QByteArray::number(c) + ';';
    }
    return out;
}
