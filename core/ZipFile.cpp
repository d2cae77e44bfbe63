/*
 * Reads and writes zip archives through minizip, over one of three stores: a disk file that
 * minizip opens itself for reading, a CAtomicFile for a new disk archive, or a MemStream for an
 * archive in memory. Opening or creating an archive first closes the one before it. A new archive
 * is complete only after Close, which writes its directory and then commits the disk file or
 * leaves the bytes for TakeArchiveBytes. A failed entry sets m_bFailed, and Close then rejects the
 * whole archive. The free functions at the end run this order of calls for single jobs.
 */
#include "ZipFile.h"

#include "AtomicFile.h"
#include "Cp1251.h"
#include "FileUtils.h"
#include "Log.h"
#include "Time32.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace {

// An entry's date field: the MS-DOS date (high half) and time (low half, 2-second steps) of the
// local time, which every zip reader shows. Before 1980 there is no such date: 1980-01-01.
uint32_t ToDosDateTime(int64_t t)
{
    const time_t tt = time_t(t);
    struct tm lt = {};
    if (!localtime_r(&tt, &lt) || lt.tm_year < 80)
        return (1u << 5 | 1u) << 16;
    // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 0x586F: the field counts years from 1980 and months
    // from 1, struct tm from 1900 and 0.
    const uint32_t date = uint32_t((lt.tm_year - 80) << 9 | (lt.tm_mon + 1) << 5 | lt.tm_mday);
    const uint32_t clock = uint32_t(lt.tm_hour << 11 | lt.tm_min << 5 | lt.tm_sec / 2);
    return date << 16 | clock;
}

// The local time an entry's date field stands for; -1 when the field is no valid date.
int64_t FromDosDateTime(uint32_t v)
{
    struct tm lt = {};
    lt.tm_year = int((v >> 25) & 0x7F) + 80;
    lt.tm_mon = int((v >> 21) & 0x0F) - 1;
    lt.tm_mday = int((v >> 16) & 0x1F);
    lt.tm_hour = int((v >> 11) & 0x1F);
    lt.tm_min = int((v >> 5) & 0x3F);
    lt.tm_sec = int(v & 0x1F) * 2;
    // Lets mktime decide whether daylight saving time applied; the field does not record it.
    lt.tm_isdst = -1;
    // Fields out of range are refused, because mktime would shift them into another date: month 0
    // would become December of the year before. A day too large for its month, such as 31
    // February, passes this test and is shifted into March.
    if (lt.tm_mon < 0 || lt.tm_mon > 11 || lt.tm_mday < 1 || lt.tm_hour > 23 || lt.tm_min > 59 || lt.tm_sec > 59)
        return -1;
    const time_t t = mktime(&lt);
    return t == time_t(-1) ? -1 : int64_t(t);
}

const char kUnzipIntoDir[] = "CZipFile::unzipIntoDir";
constexpr size_t kAddPiece = 2048;
constexpr size_t kExtractBuffer = 10485760;
constexpr size_t kEntryPiece = 10000;
constexpr size_t kMemPiece = 1024;
constexpr uLong kUtf8Flag = 1u << 11;
constexpr uLong kDosDirectory = 0x10;

// An archive kept in memory, behind minizip's I/O functions. Each archive has its own, so
// two threads can zip and unzip at once.
struct MemStream
{
    QByteArray data;
    uint64_t pos = 0;
};

voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int)
{
    return opaque;
}

uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* m = static_cast<MemStream*>(stream);
    const uint64_t len = uint64_t(m->data.size());
    if (m->pos >= len)
        return 0;
    const uint64_t n = std::min<uint64_t>(size, len - m->pos);
    std::memcpy(buf, m->data.constData() + m->pos, size_t(n));
    m->pos += n;
    return uLong(n);
}

uLong ZCALLBACK MemWrite(voidpf, voidpf stream, const void* buf, uLong size)
{
    auto* m = static_cast<MemStream*>(stream);
    // Writes also land inside existing data, when minizip goes back to complete a local header: 12
    // bytes at position 14 of 100 leave the size at 100. Only an end past the size grows the
    // array.
    const uint64_t end = m->pos + size;
    if (end > uint64_t(m->data.size()))
        m->data.resize(qsizetype(end), '\0');
    std::memcpy(m->data.data() + m->pos, buf, size);
    m->pos = end;
    return size;
}

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream)
{
    return static_cast<MemStream*>(stream)->pos;
}

