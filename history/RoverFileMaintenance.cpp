// Maintenance of a data file on disk: the block check, the cure and the dump. None of them uses
// the cache of loaded blocks.

#include "history/RoverFileMaintenance.h"
#include "history/RoverDiskFile.h"
#include "history/RoverFileHelpers.h"

#include "core/DumpContext.h"
#include "core/Log.h"
#include "core/QelArchive.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

using namespace roverfile;
using namespace roverformat;

namespace {

// Caps exception texts at 512 characters before they go into a report line.
constexpr qsizetype kMessageMax = 512;

// The date alone, for labels of day slots; the time of day does not show, so a boundary moved to
// 23:00 prints as the day before.
QString Date(CTime32 t)
{
    return t.Format("%d.%m.%y");
}

QString Full(CTime32 t)
{
    return t.Format("%d.%m.%y %H:%M:%S");
}

// Keeps the disk's failures apart from the data's: fileError is an exception while reading,
// shortRead a file that ends inside the block, parseError a block with all its bytes there that do
// not parse.
enum class EBlockRead { ok, fileError, shortRead, parseError };

// Reads and parses one stored block. The bytes the file holds past dwPos are read when they
// are fewer than dwLen (reported as a short read with their count).
EBlockRead ReadBlock(CRoverDiskFile& file, const CRoverIndexEntry& ie, CRoverDayBlock& cd,
                     uint64_t& nRead, QString& strError)
{
    // Set before anything can throw, so that a caller reporting the count after a failure finds 0
    // and not a stale value.
    nRead = 0;
    QByteArray buf;
    try
    {
        const uint64_t length = file.GetLength();
        // Clamped at 0 because dwPos may lie behind the end of the file, where the unsigned
        // difference would wrap. With a length of 1,000, dwPos 900 and dwLen 300, avail and want
        // are 100. The buffer therefore never grows past what the file holds, whatever length the
        // slot claims.
        const uint64_t avail = length > ie.dwPos ? length - ie.dwPos : 0;
        const uint64_t want = std::min<uint64_t>(ie.dwLen, avail);
        buf.resize(qsizetype(want));
        file.Seek(int64_t(ie.dwPos), CQelFile::begin);
        nRead = want ? file.Read(buf.data(), size_t(want)) : 0;
    }
    catch (const CFileException& e)
    {
        strError = e.GetErrorMessage().left(kMessageMax);
        return EBlockRead::fileError;
    }
    // In the example of 100 bytes out of 300, parsing is not tried at all: a cut block is reported
    // by its byte count, not by the archive error it would cause.
    if (nRead < ie.dwLen)
        return EBlockRead::shortRead;
    try
    {
        // Parsing runs on a copy in memory, so a CFileException from here on concerns the block's
        // version and not the disk. That is why the handler below returns parseError for it and
        // not fileError.
        CQelMemFile mem(std::move(buf));
        CQelArchive ar(&mem, CQelArchive::load, 4096);
        cd.Serialize(ar);
    }
    catch (const CArchiveException& e)
    {
        strError = QString::fromUtf8(e.what()).left(kMessageMax);
        return EBlockRead::parseError;
    }
    catch (const CFileException& e)
    {
        // The block's version is beyond what any writer made.
        strError = e.GetErrorMessage().left(kMessageMax);
        return EBlockRead::parseError;
    }
    return EBlockRead::ok;
}

// True when each time is strictly later than the one before. Two equal times, such as 100 and 100,
// already count as disorder; a list of none or one is in order.
template <typename T> bool Ordered(const std::vector<T>& items)
{
    for (size_t i = 1; i < items.size(); ++i)
        if (!(int32_t(items[i].t) > int32_t(items[i - 1].t)))
            return false;
    return true;
}

// Copies a file over another through an aside file beside the target.
// True when both files hold the same bytes.
bool SameBytes(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    // Since the sizes are equal, both files are read in step, 1 MiB at a time. Two empty files
    // never enter the loop and count as the same.
    while (!fa.atEnd())
    {
        const QByteArray x = fa.read(1 << 20), y = fb.read(1 << 20);
        // An empty chunk before the end means a failed read. Without this test two failing reads
        // would compare equal and the loop might never end.
        if (x.isEmpty() || x != y)
            return false;
    }
    return true;
}

// Copies a whole file by way of an aside file that takes the target's place only at Commit. Every
// failure returns false before that, so a half-written copy never stands under the target's name.
bool CopyOver(const QString& from, const QString& to)
{
    CRoverDiskFile in;
    if (!in.OpenFile(from, CQelDiskFile::modeRead))
        return false;
    struct stat st;
    // The copy takes over the source's permission bits, including set-id and sticky (mask 07777).
    // When they cannot be read, c_nKeepMode is passed instead.
    const int mode = ::stat(QFile::encodeName(from).constData(), &st) == 0 ? int(st.st_mode & 07777) : c_nKeepMode;
    CRoverAsideFile out(to, mode);
    if (!out.Open())
        return false;
    try
    {
        const uint64_t length = in.GetLength();
        // CopyBytes answers false when the source ends early, while other disk errors throw.
        // Throwing here sends both through the one handler below.
        if (!CopyBytes(in, 0, out, 0, length))
            throw CFileException(CFileException::endOfFile, 0, from);
    }
    catch (const CFileException&)
    {
        return false;
    }
    return out.Commit();
}

} // namespace

