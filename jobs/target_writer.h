#pragma once

// The one place that writes a target, for every job and every host (the window, tarnwick-batch,
// the benchmark and the tests). A target is written in two stages that the next kinds of output
// and of run reuse: `render` makes the target's bytes in memory from the source (and leaves the
// composed picture in Dest), `store` puts bytes at a path through the atomic writer. Rendering
// ahead (raster/render_service.h) stays behind the writer: a job only forecasts its targets
// (jobs/forecast.h) and writes them one by one.
//
// Adding an output kind: a value in OutputKind, its case in `render` (and a raster/ function that
// makes its bytes), a test in tests/jobs/target_writer_test.cpp, and the job or command that asks
// for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "raster/icon_shape.h"
#include "raster/png_image.h"
#include "raster/render_forecast.h"
#include "raster/resample_mode.h"

namespace tarnwick {

class RenderService;

// What a run asks of the writer beyond its targets.
struct WriteOptions {
    // How the source is resampled: `Exact` is the resampler the window always had and stays the
    // default of its batches and of tarnwick-batch's render, table and dir.
    ResampleMode mode = ResampleMode::Exact;
    // A target whose new bytes equal the file already at its path is not written, so the file
    // keeps its modification time (tarnwick-batch --skip-unchanged).
    bool skip_unchanged = false;
};

enum class OutputKind {
    Png,  // the source fitted into width x height, as a PNG file
    Icon, // the picture of the last PNG target (Dest), as a one-image icon file
    // One ICO of a frame per size of `sizes` (kDefaultIcoSizes when empty), each rendered from
    // the source at its own size; Dest is left alone.
    MultiSizeIcon,
    // The ICNS of raster/icon_container.h, each of its sizes rendered from the source once.
    Icns,
    // A platform's picture: the source fitted into the padded box of width x height and shaped
    // as `shape` says (raster/icon_shape.h); an RGB PNG when flattened. Dest is left alone.
    PresetPng,
};

struct Target {
    OutputKind kind = OutputKind::Png;
    std::int32_t width = 0; // Png: the size of the picture; the other kinds: unused
    std::int32_t height = 0;
    std::string path;
    std::vector<std::int32_t> sizes = {}; // MultiSizeIcon: the frames, ascending
    // PresetPng, and each frame of MultiSizeIcon and Icns (which take no flattening).
    IconShape shape = {};
};

class TargetWriter {
public:
    using StatusFn = std::function<void(const std::string& text)>;

    // Writes from the picture `source` holds at the moment of each target: the window may replace
    // or reload its picture while a batch pumps. An empty `source` fails the target with "There
    // is no source image". `status` shows a status line; it may pump, and so run other commands
    // (a nested batch on the same writer, a new source) before it returns.
    TargetWriter(const std::unique_ptr<TPngImage>& source, StatusFn status);
    // The same over a source that is always there.
    TargetWriter(const TPngImage& source, StatusFn status);
    virtual ~TargetWriter();
    TargetWriter(const TargetWriter&) = delete;
    TargetWriter& operator=(const TargetWriter&) = delete;

    // The options of the runs from now on.
    WriteOptions options;
    // The last composed picture, absent until a PNG target rendered. An Icon target writes it.
    std::unique_ptr<TPngImage> Dest;
    // Renders forecast targets ahead on worker threads when set; without it every target is
    // rendered when it is written. Replace it only between runs.
    std::unique_ptr<RenderService> service;

    // Writes `target`. A PNG target first shows "Resizing <path>" (which may pump), then reads
    // the source and renders and stores; an Icon target stores the icon of Dest. A container
    // (MultiSizeIcon, Icns) shows "Resizing <path> (<size> x <size>)" before each frame and
    // renders every frame from the source as it was at the first. A PresetPng target shows
    // "Resizing <path>" as a PNG target does. A failure leaves the file at
    // the path as it was. Tests override it to record targets instead of writing.
    virtual void write(const Target& target);

    // The two stages of `write`, for the jobs that look at the bytes before they store them (a
    // refresh with a backup, skipping unchanged files). `prepare` is `write` up to the bytes: the
    // status line, then the render; `store` writes them as `write` would.
    std::vector<std::uint8_t> prepare(const Target& target);
    // The bytes `target` would get, without a status line (a dry run, verify).
    std::vector<std::uint8_t> render(const Target& target);
    // `bytes` at `path`, as a whole or not at all.
    void store(const std::string& path, const std::vector<std::uint8_t>& bytes);
    // Whether a source is there to render from now; a PNG target fails without one.
    bool has_source() const;
    // Whether the file at `path` holds exactly `bytes`; false when it cannot be read.
    static bool same_as_on_disk(const std::string& path, const std::vector<std::uint8_t>& bytes);

    // Rendering ahead (jobs/forecast.h tells these). Without a service, or without a source, a
    // forecast is not made and returns 0; every target is then rendered when it is written.
    std::uint64_t forecast(std::vector<ForecastTarget> targets, const SizeReader& read_size);
    // False once another forecast (of a nested batch, say) has replaced this one.
    bool is_current_forecast(std::uint64_t forecast) const;
    // The size of the file target at `path` as it was read ahead, if the file is still the one
    // read; nothing otherwise, and the job reads the file itself.
    std::optional<TargetSize> forecast_size(const std::string& path);

private:
    const TPngImage& current_source() const;
    std::vector<std::uint8_t> render_png(const TPngImage& source, std::int32_t width,
                                         std::int32_t height);
    std::vector<std::uint8_t> render_icon();
    std::vector<std::uint8_t> render_container(const Target& target);

    const std::unique_ptr<TPngImage>* source_slot_ = nullptr;
    const TPngImage* fixed_source_ = nullptr;
    StatusFn status_;
};

} // namespace tarnwick
