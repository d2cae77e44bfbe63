#pragma once
// Small text and number helpers many subsystems share.

#include <QString>
#include <QStringList>
#include <cstdint>

// Empties pieces and fills it with every non-empty run between delimiters; returns the count.
int SplitString(const QString& text, QChar delimiter, QStringList& pieces);

// The number with its Russian instrumental-case ending: "1-им", "3-мя", "11-тью", "30".
QString FormatNumberInstrumental(int32_t n);

// Bytes the text takes in an archive written by CQelArchive: its Windows-1251 length plus the
// length prefix (1, 3, 7 or 15 bytes).
uint64_t GetArchiveStringSize(const QString& text);

// Nearest integer; a tie goes to the floor (2.5 -> 2, -2.5 -> -3).
int RoundToInt(double x);

// The markup characters & < > " ' as HTML entities, for text and quoted attributes alike.
QString EscapeHtml(const QString& text);
