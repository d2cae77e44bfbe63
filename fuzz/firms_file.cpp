// "Firms.gps" as the tracking database loads it (without data files or map objects).

#include "FuzzSupport.h"
#include "trackdb/GpsDb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CGpsDb db(nullptr, nullptr);
    FuzzArchive(FuzzBytes(data, size), [&](CQelArchive& ar) { db.Serialize(ar, nullptr, true); });
    return 0;
}
