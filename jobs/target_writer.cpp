#include "jobs/target_writer.h"

#include <algorithm>
#include <exception>
#include <numeric>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"
#include "raster/icon_container.h"
#include "raster/icon_export.h"
#include "raster/render.h"
#include "raster/render_service.h"
#include "raster/source.h"
#include "raster/splash.h"
#include "raster/svg_text.h"
#include "raster/worker_pool.h"

namespace tarnwick {

namespace {

// The fitted picture of a target: drawn from `svg` at the size when one is given (a vector
// source in the smooth mode), else `source` resampled in `mode`.
RenderedTarget render_fitted(const TPngImage& source, const VectorSource* svg, std::int32_t width,
                             std::int32_t height, ResampleMode mode) {
    if (svg != nullptr) {
        return RenderVectorTarget(*svg, width, height, false);
    }
    return RenderTarget(source, width, height, false, nullptr, mode);
}

// The picture of a shaped target: the source fitted into the padded box, then shaped. A plain
// shape is the plain render, byte for byte.
RenderedTarget render_shaped(const TPngImage& source, const VectorSource* svg, std::int32_t width,
                             std::int32_t height, const IconShape& shape, ResampleMode mode) {
    if (shape.plain()) {
        return render_fitted(source, svg, width, height, mode);
    }
    const PaddedBox box = PaddedBoxOf(width, height, shape.padding);
    const RenderedTarget fitted = render_fitted(source, svg, box.width, box.height, mode);
    RenderedTarget shaped;
    shaped.image = ApplyIconShape(*fitted.image, width, height, shape);
    shaped.png = EncodePng(*shaped.image);
    return shaped;
}

bool same_shape(const IconShape& a, const IconShape& b) {
    return a.padding == b.padding && a.mask == b.mask && a.corner_radius == b.corner_radius &&
           a.flatten == b.flatten && a.background == b.background;
}

std::vector<std::int32_t> frame_sizes(const Target& target) {
    if (target.kind == OutputKind::Icns) {
        return IcnsSizes();
    }
    if (target.sizes.empty()) {
        return {kDefaultIcoSizes.begin(), kDefaultIcoSizes.end()};
    }
    return target.sizes;
}

} // namespace

TargetWriter::TargetWriter(const std::unique_ptr<TPngImage>& source, StatusFn status)
    : source_slot_(&source), status_(std::move(status)) {}

TargetWriter::TargetWriter(const TPngImage& source, StatusFn status)
    : fixed_source_(&source), status_(std::move(status)) {}

// What render_ahead started: each target's bytes or error, and the source, mode and pixels they
// come from. The pieces read only what this holds.
struct TargetWriter::AheadRenders {
    AheadRenders(const TPngImage& source, ResampleMode render_mode, std::vector<Target> ahead)
        : source_image(&source), generation(source.generation()), mode(render_mode),
          pixels(source.Snapshot()), targets(std::move(ahead)), bytes(targets.size()),
          errors(targets.size()), taken(targets.size(), false),
          group(targets.size(), [this](std::size_t i) {
              try {
                  const TPngImage view(pixels);
                  const Target& target = targets[i];
                  bytes[i] =
                      render_shaped(view, nullptr, target.width, target.height, target.shape, mode)
                          .png;
              } catch (...) {
                  errors[i] = std::current_exception();
              }
          }) {}

