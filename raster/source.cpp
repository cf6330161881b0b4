/*
 * Turns a file or a block of memory into a Source, choosing the decoder from the first bytes.
 * OpenSource sniffs the head of the open file, hands a PNG to its own file loader and reads other
 * kinds whole under a size limit. Those bytes go on to OpenSourceFromMemory, which sniffs them
 * again, decodes them and puts the kind and name in front of the decoder's bare reason.
 */
#include "raster/source.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tarnwick {

namespace {

// Both the head read by OpenSource and the search for an SVG root stop here, so a root element
// that starts later in the file is not seen and the file counts as PNG.
constexpr std::size_t kSniffBytes = 4096;

bool looks_like_svg(std::span<const std::uint8_t> head) {
    std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    // The first character after a byte order mark and blanks must be '<'. Plain text that merely
    // mentions "<svg" is therefore not taken for a picture, and a blank or empty head gives npos.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '<') {
        return false;
    }
    // An XML declaration, comments or a DOCTYPE may come first; the root element is near.
    return text.find("<svg") != std::string_view::npos;
}

const char* kind_name(SourceKind kind) {
    switch (kind) {
    case SourceKind::Png:
        return "PNG";
    case SourceKind::Jpeg:
        return "JPEG";
    case SourceKind::Webp:
        return "WebP";
    case SourceKind::Svg:
        return "SVG";
    }
    return "";
}

Source decode(SourceKind kind, std::span<const std::uint8_t> bytes) {
    switch (kind) {
    case SourceKind::Jpeg:
        return Source(kind, std::make_shared<const TPngImage>(DecodeJpeg(bytes)));
    case SourceKind::Webp:
        return Source(kind, std::make_shared<const TPngImage>(DecodeWebp(bytes)));
    case SourceKind::Svg:
        return Source(std::shared_ptr<const VectorSource>(VectorSource::FromBytes(bytes)));
    case SourceKind::Png:
        break;
    }
    auto image = std::make_shared<TPngImage>();
    image->LoadFromMemory(bytes);
    return Source(kind, std::move(image));
}

// The rest of an open regular file, at most `limit` bytes (more is refused with EFBIG).
std::vector<std::uint8_t> read_all(int fd, const std::string& path, std::uint64_t limit,
                                   std::uint64_t expected) {
    // The size is checked before the reserve, so an oversized file costs no memory.
    if (expected > limit) {
        throw cannot_open_error(path, EFBIG);
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(expected));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw cannot_open_error(path, errno);
        }
        if (n == 0) {
            return bytes;
        }
        // The file can grow after its size was taken, so the limit is checked again for each
        // chunk, before the chunk is appended.
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            throw cannot_open_error(path, EFBIG);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

} // namespace

SourceKind SniffSource(std::span<const std::uint8_t> head) {
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return SourceKind::Jpeg;
    }
    // Bytes 4 to 7 hold the RIFF length and are not compared; "WEBP" at offset 8 separates the
    // format from other RIFF files.
    if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        return SourceKind::Webp;
    }
    if (looks_like_svg(head.first(std::min(head.size(), kSniffBytes)))) {
        return SourceKind::Svg;
    }
    return SourceKind::Png;
}

Source OpenSourceFromMemory(std::span<const std::uint8_t> bytes, const std::string& name) {
    const SourceKind kind = SniffSource(bytes);
    try {
        return decode(kind, bytes);
    } catch (const Error& e) {
        // With the name a.png, "Invalid PNG image. X" becomes "Invalid PNG file "a.png". X". A
        // text without that prefix is kept whole after the name.
        if (kind == SourceKind::Png) {
            if (name.empty()) {
                throw; // the PNG loader's own text
            }
            // Its memory text with the file's name, as LoadFromFile words it.
            const std::string_view text = e.what();
            constexpr std::string_view prefix = "Invalid PNG image. ";
            throw Error("Invalid PNG file \"" + name + "\". " +
                        std::string(text.starts_with(prefix) ? text.substr(prefix.size()) : text));
        }
        if (name.empty()) {
            throw Error(std::string("Invalid ") + kind_name(kind) + " image. " + e.what());
        }
        throw Error(std::string("Invalid ") + kind_name(kind) + " file \"" + name + "\". " +
                    e.what());
    } catch (const std::bad_alloc&) {
        throw Error(name.empty() ? std::string("Not enough memory to load the picture")
                                 : "Not enough memory to load \"" + name + "\"");
    }
}

Source OpenSource(const std::string& path) {
    struct stat st {};
    const UniqueFd fd = open_for_reading(path, &st);
    if (!S_ISREG(st.st_mode)) {
        throw Error("Cannot open file \"" + expand_file_name(path) + "\". Not a regular file");
    }
    std::uint8_t head[kSniffBytes];
    ssize_t got = 0;
    for (;;) {
        // Reading at an explicit offset leaves the descriptor's own position at the start, which
        // read_all relies on to get the whole file, head included.
        got = ::pread(fd.get(), head, sizeof head, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    if (got < 0) {
        throw cannot_open_error(path, errno);
    }
    const SourceKind kind = SniffSource({head, static_cast<std::size_t>(got)});
    if (kind == SourceKind::Png) {
        // The PNG loader reads the file itself, as it always has.
        auto image = std::make_shared<TPngImage>();
        image->LoadFromFile(path);
        return Source(kind, std::move(image));
    }
    const std::vector<std::uint8_t> bytes =
        read_all(fd.get(), path,
                 kind == SourceKind::Svg ? std::uint64_t{kMaxSvgBytes} : kMaxEncodedSourceBytes,
                 static_cast<std::uint64_t>(st.st_size));
    // The path serves as the name in messages.
    return OpenSourceFromMemory(bytes, path);
}

} // namespace tarnwick
