
/*
 * Moves the oldest days of a rover's data file into numbered files in the Archive folder, and
 * lists those files for readers. ShiftWindow first has arcData write the archive, then builds the
 * shortened data file beside the old one and swaps it in; until that swap the days are in both
 * files. If the process ends in between, SettleInterruptedShift recognises the surplus archive by
 * its first day and removes it, which getArchFiles has done before listing. A set of paths under a
 * mutex keeps that cleanup away from shifts still running in this process.
 */
#include "history/RoverArchive.h"
#include "history/RoverFileHelpers.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/stat.h>

using namespace roverfile;
using namespace roverformat;

namespace {

const char* Ext(bool bIsPhone)
{
    return bIsPhone ? "phn" : "rvr";
}

QString ArchiveName(const QString& dir, int32_t nId, int nNum, bool bIsPhone)
{
    // Rover 42 with number 7 gives 00000042_007.rvr. The folder must already end with a slash.
    return dir + QString::asprintf("%08i_%03i.%s", nId, nNum, Ext(bIsPhone));
}

QStringList FindArchives(const QString& dir, int32_t nId, bool bIsPhone)
{
    // Follows the layout of ArchiveName, so the two patterns must change together. A missing
    // folder simply yields an empty list.
    const QString pattern = QString::asprintf("%08i_???.%s", nId, Ext(bIsPhone));
    return QDir(dir).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Data files whose window this process is shifting: their newest archive is not yet settled.
std::mutex g_shiftMutex;
std::set<QString> g_shifting;

class CShiftMark
{
public:
    // The absolute path is the key because SettleInterruptedShift looks the file up in the same
    // form, whichever way the caller wrote it.
    explicit CShiftMark(const QString& path) : m_strPath(QFileInfo(path).absoluteFilePath())
    {
        std::lock_guard lock(g_shiftMutex);
        g_shifting.insert(m_strPath);
    }
    ~CShiftMark()
    {
        std::lock_guard lock(g_shiftMutex);
        g_shifting.erase(m_strPath);
    }
    // A copy would erase the mark in its destructor while the shift is still running.
    CShiftMark(const CShiftMark&) = delete;
    CShiftMark& operator=(const CShiftMark&) = delete;

private:
    QString m_strPath;
};

// Version, id and the first slot's start of a file of the current version; false when it
// cannot be read or is of another version.
bool ReadFirstDay(const QString& path, int32_t& nId, int32_t& t0)
{
    CRoverDiskFile file;
    if (!file.OpenFile(path, CQelDiskFile::modeRead))
        return false;
    // Holds the version at offset 0, the id at 4 and, just behind the fixed header, the start time
    // of index slot 0.
    char head[kFixedHeaderSize + 4];
    try
    {
        if (!file.ReadAt(0, head, sizeof head))
            return false;
    }
    catch (const CFileException&)
    {
        return false;
    }
    uint32_t version;
    std::memcpy(&version, head, 4);
    std::memcpy(&nId, head + 4, 4);
    std::memcpy(&t0, head + kFixedHeaderSize, 4);
    // The id and time are filled in even for another version, so callers may use them only when
    // this is true.
    return version == kVersion;
}

// Pairs an archive with its number so that the list can be ordered by number.
struct FileNum
{
    int nNum;
    QString strPath;
};

} // namespace

// Keeps a reference to the header, which must outlive this object; a successful ShiftWindow
// replaces the index and times in it.
CRoverArchive::CRoverArchive(CRoverHeader& header, const QString& strPath, bool bIsPhone)
    : m_h(header), m_strPath(strPath), m_bPhone(bIsPhone)
{
}

QString CRoverArchive::GetArchiveDir(const QString& strDataDir)
{
    QString dir = strDataDir;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("Archive/");
}

int CRoverArchive::GetArchiveNumber(const QString& strName)
{
    const qsizetype at = strName.indexOf(QLatin1Char('_'));
    if (at < 0)
        return 0;
    qsizetype i = at;
    // Skips the underscore and the leading zeros: 00000042_007.rvr leaves "7", and a number of 000
    // leaves no digit and gives 0.
    while (i < strName.size() && (strName[i] == QLatin1Char('_') || strName[i] == QLatin1Char('0')))
        ++i;
    int n = 0;
    // The limit is tested before each multiplication, so the largest possible result is 999999999,
    // which still fits an int.
    for (; i < strName.size() && strName[i].isDigit() && n < 100000000; ++i)
        n = n * 10 + strName[i].digitValue();
    return n;
}

QString CRoverArchive::getArchFileName()
{
    const QString dir = GetArchiveDir(QFileInfo(m_strPath).absolutePath());
    // The trailing slash is dropped to name the directory itself. An existing one is accepted, a
    // missing one is created, and anything else under that name ends the attempt with an empty
    // string.
    const QByteArray native = QFile::encodeName(dir.chopped(1));
    struct stat st;
    if (::stat(native.constData(), &st) != 0)
    {
        if (::mkdir(native.constData(), 0777) != 0)
        {
            LogMessage("CGpsRoverFile::getArchFileName: Can't create Archive directory %lu\n", (unsigned long)errno);
            return QString();
        }
    }
    else if (!S_ISDIR(st.st_mode))
    {
        LogMessage("CGpsRoverFile::getArchFileName: 'Archive' exist and is not a directory\n");
        return QString();
    }
    // Starting at -1 gives the first archive number 0. Later ones get the highest number plus one,
    // and gaps are not filled, so the highest number marks the newest archive, which
    // SettleInterruptedShift relies on.
    int nMax = -1;
    for (const QString& name : FindArchives(dir, m_h.nRoverId, m_bPhone))
        nMax = std::max(nMax, GetArchiveNumber(name));
    return ArchiveName(dir, m_h.nRoverId, nMax + 1, m_bPhone);
}

void CRoverArchive::getArchFiles(const QString& strDataDir, int32_t nId, bool bIsPhone, QStringList& list, bool bAscending)
{
    const QString dir = GetArchiveDir(strDataDir);
    QString dataDir = strDataDir;
    // Trailing slashes are removed for the path built below, but a lone "/" is kept because it is
    // the root.
    while (dataDir.size() > 1 && dataDir.endsWith(QLatin1Char('/')))
        dataDir.chop(1);
    // Must come before the search: an archive left by an interrupted shift repeats days of the
    // data file, and a reader of both would get them twice.
    SettleInterruptedShift(QString::asprintf("%s/%08i.%s", qUtf8Printable(dataDir), nId, Ext(bIsPhone)), nId, bIsPhone);
    std::vector<FileNum> sorted;
    for (const QString& name : FindArchives(dir, nId, bIsPhone))
    {
        FileNum fn{GetArchiveNumber(name), dir + name};
        // Equal numbers keep the order in which they were found.
        auto where = std::find_if(sorted.begin(), sorted.end(), [&](const FileNum& o) {
            return bAscending ? o.nNum > fn.nNum : o.nNum < fn.nNum;
        });
        sorted.insert(where, std::move(fn));
    }
    // The paths are appended, so whatever the caller already has in the list stays in front.
    for (FileNum& fn : sorted)
        list.append(std::move(fn.strPath));
}

void CRoverArchive::SettleInterruptedShift(const QString& strDataFile, int32_t nId, bool bIsPhone)
{
    const QString dir = GetArchiveDir(QFileInfo(strDataFile).absolutePath());
    // Only the newest archive can come from an interrupted shift, since each shift takes the next
    // higher number. Number 0 counts too, hence the start at -1.
    int nNewest = -1;
    QString newest;
    for (const QString& name : FindArchives(dir, nId, bIsPhone))
    {
        const int n = GetArchiveNumber(name);
        if (n > nNewest)
        {
            nNewest = n;
            newest = dir + name;
        }
    }
    if (newest.isEmpty())
        return;
    // Held through the comparison and the removal, so no shift in this process can mark the file
    // and start writing between the check and the deletion.
    std::lock_guard lock(g_shiftMutex);
    if (g_shifting.count(QFileInfo(strDataFile).absoluteFilePath()))
        return;
    int32_t nDataId = 0, tData = 0, nArchId = 0, tArch = 0;
    // When either file cannot be read there is no proof of a duplicate, and the archive stays.
    if (!ReadFirstDay(strDataFile, nDataId, tData) || !ReadFirstDay(newest, nArchId, tArch))
        return;
    // The swap of the data file decides: before it, the data file still starts at the day the
    // archive starts at.
    if (nDataId != nId || nArchId != nId || tData != tArch)
        return;
    // Equal starts mean the swap never happened. After a finished shift the data file starts 200
    // days later than the archive, and the test above has already returned.
    if (QFile::remove(newest))
        LogMessage("Archive %s of an interrupted window shift of %s is removed: its days are in the data file\n",
                   Path(newest).constData(), Path(strDataFile).constData());
}

// Writes the first kShiftDays slots to a new archive through an aside file, reading the blocks
// from the open data file. The header in memory is left unchanged. On failure the aside file is
// discarded and pstrArchive is not touched.
bool CRoverArchive::arcData(CRoverDiskFile& in, QString* pstrArchive)
{
    const QString name = getArchFileName();
    if (name.isEmpty())
        return false;

    int err = 0;
    CRoverAsideFile out(name, 0600);
    if (!out.Open(&err))
    {
        LogMessage("CGpsRoverFile::arcData : can't open %s for writing : %lu\n", Path(name).constData(), (unsigned long)err);
        return false;
    }
    const QString tmp = out.GetAsidePath();
    auto fail = [&]() {
        out.Discard();
        return false;
    };

    const int nArchived = std::min<int>(kShiftDays, m_h.wIndexLen);
    auto entries = std::make_unique<CRoverIndexEntry[]>(m_h.wIndexLen);
    std::copy(m_h.pIndex.get(), m_h.pIndex.get() + m_h.wIndexLen, entries.get());
    // The archive keeps the full index length, but the later slots lose their blocks, as those
    // days stay in the data file.
    for (int i = nArchived; i < m_h.wIndexLen; ++i)
        entries[i].dwPos = entries[i].dwLen = 0;

    const uint64_t headerSize = m_h.Size();
    CRoverTimes times;
    try
    {
        const uint64_t fileLength = in.GetLength();
        // A block whose bytes are not in the file is damage, as Load and Cure treat it: the
        // archive gets the day without it. Every other block is copied whole.
        std::vector<bool> usable(size_t(nArchived), false);
        for (int i = 0; i < nArchived; ++i)
        {
            const CRoverIndexEntry& ie = m_h.pIndex[i];
            usable[size_t(i)] = ie.HasBlock() && BlockInFile(ie, headerSize, fileLength);
            if (ie.HasBlock() && !usable[size_t(i)])
            {
                LogMessage("%s: Damaged block of rover %i at pos %i of length %i. It is eliminated.\n", "arcData", m_h.nRoverId,
                           int(ie.dwPos), int(ie.dwLen));
                entries[i].dwPos = entries[i].dwLen = 0;
            }
        }

        // Goes through the archived days from the front or the back until it has met both a record
        // and a fuel entry, which may lie in different days. The upward pass yields the first
        // times, the downward pass the last ones. A block that cannot be read makes it return
        // false, and the archive is given up.
        auto scan = [&](bool bUp) -> bool {
            bool bRec = false, bFuel = false;
            for (int k = 0; k < nArchived && !(bRec && bFuel); ++k)
            {
                const int i = bUp ? k : nArchived - 1 - k;
                if (!usable[size_t(i)])
                    continue;
                CRoverDayBlock cd;
                cd.Load(in, m_h.pIndex[i], headerSize, "arcData");
                if (cd.bUnread)
                    return false;
                if (!bRec && !cd.aEpochs.empty())
                {
                    (bUp ? times.tFirst : times.tLast) = (bUp ? cd.aEpochs.front() : cd.aEpochs.back()).GetTime();
                    bRec = true;
                }
                if (!bFuel && !cd.aFuels.empty())
                {
                    (bUp ? times.tFirstFuel : times.tLastFuel) = (bUp ? cd.aFuels.front() : cd.aFuels.back()).GetTime();
                    bFuel = true;
                }
            }
            return true;
        };
        if (!scan(true) || !scan(false))
            return fail();

        // Packs the blocks without gaps behind the header. With a header of 5000 bytes and blocks
        // of 300, none and 120 bytes, the positions are 5000, 0 and 5300, and the file must end at
        // 5420.
        uint64_t pos = headerSize;
        for (int i = 0; i < nArchived; ++i)
        {
            CRoverIndexEntry& ie = entries[i];
            if (ie.dwPos)
            {
                ie.dwPos = uint32_t(pos);
                pos += ie.dwLen;
            }
            else
                ie.dwLen = 0;
        }
        // The header needs the final positions and times, so it is built only now. It gets a
        // default area, whereas ShiftWindow carries the data file's area over.
        const QByteArray header = m_h.Build(times, CRoverArea(), entries.get());
        out.WriteAt(0, header.constData(), size_t(header.size()));
        for (int i = 0; i < nArchived; ++i)
        {
            const CRoverIndexEntry& ie = m_h.pIndex[i];
            if (!usable[size_t(i)])
                continue;
            // Reads at the old position from m_h.pIndex and writes at the new one from entries;
            // the length is the same in both.
            if (!CopyBytes(in, ie.dwPos, out, entries[i].dwPos, ie.dwLen))
            {
                LogMessage("Cannot read %i bytes from %s at pos %i (%lu)\n", int(ie.dwLen), Path(m_strPath).constData(),
                           int(ie.dwPos), 0ul);
                return fail();
            }
        }
        // Checks that header and blocks together have the planned size before the file gets its
        // final name.
        if (out.GetLength() != pos)
        {
            LogMessage("CGpsRoverFile::arcData : %s has %llu bytes instead of %llu\n", Path(tmp).constData(),
                       (unsigned long long)out.GetLength(), (unsigned long long)pos);
            return fail();
        }
    }
    catch (const CFileException& e)
    {
        LogMessage("CGpsRoverFile::arcData : can't write %s : %s\n", Path(name).constData(), qUtf8Printable(e.GetErrorMessage()));
        return fail();
    }

    // An archive is never replaced: it may hold days no other file has.
    if (RoverFileExists(name) || !out.Commit(CAtomicFile::noReplace, &err))
    {
        out.Discard();
        LogMessage("Cannot copy %s to %s\n", Path(tmp).constData(), Path(name).constData());
        return false;
    }
    // Set only after the commit, so ShiftWindow's cleanup deletes an archive only when this call
    // really created it.
    if (pstrArchive)
        *pstrArchive = name;
    return true;
}

// Without an argument the window moves on by kShiftDays and keeps the later days; with a time it
// is laid out anew around that day. The result is written to an aside file, and both the data file
// and the header in memory stay as they were until the swap succeeds.
bool CRoverArchive::ShiftWindow(const CTime32* ptRestartAround)
{
    if (!m_h.pIndex)
        return false;
    // Until this returns, the archive it writes is no interrupted shift's.
    const CShiftMark mark(m_strPath);
    // Items to archive: the older half, always for a shift (even empty), only when it holds a
    // block for a restart.
    const int nArchived = std::min<int>(kShiftDays, m_h.wIndexLen);
    bool bArchive = !ptRestartAround;
    for (int i = 0; i < nArchived && !bArchive; ++i)
        bArchive = m_h.pIndex[i].HasBlock();
    int err = 0;
    CRoverAsideFile out(m_strPath);
    if (!out.Open(&err))
    {
        LogMessage("%s: Cannot open %s\n", "RearrangeData", Path(QFileInfo(m_strPath).absolutePath()).constData());
        return false;
    }
    const QString tmp = out.GetAsidePath();
    CRoverDiskFile in;
    if (!in.OpenFile(m_strPath, CQelDiskFile::modeRead, &err))
    {
        LogMessage("%s: Cannot open %s: %i\n", "RearrangeData", Path(m_strPath).constData(), err);
        return false;
    }

    // The archive folder, when this shift creates it, goes again on failure.
    const QString dir = GetArchiveDir(QFileInfo(m_strPath).absolutePath());
    // Noted before arcData can create the folder. On failure rmdir then removes only a folder that
    // was not there before, and only if it is empty.
    const bool bHadDir = QFileInfo::exists(dir);
    QString archive;
    auto fail = [&]() {
        out.Discard();
        // The days are still in the data file: an archive of them would be read twice.
        if (!archive.isEmpty())
            QFile::remove(archive);
        if (!bHadDir)
            QDir().rmdir(dir);
        return false;
    };
    if (bArchive)
    {
        RemoveStaleAsideFiles(dir);
        if (!arcData(in, &archive))
            return fail();
    }

    const uint64_t headerSize = m_h.Size();
    auto entries = std::make_unique<CRoverIndexEntry[]>(m_h.wIndexLen);
    CRoverTimes times = m_h.times;
    bool bWantFirst = true, bWantFirstFuel = true;
    // The last times are carried over, while the first ones are looked up again in the days that
    // stay. If no such entry turns up, they remain at the empty value.
    times.tFirst = times.tFirstFuel = EmptyFirstTime();
    try
    {
        const uint64_t fileLength = in.GetLength();
        // The new window starts 200 days after the old one, normally the old slot 200.
        CTime32 boundary = m_h.pIndex[0].t0;
        // This start is used only when no old slot can be taken over; otherwise the first copied
        // slot overwrites it with its own end.
        for (int i = 0; i < kShiftDays; ++i)
            boundary = NextDayBoundary(boundary);

        if (ptRestartAround)
        {
            // A new window with the day of the time at slot 200, as a new file has.
            const CTime32 t = *ptRestartAround;
            // Takes midnight of the given day and goes back half a window to find the start of
            // slot 0.
            boundary = CorrectBoundary(CTime32(t.GetYear(), t.GetMonth(), t.GetDay(), 0, 0, 0) - CTimeSpan32(kHalfWindowSeconds));
        }
        uint64_t pos = headerSize;
        int j = 0;
        // New slot 0 takes over old slot 200, slot 1 old slot 201 and so on, up to the end of the
        // index or the first slot without a start time. For a restart the loop does not run, and
        // the next one lays out every slot.
        for (; !ptRestartAround && j < kShiftDays && j + kShiftDays < m_h.wIndexLen && m_h.pIndex[j + kShiftDays].t0.m_time != 0;
             ++j)
        {
            const CRoverIndexEntry& old = m_h.pIndex[j + kShiftDays];
            CRoverIndexEntry& ie = entries[j];
            ie = old;
            // Remembers where the last copied day ends, so the slots added below join on without a
            // gap.
            boundary = old.t1;
            if (!old.HasBlock())
            {
                ie.dwPos = ie.dwLen = 0;
                continue;
            }
            if (!BlockInFile(old, headerSize, fileLength))
            {
                // Damage, not a readable day: the shift goes on without it.
                LogMessage("%s: Damaged block of rover %i at pos %i of length %i. It is eliminated.\n", "RearrangeData",
                           m_h.nRoverId, int(old.dwPos), int(old.dwLen));
                ie.dwPos = ie.dwLen = 0;
                continue;
            }
            ie.dwPos = uint32_t(pos);
            pos += old.dwLen;
            // Blocks are decoded only until both first times are known; the rest are merely copied
            // as bytes.
            if (bWantFirst || bWantFirstFuel)
            {
                CRoverDayBlock cd;
                cd.Load(in, old, headerSize, "RearrangeData");
                // Unlike a block outside the file, one that could not be read stops the shift, and
                // its day remains in the old data file.
                if (cd.bUnread)
                    return fail();
                if (bWantFirst && !cd.aEpochs.empty())
                {
                    times.tFirst = cd.aEpochs.front().GetTime();
                    bWantFirst = false;
                }
                if (bWantFirstFuel && !cd.aFuels.empty())
                {
                    times.tFirstFuel = cd.aFuels.front().GetTime();
                    bWantFirstFuel = false;
                }
            }
        }
        // Fills the rest of the window with days that have no block, each starting where the one
        // before ends.
        for (; j < m_h.wIndexLen; ++j)
        {
            CRoverIndexEntry& ie = entries[j];
            ie.t0 = boundary;
            boundary = NextDayBoundary(boundary);
            ie.t1 = boundary;
        }

        const QByteArray header = m_h.Build(times, m_h.rArea, entries.get());
        out.WriteAt(0, header.constData(), size_t(header.size()));
        for (int k = 0; k < m_h.wIndexLen; ++k)
        {
            if (!entries[k].HasBlock())
                continue;
            // Only slots filled by the copying loop have a block, and that loop kept j +
            // kShiftDays below the index length, so this access stays in range.
            const CRoverIndexEntry& old = m_h.pIndex[k + kShiftDays];
            if (!CopyBytes(in, old.dwPos, out, entries[k].dwPos, old.dwLen))
            {
                LogMessage("Cannot read %i bytes from %s at pos %i (%lu)\n", int(old.dwLen), Path(m_strPath).constData(),
                           int(old.dwPos), 0ul);
                return fail();
            }
        }
        // Ends the file right behind the last block, or behind the header when no block was kept.
        out.SetLength(pos);
    }
    catch (const CFileException& e)
    {
        LogMessage("%s: Cannot write %s: %s\n", "RearrangeData", Path(tmp).constData(), qUtf8Printable(e.GetErrorMessage()));
        return fail();
    }
    in.Close();

    // This swap decides: before it the archive is undone (here or, after a kill, by the next
    // open of the data file), after it the shift is done.
    if (!out.Commit(CAtomicFile::replace, &err))
    {
        LogMessage("Cannot copy %s to %s\n", Path(tmp).constData(), Path(m_strPath).constData());
        return fail();
    }
    // Done only after the swap, so a failed shift leaves the index and times in memory matching
    // the data file on disk.
    m_h.pIndex = std::move(entries);
    m_h.times = times;
    return true;
}
