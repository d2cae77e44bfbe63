#pragma once
// A second thread for work that two threads can take part by part from one list.

#include <atomic>
#include <functional>
#include <thread>

class CWorkHelper
{
public:
    CWorkHelper();
    ~CWorkHelper();
    CWorkHelper(const CWorkHelper&) = delete;
    CWorkHelper& operator=(const CWorkHelper&) = delete;

    // Runs fn on the calling thread and, when the helper thread starts it before that call
    // returns, on the helper too; returns once every call that started has returned. fn takes
    // its parts itself (from a shared counter, say): a helper that does not get going in time
    // leaves them all to the caller, which never waits for a thread that is not running. The
    // helper is kept off the caller's processor.
    void Share(const std::function<void()>& fn);
    // Whether a second thread can run beside the caller's: false on a process given one
    // processor, where sharing would only take turns.
    static bool Worthwhile();

private:
    void Run();
    void KeepOffCallersCpu();

    enum : int
    {
        c_nIdle,
        c_nPosted,
        c_nTaken,
        c_nDone,
        c_nQuit
    };
    std::atomic<int> m_nState{c_nIdle};
    const std::function<void()>* m_pFn = nullptr;
    int m_nOffCpu = -1;  // the processor the helper was last kept off
    std::thread m_thread;  // last: started once the rest is made
};
