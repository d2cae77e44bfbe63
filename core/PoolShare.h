#pragma once
// One piece of work taken part by part by the calling thread and a few threads of a pool.

#include <functional>

class QThreadPool;

// Runs fn on the calling thread and, on nHelpers tasks of the pool (the pool's own threads),
// beside it; returns once fn returned on the caller and every task that started has ended.
// Tasks the pool had not started by then are withdrawn, so no call runs after the return, and
// the caller never waits for a thread that never got going: fn takes its parts itself (from a
// shared counter, say) and must tell the others to stop when it gives up early. The pool is
// the caller's alone: it is cleared of whatever it still queues. An exception from any call is
// rethrown on the caller once every started task has ended (the first one, when several throw).
void ShareOnPool(QThreadPool& pool, int nHelpers, const std::function<void()>& fn);
