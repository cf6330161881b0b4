#include "raster/source.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "raster/xml_doctype.h"

namespace tarnwick {

namespace {

// Both the head read by OpenSource and the search for an SVG root stop here, so a root element
// that starts later in the file is not seen and the file counts as PNG.
constexpr std::size_t kSniffBytes = 4096;

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the prolog of an XML text ends: after the XML declaration, processing instructions,
// comments, a DOCTYPE with its internal subset and the blanks between them; nothing when the text
// ends inside one of them. A licence comment or a DOCTYPE of entities can run to many kilobytes,
// so the root element is not always near the start.
std::optional<std::size_t> xml_prolog_end(std::string_view text) {
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        while (pos < text.size() && is_xml_space(text[pos])) {
            ++pos;
        }
        const std::string_view rest = text.substr(pos);
        std::size_t end = std::string_view::npos;
        if (rest.starts_with("<?")) {
            end = text.find("?>", pos + 2);
            end = end == std::string_view::npos ? end : end + 2;
        } else if (rest.starts_with("<!--")) {
            end = text.find("-->", pos + 4);
            end = end == std::string_view::npos ? end : end + 3;
        } else if (rest.starts_with("<!DOCTYPE")) {
            DoctypeScan scan;
            for (std::size_t i = pos + 9; i < text.size(); ++i) {
                const DoctypeScan::At at = scan.step(text, i);
                if (at == DoctypeScan::At::End) {
                    end = i + 1;
                    break;
                }
                if (at == DoctypeScan::At::Unclosed) {
                    break;
                }
            }
        } else {
            return pos;
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        pos = end;
    }
}

bool looks_like_svg(std::span<const std::uint8_t> head) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    const std::optional<std::size_t> start = xml_prolog_end(text);
    if (!start || *start >= text.size() || text[*start] != '<') {
        return false;
    }
    // The root element: svg, with or without a namespace prefix.
    std::size_t name_end = *start + 1;
    while (name_end < text.size() && !is_xml_space(text[name_end]) && text[name_end] != '>' &&
           text[name_end] != '/') {
        ++name_end;
    }
    std::string_view name = text.substr(*start + 1, name_end - *start - 1);
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        name.remove_prefix(colon + 1);
    }
    if (name == "svg") {
        return true;
    }
    // Another root that holds an svg element near its start is handed to the SVG reader too,
    // which says what is wrong with it.
    return text.substr(*start, kSniffBytes).find("<svg") != std::string_view::npos;
}

// Whether bytes start as XML text does (after a byte order mark and blanks), which no PNG, JPEG or
// WebP file does.
bool starts_as_xml(std::span<const std::uint8_t> head) {
    std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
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
    if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        return SourceKind::Webp;
    }
    if (looks_like_svg(head)) {
        return SourceKind::Svg;
    }
    return SourceKind::Png;
}

Source OpenSourceFromMemory(std::span<const std::uint8_t> bytes, const std::string& name) {
    const SourceKind kind = SniffSource(bytes);
    try {
        return decode(kind, bytes);
    } catch (const Error& e) {
        if (kind == SourceKind::Png) {
            if (name.empty()) {
                throw; // the PNG loader's own text
            }
            // Its memory text with the file's name, as LoadFromFile words it.
            const std::string_view text = e.what();
            constexpr std::string_view prefix = "Invalid PNG image. ";
            throw Error("Invalid PNG file \"" + escape_controls(name) + "\". " +
                        std::string(text.starts_with(prefix) ? text.substr(prefix.size()) : text));
        }
        if (name.empty()) {
            throw Error(std::string("Invalid ") + kind_name(kind) + " image. " + e.what());
        }
        throw Error(std::string("Invalid ") + kind_name(kind) + " file \"" + escape_controls(name) +
                    "\". " + e.what());
    } catch (const std::bad_alloc&) {
        throw Error(name.empty() ? std::string("Not enough memory to load the picture")
                                 : "Not enough memory to load \"" + escape_controls(name) + "\"");
    }
}

Source OpenSource(const std::string& path) {
    struct stat st {};
    const UniqueFd fd = open_for_reading(path, &st);
    if (!S_ISREG(st.st_mode)) {
        throw cannot_open_error(path, kNotARegularFile);
    }
    std::uint8_t head[kSniffBytes];
    ssize_t got = 0;
    for (;;) {
        got = ::pread(fd.get(), head, sizeof head, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    if (got < 0) {
        throw cannot_open_error(path, errno);
    }
    const std::span<const std::uint8_t> first(head, static_cast<std::size_t>(got));
    const SourceKind kind = SniffSource(first);
    if (kind == SourceKind::Png && starts_as_xml(first) &&
        static_cast<std::uint64_t>(st.st_size) > first.size()) {
        // A prolog longer than the head: the whole text tells, and it is read for the SVG reader
        // anyway.
        const std::vector<std::uint8_t> bytes = read_all(
            fd.get(), path, std::uint64_t{kMaxSvgBytes}, static_cast<std::uint64_t>(st.st_size));
        if (SniffSource(bytes) == SourceKind::Svg) {
            return OpenSourceFromMemory(bytes, path);
        }
    }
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
    return OpenSourceFromMemory(bytes, path);
}

} // namespace tarnwick
