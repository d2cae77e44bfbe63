#pragma once
// One house of a street in the names dictionary, and the house-number order of the house lists.

#include <QPoint>
#include <QString>
#include <cstdint>
#include <memory>

class CGeoRecordReader;

class CGeoBuilding
{
public:
    CGeoBuilding();
    CGeoBuilding(const CGeoBuilding& other);
    CGeoBuilding& operator=(const CGeoBuilding& other);
    ~CGeoBuilding();

    // Zeroes every field and drops the text.
    void Clear();
    // Reads one stored record (the flags byte from format version 5 on); false when the record
    // runs past the reader's end.
    bool Read(CGeoRecordReader& reader, uint32_t nFormatVersion);
    // The house text ("10", "10а", "строение 3").
    QString GetText() const;
    QByteArray GetTextBytes() const { return QByteArray(m_pszText, m_nTextLen); }
    void SetText(const QByteArray& text);  // at most 255 bytes are kept

    int32_t m_nId = 0;
    int32_t m_nStreetId = 0;
    uint32_t m_nValue = 0;
    uint8_t m_nTextLen = 0;
    QPoint m_ptMap;  // (0, 0) = none
    uint8_t m_nFlags = 0;
    const char* m_pszText;  // owned, zero-terminated; the shared empty text when there is none

private:
    std::unique_ptr<char[]> m_pTextBuf;
};

// The leading integer of a house text as the C library reads it (leading blanks and a sign
// allowed, 0 without digits), saturated to the 32-bit range.
int32_t HouseNumberOf(const QByteArray& text);
// House-number order: the leading numbers first, then the whole texts case-insensitively in
// the Russian collation. Negative, 0 or positive.
int CompareHouseNumbers(const CGeoBuilding& a, const CGeoBuilding& b);
