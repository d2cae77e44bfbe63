// Archives of the data file: the window shift and the numbered archive files it writes.

#include "history/GpsRoverFile.h"
#include "history/RoverDiskFile.h"
#include "history/RoverFileHelpers.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

using namespace roverfile;

namespace {

const char* Ext(bool bIsPhone)
{
    return bIsPhone ? "phn" : "rvr";
}

QString ArchiveName(const QString& dir, int32_t nId, int nNum, bool bIsPhone)
{
    return dir + QString::asprintf("%08i_%03i.%s", nId, nNum, Ext(bIsPhone));
}

QStringList FindArchives(const QString& dir, int32_t nId, bool bIsPhone)
{
    const QString pattern = QString::asprintf("%08i_???.%s", nId, Ext(bIsPhone));
    return QDir(dir).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

struct FileNum
{
    int nNum;
    QString strPath;
};

} // namespace

QString CGpsRoverFile::GetArchiveDir(const QString& strDataDir)
{
    QString dir = strDataDir;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("Archive/");
}

int CGpsRoverFile::GetArchiveNumber(const QString& strName)
{
    const qsizetype at = strName.indexOf(QLatin1Char('_'));
    if (at < 0)
        return 0;
    qsizetype i = at;
    while (i < strName.size() && (strName[i] == QLatin1Char('_') || strName[i] == QLatin1Char('0')))
        ++i;
    int n = 0;
    for (; i < strName.size() && strName[i].isDigit() && n < 100000000; ++i)
        n = n * 10 + strName[i].digitValue();
    return n;
}

QString CGpsRoverFile::getArchFileName()
{
    const QString dir = GetArchiveDir(DataDir());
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
    int nMax = -1;
    for (const QString& name : FindArchives(dir, nRoverId, bPhone))
        nMax = std::max(nMax, GetArchiveNumber(name));
    return ArchiveName(dir, nRoverId, nMax + 1, bPhone);
}

void CGpsRoverFile::getArchFiles(const QString& strDataDir, int32_t nId, bool bIsPhone, QStringList& list, bool bAscending)
{
    const QString dir = GetArchiveDir(strDataDir);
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
    for (FileNum& fn : sorted)
        list.append(std::move(fn.strPath));
}

bool CGpsRoverFile::arcData(CRoverDiskFile& in, QString* pstrArchive)
{
    const QString name = getArchFileName();
    if (name.isEmpty())
        return false;

    int err = 0;
    const QString tmp = MakeRoverTempFile(GetArchiveDir(DataDir()), QString(), &err);
    CRoverDiskFile out;
    if (tmp.isEmpty() || !out.OpenFile(tmp, CQelDiskFile::modeReadWrite | CQelDiskFile::modeNoTruncate, &err))
    {
        if (!tmp.isEmpty())
            QFile::remove(tmp);
        LogMessage("CGpsRoverFile::arcData : can't open %s for writing : %lu\n", Path(name).constData(), (unsigned long)err);
        return false;
    }
    auto fail = [&]() {
        out.Close();
        QFile::remove(tmp);
        return false;
    };

    const int nArchived = std::min<int>(c_nShiftDays, wIndexLen);
    auto entries = std::make_unique<CIndexEntry[]>(wIndexLen);
    std::copy(pIndex.get(), pIndex.get() + wIndexLen, entries.get());
    for (int i = nArchived; i < wIndexLen; ++i)
        entries[i].dwPos = entries[i].dwLen = 0;

    const uint64_t headerSize = GetHeaderSize();
    CHeaderTimes times{EmptyFirstTime(), EmptyLastTime(), EmptyFirstTime(), EmptyLastTime()};
    try
    {
        const uint64_t fileLength = in.GetLength();
        // Every archived block must be read whole, or the archive is not written at all.
        for (int i = 0; i < nArchived; ++i)
        {
            const CIndexEntry& ie = pIndex[i];
            if (ie.HasBlock() && !BlockInFile(ie, headerSize, fileLength))
            {
                LogMessage("Cannot read %i bytes from %s at pos %i (%lu)\n", int(ie.dwLen), Path(strFileName).constData(),
                           int(ie.dwPos), 0ul);
                return fail();
            }
        }

        auto scan = [&](bool bUp) -> bool {
            bool bRec = false, bFuel = false;
            for (int k = 0; k < nArchived && !(bRec && bFuel); ++k)
            {
                const int i = bUp ? k : nArchived - 1 - k;
                if (!pIndex[i].HasBlock())
                    continue;
                CCachedData cd;
                cd.Load(in, pIndex[i], headerSize, "arcData");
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

        uint64_t pos = headerSize;
        for (int i = 0; i < nArchived; ++i)
        {
            CIndexEntry& ie = entries[i];
            if (ie.dwPos)
            {
                ie.dwPos = uint32_t(pos);
                pos += ie.dwLen;
            }
            else
                ie.dwLen = 0;
        }
        const QByteArray header = BuildHeader(times, CRoverArea(), entries.get());
        out.WriteAt(0, header.constData(), size_t(header.size()));
        for (int i = 0; i < nArchived; ++i)
        {
            const CIndexEntry& ie = pIndex[i];
            if (!ie.HasBlock())
                continue;
            if (!CopyBytes(in, ie.dwPos, out, entries[i].dwPos, ie.dwLen))
            {
                LogMessage("Cannot read %i bytes from %s at pos %i (%lu)\n", int(ie.dwLen), Path(strFileName).constData(),
                           int(ie.dwPos), 0ul);
                return fail();
            }
        }
        out.Flush();
        if (out.GetLength() != pos)
        {
            LogMessage("CGpsRoverFile::arcData : %s has %llu bytes instead of %llu\n", Path(tmp).constData(),
                       (unsigned long long)out.GetLength(), (unsigned long long)pos);
            return fail();
        }
        out.Close();
    }
    catch (const CFileException& e)
    {
        LogMessage("CGpsRoverFile::arcData : can't write %s : %s\n", Path(name).constData(), qUtf8Printable(e.GetErrorMessage()));
        return fail();
    }

    // An archive is never replaced: it may hold days no other file has.
    if (RoverFileExists(name) || !RenameRoverFile(tmp, name, &err))
    {
        QFile::remove(tmp);
        LogMessage("Cannot copy %s to %s\n", Path(tmp).constData(), Path(name).constData());
        return false;
    }
    if (pstrArchive)
        *pstrArchive = name;
    return true;
}

bool CGpsRoverFile::RearrangeData()
{
    if (!pIndex)
        return false;
    // The slot numbers change: a walk that keeps blocks loaded would find other days under them.
    if (IsWalking() || std::any_of(m_cds.begin(), m_cds.end(), [](const auto& p) { return p->bKeep; }))
    {
        LogMessage("%s: %s has blocks kept loaded; the window is not moved\n", "RearrangeData", Path(strFileName).constData());
        return false;
    }
    if (std::any_of(m_cds.begin(), m_cds.end(), [](const auto& p) { return p->bModified; }) && !Save())
        return false;
    ReleaseCache();
    if (!m_cds.empty())
        return false;

    int err = 0;
    const QString tmp = MakeRoverTempFile(DataDir(), strFileName, &err);
    CRoverDiskFile out;
    if (tmp.isEmpty() || !out.OpenFile(tmp, CQelDiskFile::modeReadWrite | CQelDiskFile::modeNoTruncate))
    {
        if (!tmp.isEmpty())
            QFile::remove(tmp);
        LogMessage("%s: Cannot open %s\n", "RearrangeData", Path(tmp).constData());
        return false;
    }
    CRoverDiskFile in;
    if (!in.OpenFile(strFileName, CQelDiskFile::modeRead, &err))
    {
        out.Close();
        QFile::remove(tmp);
        LogMessage("%s: Cannot open %s: %i\n", "RearrangeData", Path(strFileName).constData(), err);
        return false;
    }

    QString archive;
    auto fail = [&]() {
        out.Close();
        QFile::remove(tmp);
        // The days are still in the data file: an archive of them would be read twice.
        if (!archive.isEmpty())
            QFile::remove(archive);
        return false;
    };
    if (!arcData(in, &archive))
        return fail();

    const uint64_t headerSize = GetHeaderSize();
    auto entries = std::make_unique<CIndexEntry[]>(wIndexLen);
    CHeaderTimes times = Times();
    bool bWantFirst = true, bWantFirstFuel = true;
    times.tFirst = times.tFirstFuel = EmptyFirstTime();
    try
    {
        const uint64_t fileLength = in.GetLength();
        // The new window starts 200 days after the old one, normally the old slot 200.
        CTime32 boundary = pIndex[0].t0;
        for (int i = 0; i < c_nShiftDays; ++i)
            boundary = NextDayBoundary(boundary);

        uint64_t pos = headerSize;
        int j = 0;
        for (; j < c_nShiftDays && j + c_nShiftDays < wIndexLen && pIndex[j + c_nShiftDays].t0.m_time != 0; ++j)
        {
            const CIndexEntry& old = pIndex[j + c_nShiftDays];
            CIndexEntry& ie = entries[j];
            ie = old;
            boundary = old.t1;
            if (!old.HasBlock())
            {
                ie.dwPos = ie.dwLen = 0;
                continue;
            }
            if (!BlockInFile(old, headerSize, fileLength))
            {
                LogMessage("Cannot read %i bytes from %s at pos %i (%lu)\n", int(old.dwLen), Path(strFileName).constData(),
                           int(old.dwPos), 0ul);
                return fail();
            }
            ie.dwPos = uint32_t(pos);
            pos += old.dwLen;
            if (bWantFirst || bWantFirstFuel)
            {
                CCachedData cd;
                cd.Load(in, old, headerSize, "RearrangeData");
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
        for (; j < wIndexLen; ++j)
        {
            CIndexEntry& ie = entries[j];
            ie.t0 = boundary;
            boundary = NextDayBoundary(boundary);
            ie.t1 = boundary;
        }

        const QByteArray header = BuildHeader(times, rArea, entries.get());
        out.WriteAt(0, header.constData(), size_t(header.size()));
        for (int k = 0; k < wIndexLen; ++k)
        {
            if (!entries[k].HasBlock())
                continue;
            const CIndexEntry& old = pIndex[k + c_nShiftDays];
            if (!CopyBytes(in, old.dwPos, out, entries[k].dwPos, old.dwLen))
            {
                LogMessage("Cannot read %i bytes from %s at pos %i (%lu)\n", int(old.dwLen), Path(strFileName).constData(),
                           int(old.dwPos), 0ul);
                return fail();
            }
        }
        out.SetLength(pos);
        out.Flush();
        out.Close();
    }
    catch (const CFileException& e)
    {
        LogMessage("%s: Cannot write %s: %s\n", "RearrangeData", Path(tmp).constData(), qUtf8Printable(e.GetErrorMessage()));
        return fail();
    }
    in.Close();

    if (!RenameRoverFile(tmp, strFileName, &err))
    {
        LogMessage("Cannot copy %s to %s\n", Path(tmp).constData(), Path(strFileName).constData());
        return fail();
    }
    pIndex = std::move(entries);
    SetTimes(times);
    return true;
}
