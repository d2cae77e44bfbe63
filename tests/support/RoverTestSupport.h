#pragma once
// Shared pieces of the data file tests: a fixture with the log at hand and a fake georeference.

#include "RoverFileFixture.h"
#include "support/TestSupport.h"

#include "core/Log.h"
#include "core/Time32.h"
#include "history/GpsRoverFile.h"
#include "history/MapTransform.h"
#include "history/RoverDiskFile.h"
#include "history/RoverRoundJournalRegistry.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <vector>

// Map point = (lon x 1000, lat x 1000), truncated; records the hints it was handed.
class FakeTransform : public IMapTransform
{
public:
    void Transform(float lon, float lat, int32_t key, const CGeoTriangle*& pHint, int32_t& x, int32_t& y) override
    {
        hints.push_back(pHint);
        keys.push_back(key);
        pHint = reinterpret_cast<const CGeoTriangle*>(&hints);
        x = int32_t(double(lon) * 1000);
        y = int32_t(double(lat) * 1000);
    }
    std::vector<const CGeoTriangle*> hints;
    std::vector<int32_t> keys;
};

class RoverTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_oldDebug = g_nDebugLevel;
        g_nDebugLevel = 1;
    }
    void TearDown() override
    {
        SetRoverIoFaultHook(nullptr);
        SetAtomicIoFaultHook(nullptr);
        g_nDebugLevel = m_oldDebug;
        TempDirTest::TearDown();
    }
    QString Log() const { return QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log")))); }
    void ClearLog() const { QFile::remove(Path(QStringLiteral("Orvo.log"))); }
    QString FilePath(int32_t id = 1234) const { return CGpsRoverFile::GetFileName(Dir(), id, false); }
    // The data file of id in the folder with the journals' registry the test's files share, as
    // the files of one store share theirs.
    std::unique_ptr<CGpsRoverFile> NewFile(int32_t id) const
    {
        auto pFile = std::make_unique<CGpsRoverFile>(Dir(), id, false);
        pFile->SetJournals(m_journals);
        return pFile;
    }
    // Files in the folder other than the log.
    QStringList DataFiles() const
    {
        QStringList names = QDir(Dir()).entryList(QDir::Files, QDir::Name);
        names.removeAll(QStringLiteral("Orvo.log"));
        return names;
    }

    uint32_t m_oldDebug = 0;
    // A test that lowers the journals' limits makes its registry anew before its first file.
    std::shared_ptr<CRoverRoundJournalRegistry> m_journals = std::make_shared<CRoverRoundJournalRegistry>();
};

// Vehicle 1234's file: calendar days around now, today in slot 200; days 190 to 200 hold one
// record each, its latitude and longitude the slot's number.
inline fixture::File ElevenStoredDays(int32_t now)
{
    fixture::File file;
    file.id = 1234;
    file.entries = fixture::CalendarSlots(now, 200, 400);
    for (int slot = 190; slot <= 200; ++slot)
        file.entries[size_t(slot)].block = fixture::Block(2, {{file.entries[size_t(slot)].t0 + 60, slot, slot}});
    return file;
}

inline CRoverMapDataItem Fix(int32_t t, int32_t lat, int32_t lon, uint16_t v1 = 0, uint16_t v2 = 0)
{
    CRoverMapDataItem r;
    r.t = uint32_t(t);
    r.lat = lat;
    r.lon = lon;
    r.wValue1 = v1;
    r.wValue2 = v2;
    return r;
}

inline CRoverMapDataItem Event(int32_t t, uint8_t kind, uint16_t value = 0)
{
    return Fix(t, 0, kind, value, 0);
}

// All records of the file, day by day, as a fresh object reads them.
inline std::vector<CEpochFullData> ReadAll(const QString& dir, int32_t id)
{
    CGpsRoverFile f(dir, id, false);
    std::vector<CEpochFullData> all;
    if (!f.Open())
        return all;
    for (int i = 0; i < f.GetIndexLen(); ++i)
    {
        CGpsRoverFile::CCachedData* cd = f.GetCachedData(f.GetIndex()[i].GetT0());
        if (!cd)
            continue;
        all.insert(all.end(), cd->aEpochs.begin(), cd->aEpochs.end());
        f.FreeBlock(cd);
    }
    return all;
}

// The latitude of every record of one vehicle, archives then data file, as fresh read-only
// objects see them (the tests store a running number there).
inline std::vector<int32_t> AllRecordLats(const QString& dir, int32_t id)
{
    std::vector<int32_t> lats;
    QStringList paths;
    CGpsRoverFile::getArchFiles(dir, id, false, paths, true);
    paths.append(CGpsRoverFile::GetFileName(dir, id, false));
    for (const QString& path : paths)
    {
        CGpsRoverFile f(path);
        if (!f.OpenForReading())
            continue;
        for (int i = 0; i < f.GetIndexLen(); ++i)
        {
            if (!f.GetIndex()[i].HasBlock())
                continue;
            CGpsRoverFile::CCachedData* cd = f.GetCachedData(f.GetIndex()[i].GetT0());
            if (!cd)
                continue;
            for (const CEpochFullData& e : cd->aEpochs)
                lats.push_back(e.lat);
            f.FreeBlock(cd);
        }
    }
    return lats;
}