    const TPngImage* source_image;
    std::uint64_t generation;
    ResampleMode mode;
    std::shared_ptr<const TPngImage::Content> pixels;
    std::vector<Target> targets;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<std::exception_ptr> errors;
    std::vector<bool> taken;
    // Last, so that it goes first: it waits for the pieces still running.
    TaskGroup group;
};

// The service and the renders ahead go first, so that their threads stop before anything they
// read could go.
TargetWriter::~TargetWriter() {
    service.reset();
    ahead_.reset();
}

void TargetWriter::render_ahead(const std::vector<Target>& targets) {
    ahead_.reset();
    const TPngImage* source = source_slot_ != nullptr ? source_slot_->get() : fixed_source_;
    if (vector || source == nullptr || source->Empty()) {
        return; // a missing source fails each target on its own step, as without this
    }
    std::vector<Target> pictures;
    for (const Target& target : targets) {
        if (target.kind == OutputKind::PresetPng) {
            pictures.push_back(target);
        }
    }
    ahead_ = std::make_unique<AheadRenders>(*source, options.mode, std::move(pictures));
    std::vector<std::size_t> largest_first(ahead_->targets.size());
    std::iota(largest_first.begin(), largest_first.end(), std::size_t{0});
    const auto area = [&](std::size_t i) {
        return std::int64_t{ahead_->targets[i].width} * ahead_->targets[i].height;
    };
    std::stable_sort(largest_first.begin(), largest_first.end(),
                     [&](std::size_t a, std::size_t b) { return area(a) > area(b); });
    for (const std::size_t i : largest_first) {
        ahead_->group.release(i);
    }
}

std::optional<std::vector<std::uint8_t>> TargetWriter::take_ahead(const Target& target) {
    if (!ahead_ || vector || options.mode != ahead_->mode) {
        return std::nullopt;
    }
    // A status line may have let the window load another picture, or change this one.
    const TPngImage* source = source_slot_ != nullptr ? source_slot_->get() : fixed_source_;
    if (source != ahead_->source_image || source == nullptr ||
        source->generation() != ahead_->generation) {
        return std::nullopt;
    }
    AheadRenders& a = *ahead_;
    for (std::size_t i = 0; i < a.targets.size(); ++i) {
        const Target& t = a.targets[i];
        if (a.taken[i] || t.path != target.path || t.width != target.width ||
            t.height != target.height || !same_shape(t.shape, target.shape)) {
            continue;
        }
        a.taken[i] = true;
        a.group.complete(i);
        if (a.errors[i]) {
            std::rethrow_exception(a.errors[i]);
        }
        return std::move(a.bytes[i]);
    }
    return std::nullopt;
}

const TPngImage& TargetWriter::current_source() const {
    const TPngImage* source = source_slot_ != nullptr ? source_slot_->get() : fixed_source_;
    if (source == nullptr) {
        throw Error("There is no source image");
    }
    return *source;
}

std::vector<TargetSize> RenderedSizes(const Target& target) {
    switch (target.kind) {
    case OutputKind::Png:
    case OutputKind::PresetPng:
    case OutputKind::Splash:
        return {{target.width, target.height}};
    case OutputKind::MultiSizeIcon:
    case OutputKind::Icns: {
        std::vector<TargetSize> sizes;
        for (const std::int32_t size : frame_sizes(target)) {
            sizes.push_back({size, size});
        }
        return sizes;
    }
    case OutputKind::Icon:
    case OutputKind::VectorDocument:
        break;
    }
    return {};
}

void TargetWriter::begin_run(const std::function<std::vector<TargetSize>()>& sizes) {
    run_sizes_.clear();
    if (!vector || vector->has_intrinsic_size() || options.mode != ResampleMode::Exact) {
        return;
    }
    for (const TargetSize& size : sizes()) {
        // A row without a valid size fails on its own step; it does not size the drawing.
        if (size.width >= 1 && size.height >= 1) {
            run_sizes_.push_back(size);
        }
    }
}

bool TargetWriter::has_source() const {
    return vector != nullptr ||
           (source_slot_ != nullptr ? source_slot_->get() : fixed_source_) != nullptr;
}

void TargetWriter::write(const Target& target) {
    if (source_file && identify_file(target.path) == source_file) {
        throw Error("Cannot create file \"" + escape_controls(target.path) +
                    "\". It is the source picture, which is never overwritten");
    }
    const std::vector<std::uint8_t> bytes = prepare(target);
    if (options.skip_unchanged && same_as_on_disk(target.path, bytes)) {
        return;
    }
    store(target.path, bytes);
}

std::vector<std::uint8_t> TargetWriter::prepare(const Target& target) {
    switch (target.kind) {
    case OutputKind::Png:
    case OutputKind::Splash:
    case OutputKind::PresetPng:
        // Checked before the status line as well, so that a missing source fails the step
        // before it shows anything.
        if (!vector) {
            current_source();
        }
        status_("Resizing " + target.path);
        if (stop_requested && stop_requested()) {
            throw RunStopped();
        }
        break;
    case OutputKind::Icon:
    case OutputKind::MultiSizeIcon:
    case OutputKind::Icns:
    case OutputKind::VectorDocument:
        break;
    }
    return render(target);
}

bool TargetWriter::same_as_on_disk(const std::string& path,
                                   const std::vector<std::uint8_t>& bytes) {
    const std::optional<FileStamp> stamp = stamp_file(path);
    if (!stamp || stamp->size != static_cast<std::int64_t>(bytes.size())) {
        return false; // the size alone tells most changed files without reading them
    }
    try {
        return read_whole_file(path, bytes.size()) == bytes;
    } catch (const Error&) {
        return false;
    }
}

// Dest is updated as RenderToFile updates it.
std::vector<std::uint8_t> TargetWriter::render(const Target& target) {
    switch (target.kind) {
    case OutputKind::Png:
        // The source is read only now: the status line may have let a new one be loaded.
        return render_png(target.width, target.height);
    case OutputKind::Icon:
        return render_icon();
    case OutputKind::MultiSizeIcon:
    case OutputKind::Icns:
        return render_container(target);
    case OutputKind::PresetPng: {
        if (std::optional<std::vector<std::uint8_t>> ahead = take_ahead(target)) {
            return std::move(*ahead);
        }
        const VectorSource* svg = drawn_vector();
        const TPngImage& source =
            svg != nullptr ? current_source() : exact_source(target.width, target.height);
        return render_shaped(source, svg, target.width, target.height, target.shape, options.mode)
            .png;
    }
    case OutputKind::Splash:
        return render_splash(target);
    case OutputKind::VectorDocument: {
        if (!vector) {
            throw Error("Only an SVG source has a vector document to write");
        }
        const std::string text = SvgWithoutCommentsOrInstructions(vector->text());
        return {text.begin(), text.end()};
    }
    }
    throw Error("Unknown output kind");
}

void TargetWriter::store(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Output pictures can be made again, so they skip the cost of a flush to disk.
    write_file_atomic(path, bytes, Durability::Fast);
}

const TPngImage& TargetWriter::exact_source(std::int32_t width, std::int32_t height) {
    if (!vector) {
        return current_source();
    }
    // A target of no valid size fails in the exact pipeline, with its own message.
    const TargetSize alone{std::max(1, width), std::max(1, height)};
    const TargetSize size = run_sizes_.empty() ? ExactDrawingSize(*vector, {&alone, 1})
                                               : ExactDrawingSize(*vector, run_sizes_);
    if (drawn_vector_ != vector || !(drawn_size_ == size)) {
        drawn_vector_.reset();
        exact_drawing_ = vector->Draw(size.width, size.height);
        drawn_vector_ = vector;
        drawn_size_ = size;
    }
    return exact_drawing_;
}

std::vector<std::uint8_t> TargetWriter::render_vector_png(std::int32_t width, std::int32_t height) {
    // Drawn in full before Dest is released, as a failing render leaves Dest as it was.
    RenderedTarget drawn = RenderVectorTarget(*vector, width, height, false);
    Dest.reset();
    Dest = std::move(drawn.image);
    return std::move(drawn.png);
}

std::vector<std::uint8_t> TargetWriter::render_splash(const Target& target) {
    SplashSpec spec;
    spec.width = target.width;
    spec.height = target.height;
    spec.background = target.splash.background;
    spec.logo_scale = target.splash.logo_scale;
    const Source logo =
        vector ? Source(vector)
               : Source(SourceKind::Png, std::make_shared<const TPngImage>(current_source()));
    return EncodePng(*RenderSplash(logo, spec, options.mode));
}

std::vector<std::uint8_t> TargetWriter::render_png(std::int32_t width, std::int32_t height) {
    if (vector && options.mode == ResampleMode::Smooth) {
        return render_vector_png(width, height);
    }
    const TPngImage& source = exact_source(width, height);
    if (service) {
        if (std::optional<RenderedTarget> ready =
                service->take(source, width, height, options.mode)) {
            Dest.reset();
            Dest = std::move(ready->image);
            return std::move(ready->png);
        }
    }
    return RenderIntoDest(source, Dest, width, height, options.mode);
}

std::vector<std::uint8_t> TargetWriter::render_icon() {
    // A job writes an icon right after the PNG of the same picture; only a nested command that
    // failed in between could have left Dest empty, and that is refused plainly.
    if (!Dest) {
        throw Error("There is no rendered image to save as an icon");
    }
    return EncodeIcon(*Dest);
}

const VectorSource* TargetWriter::drawn_vector() const {
    return options.mode == ResampleMode::Smooth ? vector.get() : nullptr;
}

std::vector<std::uint8_t> TargetWriter::render_container(const Target& target) {
    // A copy shares the pixels at no cost, and keeps every frame of one file from one picture
    // even when a status line lets the window load another.
    // The vector likewise: the pointer is held for the whole file.
    const std::vector<std::int32_t> sizes = frame_sizes(target);
    const std::shared_ptr<const VectorSource> svg =
        options.mode == ResampleMode::Smooth ? vector : nullptr;
    const std::int32_t largest = sizes.empty() ? 1 : *std::max_element(sizes.begin(), sizes.end());
    const TPngImage source = svg ? current_source() : exact_source(largest, largest);
    if (target.shape.flatten) {
        throw Error("An icon container keeps its alpha channel, so it cannot be flattened: " +
                    target.path);
    }
    // The frames render on the worker pool while the status lines below pump: the renderer holds
    // copies of what it reads, so a command run from a pump (a new filter, another source) cannot
    // change them under the workers, and every frame of the file comes from one mode.
    const FrameRenderer renderer = [svg, shape = target.shape,
                                    mode = options.mode](const TPngImage& from, std::int32_t size) {
        return render_shaped(from, svg.get(), size, size, shape, mode);
    };
    const std::vector<IconFrame> frames =
        RenderIconFramesOnWorkers(source, sizes, renderer, [&](std::int32_t size) {
            const std::string side = std::to_string(size);
            status_("Resizing " + target.path + " (" + side + " x " + side + ")");
        });
    return target.kind == OutputKind::Icns ? EncodeIcns(frames) : EncodeMultiSizeIcon(frames);
}

std::uint64_t TargetWriter::forecast(std::vector<ForecastTarget> targets,
                                     const SizeReader& read_size) {
    if (!service) {
        return 0;
    }
    const TPngImage* source = source_slot_ != nullptr ? source_slot_->get() : fixed_source_;
    if (vector) {
        // Smooth vector targets are drawn on the spot; an exact drawing whose size depends on
        // targets the run did not list is made at the first target.
        if (options.mode != ResampleMode::Exact ||
            (!vector->has_intrinsic_size() && run_sizes_.empty())) {
            return 0;
        }
        source = &exact_source(0, 0);
    }
    if (source == nullptr) {
        return 0;
    }
    return service->forecast(*source, std::move(targets), read_size, options.mode);
}

bool TargetWriter::is_current_forecast(std::uint64_t forecast) const {
    return !service || service->is_current_forecast(forecast);
}

std::optional<TargetSize> TargetWriter::forecast_size(const std::string& path) {
    return service ? service->forecast_size(path) : std::nullopt;
}

} // namespace tarnwick
