/*
 * Runs pieces of work on a lazily made process-wide thread pool and lets the calling thread take
 * over whatever the pool has not begun. A release queues a closure holding the group's shared
 * state, and both that closure and the caller must win an atomic claim before running a piece.
 * That claim gives each piece one runner, so a queued closure may come late or be dropped without
 * harm. The caller claims first and waits second, which keeps it from waiting on work nobody took.
 */
#include "raster/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "raster/render_service.h"

namespace tarnwick {

namespace {

class WorkerPool {
public:
    explicit WorkerPool(int threads) {
        for (int i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                break; // fewer threads; the callers do the rest themselves
            }
        }
    }
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that a worker between testing the condition and going to
            // sleep cannot miss the wake-up.
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task) {
        if (threads_.empty()) {
            // With no thread to drain it, the queue would only grow, so the task is dropped here.
            return;
        }
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    int size() const { return static_cast<int>(threads_.size()); }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Tested before the queue, so stopping drops the tasks still queued instead of
            // draining them.
            if (stopping_) {
                return;
            }
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            // Released while the task runs, so other workers can take tasks and this one can
            // submit more.
            lock.unlock();
            task();
            task = nullptr; // whatever the task kept alive is let go outside the lock
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The pool is made on first use and replaced whole when its size is set; a task queued on a pool
// that is replaced never runs, which is allowed (its caller runs it).
struct Holder {
    std::mutex mutex;
    std::unique_ptr<WorkerPool> pool;

    // Call with `mutex` held: two first uses at once could otherwise each make a pool.
    WorkerPool& get() {
        if (!pool) {
            pool = std::make_unique<WorkerPool>(RenderService::default_worker_count());
        }
        return *pool;
    }
};

Holder& holder() {
    static Holder instance;
    return instance;
}

} // namespace

void SubmitToWorkerPool(std::function<void()> task) {
    Holder& h = holder();
    std::lock_guard lock(h.mutex);
    h.get().submit(std::move(task));
}

int WorkerPoolThreads() {
    Holder& h = holder();
    std::lock_guard lock(h.mutex);
    return h.get().size();
}

// Not to be called from a pool task, because the old pool's destructor would then join its own
// thread. Counts are clamped: -3 gives 0 threads, 1000 gives 256.
void SetWorkerPoolThreads(int threads) {
    std::unique_ptr<WorkerPool> old;
    {
        Holder& h = holder();
        std::lock_guard lock(h.mutex);
        old = std::move(h.pool);
        h.pool = std::make_unique<WorkerPool>(std::clamp(threads, 0, 256));
    }
    // Joined outside the lock: a task still running may submit more work meanwhile.
}

struct TaskGroup::State {
    enum : int { kFree = 0, kClaimed = 1, kDone = 2 };

    State(std::size_t n, std::function<void(std::size_t)> fn)
        : count(n), piece(std::move(fn)), states(std::make_unique<std::atomic<int>[]>(n)) {}

    bool claim(std::size_t i) {
        int expected = kFree;
        // If finish() moves piece 2 from 0 to 1 first, the pool's later attempt finds 1, fails and
        // leaves the piece alone.
        return states[i].compare_exchange_strong(expected, kClaimed);
    }
    void run(std::size_t i) noexcept {
        try {
            piece(i);
        } catch (...) {
            std::lock_guard lock(mutex);
            // Keeps the first exception in time, which need not come from the lowest index.
            if (!error) {
                error = std::current_exception();
            }
        }
        states[i].store(kDone);
        states[i].notify_all();
    }
    // The piece must already be claimed; on a free one this could block forever.
    void wait(std::size_t i) {
        for (int state = states[i].load(); state != kDone; state = states[i].load()) {
            states[i].wait(state);
        }
    }

    const std::size_t count;
    const std::function<void(std::size_t)> piece;
    std::unique_ptr<std::atomic<int>[]> states;
    std::mutex mutex;
    std::exception_ptr error;
    bool finished = false;
};

TaskGroup::TaskGroup(std::size_t count, std::function<void(std::size_t)> piece)
    : state_(std::make_shared<State>(count, std::move(piece))) {}

TaskGroup::~TaskGroup() {
    if (state_->finished) {
        return;
    }
    // Pieces still queued on the pool find themselves claimed and do nothing.
    for (std::size_t i = 0; i < state_->count; ++i) {
        if (state_->claim(i)) {
            // Marked done without running, so the loop below waits only for pieces that really
            // started.
            state_->states[i].store(State::kDone);
        }
    }
    for (std::size_t i = 0; i < state_->count; ++i) {
        state_->wait(i);
    }
}

void TaskGroup::release(std::size_t i) {
    // The copied pointer keeps the state alive for a closure that runs after the group is gone.
    SubmitToWorkerPool([state = state_, i] {
        if (state->claim(i)) {
            state->run(i);
        }
    });
}

void TaskGroup::complete(std::size_t i) {
    if (state_->claim(i)) {
        state_->run(i);
    }
    state_->wait(i);
}

void TaskGroup::finish() {
    State& s = *state_;
    for (std::size_t i = 0; i < s.count; ++i) {
        if (s.claim(i)) {
            s.run(i);
        }
    }
    for (std::size_t i = 0; i < s.count; ++i) {
        s.wait(i);
    }
    // Set before the rethrow, so the destructor has nothing left to do. The error is read without
    // the mutex because every piece is done by now.
    s.finished = true;
    if (s.error) {
        std::rethrow_exception(s.error);
    }
}

} // namespace tarnwick
