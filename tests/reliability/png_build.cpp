/*
 * Builds PNG files and zlib streams in memory. png_file frames a ready zlib stream, such as
 * deflate_bytes or zero_stream returns, with png_chunk. Header values are written as given and not
 * compared with the payload, so a tiny stream can go with a huge declared picture.
 */
#include "tests/reliability/png_build.h"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace tarnwick::testing {

namespace {

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

} // namespace

std::vector<std::uint8_t> png_chunk(const std::string& type,
                                    const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, so it starts four bytes in; for
    // IEND it covers just the four type letters.
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), out.data() + 4, static_cast<uInt>(data.size() + 4));
    put_be32(out, static_cast<std::uint32_t>(crc));
    return out;
}

std::vector<std::uint8_t> png_file(std::uint32_t width, std::uint32_t height,
                                   std::uint8_t bit_depth, std::uint8_t color_type,
                                   const std::vector<std::uint8_t>& zlib) {
    std::vector<std::uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {bit_depth, color_type, 0, 0, 0});
    const auto append = [&](const std::vector<std::uint8_t>& chunk) {
        file.insert(file.end(), chunk.begin(), chunk.end());
    };
    append(png_chunk("IHDR", ihdr));
    // A stream of 70000 bytes becomes chunks of 65535 and 4465; an empty one yields no IDAT at
    // all.
    for (std::size_t pos = 0; pos < zlib.size(); pos += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, zlib.size() - pos);
        append(png_chunk("IDAT", {zlib.begin() + static_cast<long>(pos),
                                  zlib.begin() + static_cast<long>(pos + n)}));
    }
    append(png_chunk("IEND", {}));
    return file;
}

std::vector<std::uint8_t> deflate_bytes(const std::vector<std::uint8_t>& raw) {
    // compressBound gives the worst case; compress2 then lowers size to the bytes really used, and
    // the buffer is cut to that.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    packed.resize(size);
    return packed;
}

std::vector<std::uint8_t> zero_stream(std::uint64_t inflated_bytes) {
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
    }
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t left = inflated_bytes;
    int flush = Z_NO_FLUSH;
    // Z_FINISH goes with the last piece: 2.5 MiB takes rounds of 1, 1 and 0.5 MiB. A count of zero
    // still runs one round, which ends the stream properly.
    do {
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = n;
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means deflate may hold more, so it is drained before the next input
        // is set.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

} // namespace tarnwick::testing
