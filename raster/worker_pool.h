#pragma once

// A few threads shared by the whole process for work that one caller splits into pieces, such as
// the segments of a large PNG's deflate (raster/png_write.cpp).
//
// A caller must never wait for a piece that no thread has started: it runs every piece nobody
// has claimed yet itself, and waits only for the ones a pool thread is already running. Pool
// threads never wait for anything, so a caller that is itself a pool thread, a render service
// worker or the GUI thread cannot deadlock, and with no pool threads at all (TARNWICK_WORKERS=0)
// the caller simply does everything.

#include <cstddef>
#include <functional>
#include <memory>

namespace tarnwick {

// Runs `task` on a pool thread some time later; with no pool threads, never. The task must keep
// alive whatever it uses (it may run after the caller has given up), and must not throw.
void SubmitToWorkerPool(std::function<void()> task);

// How many pool threads there are: RenderService::default_worker_count(), started on first use.
int WorkerPoolThreads();

// Replaces the pool by one of `threads` threads (0 to 256), for tests and measurements; the
// old pool's running tasks finish first.
void SetWorkerPoolThreads(int threads);

} // namespace tarnwick

namespace tarnwick {

// `count` pieces of work run by `piece(i)`, each once, on the pool and on the caller's thread.
// release(i) offers piece i to the pool (call it once the piece's input is ready, in any order);
// finish() runs every piece still unclaimed on the calling thread, waits for the ones pool threads
// are running, and rethrows the first exception a piece raised. Destroying the group without
// finish() (an exception in the caller) skips unclaimed pieces and waits for running ones, so a
// piece never outlives what it refers to.
class TaskGroup {
public:
    TaskGroup(std::size_t count, std::function<void(std::size_t)> piece);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void release(std::size_t i);
    // Piece i done before this returns: run on the calling thread when no pool thread has started
    // it, else waited for. An exception it raised is rethrown by finish(), not here.
    void complete(std::size_t i);
    void finish();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick
