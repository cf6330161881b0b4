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

#include "platform/error.h"
#include "platform/files.h"
#include "raster/icon_shape.h"
#include "raster/png_image.h"
#include "raster/render_forecast.h"
#include "raster/resample_mode.h"
#include "raster/svg_source.h"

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
    Splash, // the logo centred on an opaque background of width x height (raster/splash.h)
    // The SVG source's own document without its comments and processing instructions
    // (raster/svg_text.h), as a site's favicon.svg; a bitmap source has none and fails.
    VectorDocument,
};

// A splash target's look; the defaults are those of tarnwick-batch splash.
struct SplashLook {
    ColorValue background = 0xFFFFFF; // red in bits 0-7, as every ColorValue
    double logo_scale = 0.25;         // the logo's box as a share of the short side
};

struct Target {
    OutputKind kind = OutputKind::Png;
    std::int32_t width = 0; // Png, PresetPng, Splash: the size of the picture; else unused
    std::int32_t height = 0;
    std::string path;
    std::vector<std::int32_t> sizes = {}; // MultiSizeIcon: the frames, ascending
    // PresetPng, and each frame of MultiSizeIcon and Icns (which take no flattening).
    IconShape shape = {};
    SplashLook splash = {}; // Splash only
};

// The picture sizes `target` renders from the source (a container's frames, a picture's own
// size; none for an Icon), for TargetWriter::begin_run.
std::vector<TargetSize> RenderedSizes(const Target& target);

// Raised by TargetWriter::write when `stop_requested` answers true; the job that set it catches
// it, so the user never sees it as an error.
class RunStopped : public SilentAbort {};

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
    // The source as a vector, beside the bitmap: set by the host together with its bitmap when it
    // loads an SVG (jobs/source_loader.h), null for a bitmap source; read at each target, as the
    // bitmap is. While it is set the host's bitmap is not read: in the smooth mode every PNG
    // target is the vector drawn at the target's size (RenderVectorTarget), never a resampled
    // bitmap, and a splash draws its logo from it; in the exact mode the vector is drawn once for
    // the run (DrawForExact, see begin_run) and that picture goes through the exact pipeline as
    // a bitmap source would, rendered ahead like one. Smooth vector targets are drawn when they
    // are written, not ahead: a document's draws take turns on its one librsvg handle.
    std::shared_ptr<const VectorSource> vector;
    // The file the source was read from, for the commands that write a set (ico, icns, preset,
    // splash): no target of theirs may replace it, so a name that happens to be the source's
    // fails that target instead of losing the user's picture. The table and directory batches
    // keep their own rules and leave this unset.
    std::optional<FileIdentity> source_file;
    // Asked right after a PNG target's status line, since that line pumps and is where a stop
    // the user asks for while the previous file rendered is first seen: true ends the target
    // there with RunStopped, before anything is rendered or written. A job the user may stop
    // sets it for its run; unset, nothing stops.
    std::function<bool()> stop_requested;

    // Each job calls this before its first target. `sizes` lists the sizes of the run's PNG
    // targets; it is asked only when they matter: for a vector without a size of its own in the
    // exact mode, which is drawn at the largest fitted size among them (ExactDrawingSize). The
    // sizes stand until the next begin_run; when none were told (no run yet, or a vector loaded
    // while a run pumps after it began on another source) a target counts as a run of its own
    // size alone.
    void begin_run(const std::function<std::vector<TargetSize>()>& sizes);

    // Writes `target`. A PNG target first shows "Resizing <path>" (which may pump), then reads
    // the source and renders and stores; an Icon target stores the icon of Dest. A container
    // (MultiSizeIcon, Icns) shows "Resizing <path> (<size> x <size>)" before each frame and
    // renders every frame from the source as it was at the first. A PresetPng target shows
    // "Resizing <path>" as a PNG target does, and so does a Splash target, which leaves Dest
    // as it was. A failure leaves the file at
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

    // Starts the renders of the PresetPng targets among `targets` on the worker pool
    // (raster/worker_pool.h), the largest first, from the source as it is now: for a job that
    // then writes them in turn (a preset's pictures). `write` of each still shows its status
    // line first and takes the bytes rendered ahead only while the source, the mode and the
    // absence of a vector are as they were here; otherwise it renders on the spot. The bytes are
    // those of the render on the spot, whatever the number of pool threads. A vector source is
    // not rendered ahead. The renders stand until the next call.
    void render_ahead(const std::vector<Target>& targets);

private:
    struct AheadRenders;
    // The bytes render_ahead made for `target`, or nothing; an error of that render is raised.
    std::optional<std::vector<std::uint8_t>> take_ahead(const Target& target);
    const TPngImage& current_source() const;
    // The vector to draw targets from: set only for a vector source in the smooth mode.
    const VectorSource* drawn_vector() const;
    // The bitmap the exact pipeline reads: the host's, or the drawing of the vector for the run.
    const TPngImage& exact_source(std::int32_t width, std::int32_t height);
    std::vector<std::uint8_t> render_png(std::int32_t width, std::int32_t height);
    std::vector<std::uint8_t> render_vector_png(std::int32_t width, std::int32_t height);
    std::vector<std::uint8_t> render_splash(const Target& target);
    std::vector<std::uint8_t> render_icon();
    std::vector<std::uint8_t> render_container(const Target& target);

    const std::unique_ptr<TPngImage>* source_slot_ = nullptr;
    const TPngImage* fixed_source_ = nullptr;
    StatusFn status_;
    // The run's target sizes, when begin_run needed them.
    std::vector<TargetSize> run_sizes_;
    // The vector's drawing for the exact pipeline, kept while the vector and its size stay.
    std::shared_ptr<const VectorSource> drawn_vector_;
    TargetSize drawn_size_;
    TPngImage exact_drawing_;
    std::unique_ptr<AheadRenders> ahead_;
};

} // namespace tarnwick
