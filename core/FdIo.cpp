/*
 * Both functions share a loop that steps past the bytes accepted and asks again for the rest: if
 * 60 of 100 are taken, 40 follow, 60 further on.
 */
#include "FdIo.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace {

// One loop for both calls; bAt selects pwrite at pos.
bool WriteLoop(int fd, const char* p, size_t n, bool bAt, uint64_t pos)
{
    while (n > 0)
    {
        const ssize_t k = bAt ? ::pwrite(fd, p, n, off_t(pos)) : ::write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
        {
            // A zero return sets no errno, so the loop supplies one.
            if (k == 0)
                errno = EIO;
            return false;
        }
        p += k;
        n -= size_t(k);
        pos += uint64_t(k);
    }
    return true;
}

}  // namespace

bool WriteFully(int fd, const void* pData, size_t n)
{
    return WriteLoop(fd, static_cast<const char*>(pData), n, false, 0);
}

bool WriteFullyAt(int fd, const void* pData, size_t n, uint64_t pos)
{
    return WriteLoop(fd, static_cast<const char*>(pData), n, true, pos);
}
