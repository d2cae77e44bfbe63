// The data file as the live store opens it: any bytes as "00001234.rvr" (the id taken from the
// input, so that most inputs get past the id test), then every day read, the check, the
// fragments, a record appended and saved, a window shift and a cure.

#include "history/GpsRoverFile.h"
#include "history/RoverMapDataItem.h"

#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QDir dir(FuzzFolder().path());
    for (const QString& name : dir.entryList(QDir::Files))
        QFile::remove(dir.filePath(name));
    QDir(dir.filePath(QStringLiteral("Archive"))).removeRecursively();

    int32_t nId = 1234;
    if (size >= 8)
        std::memcpy(&nId, data + 4, 4);
    {
        QFile f(CGpsRoverFile::GetFileName(dir.path(), nId, false));
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try
    {
        CGpsRoverFile file(dir.path(), nId, false);
        if (!file.Open())
            return 0;
        for (int i = 0; i < file.GetIndexLen(); ++i)
            if (CGpsRoverFile::CCachedData* cd = file.GetCachedData(file.GetIndex()[i].GetT0()))
                file.FreeBlock(cd);
        QString text;
        file.CheckBlocks(text);
        std::vector<CGpsRoverFile::CContDataFrag> frags;
        file.GetDataFragments(QStringLiteral("x"), frags);
        CEpochFullData last;
        file.GetLastPosition(last);
        const CTime32 t = file.LastTime();
        CRoverMapDataItem r{};
        r.t = uint32_t(t.m_time) + 60;
        r.lat = 55000000;
        r.lon = 37000000;
        file.AddEpochs(&r, 1, nullptr, CTime32(int32_t(r.t)));
        (void)file.Save();  // any outcome: the fuzzer looks for crashes only
        file.RearrangeData();
        file.Cure(text, false);
    }
    catch (const std::exception&)
    {
        // Damaged input may raise the archive's and file's errors: that is an answer, not a finding.
    }
    return 0;
}
