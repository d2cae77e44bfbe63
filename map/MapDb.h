#pragma once
// The map database container: the plain file header and the enciphered header body, the
// group blocks read on demand into private pages and deciphered there, the block-allocation bitmap
// and a byte stream over one memory buffer through which the map model reads and writes the
// resource section and the groups.
//
// The file arrives through the update download, so every field read from it is checked
// before it is used; a damaged file raises CMapDbException and never reaches past its bytes.

#include "core/QelFile.h"
#include "map/MapDbFormat.h"

#include <QString>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CRc5Crypter;
class CAtomicFile;
class CVectorMap;
class IVisObjectCodec;

// Codes: 0 unknown, 1 damaged, 2 version, 3 read past the data, 4 block CRC, 5 no text.
class CMapDbException : public std::exception
{
public:
    enum { unknown = 0, damaged = 1, badVersion = 2, readPastEnd = 3, badCrc = 4, silent = 5 };

    // The text is the code's text, or "<code text> : <detail>" with a detail.
    explicit CMapDbException(int nCode, const QString& detail = QString());
    const char* what() const noexcept override { return m_what.c_str(); }

    static QString GetCodeText(int nCode);
    void ShowMessage() const;

    int m_nCode;
    QString m_strText;

private:
    std::string m_what;
};

// One object-version record: a map object kind with its record layout version and size.
struct CVisObjVerInfo
{
    uint8_t byKind = 0;
    uint32_t dwVersion = 0;
    uint32_t dwSize = 0;

    bool operator==(const CVisObjVerInfo&) const = default;
};

class CMapDbHeader
{
public:
    CMapDbHeader();

    // The resource offset a header written with the current counts gets.
    int GetHeaderSize() const;
    // Replaces the list by the program's own records.
    void ResetObjectVersions();
    // False when the file's records cannot be read by this program (other kinds, a newer
    // version, more records); bUpgrade is set when some are older or missing.
    bool CheckObjectVersions(bool& bUpgrade) const;

    static const std::array<CVisObjVerInfo, MapDbFormat::c_nProgramObjVerCount>& ProgramObjectVersions();

    uint32_t m_dwBodySize;
    uint32_t m_dwVersion;
    uint32_t m_dwCrc;
    std::vector<uint32_t> m_table1;  // carried as read
    std::vector<uint32_t> m_table2;
    uint32_t m_dwValue1;
    uint32_t m_dwResourceOffset;
    uint32_t m_dwLevelOffset;
    uint32_t m_dwBlockUnit;
    uint32_t m_dwFirstBlockOffset;
    uint32_t m_dwValue2;
    std::vector<CVisObjVerInfo> m_objVersions;
    int32_t m_nBlockCount;
    std::array<uint8_t, MapDbFormat::c_nBitmapBytes> m_bitmap;  // a set bit marks a free block
};

// Answers the question whether an old file is to be converted: true for Yes.
using MapDbQuestionHook = std::function<bool(const QString& text)>;

class CMapDb
{
public:
    // The area titles, indexed by map kind.
    static const char* const c_areaTitles[3];

    // The crypter holds the map database key (a setting) and must outlive the object.
    explicit CMapDb(const CRc5Crypter& crypter);
    CMapDb(const CMapDb&) = delete;
    CMapDb& operator=(const CMapDb&) = delete;
    ~CMapDb();

