#include "raster/render_service.h"

#include <algorithm>
#include <cstdlib>
#include <sched.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>

namespace tarnwick {

namespace {

constexpr int kMaxWorkers = 256;

struct FileRead {
    FileStamp stamp;
    TargetSize size;
};

// The file's size as the forecast's reader gives it, and its stamp if it did not change
// while it was read.
std::optional<FileRead> read_file_size(const SizeReader& read_size, const std::string& path) {
    const std::optional<FileStamp> before = stamp_file(path);
    if (!before || !read_size) {
        return std::nullopt;
    }
    TargetSize size;
    try {
        size = read_size(path);
    } catch (...) {
        return std::nullopt; // the job's own read raises the error at its step
    }
    if (stamp_file(path) != before) {
        return std::nullopt;
    }
    return FileRead{*before, size};
}

// One render on a worker. Nothing leaves the thread: a render that raises (a bad size, a source
// that cannot be resampled, no memory) is made again by the caller at its step, which raises the
// same error there.
std::optional<RenderedTarget> render_ahead(TargetSize size,
                                           const std::shared_ptr<const TPngImage::Content>& source,
                                           const std::atomic<bool>& stop, ResampleMode mode) {
    try {
        const TPngImage view(source);
        return RenderTarget(view, size.width, size.height, false, &stop, mode);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

struct RenderService::Entry {
    Entry(ForecastTarget t, ResampleMode m) : target(std::move(t)), mode(m) {}

    // Set once and never changed, so workers read them without the lock.
    const ForecastTarget target;
    const ResampleMode mode;

    // Everything below is guarded by the service's mutex.
    enum class State {
        Pending, // not started
        Running, // a worker renders it
        Ready,   // rendered, waiting to be taken
        Failed,  // the render raised: the caller's own render raises the same at that step
        Done     // taken, skipped, or claimed by the caller to render itself
    };
    State state = State::Pending;
    // Bumped when a running render's result is no longer wanted; that run then throws it away.
    std::uint64_t run = 0;
    std::optional<RenderedTarget> result;
    TargetSize rendered;

    // A file target's size, learnt through the forecast's size reader.
    enum class Read { NotYet, Running, Known, Failed };
    Read read = Read::NotYet;
    FileStamp stamp;
    TargetSize size;

    // The size this entry renders at, once it is known.
    std::optional<TargetSize> target_size() const {
        if (target.file.empty()) {
            return TargetSize{target.width, target.height};
        }
        if (read == Read::Known) {
            return size;
        }
        return std::nullopt;
    }
};

int RenderService::default_worker_count() {
    if (const char* text = std::getenv("TARNWICK_WORKERS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value >= 0 && value <= kMaxWorkers) {
            return static_cast<int>(value);
        }
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::clamp(CPU_COUNT(&set), 1, kMaxWorkers);
    }
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
}

RenderService::RenderService(int workers)
    : workers_(std::clamp(workers, 0, kMaxWorkers)),
      in_flight_limit_(static_cast<std::size_t>(workers_) + 1) {}

RenderService::~RenderService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stop_renders_.store(true, std::memory_order_relaxed);
    }
    work_.notify_all();
    finished_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void RenderService::start_workers() {
    if (!threads_.empty() || workers_ == 0) {
        return;
    }
    threads_.reserve(static_cast<std::size_t>(workers_));
    for (int i = 0; i < workers_; ++i) {
        try {
            threads_.emplace_back([this] { worker_main(); });
        } catch (const std::system_error&) {
            break; // fewer workers than asked for; with none, every target renders on the spot
        }
    }
}

std::shared_ptr<RenderService::Entry> RenderService::next_pending() {
    first_pending_ = std::max(first_pending_, cursor_);
    while (first_pending_ < entries_.size() &&
           entries_[first_pending_]->state != Entry::State::Pending) {
        ++first_pending_;
    }
    return first_pending_ < entries_.size() ? entries_[first_pending_] : nullptr;
}

// A worker's loop: claim the next pending entry, learn its size, render it, and hand the result
// in. The lock is held only between those phases.
void RenderService::worker_main() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::optional<Claim> claim = claim_next(lock);
        if (!claim) {
            return;
        }
        Entry& entry = *claim->entry;
        if (claim->read_size) {
            learn_size(lock, entry, claim->read_size);
        }
        // An earlier run of this entry (given up when the source changed) may still be reading.
        finished_.wait(lock, [&] { return stopping_ || entry.read != Entry::Read::Running; });
        const std::optional<TargetSize> size = entry.target_size();
        const bool stopping = stopping_;
        lock.unlock();

        std::optional<RenderedTarget> result;
        if (size && !stopping) {
            result = render_ahead(*size, claim->source, stop_renders_, entry.mode);
        }
        // A source replaced meanwhile may have no other reader left: freed before the lock.
        claim->source.reset();

        lock.lock();
        hand_in(lock, entry, claim->run, size, std::move(result));
    }
}

// Waits for an entry to start (or for the stop) and marks it running, with what its run needs.
std::optional<RenderService::Claim> RenderService::claim_next(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Entry> entry;
    work_.wait(lock, [&] {
        if (stopping_) {
            return true;
        }
        if (in_flight_ >= in_flight_limit_) {
            return false;
        }
        entry = next_pending();
        return entry != nullptr;
    });
    if (stopping_) {
        return std::nullopt;
    }
    Claim claim;
    claim.entry = entry;
    entry->state = Entry::State::Running;
    claim.run = ++entry->run;
    ++in_flight_;
    ++running_;
    claim.source = source_;
    if (!entry->target.file.empty() && entry->read == Entry::Read::NotYet) {
        entry->read = Entry::Read::Running;
        claim.read_size = read_size_;
    }
    return claim;
}

// The size of the entry's file, read unlocked.
void RenderService::learn_size(std::unique_lock<std::mutex>& lock, Entry& entry,
                               const SizeReader& read_size) {
    lock.unlock();
    const std::optional<FileRead> read = read_file_size(read_size, entry.target.file);
    lock.lock();
    if (read) {
        entry.read = Entry::Read::Known;
        entry.stamp = read->stamp;
        entry.size = read->size;
    } else {
        entry.read = Entry::Read::Failed;
    }
    finished_.notify_all();
}

// The run's result becomes the entry's, unless the entry was given up meanwhile.
void RenderService::hand_in(std::unique_lock<std::mutex>& lock, Entry& entry, std::uint64_t run,
                            std::optional<TargetSize> size, std::optional<RenderedTarget> result) {
    std::optional<RenderedTarget> unwanted;
    if (entry.run == run && entry.state == Entry::State::Running) {
        if (result) {
            entry.result = std::move(result);
            entry.rendered = *size;
            entry.state = Entry::State::Ready;
        } else {
            entry.state = Entry::State::Failed;
            --in_flight_;
        }
    } else {
        unwanted = std::move(result);
        --in_flight_;
    }
    --running_;
    finished_.notify_all();
    work_.notify_all();
    if (unwanted) {
        lock.unlock();
        unwanted.reset(); // freed without holding up the others
        lock.lock();
    }
}

std::optional<RenderedTarget> RenderService::drop(Entry& entry) {
    std::optional<RenderedTarget> garbage;
    switch (entry.state) {
    case Entry::State::Ready:
        garbage = std::move(entry.result);
        entry.result.reset();
        --in_flight_;
        break;
    case Entry::State::Running:
        ++entry.run; // the run counts as in flight until it ends and throws its result away
        break;
    default:
        break;
    }
    entry.state = Entry::State::Done;
    return garbage;
}

std::uint64_t RenderService::start_forecast(const TPngImage& source,
                                            std::vector<ForecastTarget> targets,
                                            SizeReader read_size, ResampleMode mode) {
    std::vector<std::shared_ptr<Entry>> entries;
    if (workers_ > 0) {
        entries.reserve(targets.size());
        for (ForecastTarget& target : targets) {
            entries.push_back(std::make_shared<Entry>(std::move(target), mode));
        }
    }
    std::vector<RenderedTarget> garbage;
    std::uint64_t forecast = 0;
    {
        std::lock_guard lock(mutex_);
        garbage.reserve(entries_.size() - std::min(cursor_, entries_.size()));
        for (std::size_t i = cursor_; i < entries_.size(); ++i) {
            if (auto result = drop(*entries_[i])) {
                garbage.push_back(std::move(*result));
            }
        }
        start_workers();
        if (threads_.empty()) {
            entries.clear();
        }
        entries_.swap(entries);
        cursor_ = 0;
        first_pending_ = 0;
        hint_ = SIZE_MAX;
        generation_ = source.generation();
        source_ = source.Snapshot();
        read_size_ = std::move(read_size);
        forecast = ++forecast_;
    }
    work_.notify_all();
    return forecast;
}

void RenderService::abandon() noexcept {
    std::lock_guard lock(mutex_);
    for (std::size_t i = cursor_; i < entries_.size(); ++i) {
        drop(*entries_[i]);
    }
    entries_.clear();
    cursor_ = 0;
    first_pending_ = 0;
    hint_ = SIZE_MAX;
    ++forecast_;
}

// Rendering ahead must never make a batch fail: whatever goes wrong in the service (no memory,
// say) gives up the forecast, and every target is then rendered on the spot as without it.

std::uint64_t RenderService::forecast(const TPngImage& source, std::vector<ForecastTarget> targets,
                                      SizeReader read_size, ResampleMode mode) {
    try {
        return start_forecast(source, std::move(targets), std::move(read_size), mode);
    } catch (...) {
        abandon();
        return 0;
    }
}

std::optional<TargetSize> RenderService::forecast_size(const std::string& path) {
    try {
        return find_size(path);
    } catch (...) {
        abandon();
        return std::nullopt;
    }
}

std::optional<RenderedTarget> RenderService::take(const TPngImage& source, std::int32_t width,
                                                  std::int32_t height, ResampleMode mode) {
    try {
        return take_render(source, width, height, mode);
    } catch (...) {
        abandon();
        return std::nullopt;
    }
}

bool RenderService::is_current_forecast(std::uint64_t forecast) const {
    std::lock_guard lock(mutex_);
    return forecast == forecast_;
}

void RenderService::restart_from(const TPngImage& source, std::vector<RenderedTarget>& garbage) {
    generation_ = source.generation();
    source_ = source.Snapshot();
    for (std::size_t i = cursor_; i < entries_.size(); ++i) {
        Entry& entry = *entries_[i];
        if (entry.state == Entry::State::Done) {
            continue;
        }
        if (auto result = drop(entry)) {
            garbage.push_back(std::move(*result));
        }
        entry.state = Entry::State::Pending;
    }
    first_pending_ = cursor_;
    work_.notify_all();
}

std::size_t RenderService::find_target(std::int32_t width, std::int32_t height,
                                       ResampleMode mode) const {
    const TargetSize wanted{width, height};
    // A step asked through forecast_size for its own file's entry first: that entry is this step's,
    // whatever it holds (a render of another size, if the file changed, is then simply not used).
    if (hint_ >= cursor_ && hint_ < entries_.size()) {
        return hint_;
    }
    for (std::size_t i = cursor_; i < entries_.size(); ++i) {
        const Entry& entry = *entries_[i];
        if (entry.state != Entry::State::Done && entry.mode == mode &&
            entry.target_size() == wanted) {
            return i;
        }
    }
    return SIZE_MAX;
}

std::optional<TargetSize> RenderService::find_size(const std::string& path) {
    std::unique_lock lock(mutex_);
    std::size_t found = cursor_;
    while (found < entries_.size() && entries_[found]->target.file != path) {
        ++found;
    }
    if (found == entries_.size()) {
        return std::nullopt;
    }
    hint_ = found;
    const std::shared_ptr<Entry> entry = entries_[found];
    if (entry->state == Entry::State::Pending) {
        // No worker has got to it: the caller reads and renders it itself.
        entry->state = Entry::State::Done;
        return std::nullopt;
    }
    finished_.wait(lock, [&] { return entry->read != Entry::Read::Running; });
    if (entry->read != Entry::Read::Known) {
        return std::nullopt;
    }
    const FileStamp stamp = entry->stamp;
    const TargetSize size = entry->size;
    lock.unlock();
    if (stamp_file(path) != stamp) {
        return std::nullopt;
    }
    return size;
}

std::optional<RenderedTarget> RenderService::take_render(const TPngImage& source,
                                                         std::int32_t width, std::int32_t height,
                                                         ResampleMode mode) {
    std::vector<RenderedTarget> garbage;
    std::optional<RenderedTarget> taken;
    {
        std::unique_lock lock(mutex_);
        if (entries_.empty() || threads_.empty()) {
            return std::nullopt;
        }
        if (source.generation() != generation_) {
            // A new source (loaded while the batch pumped): what was rendered ahead is of the old
            // one. The targets from here on start again from the new one.
            restart_from(source, garbage);
        }
        const std::size_t found = find_target(width, height, mode);
        hint_ = SIZE_MAX;
        if (found == SIZE_MAX) {
            return std::nullopt;
        }
        for (std::size_t i = cursor_; i < found; ++i) {
            if (auto result = drop(*entries_[i])) {
                garbage.push_back(std::move(*result));
            }
        }
        cursor_ = found + 1;
        const std::shared_ptr<Entry> entry = entries_[found];
        finished_.wait(lock, [&] { return entry->state != Entry::State::Running; });
        // A render of another size or in the other mode is never handed out.
        if (entry->state == Entry::State::Ready && entry->rendered == TargetSize{width, height} &&
            entry->mode == mode) {
            taken = std::move(entry->result);
            entry->result.reset();
            entry->state = Entry::State::Done;
            --in_flight_;
            ++handed_out_;
        } else if (auto result = drop(*entry)) {
            garbage.push_back(std::move(*result));
        }
        work_.notify_all();
    }
    return taken;
}

std::size_t RenderService::wait_until_idle() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] {
        return threads_.empty() ||
               (running_ == 0 && (in_flight_ >= in_flight_limit_ || next_pending() == nullptr));
    });
    return in_flight_;
}

std::size_t RenderService::handed_out() const {
    std::lock_guard lock(mutex_);
    return handed_out_;
}

} // namespace tarnwick
