// An archive (or any data file opened only to read): any bytes opened read-only, every day read,
// the fragments and the dumps; the file must stay as it was.

#include "core/DumpContext.h"
#include "core/QelFile.h"
#include "history/GpsRoverFile.h"

#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool bInit = QDir().mkpath(FuzzFolder().filePath(QStringLiteral("Archive")));
    (void)bInit;
    const QString path = FuzzFolder().filePath(QStringLiteral("Archive/00001234_000.rvr"));
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(input);
    }
    try
    {
        CGpsRoverFile file(path);
        if (file.OpenForReading())
        {
            for (int i = 0; i < file.GetIndexLen(); ++i)
                if (CGpsRoverFile::CCachedData* cd = file.GetCachedData(file.GetIndex()[i].GetT0()))
                    file.FreeBlock(cd);
            std::vector<CGpsRoverFile::CContDataFrag> frags;
            file.GetDataFragments(QStringLiteral("x"), frags);
            CQelMemFile mem;
            CDumpContext dc(&mem);
            file.Dump(dc);
            file.DumpFuel(dc);
        }
    }
    catch (const std::exception&)
    {
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != input)
        std::abort();  // reading changed the archive
    return 0;
}