// CRoverHeader cannot be copied, since its index is move-only, so m_h refers to the caller's
// header. That header must outlive this object, and a successful Cure changes it in place.
CRoverFileMaintenance::CRoverFileMaintenance(CRoverHeader& header, const QString& strPath) : m_h(header), m_strPath(strPath)
{
}

// Walks the slots in index order and checks that each block starts where the one before ends,
// reads whole, parses, and holds records and samples in strictly rising time. A faulty block does
// not stop the walk, so one run reports them all. Nothing is written to the file.
bool CRoverFileMaintenance::CheckBlocks(QString& strText)
{
    CRoverDiskFile file;
    if (!m_h.pIndex || !file.OpenFile(m_strPath, CQelDiskFile::modeRead))
    {
        strText = QString::asprintf("\tCannot open file %s\n", qUtf8Printable(m_strPath));
        return false;
    }
    // The report starts as a failure, with the findings appended below this heading; when none
    // turns up, the whole text is replaced at the end by the OK line.
    strText = QString::asprintf("%i FAILED\n", m_h.nRoverId);
    bool ok = true;
    int nEpochs = 0, nFuels = 0;
    // The last slot that had a position, not simply i - 1: empty slots between two days take no
    // room in the file, so the blocks on either side of them must still touch.
    int iPrev = -1;
    for (int i = 0; i < m_h.wIndexLen; ++i)
    {
        const CRoverIndexEntry& ie = m_h.pIndex[i];
        if (!ie.dwPos)
            continue;
        const QString label = QString::asprintf("Block %i (%s-%s)", i, qUtf8Printable(Date(ie.t0)), qUtf8Printable(Date(ie.t1)));
        if (iPrev >= 0)
        {
            const CRoverIndexEntry& prev = m_h.pIndex[iPrev];
            // Summed in 64 bits, as two 32-bit values can exceed 32 bits. A previous block at
            // 12,842 of length 264 ends at 13,106, where this one has to start. The first block
            // has no predecessor and is not compared.
            const uint64_t end = uint64_t(prev.dwPos) + prev.dwLen;
            if (ie.dwPos != end)
            {
                ok = false;
                strText += QString::asprintf("\t%s start position %lu != previous block %i (%s-%s) end %lu\n", qUtf8Printable(label),
                                             (unsigned long)ie.dwPos, iPrev, qUtf8Printable(Date(prev.t0)),
                                             qUtf8Printable(Date(prev.t1)), (unsigned long)end);
            }
        }
        // Moved on before the length test and before reading: a slot with a position but no
        // length, or a block that fails to parse, is still the predecessor of the next one.
        iPrev = i;
        if (!ie.dwLen)
            continue;

        CRoverDayBlock cd;
        uint64_t nRead = 0;
        QString why;
        // Each failing case continues with the next slot of the outer loop; only ok breaks out of
        // the switch to the counting and order checks below.
        switch (ReadBlock(file, ie, cd, nRead, why))
        {
        case EBlockRead::fileError:
            strText += QString::asprintf("\t%s: File exception '%s' while reading %i bytes at pos %i\n", qUtf8Printable(label),
                                         qUtf8Printable(why), int(ie.dwLen), int(ie.dwPos));
            ok = false;
            continue;
        case EBlockRead::shortRead:
            strText += QString::asprintf("\t%s: failed to read %i bytes (read %i) from pos %i\n", qUtf8Printable(label),
                                         int(ie.dwLen), int(nRead), int(ie.dwPos));
            ok = false;
            continue;
        case EBlockRead::parseError:
            strText += QString::asprintf("\t%s: Archive exception '%s'\n", qUtf8Printable(label), qUtf8Printable(why));
            ok = false;
            continue;
        case EBlockRead::ok:
            break;
        }
        nEpochs += int(cd.aEpochs.size());
        nFuels += int(cd.aFuels.size());
        QStringList problems;
        if (!Ordered(cd.aEpochs))
            problems << QStringLiteral("Epoch disorder");
        if (!Ordered(cd.aFuels))
            problems << QStringLiteral("Fuel disorder");
        if (!problems.isEmpty())
        {
            strText += QString::asprintf("\t%s: %s\n", qUtf8Printable(label), qUtf8Printable(problems.join(QStringLiteral(", "))));
            ok = false;
        }
    }
    if (ok)
        strText = QString::asprintf("%i (epochs %i, fuels %i) is OK\n", m_h.nRoverId, nEpochs, nFuels);
    return ok;
}