    // Opens an existing file for reading and writing, reads and checks its header, has an
    // old file converted when the user agrees, and prepares the block mapping. False on
    // failure; a damaged header raises CMapDbException.
    [[nodiscard]] bool Open(const QString& path, int nEdit);
    // Closes the file, frees the stream buffer and unmaps every block. Safe to call twice.
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }

    // The first "*.ndb" title in the folder that is one of the area titles (spelled as the
    // file system lists it); empty when none.
    static QString FindAreaFile(const QString& folder);
    // Index of the path's title among the area titles, ignoring case; 0 for any other.
    static int GetAreaIndex(const QString& path);

    // Reads or writes the plain header and the header body at the file's position. Writing
    // always produces the current version's layout.
    void SerializeHeader(CQelFile& file, bool bReading);
    // Writes the header at offset 0; a failed write raises CFileException.
    [[nodiscard]] bool WriteHeader();

    // bRead false: reads size bytes at offset into private pages, checks the block CRC,
    // deciphers the block's span there and returns the view (valid until
    // released). bRead true: reads the bytes into the stream buffer and returns null.
    uint8_t* MapBlock(uint32_t dwOffset, uint32_t dwSize, bool bRead);
    // Unmaps one view; a pointer that is not a current view is ignored.
    void ReleaseBlock(const uint8_t* pView);
    void ReleaseAllBlocks();
    int GetMappedCount() const { return int(m_views.size()); }
    // Writes the stream buffer at the file's position and empties the buffer. A group block
    // (bRaw false) has its first 16 bytes filled with the block header; its body is written
    // plain, whatever span the caller names.
    void WriteBlock(uint32_t dwSpanLength, uint32_t dwSpanOffset, bool bRaw);

    // Stream. A read that needs more bytes than are left throws code 3 and copies nothing.
    int CheckRead(void* pDest, int nLength);
    void ReadByte(uint8_t& value);
    void ReadWord(uint16_t& value);
    void ReadDword(uint32_t& value);
    void WriteBytes(const void* pSource, int nLength);
    void WriteByte(int value);
    void WriteWord(int value);
    void WriteDword(uint32_t value);
    int GetWrittenSize() const { return int(m_nCursor); }
    int GetBytesLeft() const { return int(m_nEnd - m_nCursor); }
    const uint8_t* GetBuffer() const { return m_pBuffer.get(); }
    void FreeBuffer();
    void Seek(uint64_t offset);
    uint64_t GetPosition() const;

    // The block bitmap: one bit per 65536-byte block of the file.
    bool IsBlockFree(int i) const;
    void SetBlockFree(int i, bool bFree);
    // Claims the first run of bytes / 65536 free blocks below the block count; the file
    // offset of the run, or -1.
    int64_t FindFreeBlocks(uint32_t dwBytes);
    void FreeBlocks(uint32_t dwOffset, uint32_t dwSize);

    // Brings a file of version 1 to 5 to the current version. Rewrites all groups in the
    // program's current object record versions. Both build the new file beside the old one
    // (a copy patched in place, or a rebuild) and rename it over the old one only when it is
    // complete; on any failure the old file stays as it was and they return false.
    bool Convert();
    bool UpgradeObjects();
    // Makes the record codec the rewrites load groups with (the map content provides it).
    std::function<std::unique_ptr<IVisObjectCodec>()> m_makeCodec;
    // Creates (or truncates) a file to be written from scratch; the stream is set to writing.
    [[nodiscard]] bool CreateNew(const QString& path, uint32_t dwLayerPartSize);

    // Replaces the conversion question (tests, automation); null restores the message box.
    static void SetQuestionHook(MapDbQuestionHook hook);

    CMapDbHeader m_header;
    int m_nEdit = 0;            // the value given to Open (0 = viewing)
    QString m_strFileName;
    int m_nAreaIndex = 0;
    int m_nStreamMode = 1;      // 1 reading (the stream reads from the buffer), 0 writing

private:
    struct CView
    {
        uint8_t* pData;
        size_t nSize;
    };

    void ReadHeader(CQelFile& file);
    // The rewrites: a copy of the file beside it, patched, or the file rebuilt beside it.
    bool RewriteFile(bool bConvert);
    void RebuildInto(CAtomicFile& out, CVectorMap& model, bool bConverted, uint32_t dwFirstBlock);
    void UpgradeInto(CAtomicFile& out, CVectorMap& model);
    [[nodiscard]] bool CopyInto(CAtomicFile& out);
    void WriteHeaderAt0();
    void SetCurrentLayout(const CVectorMap& model);
    void WriteResourcesAndHeader(CVectorMap& model);
    bool ReopenAfterRewrite();
    void WriteHeaderTo(CQelFile& file);
    uint8_t* MapView(uint32_t dwOffset, uint32_t dwSize);
    void ReadSection(uint32_t dwOffset, uint32_t dwSize);
    // A buffer for a block of nSize bytes (nullptr when none can be had), and back to the pool.
    static CView TakeBuffer(size_t nSize);
    static void Unmap(const CView& view);

    const CRc5Crypter& m_crypter;
    CQelDiskFile m_file;
    bool m_bMapping = false;    // the file may be mapped (the Windows mapping object)
    std::vector<CView> m_views;

    CAtomicFile* m_pOut = nullptr;  // while a rewrite runs: blocks, seeks and the header go here
    uint64_t m_nOutEnd = 0;         // end of the rewritten file so far

    std::unique_ptr<uint8_t[]> m_pBuffer;
    size_t m_nCursor = 0;       // read or write position
    size_t m_nEnd = 0;          // end of the data read, or the capacity when writing
};

// Switches read by the map's drawing code; only the first one is consulted.
struct CMapDbParams
{
    CMapDbParams();

    QString m_strTexts[11];
    int m_nTransparentFill = 0;  // non-zero: fills take their alpha from the style
    int m_nParam2 = 0;
    QString m_strText12;
};

extern CMapDbParams theMapDbParams;
