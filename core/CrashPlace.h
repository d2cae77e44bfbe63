#pragma once
// Where a thread runs, for the crash report ("AfxWinMain" for the UI thread, "HttpThread" for the
// tracking engine, "CheckNewVersion" for the update and tile threads). A thread puts one at the
// top of its body; it also gives the thread an alternate signal stack, so that a stack overflow
// can still be reported.

#include <cstddef>

class CCrashPlace
{
public:
    // name must outlive the object (a literal).
    explicit CCrashPlace(const char* name);
    ~CCrashPlace();
    CCrashPlace(const CCrashPlace&) = delete;
    CCrashPlace& operator=(const CCrashPlace&) = delete;

private:
    const char* m_pOldName;
    void* m_pStack = nullptr;  // the alternate stack this object installed
    size_t m_nStack = 0;
};

// The calling thread's place name, nullptr when none is set. Safe inside a signal handler.
const char* GetCrashPlace();
