#include "EmailCheck.h"

#include "Cp1251.h"

#include <QStringList>
#include <cstring>

namespace {

// Letters and digits as the C library classifies them in the Russian locale: only characters
// that Windows-1251 can hold count.
bool IsAlnum(QChar c)
{
    if (c.unicode() < 0x80)
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    return c.isLetter() && Cp1251FromUnicode(c.unicode()) >= 0;
}

bool IsLetter(QChar c)
{
    return IsAlnum(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// NUL is no allowed character, though strchr finds the terminator of extra.
bool CharsIn(const QString& s, const char* extra)
{
    for (QChar c : s)
        if (!IsAlnum(c) && !(c.unicode() != 0 && c.unicode() < 0x80 && std::strchr(extra, char(c.unicode()))))
            return false;
    return true;
}

bool DotsValid(const QString& s)
{
    return !s.startsWith(QLatin1Char('.')) && !s.endsWith(QLatin1Char('.')) && !s.contains(QLatin1String(".."));
}

}  // namespace

bool IsValidEmail(const QString& text)
{
    const QString s = text.trimmed();
    if (s.contains(QLatin1Char(' ')) || s.count(QLatin1Char('@')) != 1)
        return false;
    const qsizetype at = s.indexOf(QLatin1Char('@'));
    const QString local = s.left(at);
    const QString domain = s.mid(at + 1);
    if (local.isEmpty() || local.size() > 64 || domain.isEmpty() || domain.size() > 253)
        return false;
    // Every atext character of an address is allowed here; "+" and "#" are common in real ones.
    if (!DotsValid(local) || !CharsIn(local, "!#$%&'*+-/=?^_`{|}~."))
        return false;
    if (!DotsValid(domain))
        return false;
    const QStringList labels = domain.split(QLatin1Char('.'));
    for (const QString& label : labels)
    {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')) || label.contains(QLatin1String("--")) ||
            !CharsIn(label, "!$%&*-=?^_{}~'"))
            return false;
    }
    for (QChar c : labels.last())
        if (!IsLetter(c))
            return false;
    return true;
}
