#include "GpsRoverFile.h"

#include "history/MapTransform.h"
#include "history/RoverDiskFile.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "core/QelArchive.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

constexpr int32_t kDaySeconds = 86400;
constexpr int32_t kHalfWindowSeconds = 17280000;  // 200 days
constexpr int kFarFutureDays = 600;
constexpr size_t kCopyChunk = 1 << 20;
// Open modes as the log lines print them (the framework's numbers).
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

template <typename T> void Put(QByteArray& out, const T& v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

bool BlockInFile(const CGpsRoverFile::CIndexEntry& ie, uint64_t nHeaderSize, uint64_t nFileLength)
{
    return ie.dwPos >= nHeaderSize && uint64_t(ie.dwPos) + ie.dwLen <= nFileLength;
}

CRoverArea AreaOf(const std::vector<CEpochFullData>& epochs)
{
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const CEpochFullData& e : epochs)
    {
        if (!e.HasPosition())
            continue;
        auto [x, y] = e.GetLonLat();
        if (!any)
        {
            x0 = x1 = x;
            y0 = y1 = y;
            any = true;
            continue;
        }
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    CRoverArea a;
    if (any)
        a = {x0, y0, x1 - x0, y1 - y0};
    return a;
}

// Merges the stored records of a day with those appended while it could not be read; equal
// times keep the stored ones first.
template <typename T> void MergeByTime(std::vector<T>& appended, std::vector<T>&& stored)
{
    std::vector<T> out;
    out.reserve(appended.size() + stored.size());
    std::merge(stored.begin(), stored.end(), appended.begin(), appended.end(), std::back_inserter(out),
               [](const T& a, const T& b) { return int32_t(a.t) < int32_t(b.t); });
    appended = std::move(out);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Rectangles

void CRoverArea::Widen(float x, float y)
{
    if (IsEmpty())
    {
        *this = {x, y, 0, 0};
        return;
    }
    if (x < x0)
    {
        cx += x0 - x;
        x0 = x;
    }
    else if (x - x0 > cx)
        cx = x - x0;
    if (y < y0)
    {
        cy += y0 - y;
        y0 = y;
    }
    else if (y - y0 > cy)
        cy = y - y0;
}

void CRoverArea::Unite(const CRoverArea& o)
{
    if (o.IsEmpty())
        return;
    if (IsEmpty())
    {
        *this = o;
        return;
    }
    const float nx0 = std::min(x0, o.x0);
    const float ny0 = std::min(y0, o.y0);
    const float nx1 = std::max(x0 + cx, o.x0 + o.cx);
    const float ny1 = std::max(y0 + cy, o.y0 + o.cy);
    *this = {nx0, ny0, nx1 - nx0, ny1 - ny0};
}

// ---------------------------------------------------------------------------------------------
// Day blocks

uint32_t CGpsRoverFile::CCachedData::GetSize() const
{
    return uint32_t(12 + sizeof(CEpochFullData) * aEpochs.size() + sizeof(CRoverFuelLevelItem) * aFuels.size());
}

void CGpsRoverFile::CCachedData::Serialize(CQelArchive& ar)
{
    bModified = false;
    if (ar.IsStoring())
    {
        ar << c_dwBlockVersion << int32_t(aEpochs.size());
        if (!aEpochs.empty())
            ar.Write(aEpochs.data(), aEpochs.size() * sizeof(CEpochFullData));
        ar << int32_t(aFuels.size());
        if (!aFuels.empty())
            ar.Write(aFuels.data(), aFuels.size() * sizeof(CRoverFuelLevelItem));
        return;
    }

    aEpochs.clear();
    aFuels.clear();
    uint32_t version;
    ar >> version;
    if (version > c_dwMaxBlockVersion)
        throw CFileException(CFileException::accessDenied, 0, QStringLiteral("CGpsRoverFile::c_dwVersion > 1000"));
    int32_t n;
    ar >> n;
    if (n < 0)
        throw CArchiveException(CArchiveException::badIndex, QStringLiteral("negative record count %1").arg(n));
    ar.CheckCount(uint64_t(n), sizeof(CEpochFullData));
    aEpochs.resize(size_t(n));
    if (n > 0)
        ar.ReadExact(aEpochs.data(), size_t(n) * sizeof(CEpochFullData));
    if (version <= 1)
        return;
    int32_t m;
    ar >> m;
    if (m < 0)
        throw CArchiveException(CArchiveException::badIndex, QStringLiteral("negative fuel count %1").arg(m));
    ar.CheckCount(uint64_t(m), sizeof(CRoverFuelLevelItem));
    aFuels.resize(size_t(m));
    if (m > 0)
        ar.ReadExact(aFuels.data(), size_t(m) * sizeof(CRoverFuelLevelItem));
}

QByteArray CGpsRoverFile::CCachedData::ToBytes()
{
    CQelMemFile mem(GetSize());
    {
        CQelArchive ar(&mem, CQelArchive::store);
        Serialize(ar);
        ar.Close();
    }
    return mem.GetData();
}

bool CGpsRoverFile::CCachedData::Load(CRoverDiskFile& file, const CIndexEntry& ie, uint64_t nHeaderSize,
                                      const char* pszName)
{
    bUnread = false;
    QByteArray buf;
    try
    {
        const uint64_t length = file.GetLength();
        if (!BlockInFile(ie, nHeaderSize, length))
        {
            const QString why = QStringLiteral("block of %1 bytes at %2 lies outside the file of %3 bytes")
                                    .arg(ie.dwLen).arg(ie.dwPos).arg(length);
            LogMessage("CGpsRoverFile::GetCachedData (from %s): Archive exception '%s'\n", pszName, qUtf8Printable(why));
            return false;
        }
        buf.resize(qsizetype(ie.dwLen));
        if (!file.ReadAt(ie.dwPos, buf.data(), ie.dwLen))
        {
            LogMessage("CCachedData::Load (from %s): Cannot read %i bytes at pos %i (%lu)\n", pszName, int(ie.dwLen),
                       int(ie.dwPos), 0ul);
            bUnread = true;
            return false;
        }
    }
    catch (const CFileException& e)
    {
        LogMessage("CGpsRoverFile::GetCachedData (from %s): File exception '%s'\n", pszName,
                   qUtf8Printable(e.GetErrorMessage().left(255)));
        bUnread = true;
        return false;
    }

    try
    {
        CQelMemFile mem(std::move(buf));
        CQelArchive ar(&mem, CQelArchive::load);
        Serialize(ar);
    }
    catch (const CArchiveException& e)
    {
        LogMessage("CGpsRoverFile::GetCachedData (from %s): Archive exception '%s'\n", pszName,
                   qUtf8Printable(QString::fromUtf8(e.what()).left(255)));
        bModified = false;
        return false;
    }
    catch (const CFileException& e)
    {
        // Only the version test raises this here; the block is damaged, not the disk.
        LogMessage("CGpsRoverFile::GetCachedData (from %s): File exception '%s'\n", pszName,
                   qUtf8Printable(e.m_strFileName.left(255)));
        bModified = false;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Construction, names, times

CGpsRoverFile::CGpsRoverFile(const QString& strDataDir, int32_t nId, bool bIsPhone)
    : nRoverId(nId), bPhone(bIsPhone), strFileName(GetFileName(strDataDir, nId, bIsPhone))
{
    ResetTimes();
}

CGpsRoverFile::CGpsRoverFile(const QString& strPath) : strFileName(strPath)
{
    ResetTimes();
    CRoverDiskFile file;
    int err = 0;
    if (!file.OpenFile(strPath, CQelDiskFile::modeRead, &err))
        throw CFileException(err == ENOENT ? CFileException::fileNotFound : CFileException::genericException, err, strPath);
    CQelArchive ar(&file, CQelArchive::load);
    uint32_t version;
    ar >> version >> nRoverId;
}

CGpsRoverFile::~CGpsRoverFile() = default;

QString CGpsRoverFile::GetFileName(const QString& strDataDir, int32_t nId, bool bIsPhone)
{
    QString dir = strDataDir;
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return QString::asprintf("%s/%08i.%s", qUtf8Printable(dir), nId, bIsPhone ? "phn" : "rvr");
}

CTime32 CGpsRoverFile::EmptyFirstTime()
{
    return CTime32(2030, 1, 1, 0, 0, 0);
}

CTime32 CGpsRoverFile::EmptyLastTime()
{
    return CTime32(2000, 1, 1, 0, 0, 0);
}

CTime32 CGpsRoverFile::CorrectBoundary(CTime32 t)
{
    const int hour = t.GetHour();
    if (hour == 23)
        return t + CTimeSpan32(3600);
    if (hour == 1)
        return t - CTimeSpan32(3600);
    return t;
}

CTime32 CGpsRoverFile::NextDayBoundary(CTime32 t)
{
    return CorrectBoundary(t + CTimeSpan32(kDaySeconds));
}

void CGpsRoverFile::ResetTimes()
{
    tFirstTime = tFirstFuelTime = EmptyFirstTime();
    tLastTime = tLastFuelTime = EmptyLastTime();
}

QString CGpsRoverFile::DataDir() const
{
    return QFileInfo(strFileName).absolutePath();
}

// ---------------------------------------------------------------------------------------------
// Header

QByteArray CGpsRoverFile::BuildHeader(const CHeaderTimes& times, const CRoverArea& area, const CIndexEntry* pEntries) const
{
    QByteArray out;
    out.reserve(qsizetype(GetHeaderSize()));
    Put(out, c_dwVersion);
    Put(out, nRoverId);
    Put(out, times.tFirst.m_time);
    Put(out, times.tLast.m_time);
    Put(out, times.tFirstFuel.m_time);
    Put(out, times.tLastFuel.m_time);
    Put(out, area);
    Put(out, wIndexLen);
    if (wIndexLen)
        out.append(reinterpret_cast<const char*>(pEntries), qsizetype(wIndexLen) * 32);
    return out;
}

void CGpsRoverFile::SerializeHeader(CQelFile& file, bool bLoad)
{
    if (!bLoad)
    {
        const QByteArray bytes = BuildHeader(Times(), rArea, pIndex.get());
        file.Seek(0, CQelFile::begin);
        file.Write(bytes.constData(), size_t(bytes.size()));
        return;
    }
    file.Seek(0, CQelFile::begin);
    CQelArchive ar(&file, CQelArchive::load);
    uint32_t version, id;
    ar >> version >> id;
    if (int32_t(id) != nRoverId)
    {
        LogMessage("Rover data file %s seems to be corrupted: wrong Firm, Rover IDs %i\n", Path(strFileName).constData(), int32_t(id));
        return;
    }
    ar >> tFirstTime >> tLastTime;
    if (version >= 3)
        ar >> tFirstFuelTime >> tLastFuelTime;
    if (version >= 4)
        ar.ReadExact(&rArea, sizeof rArea);
    uint16_t len;
    ar >> len;
    const uint64_t slotSize = version >= 4 ? 32 : 16;
    ar.CheckCount(len, slotSize);
    if (len != wIndexLen || !pIndex)
    {
        pIndex = std::make_unique<CIndexEntry[]>(len);
        wIndexLen = len;
    }
    for (int i = 0; i < wIndexLen; ++i)
    {
        CIndexEntry& ie = pIndex[i];
        ar >> ie.t0 >> ie.t1 >> ie.dwPos >> ie.dwLen;
        if (version >= 4)
            ar.ReadExact(&ie.rArea, sizeof ie.rArea);
    }
}

// ---------------------------------------------------------------------------------------------
// Open, create, convert

bool CGpsRoverFile::Open(IProgress* pProgress)
{
    if (!RoverFileExists(strFileName))
    {
        ResetTimes();
        rArea = {};
        return Create();
    }

    CRoverDiskFile file;
    if (!file.OpenFile(strFileName, CQelDiskFile::modeReadWrite | CQelDiskFile::modeNoTruncate))
    {
        LogMessage("Cannot open %s. Mode %i\n", Path(strFileName).constData(), kModeReadWriteNoTruncate);
        return false;
    }

    uint32_t version = 0;
    try
    {
        char fixed[c_nFixedHeaderSize];
        file.Seek(0, CQelFile::begin);
        const size_t got = file.Read(fixed, sizeof fixed);
        if (got >= 8 && Get<int32_t>(fixed + 4) != nRoverId)
        {
            LogMessage("Rover data file %s seems to be corrupted: wrong Rover ID %i\n", Path(strFileName).constData(),
                       Get<int32_t>(fixed + 4));
            return false;
        }
        version = got >= 4 ? Get<uint32_t>(fixed) : 0;
        const size_t fixedSize = version >= 4 ? 42 : version >= 3 ? 26 : 18;
        if (got < fixedSize)
            throw CArchiveException(CArchiveException::endOfFile);

        CHeaderTimes times{EmptyFirstTime(), EmptyLastTime(), EmptyFirstTime(), EmptyLastTime()};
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

        const CTime32 now = CTime32::GetCurrentTime();
        if ((int64_t(times.tLast.m_time) - now.m_time) / kDaySeconds > kFarFutureDays)
        {
            LogMessage("Wrong time in rover file encountered: %s tLastTime = %s\n", Path(strFileName).constData(),
                       Text(times.tLast).constData());
            file.Close();
            return RecreateAside();
        }
        if (len == 0)
        {
            LogMessage("Wrong index len of 0 encountered: %s\n", Path(strFileName).constData());
            file.Close();
            return RecreateAside();
        }

        const size_t slotSize = version >= 4 ? 32 : 16;
        QByteArray index(qsizetype(len * slotSize), Qt::Uninitialized);
        if (!file.ReadAt(fixedSize, index.data(), size_t(index.size())))
            throw CArchiveException(CArchiveException::endOfFile);
        file.Close();

        auto entries = std::make_unique<CIndexEntry[]>(len);
        for (int i = 0; i < len; ++i)
        {
            const char* s = index.constData() + size_t(i) * slotSize;
            CIndexEntry& ie = entries[i];
            ie.t0 = Get<int32_t>(s);
            ie.t1 = Get<int32_t>(s + 4);
            ie.dwPos = Get<uint32_t>(s + 8);
            ie.dwLen = Get<uint32_t>(s + 12);
            if (slotSize == 32)
                ie.rArea = Get<CRoverArea>(s + 16);
        }
        tFirstTime = times.tFirst;
        tLastTime = times.tLast;
        tFirstFuelTime = times.tFirstFuel;
        tLastFuelTime = times.tLastFuel;
        rArea = area;
        wIndexLen = len;
        pIndex = std::move(entries);
    }
    catch (const CArchiveException&)
    {
        LogMessage("Rover data file %s is corrupted. Truncate old and create a new one\n", Path(strFileName).constData());
        file.Close();
        return RecreateAside();
    }
    catch (const CFileException& e)
    {
        // The disk failed, the file may be sound: leave it alone.
        LogMessage("Cannot read %s: %s\n", Path(strFileName).constData(), qUtf8Printable(e.GetErrorMessage()));
        return false;
    }

    if (version >= c_dwVersion)
        return true;
    if (Convert(version, pProgress))
        return true;
    pIndex.reset();
    wIndexLen = 0;
    return false;
}

bool CGpsRoverFile::RecreateAside()
{
    int err = 0;
    const QString aside = RenameAside(strFileName, &err);
    if (aside.isEmpty())
    {
        LogMessage("Cannot rename %s aside: %i\n", Path(strFileName).constData(), err);
        return false;
    }
    LogMessage("Rover data file %s is kept as %s\n", Path(strFileName).constData(), Path(aside).constData());
    // The new file holds nothing of the old one, so its header says so.
    ResetTimes();
    rArea = {};
    return Create();
}

bool CGpsRoverFile::Create()
{
    auto entries = std::make_unique<CIndexEntry[]>(c_wIndexLen);
    const CTime32 now = CTime32::GetCurrentTime();
    const CTime32 midnight(now.GetYear(), now.GetMonth(), now.GetDay(), 0, 0, 0);
    CTime32 boundary = CorrectBoundary(midnight - CTimeSpan32(kHalfWindowSeconds));
    for (int i = 0; i < c_wIndexLen; ++i)
    {
        entries[i].t0 = boundary;
        boundary = NextDayBoundary(boundary);
        entries[i].t1 = boundary;
    }
    const uint16_t oldLen = wIndexLen;
    wIndexLen = c_wIndexLen;
    const QByteArray bytes = BuildHeader(Times(), rArea, entries.get());
    wIndexLen = oldLen;

    const QString tmp = MakeRoverTempFile(DataDir(), QString());
    CRoverDiskFile file;
    if (tmp.isEmpty() || !file.OpenFile(tmp, CQelDiskFile::modeReadWrite))
    {
        if (!tmp.isEmpty())
            QFile::remove(tmp);
        LogMessage("Cannot open %s. Mode %i\n", Path(strFileName).constData(), kModeCreateReadWrite);
        return false;
    }
    try
    {
        file.Write(bytes.constData(), size_t(bytes.size()));
        file.Flush();
        file.Close();
    }
    catch (const CFileException&)
    {
        file.Close();
        QFile::remove(tmp);
        LogMessage("Cannot create empty rover file %s\n", Path(strFileName).constData());
        return false;
    }
    if (!RenameRoverFile(tmp, strFileName))
    {
        QFile::remove(tmp);
        LogMessage("Cannot create empty rover file %s\n", Path(strFileName).constData());
        return false;
    }
    wIndexLen = c_wIndexLen;
    pIndex = std::move(entries);
    return true;
}

bool CGpsRoverFile::Convert(uint32_t dwFileVersion, IProgress* pProgress)
{
    if (pProgress)
        pProgress->SetText("Преобразование базы данных для ровера %i...", nRoverId);

    const uint64_t oldHeaderSize = (dwFileVersion >= 3 ? 26 : 18) + 16ull * wIndexLen;
    const bool bOldRecords = dwFileVersion < 2;  // 20-byte records, block version 1 only

    int err = 0;
    const QString tmp = MakeRoverTempFile(DataDir(), strFileName, &err);
    CRoverDiskFile out;
    if (tmp.isEmpty() || !out.OpenFile(tmp, CQelDiskFile::modeReadWrite | CQelDiskFile::modeNoTruncate))
    {
        if (!tmp.isEmpty())
            QFile::remove(tmp);
        LogMessage("Cannot open temporary file %s\n", Path(tmp.isEmpty() ? DataDir() + QStringLiteral("/tmpXXXXXX") : tmp).constData());
        return false;
    }
    CRoverDiskFile in;
    if (!in.OpenFile(strFileName, CQelDiskFile::modeRead))
    {
        out.Close();
        QFile::remove(tmp);
        return false;
    }

    auto entries = std::make_unique<CIndexEntry[]>(wIndexLen);
    std::copy(pIndex.get(), pIndex.get() + wIndexLen, entries.get());
    CRoverArea area = rArea;
    bool bDropped = false;
    try
    {
        const uint64_t fileLength = in.GetLength();
        uint64_t pos = GetHeaderSize();
        const QByteArray first = BuildHeader(Times(), area, entries.get());
        out.WriteAt(0, first.constData(), size_t(first.size()));
        if (pProgress)
        {
            pProgress->SetRange(0, wIndexLen, 1);
            pProgress->SetPos(0);
        }
        for (int i = 0; i < wIndexLen; ++i)
        {
            if (pProgress)
            {
                pProgress->SetPos(i);
                pProgress->PeekAndPump(false);
            }
            CIndexEntry& ie = entries[i];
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
                    throw CFileException(CFileException::endOfFile, 0, strFileName);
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
                        CCachedData rebuilt;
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
                throw CFileException(CFileException::diskFull, EFBIG, tmp);
        }
        in.Close();
        out.SetLength(pos);
        const QByteArray header = BuildHeader(Times(), area, entries.get());
        out.WriteAt(0, header.constData(), size_t(header.size()));
        out.Flush();
        out.Close();
    }
    catch (const CFileException& e)
    {
        LogMessage("Cannot convert %s: %s\n", Path(strFileName).constData(), qUtf8Printable(e.GetErrorMessage()));
        out.Close();
        QFile::remove(tmp);
        return false;
    }

    // Blocks were given up: the file as it was stays beside the converted one.
    if (bDropped)
    {
        const QString kept = KeepCopyAside(strFileName, &err);
        if (kept.isEmpty())
        {
            LogMessage("Cannot keep a copy of %s: %i\n", Path(strFileName).constData(), err);
            QFile::remove(tmp);
            return false;
        }
        LogMessage("Rover data file %s is kept as %s\n", Path(strFileName).constData(), Path(kept).constData());
    }
    if (!RenameRoverFile(tmp, strFileName, &err))
    {
        QFile::remove(tmp);
        LogMessage("Cannot copy %s to %s\n", Path(tmp).constData(), Path(strFileName).constData());
        return false;
    }
    pIndex = std::move(entries);
    rArea = area;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Cache

CGpsRoverFile::CCachedData* CGpsRoverFile::GetSlotData(int iSlot)
{
    for (auto& p : m_cds)
        if (p->iEntry == iSlot)
            return p.get();

    const CIndexEntry& ie = pIndex[iSlot];
    auto block = std::make_unique<CCachedData>();
    block->iEntry = iSlot;
    block->t0 = ie.GetT0();
    block->t1 = ie.GetT1();
    CCachedData* pData = block.get();
    auto where = std::find_if(m_cds.begin(), m_cds.end(), [&](const auto& p) { return p->t0 > pData->t0; });
    m_cds.insert(where, std::move(block));

    if (ie.HasBlock())
    {
        CRoverDiskFile file;
        int err = 0;
        if (!file.OpenFile(strFileName, CQelDiskFile::modeRead, &err))
        {
            LogMessage("Cannot open %s: %i\n", Path(strFileName).constData(), err);
            pData->bUnread = true;
        }
        else
            pData->Load(file, ie, GetHeaderSize(), "GetCachedData");
    }
    return pData;
}

CGpsRoverFile::CCachedData* CGpsRoverFile::GetCachedData(CTime32 t, bool* pbAfterWindow)
{
    for (auto& p : m_cds)
        if (p->Contains(t))
            return p.get();
    if (pbAfterWindow)
        *pbAfterWindow = false;
    if (!pIndex)
        return nullptr;
    for (int i = 0; i < wIndexLen; ++i)
    {
        const CIndexEntry& ie = pIndex[i];
        if (t < ie.GetT0())
        {
            LogDebug("CGpsRoverFile::GetCachedData t (%s) < ie.t0 (%s)\n", Text(t).constData(), Text(ie.t0).constData());
            return nullptr;
        }
        if (ie.Contains(t))
            return GetSlotData(i);
    }
    if (pbAfterWindow)
        *pbAfterWindow = true;
    return nullptr;
}

bool CGpsRoverFile::FreeBlock(CCachedData* pData)
{
    if (!pData)
        return false;
    auto it = std::find_if(m_cds.begin(), m_cds.end(), [&](const auto& p) { return p.get() == pData; });
    if (it == m_cds.end())
        return false;
    // Modified data never leaves memory unsaved.
    if (pData->bModified && !Save())
        return false;
    if (pData->bKeep || pData->bModified)
        return false;
    m_cds.erase(it);
    return true;
}

void CGpsRoverFile::ReleaseCache()
{
    const bool bDirty = std::any_of(m_cds.begin(), m_cds.end(), [](const auto& p) { return !p->bKeep && p->bModified; });
    if (bDirty)
        Save();
    std::erase_if(m_cds, [](const auto& p) { return !p->bKeep && !p->bModified; });
}

void CGpsRoverFile::LockCache(bool bKeep)
{
    for (auto& p : m_cds)
        p->bKeep = bKeep;
}

// ---------------------------------------------------------------------------------------------
// Save

bool CGpsRoverFile::Save()
{
    if (!pIndex)
        return false;

    std::vector<CCachedData*> mods;
    for (auto& p : m_cds)
        if (p->bModified)
            mods.push_back(p.get());
    std::stable_sort(mods.begin(), mods.end(), [](const CCachedData* a, const CCachedData* b) { return a->t0 < b->t0; });

    CRoverDiskFile in;
    if (!in.OpenFile(strFileName, CQelDiskFile::modeRead))
    {
        LogMessage("CGpsRoverFile::Save: Cannot open %s for reading\n", Path(strFileName).constData());
        return false;
    }
    if (mods.empty())
        return false;

    // What goes to the file from the first modified day on, in slot order: a block from memory
    // or the stored bytes of a day (a damaged day between modified ones, the days behind).
    struct CPlanned
    {
        int iSlot;
        CCachedData* pBlock = nullptr;
        std::unique_ptr<CCachedData> own;  // an intermediate day, loaded here
        uint64_t nOldPos = 0;              // raw bytes to move when pBlock is null
    };
    std::vector<CPlanned> plan;
    auto entries = std::make_unique<CIndexEntry[]>(wIndexLen);
    std::copy(pIndex.get(), pIndex.get() + wIndexLen, entries.get());
    const uint64_t headerSize = GetHeaderSize();
    uint64_t fileLength = 0;
    bool bInPlace = true;

    try
    {
        fileLength = in.GetLength();

        // A day whose stored block could not be read is read now, before it is written over.
        for (CCachedData* b : mods)
        {
            if (!b->bUnread)
                continue;
            const CIndexEntry& ie = pIndex[b->iEntry];
            if (ie.HasBlock())
            {
                CCachedData stored;
                stored.Load(in, ie, headerSize, "CGpsRoverFile::Save");
                if (stored.bUnread)
                {
                    LogMessage("CGpsRoverFile::Save: The stored day %s of rover %i cannot be read; nothing is written\n",
                               qUtf8Printable(ie.t0.Format("%d.%m.%y")), nRoverId);
                    return false;
                }
                MergeByTime(b->aEpochs, std::move(stored.aEpochs));
                MergeByTime(b->aFuels, std::move(stored.aFuels));
            }
            b->bUnread = false;
        }

        auto addStored = [&](int k, bool bParse) {
            CIndexEntry& ie = entries[k];
            if (!ie.HasBlock())
            {
                ie.dwPos = ie.dwLen = 0;
                return;
            }
            bInPlace = false;
            if (bParse)
            {
                auto fresh = std::make_unique<CCachedData>();
                fresh->iEntry = k;
                if (fresh->Load(in, pIndex[k], headerSize, "CGpsRoverFile::Save"))
                {
                    plan.push_back({k, fresh.get(), std::move(fresh), 0});
                    return;
                }
                if (fresh->bUnread)
                    throw CFileException(CFileException::genericException, EIO, strFileName);
            }
            if (BlockInFile(ie, headerSize, fileLength))
            {
                if (bParse)
                    LogMessage("CGpsRoverFile::Save: Failed to load clean intermediate block for rover %i from pos %i of "
                               "length %i. It is kept as stored.\n", nRoverId, int(ie.dwPos), int(ie.dwLen));
                plan.push_back({k, nullptr, nullptr, ie.dwPos});
                return;
            }
            LogMessage("CGpsRoverFile::Save: Failed to load clean intermediate block for rover %i from pos %i of length %i. "
                       "It is eliminated.\n", nRoverId, int(ie.dwPos), int(ie.dwLen));
            ie.dwPos = ie.dwLen = 0;
        };

        int prev = -1;
        for (CCachedData* b : mods)
        {
            const int q = b->iEntry;
            if (prev >= 0 && prev >= q)
                LogMessage("Bad data disposition: %s (%i) >= %s (%i)\n", qUtf8Printable(pIndex[prev].t0.Format("%d.%m.%y")),
                           prev, qUtf8Printable(pIndex[q].t0.Format("%d.%m.%y")), q);
            else if (prev >= 0)
                for (int k = prev + 1; k < q; ++k)
                    addStored(k, true);
            plan.push_back({q, b, nullptr, 0});
            prev = q;
        }

        // The days behind the last modified one move as they are stored.
        uint64_t tailStart = 0, tailExpected = 0;
        for (int k = prev + 1; k < wIndexLen; ++k)
        {
            if (!pIndex[k].HasBlock())
                continue;
            if (!tailStart)
                tailStart = pIndex[k].dwPos;
            tailExpected += pIndex[k].dwLen;
            addStored(k, false);
        }
        if (tailStart && (fileLength < tailStart || fileLength - tailStart != tailExpected))
            LogMessage("CGpsRoverFile::Save: File tail %i is not as expected %i\n", int(fileLength - tailStart), int(tailExpected));
    }
    catch (const CFileException& e)
    {
        LogMessage("CGpsRoverFile::Save: Cannot read %s: %s\n", Path(strFileName).constData(), qUtf8Printable(e.GetErrorMessage()));
        return false;
    }

    // Writing starts behind every stored byte of the days before the first modified one, so
    // those days are never touched.
    const int firstSlot = mods.front()->iEntry;
    uint64_t start = headerSize;
    for (int k = 0; k < firstSlot; ++k)
        if (entries[k].HasBlock())
            start = std::max(start, std::min(uint64_t(entries[k].dwPos) + entries[k].dwLen, std::max(fileLength, headerSize)));

    CHeaderTimes times = Times();
    uint64_t pos = start;
    for (CPlanned& pl : plan)
    {
        CIndexEntry& ie = entries[pl.iSlot];
        const uint64_t len = pl.pBlock ? pl.pBlock->GetSize() : ie.dwLen;
        ie.dwPos = uint32_t(pos);
        ie.dwLen = uint32_t(len);
        pos += len;
        if (const CCachedData* b = pl.pBlock)
        {
            if (!b->aEpochs.empty())
            {
                times.tFirst = std::min(times.tFirst, b->aEpochs.front().GetTime());
                times.tLast = std::max(times.tLast, b->aEpochs.back().GetTime());
            }
            if (!b->aFuels.empty())
            {
                times.tFirstFuel = std::min(times.tFirstFuel, b->aFuels.front().GetTime());
                times.tLastFuel = std::max(times.tLastFuel, b->aFuels.back().GetTime());
            }
        }
    }
    const uint64_t end = pos;
    if (end > UINT32_MAX)
    {
        LogMessage("CGpsRoverFile::Save: %s would grow beyond 4 GB\n", Path(strFileName).constData());
        return false;
    }

    // Blocks are serialized into copies so that a failure leaves them modified.
    auto writeBlocks = [&](CRoverDiskFile& out) {
        std::vector<char> chunk;
        for (CPlanned& pl : plan)
        {
            const CIndexEntry& ie = entries[pl.iSlot];
            if (pl.pBlock)
            {
                CCachedData copy;
                copy.aEpochs = pl.pBlock->aEpochs;
                copy.aFuels = pl.pBlock->aFuels;
                const QByteArray bytes = copy.ToBytes();
                out.WriteAt(ie.dwPos, bytes.constData(), size_t(bytes.size()));
                continue;
            }
            uint64_t done = 0;
            while (done < ie.dwLen)
            {
                const size_t n = size_t(std::min<uint64_t>(kCopyChunk, ie.dwLen - done));
                chunk.resize(n);
                if (!in.ReadAt(pl.nOldPos + done, chunk.data(), n))
                    throw CFileException(CFileException::endOfFile, 0, strFileName);
                out.WriteAt(ie.dwPos + done, chunk.data(), n);
                done += n;
            }
        }
    };
    const QByteArray header = BuildHeader(times, rArea, entries.get());

    if (bInPlace)
    {
        // Only days held in memory lie from the start position on: write them over in place.
        in.Close();
        CRoverDiskFile out;
        if (!out.OpenFile(strFileName, CQelDiskFile::modeReadWrite | CQelDiskFile::modeNoTruncate))
        {
            LogMessage("Cannot open %s for write\n", Path(strFileName).constData());
            return false;
        }
        try
        {
            writeBlocks(out);
            out.WriteAt(0, header.constData(), size_t(header.size()));
            out.SetLength(end);
            out.Flush();
            out.Close();
        }
        catch (const CFileException& e)
        {
            LogMessage("CGpsRoverFile::Save: Cannot write %s: %s\n", Path(strFileName).constData(), qUtf8Printable(e.GetErrorMessage()));
            return false;
        }
    }
    else
    {
        // Stored days move: build the new file aside and rename it in.
        int err = 0;
        const QString tmp = MakeRoverTempFile(DataDir(), strFileName, &err);
        CRoverDiskFile out;
        if (tmp.isEmpty() || !out.OpenFile(tmp, CQelDiskFile::modeReadWrite | CQelDiskFile::modeNoTruncate))
        {
            if (!tmp.isEmpty())
                QFile::remove(tmp);
            LogMessage("Cannot open temporary file %s\n", Path(tmp).constData());
            return false;
        }
        try
        {
            std::vector<char> chunk;
            for (uint64_t done = headerSize; done < start;)
            {
                const size_t n = size_t(std::min<uint64_t>(kCopyChunk, start - done));
                chunk.resize(n);
                if (!in.ReadAt(done, chunk.data(), n))
                    throw CFileException(CFileException::endOfFile, 0, strFileName);
                out.WriteAt(done, chunk.data(), n);
                done += n;
            }
            writeBlocks(out);
            out.WriteAt(0, header.constData(), size_t(header.size()));
            out.SetLength(end);
            out.Flush();
            out.Close();
        }
        catch (const CFileException& e)
        {
            out.Close();
            QFile::remove(tmp);
            LogMessage("CGpsRoverFile::Save: Cannot write %s: %s\n", Path(tmp).constData(), qUtf8Printable(e.GetErrorMessage()));
            return false;
        }
        in.Close();
        if (!RenameRoverFile(tmp, strFileName, &err))
        {
            QFile::remove(tmp);
            LogMessage("Cannot copy %s to %s\n", Path(tmp).constData(), Path(strFileName).constData());
            return false;
        }
    }

    pIndex = std::move(entries);
    tFirstTime = times.tFirst;
    tLastTime = times.tLast;
    tFirstFuelTime = times.tFirstFuel;
    tLastFuelTime = times.tLastFuel;
    for (CCachedData* b : mods)
        b->bModified = false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Appending

CTime32 CGpsRoverFile::WindowReach() const
{
    CTime32 t = pIndex[wIndexLen - 1].t1;
    for (int i = 0; i < c_nShiftDays; ++i)
        t = NextDayBoundary(t);
    return CorrectBoundary(t);
}

CGpsRoverFile::CCachedData* CGpsRoverFile::BlockForAppend(CCachedData* pCurrent, CTime32 t, CTime32 tLimit, bool& bDrop,
                                                          bool& bGiveUp)
{
    bDrop = bGiveUp = false;
    if (t > tLimit)
    {
        LogMessage("Record of rover %i at %s is more than a day after the server time and is dropped\n", nRoverId,
                   Text(t).constData());
        bDrop = true;
        return pCurrent;
    }
    if (pCurrent && pCurrent->Contains(t))
        return pCurrent;
    if (pCurrent)
        FreeBlock(pCurrent);
    bool bAfter = false;
    CCachedData* pData = GetCachedData(t, &bAfter);
    if (pData || !bAfter)
        return pData;
    if (t >= WindowReach())
    {
        LogMessage("Record of rover %i at %s lies beyond one shift of the data window and is dropped\n", nRoverId,
                   Text(t).constData());
        bDrop = true;
        return nullptr;
    }
    LogMessage("Rearranging data in %s with range (%s - %s) for time %s\n", Path(strFileName).constData(),
               Text(tFirstTime).constData(), Text(tLastTime).constData(), Text(t).constData());
    if (RearrangeData())
        pData = GetCachedData(t);
    if (!pData)
    {
        LogMessage("Rearranging data was not successfull.\n");
        bGiveUp = true;
        return nullptr;
    }
    LogMessage("Rearranging data succeeded.\n");
    return pData;
}

bool CGpsRoverFile::FindMapPointBefore(const CCachedData& current, CEpochFullData::CPoint& pt)
{
    // Day by day through the slots, so that no calendar day is skipped across DST changes.
    for (int k = current.iEntry - 1; k >= 0; --k)
    {
        if (!(pIndex[k].GetT1() > tFirstTime))
            break;
        CCachedData* pData = GetSlotData(k);
        bool bFound = false;
        for (auto it = pData->aEpochs.rbegin(); it != pData->aEpochs.rend(); ++it)
            if (it->HasPosition())
            {
                pt = it->pt;
                bFound = true;
                break;
            }
        FreeBlock(pData);
        if (bFound)
            return true;
    }
    return false;
}

CGpsRoverFile::CCachedData* CGpsRoverFile::AddEpochs(const CRoverMapDataItem* pItems, int nCount, IMapTransform* pTransform,
                                                     CTime32 tServerTime, int* pnHandled)
{
    if (pnHandled)
        *pnHandled = 0;
    if (!pIndex || !pItems)
        return nullptr;
    const CTime32 tLimit = (tServerTime.m_time ? tServerTime : CTime32::GetCurrentTime()) + CTimeSpan32(kDaySeconds);
    const CGeoTriangle* pHint = nullptr;
    auto transform = [&](const CRoverMapDataItem& r, CEpochFullData::CPoint& pt) {
        if (!pTransform)
            return;
        auto [lon, lat] = r.GetLonLat();
        pTransform->Transform(lon, lat, nRoverId, pHint, pt.x, pt.y);
    };

    CCachedData* cd = nullptr;
    for (int i = 0; i < nCount; ++i)
    {
        const CRoverMapDataItem& r = pItems[i];
        const CTime32 t = r.GetTime();
        bool bDrop, bGiveUp;
        CCachedData* next = BlockForAppend(cd, t, tLimit, bDrop, bGiveUp);
        if (bGiveUp)
            return nullptr;
        if (pnHandled)
            *pnHandled = i + 1;
        if (bDrop)
        {
            cd = next;
            continue;
        }
        cd = next;
        if (!cd)
        {
            LogDebug("CGpsRoverFile::AddEpochs: too old data for rover %i (%s)\n", nRoverId,
                     qUtf8Printable(FormatTimeResource(t, 61447)));
            continue;
        }

        CEpochFullData e;
        e.t = r.t;
        e.lat = r.lat;
        e.lon = r.lon;
        e.wValue1 = r.wValue1;
        e.wValue2 = r.wValue2;
        if (r.HasPosition())
            transform(r, e.pt);
        else if (!cd->aEpochs.empty())
            e.pt = cd->aEpochs.back().pt;
        else
        {
            int j = i + 1;
            while (j < nCount && !pItems[j].HasPosition())
                ++j;
            if (j < nCount)
                transform(pItems[j], e.pt);
            else
                FindMapPointBefore(*cd, e.pt);
        }

        if (!cd->aEpochs.empty() && cd->aEpochs.back().GetTime() > t)
        {
            LogDebug("CGpsRoverFile::AddEpochs: Wrong epoch order detected %s > %s\n", Text(cd->aEpochs.back().GetTime()).constData(),
                     Text(t).constData());
            continue;
        }

        cd->aEpochs.push_back(e);
        cd->bModified = true;
        if (t < tFirstTime)
            tFirstTime = t;
        if (t > tLastTime)
            tLastTime = t;
        if (e.HasPosition())
        {
            auto [lon, lat] = e.GetLonLat();
            pIndex[cd->iEntry].rArea.Widen(lon, lat);
            rArea.Widen(lon, lat);
        }
    }
    return cd;
}

CGpsRoverFile::CCachedData* CGpsRoverFile::AddFuels(const CRoverFuelLevelItem* pItems, int nCount, CTime32 tServerTime,
                                                    int* pnHandled)
{
    if (pnHandled)
        *pnHandled = 0;
    if (!pIndex || !pItems)
        return nullptr;
    const CTime32 tLimit = (tServerTime.m_time ? tServerTime : CTime32::GetCurrentTime()) + CTimeSpan32(kDaySeconds);
    CCachedData* cd = nullptr;
    for (int i = 0; i < nCount; ++i)
    {
        const CRoverFuelLevelItem& s = pItems[i];
        const CTime32 t = s.GetTime();
        bool bDrop, bGiveUp;
        CCachedData* next = BlockForAppend(cd, t, tLimit, bDrop, bGiveUp);
        if (bGiveUp)
            return nullptr;
        if (pnHandled)
            *pnHandled = i + 1;
        cd = next;
        if (bDrop || !cd)
            continue;
        if (!cd->aFuels.empty() && !(cd->aFuels.back().GetTime() < t))
            continue;
        cd->aFuels.push_back(s);
        cd->bModified = true;
        if (t < tFirstFuelTime)
            tFirstFuelTime = t;
        if (t > tLastFuelTime)
            tLastFuelTime = t;
    }
    return cd;
}
