/*
 * Encodes the page by whole code points, so a character beyond U+FFFF becomes one numeric
 * reference instead of two surrogate halves.
 */
#include "reports/HtmlPage.h"

#include "core/Cp1251.h"

#include <QList>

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
        // Byte 0x98 is accepted for U+0098 alone.
        if (b >= 0 && !(b == 0x98 && c != 0x98))
            out += char(b);
        else
            out += "&#" + QByteArray::number(c) + ';';
    }
    return out;
}