// Works in stages: back up the file, load and filter every block, lay the kept ones out anew
// without gaps, write them to an aside file, and swap that in. Only then do the header and index
// in memory follow. On failure strText holds the cause alone; on success it also lists what was
// removed.
bool CRoverFileMaintenance::Cure(QString& strText, bool bDropFuel)
{
    // A backup already there may be the only copy of the file from before an earlier cure: it
    // is never overwritten. The file as it is now goes beside it, unless the two are the same.
    QString bak = m_strPath + QStringLiteral(".bak");
    bool bBackup = true;
    if (RoverFileExists(bak))
    {
        bBackup = !SameBytes(m_strPath, bak);
        if (bBackup)
        {
            bak = AsideName(bak);
            LogMessage("Cure: %s keeps an older backup; this one is %s\n", Path(m_strPath).constData(), Path(bak).constData());
        }
    }
    // Without a backup the cure stops here, before the data file has been touched.
    if (bBackup && !CopyOver(m_strPath, bak))
    {
        strText = QString::asprintf("\tCannot backup file %s to %s\n", qUtf8Printable(m_strPath), qUtf8Printable(bak));
        return false;
    }
    CRoverDiskFile in;
    if (!m_h.pIndex || !in.OpenFile(m_strPath, CQelDiskFile::modeRead))
    {
        strText = QString::asprintf("\tCannot open file %s\n", qUtf8Printable(m_strPath));
        return false;
    }

    // The readable blocks in slot order. A block none of whose records and samples lies in its
    // slot's day is a stale entry pointing at other bytes and is left out; from any other block
    // only the records and samples outside its day go. Of a damaged block what reads whole before
    // the damage stays, as every report reads it; the rest of its day goes. A damaged entry takes
    // nothing else with it. A read that fails (the disk, not the data) fails the cure. What goes
    // is reported.
    std::vector<std::unique_ptr<CRoverDayBlock>> kept;
    QString removed;
    for (int i = 0; i < m_h.wIndexLen; ++i)
    {
        const CRoverIndexEntry& ie = m_h.pIndex[i];
        if (!ie.dwPos)
            continue;
        auto cd = std::make_unique<CRoverDayBlock>();
        cd->iEntry = i;
        QString why;
        const bool bWhole = cd->Load(in, ie, m_h.Size(), "Cure", &why);
        // An I/O failure says nothing about the data. Going on would leave a day that may be
        // intact out of the rewritten file.
        if (cd->bUnread)
        {
            strText = QString::asprintf("\tCannot read %s: %s\n", qUtf8Printable(m_strPath), qUtf8Printable(why));
            return false;
        }
        // The date of the slot's middle: the writer's day in any zone within twelve hours of it.
        const QString day = Date(CTime32(int32_t(ie.t0.GetTime() + (int64_t(ie.t1.GetTime()) - ie.t0.GetTime()) / 2)));
        // Only a block that failed and yielded nothing goes here. One that read whole but holds no
        // records or samples passes on and is kept.
        if (!bWhole && cd->aEpochs.empty() && cd->aFuels.empty())
        {
            LogMessage("Cure: block %i of %s cannot be read (%s). It is eliminated.\n", i, Path(m_strPath).constData(),
                       qUtf8Printable(why));
            removed += QString::asprintf("\tThe block of %s cannot be read; removed\n", qUtf8Printable(day));
            continue;
        }
        // The day by the slot's stored boundaries or by their corrected form: a file written in
        // another zone keeps its first and last hour.
        const auto inside = [&](CTime32 t) { return (ie.t0 <= t && t < ie.t1) || ie.Contains(t); };
        // Counted before the filtering, so that the differences give the strays: 100 records of
        // which 97 remain make 3 removed.
        const size_t nEpochs = cd->aEpochs.size(), nFuels = cd->aFuels.size();
        std::erase_if(cd->aEpochs, [&](const CEpochFullData& e) { return !inside(e.GetTime()); });
        std::erase_if(cd->aFuels, [&](const CRoverFuelLevelItem& f) { return !inside(f.GetTime()); });
        const size_t nStrayEpochs = nEpochs - cd->aEpochs.size(), nStrayFuels = nFuels - cd->aFuels.size();
        // The sum must be above 0, or a block that was empty from the start would be reported as
        // holding another day's records.
        if (cd->aEpochs.empty() && cd->aFuels.empty() && nEpochs + nFuels > 0)
        {
            LogMessage("Cure: block %i of %s holds records of another day. It is eliminated.\n", i, Path(m_strPath).constData());
            removed += QString::asprintf("\tThe block of %s holds only records of another day (%i records, %i fuel samples); "
                                         "removed\n",
                                         qUtf8Printable(day), int(nEpochs), int(nFuels));
            continue;
        }
        if (nStrayEpochs + nStrayFuels > 0)
        {
            LogMessage("Cure: block %i of %s: %i records and %i fuel samples outside its day removed\n", i,
                       Path(m_strPath).constData(), int(nStrayEpochs), int(nStrayFuels));
            removed += QString::asprintf("\t%s: %i records and %i fuel samples outside the day removed\n",
                                         qUtf8Printable(day), int(nStrayEpochs), int(nStrayFuels));
        }
        // Cleared only after the stray test, which needs the samples: a day with samples but no
        // records would otherwise be taken for a stale entry. Such a day stays as an empty block
        // of 12 bytes.
        if (bDropFuel)
            cd->aFuels.clear();
        if (!bWhole)
        {
            // Records are read whole only up to the damage, samples only behind every record.
            const bool bRecordsCut = !cd->aEpochs.empty() && cd->tLostFrom < ie.GetT1();
            LogMessage("Cure: block %i of %s is damaged (%s); %i records and %i fuel samples read before the damage are "
                       "kept\n",
                       i, Path(m_strPath).constData(), qUtf8Printable(why), int(cd->aEpochs.size()), int(cd->aFuels.size()));
            // Records cut short are reported with the time of the last one kept, so the reader
            // sees where the day now ends. Calling back() is valid because bRecordsCut requires at
            // least one record.
            if (bRecordsCut)
                removed += QString::asprintf("\tThe block of %s is damaged: its first %i records (to %s) kept; the rest of the "
                                             "day removed\n",
                                             qUtf8Printable(day), int(cd->aEpochs.size()),
                                             qUtf8Printable(cd->aEpochs.back().GetTime().Format("%H:%M:%S")));
            else
                removed += QString::asprintf("\tThe block of %s is damaged: its %i records and %i fuel samples read whole "
                                             "kept; the rest of the block removed\n",
                                             qUtf8Printable(day), int(cd->aEpochs.size()), int(cd->aFuels.size()));
        }
        // The loop runs in slot order, so kept does too. Both the position pass and the write pass
        // below follow this order and have to agree on it.
        kept.push_back(std::move(cd));
    }
    in.Close();

    // The header and index in memory change only when the cured file is in place.
    auto entries = std::make_unique<CRoverIndexEntry[]>(m_h.wIndexLen);
    // The copy carries over each slot's day boundaries and area. Only place and length are cleared
    // next, so a slot whose block was dropped ends with both at 0, which reads as empty.
    std::copy(m_h.pIndex.get(), m_h.pIndex.get() + m_h.wIndexLen, entries.get());
    for (int i = 0; i < m_h.wIndexLen; ++i)
        entries[i].dwPos = entries[i].dwLen = 0;
    // Blocks are packed from the end of the index. With 400 slots that is 42 + 32 x 400 = 12,842;
    // a block of 10 records and 2 samples takes 12 + 240 + 12 = 264 bytes, and the next starts at
    // 13,106.
    uint64_t pos = m_h.Size();
    for (const auto& cd : kept)
    {
        CRoverIndexEntry& ie = entries[cd->iEntry];
        ie.dwPos = uint32_t(pos);
        // The length is worked out afresh, since filtering changes the counts and ToBytes writes
        // version 2 even when the stored block was older.
        ie.dwLen = cd->GetSize();
        pos += ie.dwLen;
    }
    CRoverTimes times = m_h.times;
    if (bDropFuel)
    {
        // Resets the fuel times to the empty pair, whose first time (2030) lies after its last
        // (2000), to match blocks that no longer hold samples.
        times.tLastFuel = EmptyLastTime();
        times.tFirstFuel = EmptyFirstTime();
    }

    // Built aside: on any failure the file as it was stays in place.
    int err = 0;
    CRoverAsideFile out(m_strPath);
    if (!out.Open(&err))
    {
        strText = QString::asprintf("\tCannot open %s for writing\n", qUtf8Printable(m_strPath));
        return false;
    }
    try
    {
        // Built from the new times and slots passed in, while m_h itself keeps the old ones in
        // case a later step fails.
        const QByteArray header = m_h.Build(times, m_h.rArea, entries.get());
        out.WriteAt(0, header.constData(), size_t(header.size()));
        for (const auto& cd : kept)
        {
            const CRoverIndexEntry& ie = entries[cd->iEntry];
            const QByteArray bytes = cd->ToBytes();
            const uint64_t at = out.GetPosition();
            // The index is written ahead of the blocks, so its positions are a promise about bytes
            // still to come. If GetSize and ToBytes disagreed, each later slot would point at the
            // wrong place; returning before Commit leaves the old file standing.
            if (at != ie.dwPos || uint64_t(bytes.size()) != ie.dwLen)
            {
                strText = QString::asprintf("\tIndex structure invalid for index entry %i (File pos %i, index pos %i, real "
                                            "length %i, index length %i)\n",
                                            cd->iEntry, int(at), int(ie.dwPos), int(bytes.size()), int(ie.dwLen));
                return false;
            }
            out.Write(bytes.constData(), size_t(bytes.size()));
        }
    }
    catch (const CFileException& e)
    {
        strText = QString::asprintf("\tCannot write %s: %s\n", qUtf8Printable(m_strPath), qUtf8Printable(e.GetErrorMessage()));
        return false;
    }
    const QString tmp = out.GetAsidePath();
    if (!out.Commit(CAtomicFile::replace, &err))
    {
        strText = QString::asprintf("\tCannot copy %s to %s\n", qUtf8Printable(tmp), qUtf8Printable(m_strPath));
        return false;
    }
    // This assignment also raises the index's generation, which tells holders of copied slots that
    // their positions no longer apply. The slot count is unchanged, so wIndexLen stays valid.
    m_h.pIndex = std::move(entries);
    m_h.times = times;
    strText = QString::asprintf("%i cured all right\n", m_h.nRoverId) + removed;
    return true;
}

