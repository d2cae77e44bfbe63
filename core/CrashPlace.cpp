#include "CrashPlace.h"

#include <csignal>
#include <sys/mman.h>

namespace
{
// Constant-initialised, so reading it in a signal handler touches no lazy TLS set-up.
thread_local const char* t_pCrashPlace = nullptr;

// Room for the reporter, which keeps its buffers outside the stack, and for the largest
// signal frame the CPU may push (AVX-512 state included).
constexpr size_t c_nAltStackSize = 64 * 1024;
}

CCrashPlace::CCrashPlace(const char* name) : m_pOldName(t_pCrashPlace)
{
    t_pCrashPlace = name;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;  // the thread has one already
    void* p = mmap(nullptr, c_nAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED)
        return;
    stack_t alt{};
    alt.ss_sp = p;
    alt.ss_size = c_nAltStackSize;
    if (sigaltstack(&alt, nullptr) != 0)
    {
        munmap(p, c_nAltStackSize);
        return;
    }
    m_pStack = p;
    m_nStack = c_nAltStackSize;
}

CCrashPlace::~CCrashPlace()
{
    t_pCrashPlace = m_pOldName;
    if (!m_pStack)
        return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) == 0)
        munmap(m_pStack, m_nStack);
    // When it cannot be switched off (we run on it), it is left mapped rather than freed under us.
}

const char* GetCrashPlace()
{
    return t_pCrashPlace;
}
