#include "jobs/target_writer.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/files.h"
#include "raster/icon_export.h"
#include "raster/render.h"
#include "raster/render_service.h"
#include "raster/source.h"
#include "raster/splash.h"

namespace tarnwick {

TargetWriter::TargetWriter(const std::unique_ptr<TPngImage>& source, StatusFn status)
    : source_slot_(&source), status_(std::move(status)) {}

TargetWriter::TargetWriter(const TPngImage& source, StatusFn status)
    : fixed_source_(&source), status_(std::move(status)) {}

// The service goes first, so that its workers stop before anything they read could go.
TargetWriter::~TargetWriter() {
    service.reset();
}

const TPngImage& TargetWriter::current_source() const {
    const TPngImage* source = source_slot_ != nullptr ? source_slot_->get() : fixed_source_;
    if (source == nullptr) {
        throw Error("There is no source image");
    }
    return *source;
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
        // Checked before the status line as well, so that a missing source fails the step
        // before it shows anything.
        if (!vector) {
            current_source();
        }
        status_("Resizing " + target.path);
        break;
    case OutputKind::Icon:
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
    case OutputKind::Splash:
        return render_splash(target);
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
                service->Take(source, width, height, options.mode)) {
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
    return service->Forecast(*source, std::move(targets), read_size, options.mode);
}

bool TargetWriter::is_current_forecast(std::uint64_t forecast) const {
    return !service || service->IsCurrentForecast(forecast);
}

std::optional<TargetSize> TargetWriter::forecast_size(const std::string& path) {
    return service ? service->ForecastSize(path) : std::nullopt;
}

} // namespace tarnwick
