/*
 * Composes an output picture and flattens it into filtered rows, then compresses such a block in a
 * single zlib stream, so that callers can time the compression apart from the rendering.
 */
#include "bench/bench_floor.h"

#include <zlib.h>

#include "raster/png_codec.h"
#include "raster/render.h"

namespace tarnwick::bench {

std::vector<std::uint8_t> filtered_output(const TPngImage& source, std::int32_t width,
                                          std::int32_t height, ResampleMode mode) {
    const auto image = ComposeTarget(source, width, height, mode);
    const std::size_t row_bytes = png_codec::filtered_row_bytes(*image);
    std::vector<std::uint8_t> rows(row_bytes * static_cast<std::size_t>(image->Height()));
    for (std::int32_t y = 0; y < image->Height(); ++y) {
        // Row y starts at row_bytes * y, with no gap between rows, so the block can be deflated in
        // one call.
        png_codec::sub_filter_row(*image, y, rows.data() + row_bytes * static_cast<std::size_t>(y));
    }
    return rows;
}

std::size_t deflate_level7(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out) {
    z_stream z{};
    deflateInit2(&z, png_codec::kZlibLevel, Z_DEFLATED, png_codec::kZlibWindowBits,
                 png_codec::kZlibMemLevel, Z_DEFAULT_STRATEGY);
    // The resize comes before next_out is taken, since it may move the buffer. The buffer stays at
    // the bound's size; only the returned count tells how much of it is compressed data.
    out.resize(compressBound(static_cast<uLong>(input.size())));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

} // namespace tarnwick::bench
