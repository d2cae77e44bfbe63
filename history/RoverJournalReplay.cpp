// The replay of journals left by a crash: a data file's own, and its folder's round journal.

#include "history/RoverJournalReplay.h"

#include "history/RoverDiskFile.h"
#include "history/RoverJournalIo.h"

#include "core/Crc32.h"
#include "core/FdIo.h"
#include "core/Log.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace roverjournal;

namespace {

bool ReadAll(int fd, QByteArray& out, uint64_t nMaxJournal)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    // Records past the limit were not written by this program: what comes before is read.
    out.resize(qsizetype(std::min<uint64_t>(uint64_t(st.st_size), nMaxJournal)));
    size_t done = 0;
    while (done < size_t(out.size()))
    {
        const ssize_t k = ::pread(fd, out.data() + done, size_t(out.size()) - done, off_t(done));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        done += size_t(k);
    }
    out.resize(qsizetype(done));
    return true;
}

// A journal left for replay, opened, locked and read whole into bytes; its descriptor, or -1
// with bResult the recovery's answer: nothing to replay (absent, or held by this process when
// bSkipHeldHere), held by a live writer of another process (refused when bForWrite), or
// unreadable.
int OpenForReplay(const QString& strJournal, bool bSkipHeldHere, bool bForWrite, uint64_t nMaxJournal, QByteArray& bytes,
                  bool& bResult)
{
    bResult = true;
    // Its holder in this process makes its records good.
    if (bSkipHeldHere && HeldHere(strJournal))
        return -1;
    const int fd = ::open(Native(strJournal).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
    {
        bResult = errno == ENOENT;
        return -1;
    }
    if (Lock(fd) == EWOULDBLOCK)
    {
        // Its holder is alive and writing: its records are its own to make good.
        ::close(fd);
        if (bForWrite)
            LogMessage("%s is held by another writer\n", Path(strJournal).constData());
        bResult = !bForWrite;
        return -1;
    }
    if (!ReadAll(fd, bytes, nMaxJournal))
    {
        LogMessage("Cannot read %s: %i\n", Path(strJournal).constData(), errno);
        ::close(fd);
        bResult = false;
        return -1;
    }
    return fd;
}

} // namespace

bool RecoverRoverJournal(const QString& strDataPath, uint64_t nMaxJournal)
{
    return roverjournal::Recover(strDataPath, false, nMaxJournal);
}

