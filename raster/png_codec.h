#pragma once

// The pieces of the PNG writer: the row filter and the chunk stream, for the renderer that makes
// a file's rows one at a time and for the benchmarks that time them on their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "raster/png_image.h"

namespace tarnwick::png_codec {

// The writer's zlib settings: deflateInit2(level 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY).
inline constexpr int kZlibLevel = 7;
inline constexpr int kZlibWindowBits = 15;
inline constexpr int kZlibMemLevel = 8;
// No IDAT payload is longer; each chunk is filled to this before the next one starts.
inline constexpr std::size_t kMaxIdatBytes = 65535;

// Images whose filtered rows come to at least this many bytes may be compressed in segments on
// several threads (see split_rows_per_segment, Deflate::SplitWhenLarge); smaller ones in one zlib
// stream, as always. The figure and the size the split costs are in docs/file-formats.md.
inline constexpr std::size_t kSplitDeflateBytes = std::size_t{1} << 20;
// A segment takes whole rows, as many as make at least this many bytes.
inline constexpr std::size_t kSegmentBytes = std::size_t{256} << 10;
// Each segment after the first starts with this much of the data before it as its dictionary,
// deflate's whole window, so that matches reach back as far as in one stream.
inline constexpr std::size_t kDictionaryBytes = std::size_t{32} << 10;

// Rows per segment for an image of `height` rows of `row_bytes` filtered bytes (filter byte
// included), or 0 when it is compressed as one stream. Depends on nothing but the two figures, so
// that the file is the same with any number of threads.
std::size_t split_rows_per_segment(std::size_t row_bytes, std::size_t height);

// The zlib stream of `data` (whole rows of `row_bytes`) in segments of `rows_per_segment` rows,
// compressed one after the other on this thread: what ChunkStreamWriter's IDAT data holds for
// such an image, for tests and the benchmark.
std::vector<std::uint8_t> split_deflate(const std::uint8_t* data, std::size_t bytes,
                                        std::size_t row_bytes, std::size_t rows_per_segment);

// Samples of one written pixel: 3 for colour type 2 (R, G, B), 4 for type 6 (R, G, B, A).
std::size_t written_channels(const TPngImage& image);

// The filter byte and the samples of one row as they go into the zlib stream.
std::size_t filtered_row_bytes(const TPngImage& image);

// Row y with filter type 1 (Sub): each byte minus the same sample of the pixel to its left
// (0 left of the first pixel), modulo 256, after the filter byte 1.
void sub_filter_row(const TPngImage& image, std::int32_t y, std::uint8_t* out);

// The same for `width` pixels as an image keeps them: colour as blue, green, red and, for RGBA,
// a separate alpha row. `out` gets 1 + width * 4 bytes (RGBA) or 1 + width * 3 (RGB, alpha null).
void sub_filter_pixels(const std::uint8_t* bgr, const std::uint8_t* alpha, std::size_t width,
                       std::uint8_t* out);

// How a writer's zlib stream is made (raster/png_image.h says when each is used).
using Deflate = PngDeflate;

// One PNG file of 8-bit colour type 2 or 6 going out to a sink: the signature and IHDR at once,
// then IDAT chunks as the zlib stream of the filtered rows fills them, IEND at finish(). Rows go
// into one deflate stream with Z_NO_FLUSH and a single Z_FINISH at the end; zlib's output
// depends only on the bytes fed and its settings, not on how they are split between calls.
//
// With Deflate::SplitWhenLarge, a large image (split_rows_per_segment) is compressed in segments
// instead: each segment is
// handed to the worker pool as soon as its rows are in, and finish() runs the segments no pool
// thread has started, then writes them in order as one zlib stream.
class ChunkStreamWriter {
public:
    ChunkStreamWriter(ByteSink& sink, std::int32_t width, std::int32_t height,
                      std::uint8_t color_type, Deflate deflate = Deflate::SingleStream);
    ~ChunkStreamWriter();
    ChunkStreamWriter(const ChunkStreamWriter&) = delete;
    ChunkStreamWriter& operator=(const ChunkStreamWriter&) = delete;

    // One filtered row, filter byte included.
    void write_row(const std::uint8_t* filtered, std::size_t bytes);
    void finish();

    // Whether this image's deflate is split into segments that run on the worker pool.
    bool splits() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tarnwick::png_codec
