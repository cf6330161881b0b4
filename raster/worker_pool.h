#pragma once

// A few threads shared by the whole process for work that one caller splits into pieces, such as
// the segments of a large PNG's deflate (raster/png_write.cpp).
//
// A caller must never wait for a piece that no thread has started: it runs every piece nobody
// has claimed yet itself, and waits only for the ones a pool thread is already running. Pool
// threads never wait for anything, so a caller that is itself a pool thread, a render service
// worker or the GUI thread cannot deadlock, and with no pool threads at all (TARNWICK_WORKERS=0)
// the caller simply does everything.

#include <functional>

namespace tarnwick {

// Runs `task` on a pool thread some time later; with no pool threads, never. The task must keep
// alive whatever it uses (it may run after the caller has given up), and must not throw.
void SubmitToWorkerPool(std::function<void()> task);

// How many pool threads there are: RenderService::DefaultWorkerCount(), started on first use.
int WorkerPoolThreads();

// Replaces the pool by one of `threads` threads (0 to 256), for tests and measurements; the
// old pool's running tasks finish first.
void SetWorkerPoolThreads(int threads);

} // namespace tarnwick
