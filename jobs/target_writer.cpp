#include "jobs/target_writer.h"

#include "platform/error.h"
#include "platform/files.h"
#include "raster/icon_container.h"
#include "raster/icon_export.h"
#include "raster/render.h"
#include "raster/render_service.h"

namespace tarnwick {

namespace {

// The picture of a shaped target: the source fitted into the padded box, then shaped. A plain
// shape is the plain render, byte for byte.
RenderedTarget render_shaped(const TPngImage& source, std::int32_t width, std::int32_t height,
                             const IconShape& shape, ResampleMode mode) {
    if (shape.plain()) {
        return RenderTarget(source, width, height, false, nullptr, mode);
    }
    const PaddedBox box = PaddedBoxOf(width, height, shape.padding);
    const RenderedTarget fitted = RenderTarget(source, box.width, box.height, false, nullptr, mode);
    RenderedTarget shaped;
    shaped.image = ApplyIconShape(*fitted.image, width, height, shape);
    shaped.png = EncodePng(*shaped.image);
    return shaped;
}

} // namespace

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

bool TargetWriter::has_source() const {
    return (source_slot_ != nullptr ? source_slot_->get() : fixed_source_) != nullptr;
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
    case OutputKind::PresetPng:
        // Checked before the status line as well, so that a missing source fails the step
        // before it shows anything.
        current_source();
        status_("Resizing " + target.path);
        break;
    case OutputKind::Icon:
    case OutputKind::MultiSizeIcon:
    case OutputKind::Icns:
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
        // Read only now: the status line may have let a new source be loaded.
        return render_png(current_source(), target.width, target.height);
    case OutputKind::Icon:
        return render_icon();
    case OutputKind::MultiSizeIcon:
    case OutputKind::Icns:
        return render_container(target);
    case OutputKind::PresetPng:
        return render_shaped(current_source(), target.width, target.height, target.shape,
                             options.mode)
            .png;
    }
    throw Error("Unknown output kind");
}

void TargetWriter::store(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Output pictures can be made again, so they skip the cost of a flush to disk.
    write_file_atomic(path, bytes, Durability::Fast);
}

std::vector<std::uint8_t> TargetWriter::render_png(const TPngImage& source, std::int32_t width,
                                                   std::int32_t height) {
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

std::vector<std::uint8_t> TargetWriter::render_container(const Target& target) {
    // A copy shares the pixels at no cost, and keeps every frame of one file from one picture
    // even when a status line lets the window load another.
    const TPngImage source = current_source();
    std::vector<std::int32_t> sizes = target.sizes;
    if (target.kind == OutputKind::Icns) {
        sizes = IcnsSizes();
    } else if (sizes.empty()) {
        sizes.assign(kDefaultIcoSizes.begin(), kDefaultIcoSizes.end());
    }
    if (target.shape.flatten) {
        throw Error("An icon container keeps its alpha channel, so it cannot be flattened: " +
                    target.path);
    }
    const FrameRenderer renderer = [&](const TPngImage& from, std::int32_t size) {
        return render_shaped(from, size, size, target.shape, options.mode);
    };
    const std::vector<IconFrame> frames =
        RenderIconFrames(source, sizes, renderer, [&](std::int32_t size) {
            const std::string side = std::to_string(size);
            status_("Resizing " + target.path + " (" + side + " x " + side + ")");
        });
    return target.kind == OutputKind::Icns ? EncodeIcns(frames) : EncodeMultiSizeIcon(frames);
}

std::uint64_t TargetWriter::forecast(std::vector<ForecastTarget> targets,
                                     const SizeReader& read_size) {
    const TPngImage* source = source_slot_ != nullptr ? source_slot_->get() : fixed_source_;
    if (!service || source == nullptr) {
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
