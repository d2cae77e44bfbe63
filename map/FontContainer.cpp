/*
 * Keeps the font list in four parallel vectors, where one index means the same font in each.
 * GetFont looks for an equal entry before it appends one. Serialize reads stored entries back
 * through GetFont, so they pass the same duplicate and type checks.
 */
#include "FontContainer.h"

#include "map/MapDb.h"

CFontContainer::CFontContainer()
{
    CreateFamilies();
}

void CFontContainer::CreateFamilies()
{
    // DejaVu Sans stands in for Verdana.
    m_strFamily[0] = m_strFamily[1] = QStringLiteral("DejaVu Sans");
}

int CFontContainer::GetFont(int nType, int nSize, int nStyle)
{
    for (size_t i = 0; i < m_types.size(); ++i)
        if (m_types[i] == nType && m_sizes[i] == nSize && m_styles[i] == nStyle)
            return int(i);
    // This check also keeps nType within the two entries of m_strFamily.
    if (nType != typeWorld && nType != typePoint)
        return -1;
    QFont font(m_strFamily[nType]);
    // World-unit fonts are laid out in map units by the painter's transform.
    if (nType == typeWorld)
        font.setPixelSize(std::max(1, nSize));
    else
        font.setPointSizeF(std::max(1, nSize));
    font.setBold(nStyle & styleBold);
    font.setItalic(nStyle & styleItalic);
    font.setUnderline(nStyle & styleUnderline);
    font.setStrikeOut(nStyle & styleStrikeout);
    m_types.push_back(nType);
    m_styles.push_back(nStyle);
    // The requested size is stored, not the one raised to 1, so a request for size 0 finds its
    // entry again.
    m_sizes.push_back(nSize);
    m_fonts.push_back(font);
    return int(m_types.size()) - 1;
}

void CFontContainer::Serialize(CMapDb& db, bool bReading)
{
    if (!bReading)
    {
        db.WriteByte(1);
        db.WriteDword(uint32_t(m_types.size()));
        for (size_t i = 0; i < m_types.size(); ++i)
        {
            db.WriteDword(uint32_t(m_types[i]));
            db.WriteDword(uint32_t(m_styles[i]));
            db.WriteDword(uint32_t(m_sizes[i]));
        }
        return;
    }
    uint8_t byVersion = 0;
    uint32_t count = 0;
    db.ReadByte(byVersion);
    db.ReadDword(count);
    // An entry takes 12 bytes, so a count of 3 needs 36 left. The product is formed in 64 bits and
    // cannot wrap.
    if (int32_t(count) < 0 || uint64_t(count) * 12 > uint64_t(db.GetBytesLeft()))
        throw CMapDbException(CMapDbException::damaged, QStringLiteral("Font count %1").arg(int32_t(count)));
    for (uint32_t i = 0; i < count; ++i)
    {
        // The record holds style before size, while GetFont takes size before style.
        uint32_t t = 0, s = 0, z = 0;
        db.ReadDword(t);
        db.ReadDword(s);
        db.ReadDword(z);
        // An entry of an unknown type has no font to make; it is dropped with the others'
        // duplicates.
        GetFont(int32_t(t), int32_t(z), int32_t(s));
    }
}

void CFontContainer::DeleteFonts()
{
    // The four vectors must be emptied together, or their indexes would no longer match.
    m_types.clear();
    m_styles.clear();
    m_sizes.clear();
    m_fonts.clear();
}