long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* m = static_cast<MemStream*>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = m->pos;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = uint64_t(m->data.size());
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    m->pos = base + offset;
    return 0;
}

// The bytes belong to the Impl and must outlast the close, as TakeArchiveBytes hands them over
// afterwards.
int ZCALLBACK MemClose(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK MemError(voidpf, voidpf)
{
    return 0;
}

// AddEntry writes names in Windows-1251 without the UTF-8 flag, so archives made here take the
// second branch.
QString DecodeEntryName(const QByteArray& raw, uLong flag)
{
    return (flag & kUtf8Flag) ? QString::fromUtf8(raw) : Cp1251Decode(raw);
}

QString JoinPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder.left(folder.size() - 1) + u'/' + name;
    return folder + u'/' + name;
}

// minizip's output functions over a file written aside (a zip writer patches its local headers,
// so it seeks back).
voidpf ZCALLBACK AsideOpen(voidpf opaque, const void*, int)
{
    return opaque;
}

uLong ZCALLBACK AsideRead(voidpf, voidpf, void*, uLong)
{
    return 0;
}

// minizip is told every write went out: when the write of an entry's local header fails it
// returns without freeing the header it built for the central directory. The file keeps its
// first failure and refuses to commit, and AddEntry asks it after each entry.
uLong ZCALLBACK AsideWrite(voidpf, voidpf stream, const void* buf, uLong size)
{
    (void)static_cast<CAtomicFile*>(stream)->Write(buf, size);
    return size;
}

ZPOS64_T ZCALLBACK AsideTell(voidpf, voidpf stream)
{
    return static_cast<CAtomicFile*>(stream)->GetPosition();
}

long ZCALLBACK AsideSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<CAtomicFile*>(stream);
    if (origin == ZLIB_FILEFUNC_SEEK_SET)
        return f->Seek(offset) ? 0 : -1;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        return f->Seek(f->GetPosition() + offset) ? 0 : -1;
    return -1;  // a new archive never seeks from its end
}

int ZCALLBACK AsideClose(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK AsideError(voidpf, voidpf stream)
{
    return static_cast<CAtomicFile*>(stream)->Error();
}

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err)).left(255);
}

// A stored name accepted below a folder: relative, without "..", without NUL.
bool IsSafeEntryName(const QByteArray& raw, const QString& name)
{
    // A NUL would cut the path short in the system calls.
    if (raw.contains('\0') || name.isEmpty())
        return false;
    if (name.startsWith(u'/') || name.startsWith(u'\\') || (name.size() >= 2 && name[1] == u':'))
        return false;
    // Only a whole part ".." is refused: "a/../b" fails, "a..b" passes.
    QStringList parts;
    SplitPathParts(name, parts);
    return !parts.contains(QStringLiteral(".."));
}

} // namespace

// What minizip works on for one archive. funcs.opaque points at stream or at the object owned by
// out, so the Impl must stay at its address, and out must live, until the archive handle is
// closed.
struct CZipFile::Impl
{
    MemStream stream;
    zlib_filefunc64_def funcs{};
    bool inMemory = false;
    std::unique_ptr<CAtomicFile> out;  // a disk writer's file until Close

    void BindAside(const QString& target, int nMode)
    {
        out = std::make_unique<CAtomicFile>(target, nMode);
        funcs.zopen64_file = AsideOpen;
        funcs.zread_file = AsideRead;
        funcs.zwrite_file = AsideWrite;
        funcs.ztell64_file = AsideTell;
        funcs.zseek64_file = AsideSeek;
        funcs.zclose_file = AsideClose;
        funcs.zerror_file = AsideError;
        funcs.opaque = out.get();
    }

