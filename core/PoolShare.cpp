#include "PoolShare.h"

#include <QRunnable>
#include <QThreadPool>

#include <atomic>
#include <exception>
#include <mutex>

void ShareOnPool(QThreadPool& pool, int nHelpers, const std::function<void()>& fn)
{
    std::mutex mutex;
    std::exception_ptr error;
    // A task's exception would end the process inside the pool; it is handed to the caller.
    auto run = [&] {
        try
        {
            fn();
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!error)
                error = std::current_exception();
        }
    };
    // The pool orders a task after its start and its end before waitForDone returns; the two
    // atomics state that order in this code too, where every reader of the memory model
    // (ThreadSanitizer among them, which does not see into Qt) finds it.
    std::atomic<bool> bPosted{false};
    std::atomic<int> nEnded{0};
    auto task = [&] {
        static_cast<void>(bPosted.load(std::memory_order_acquire));
        run();
        nEnded.fetch_add(1, std::memory_order_release);
    };
    bPosted.store(true, std::memory_order_release);
    for (int i = 0; i < nHelpers; ++i)
        pool.start(QRunnable::create(task));
    run();
    // Whatever has not started stays undone; what runs refers to this frame and is waited for.
    pool.clear();
    pool.waitForDone();
    static_cast<void>(nEnded.load(std::memory_order_acquire));
    if (error)
        std::rethrow_exception(error);
}
