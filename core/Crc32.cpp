#include "Crc32.h"

#include "Cp1251.h"

#include <cstring>
#include <zlib.h>

int CalcCrc32(const void* data, int32_t length, uint32_t* pCrc)
{
    if (length <= 0)
    {
        *pCrc = 0xFFFFFFFFu;
        return 0;
    }
    *pCrc = uint32_t(crc32(0L, static_cast<const Bytef*>(data), uInt(length)));
    return 0;
}

uint32_t CalcStringCrc32(const char* text)
{
    const size_t n = std::strlen(text);
    return n == 0 ? 0u : uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(text), uInt(n)));
}

uint32_t CalcStringCrc32(const QString& text)
{
    return CalcStringCrc32(Cp1251Encode(text).constData());
}
