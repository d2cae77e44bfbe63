// The account operations' answer frame and the client records inside account blobs.

#include "FuzzSupport.h"
#include "service/GisAccountFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    FuzzArchive(bytes, [](CQelArchive& ar) { CGisAccountFrame().Serialize(ar); });
    FuzzArchive(bytes, [](CQelArchive& ar) {
        CBaseClientInfo info;
        while (true)
            info.Serialize(ar);
    });
    return 0;
}
