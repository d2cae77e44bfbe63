#include "history/RoverFileReader.h"

#include "history/RoverDiskFile.h"

#include "core/FdIo.h"
#include "core/IProgress.h"
#include "core/Log.h"
#include "core/QelArchive.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>
#include <sys/mman.h>
#include <unistd.h>

using namespace roverformat;

namespace {

// Open modes as the log lines print them (the numbers the data files' log lines have always shown).
constexpr int kModeReadWriteNoTruncate = 8194;
constexpr int kModeCreateReadWrite = 4098;

QByteArray Text(CTime32 t)
{
    return t.Format("%d.%m.%y %H:%M:%S").toUtf8();
}

QByteArray Path(const QString& path)
{
    return path.toUtf8();
}

template <typename T> T Get(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// A whole converted file built in memory, for a file opened only to read.
class CRoverMemImage
{
public:
    void WriteAt(uint64_t pos, const void* buf, size_t n)
    {
        if (pos + n > uint64_t(m_bytes.size()))
            m_bytes.resize(qsizetype(pos + n), '\0');
        std::memcpy(m_bytes.data() + pos, buf, n);
    }
    void SetLength(uint64_t length) { m_bytes.resize(qsizetype(length), '\0'); }
    uint64_t GetLength() const { return uint64_t(m_bytes.size()); }
    const QByteArray& Bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// A block's bytes are read into memory reused from block to block: a fresh array would be
// cleared page by page before the read overwrote it. The few blocks larger than this are read
// into memory of their own.
constexpr size_t kScratchMost = size_t(1) << 20;

char* BlockScratch(size_t n, std::unique_ptr<char[]>& own)
{
    if (n > kScratchMost)
    {
        own.reset(new char[n]);
        return own.get();
    }
    thread_local std::unique_ptr<char[]> scratch;
    thread_local size_t nScratch = 0;
    if (n > nScratch || !scratch)
    {
        nScratch = std::max({n, std::min(kScratchMost, nScratch * 2), size_t(4096)});
        scratch.reset(new char[nScratch]);
    }
    return scratch.get();
}

// A well-formed block read once and its records and samples copied out as the block keeps
// them (the records stored, not the room the block could hold). Taken: the block's records and
// samples are in it. Parse: the block's bytes are in buf for the archive path, which reads and
// reports anything else (damage, another layout). Unread: the file ended before the block.
enum class EBlockRead { taken, parse, unread };

EBlockRead ReadWholeBlock(CRoverDiskFile& file, const CRoverIndexEntry& ie, CRoverDayBlock& block, QByteArray& buf)
{
    const uint64_t size = ie.dwLen;
    // The records are read straight into the memory that keeps them: a block of them is most
    // of a read, and a copy through a buffer cost as much as the read itself. The bytes that
    // could hold no whole record more (the samples' tail) go to a small buffer.
    static_assert(std::is_trivially_copyable_v<CEpochFullData> && std::is_trivially_copyable_v<CRoverFuelLevelItem>);
    const size_t nMost = size >= 8 ? size_t((size - 8) / sizeof(CEpochFullData)) : 0;
    const size_t nRoom = nMost * sizeof(CEpochFullData);
    char head[8] = {};
    char tail[sizeof(CEpochFullData) + 8] = {};
    const size_t nHead = std::min<size_t>(8, size_t(size));
    const size_t nTail = size_t(size) - nHead - nRoom;
    std::vector<CEpochFullData> records(nMost);
    const iovec parts[3] = {{head, nHead}, {records.data(), nRoom}, {tail, nTail}};
    if (!file.ReadAt(ie.dwPos, parts, 3))
        return EBlockRead::unread;
    const char* const pRoom = reinterpret_cast<const char*>(records.data());
    // The block's bytes as the file holds them, for the archive path.
    auto parse = [&] {
        buf.resize(qsizetype(size));
        std::memcpy(buf.data(), head, nHead);
        if (nRoom > 0)
            std::memcpy(buf.data() + nHead, pRoom, nRoom);
        std::memcpy(buf.data() + nHead + nRoom, tail, nTail);
        return EBlockRead::parse;
    };
    if (size < 8)
        return parse();
    const uint32_t version = Get<uint32_t>(head);
    const int32_t n = Get<int32_t>(head + 4);
    if (version > kMaxBlockVersion || n < 0 || size_t(n) > nMost)
        return parse();
    // The bytes behind the stored records: sample count and samples of a version-2 block, in
    // the room no record took and the tail.
    const size_t nRecordBytes = size_t(n) * sizeof(CEpochFullData);
    const size_t nRest = size_t(size - 8) - nRecordBytes;
    std::unique_ptr<char[]> own;
    char* const pRest = BlockScratch(nRest, own);
    if (nRoom > nRecordBytes)
        std::memcpy(pRest, pRoom + nRecordBytes, nRoom - nRecordBytes);
    std::memcpy(pRest + (nRoom - nRecordBytes), tail, nTail);
    int32_t m = 0;
    if (version > 1)
    {
        if (nRest < 4 || (m = Get<int32_t>(pRest)) < 0 || 4 + uint64_t(m) * sizeof(CRoverFuelLevelItem) > nRest)
            return parse();
    }
    records.resize(size_t(n));
    // Room left by many samples is given back.
    if (records.capacity() - records.size() > records.size())
        records.shrink_to_fit();
    block.aEpochs = std::move(records);
    block.aFuels.resize(size_t(m));
    if (m > 0)
        std::memcpy(static_cast<void*>(block.aFuels.data()), pRest + 4, size_t(m) * sizeof(CRoverFuelLevelItem));
    block.bModified = false;
    const bool bExact = version == kBlockVersion && 4 + uint64_t(m) * sizeof(CRoverFuelLevelItem) == nRest;
    block.nStoredEpochs = bExact ? n : -1;
    block.nStoredFuels = bExact ? m : -1;
    return EBlockRead::taken;
}

// What a damaged block's bytes still hold whole: its records up to the first one that is cut
// short, lies outside the slot's day or goes back in time (what follows the damage is not taken
// for records), and, when every record was read, its samples the same way. tLostFrom tells
// where the day's records stop.
void KeepReadablePart(const char* p, size_t size, const CRoverIndexEntry& ie, CRoverDayBlock& block)
{
    block.aEpochs.clear();
    block.aFuels.clear();
    block.tLostFrom = ie.GetT0();
    // The writer's midnights or the reader's: a record of the day lies within either.
    const CTime32 lo = std::min(ie.t0, ie.GetT0());
    const CTime32 hi = std::max(ie.t1, ie.GetT1());
    const auto inDay = [&](uint32_t t) { return !(CTime32(int32_t(t)) < lo) && CTime32(int32_t(t)) < hi; };
    if (size < 8)
        return;
    const uint32_t version = Get<uint32_t>(p);
    const int32_t n = Get<int32_t>(p + 4);
    if (version > kMaxBlockVersion || n < 0)
        return;
    const size_t nWhole = std::min<size_t>(size_t(n), (size - 8) / sizeof(CEpochFullData));
    for (size_t i = 0; i < nWhole; ++i)
    {
        CEpochFullData e;
        std::memcpy(static_cast<void*>(&e), p + 8 + i * sizeof(CEpochFullData), sizeof e);
        if (!inDay(e.t) || (!block.aEpochs.empty() && e.GetTime() < block.aEpochs.back().GetTime()))
            break;
        block.aEpochs.push_back(e);
    }
    if (block.aEpochs.size() < size_t(n))
    {
        if (!block.aEpochs.empty())
            block.tLostFrom = block.aEpochs.back().GetTime() + CTimeSpan32(1);
        return;
    }
    block.tLostFrom = ie.GetT1();
    const size_t at = 8 + size_t(n) * sizeof(CEpochFullData);
    if (version <= 1 || size - at < 4)
        return;
    const int32_t m = Get<int32_t>(p + at);
    if (m < 0)
        return;
    const size_t mWhole = std::min<size_t>(size_t(m), (size - at - 4) / sizeof(CRoverFuelLevelItem));
    for (size_t i = 0; i < mWhole; ++i)
    {
        CRoverFuelLevelItem f;
        std::memcpy(static_cast<void*>(&f), p + at + 4 + i * sizeof(CRoverFuelLevelItem), sizeof f);
        if (!inDay(f.t) || (!block.aFuels.empty() && !(block.aFuels.back().GetTime() < f.GetTime())))
            break;
        block.aFuels.push_back(f);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Block reads

bool CRoverDayBlock::Load(CRoverDiskFile& file, const CRoverIndexEntry& ie, uint64_t nHeaderSize,
                                      const char* pszName, QString* pstrWhy)
{
    bUnread = false;
    bDamaged = false;
    nStoredEpochs = nStoredFuels = -1;
    // The caller that names the day logs the reason itself; the others get it logged here.
    auto fail = [&](bool bIo, const QString& why) {
        bUnread = bIo;
        bDamaged = !bIo;
        if (pstrWhy)
            *pstrWhy = why;
        else
            LogMessage("CGpsRoverFile::GetCachedData (from %s): %s\n", pszName, qUtf8Printable(why));
        return false;
    };
    QByteArray buf;
    try
    {
        // The length last seen serves while it holds the block; a block beyond it or a short
        // read asks the system again (the journal's tail saves grow the file unannounced).
        uint64_t length = file.GetSeenLength();
        if (!BlockInFile(ie, nHeaderSize, length))
            length = file.GetLength();
        auto outside = [&] {
            return fail(false, QStringLiteral("Archive exception 'block of %1 bytes at %2 lies outside the file of %3 bytes'")
                                   .arg(ie.dwLen).arg(ie.dwPos).arg(length));
        };
        // A block cut short by the end of the file: what lies inside the file is read.
        auto cutShort = [&] {
            aEpochs.clear();
            aFuels.clear();
            tLostFrom = ie.GetT0();
            if (ie.dwPos >= nHeaderSize && ie.dwPos < length)
            {
                QByteArray part(qsizetype(std::min<uint64_t>(length - ie.dwPos, ie.dwLen)), Qt::Uninitialized);
                if (file.ReadAt(ie.dwPos, part.data(), size_t(part.size())))
                    KeepReadablePart(part.constData(), size_t(part.size()), ie, *this);
            }
            return outside();
        };
        if (!BlockInFile(ie, nHeaderSize, length))
            return cutShort();
        const EBlockRead read = ReadWholeBlock(file, ie, *this, buf);
        if (read == EBlockRead::taken)
            return true;
        if (read == EBlockRead::unread)
        {
            length = file.GetLength();
            if (!BlockInFile(ie, nHeaderSize, length))
                return cutShort();
            return fail(true, QStringLiteral("Cannot read %1 bytes at pos %2").arg(ie.dwLen).arg(ie.dwPos));
        }
    }
    catch (const CFileException& e)
    {
        return fail(true, QStringLiteral("File exception '%1'").arg(e.GetErrorMessage().left(255)));
    }

    const QByteArray bytes = buf;  // shared, kept for what the damage left whole
    try
    {
        CQelMemFile mem(std::move(buf));
        CQelArchive ar(&mem, CQelArchive::load);
        Serialize(ar);
    }
    catch (const CArchiveException& e)
    {
        bModified = false;
        KeepReadablePart(bytes.constData(), size_t(bytes.size()), ie, *this);
        return fail(false, QStringLiteral("Archive exception '%1'").arg(QString::fromUtf8(e.what()).left(255)));
    }
    catch (const CFileException& e)
    {
        // Only the version test raises this here; the block is damaged, not the disk.
        bModified = false;
        aEpochs.clear();
        aFuels.clear();
        tLostFrom = ie.GetT0();
        return fail(false, QStringLiteral("File exception '%1'").arg(e.m_strFileName.left(255)));
    }
    return true;
}

int32_t CRoverDayBlock::getEpochsNum(CRoverDiskFile& file, const CRoverIndexEntry& ie)
{
    char head[8];
    try
    {
        // Only the first two words are parsed; a block the file cannot hold whole counts as
        // a short read.
        const uint64_t length = file.GetLength();
        const uint64_t avail = length > ie.dwPos ? length - ie.dwPos : 0;
        if (avail < ie.dwLen || !file.ReadAt(ie.dwPos, head, std::min<size_t>(sizeof head, ie.dwLen)))
        {
            LogMessage("CCachedData::getEpochsNum : Cannot read %i bytes at pos %i (%lu)\n", int(ie.dwLen), int(ie.dwPos), 0ul);
            return 0;
        }
    }
    catch (const CFileException& e)
    {
        LogMessage("CCachedData::getEpochsNum : File exception '%s'\n", qUtf8Printable(e.GetErrorMessage()));
        return 0;
    }
    try
    {
        if (ie.dwLen < sizeof head)
            throw CArchiveException(CArchiveException::endOfFile, QStringLiteral("block of %1 bytes").arg(ie.dwLen));
        uint32_t version;
        int32_t n;
        std::memcpy(&version, head, 4);
        std::memcpy(&n, head + 4, 4);
        if (version > kMaxBlockVersion)
            throw CFileException(CFileException::accessDenied, 0, QStringLiteral("CGpsRoverFile::c_dwVersion > 1000"));
        if (n < 0 || 8 + sizeof(CEpochFullData) * uint64_t(n) > ie.dwLen)
            throw CArchiveException(CArchiveException::badIndex,
                                    QStringLiteral("%1 records in a block of %2 bytes").arg(n).arg(ie.dwLen));
        return n;
    }
    catch (const CArchiveException& e)
    {
        LogMessage("CCachedData::getEpochsNum : Archive exception '%s'\n", e.what());
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Open, create, convert

CRoverFileReader::CRoverFileReader(CRoverHeader& header, const QString& strPath, bool bReadOnly)
    : m_h(header), m_strPath(strPath), m_bReadOnly(bReadOnly)
{
}

int32_t CRoverFileReader::ReadId(const QString& strPath)
{
    CRoverDiskFile file;
    int err = 0;
    if (!file.OpenFile(strPath, CQelDiskFile::modeRead, &err))
        throw CFileException(err == ENOENT ? CFileException::fileNotFound : CFileException::genericException, err, strPath);
    CQelArchive ar(&file, CQelArchive::load);
    uint32_t version;
    int32_t nId;
    ar >> version >> nId;
    return nId;
}

void CRoverFileReader::ResetTimes()
{
    m_h.times = CRoverTimes();
}

QString CRoverFileReader::DataDir() const
{
    return QFileInfo(m_strPath).absolutePath();
}

void CRoverFileReader::SerializeHeader(CQelFile& file, bool bLoad)
{
    if (!bLoad)
    {
        const QByteArray bytes = m_h.Build(m_h.times, m_h.rArea, m_h.pIndex.get());
        file.Seek(0, CQelFile::begin);
        file.Write(bytes.constData(), size_t(bytes.size()));
        return;
    }
    file.Seek(0, CQelFile::begin);
    CQelArchive ar(&file, CQelArchive::load);
    uint32_t version, id;
    ar >> version >> id;
    if (int32_t(id) != m_h.nRoverId)
    {
        LogMessage("Rover data file %s seems to be corrupted: wrong Firm, Rover IDs %i\n", Path(m_strPath).constData(), int32_t(id));
        return;
    }
    ar >> m_h.times.tFirst >> m_h.times.tLast;
    if (version >= 3)
        ar >> m_h.times.tFirstFuel >> m_h.times.tLastFuel;
    if (version >= 4)
        ar.ReadExact(&m_h.rArea, sizeof m_h.rArea);
    uint16_t len;
    ar >> len;
    const uint64_t slotSize = version >= 4 ? 32 : 16;
    ar.CheckCount(len, slotSize);
    if (len != m_h.wIndexLen || !m_h.pIndex)
    {
        m_h.pIndex = std::make_unique<CRoverIndexEntry[]>(len);
        m_h.wIndexLen = len;
    }
    for (int i = 0; i < m_h.wIndexLen; ++i)
    {
        CRoverIndexEntry& ie = m_h.pIndex[i];
        ar >> ie.t0 >> ie.t1 >> ie.dwPos >> ie.dwLen;
        if (version >= 4)
            ar.ReadExact(&ie.rArea, sizeof ie.rArea);
    }
    m_h.pIndex.SlotsChanged();
}

bool CRoverFileReader::Open(IProgress* pProgress)
{
    if (!RoverFileExists(m_strPath))
    {
        if (m_bReadOnly)
        {
            LogMessage("Cannot open %s: it does not exist\n", Path(m_strPath).constData());
            return false;
        }
        ResetTimes();
        m_h.rArea = {};
        return Create();
    }

    CRoverDiskFile file;
    const unsigned mode = m_bReadOnly ? CQelDiskFile::modeRead : CQelDiskFile::modeReadWrite | CQelDiskFile::modeNoTruncate;
    if (!file.OpenFile(m_strPath, mode))
    {
        LogMessage("Cannot open %s. Mode %i\n", Path(m_strPath).constData(), m_bReadOnly ? 0 : kModeReadWriteNoTruncate);
        return false;
    }

    uint32_t version = 0;
    try
    {
        char fixed[kFixedHeaderSize];
        file.Seek(0, CQelFile::begin);
        const size_t got = file.Read(fixed, sizeof fixed);
        if (got >= 8 && Get<int32_t>(fixed + 4) != m_h.nRoverId)
        {
            LogMessage("Rover data file %s seems to be corrupted: wrong Rover ID %i\n", Path(m_strPath).constData(),
                       Get<int32_t>(fixed + 4));
            return false;
        }
        version = got >= 4 ? Get<uint32_t>(fixed) : 0;
        const size_t fixedSize = version >= 4 ? 42 : version >= 3 ? 26 : 18;
        if (got < fixedSize)
            throw CArchiveException(CArchiveException::endOfFile);

        CRoverTimes times{EmptyFirstTime(), EmptyLastTime(), EmptyFirstTime(), EmptyLastTime()};
        CRoverArea area;
        const char* p = fixed + 8;
        times.tFirst = Get<int32_t>(p);
        times.tLast = Get<int32_t>(p + 4);
        p += 8;
        if (version >= 3)
        {
            times.tFirstFuel = Get<int32_t>(p);
            times.tLastFuel = Get<int32_t>(p + 4);
            p += 8;
        }
        if (version >= 4)
        {
            area = Get<CRoverArea>(p);
            p += sizeof(CRoverArea);
        }
        const uint16_t len = Get<uint16_t>(p);

        if (len == 0)
        {
            LogMessage("Wrong index len of 0 encountered: %s\n", Path(m_strPath).constData());
            file.Close();
            return m_bReadOnly ? false : RecreateAside();
        }

        const size_t slotSize = version >= 4 ? 32 : 16;
        QByteArray index(qsizetype(len * slotSize), Qt::Uninitialized);
        if (!file.ReadAt(fixedSize, index.data(), size_t(index.size())))
            throw CArchiveException(CArchiveException::endOfFile);
        file.Close();

        auto entries = std::make_unique<CRoverIndexEntry[]>(len);
        for (int i = 0; i < len; ++i)
        {
            const char* s = index.constData() + size_t(i) * slotSize;
            CRoverIndexEntry& ie = entries[i];
            ie.t0 = Get<int32_t>(s);
            ie.t1 = Get<int32_t>(s + 4);
            ie.dwPos = Get<uint32_t>(s + 8);
            ie.dwLen = Get<uint32_t>(s + 12);
            if (slotSize == 32)
                ie.rArea = Get<CRoverArea>(s + 16);
        }
        // A last time far after the clock is damage only when the file's own slots do not reach
        // it: with the clock behind, a sound file (and any file only read) stays as it is.
        const CTime32 now = CTime32::GetCurrentTime();
        if (!m_bReadOnly && (int64_t(times.tLast.m_time) - now.m_time) / kDaySeconds > kFarFutureDays &&
            !(times.tLast < entries[len - 1].t1))
        {
            LogMessage("Wrong time in rover file encountered: %s tLastTime = %s\n", Path(m_strPath).constData(),
                       Text(times.tLast).constData());
            return RecreateAside();
        }
        m_h.times.tFirst = times.tFirst;
        m_h.times.tLast = times.tLast;
        m_h.times.tFirstFuel = times.tFirstFuel;
        m_h.times.tLastFuel = times.tLastFuel;
        m_h.rArea = area;
        m_h.wIndexLen = len;
        m_h.pIndex = std::move(entries);
    }
    catch (const CArchiveException&)
    {
        file.Close();
        if (m_bReadOnly)
        {
            LogMessage("Rover data file %s is corrupted and cannot be read\n", Path(m_strPath).constData());
            return false;
        }
        LogMessage("Rover data file %s is corrupted. Truncate old and create a new one\n", Path(m_strPath).constData());
        return RecreateAside();
    }
    catch (const CFileException& e)
    {
        // The disk failed, the file may be sound: leave it alone.
        LogMessage("Cannot read %s: %s\n", Path(m_strPath).constData(), qUtf8Printable(e.GetErrorMessage()));
        return false;
    }

    if (version >= kVersion)
        return true;
    if (m_bReadOnly ? ConvertInMemory(version) : Convert(version, pProgress))
        return true;
    m_h.pIndex.reset();
    m_h.wIndexLen = 0;
    return false;
}

bool CRoverFileReader::RecreateAside()
{
    int err = 0;
    const QString aside = RenameAside(m_strPath, &err);
    if (aside.isEmpty())
    {
        LogMessage("Cannot rename %s aside: %i\n", Path(m_strPath).constData(), err);
        return false;
    }
    LogMessage("Rover data file %s is kept as %s\n", Path(m_strPath).constData(), Path(aside).constData());
    // The new file holds nothing of the old one, so its header says so.
    ResetTimes();
    m_h.rArea = {};
    return Create();
}

bool CRoverFileReader::Create()
{
    auto entries = std::make_unique<CRoverIndexEntry[]>(kIndexLen);
    const CTime32 now = CTime32::GetCurrentTime();
    const CTime32 midnight(now.GetYear(), now.GetMonth(), now.GetDay(), 0, 0, 0);
    CTime32 boundary = CorrectBoundary(midnight - CTimeSpan32(kHalfWindowSeconds));
    for (int i = 0; i < kIndexLen; ++i)
    {
        entries[i].t0 = boundary;
        boundary = NextDayBoundary(boundary);
        entries[i].t1 = boundary;
    }
    const uint16_t oldLen = m_h.wIndexLen;
    m_h.wIndexLen = kIndexLen;
    const QByteArray bytes = m_h.Build(m_h.times, m_h.rArea, entries.get());
    m_h.wIndexLen = oldLen;

    // Positions of the vehicle are the owner's alone.
    CRoverAsideFile file(m_strPath, 0600);
    if (!file.Open())
    {
        LogMessage("Cannot open %s. Mode %i\n", Path(m_strPath).constData(), kModeCreateReadWrite);
        return false;
    }
    try
    {
        file.WriteAt(0, bytes.constData(), size_t(bytes.size()));
    }
    catch (const CFileException&)
    {
        LogMessage("Cannot create empty rover file %s\n", Path(m_strPath).constData());
        return false;
    }
    if (!file.Commit())
    {
        LogMessage("Cannot create empty rover file %s\n", Path(m_strPath).constData());
        return false;
    }
    m_h.wIndexLen = kIndexLen;
    m_h.pIndex = std::move(entries);
    return true;
}

template <class Out>
bool CRoverFileReader::ConvertInto(Out& out, uint32_t dwFileVersion, IProgress* pProgress,
                                   std::unique_ptr<CRoverIndexEntry[]>& entries, CRoverArea& area, bool& bDropped)
{
    if (pProgress)
        pProgress->SetText("Преобразование базы данных для ровера %i...", m_h.nRoverId);

    const uint64_t oldHeaderSize = (dwFileVersion >= 3 ? 26 : 18) + 16ull * m_h.wIndexLen;
    const bool bOldRecords = dwFileVersion < 2;  // 20-byte records, block version 1 only

    CRoverDiskFile in;
    if (!in.OpenFile(m_strPath, CQelDiskFile::modeRead))
        return false;

    entries = m_h.CopyIndex();
    area = m_h.rArea;
    bDropped = false;
    try
    {
        const uint64_t fileLength = in.GetLength();
        uint64_t pos = m_h.Size();
        const QByteArray first = m_h.Build(m_h.times, area, entries.get());
        out.WriteAt(0, first.constData(), size_t(first.size()));
        if (pProgress)
        {
            pProgress->SetRange(0, m_h.wIndexLen, 1);
            pProgress->SetPos(0);
        }
        for (int i = 0; i < m_h.wIndexLen; ++i)
        {
            if (pProgress)
            {
                pProgress->SetPos(i);
                pProgress->PeekAndPump(false);
            }
            CRoverIndexEntry& ie = entries[i];
            ie.rArea = {};
            if (!ie.HasBlock())
            {
                ie.dwPos = ie.dwLen = 0;
                continue;
            }
            bool bDamaged = !BlockInFile(ie, oldHeaderSize, fileLength);
            QByteArray block;
            std::vector<CEpochFullData> epochs;
            if (!bDamaged)
            {
                block.resize(qsizetype(ie.dwLen));
                if (!in.ReadAt(ie.dwPos, block.data(), ie.dwLen))
                    throw CFileException(CFileException::endOfFile, 0, m_strPath);
                const uint64_t len = ie.dwLen;
                const uint32_t blockVersion = len >= 4 ? Get<uint32_t>(block.constData()) : ~0u;
                const int64_t n = len >= 8 ? Get<int32_t>(block.constData() + 4) : -1;
                const uint64_t recSize = bOldRecords ? 20 : 24;
                bDamaged = n < 0 || (bOldRecords ? blockVersion != 1 : blockVersion > 2) || 8 + recSize * uint64_t(n) > len;
                if (!bDamaged && !bOldRecords && blockVersion == 2)
                {
                    const uint64_t at = 8 + 24 * uint64_t(n);
                    const int64_t m = at + 4 <= len ? Get<int32_t>(block.constData() + at) : -1;
                    bDamaged = m < 0 || at + 4 + 6 * uint64_t(m) > len;
                }
                if (!bDamaged)
                {
                    epochs.resize(size_t(n));
                    if (bOldRecords)
                    {
                        for (int64_t k = 0; k < n; ++k)
                        {
                            const char* r = block.constData() + 8 + 20 * k;
                            CEpochFullData& e = epochs[size_t(k)];
                            e.t = Get<uint32_t>(r);
                            e.lat = Get<int32_t>(r + 4);
                            e.lon = Get<int32_t>(r + 8);
                            e.pt.x = Get<int32_t>(r + 12);
                            e.pt.y = Get<int32_t>(r + 16);
                        }
                        CRoverDayBlock rebuilt;
                        rebuilt.aEpochs = epochs;
                        block = rebuilt.ToBytes();
                    }
                    else if (n > 0)
                        std::memcpy(epochs.data(), block.constData() + 8, size_t(n) * sizeof(CEpochFullData));
                }
            }
            if (bDamaged)
            {
                LogMessage("Damaged block %i\n", i);
                ie.dwPos = ie.dwLen = 0;
                bDropped = true;
                continue;
            }
            ie.rArea = AreaOf(epochs);
            area.Unite(ie.rArea);
            ie.dwPos = uint32_t(pos);
            ie.dwLen = uint32_t(block.size());
            out.WriteAt(pos, block.constData(), size_t(block.size()));
            pos += uint64_t(block.size());
            if (pos > UINT32_MAX)
                throw CFileException(CFileException::diskFull, EFBIG, m_strPath);
        }
        in.Close();
        out.SetLength(pos);
        const QByteArray header = m_h.Build(m_h.times, area, entries.get());
        out.WriteAt(0, header.constData(), size_t(header.size()));
    }
    catch (const CFileException& e)
    {
        LogMessage("Cannot convert %s: %s\n", Path(m_strPath).constData(), qUtf8Printable(e.GetErrorMessage()));
        return false;
    }

    return true;
}

bool CRoverFileReader::ConvertInMemory(uint32_t dwFileVersion)
{
    CRoverMemImage image;
    std::unique_ptr<CRoverIndexEntry[]> entries;
    CRoverArea area;
    bool bDropped = false;
    if (!ConvertInto(image, dwFileVersion, nullptr, entries, area, bDropped))
        return false;
    // The converted image lives in an anonymous memory file that the block reads open by path.
    const int fd = ::memfd_create("orvo-archive", MFD_CLOEXEC);
    if (fd < 0)
    {
        LogMessage("Cannot convert %s in memory: %i\n", Path(m_strPath).constData(), errno);
        return false;
    }
    const QByteArray& bytes = image.Bytes();
    if (!WriteFully(fd, bytes.constData(), size_t(bytes.size())))
    {
        LogMessage("Cannot convert %s in memory: %i\n", Path(m_strPath).constData(), errno);
        ::close(fd);
        return false;
    }
    m_nMemFd = fd;
    m_h.pIndex = std::move(entries);
    m_h.rArea = area;
    return true;
}

bool CRoverFileReader::Convert(uint32_t dwFileVersion, IProgress* pProgress)
{
    int err = 0;
    CRoverAsideFile out(m_strPath);
    if (!out.Open(&err))
    {
        LogMessage("Cannot open temporary file %s\n", Path(DataDir() + QStringLiteral("/tmpXXXXXX")).constData());
        return false;
    }
    const QString tmp = out.GetAsidePath();
    std::unique_ptr<CRoverIndexEntry[]> entries;
    CRoverArea area;
    bool bDropped = false;
    if (!ConvertInto(out, dwFileVersion, pProgress, entries, area, bDropped))
        return false;

    // Blocks were given up: the file as it was stays beside the converted one.
    if (bDropped)
    {
        const QString kept = KeepCopyAside(m_strPath, &err);
        if (kept.isEmpty())
        {
            LogMessage("Cannot keep a copy of %s: %i\n", Path(m_strPath).constData(), err);
            return false;
        }
        LogMessage("Rover data file %s is kept as %s\n", Path(m_strPath).constData(), Path(kept).constData());
    }
    if (!out.Commit(CAtomicFile::replace, &err))
    {
        LogMessage("Cannot copy %s to %s\n", Path(tmp).constData(), Path(m_strPath).constData());
        return false;
    }
    m_h.pIndex = std::move(entries);
    m_h.rArea = area;
    return true;
}
