// The zip reader over an archive in memory: every entry's name, flags and content, and the
// one-entry unpacking of account blobs with its size cap.

#include "FuzzSupport.h"
#include "core/ZipFile.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    {
        CZipFile zip;
        if (zip.OpenArchiveFromMemory(bytes) && zip.GoToFirstFile())
        {
            std::vector<char> buf(65536);
            int nEntries = 0;
            do
            {
                (void)zip.GetFileName();
                (void)zip.IsDirectory();
                (void)zip.IsSymlink();
                if (zip.OpenCurrentFile())
                {
                    uint64_t nTotal = 0;
                    int n;
                    while ((n = zip.ReadCurrentFile(buf.data(), unsigned(buf.size()))) > 0 && nTotal < (64u << 20))
                        nTotal += uint64_t(n);
                    zip.CloseCurrentFile();
                }
            } while (++nEntries < 64 && zip.GoToNextFile());
        }
    }
    try
    {
        CQelMemFile source(bytes);
        CQelMemFile target;
        (void)UnzipMemFile(source, target, QString(), 64u << 20);  // any outcome but a crash
    }
    catch (const CFileException&)
    {
    }
    return 0;
}
