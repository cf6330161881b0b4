// Any byte string handed to the PNG loader either loads or raises our Error; a loaded image can
// be rendered and encoded without fault.
//
// Almost every mutation of a PNG breaks a chunk's CRC, which stops the loader at that chunk. So
// each input is loaded as it is and then, when that differs, once more with every chunk's CRC
// made right, which lets the mutations reach the chunk contents, the zlib stream and the pixels.
// That last form is also loaded from a file, which must give the same result as from memory: the
// file reader has its own buffering and learns the input's size another way. Each form is also
// loaded through libpng alone, with the fast path for common files off, and both loads must agree:
// the same failure text, or the same header, pixels and transparent colour.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "platform/error.h"
#include "raster/png_fast_read.h"
#include "raster/png_image.h"
#include "raster/render.h"

namespace {

std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

// The input with the CRC of every whole chunk after the signature recomputed.
std::vector<std::uint8_t> with_good_crcs(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out(data, data + size);
    std::size_t pos = 8;
    while (pos + 12 <= size) {
        const std::uint32_t length = read_be32(out.data() + pos);
        if (length > size - pos - 12) {
            break;
        }
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + pos + 4, length + 4);
        std::uint8_t* p = out.data() + pos + 8 + length;
        p[0] = static_cast<std::uint8_t>(crc >> 24);
        p[1] = static_cast<std::uint8_t>(crc >> 16);
        p[2] = static_cast<std::uint8_t>(crc >> 8);
        p[3] = static_cast<std::uint8_t>(crc);
        pos += 12 + length;
    }
    return out;
}

std::unique_ptr<tarnwick::TPngImage> load(const std::uint8_t* data, std::size_t size) {
    auto image = std::make_unique<tarnwick::TPngImage>();
    try {
        image->LoadFromMemory({data, size});
    } catch (const tarnwick::Error&) {
        return nullptr;
    }
    return image;
}

// A valid picture of the largest allowed size fits in 33 KB (a 1-bit 16384 x 16384 of one
// colour) and takes a second or so to load here; going on to show or render it would only
// measure how fast we touch a gigabyte, so the steps after the load get smaller pictures.
constexpr std::int64_t kMaxShownPixels = std::int64_t{1} << 22;
constexpr std::int64_t kMaxRenderedPixels = std::int64_t{1} << 20;

std::int64_t pixels_of(const tarnwick::TPngImage& image) {
    return static_cast<std::int64_t>(image.Width()) * image.Height();
}

void use(const tarnwick::TPngImage& image) {
    using namespace tarnwick;
    (void)image.GetTransparencyMode();
    (void)image.TransparentColor();
    if (pixels_of(image) <= kMaxShownPixels) {
        (void)image.ToRgba();
    }
    const std::uint8_t type = image.Header().color_type;
    if ((type == COLOR_RGB || type == COLOR_RGBALPHA) && image.Width() > 1 && image.Height() > 1 &&
        pixels_of(image) <= kMaxRenderedPixels) {
        try {
            auto composed = ComposeTarget(image, 7, 5);
            MemorySink sink;
            composed->SaveToSink(sink);
        } catch (const Error&) {
        }
    }
    // The smooth mode takes every kind and size that loads.
    if (!image.Empty() && pixels_of(image) <= kMaxRenderedPixels) {
        auto composed = ComposeTarget(image, 7, 5, ResampleMode::Smooth);
        MemorySink sink;
        composed->SaveToSink(sink);
    }
}

std::string make_work_file() {
    std::error_code ec;
    std::filesystem::path root = "/dev/shm";
    if (!std::filesystem::is_directory(root, ec)) {
        root = std::filesystem::temp_directory_path();
    }
    std::string templ = (root / "tarnwick-png-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return templ + "/input.png";
}

struct WorkFile {
    std::string path = make_work_file();
    ~WorkFile() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
    }
};

void compare_with_file(const std::vector<std::uint8_t>& bytes,
                       const tarnwick::TPngImage* from_memory) {
    static WorkFile work;
    std::FILE* f = std::fopen(work.path.c_str(), "wb");
    if (f == nullptr ||
        (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) ||
        std::fclose(f) != 0) {
        std::perror(work.path.c_str());
        std::abort();
    }
    tarnwick::TPngImage from_file;
    bool loaded = true;
    try {
        from_file.LoadFromFile(work.path);
    } catch (const tarnwick::Error&) {
        loaded = false;
    }
    bool same = loaded == (from_memory != nullptr);
    if (same && loaded) {
        const auto& a = from_file.Header();
        const auto& b = from_memory->Header();
        same =
            a.width == b.width && a.height == b.height && a.bit_depth == b.bit_depth &&
            a.color_type == b.color_type &&
            (pixels_of(from_file) > kMaxShownPixels || from_file.ToRgba() == from_memory->ToRgba());
    }
    if (!same) {
        std::fprintf(stderr, "the file and the memory loader disagree (file %s, memory %s)\n",
                     loaded ? "loaded" : "failed", from_memory ? "loaded" : "failed");
        std::abort();
    }
}

std::string outcome_of(const std::uint8_t* data, std::size_t size, tarnwick::TPngImage& image) {
    try {
        image.LoadFromMemory({data, size});
        return {};
    } catch (const tarnwick::Error& e) {
        return e.what();
    }
}

void compare_fast_with_libpng(const std::uint8_t* data, std::size_t size) {
    tarnwick::TPngImage fast;
    tarnwick::TPngImage slow;
    const std::string fast_error = outcome_of(data, size, fast);
    tarnwick::png_fast::set_enabled(false);
    const std::string slow_error = outcome_of(data, size, slow);
    tarnwick::png_fast::set_enabled(true);
    bool same = fast_error == slow_error && fast.Empty() == slow.Empty();
    if (same && !fast.Empty()) {
        const auto& a = fast.Header();
        const auto& b = slow.Header();
        same = a.width == b.width && a.height == b.height && a.bit_depth == b.bit_depth &&
               a.color_type == b.color_type &&
               fast.GetTransparencyMode() == slow.GetTransparencyMode() &&
               fast.TransparentColor() == slow.TransparentColor() &&
               (pixels_of(fast) > kMaxShownPixels || fast.ToRgba() == slow.ToRgba());
    }
    if (!same) {
        std::fprintf(stderr, "the fast path and libpng disagree (fast: %s; libpng: %s)\n",
                     fast_error.empty() ? "loaded" : fast_error.c_str(),
                     slow_error.empty() ? "loaded" : slow_error.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = load(data, size);
    if (image) {
        use(*image);
    }
    const std::vector<std::uint8_t> fixed = with_good_crcs(data, size);
    if (size > 0 && std::memcmp(fixed.data(), data, size) != 0) {
        image = load(fixed.data(), fixed.size());
        if (image) {
            use(*image);
        }
    }
    compare_fast_with_libpng(data, size);
    if (size > 0 && std::memcmp(fixed.data(), data, size) != 0) {
        compare_fast_with_libpng(fixed.data(), fixed.size());
    }
    compare_with_file(fixed, image.get());
    return 0;
}
