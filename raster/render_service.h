#pragma once

// Rendering ahead of a batch on worker threads, without changing a byte or a step of it.
//
// A render is a pure function of the source's pixels and the target size, and a source's
// generation names its pixels (raster/png_image.h). So when a batch forecasts the targets it is
// about to render, workers render them ahead, in walk order, from a snapshot of the source; when
// the batch gets to a target on the GUI thread (after its status line, its pumps and its reads of
// the tables), it asks for the render of the source's current generation at that size. A result
// made for another generation or size is never handed out: the caller renders on the spot, as it
// always did. Files are still written by the caller, at the same point of each step. The service
// knows nothing of what the targets are for: a file target's size comes from the forecast's own
// size reader.
//
// Memory: at most workers + 1 results exist at a time (running or waiting to be taken), however
// long the batch; the source is shared by all workers, never copied.
//
// Threads: every member function is called from one thread (the GUI thread). Workers start with
// the first forecast and stop in the destructor; a render in progress gives up at its next row.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/render_forecast.h"
#include "raster/resample_mode.h"

namespace tarnwick {

class RenderService {
public:
    // `workers` threads; 0 renders nothing ahead, so that every request is rendered on the spot.
    explicit RenderService(int workers = default_worker_count());
    ~RenderService();
    RenderService(const RenderService&) = delete;
    RenderService& operator=(const RenderService&) = delete;

    // One per core this process may run on, at least one. The environment variable
    // TARNWICK_WORKERS (0 to 256) overrides it, for measuring and tuning.
    static int default_worker_count();
    int worker_count() const { return workers_; }

    // A batch will render these targets of `source`'s current content, in this order; the size
    // of a file target comes from `read_size` (without one, file targets are not rendered
    // ahead). Replaces any earlier forecast, whose results are dropped. Returns the forecast's
    // number (never 0).
    // Renders are made in `mode`.
    std::uint64_t forecast(const TPngImage& source, std::vector<ForecastTarget> targets,
                           SizeReader read_size = {}, ResampleMode mode = ResampleMode::Exact);
    bool is_current_forecast(std::uint64_t forecast) const;

    // The size of the file target at `path` as a worker read it, if the file is still the one
    // read: the same device, inode, size and modification time. Waits for a read in progress.
    // Nothing when there is no such read; the caller reads the file itself.
    std::optional<TargetSize> forecast_size(const std::string& path);

    // The render of `source`'s current content at width x height, if the forecast has it: ready,
    // or running (then this waits for it, the time of one render at most). Targets of the
    // forecast before it are given up as skipped. If the source has changed since the forecast,
    // the rest of it is started again from the new content. Nothing when no such render is under
    // way; the caller renders on the spot.
    // A render in another mode than the one asked for is never handed out.
    std::optional<RenderedTarget> take(const TPngImage& source, std::int32_t width,
                                       std::int32_t height,
                                       ResampleMode mode = ResampleMode::Exact);

    // For tests and the benchmark: waits until no worker can start anything more (the forecast is
    // done, or the results waiting to be taken fill every place), then tells how many renders
    // are held, running or waiting.
    std::size_t wait_until_idle();
    // How many renders take has handed out so far.
    std::size_t handed_out() const;

private:
    struct Entry;

    std::uint64_t start_forecast(const TPngImage& source, std::vector<ForecastTarget> targets,
                                 SizeReader read_size, ResampleMode mode);
    std::optional<TargetSize> find_size(const std::string& path);
    std::optional<RenderedTarget> take_render(const TPngImage& source, std::int32_t width,
                                              std::int32_t height, ResampleMode mode);
    void abandon() noexcept;
    void start_workers();
    // What a worker takes out of the lock for one run of an entry.
    struct Claim {
        std::shared_ptr<Entry> entry;
        std::uint64_t run = 0;
        std::shared_ptr<const TPngImage::Content> source;
        SizeReader read_size; // set when this run reads the entry's file
    };

    void worker_main();
    std::optional<Claim> claim_next(std::unique_lock<std::mutex>& lock);
    void learn_size(std::unique_lock<std::mutex>& lock, Entry& entry, const SizeReader& read_size);
    void hand_in(std::unique_lock<std::mutex>& lock, Entry& entry, std::uint64_t run,
                 std::optional<TargetSize> size, std::optional<RenderedTarget> result);
    std::shared_ptr<Entry> next_pending();
    // Drops the result of an entry the walk will not use; returns it to be freed unlocked.
    std::optional<RenderedTarget> drop(Entry& entry);
    void restart_from(const TPngImage& source, std::vector<RenderedTarget>& garbage);
    std::size_t find_target(std::int32_t width, std::int32_t height, ResampleMode mode) const;

    const int workers_;
    const std::size_t in_flight_limit_;
    std::vector<std::thread> threads_;

    mutable std::mutex mutex_;
    std::condition_variable work_;     // for workers: an entry to start, or stop
    std::condition_variable finished_; // for the caller: a read or a render came to an end
    bool stopping_ = false;
    std::atomic<bool> stop_renders_{false};

    std::vector<std::shared_ptr<Entry>> entries_;
    std::size_t cursor_ = 0;        // the first entry the walk has not reached
    std::size_t first_pending_ = 0; // no pending entry before this one (at or after cursor_)
    std::size_t hint_ = SIZE_MAX;   // the entry forecast_size found, for the take that follows
    std::size_t in_flight_ = 0;     // renders running or waiting to be taken
    std::size_t running_ = 0;       // workers busy with an entry
    std::size_t handed_out_ = 0;
    std::uint64_t forecast_ = 0;
    SizeReader read_size_; // the current forecast's, shared with the workers
    std::uint64_t generation_ = 0;
    std::shared_ptr<const TPngImage::Content> source_;
};

} // namespace tarnwick