// Prints the header times, then one line per slot with a position: its place in the file, its
// area, and the count, order and time span of its records and samples. A block that cannot be read
// gets its reason instead, and the dump goes on.
void CRoverFileMaintenance::Dump(CDumpContext& dc)
{
    dc << "GpsRover " << uint32_t(m_h.nRoverId) << " file. From " << Full(m_h.times.tFirst) << " to " << Full(m_h.times.tLast) << "\n";
    dc << "Moniker of length " << uint32_t(m_h.wIndexLen);
    CRoverDiskFile file;
    int err = 0;
    if (!m_h.pIndex || !file.OpenFile(m_strPath, CQelDiskFile::modeRead, &err))
    {
        dc << "Cannot open " << m_strPath << " Last error " << uint32_t(err) << "\n";
        return;
    }
    QString empties;
    int32_t nEmpty = 0;
    int iPrev = -1;
    const CTime32 zero(0);
    for (int i = 0; i < m_h.wIndexLen; ++i)
    {
        const CRoverIndexEntry& ie = m_h.pIndex[i];
        if (!ie.dwPos)
        {
            // Empty slots are gathered and printed as one line ahead of the next filled slot, so a
            // long empty stretch does not take a line per slot.
            if (!empties.isEmpty())
                empties += QLatin1Char(',');
            empties += QString::number(i);
            ++nEmpty;
            continue;
        }
        if (!empties.isEmpty())
        {
            dc << nEmpty << " empty blocks follows:" << empties << "\n";
            empties.clear();
            nEmpty = 0;
        }
        // The same rule as in CheckBlocks: a block is in line when it starts where the last filled
        // slot ends, and the first one always is.
        const bool bInLine = iPrev < 0 || uint64_t(ie.dwPos) == uint64_t(m_h.pIndex[iPrev].dwPos) + m_h.pIndex[iPrev].dwLen;
        iPrev = i;
        dc << "IE " << (bInLine ? "Ok  " : "Bad ") << Full(ie.t0) << " - " << Full(ie.t1) << " pos:" << ie.dwPos
           << " len:" << ie.dwLen
           << QString::asprintf(" rArea: (%.2f %.2f %.2f %.2f)", double(ie.rArea.x0), double(ie.rArea.y0), double(ie.rArea.cx),
                                double(ie.rArea.cy))
           << " ";

        CRoverDayBlock cd;
        uint64_t nRead = 0;
        QString why;
        const EBlockRead result = ReadBlock(file, ie, cd, nRead, why);
        // Handled apart from the other failures because ReadBlock leaves the reason text empty for
        // a short read.
        if (result == EBlockRead::shortRead)
        {
            dc << " failed reading data\n";
            continue;
        }
        if (result != EBlockRead::ok)
        {
            dc << why << "\n";
            continue;
        }
        // Serves records and samples alike. The span shows the first and last item as stored,
        // which in a disordered list need not be the earliest and latest. With fewer than two
        // items both ends print as time 0.
        auto span = [&](const auto& items) {
            const bool bTwo = items.size() >= 2;
            dc << (Ordered(items) ? " Ordered " : " Disordered ") << Full(bTwo ? CTime32(int32_t(items.front().t)) : zero) << " - "
               << Full(bTwo ? CTime32(int32_t(items.back().t)) : zero);
        };
        dc << " epochs:" << int32_t(cd.aEpochs.size());
        span(cd.aEpochs);
        dc << " fuels:" << int32_t(cd.aFuels.size());
        span(cd.aFuels);
        dc << "\n";
        // The raw boundaries are tested here, not GetT0 and GetT1. The extra line appears when
        // either has a local hour above 0, such as 23:00 or 01:00 after a clock change; a boundary
        // in hour 0 is repeated as stored.
        if (ie.t0.GetHour() > 0 || ie.t1.GetHour() > 0)
        {
            const CTime32 from = ie.t0.GetHour() > 0 ? LocalMidnight(ie.t0) : ie.t0;
            const CTime32 to = ie.t1.GetHour() > 0 ? LocalMidnight(ie.t1) : ie.t1;
            dc << QString::asprintf("  From %s to %s\n", qUtf8Printable(Full(from)), qUtf8Printable(Full(to)));
        }
    }
}

