#pragma once
// Small helpers shared by the data file's source files.

#include "core/Time32.h"
#include "history/RoverFileFormat.h"
#include "history/RoverDiskFile.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace roverfile {

constexpr size_t kCopyChunk = 1 << 20;

// A time as the data file's log lines and reports print it.
inline QByteArray Text(CTime32 t, const char* pattern = "%d.%m.%y %H:%M:%S")
{
    return t.Format(pattern).toUtf8();
}

inline QByteArray Path(const QString& path)
{
    return path.toUtf8();
}

// Copies n bytes from one file position to another; false when the source ends before.
template <class Out> bool CopyBytes(CRoverDiskFile& in, uint64_t from, Out& out, uint64_t to, uint64_t n)
{
    std::vector<char> chunk;
    for (uint64_t done = 0; done < n;)
    {
        const size_t k = size_t(std::min<uint64_t>(kCopyChunk, n - done));
        chunk.resize(k);
        if (!in.ReadAt(from + done, chunk.data(), k))
            return false;
        out.WriteAt(to + done, chunk.data(), k);
        done += k;
    }
    return true;
}

} // namespace roverfile
