/*
 * Renders preview rows on a worker thread and hands each one back on the object's own thread.
 * request() leaves a job in the single slot pending_ under mutex_ and wakes run(), which takes it
 * out and sends each row through deliver() as a queued call. The atomic wanted_ tells the worker
 * to give up a job, while latest_ and dropped_ belong to the object's thread and are touched
 * without the lock.
 */
#include "ui/preview_renderer.h"

#include <exception>

#include "raster/render.h"
#include "ui/screen_image.h"

namespace tarnwick {

PreviewRenderer::PreviewRenderer(QObject* parent) : QObject(parent) {
    qRegisterMetaType<tarnwick::PreviewCell>("tarnwick::PreviewCell");
    worker_ = std::thread([this] { run(); });
}

PreviewRenderer::~PreviewRenderer() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        // Request numbers start at 1, so 0 matches no job and the join waits for one row at most.
        wanted_ = 0;
    }
    wake_.notify_one();
    worker_.join();
}

std::uint64_t PreviewRenderer::request(std::shared_ptr<const TPngImage::Content> source,
                                       ResampleMode mode, std::vector<PreviewRow> rows,
                                       std::shared_ptr<const VectorSource> vector) {
    const std::uint64_t id = ++latest_;
    {
        std::lock_guard lock(mutex_);
        // A job still waiting here is replaced, so of three quick requests the worker may see just
        // the last.
        pending_ = Job{id, std::move(source), mode, std::move(rows), std::move(vector)};
        wanted_ = id;
    }
    wake_.notify_one();
    return id;
}

void PreviewRenderer::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || pending_.has_value(); });
            if (quit_) {
                return;
            }
            job = std::move(*pending_);
            pending_.reset();
        }
        const TPngImage source = job.source ? TPngImage(job.source) : TPngImage();
        bool stopped = false;
        for (std::size_t i = 0; i < job.rows.size(); ++i) {
            if (wanted_ != job.id) {
                stopped = true;
                break;
            }
            PreviewCell cell;
            cell.row = job.rows[i];
            // A row that fails carries its message, and the rows after it still render.
            try {
                if (job.vector && job.mode == ResampleMode::Smooth) {
                    cell.image = picture_of(job.vector->Draw(cell.row.width, cell.row.height));
                } else {
                    cell.image = picture_of(
                        *ComposeTarget(source, cell.row.width, cell.row.height, job.mode));
                }
            } catch (const std::exception& error) {
                cell.error = QString::fromStdString(error.what());
            }
            deliver(job.id, static_cast<int>(i), std::move(cell));
        }
        if (!stopped) {
            deliver_end(job.id);
        }
    }
}

void PreviewRenderer::deliver(std::uint64_t id, int index, PreviewCell cell) {
    // Queued to the window's thread; a renderer destroyed meanwhile takes the call with it.
    QMetaObject::invokeMethod(
        this,
        [this, id, index, cell = std::move(cell)] {
            // Checked on arrival, since a newer request may have been made after the worker queued
            // this cell.
            if (id != latest_) {
                ++dropped_;
                return;
            }
            emit cellReady(id, index, cell);
        },
        Qt::QueuedConnection);
}

void PreviewRenderer::deliver_end(std::uint64_t id) {
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (id == latest_) {
                emit finished(id);
            }
        },
        Qt::QueuedConnection);
}

} // namespace tarnwick
