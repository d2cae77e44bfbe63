#pragma once
// The one Windows-1251 codec of the program. Stored files and packets hold Windows-1251;
// text inside the program is QString.

#include <QByteArray>
#include <QString>

// Unicode -> Windows-1251; a character without a Windows-1251 form becomes "?".
QByteArray Cp1251Encode(const QString& text);
// Windows-1251 -> Unicode. All 256 bytes decode; 0x98, which has no character, maps to U+0098
// so that arbitrary bytes (scrambled passwords) survive a decode and encode.
QString Cp1251Decode(const char* data, qsizetype len);
QString Cp1251Decode(const QByteArray& bytes);
// The Unicode character of one Windows-1251 byte.
char16_t Cp1251ToUnicode(unsigned char byte);
// The Windows-1251 byte of a character, or -1 when it has none.
int Cp1251FromUnicode(char16_t ch);
// Byte-order comparison of two texts in Windows-1251 (<0, 0, >0), as the stored sorts
// and duplicate tests define it.
int Cp1251Compare(const QString& a, const QString& b);
