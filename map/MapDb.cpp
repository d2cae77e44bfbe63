/*
 * Reads, writes and rewrites a map database file, which holds an enciphered header with a
 * checksum, a resource section and then the group blocks. Open reads the header and brings older
 * files up to date through RewriteFile before blocks can be mapped. A block then comes as a
 * deciphered memory view that stays listed until released, while other sections go through one
 * stream buffer with a cursor, which serves loading and storing alike. During a rewrite, stored
 * data goes to a new output file while loading goes on from the old one, so the two can alternate
 * group by group. Once the output is committed, the file is opened again and its header read
 * afresh.
 */
#include "MapDb.h"

#include "map/VectorMap.h"

#include "core/AtomicFile.h"
#include "core/ByteOrder.h"
#include "core/Crc32.h"
#include "core/FileUtils.h"
#include "core/Log.h"
#include "core/IProgress.h"
#include "core/Rc5Crypter.h"

#include <QDirIterator>
#include <QFileInfo>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

using namespace MapDbFormat;

namespace {

// Reads the deciphered header body; any field that would reach past the body means damage.
class CBodyReader
{
public:
    CBodyReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}

    size_t Left() const { return m_n - m_pos; }
    // Compares with what is left rather than adding to the position, so a 64-bit n cannot wrap.
    // The other readers call this before moving, which keeps m_pos at or below m_n and Left() from
    // underflowing. The field name becomes the detail of the exception.
    void Need(uint64_t n, const char* field) const
    {
        if (n > Left())
            throw CMapDbException(CMapDbException::damaged, QString::fromLatin1(field));
    }
    uint32_t U32(const char* field)
    {
        Need(4, field);
        const uint32_t v = Load32(m_p + m_pos);
        m_pos += 4;
        return v;
    }
    int16_t I16(const char* field)
    {
        Need(2, field);
        // Low byte first, then reinterpreted as signed: bytes FE FF give 0xFFFE, which is -2.
        const int16_t v = int16_t(uint16_t(m_p[m_pos] | (m_p[m_pos + 1] << 8)));
        m_pos += 2;
        return v;
    }
    uint8_t U8(const char* field)
    {
        Need(1, field);
        return m_p[m_pos++];
    }
    void Bytes(void* dest, size_t n, const char* field)
    {
        Need(n, field);
        memcpy(dest, m_p + m_pos, n);
        m_pos += n;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// Counterpart of the reader without bounds checks: the caller must size the buffer for everything
// it writes, as WriteHeaderTo does beforehand.
class CBodyWriter
{
public:
    explicit CBodyWriter(uint8_t* p) : m_p(p) {}
    void U32(uint32_t v) { Store32(m_p + m_pos, v); m_pos += 4; }
    void I16(int16_t v) { m_p[m_pos++] = uint8_t(v); m_p[m_pos++] = uint8_t(uint16_t(v) >> 8); }
    void U8(uint8_t v) { m_p[m_pos++] = v; }
    void Bytes(const void* src, size_t n) { memcpy(m_p + m_pos, src, n); m_pos += n; }
    size_t Position() const { return m_pos; }

private:
    uint8_t* m_p;
    size_t m_pos = 0;
};

// Guards g_questionHook, which is shared by all databases of the process.
std::mutex g_questionMutex;
MapDbQuestionHook g_questionHook;

// Puts a yes/no question to the installed hook, or to the core's own question function when no
// hook is set.
bool AskQuestion(const QString& text)
{
    MapDbQuestionHook hook;
    {
        // The hook is copied under the lock and called after it is released, so a hook that itself
        // calls SetQuestionHook does not deadlock.
        std::lock_guard<std::mutex> lock(g_questionMutex);
        hook = g_questionHook;
    }
    if (hook)
        return hook(text);
    return AskCoreQuestion(text);
}

}  // namespace

// --- CMapDbException ---

CMapDbException::CMapDbException(int nCode, const QString& detail) : m_nCode(nCode)
{
    // The silent code has no text, so without a detail the whole message stays empty.
    const QString text = GetCodeText(nCode);
    m_strText = detail.isEmpty() ? text : QStringLiteral("%1 : %2").arg(text, detail);
    m_what = m_strText.toStdString();
}

QString CMapDbException::GetCodeText(int nCode)
{
    switch (nCode)
    {
    case damaged: return QStringLiteral("База данных повреждена");
    case badVersion: return QStringLiteral("Версия базы не соответствует требуемой.");
    case readPastEnd: return QStringLiteral("Ошибка загрузки данных: чтение несуществующих данных");
    case badCrc: return QStringLiteral("База данных повреждена: неверная контрольная сумма");
    case silent: return QString();
    default: return QStringLiteral("Неизвестная ошибка");
    }
}

void CMapDbException::ShowMessage() const
{
    ShowCoreMessageBox(m_strText);
}

// --- CMapDbHeader ---

CMapDbHeader::CMapDbHeader()
    : m_dwBodySize(0),
      m_dwVersion(c_nCurrentVersion),
      m_dwCrc(0),
      m_dwValue1(c_dwNewHeaderValue1),
      m_dwResourceOffset(0),
      m_dwLevelOffset(0),
      m_dwBlockUnit(0),
      m_dwFirstBlockOffset(0),
      m_dwValue2(0),
      m_nBlockCount(1)
{
    // A set bit marks a free block, so a new header offers nothing to FindFreeBlocks until
    // FreeBlocks has run.
    m_bitmap.fill(0);
}

// The order of the entries is part of the format: CheckObjectVersions compares a file's list with
// this one index by index, so a new kind can only be appended.
const std::array<CVisObjVerInfo, c_nProgramObjVerCount>& CMapDbHeader::ProgramObjectVersions()
{
    static const std::array<CVisObjVerInfo, c_nProgramObjVerCount> list = {{
        {2, 1, 28}, {3, 1, 67}, {5, 1, 29}, {7, 1, 29}, {8, 2, 33}, {9, 2, 63},
        {10, 1, 52}, {11, 1, 31}, {12, 4, 43}, {13, 2, 46}, {14, 1, 41},
    }};
    return list;
}

// Bytes taken by the plain header and the padded body together, which is where the resource
// section starts. It must agree with the size WriteHeaderTo produces, so a field added there
// changes the constant here. With 11 object versions and empty tables: 99 + 2086 = 2185, cut to
// 2184, plus 20 gives 2204.
int CMapDbHeader::GetHeaderSize() const
{
    const uint64_t n = 9 * uint64_t(m_objVersions.size()) + 4 * uint64_t(m_table2.size()) +
                       4 * uint64_t(m_table1.size()) + 2086;
    return int((n & ~uint64_t(7)) + 20);
}

void CMapDbHeader::ResetObjectVersions()
{
    const auto& list = ProgramObjectVersions();
    m_objVersions.assign(list.begin(), list.end());
}

// A file's list may be a prefix of the program's: missing kinds or older versions ask for an
// upgrade, and an empty list passes too. More kinds, another kind at the same index or a newer
// version give false. bUpgrade has a meaning only when the result is true, since an older entry
// may set it before a later one fails.
bool CMapDbHeader::CheckObjectVersions(bool& bUpgrade) const
{
    bUpgrade = false;
    const auto& program = ProgramObjectVersions();
    if (m_objVersions.size() > program.size())
        return false;
    for (size_t i = 0; i < m_objVersions.size(); ++i)
    {
        if (m_objVersions[i].byKind != program[i].byKind)
            return false;
        if (m_objVersions[i].dwVersion > program[i].dwVersion)
            return false;
        if (m_objVersions[i].dwVersion < program[i].dwVersion)
            bUpgrade = true;
    }
    if (m_objVersions.size() < program.size())
        bUpgrade = true;
    return true;
}

// --- CMapDb ---

const char* const CMapDb::c_areaTitles[3] = {"area1", "area2", "area3"};

CMapDbParams theMapDbParams;

CMapDbParams::CMapDbParams()
{
    m_strTexts[8] = QStringLiteral("Test_01.m2n");
}

CMapDb::CMapDb(const CRc5Crypter& crypter) : m_crypter(crypter) {}

CMapDb::~CMapDb()
{
    Close();
}

void CMapDb::SetQuestionHook(MapDbQuestionHook hook)
{
    std::lock_guard<std::mutex> lock(g_questionMutex);
    g_questionHook = std::move(hook);
}

// Returns false when the file cannot be opened, the user declines the conversion, a rewrite fails
// or the object versions are too new. Damage to the header is thrown instead. On each of these
// paths after the file was opened, it is closed again first.
bool CMapDb::Open(const QString& path, int nEdit)
{
    Close();
    if (!m_file.Open(path, CQelDiskFile::modeReadWrite))
        return false;

    // Mode 1 loads and mode 0 stores: the resource section is read with 1 and written with 0.
    m_nStreamMode = 1;
    try
    {
        m_file.SeekToBegin();
        SerializeHeader(m_file, true);
    }
    catch (...)
    {
        Close();
        throw;
    }
    m_nEdit = nEdit;

    if (m_header.m_dwVersion < c_nCurrentVersion)
    {
        if (!AskQuestion(QStringLiteral("Требуется преобразование базы данных карты. Преобразовать?")))
        {
            Close();
            return false;
        }
        // RewriteFile prefers m_strFileName to the path of the open file, so a name left from an
        // earlier database has to be replaced before the call.
        m_strFileName = path;
        if (!Convert())
        {
            Close();
            return false;
        }
    }

    bool bUpgrade = false;
    // Checked after the conversion because that reads the header again, and a converted file
    // already lists the program's versions.
    if (!m_header.CheckObjectVersions(bUpgrade))
    {
        ShowCoreMessageBox(QStringLiteral("Файл базы данных карты версии не может быть открыт данной версией "
                                          "программного обеспечения. Установите последнюю версию программы."));
        Close();
        return false;
    }
    if (bUpgrade)
    {
        m_strFileName = path;
        if (!UpgradeObjects())
        {
            Close();
            return false;
        }
        m_strFileName = path;
    }

    // MapView refuses to work until this is set; a rewrite sets it for itself earlier.
    m_bMapping = true;
    m_strFileName = path;
    m_nAreaIndex = GetAreaIndex(path);
    return true;
}

// May be called repeatedly or with nothing open. Pointers from MapBlock become invalid here,
// because their buffers go back to the pool or are unmapped.
void CMapDb::Close()
{
    if (m_file.IsOpen())
        m_file.Close();
    FreeBuffer();
    ReleaseAllBlocks();
    m_bMapping = false;
}

// Searches the folder itself, without subfolders, and returns the matching base name as the file
// spells it, not a path. The result is empty when nothing matches.
QString CMapDb::FindAreaFile(const QString& folder)
{
    // Unsorted: the first match in the order the file system lists the folder.
    QDirIterator it(folder, QStringList{QStringLiteral("*.ndb")}, QDir::Files | QDir::Hidden);
    while (it.hasNext())
    {
        it.next();
        const QString title = GetFileBaseName(it.fileName());
        for (const char* area : c_areaTitles)
            if (title.compare(QLatin1String(area), Qt::CaseInsensitive) == 0)
                return title;
    }
    return QString();
}

// The comparison ignores case, so a base name of AREA2 gives 1. A name outside the list gives 0,
// the same as area1.
int CMapDb::GetAreaIndex(const QString& path)
{
    const QString title = GetFileBaseName(path);
    for (int i = 0; i < 3; ++i)
        if (title.compare(QLatin1String(c_areaTitles[i]), Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

// --- header ---

void CMapDb::SerializeHeader(CQelFile& file, bool bReading)
{
    if (bReading)
        ReadHeader(file);
    else
        WriteHeaderTo(file);
}

bool CMapDb::WriteHeader()
{
    m_file.SeekToBegin();
    SerializeHeader(m_file, false);
    return true;
}

// Reads the header at the current position of the file. Everything is parsed into a local header
// and moved into m_header as the last step, so an exception leaves the previous header whole. File
// errors are turned into the damaged code, so the caller deals with one exception type.
void CMapDb::ReadHeader(CQelFile& file)
{
    uint64_t nFileLength = 0;
    uint64_t nStart = 0;
    uint8_t plain[c_nPlainHeaderSize];
    std::unique_ptr<uint8_t[]> body;
    uint32_t dwBodySize = 0, dwVersion = 0, dwCrc = 0;
    try
    {
        nFileLength = file.GetLength();
        nStart = file.GetPosition();
        if (file.Read(plain, sizeof plain) != sizeof plain)
            throw CMapDbException(CMapDbException::damaged, QStringLiteral("Header size"));
        dwBodySize = Load32(plain);
        dwVersion = Load32(plain + 4);
        dwCrc = Load32(plain + 8);

        // WriteHeaderTo pads the body to a multiple of 8, so another size cannot be a whole body.
        if (dwBodySize % 8 != 0)
            throw CMapDbException(CMapDbException::damaged, QStringLiteral("Header size"));
        // Version 0 is no layout of the format.
        if (dwVersion > c_nCurrentVersion || dwVersion == 0)
            throw CMapDbException(CMapDbException::badVersion);
        // The body must be in the file before a buffer of its size is taken.
        const uint64_t nLeft = nFileLength > nStart + sizeof plain ? nFileLength - nStart - sizeof plain : 0;
        // The upper bound also matters because the checksum and the crypter take the length as
        // int32_t. A size of 0 passes here and fails at the first table count below.
        if (dwBodySize > nLeft || dwBodySize > uint32_t(INT32_MAX))
            throw CMapDbException(CMapDbException::damaged, QStringLiteral("Header size"));
        body.reset(new uint8_t[dwBodySize ? dwBodySize : 1]);
        if (file.Read(body.get(), dwBodySize) != dwBodySize)
            throw CMapDbException(CMapDbException::damaged, QStringLiteral("Header size"));
    }
    catch (const CFileException& e)
    {
        throw CMapDbException(CMapDbException::damaged, e.GetErrorMessage());
    }

    uint32_t dwCalc = 0;
    // The checksum covers the enciphered bytes, so it is compared before deciphering; the writer
    // does the two steps in the opposite order.
    CalcCrc32(body.get(), int32_t(dwBodySize), &dwCalc);
    if (dwCalc != dwCrc)
        throw CMapDbException(CMapDbException::damaged, QStringLiteral("Header CRC"));
    m_crypter.DecryptBuffer(body.get(), int32_t(dwBodySize));

    // Fields not stored in older versions keep their values of a new header.
    CMapDbHeader h;
    h.m_dwBodySize = dwBodySize;
    h.m_dwVersion = dwVersion;
    h.m_dwCrc = dwCrc;
    CBodyReader r(body.get(), dwBodySize);
    const uint32_t dwCount1 = r.U32("Table size");
    const uint32_t dwCount2 = r.U32("Table size");
    // Both tables are checked before memory is taken for them. The sum is 64 bits wide because a
    // count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
    r.Need(4 * uint64_t(dwCount1) + 4 * uint64_t(dwCount2), "Table size");
    h.m_table1.resize(dwCount1);
    h.m_table2.resize(dwCount2);
    for (uint32_t& v : h.m_table1)
        v = r.U32("Table size");
    for (uint32_t& v : h.m_table2)
        v = r.U32("Table size");
    h.m_dwValue1 = r.U32("Header size");
    h.m_dwResourceOffset = r.U32("Header size");
    h.m_dwLevelOffset = r.U32("Header size");
    h.m_dwBlockUnit = r.U32("Header size");
    h.m_dwFirstBlockOffset = r.U32("Header size");
    if (dwVersion >= 2)
        h.m_dwValue2 = r.U32("Header size");
    if (dwVersion >= 3)
    {
        const int16_t nCount = r.I16("Object versions");
        // A negative count would become a huge size in the conversion to size_t below.
        if (nCount < 0)
            throw CMapDbException(CMapDbException::damaged, QStringLiteral("Object versions"));
        r.Need(uint64_t(nCount) * c_nObjVerInfoSize, "Object versions");
        h.m_objVersions.resize(size_t(nCount));
        for (CVisObjVerInfo& info : h.m_objVersions)
        {
            info.byKind = r.U8("Object versions");
            info.dwVersion = r.U32("Object versions");
            info.dwSize = r.U32("Object versions");
        }
    }
    // Files before version 4 keep the zero bitmap, meaning that no block is known to be free.
    if (dwVersion >= 4)
        r.Bytes(h.m_bitmap.data(), h.m_bitmap.size(), "Block bitmap");
    if (dwVersion >= 5)
        h.m_nBlockCount = int32_t(r.U32("Header size"));

    // The sections follow each other: header body, resource section (its layer part first),
    // group blocks, all inside the file.
    const uint64_t nHeaderEnd = nStart + c_nPlainHeaderSize + dwBodySize;
    // Equal offsets are allowed: a section may be empty, and the first block may lie at the very
    // end of a file without groups.
    if (h.m_dwResourceOffset < nHeaderEnd || h.m_dwLevelOffset < h.m_dwResourceOffset ||
        h.m_dwFirstBlockOffset < h.m_dwLevelOffset || h.m_dwFirstBlockOffset > nFileLength)
        throw CMapDbException(CMapDbException::damaged, QStringLiteral("Section offsets"));

    m_header = std::move(h);
}

// Writes the header at the current position of the file and updates m_header with the size,
// version and checksum it stored. The object versions are replaced by the program's, so the
// records in the file must already have the current layouts.
void CMapDb::WriteHeaderTo(CQelFile& file)
{
    m_header.ResetObjectVersions();
    // The 32 bytes are the two table counts and the six values after the tables. Then come the
    // int16 count, the object versions, the bitmap and the block count.
    const uint64_t nUnpadded = 32 + 4 * uint64_t(m_header.m_table1.size()) + 4 * uint64_t(m_header.m_table2.size()) +
                               2 + uint64_t(c_nObjVerInfoSize) * c_nProgramObjVerCount + c_nBitmapBytes + 4;
    // Between 1 and 8 bytes of padding are added, so a size already divisible by 8 still grows:
    // 2184 gives 2192, and 2185 gives 2192 as well. GetHeaderSize follows the same rule.
    const uint64_t nBodySize = (nUnpadded & ~uint64_t(7)) + 8;
    if (nBodySize > uint64_t(INT32_MAX))
        throw CMapDbException(CMapDbException::unknown, QStringLiteral("Header size"));

    // Zero-filled, so the padding after the last field has a defined value before it is
    // enciphered.
    std::vector<uint8_t> body(nBodySize, 0);
    CBodyWriter w(body.data());
    w.U32(uint32_t(m_header.m_table1.size()));
    w.U32(uint32_t(m_header.m_table2.size()));
    for (uint32_t v : m_header.m_table1)
        w.U32(v);
    for (uint32_t v : m_header.m_table2)
        w.U32(v);
    w.U32(m_header.m_dwValue1);
    w.U32(m_header.m_dwResourceOffset);
    w.U32(m_header.m_dwLevelOffset);
    w.U32(m_header.m_dwBlockUnit);
    w.U32(m_header.m_dwFirstBlockOffset);
    w.U32(m_header.m_dwValue2);
    w.I16(int16_t(m_header.m_objVersions.size()));
    for (const CVisObjVerInfo& info : m_header.m_objVersions)
    {
        w.U8(info.byKind);
        w.U32(info.dwVersion);
        w.U32(info.dwSize);
    }
    w.Bytes(m_header.m_bitmap.data(), m_header.m_bitmap.size());
    w.U32(uint32_t(m_header.m_nBlockCount));

    m_crypter.EncryptBuffer(body.data(), int32_t(nBodySize));
    uint32_t dwCrc = 0;
    CalcCrc32(body.data(), int32_t(nBodySize), &dwCrc);

    // The body has the current layout, so the file says so whatever version was read.
    m_header.m_dwVersion = c_nCurrentVersion;
    m_header.m_dwBodySize = uint32_t(nBodySize);
    m_header.m_dwCrc = dwCrc;

    uint8_t plain[c_nPlainHeaderSize];
    Store32(plain, m_header.m_dwBodySize);
    Store32(plain + 4, m_header.m_dwVersion);
    Store32(plain + 8, m_header.m_dwCrc);
    file.Write(plain, sizeof plain);
    file.Write(body.data(), body.size());
}

// --- blocks ---

uint8_t* CMapDb::MapBlock(uint32_t dwOffset, uint32_t dwSize, bool bRead)
{
    // With bRead the section lands in the stream buffer for the Read methods and the result is
    // null, which is no failure here. Otherwise the caller gets a deciphered view; failures in
    // both cases are thrown.
    if (bRead)
    {
        ReadSection(dwOffset, dwSize);
        return nullptr;
    }
    return MapView(dwOffset, dwSize);
}

// Returns the block including its header. The view belongs to m_views until ReleaseBlock,
// ReleaseAllBlocks or Close. Its buffer may be larger than dwSize and may come from an earlier
// block, so the bytes past dwSize mean nothing.
uint8_t* CMapDb::MapView(uint32_t dwOffset, uint32_t dwSize)
{
    if (!m_file.IsOpen() || !m_bMapping)
        throw CMapDbException(CMapDbException::damaged, QStringLiteral("File not mapped"));
    // The block must lie inside the file; a view starts on the block granularity and holds
    // at least its header.
    uint64_t nFileLength = 0;
    try
    {
        nFileLength = m_file.GetLength();
    }
    catch (const CFileException& e)
    {
        throw CMapDbException(CMapDbException::damaged, e.GetErrorMessage());
    }
    // The end is computed in 64 bits, since an offset near 4 GB plus a size would wrap. The
    // INT32_MAX bound keeps the int32_t lengths passed on below positive.
    if (dwOffset % c_nBlockGranularity != 0 || dwSize < c_nBlockHeaderSize || dwSize > uint32_t(INT32_MAX) ||
        uint64_t(dwOffset) + dwSize > nFileLength)
        throw CMapDbException(CMapDbException::damaged,
                              QStringLiteral("Block %1 of %2 bytes").arg(dwOffset).arg(dwSize));

    // The block is read into memory of its own and deciphered there (deciphering inside a
    // private file mapping would take a copy-on-write fault for every page): a buffer a
    // released block left in the pool, else fresh anonymous pages.
    const CView view = TakeBuffer(dwSize);
    if (!view.pData)
    {
        GetLastErrorText();
        throw CMapDbException(CMapDbException::damaged, QStringLiteral("Block %1").arg(dwOffset));
    }
    size_t nDone = 0;
    while (nDone < dwSize)
    {
        // pread leaves the file position alone, so mapping a block does not disturb a section
        // being read through m_file.
        const ssize_t n = pread(m_file.Handle(), view.pData + nDone, dwSize - nDone, off_t(dwOffset + nDone));
        if (n < 0 && errno == EINTR)
            continue;
        // Reaching the end of the file early counts as damage too: the length was checked above,
        // so the file must have become shorter since.
        if (n <= 0)
        {
            if (n < 0)
                GetLastErrorText();
            Unmap(view);
            throw CMapDbException(CMapDbException::damaged, QStringLiteral("Block %1").arg(dwOffset));
        }
        nDone += size_t(n);
    }

    // A stored checksum of 0 means that the block carries none. It covers all bytes after the
    // block header as they stand in the file, so it is checked before the span is deciphered.
    const uint32_t dwStoredCrc = Load32(view.pData + c_nBlockCrc);
    if (dwStoredCrc != 0)
    {
        uint32_t dwCrc = 0;
        CalcCrc32(view.pData + c_nBlockHeaderSize, int32_t(dwSize - c_nBlockHeaderSize), &dwCrc);
        if (dwCrc != dwStoredCrc)
        {
            Unmap(view);
            throw CMapDbException(CMapDbException::badCrc);
        }
    }

    const uint32_t dwSpanOffset = Load32(view.pData + c_nBlockSpanOffset);
    const uint32_t dwSpanLength = Load32(view.pData + c_nBlockSpanLength);
    if (dwSpanLength > 0)
    {
        // The span is counted from the end of the block header. The subtraction cannot underflow,
        // because a size smaller than the header was refused above.
        if (uint64_t(dwSpanOffset) + dwSpanLength > dwSize - c_nBlockHeaderSize)
        {
            Unmap(view);
            throw CMapDbException(CMapDbException::damaged, QStringLiteral("Block %1 span").arg(dwOffset));
        }
        m_crypter.DecryptBuffer(view.pData + c_nBlockHeaderSize + dwSpanOffset, int32_t(dwSpanLength));
    }

    // Registered last: until here the error paths give the buffer back themselves, and from here
    // on the release methods do.
    m_views.push_back(view);
    return view.pData;
}

// Replaces the content of the stream buffer with the raw bytes of the section, neither checked
// against a checksum nor deciphered. After an exception the buffer is empty.
void CMapDb::ReadSection(uint32_t dwOffset, uint32_t dwSize)
{
    FreeBuffer();
    try
    {
        if (!m_file.IsOpen() || uint64_t(dwOffset) + dwSize > m_file.GetLength())
            throw CMapDbException(CMapDbException::damaged, QStringLiteral("Section past the end"));
        m_pBuffer.reset(new uint8_t[dwSize ? dwSize : 1]);
        // While loading, m_nEnd is the length of the section and the limit for CheckRead; while
        // storing, it is the capacity of the buffer.
        m_nEnd = dwSize;
        m_file.Seek(int64_t(dwOffset), CQelFile::begin);
        if (m_file.Read(m_pBuffer.get(), dwSize) != dwSize)
            throw CMapDbException(CMapDbException::damaged, QStringLiteral("Section past the end"));
    }
    catch (const CFileException& e)
    {
        FreeBuffer();
        throw CMapDbException(CMapDbException::damaged, e.GetErrorMessage());
    }
    catch (...)
    {
        FreeBuffer();
        throw;
    }
}

namespace {

// Buffers of released blocks, for the next blocks read: populating fresh pages costs more than
// reading and deciphering into pages the process has. Bounded; the largest go first.
constexpr size_t c_nPoolLimit = 256u << 20;
// Capacities are multiples of this, so blocks of slightly different sizes can share a buffer.
constexpr size_t c_nPoolGrain = 64u << 10;

// Shared by all databases of the process. The mutex guards the list and nBytes, which is the total
// capacity of the buffers lying free, not of those in use.
struct CBufferPool
{
    std::mutex mutex;
    std::vector<std::pair<uint8_t*, size_t>> free;  // buffer, capacity
    size_t nBytes = 0;
};

CBufferPool& BufferPool()
{
    static CBufferPool* const pool = new CBufferPool;  // never destroyed: views may outlive statics
    return *pool;
}

} // namespace

// Takes a buffer from the pool or maps a new one; pData is null when the mapping fails. A pooled
// buffer still holds old data, which MapView overwrites up to the size of the block.
CMapDb::CView CMapDb::TakeBuffer(size_t nSize)
{
    // Rounds up to 64 KB: 100000 bytes need 131072, and a free buffer of 131072 to 262144 bytes
    // will do.
    const size_t nCapacity = (nSize + c_nPoolGrain - 1) / c_nPoolGrain * c_nPoolGrain;
    {
        CBufferPool& pool = BufferPool();
        std::lock_guard lock(pool.mutex);
        // The smallest that holds the block, and not more than twice its size; of those the
        // last released, whose pages are likeliest still in the caches.
        auto best = pool.free.end();
        for (auto it = pool.free.begin(); it != pool.free.end(); ++it)
            if (it->second >= nCapacity && it->second <= 2 * nCapacity && (best == pool.free.end() || it->second <= best->second))
                best = it;
        if (best != pool.free.end())
        {
            // The view carries the full capacity rather than the size asked for, because Unmap
            // needs it for the pool's total and for munmap.
            const CView view{best->first, best->second};
            pool.nBytes -= best->second;
            pool.free.erase(best);
            return view;
        }
    }
    // Mapped after the lock is released, so other threads need not wait while the pages are
    // populated.
    void* p = mmap(nullptr, nCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED)
        return CView{nullptr, 0};
    return CView{static_cast<uint8_t*>(p), nCapacity};
}

// Gives a buffer back to the pool or to the system. The entry in m_views is left to the caller,
// who has to remove it.
void CMapDb::Unmap(const CView& view)
{
    CBufferPool& pool = BufferPool();
    {
        std::lock_guard lock(pool.mutex);
        // A buffer above 64 MB, a quarter of the limit, goes straight back to the system, so one
        // huge block cannot push out many useful ones.
        if (view.nSize <= c_nPoolLimit / 4)
        {
            pool.free.emplace_back(view.pData, view.nSize);
            pool.nBytes += view.nSize;
            if (pool.nBytes <= c_nPoolLimit)
                return;
            // Over the bound: the largest buffer goes (this one, possibly).
            auto largest = std::max_element(pool.free.begin(), pool.free.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
            // Removing one buffer is enough: the total was within the limit before this one was
            // added, and the largest is at least as large as the one added.
            const std::pair<uint8_t*, size_t> gone = *largest;
            pool.nBytes -= gone.second;
            pool.free.erase(largest);
            munmap(gone.first, gone.second);
            return;
        }
    }
    munmap(view.pData, view.nSize);
}

// Expects the pointer exactly as MapBlock returned it; one that is not listed, null included, is
// ignored. The memory must not be used afterwards, as the next block may be read into it.
void CMapDb::ReleaseBlock(const uint8_t* pView)
{
    auto it = std::find_if(m_views.begin(), m_views.end(), [pView](const CView& v) { return v.pData == pView; });
    if (it == m_views.end())
        return;
    Unmap(*it);
    m_views.erase(it);
}

void CMapDb::ReleaseAllBlocks()
{
    for (const CView& v : m_views)
        Unmap(v);
    m_views.clear();
}

// Writes the stream buffer up to the cursor at the current output position, so Seek has to come
// first. Without bRaw the buffer must begin with room for the block header, whose checksum, length
// and span fields are filled in here. With bRaw the bytes go out as they are.
void CMapDb::WriteBlock(uint32_t dwSpanLength, uint32_t dwSpanOffset, bool bRaw)
{
    (void)dwSpanLength;  // blocks are written plain
    const size_t nUsed = m_nCursor;
    if (!bRaw)
    {
        if (nUsed < c_nBlockHeaderSize || nUsed > size_t(INT32_MAX))
            throw CMapDbException(CMapDbException::unknown, QStringLiteral("Block of %1 bytes").arg(nUsed));
        uint8_t* p = m_pBuffer.get();
        uint32_t dwCrc = 0;
        CalcCrc32(p + c_nBlockHeaderSize, int32_t(nUsed - c_nBlockHeaderSize), &dwCrc);
        Store32(p + c_nBlockCrc, dwCrc);
        Store32(p + c_nBlockWritten, uint32_t(nUsed));
        Store32(p + c_nBlockSpanOffset, dwSpanOffset);
        // A span length of 0 tells MapView that there is nothing to decipher.
        Store32(p + c_nBlockSpanLength, 0);
    }
    if (nUsed > 0)
    {
        if (m_pOut)
        {
            if (!m_pOut->Write(m_pBuffer.get(), nUsed))
                throw CMapDbException(CMapDbException::unknown, m_pOut->ErrorString());
            // Kept as a maximum, because a rewrite also goes back to earlier places in the output.
            m_nOutEnd = std::max(m_nOutEnd, m_pOut->GetPosition());
        }
        else
            m_file.Write(m_pBuffer.get(), nUsed);
    }
    if (!bRaw)
    {
        // A header read from a file may carry a block unit of 0; the blocks are 65536 bytes.
        const uint64_t nUnit = m_header.m_dwBlockUnit ? m_header.m_dwBlockUnit : c_nBlockGranularity;
        // The position after the write, in whole units: a block ending at 262144 gives 4 with a
        // unit of 65536. The count only grows here, so writing an early block again does not lower
        // it.
        const uint64_t nBlocks = std::min<uint64_t>(GetPosition() / nUnit, INT32_MAX);
        m_header.m_nBlockCount = std::max(m_header.m_nBlockCount, int32_t(nBlocks));
    }
    // Only the cursor is reset; the memory is kept for the next block.
    m_nCursor = 0;
}

// --- stream ---

int CMapDb::CheckRead(void* pDest, int nLength)
{
    // The cursor does not pass m_nEnd while loading, so this cannot underflow.
    const size_t nLeft = m_nEnd - m_nCursor;
    // At the end of the section even a read of 0 bytes throws.
    if (nLength < 0 || nLeft == 0 || size_t(nLength) > nLeft)
        throw CMapDbException(CMapDbException::readPastEnd);
    if (nLength > 0)
        memcpy(pDest, m_pBuffer.get() + m_nCursor, size_t(nLength));
    m_nCursor += size_t(nLength);
    return nLength;
}

void CMapDb::ReadByte(uint8_t& value)
{
    CheckRead(&value, 1);
}

void CMapDb::ReadWord(uint16_t& value)
{
    uint8_t b[2];
    CheckRead(b, 2);
    value = uint16_t(b[0] | (b[1] << 8));
}

void CMapDb::ReadDword(uint32_t& value)
{
    uint8_t b[4];
    CheckRead(b, 4);
    value = Load32(b);
}

// Appends at the cursor and enlarges the buffer when needed; lengths of 0 or less do nothing.
// pSource must not point into the stream buffer, which is replaced when it grows.
void CMapDb::WriteBytes(const void* pSource, int nLength)
{
    if (nLength <= 0)
        return;
    const size_t nNeed = m_nCursor + size_t(nLength);
    if (nNeed > m_nEnd)
    {
        // Doubling keeps the number of copies low, and the added 1 gets an empty buffer started:
        // 10 bytes into an empty buffer try 1, 2, 4, 8 and settle on 16.
        size_t nCapacity = 2 * m_nEnd + 1;
        while (nCapacity < nNeed + 1)
            nCapacity *= 2;
        std::unique_ptr<uint8_t[]> p(new uint8_t[nCapacity]);
        if (m_nCursor > 0)
            memcpy(p.get(), m_pBuffer.get(), m_nCursor);
        m_pBuffer = std::move(p);
        m_nEnd = nCapacity;
    }
    memcpy(m_pBuffer.get() + m_nCursor, pSource, size_t(nLength));
    m_nCursor = nNeed;
}

void CMapDb::WriteByte(int value)
{
    const uint8_t b = uint8_t(value);
    WriteBytes(&b, 1);
}

void CMapDb::WriteWord(int value)
{
    // Keeps the low 16 bits, low byte first as ReadWord expects: 0x1234 is stored as 34 12.
    const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    WriteBytes(b, 2);
}

void CMapDb::WriteDword(uint32_t value)
{
    uint8_t b[4];
    Store32(b, value);
    WriteBytes(b, 4);
}

void CMapDb::FreeBuffer()
{
    m_pBuffer.reset();
    m_nCursor = 0;
    m_nEnd = 0;
}

// Moves the place of the next write, in the output during a rewrite and otherwise in the file; the
// cursor of the stream buffer is not affected. ReadSection positions m_file itself, so it does not
// depend on this.
void CMapDb::Seek(uint64_t offset)
{
    if (m_pOut)
    {
        if (!m_pOut->Seek(offset))
            throw CMapDbException(CMapDbException::unknown, m_pOut->ErrorString());
        return;
    }
    m_file.Seek(int64_t(offset), CQelFile::begin);
}

uint64_t CMapDb::GetPosition() const
{
    return m_pOut ? m_pOut->GetPosition() : m_file.GetPosition();
}

// --- block allocation ---

bool CMapDb::IsBlockFree(int i) const
{
    // Blocks are counted from the start of the file. A number outside the bitmap counts as used,
    // so it is not handed out.
    if (i < 0 || i >= c_nBitmapBlocks)
        return false;
    // Lowest bit first: block 10 is bit 2 of byte 1.
    return (m_header.m_bitmap[size_t(i / 8)] >> (i % 8)) & 1;
}

void CMapDb::SetBlockFree(int i, bool bFree)
{
    if (i < 0 || i >= c_nBitmapBlocks)
        return;
    const uint8_t mask = uint8_t(1u << (i % 8));
    if (bFree)
        m_header.m_bitmap[size_t(i / 8)] |= mask;
    else
        m_header.m_bitmap[size_t(i / 8)] &= uint8_t(~mask);
}

// Finds the lowest run of free blocks that is long enough, marks it used and returns its byte
// offset, or -1. For 131072 bytes with blocks 4 and 5 free and no earlier run, the result is
// 262144.
int64_t CMapDb::FindFreeBlocks(uint32_t dwBytes)
{
    // Rounds down, so the size has to be a multiple of the block size; less than one block finds
    // nothing.
    const int n = int(dwBytes / c_nBlockGranularity);
    if (n == 0)
        return -1;
    // The count comes from the file; the bitmap covers no more blocks than its bits.
    const int nLimit = std::clamp<int32_t>(m_header.m_nBlockCount, 0, c_nBitmapBlocks);
    int nRun = 0, nFirst = 0;
    for (int i = 0; i < nLimit; ++i)
    {
        if (!IsBlockFree(i))
        {
            nRun = 0;
            continue;
        }
        if (nRun++ == 0)
            nFirst = i;
        if (nRun == n)
        {
            for (int j = nFirst; j < nFirst + n; ++j)
                SetBlockFree(j, false);
            return int64_t(nFirst) * c_nBlockGranularity;
        }
    }
    return -1;
}

// Expects offset and size in whole blocks. Blocks past the end of the bitmap are not recorded and
// so are not used again.
void CMapDb::FreeBlocks(uint32_t dwOffset, uint32_t dwSize)
{
    const int64_t nFirst = dwOffset / c_nBlockGranularity;
    const int64_t nEnd = nFirst + dwSize / c_nBlockGranularity;
    for (int64_t i = nFirst; i < nEnd && i < c_nBitmapBlocks; ++i)
        SetBlockFree(int(i), true);
}

// --- conversion ---

namespace {

// A multiple stays as it is: 65536 gives 65536, and 65537 gives 131072.
uint64_t RoundUpToBlock(uint64_t n)
{
    return (n + c_nBlockGranularity - 1) / c_nBlockGranularity * c_nBlockGranularity;
}

template <typename F> void ForEachGroup(CVectorMap& model, F&& f)
{
    for (const auto& level : model.m_levels)
        for (const auto& g : level->m_groups)
            f(*g);
}

// Restores the stream and the output of a rewrite on every path.
struct CRewriteScope
{
    CMapDb& db;
    CAtomicFile*& pOut;
    int nMode;
    // Runs before the handlers of RewriteFile, so the output is already detached when they discard
    // it. The scope is declared ahead of the model and is therefore destroyed after it, so the
    // views are released once the groups are gone.
    ~CRewriteScope()
    {
        pOut = nullptr;
        db.m_nStreamMode = nMode;
        db.FreeBuffer();
        db.ReleaseAllBlocks();
    }
};

}  // namespace

bool CMapDb::Convert()
{
    return RewriteFile(true);
}

// The object versions come first because the header size depends on their number, and both section
// offsets are derived from it.
void CMapDb::SetCurrentLayout(const CVectorMap& model)
{
    m_header.ResetObjectVersions();
    m_header.m_dwResourceOffset = uint32_t(m_header.GetHeaderSize());
    m_header.m_dwLevelOffset = m_header.m_dwResourceOffset + uint32_t(model.GetLayerPartSize());
    m_header.m_dwBlockUnit = c_nBlockGranularity;
}

// Comes after all groups have been written, since the resource section stores their places. The
// header goes last, when its offsets and block count are final, and the stream returns to loading.
void CMapDb::WriteResourcesAndHeader(CVectorMap& model)
{
    m_nStreamMode = 0;
    Seek(m_header.m_dwResourceOffset);
    model.SerializeResources(*this);
    m_nStreamMode = 1;
    WriteHeaderAt0();
}

bool CMapDb::UpgradeObjects()
{
    return RewriteFile(false);
}

void CMapDb::WriteHeaderAt0()
{
    // WriteHeaderTo writes to a CQelFile, which the output of a rewrite is not, so the header
    // takes a detour through memory. m_pOut must be set.
    CQelMemFile mem;
    WriteHeaderTo(mem);
    const QByteArray bytes = mem.GetData();
    Seek(0);
    if (!m_pOut->Write(bytes.constData(), size_t(bytes.size())))
        throw CMapDbException(CMapDbException::unknown, m_pOut->ErrorString());
    m_nOutEnd = std::max(m_nOutEnd, m_pOut->GetPosition());
}

// Copies the whole file in pieces of 1 MB and leaves m_nOutEnd at its length, from where
// UpgradeInto appends. False means that the output could not be written.
bool CMapDb::CopyInto(CAtomicFile& out)
{
    std::vector<uint8_t> buffer(1 << 20);
    m_file.SeekToBegin();
    for (;;)
    {
        const size_t n = m_file.Read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (!out.Write(buffer.data(), n))
            return false;
    }
    m_nOutEnd = out.GetPosition();
    return true;
}

// Every group written anew, one after the other from the first block on; then the resource
// section with the new places and the header.
void CMapDb::RebuildInto(CAtomicFile& out, CVectorMap& model, bool bConverted, uint32_t dwFirstBlock)
{
    IVisObjectCodec& codec = *model.GetObjectCodec();
    SetCurrentLayout(model);
    m_header.m_dwFirstBlockOffset = dwFirstBlock;
    // The groups will follow each other without gaps, so no block is free in the new file.
    m_header.m_bitmap.fill(0);
    m_header.m_nBlockCount = 1;
    uint64_t nOffset = dwFirstBlock;
    ForEachGroup(model, [&](CMapGroup& g) {
        // Loaded before its place is changed below, because the records still have to come from
        // the old offset in the old file.
        if (!g.IsLoaded())
        {
            if (bConverted)
                g.LoadConverted(*this, codec);
            else
                g.Load(*this, codec);
        }
        // A group whose records grew needs more than its recorded size.
        const uint64_t nSize = std::max<int64_t>(g.m_nBlockSize, g.GetBlockSize());
        // Offsets and sizes of groups are kept as int32_t, which limits the file to 2 GB.
        if (nOffset + nSize > uint64_t(INT32_MAX))
            throw CMapDbException(CMapDbException::unknown, QStringLiteral("Map database too large"));
        g.m_nBlockOffset = int32_t(nOffset);
        g.m_nBlockSize = int32_t(nSize);
        Seek(nOffset);
        g.Write(*this);
        g.Unload(this, true);
        nOffset += nSize;
    });
    // From a first block at 131072, groups of 65536 and 196608 bytes go to 131072 and 196608 and
    // end at 393216, which makes 6 blocks. The blocks taken by the header and the resources are
    // included.
    m_header.m_nBlockCount = std::max<int32_t>(1, int32_t(nOffset / c_nBlockGranularity));
    WriteResourcesAndHeader(model);
}

// A copy of the file in which every group is rewritten in the current record layouts: at its
// place when its size is unchanged, else in free blocks or at the end.
void CMapDb::UpgradeInto(CAtomicFile& out, CVectorMap& model)
{
    IVisObjectCodec& codec = *model.GetObjectCodec();
    ForEachGroup(model, [&](CMapGroup& g) {
        // Loading reads the old file while writing changes the copy, so a group may take over the
        // old place of one that has not been loaded yet.
        g.LoadConverted(*this, codec);
        const int64_t nSize = g.GetBlockSize();
        if (nSize != g.m_nBlockSize)
        {
            // Freed before the search, so the new place may overlap the group's own old blocks.
            FreeBlocks(uint32_t(g.m_nBlockOffset), uint32_t(g.m_nBlockSize));
            const int64_t nFree = nSize <= INT32_MAX ? FindFreeBlocks(uint32_t(nSize)) : -1;
            // Offset 0 belongs to the header, so it is turned down like -1. Without a usable run
            // the group goes to the next block boundary after the end: an output of 1000000 bytes
            // continues at 1048576.
            const uint64_t nOffset = nFree >= 1 ? uint64_t(nFree) : RoundUpToBlock(m_nOutEnd);
            if (nOffset + uint64_t(nSize) > uint64_t(INT32_MAX))
                throw CMapDbException(CMapDbException::unknown, QStringLiteral("Map database too large"));
            g.m_nBlockOffset = int32_t(nOffset);
            g.m_nBlockSize = int32_t(nSize);
        }
        Seek(uint64_t(g.m_nBlockOffset));
        g.Write(*this);
        g.Unload(this, true);
    });
    // The first block offset stays as it was; RewriteFile takes this path only when the new header
    // and resource section fit before it.
    SetCurrentLayout(model);
    WriteResourcesAndHeader(model);
}

// Common path of Convert and UpgradeObjects: load the resources, choose between changing a copy
// and rebuilding, write the output, commit it and reopen. Errors thrown while rewriting are logged
// and become false, with the previous header restored.
bool CMapDb::RewriteFile(bool bConvert)
{
    const QString path = m_strFileName.isEmpty() ? m_file.GetFilePath() : m_strFileName;
    if (!m_makeCodec)
    {
        LogMessage("Map database %s cannot be rewritten: no record codec\n", path.toUtf8().constData());
        return false;
    }
    CBusyScope busy;
    // The rewriting steps change offsets, bitmap and block count in m_header itself, so both
    // handlers need this copy to undo them.
    const CMapDbHeader saved = m_header;
    CAtomicFile out(path);
    try
    {
        CRewriteScope scope{*this, m_pOut, 1};
        // Files before version 3 store no object versions. Their records are taken to have the
        // current layouts, so bOlderRecords stays false for them.
        if (bConvert && m_header.m_dwVersion < 3)
            m_header.ResetObjectVersions();
        bool bOlderRecords = false;
        if (!m_header.CheckObjectVersions(bOlderRecords))
            throw CMapDbException(CMapDbException::badVersion, QStringLiteral("Object versions"));

        CVectorMap model(m_makeCodec());
        m_nStreamMode = 1;
        m_bMapping = true;  // the temporary mapping
        model.SerializeResources(*this);

        // The size of the header and the resource section once rewritten.
        CMapDbHeader current = m_header;
        // Measured on a copy, because m_header must keep the old offsets while groups and
        // resources are still being read.
        current.ResetObjectVersions();
        // The per-layer index of every group (a file before version 6 stores none).
        if (bConvert)
            ForEachGroup(model, [&](CMapGroup& g) {
                if (bOlderRecords)
                    g.LoadConverted(*this, *model.GetObjectCodec());
                else
                    g.Load(*this, *model.GetObjectCodec());
                g.BuildLayerIndex();
                g.Unload(this, true);
            });
        const uint64_t nHead = uint64_t(current.GetHeaderSize()) + model.GetLayerPartSize() +
                               model.GetLevelPartSize() + model.GetFontPartSize();
        const uint64_t nNewFirst = RoundUpToBlock(nHead);
        // A conversion keeps the groups in place only if the first block is exactly where a new
        // file would have it, while an upgrade just needs enough room. With 70000 bytes of header
        // and resources and the first block at 196608, an upgrade keeps the place but a
        // conversion, expecting 131072, rebuilds.
        const bool bFits = bConvert ? nNewFirst == m_header.m_dwFirstBlockOffset
                                    : nHead <= m_header.m_dwFirstBlockOffset;

        if (!out.Open())
            throw CMapDbException(CMapDbException::unknown, out.ErrorString());
        m_pOut = &out;
        m_nOutEnd = 0;
        // The copying path of a conversion leaves the records untouched, so a file that also has
        // older records has to be rebuilt.
        if (bFits && !(bConvert && bOlderRecords))
        {
            if (!CopyInto(out))
                throw CMapDbException(CMapDbException::unknown, out.ErrorString());
            if (bConvert)
            {
                // In place: only the header and the resource section change.
                SetCurrentLayout(model);
                WriteResourcesAndHeader(model);
            }
            else
                UpgradeInto(out, model);
        }
        else
            RebuildInto(out, model, bOlderRecords, uint32_t(nNewFirst));
        m_pOut = nullptr;
        if (!out.Commit())
            throw CMapDbException(CMapDbException::unknown, out.ErrorString());
    }
    catch (const std::exception& e)
    {
        out.Discard();
        m_header = saved;
        LogMessage("Map database %s was not rewritten: %s\n", path.toUtf8().constData(), e.what());
        return false;
    }
    catch (...)
    {
        out.Discard();
        m_header = saved;
        LogMessage("Map database %s was not rewritten\n", path.toUtf8().constData());
        return false;
    }
    // Reached after the scope has ended, with the stream buffer and all views already released.
    return ReopenAfterRewrite();
}

// m_file was opened before the output was committed, so it is closed and opened again by path, and
// m_header is taken from what was really written. On false the file may be left open or closed;
// Open calls Close in either case.
bool CMapDb::ReopenAfterRewrite()
{
    const QString path = m_strFileName.isEmpty() ? m_file.GetFilePath() : m_strFileName;
    ReleaseAllBlocks();
    m_file.Close();
    if (!m_file.Open(path, CQelDiskFile::modeReadWrite))
    {
        LogMessage("Map database %s cannot be opened again\n", path.toUtf8().constData());
        return false;
    }
    try
    {
        m_file.SeekToBegin();
        ReadHeader(m_file);
    }
    catch (const CMapDbException& e)
    {
        LogMessage("Map database %s cannot be opened again: %s\n", path.toUtf8().constData(), e.what());
        return false;
    }
    return true;
}

// Creates the file and lays out the offsets, but writes nothing yet. The tables of the header must
// have their final size by now, because the resource offset is computed from it. Blocks cannot be
// mapped, since Close has cleared m_bMapping.
bool CMapDb::CreateNew(const QString& path, uint32_t dwLayerPartSize)
{
    Close();
    if (!m_file.Open(path, CQelDiskFile::modeReadWrite | CQelDiskFile::modeCreate))
        return false;
    m_nStreamMode = 0;
    m_header.ResetObjectVersions();
    m_header.m_dwResourceOffset = uint32_t(m_header.GetHeaderSize());
    m_header.m_dwLevelOffset = m_header.m_dwResourceOffset + dwLayerPartSize;
    m_header.m_dwBlockUnit = c_nBlockGranularity;
    m_strFileName = path;
    m_nAreaIndex = GetAreaIndex(path);
    return true;
}