namespace {

// A record's payload (RoverJournalFormat.h), checked whole; in the round journal's records, what
// follows the data file's name.
struct CPayload
{
    QString name;  // the data file's name in the round journal's folder; empty in a file's own
    const char* p;
    uint32_t n;
};

// Whether the ranges of the payload at q fill it exactly.
bool RangesFill(const char* q, uint32_t nPayload)
{
    const char* const pEnd = q + nPayload;
    const uint32_t nWrites = Get<uint32_t>(q + 20);
    const char* r = q + 24;
    for (uint32_t i = 0; i < nWrites; ++i)
    {
        if (pEnd - r < 8 || uint64_t(pEnd - r - 8) < Get<uint32_t>(r + 4))
            return false;
        r += 8 + Get<uint32_t>(r + 4);
    }
    return r == pEnd;
}

// The whole records of a journal, in order. The first that is not whole ends the journal (a
// torn last append, or what is left of an earlier generation). bNamed: the round journal's;
// *pbKept then tells whether the close mark of an orderly exit follows its last record.
std::vector<CPayload> ParseRecords(const QByteArray& bytes, bool bNamed, bool* pbKept = nullptr)
{
    if (pbKept)
        *pbKept = false;
    std::vector<CPayload> payloads;
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    // The payload of a record, past its name: false when it is not whole.
    auto take = [&](const char* q, uint32_t nPayload) {
        QString name;
        if (bNamed)
        {
            const uint32_t nName = Get<uint32_t>(q);
            if (nName == 0 || nName > 1024 || uint64_t(nPayload) < 4 + uint64_t(nName) + 24)
                return false;
            name = QString::fromUtf8(q + 4, qsizetype(nName));
            // A name only: never a path out of the folder.
            if (name.contains(QLatin1Char('/')) || name == QStringLiteral("..") || name == QStringLiteral("."))
                return false;
            q += 4 + nName;
            nPayload -= 4 + nName;
        }
        if (nPayload < 24 || !RangesFill(q, nPayload))
            return false;
        payloads.push_back({std::move(name), q, nPayload});
        return true;
    };
    const uint32_t headMagic = bNamed ? kRoundHeadMagic : kHeadMagic;
    if (end - p >= 12 && Get<uint32_t>(p) == headMagic && CalcCrc32c(p, 8) == Get<uint32_t>(p + 8))
    {
        // Reused in place: the records of the head's generation, in sequence.
        const uint32_t gen = Get<uint32_t>(p + 4);
        uint32_t seq = 0;
        p = uint64_t(end - p) >= kHeadSize ? p + kHeadSize : end;
        while (end - p >= kRecordHead2)
        {
            const uint32_t magic = Get<uint32_t>(p), nPayload = Get<uint32_t>(p + 4), crc = Get<uint32_t>(p + 8);
            if (magic != kMagic || Get<uint32_t>(p + 12) != gen || Get<uint32_t>(p + 16) != seq || nPayload < 24 ||
                uint64_t(end - p - kRecordHead2) < nPayload)
                break;
            if (CalcCrc32c(p + 12, 8 + size_t(nPayload)) != crc || !take(p + kRecordHead2, nPayload))
                break;
            p += kRecordHead2 + nPayload;
            ++seq;
        }
        if (bNamed && pbKept && end - p >= kRecordHead2)
            *pbKept = Get<uint32_t>(p) == kKeptMagic && Get<uint32_t>(p + 4) == 0 && Get<uint32_t>(p + 12) == gen &&
                      Get<uint32_t>(p + 16) == seq && CalcCrc32c(p + 12, 8) == Get<uint32_t>(p + 8);
    }
    else if (!bNamed)
        // The earlier layout, left by an older version: records from the start.
        while (end - p >= kRecordHead)
        {
            const uint32_t magic = Get<uint32_t>(p), nPayload = Get<uint32_t>(p + 4), crc = Get<uint32_t>(p + 8);
            if (magic != kMagic || nPayload < 24 || uint64_t(end - p - kRecordHead) < nPayload)
                break;
            uint32_t actual = 0;
            CalcCrc32(p + kRecordHead, int32_t(nPayload), &actual);
            if (actual != crc || !take(p + kRecordHead, nPayload))
                break;
            p += kRecordHead + nPayload;
        }
    return payloads;
}

// Writes the payloads into the data file and flushes it. A record of another inode is never
// applied, nor any when the file is longer than every record made it (saves through a journal
// only grow the file: a longer one was written by something else since). True when done or
// when the file is gone (its records dropped); false (logged) when they could not be written.
// A file on the device nDeferDev (not 0) is not flushed here: *pbDeferred is set instead, and
// the caller flushes that file system before the records may go. With pnKept (records kept at
// an orderly exit, not left by an interruption) the saves written are counted there instead of
// logged for the file.
bool ReplayInto(const QString& strDataPath, const std::vector<const CPayload*>& payloads, uint64_t nDeferDev = 0,
                bool* pbDeferred = nullptr, int* pnKept = nullptr)
{
    if (payloads.empty())
        return true;
    const int openFault = RoverIoFault(ERoverIo::open, strDataPath);
    const int fdData = openFault ? -1 : ::open(Native(strDataPath).constData(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (fdData < 0 && !openFault && errno == ENOENT)
    {
        // The file went (removed, or its days moved away whole): no file for the records.
        LogMessage("Journal of %s dropped: the file is gone\n", Path(strDataPath).constData());
        return true;
    }
    if (fdData < 0 || ::fstat(fdData, &st) != 0)
    {
        LogMessage("Cannot replay the journal of %s: cannot open it: %i\n", Path(strDataPath).constData(), openFault ? openFault : errno);
        if (fdData >= 0)
            ::close(fdData);
        return false;
    }
    std::vector<const CPayload*> records;
    int nForeign = 0;
    uint64_t nLongest = 0;
    for (const CPayload* r : payloads)
        if (Get<uint64_t>(r->p) != uint64_t(st.st_dev) || Get<uint64_t>(r->p + 8) != uint64_t(st.st_ino))
            ++nForeign;
        else
        {
            records.push_back(r);
            nLongest = std::max<uint64_t>(nLongest, Get<uint32_t>(r->p + 16));
        }
    int nStale = 0;
    if (!records.empty() && uint64_t(st.st_size) > nLongest)
    {
        nStale = int(records.size());
        records.clear();
    }
    int nApplied = 0;
    bool ok = true;
    for (const CPayload* rec : records)
    {
        const uint32_t nWrites = Get<uint32_t>(rec->p + 20);
        const char* r = rec->p + 24;
        for (uint32_t i = 0; ok && i < nWrites; ++i)
        {
            const uint32_t pos = Get<uint32_t>(r), len = Get<uint32_t>(r + 4);
            r += 8;
            if (const int err = RoverIoFault(ERoverIo::write, strDataPath))
            {
                errno = err;
                ok = false;
            }
            else
                ok = WriteFullyAt(fdData, r, len, pos);
            r += len;
        }
        if (!ok)
            break;
        ++nApplied;
    }
    if (!records.empty())
        NoteRoverFileChange();
    if (ok && nApplied > 0 && nDeferDev != 0 && uint64_t(st.st_dev) == nDeferDev && pbDeferred)
        *pbDeferred = true;
    else if (ok && nApplied > 0)
    {
        if (const int err = RoverIoFault(ERoverIo::flush, strDataPath))
        {
            errno = err;
            ok = false;
        }
        else
            ok = Sync(fdData);
    }
    if (!ok)
        LogMessage("Cannot replay the journal of %s: %i\n", Path(strDataPath).constData(), errno);
    else
    {
        if (pnKept)
            *pnKept += nApplied;
        else if (nApplied > 0)
            LogMessage("Journal of %s: %i saves written again after an interruption\n", Path(strDataPath).constData(), nApplied);
        if (nForeign > 0)
            LogMessage("Journal of %s: %i saves of a replaced file dropped\n", Path(strDataPath).constData(), nForeign);
        if (nStale > 0)
            LogMessage("Journal of %s: %i saves older than the file dropped\n", Path(strDataPath).constData(), nStale);
    }
    ::close(fdData);
    return ok;
}

} // namespace

bool roverjournal::Recover(const QString& strDataPath, bool bHeldByCaller, uint64_t nMaxJournal)
{
    // A file's own records are older than any the round journal holds of it.
    return RecoverOwn(strDataPath, bHeldByCaller, nMaxJournal) &&
           RecoverRound(QFileInfo(strDataPath).absolutePath(), bHeldByCaller, nMaxJournal);
}

bool roverjournal::RecoverOwn(const QString& strDataPath, bool bHeldByCaller, uint64_t nMaxJournal)
{
    const QString strJournal = JournalPath(strDataPath);
    QByteArray bytes;
    bool bDone = true;
    const int fdJournal = OpenForReplay(strJournal, !bHeldByCaller, bHeldByCaller, nMaxJournal, bytes, bDone);
    if (fdJournal < 0)
        return bDone;
    if (bytes.isEmpty())
    {
        ::close(fdJournal);
        if (!bHeldByCaller)
            ::unlink(Native(strJournal).constData());
        return true;
    }
    const std::vector<CPayload> payloads = ParseRecords(bytes, false);
    std::vector<const CPayload*> records;
    for (const CPayload& r : payloads)
        records.push_back(&r);
    const bool ok = ReplayInto(strDataPath, records) && Empty(fdJournal, strJournal, !bHeldByCaller);
    ::close(fdJournal);
    return ok;
}

bool roverjournal::RecoverRound(const QString& strFolder, bool bForWrite, uint64_t nMaxJournal)
{
    const QString strJournal = RoundJournalPath(strFolder);
    QByteArray bytes;
    bool bDone = true;
    // Held by another program: it saves files of this folder through it, so none of them is
    // written here.
    const int fdJournal = OpenForReplay(strJournal, true, bForWrite, nMaxJournal, bytes, bDone);
    if (fdJournal < 0)
        return bDone;
    // Every file of the round at once, whichever of them is opened first; each file's own
    // journal before, since its records are older.
    bool bKept = false;
    const std::vector<CPayload> payloads = ParseRecords(bytes, true, &bKept);
    std::vector<QString> names;
    for (const CPayload& r : payloads)
        if (std::find(names.begin(), names.end(), r.name) == names.end())
            names.push_back(r.name);
    bool ok = true;
    // Many files: their file system is flushed once, after every one is written.
    struct stat stJournal;
    const uint64_t nDeferDev =
        names.size() >= size_t(kFlushWholeAt) && ::fstat(fdJournal, &stJournal) == 0 ? uint64_t(stJournal.st_dev) : 0;
    bool bDeferred = false;
    int nKeptSaves = 0, nKeptFiles = 0;
    for (const QString& name : names)
    {
        const QString strData = strFolder + QLatin1Char('/') + name;
        // A record without ranges voids the file's records before it: the file was flushed
        // before it, and another writer may have written it since.
        std::vector<const CPayload*> records;
        for (const CPayload& r : payloads)
            if (r.name == name)
            {
                if (Get<uint32_t>(r.p + 20) == 0)
                    records.clear();
                else
                    records.push_back(&r);
            }
        // An object of this process writes it now and cannot have taken it over without this
        // journal replayed: not this file.
        if (HeldHere(JournalPath(strData)))
            continue;
        const int nBefore = nKeptSaves;
        if (!RecoverOwn(strData, false, nMaxJournal) ||
            !ReplayInto(strData, records, nDeferDev, &bDeferred, bKept ? &nKeptSaves : nullptr))
            ok = false;
        if (nKeptSaves > nBefore)
            ++nKeptFiles;
    }
    // Kept at an orderly exit: one line for the folder, none per file.
    if (bKept)
        LogMessage("%s, kept at the last exit: %i saves of %i data files written\n", Path(strJournal).constData(),
                   nKeptSaves, nKeptFiles);
    if (ok && bDeferred)
    {
        if (const int err = RoverIoFault(ERoverIo::flush, strFolder))
        {
            errno = err;
            ok = false;
        }
        else
            ok = !RoverFileSync() || ::syncfs(fdJournal) == 0;
        if (!ok)
            LogMessage("Cannot flush the files of %s: %s\n", Path(strJournal).constData(), std::strerror(errno));
    }
    if (ok)
        ok = bytes.isEmpty() ? (::unlink(Native(strJournal).constData()), true) : Empty(fdJournal, strJournal, true);
    if (!ok)
        LogMessage("Cannot replay %s; it is kept for the next attempt\n", Path(strJournal).constData());
    ::close(fdJournal);
    return ok;
}
