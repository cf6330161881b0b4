#include "raster/icon_container.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <numeric>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"
#include "raster/worker_pool.h"

namespace tarnwick {

namespace {

// Writes only the low 16 bits, low byte first, so 0x0102 becomes 02 01. Higher bits are dropped
// silently, which means a caller must have checked the range.
void put16le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16le(out, value & 0xFFFF);
    put16le(out, value >> 16);
}

void put32be(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::string quoted(std::string_view text) {
    return "\"" + escape_controls(text) + "\"";
}

// The encoders rely on this before they touch pixels: bitmap_resource takes the width as both
// dimensions and reads an alpha row for every scan line.
void check_frame(const IconFrame& frame, std::int32_t largest) {
    // The null test must stay first, since the later conditions dereference the image.
    if (frame.image == nullptr || frame.size < 1 || frame.size > largest ||
        frame.image->Width() != frame.size || frame.image->Height() != frame.size ||
        frame.image->Header().color_type != COLOR_RGBALPHA ||
        frame.image->Header().bit_depth != 8) {
        throw Error("An icon frame must be an 8-bit RGBA picture of 1 x 1 to " +
                    std::to_string(largest) + " x " + std::to_string(largest) + " pixels");
    }
}

// The frame's PNG as rendered, or made here when the frame came without one.
std::vector<std::uint8_t> frame_png(const IconFrame& frame) {
    return frame.png.empty() ? EncodePng(*frame.image) : frame.png;
}

// A frame below 256 as the bitmap resource of an ICO: the header with the doubled height (the
// colour rows and the mask rows together), the colour rows bottom row first with straight alpha,
// then the AND mask, which only readers without alpha support look at.
std::vector<std::uint8_t> bitmap_resource(const TPngImage& image) {
    const auto side = static_cast<std::uint32_t>(image.Width());
    const std::uint32_t color_bytes = 4 * side * side;
    // Mask rows hold one bit a pixel and are padded to whole 32-bit words: a side of 16 takes 4
    // bytes, a side of 48 takes (48 + 31) / 32 = 2 words, so 8 bytes.
    const std::uint32_t mask_row_bytes = 4 * ((side + 31) / 32);

    std::vector<std::uint8_t> out;
    out.reserve(40 + color_bytes + mask_row_bytes * side);
    put32le(out, 40);
    put32le(out, side);
    put32le(out, 2 * side);
    put16le(out, 1);  // planes
    put16le(out, 32); // bits a pixel
    put32le(out, 0);  // uncompressed
    // Counts the colour rows only; the mask is not included.
    put32le(out, color_bytes);
    // The resolution and palette fields stay 0 and complete the 40 bytes announced by the first
    // field.
    put32le(out, 0);
    put32le(out, 0);
    put32le(out, 0);
    put32le(out, 0);
    for (std::int32_t y = image.Height() - 1; y >= 0; --y) {
        // The picture keeps blue, green, red already, the order the bitmap wants.
        const std::uint8_t* bgr = image.Scanline(y);
        const std::uint8_t* alpha = image.AlphaScanline(y);
        for (std::uint32_t x = 0; x < side; ++x) {
            out.insert(out.end(), bgr + x * 3, bgr + x * 3 + 3);
            out.push_back(alpha[x]);
        }
    }
    // From here on, this is the start of the current mask row. The resize fills the mask with
    // zeros, so only fully transparent pixels need a bit set and the row padding is already right.
    std::size_t at = out.size();
    out.resize(at + std::size_t{mask_row_bytes} * side);
    for (std::int32_t y = image.Height() - 1; y >= 0; --y) {
        const std::uint8_t* alpha = image.AlphaScanline(y);
        for (std::uint32_t x = 0; x < side; ++x) {
            if (alpha[x] == 0) {
                // The leftmost pixel is the highest bit: x = 10 lands in byte 1 with 0x80 >> 2 =
                // 0x20.
                out[at + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
            }
        }
        at += mask_row_bytes;
    }
    return out;
}

} // namespace

std::vector<std::int32_t> ParseIconSizes(std::string_view list) {
    std::vector<std::int32_t> sizes;
    std::size_t start = 0;
    bool empty_item = false;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view item = trim_blanks(list.substr(start, comma - start));
        start = comma + 1;
        // A doubled or stray comma is more likely a size left out than one meant to be none.
        if (item.empty()) {
            empty_item = true;
            continue;
        }
        if (!std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            throw Error("Invalid icon size " + quoted(item) + ": sizes are whole numbers");
        }
        // Digits beyond the fourth cannot bring a number back into range, so they only need
        // counting, not converting.
        const std::string_view digits =
            item.substr(std::min(item.find_first_not_of('0'), item.size()));
        std::int32_t value = kMaxIcoSize + 1;
        if (digits.size() <= 4) {
            value = 0;
            for (const char c : digits) {
                value = value * 10 + (c - '0');
            }
        }
        if (value < 1 || value > kMaxIcoSize) {
            throw Error("Invalid icon size " + quoted(item) + ": sizes go from 1 to " +
                        std::to_string(kMaxIcoSize));
        }
        sizes.push_back(value);
    }
    if (sizes.empty()) {
        throw Error("The list of icon sizes is empty");
    }
    if (empty_item) {
        throw Error("Invalid list of icon sizes " + quoted(list) +
                    ": a size is missing between two commas or at an end");
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

RenderedTarget RenderExactFrame(const TPngImage& source, std::int32_t size) {
    return RenderTarget(source, size, size, false);
}

// Frames come out in the order of the sizes given, one for each, repeats included. The optional
// callback runs before its frame is rendered, and an exception from the renderer abandons the
// whole set.
std::vector<IconFrame> RenderIconFrames(const TPngImage& source,
                                        std::span<const std::int32_t> sizes,
                                        const FrameRenderer& render,
                                        const std::function<void(std::int32_t size)>& on_frame) {
    std::vector<IconFrame> frames;
    frames.reserve(sizes.size());
    for (const std::int32_t size : sizes) {
        if (on_frame) {
            on_frame(size);
        }
        RenderedTarget target = render(source, size);
        frames.push_back(IconFrame{size, std::move(target.image), std::move(target.png)});
    }
    return frames;
}

std::vector<IconFrame>
RenderIconFramesOnWorkers(const TPngImage& source, std::span<const std::int32_t> sizes,
                          const FrameRenderer& render,
                          const std::function<void(std::int32_t size)>& on_frame) {
    // Taken here, on the caller's thread: the pixels stay as they are now even if the caller's
    // picture is replaced while the frames render (on_frame may let the window load another).
    const std::shared_ptr<const TPngImage::Content> pixels = source.Snapshot();
    std::vector<RenderedTarget> rendered(sizes.size());
    // Each frame's own error, so that the one raised is the first in order, as when the frames
    // are rendered one after the other, whichever thread failed first.
    std::vector<std::exception_ptr> errors(sizes.size());
    TaskGroup group(sizes.size(), [&](std::size_t i) {
        try {
            const TPngImage view(pixels);
            rendered[i] = render(view, sizes[i]);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });
    std::vector<std::size_t> largest_first(sizes.size());
    std::iota(largest_first.begin(), largest_first.end(), std::size_t{0});
    std::stable_sort(largest_first.begin(), largest_first.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    for (const std::size_t i : largest_first) {
        group.release(i);
    }
    std::vector<IconFrame> frames;
    frames.reserve(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (on_frame) {
            on_frame(sizes[i]);
        }
        group.complete(i);
        if (errors[i]) {
            std::rethrow_exception(errors[i]);
        }
        frames.push_back(
            IconFrame{sizes[i], std::move(rendered[i].image), std::move(rendered[i].png)});
    }
    group.finish();
    return frames;
}

std::vector<std::uint8_t> EncodeMultiSizeIcon(std::span<const IconFrame> frames) {
    if (frames.empty()) {
        throw Error("An icon needs at least one frame");
    }
    // The frame count is stored in a 16-bit field.
    if (frames.size() > std::numeric_limits<std::uint16_t>::max()) {
        throw Error("An icon holds at most 65535 frames");
    }
    std::vector<std::vector<std::uint8_t>> resources;
    resources.reserve(frames.size());
    for (const IconFrame& frame : frames) {
        check_frame(frame, kMaxIcoSize);
        // Every reader since Windows Vista takes a PNG frame, and a 256 frame as a bitmap would be
        // over 256 KiB; older readers and several toolkits only take bitmaps, and never ask for
        // 256.
        resources.push_back(frame.size == kMaxIcoSize ? frame_png(frame)
                                                      : bitmap_resource(*frame.image));
    }

    // A 6-byte file header and a 16-byte directory entry for each frame precede the resources.
    std::size_t total = 6 + 16 * frames.size();
    for (const auto& resource : resources) {
        total += resource.size();
    }
    // Must come before the narrowing casts below: every resource length and offset is then known
    // to fit 32 bits.
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        throw Error("The icon would be larger than 4 GiB");
    }

    std::vector<std::uint8_t> out;
    out.reserve(total);
    put16le(out, 0);
    put16le(out, 1); // icon
    put16le(out, static_cast<std::uint32_t>(frames.size()));
    // Offsets count from the start of the file. With three frames the first resource sits at 6 +
    // 48 = 54; if it is a 16 pixel bitmap of 40 + 1024 + 64 = 1128 bytes, the second starts at
    // 1182.
    auto offset = static_cast<std::uint32_t>(6 + 16 * frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto side = static_cast<std::uint8_t>(frames[i].size % 256); // 0 stands for 256
        out.push_back(side);
        out.push_back(side);
        out.push_back(0); // colour count: not a palette image
        out.push_back(0);
        put16le(out, 1);  // planes
        put16le(out, 32); // bits a pixel
        const auto bytes = static_cast<std::uint32_t>(resources[i].size());
        put32le(out, bytes);
        put32le(out, offset);
        offset += bytes;
    }
    // Must follow the directory's order without gaps, or the offsets written there would point to
    // the wrong data.
    for (const auto& resource : resources) {
        out.insert(out.end(), resource.begin(), resource.end());
    }
    return out;
}

// Entries may share a size, so each size is listed once; EncodeIcns can use one frame for several
// entries.
std::vector<std::int32_t> IcnsSizes() {
    std::vector<std::int32_t> sizes;
    for (const IcnsEntry& entry : kIcnsEntries) {
        sizes.push_back(entry.size);
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

// The entry table decides content and order: each entry takes the first frame of its size, a
// missing size is an error, and frames of other sizes are ignored.
std::vector<std::uint8_t> EncodeIcns(std::span<const IconFrame> frames) {
    std::vector<std::vector<std::uint8_t>> pngs;
    std::size_t total = 8;
    for (const IcnsEntry& entry : kIcnsEntries) {
        const auto frame = std::find_if(frames.begin(), frames.end(),
                                        [&](const IconFrame& f) { return f.size == entry.size; });
        if (frame == frames.end()) {
            throw Error("The ICNS needs a frame of " + std::to_string(entry.size) + " x " +
                        std::to_string(entry.size) + " pixels");
        }
        check_frame(*frame, entry.size);
        pngs.push_back(frame_png(*frame));
        total += 8 + pngs.back().size();
    }
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        throw Error("The ICNS would be larger than 4 GiB");
    }

    std::vector<std::uint8_t> out;
    out.reserve(total);
    for (const char c : {'i', 'c', 'n', 's'}) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    // The length covers the whole file, including these first 8 bytes.
    put32be(out, static_cast<std::uint32_t>(total));
    for (std::size_t i = 0; i < kIcnsEntries.size(); ++i) {
        for (const char c : kIcnsEntries[i].type) {
            out.push_back(static_cast<std::uint8_t>(c));
        }
        // An entry's length includes its own 8-byte header, so a PNG of 1000 bytes is recorded as
        // 1008.
        put32be(out, static_cast<std::uint32_t>(8 + pngs[i].size()));
        out.insert(out.end(), pngs[i].begin(), pngs[i].end());
    }
    return out;
}

void SaveMultiSizeIconFile(std::span<const IconFrame> frames, const std::string& path) {
    // Encoding finishes before the write begins, so a rejected frame leaves the file at the path
    // untouched.
    const std::vector<std::uint8_t> bytes = EncodeMultiSizeIcon(frames);
    write_file_atomic(path, bytes, Durability::Fast);
}

void SaveIcnsFile(std::span<const IconFrame> frames, const std::string& path) {
    const std::vector<std::uint8_t> bytes = EncodeIcns(frames);
    write_file_atomic(path, bytes, Durability::Fast);
}

} // namespace tarnwick
