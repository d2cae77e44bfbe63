// Preloaded into the program by the exit test: while the file named by ORVO_STALL_FILE exists,
// every fsync and fdatasync waits, as on a disk that hangs. The first call that waits creates
// "<that file>.stalled", so that the test knows the program is stuck.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
void StallWhileAsked()
{
    const char* file = std::getenv("ORVO_STALL_FILE");
    if (!file || !*file || ::access(file, F_OK) != 0)
        return;
    const int saved = errno;
    const std::string mark = std::string(file) + ".stalled";
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    while (::access(file, F_OK) == 0)
        ::usleep(10000);
    errno = saved;
}

template <class F>
F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int fsync(int fd)
{
    static const auto real = Next<int (*)(int)>("fsync");
    StallWhileAsked();
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto real = Next<int (*)(int)>("fdatasync");
    StallWhileAsked();
    return real(fd);
}