// Lists the stored fuel samples of every slot as time, tab and level. Levels that exist only in
// the records, which GetFuelSamples can fall back on, do not appear.
void CRoverFileMaintenance::DumpFuel(CDumpContext& dc)
{
    CRoverDiskFile file;
    int err = 0;
    if (!file.OpenFile(m_strPath, CQelDiskFile::modeRead, &err))
    {
        dc << "Cannot open " << m_strPath << " Last error " << uint32_t(err) << "\n";
        return;
    }
    if (!m_h.pIndex)
        return;
    for (int i = 0; i < m_h.wIndexLen; ++i)
    {
        const CRoverIndexEntry& ie = m_h.pIndex[i];
        if (!ie.dwPos)
            continue;
        CRoverDayBlock cd;
        cd.iEntry = i;
        // Load returns false for a damaged block too, so its samples are not listed even where
        // some were read whole. With no string passed for the reason, Load logs it under the name
        // DumpFuel.
        if (!cd.Load(file, ie, m_h.Size(), "DumpFuel"))
        {
            dc << "Cannot load block " << int32_t(i) << "\n";
            continue;
        }
        for (const CRoverFuelLevelItem& s : cd.aFuels)
            dc << s.GetTime().Format("%d.%m.%y %H:%M:%S") << "\t" << s.wLevel << "\n";
    }
}