    void Bind()
    {
        funcs.zopen64_file = MemOpen;
        funcs.zread_file = MemRead;
        funcs.zwrite_file = MemWrite;
        funcs.ztell64_file = MemTell;
        funcs.zseek64_file = MemSeek;
        funcs.zclose_file = MemClose;
        funcs.zerror_file = MemError;
        funcs.opaque = &stream;
        inMemory = true;
    }
};

namespace {

// The current entry's information and raw name; false when there is none.
bool CurrentInfo(unzFile h, unz_file_info64& info, QByteArray& rawName)
{
    // Asks twice: first for the name's length, then for the name into a buffer of exactly that
    // size, which leaves minizip no room for a terminating zero.
    if (!h || unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    rawName.resize(qsizetype(info.size_filename));
    if (info.size_filename > 0 &&
        unzGetCurrentFileInfo64(h, &info, rawName.data(), info.size_filename, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    return true;
}

} // namespace

CZipFile::CZipFile() : m_pImpl(std::make_unique<Impl>()) {}

// Closing commits too: a disk writer destroyed without an explicit Close still commits its archive
// if nothing failed, but the caller does not learn the result.
CZipFile::~CZipFile()
{
    (void)Close();  // a failed write logs itself; an archive that was read has nothing to report
}

bool CZipFile::IsOpen() const
{
    return m_hUnz || m_hZip;
}

// The order matters: Close still needs the old Impl, whose callbacks and file minizip uses, and it
// reads m_bFailed. Archive bytes not yet taken are lost with the old Impl.
void CZipFile::Reset()
{
    (void)Close();  // as in the destructor
    m_pImpl = std::make_unique<Impl>();
    m_bFailed = false;
}

// minizip opens and reads the disk file by itself here, so funcs stays unused. m_bReader is set
// even when opening fails, which is why the reading methods have to test m_hUnz as well.
bool CZipFile::OpenArchive(const QString& path)
{
    Reset();
    const QByteArray native = QFile::encodeName(path);
    m_hUnz = unzOpen64(native.constData());
    m_bReader = true;
    return m_hUnz != nullptr;
}

bool CZipFile::OpenArchiveFromMemory(QByteArray data)
{
    Reset();
    m_pImpl->stream.data = std::move(data);
    m_pImpl->Bind();
    m_hUnz = unzOpen2_64("memory", &m_pImpl->funcs);
    m_bReader = true;
    return m_hUnz != nullptr;
}

// Entries go to the file held by out; only a successful Close commits the archive to path.
bool CZipFile::CreateArchive(const QString& path, int nMode)
{
    Reset();
    m_bReader = false;
    // Archives of killed writes into this folder would stay forever otherwise.
    RemoveStaleAsideFiles(QFileInfo(path).absolutePath());
    m_pImpl->BindAside(path, nMode);
    if (!m_pImpl->out->Open())
    {
        LogMessage("CZipFile: cannot create %s: %s\n", qUtf8Printable(path), qUtf8Printable(m_pImpl->out->ErrorString()));
        m_pImpl->out.reset();
        return false;
    }
    m_hZip = zipOpen2_64("aside", APPEND_STATUS_CREATE, nullptr, &m_pImpl->funcs);
    if (!m_hZip)
    {
        m_pImpl->out.reset();
        return false;
    }
    m_strPath = path;
    return true;
}

bool CZipFile::CreateArchiveInMemory()
{
    Reset();
    m_bReader = false;
    m_pImpl->Bind();
    m_hZip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &m_pImpl->funcs);
    return m_hZip != nullptr;
}

// Returns true only if an archive was open and was finished without error, so a second call in a
// row gives false.
bool CZipFile::Close()
{
    bool ok = false;
    if (m_hUnz)
    {
        ok = unzClose(m_hUnz) == UNZ_OK;
        m_hUnz = nullptr;
    }
    else if (m_hZip)
    {
        // zipClose runs even after a failed entry, because it also frees minizip's state. It
        // writes the central directory, so it has to come before Commit.
        ok = zipClose(m_hZip, nullptr) == ZIP_OK && !m_bFailed;
        m_hZip = nullptr;
        if (m_pImpl->out)
        {
            if (ok)
                ok = m_pImpl->out->Commit();
            else
                m_pImpl->out->Discard();
            if (!ok)
                LogMessage("CZipFile: cannot write %s: %s\n", qUtf8Printable(m_strPath),
                           qUtf8Printable(m_pImpl->out->ErrorString()));
            m_pImpl->out.reset();
        }
        if (!ok && m_pImpl->inMemory)
            m_pImpl->stream.data.clear();
    }
    return ok;
}

// Refused while the archive is open, because a new one has no central directory before zipClose.
// The bytes are moved out, so a second call returns nothing.
QByteArray CZipFile::TakeArchiveBytes()
{
    if (IsOpen())
        return QByteArray();
    return std::exchange(m_pImpl->stream.data, QByteArray());
}

bool CZipFile::GoToFirstFile()
{
    return m_bReader && m_hUnz && unzGoToFirstFile(m_hUnz) == UNZ_OK;
}

bool CZipFile::GoToNextFile()
{
    return m_bReader && m_hUnz && unzGoToNextFile(m_hUnz) == UNZ_OK;
}

// Walks the entries from the first and compares decoded names without regard to letter case; the
// first match becomes the current entry. Without a match the earlier current entry is restored.
bool CZipFile::LocateFile(const QString& name)
{
    if (!m_bReader || !m_hUnz)
        return false;
    unz64_file_pos saved;
    const bool hadCurrent = unzGetFilePos64(m_hUnz, &saved) == UNZ_OK;
    for (int r = unzGoToFirstFile(m_hUnz); r == UNZ_OK; r = unzGoToNextFile(m_hUnz))
    {
        if (GetFileName().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    if (hadCurrent)
        unzGoToFilePos64(m_hUnz, &saved);
    return false;
}

QString CZipFile::GetFileName()
{
    if (!m_bReader)
        return QString();
    unz_file_info64 info;
    QByteArray raw;
    if (!CurrentInfo(m_hUnz, info, raw))
        return QString();
    return DecodeEntryName(raw, info.flag);
}

bool CZipFile::IsDirectory()
{
    if (!m_bReader)
        return false;
    unz_file_info64 info;
    QByteArray raw;
    if (!CurrentInfo(m_hUnz, info, raw))
        return false;
    // Some archivers mark folders only by the trailing separator.
    return (info.external_fa & kDosDirectory) || raw.endsWith('/') || raw.endsWith('\\');
}

bool CZipFile::IsSymlink()
{
    if (!m_bReader)
        return false;
    unz_file_info64 info;
    QByteArray raw;
    if (!CurrentInfo(m_hUnz, info, raw))
        return false;
    // The upper half of the external attributes is read as a Unix mode only if the entry was made
    // on host system 3, Unix. Mode 0xA1FF, a link with permissions 0777, masked with S_IFMT gives
    // S_IFLNK.
    const unsigned host = unsigned(info.version >> 8) & 0xFF;
    const unsigned mode = unsigned(info.external_fa >> 16) & 0xFFFF;
    return host == 3 && (mode & S_IFMT) == S_IFLNK;
}

bool CZipFile::OpenCurrentFile()
{
    return m_bReader && m_hUnz && unzOpenCurrentFile(m_hUnz) == UNZ_OK;
}

int CZipFile::ReadCurrentFile(void* buf, unsigned count)
{
    if (!m_bReader || !m_hUnz)
        return UNZ_PARAMERROR;
    return unzReadCurrentFile(m_hUnz, buf, count);
}

// minizip reports a checksum mismatch here, and only if the entry was read to its end; the
// extracting functions therefore check this result before they commit or write out.
int CZipFile::CloseCurrentFile()
{
    if (!m_bReader || !m_hUnz)
        return UNZ_PARAMERROR;
    return unzCloseCurrentFile(m_hUnz);
}

// Compresses the whole source as one entry, wherever its position stood. Once the entry is open,
// failure is collected from reading, compressing, closing the entry and the output file's own
// error, which AsideWrite hides from minizip. Any of them sets m_bFailed, since a half-written
// entry is not taken back out, and Close then rejects the archive.
bool CZipFile::AddEntry(CQelFile& source, const QString& entryName, uint32_t time)
{
    const QByteArray name = Cp1251Encode(entryName);
    zip_fileinfo zi;
    std::memset(&zi, 0, sizeof zi);
    zi.dosDate = ToDosDateTime(time);
    const uint64_t length = source.GetLength();
    // The 32-bit size fields cannot hold 0xFFFFFFFF or more as a real size, so such an entry gets
    // the zip64 form.
    const int zip64 = length >= 0xFFFFFFFFull ? 1 : 0;
    if (zipOpenNewFileInZip3_64(m_hZip, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, zip64) != ZIP_OK)
    {
        LogMessage("CZipFile::AddFile: cannot add %s\n", name.constData());
        m_bFailed = true;
        return false;
    }
    bool ok = true;
    try
    {
        source.SeekToBegin();
        char buf[kAddPiece];
        for (;;)
        {
            const size_t n = source.Read(buf, sizeof buf);
            if (n == 0)
                break;
            if (zipWriteInFileInZip(m_hZip, buf, unsigned(n)) != ZIP_OK || (m_pImpl->out && m_pImpl->out->Error()))
            {
                ok = false;
                break;
            }
        }
    }
    catch (const CFileException& e)
    {
        LogMessage("CZipFile::AddFile: cannot read %s\n", e.what());
        ok = false;
    }
    // Runs after a failure as well. It flushes the remaining compressed bytes, so it can fail on
    // its own, and the output file is asked again after it.
    if (zipCloseFileInZip(m_hZip) != ZIP_OK)
        ok = false;
    if (m_pImpl->out && m_pImpl->out->Error())
        ok = false;
    if (!ok)
    {
        LogMessage("CZipFile::AddFile: cannot write %s\n", name.constData());
        m_bFailed = true;
    }
    return ok;
}

bool CZipFile::AddFile(CQelFile& source, const QString& entryName)
{
    if (m_bReader || !m_hZip)
        return false;
    const QString name = entryName.isEmpty() ? QStringLiteral("MemFile") : entryName;
    return AddEntry(source, name, uint32_t(CTime32::GetCurrentTime().GetTime()));
}

bool CZipFile::AddFile(const QString& path, const QString& entryName)
{
    if (m_bReader || !m_hZip)
        return false;
    CQelDiskFile file;
    if (!file.Open(path, CQelDiskFile::modeRead))
        return false;
    // Asked of the open handle, so the time belongs to the very file being compressed, even if
    // path is replaced meanwhile.
    struct stat st;
    if (::fstat(file.Handle(), &st) != 0)
        return false;
    const QString name = entryName.isEmpty() ? GetFileNameExt(path) : entryName;
    return AddEntry(file, name, uint32_t(st.st_mtime));
}

// The size is what the archive declares, not what the data inflates to, so the extracting code
// that uses it counts the real bytes as well. nSize is untouched on failure.
bool CZipFile::GetCurrentFileSize(uint64_t& nSize)
{
    unz_file_info64 info;
    QByteArray raw;
    if (!m_bReader || !CurrentInfo(static_cast<unzFile>(m_hUnz), info, raw))
        return false;
    nSize = info.uncompressed_size;
    return true;
}

// Writes the current entry to target through a CAtomicFile. Each failing return leaves before
// Commit, so only an entry that kept to its declared size and passed its checksum is committed.
// The entry's own time is set when its date field is valid.
bool CZipFile::ExtractCurrentFile(const QString& target, uint64_t nMaxBytes)
{
    unz_file_info64 info;
    QByteArray raw;
    if (!CurrentInfo(static_cast<unzFile>(m_hUnz), info, raw))
        return false;
    if (info.uncompressed_size > nMaxBytes)
    {
        LogMessage("CZipFile::ExtractCurrentFile (): %s declares %llu bytes, more than %llu\n", qUtf8Printable(target),
                   (unsigned long long)info.uncompressed_size, (unsigned long long)nMaxBytes);
        return false;
    }
    CAtomicFile out(target);
    if (!out.Open())
    {
        LogDebug("CZipFile::ExtractCurrentFile (): cannot open %s reason %lu\n", qUtf8Printable(target),
                 (unsigned long)errno);
        return false;
    }
    if (!OpenCurrentFile())
        return false;
    // No more than the header declared, whatever the deflated stream holds.
    const uint64_t nLimit = info.uncompressed_size;
    uint64_t nWritten = 0;
    // One byte more than declared gives an empty entry a buffer of 1 and a 100-byte entry one of
    // 101, so a single read has room to show an excess; large entries are read in pieces of
    // kExtractBuffer.
    std::vector<char> buf(size_t(std::min<uint64_t>(kExtractBuffer, info.uncompressed_size + 1)));
    for (;;)
    {
        const int n = ReadCurrentFile(buf.data(), unsigned(buf.size()));
        if (n == 0)
            break;
        nWritten += uint64_t(n > 0 ? n : 0);
        // The order keeps size_t(n) from seeing a negative count and stops before excess bytes are
        // written.
        if (n < 0 || nWritten > nLimit || !out.Write(buf.data(), size_t(n)))
        {
            if (nWritten > nLimit)
                LogMessage("CZipFile::ExtractCurrentFile (): %s inflates past its declared size\n", qUtf8Printable(target));
            CloseCurrentFile();
            return false;
        }
    }
    if (CloseCurrentFile() != UNZ_OK)
    {
        LogMessage("CZipFile::ExtractCurrentFile (): CRC error in %s\n", qUtf8Printable(target));
        return false;
    }
    if (const int64_t t = FromDosDateTime(uint32_t(info.dosDate)); t >= 0)
        out.SetModificationTime(t);
    return out.Commit();
}

// Stops at the first failure or refused entry; files extracted before it stay in dest. Folders are
// made from the paths of the files, so a folder that holds no files in the archive is not created.
bool CZipFile::unzipIntoDir(const QString& archive, const QString& dest, const std::atomic<bool>* pStop)
{
    CZipFile zip;
    if (!zip.OpenArchive(archive))
    {
        LogMessage("%s Cannot open %s\n", kUnzipIntoDir, qUtf8Printable(archive));
        return false;
    }
    if (!zip.GoToFirstFile())
    {
        LogMessage("%s Cannot go to first file\n", kUnzipIntoDir);
        return false;
    }
    do
    {
        // In a do loop, continue goes to the condition, so the next entry is still fetched.
        if (zip.IsDirectory())
            continue;
        unz_file_info64 info;
        QByteArray raw;
        if (!CurrentInfo(static_cast<unzFile>(zip.m_hUnz), info, raw))
        {
            LogMessage("%s Cannot read an entry of %s\n", kUnzipIntoDir, qUtf8Printable(archive));
            return false;
        }
        const QString name = DecodeEntryName(raw, info.flag);
        if (!IsSafeEntryName(raw, name) || zip.IsSymlink())
        {
            LogMessage("%s Refused entry %s\n", kUnzipIntoDir, qUtf8Printable(name));
            return false;
        }
        // With dest "/out" and the entry "a/b/c.txt" the loop checks or makes "/out/a", then
        // "/out/a/b", and the file name is added last. dest itself is not created here.
        QStringList folders;
        SplitPathParts(GetFileDirectory(name), folders);
        QString path = dest;
        if (!path.isEmpty() && !path.endsWith(u'/'))
            path += u'/';
        for (const QString& folder : folders)
        {
            path += folder;
            struct stat st;
            const QByteArray native = QFile::encodeName(path);
            // lstat comes first, so an existing folder needs no mkdir. EEXIST is accepted because
            // another process may have made the folder in between, and the second lstat then shows
            // what is really there.
            if (::lstat(native.constData(), &st) != 0)
            {
                if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST)
                {
                    LogMessage("%s CreateDirectory %s failed: %d\n", kUnzipIntoDir, qUtf8Printable(path), errno);
                    return false;
                }
                if (::lstat(native.constData(), &st) != 0)
                {
                    LogMessage("%s CreateDirectory %s failed: %d\n", kUnzipIntoDir, qUtf8Printable(path), errno);
                    return false;
                }
            }
            // A symbolic link is not a folder here: following it could leave the destination.
            if (!S_ISDIR(st.st_mode))
            {
                LogMessage("%s CreateDirectory: %s exists and is not a folder\n", kUnzipIntoDir, qUtf8Printable(path));
                return false;
            }
            path += u'/';
        }
        path += GetFileNameExt(name);
        if (!zip.ExtractCurrentFile(path))
        {
            LogMessage("%s ExtractCurrentFile %s to %s failed\n", kUnzipIntoDir, qUtf8Printable(name),
                       qUtf8Printable(dest));
            return false;
        }
        // Looked at only after a file is done, so a large entry is finished first; a stop seen
        // after the last entry also returns false.
        if (pStop && pStop->load())
        {
            LogMessage("%s interrupted\n", kUnzipIntoDir);
            return false;
        }
    } while (zip.GoToNextFile());
    return true;
}

bool ZipMemFile(CQelFile& source, CQelFile& target, const QString& entryName)
{
    CZipFile zip;
    if (!zip.CreateArchiveInMemory())
        return false;
    const bool added = zip.AddFile(source, entryName);
    // Close stands first in the condition so that it runs even when adding failed; the bytes can
    // be taken only after it.
    if (!zip.Close() || !added)
        return false;
    const QByteArray blob = zip.TakeArchiveBytes();
    for (qsizetype i = 0; i < blob.size(); i += qsizetype(kMemPiece))
        target.Write(blob.constData() + i, size_t(std::min<qsizetype>(qsizetype(kMemPiece), blob.size() - i)));
    target.SeekToBegin();
    return true;
}

// Inflates one entry, the first if no name is given, into memory and writes it to target only
// after the checksum has been confirmed, so a damaged entry leaves target as it was. The size is
// checked twice: as declared, before inflating, and as counted, on each read.
bool UnzipMemFile(CQelFile& source, CQelFile& target, const QString& entryName, uint64_t nMaxBytes)
{
    const uint64_t length = source.GetLength();
    const uint64_t position = source.GetPosition();
    QByteArray blob(qsizetype(position < length ? length - position : 0), Qt::Uninitialized);
    if (source.Read(blob.data(), size_t(blob.size())) != size_t(blob.size()))
        return false;
    CZipFile zip;
    if (!zip.OpenArchiveFromMemory(std::move(blob)))
        return false;
    uint64_t nDeclared = 0;
    if (!(entryName.isEmpty() ? zip.GoToFirstFile() : zip.LocateFile(entryName)) || !zip.GetCurrentFileSize(nDeclared))
        return false;
    if (nDeclared > nMaxBytes)
    {
        LogMessage("UnzipMemFile: the entry declares %llu bytes, more than %llu bytes\n", (unsigned long long)nDeclared,
                   (unsigned long long)nMaxBytes);
        return false;
    }
    if (!zip.OpenCurrentFile())
        return false;
    // Pieces of at most 1 MB: no buffer is ever doubled into a request near the cap.
    constexpr size_t kPiece = 1u << 20;
    std::vector<std::unique_ptr<char[]>> pieces;
    size_t nLast = kPiece;  // bytes used in the last piece
    uint64_t nTotal = 0;
    char buf[65536];
    for (;;)
    {
        const int n = zip.ReadCurrentFile(buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0)
        {
            zip.CloseCurrentFile();
            return false;
        }
        // Tested before the bytes are stored, so the pieces hold no more than the smaller of the
        // two limits.
        if (nTotal + uint64_t(n) > nMaxBytes || nTotal + uint64_t(n) > nDeclared)
        {
            LogMessage("UnzipMemFile: the entry inflates to more than %llu bytes\n",
                       (unsigned long long)std::min(nMaxBytes, nDeclared));
            zip.CloseCurrentFile();
            return false;
        }
        size_t nDone = 0;
        while (nDone < size_t(n))
        {
            // nLast starts as a full piece, so the first bytes allocate one and an empty entry
            // allocates none.
            if (nLast == kPiece)
            {
                pieces.push_back(std::make_unique<char[]>(kPiece));
                nLast = 0;
            }
            // With 1000000 bytes used and 65536 read, 48576 fill the piece and the next turn puts
            // 16960 into a new one.
            const size_t k = std::min(kPiece - nLast, size_t(n) - nDone);
            std::memcpy(pieces.back().get() + nLast, buf + nDone, k);
            nLast += k;
            nDone += k;
        }
        nTotal += uint64_t(n);
    }
    if (zip.CloseCurrentFile() != UNZ_OK)
        return false;
    // Each piece is freed once written, so the memory held here shrinks while target grows; of the
    // last piece only nLast bytes count.
    for (size_t i = 0; i < pieces.size(); i++)
    {
        target.Write(pieces[i].get(), i + 1 == pieces.size() ? nLast : kPiece);
        pieces[i].reset();
    }
    target.SeekToBegin();
    return true;
}

// Extracts one named entry directly into folder. entryName doubles as the output file name, hence
// the refusal of separators and dot names; LocateFile ignores letter case, so the file gets the
// caller's spelling and not the archive's. An archive that stat cannot find returns false without
// a log line.
bool ExtractZipEntry(const QString& archive, const QString& entryName, const QString& folder)
{
    struct stat st;
    if (::stat(QFile::encodeName(archive).constData(), &st) != 0)
        return false;
    if (entryName.isEmpty() || entryName == QLatin1String(".") || entryName == QLatin1String("..") ||
        entryName.contains(u'/') || entryName.contains(u'\\') || entryName.contains(QChar(0)))
    {
        LogMessage("Refused entry name '%s'\n", qUtf8Printable(entryName));
        return false;
    }
    CZipFile zip;
    if (!zip.OpenArchive(archive))
    {
        LogMessage("Cannot open '%s'\n", qUtf8Printable(archive));
        return false;
    }
    if (!zip.LocateFile(entryName))
    {
        LogMessage("Archive '%s' doesn't contain  '%s'\n", qUtf8Printable(archive), qUtf8Printable(entryName));
        return false;
    }
    if (!zip.OpenCurrentFile())
    {
        LogMessage("Unpucking error '%s'\n", qUtf8Printable(entryName));
        return false;
    }
    const QString path = JoinPath(folder, entryName);
    CAtomicFile out(path);
    if (!out.Open())
    {
        LogMessage("Cannot unpuck - cannot create temporary file %s: %s", qUtf8Printable(path),
                   qUtf8Printable(ErrnoText(errno)));
        zip.CloseCurrentFile();
        return false;
    }
    std::vector<char> buf(kEntryPiece);
    for (;;)
    {
        const int n = zip.ReadCurrentFile(buf.data(), unsigned(buf.size()));
        if (n == 0)
            break;
        if (n < 0)
        {
            zip.CloseCurrentFile();
            LogMessage("Archive file corrupted\n");
            return false;
        }
        if (!out.Write(buf.data(), size_t(n)))
        {
            zip.CloseCurrentFile();
            LogMessage("Cannot unpuck - cannot create temporary file %s: %s", qUtf8Printable(path),
                       qUtf8Printable(ErrnoText(errno)));
            return false;
        }
    }
    if (zip.CloseCurrentFile() != UNZ_OK)
    {
        LogMessage("Archive file corrupted\n");
        return false;
    }
    if (!out.Commit())
    {
        LogMessage("Cannot unpuck - cannot create temporary file %s: %s", qUtf8Printable(path),
                   qUtf8Printable(ErrnoText(errno)));
        return false;
    }
    return true;
}

// Reads the whole Qt resource into memory, then writes it through a CAtomicFile; each step runs
// only if the one before succeeded, so a failed write is not committed.
bool ExtractResourceToFile(const QString& resource, const QString& fileName, const QString& folder)
{
    QFile res(resource);
    if (!res.open(QIODevice::ReadOnly))
    {
        errno = ENOENT;
        GetLastErrorText();
        return false;
    }
    const QByteArray bytes = res.readAll();
    const QString path = JoinPath(folder, fileName);
    CAtomicFile out(path);
    if (!out.Open() || !out.Write(bytes) || !out.Commit())
    {
        LogMessage("Невозможно создать файл '%s'. Возможно нет места на диске или нет прав доступа. Обратитесь в группу "
                   "поддержки.",
                   qUtf8Printable(path));
        return false;
    }
    return true;
}
