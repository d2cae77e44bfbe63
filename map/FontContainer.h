#pragma once
// The map's fonts: two families and one entry per font (type, style, size). Type 0 fonts are
// sized in map units and scale with the map; type 1 fonts are sized in points. Font list
// record: u8 version 1, i32 count, count x (i32 type, i32 style bits, i32 size).

#include <QFont>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CMapDb;

class CFontContainer
{
public:
    enum CFontType { typeWorld = 0, typePoint = 1 };
    enum { styleBold = 1, styleItalic = 2, styleUnderline = 4, styleStrikeout = 8 };

    CFontContainer();
    CFontContainer(const CFontContainer&) = delete;
    CFontContainer& operator=(const CFontContainer&) = delete;

    void CreateFamilies();
    // The first font of this type, size and style, else a new one; -1 for a type that is
    // neither 0 nor 1.
    int GetFont(int nType, int nSize, int nStyle);
    void Serialize(CMapDb& db, bool bReading);
    int GetRecordSize() const { return 5 + 12 * GetCount(); }
    int GetCount() const { return int(m_types.size()); }
    // The font of an index; an index outside the list is an error of the caller.
    const QFont& GetAt(int i) const { return m_fonts.at(size_t(i)); }
    int GetSize(int i) const { return m_sizes.at(size_t(i)); }
    void DeleteFonts();

    QString m_strFamily[2];
    std::vector<int> m_types;
    std::vector<int> m_styles;
    std::vector<int> m_sizes;
    std::vector<QFont> m_fonts;
};
