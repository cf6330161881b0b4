#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>

#include "raster/png_image.h"
#include "raster/resample_mode.h"
#include "raster/svg_source.h"
#include "ui/preview_rows.h"

namespace tarnwick {

// One rendered row of the preview: the picture the table batch would write for it (the same
// composed pixels, ComposeTarget of raster/render.h), or the message its render fails with.
struct PreviewCell {
    PreviewRow row;
    QImage image; // 8-bit RGBA, straight alpha; null when the render failed
    QString error;
};

// Renders preview requests on a thread of its own, so that neither a large source nor a long
// table holds up the window. Only the newest request counts: a request made while another is
// rendering stops that one at its next row, and a result of an older request that still arrives
// is dropped, never shown.
class PreviewRenderer final : public QObject {
    Q_OBJECT

public:
    explicit PreviewRenderer(QObject* parent = nullptr);
    ~PreviewRenderer() override;

    // Starts rendering `rows` of `source` (a snapshot that nobody changes; empty for no picture)
    // in `mode`, and returns the request's number. With `vector` (an SVG source) the smooth mode
    // draws each cell from it at the row's size, as the writer does.
    std::uint64_t request(std::shared_ptr<const TPngImage::Content> source, ResampleMode mode,
                          std::vector<PreviewRow> rows,
                          std::shared_ptr<const VectorSource> vector = nullptr);

    std::uint64_t latest_request() const { return latest_; }
    // Results of superseded requests that arrived and were thrown away.
    int dropped_results() const { return dropped_; }

signals:
    // Cell `index` of request `request` is ready; only the latest request's cells come here.
    void cellReady(std::uint64_t request, int index, const tarnwick::PreviewCell& cell);
    // Every cell of the latest request has been told.
    void finished(std::uint64_t request);

private:
    struct Job {
        std::uint64_t id = 0;
        std::shared_ptr<const TPngImage::Content> source;
        ResampleMode mode = ResampleMode::Exact;
        std::vector<PreviewRow> rows;
        std::shared_ptr<const VectorSource> vector;
    };

    void run();
    void deliver(std::uint64_t id, int index, PreviewCell cell);
    void deliver_end(std::uint64_t id);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> pending_;
    bool quit_ = false;
    // Set when a newer request arrives: the job being rendered stops at its next row.
    std::atomic<std::uint64_t> wanted_{0};
    std::uint64_t latest_ = 0;
    int dropped_ = 0;
    std::thread worker_;
};

} // namespace tarnwick
