// The fixed-layout packets of the GIS service: login and password answers and the client log
// reply, read as the service client reads them.

#include "FuzzSupport.h"
#include "service/GisPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    FuzzArchive(bytes, [](CQelArchive& ar) { CGisLoginReply().Read(ar); });
    FuzzArchive(bytes, [](CQelArchive& ar) { CGisPasswordRequest().Read(ar); });
    FuzzArchive(bytes, [](CQelArchive& ar) {
        CGisClientLogRequest request;
        request.SetCounts(3, 2);
        CGisClientLogReply().Read(ar, &request);
    });
    return 0;
}
