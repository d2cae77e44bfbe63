// Crashes in the way its first argument names, with the crash reporter writing into the folder
// its second argument names. The crash reporter's tests run it.

#include "core/CrashPlace.h"
#include "shell/CrashReport.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
volatile int g_nZero = 0;
volatile int g_nSeven = 7;
int* volatile g_pNull = nullptr;

[[gnu::noinline]] int Recurse(int depth)
{
    volatile char pad[1024];
    pad[0] = char(depth);
    if (g_nZero == 12345)  // never: keeps the compiler from calling the recursion endless
        return 0;
    return Recurse(depth + 1) + pad[0];
}

[[gnu::noinline]] int Crash(const char* mode)
{
    if (!strcmp(mode, "nullwrite"))
    {
        *g_pNull = 1;
    }
    else if (!strcmp(mode, "bus"))
    {
        // A shared mapping past the end of an empty file: touching it is a bus error.
        const int fd = memfd_create("bus", 0);
        void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return 2;
        return *static_cast<volatile char*>(p);
    }
    else if (!strcmp(mode, "divzero"))
    {
        return g_nSeven / g_nZero;
    }
    else if (!strcmp(mode, "illegal"))
    {
        __builtin_trap();
    }
    else if (!strcmp(mode, "abort"))
    {
        std::abort();
    }
    else if (!strcmp(mode, "exception"))
    {
        throw std::runtime_error("not caught anywhere");
    }
    else if (!strcmp(mode, "overflow"))
    {
        return Recurse(0);
    }
    else if (!strcmp(mode, "thread"))
    {
        std::thread worker([] {
            CCrashPlace place("HttpThread");
            *g_pNull = 2;
        });
        worker.join();
    }
    else if (!strcmp(mode, "none"))
    {
        return 0;
    }
    return 3;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: crash_child MODE DIR\n");
        return 2;
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    CCrashPlace place("AfxWinMain");
    if (!InstallCrashReporter(QString::fromLocal8Bit(argv[2])))
        return 4;
    return Crash(argv[1]);
}
