#pragma once
// Small text and number helpers many subsystems share.

#include <QString>
#include <QStringList>
#include <algorithm>
#include <string_view>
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

// Numbers appended as the C library's printf writes them: "%lld", "%02d", and "%.Nf" with the
// decimal point of the current numeric locale; for long lists of numbers.
void AppendInt(QString& text, int64_t n);
void AppendInt02(QString& text, int n);
void AppendFixed(QString& text, double v, int nDecimals);

// A text of up to a few hundred characters put together without allocating on the way,
// numbers written as above; Take gives it as a string. Beyond its room the rest is dropped.
class CTextBuilder
{
public:
    CTextBuilder& Latin1(std::string_view s)
    {
        const size_t n = std::min(s.size(), c_nRoom - m_n);
        for (size_t i = 0; i < n; ++i)
            m_buf[m_n + i] = char16_t(static_cast<unsigned char>(s[i]));
        m_n += n;
        return *this;
    }
    CTextBuilder& Text(std::u16string_view s)
    {
        const size_t n = std::min(s.size(), c_nRoom - m_n);
        std::copy_n(s.data(), n, m_buf + m_n);
        m_n += n;
        return *this;
    }
    CTextBuilder& Int(int64_t n);
    CTextBuilder& Fixed(double v, int nDecimals);
    // The numeric locale's decimal point.
    CTextBuilder& Point();
    QString Take() const { return QString(reinterpret_cast<const QChar*>(m_buf), qsizetype(m_n)); }
    // The text with tail behind it, tail whole whatever the room.
    QString Take(QStringView tail) const
    {
        QString out(qsizetype(m_n) + tail.size(), Qt::Uninitialized);
        std::copy_n(m_buf, m_n, reinterpret_cast<char16_t*>(out.data()));
        std::copy_n(tail.utf16(), tail.size(), reinterpret_cast<char16_t*>(out.data()) + m_n);
        return out;
    }

private:
    static constexpr size_t c_nRoom = 400;
    char16_t m_buf[c_nRoom];
    size_t m_n = 0;
};
// The markup characters & < > " ' as HTML entities, for text and quoted attributes alike.
QString EscapeHtml(const QString& text);
