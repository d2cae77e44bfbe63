#include "PoolShare.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QThreadPool>

#include <exception>

void ShareOnPool(QThreadPool& pool, int nHelpers, const std::function<void()>& fn)
{
    QMutex mutex;
    std::exception_ptr error;
    // A task's exception would end the process inside the pool; it is handed to the caller.
    auto run = [&] {
        try
        {
            fn();
        }
        catch (...)
        {
            const QMutexLocker lock(&mutex);
            if (!error)
                error = std::current_exception();
        }
    };
    for (int i = 0; i < nHelpers; ++i)
        pool.start(QRunnable::create(run));
    run();
    // Whatever has not started stays undone; what runs refers to this frame and is waited for.
    pool.clear();
    pool.waitForDone();
    if (error)
        std::rethrow_exception(error);
}
