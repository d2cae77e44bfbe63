// Replies of the GIS service as the engine reads them: the SOAP envelope of "GisPipe3" with its
// Base64 result, then the login reply (type 18) and the map data (type 20) inside.

#include "FuzzSupport.h"
#include "service/GisPacket.h"
#include "service/RoverMapData.h"
#include "service/WebGisPipe3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes = FuzzBytes(data + 1, size - 1);
    switch (data[0] % 3)
    {
    case 0:
    {
        CWebGisPipe3 pipe(false);
        try
        {
            pipe.ReadResponse(bytes);
        }
        catch (const CWebMethodException&)
        {
            return 0;
        }
        const QByteArray reply = pipe.m_fileReply.GetData();
        FuzzArchive(reply, [](CQelArchive& ar) { CGisClientLogReply().Read(ar); });
        FuzzArchive(reply, [](CQelArchive& ar) { CRoverMapData().Serialize(ar); });
        break;
    }
    case 1:
        FuzzArchive(bytes, [](CQelArchive& ar) { CGisClientLogReply().Read(ar); });
        break;
    default:
        FuzzArchive(bytes, [](CQelArchive& ar) { CRoverMapData().Serialize(ar); });
        break;
    }
    return 0;
}
