#pragma once
// Objects of the names dictionary: places, metro and railway stations, streets and railway
// directions, with the texts the map, tooltips, reports and the search pane show.
//
// An object parsed from a dictionary's object block either views its texts inside that block
// (the block must outlive it) or owns copies of them; clones always own theirs. Texts are the
// stored Windows-1251 bytes with their lengths; they are decoded when a text is asked for.

#include "mapcontent/GeoDictFormat.h"

#include <QString>
#include <cstdint>
#include <memory>

class CDumpContext;
class CGeoDict;
class CQelFile;

// A little-endian cursor over bytes that are all present; every take checks what remains.
class CGeoRecordReader
{
public:
    CGeoRecordReader(const char* pData, size_t nSize) : m_p(pData), m_nSize(nSize) {}

    size_t Position() const { return m_nPos; }
    size_t Remaining() const { return m_nSize - m_nPos; }
    // The next n bytes, or null (and nothing taken) when fewer remain.
    const char* Take(size_t n)
    {
        if (n > Remaining())
            return nullptr;
        const char* p = m_p + m_nPos;
        m_nPos += n;
        return p;
    }

private:
    const char* m_p;
    size_t m_nSize;
    size_t m_nPos = 0;
};

inline uint16_t GeoGet16(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t GeoGet32(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

// Bounding rectangle in map units; all four 0 means the object has no position.
struct CGeoRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool IsNull() const { return left == 0 && top == 0 && width == 0 && height == 0; }
};

// Words of the texts; an index outside a table gives an empty word.
QString GetPlaceWord(unsigned kind);
QString GetRailwayDirectionWord(unsigned direction);
constexpr int c_nStreetTypeWords = 33;
QString GetStreetTypeWord(int index);
QString GetStreetTypeAbbreviation(int index);
// The type name of the load trace; empty for types without a name.
const char* GetGeoTypeName(unsigned type);

// The finest common prefix (whole units, thousands, millions or hundreds of millions) of the
// codes that is not 0; 0 when there is none.
uint32_t CommonAddressCode(const uint32_t* pCodes, int nCount);

class CGeoObject
{
public:
    // A new object of type 0 named "Неизвестно" (the shared text, never freed).
    CGeoObject();
    virtual ~CGeoObject();
    CGeoObject& operator=(const CGeoObject&) = delete;

    // A heap copy of the same class with its own copies of the texts; a text of length 0
    // becomes no text.
    virtual std::unique_ptr<CGeoObject> Clone() const;
    virtual bool AcceptsKind(uint8_t kind) const;
    virtual bool IsWithin(uint32_t code) const;
    virtual bool Contains(uint32_t code) const;
    virtual QString GetName() const;
    virtual QString GetShortName() const;
    virtual QString GetFullText(const CGeoDict& dict) const;
    virtual QString GetParentText(const CGeoDict& dict) const;
    // The record length that precedes the record in the file.
    virtual int GetRecordSize() const;
    // Writes the u16 record length, the fixed part and the texts.
    virtual void Write(CQelFile& file) const;
    // One tab-separated line.
    virtual void Dump(CDumpContext& dc) const;

    // Parses one record's fixed part (fixed bytes of this class in a file of this version
    // word) and its texts; the texts view the reader's bytes, which must outlive the object.
    // False when the record runs past the reader's end.
    bool Bind(CGeoRecordReader& reader, uint32_t dwVersion);
    // As Bind, then copies the texts so that the object owns them.
    bool Read(CGeoRecordReader& reader, uint32_t dwVersion);

    GeoDictFormat::GeoClass GetClass() const { return m_class; }
    QString GetStoredName() const;  // the name as stored, without any word
    QByteArray GetNameBytes() const;

    int32_t m_nId = 0;
    uint8_t m_nType = 0;
    uint8_t m_nKind = 0;
    uint32_t m_nCode = 0;
    uint8_t m_nDirection = 0;
    int16_t m_nExtra = 0;
    const char* m_pszName;  // m_nNameLen bytes; null when there is no text
    uint8_t m_nNameLen;
    CGeoRect m_rcBounds;

protected:
    CGeoObject(GeoDictFormat::GeoClass cls, uint8_t type);
    CGeoObject(const CGeoObject& other);  // deep copy of the texts

    virtual void ParseFixed(const char* pFixed, int nFixedSize);
    virtual bool BindTexts(CGeoRecordReader& reader);
    virtual void OwnTexts();
    void WriteFixedBase(char* pFixed) const;
    virtual void WriteFixed(char* pFixed) const;
    virtual void WriteTexts(CQelFile& file) const;

    static const char* CopyText(const char* p, size_t n, std::unique_ptr<char[]>& buf);

private:
    GeoDictFormat::GeoClass m_class;
    std::unique_ptr<char[]> m_pNameBuf;
};

class CGeoPlace : public CGeoObject
{
public:
    explicit CGeoPlace(uint8_t type = GeoDictFormat::typeFederalCity);
    std::unique_ptr<CGeoObject> Clone() const override;
    QString GetName() const override;
    QString GetFullText(const CGeoDict& dict) const override;
    QString GetParentText(const CGeoDict& dict) const override;
    int GetRecordSize() const override;

    uint8_t m_nPlaceByte = 0;

protected:
    CGeoPlace(const CGeoPlace&) = default;
    void ParseFixed(const char* pFixed, int nFixedSize) override;
    void WriteFixed(char* pFixed) const override;
};

class CGeoMetro : public CGeoObject
{
public:
    CGeoMetro();
    std::unique_ptr<CGeoObject> Clone() const override;
    QString GetName() const override;

protected:
    CGeoMetro(const CGeoMetro&) = default;
};

class CGeoRailwayStat : public CGeoObject
{
public:
    CGeoRailwayStat();
    std::unique_ptr<CGeoObject> Clone() const override;
    QString GetFullText(const CGeoDict& dict) const override;
    QString GetParentText(const CGeoDict& dict) const override;

protected:
    CGeoRailwayStat(const CGeoRailwayStat&) = default;
};

class CGeoDirection : public CGeoObject
{
public:
    CGeoDirection();
    std::unique_ptr<CGeoObject> Clone() const override;
    QString GetName() const override;

protected:
    CGeoDirection(const CGeoDirection&) = default;
};

class CGeoStreet : public CGeoObject
{
public:
    CGeoStreet();
    std::unique_ptr<CGeoObject> Clone() const override;
    bool IsWithin(uint32_t code) const override;
    QString GetName() const override;
    QString GetShortName() const override;
    QString GetFullText(const CGeoDict& dict) const override;
    QString GetParentText(const CGeoDict& dict) const override;
    int GetRecordSize() const override;
    void Dump(CDumpContext& dc) const override;

    QString GetFullName() const;
    QString GetShortLabel() const;
    uint32_t GetPlaceCode(int i) const;  // 0 <= i < m_nPlaceCodes
    // The place the street belongs to: the common code of its place codes, looked up.
    const CGeoPlace* FindOwnPlace(const CGeoDict& dict) const;

    const char* m_pszFullName = nullptr;
    uint8_t m_nFullNameLen = 0;
    const char* m_pszShortLabel = nullptr;
    uint8_t m_nShortLabelLen = 0;
    uint8_t m_nStreetByte = 0;
    const char* m_pnPlaceCodes = nullptr;  // m_nPlaceCodes little-endian u32, unaligned
    uint8_t m_nPlaceCodes = 0;
    uint32_t m_nBuildingsPos = 0;  // file position of the building list; 0 = none
    int16_t m_nBuildings = 0;

protected:
    CGeoStreet(const CGeoStreet& other);
    void ParseFixed(const char* pFixed, int nFixedSize) override;
    bool BindTexts(CGeoRecordReader& reader) override;
    void OwnTexts() override;
    void WriteFixed(char* pFixed) const override;
    void WriteTexts(CQelFile& file) const override;

private:
    std::unique_ptr<char[]> m_pFullBuf;
    std::unique_ptr<char[]> m_pShortBuf;
    std::unique_ptr<char[]> m_pCodesBuf;
};

// True when the object's class is the place class itself.
bool IsGeoPlace(const CGeoObject* pObject);

// A new object of the class of a type; null for types without a class.
std::unique_ptr<CGeoObject> CreateGeoObject(uint8_t type);
