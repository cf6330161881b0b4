// Our own PNG writer over zlib. libpng's writer would choose a smaller zlib window for small
// images; the files we write must carry exactly the stream that deflateInit2(7, Z_DEFLATED, 15,
// 8, Z_DEFAULT_STRATEGY) makes of the Sub-filtered rows, so we write the chunks ourselves.
//
// All rows go into one deflate stream with Z_NO_FLUSH and a single Z_FINISH at the end. zlib's
// output depends only on the bytes fed and the settings, not on how the input or output is
// split between calls, so feeding a row at a time gives the same stream as feeding it at once.
// The IDAT split depends only on that stream: each chunk is filled to 65535 bytes.
//
// A large image is the exception: one zlib stream is one sequence that no two cores can share,
// and on a machine of many cores the whole batch would wait for it. Its filtered rows are cut into
// segments of whole rows; each is compressed as raw deflate at the same level, with the 32 KiB of
// filtered data before it as its dictionary, and ends with a sync flush (the last with the
// stream's end), so that the segments joined after one zlib header make one valid stream. The
// Adler-32 of the whole is combined from the segments'. The cut depends only on the image's row
// size and height, so the bytes do not depend on how many threads did the work.

#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <immintrin.h>
#include <optional>

#include <zlib.h>

#include "platform/error.h"
#include "platform/files.h"
#include "raster/png_codec.h"
#include "raster/png_image.h"
#include "raster/worker_pool.h"

namespace tarnwick {

namespace png_codec {

std::size_t written_channels(const TPngImage& image) {
    return image.Header().color_type == COLOR_RGBALPHA ? 4 : 3;
}

std::size_t filtered_row_bytes(const TPngImage& image) {
    return 1 + static_cast<std::size_t>(image.Width()) * written_channels(image);
}

namespace {

// Four RGBA pixels at a time: the colour bytes reordered from blue, green, red, the alpha bytes
// put beside them, and each byte less the same byte of the pixel to its left. Returns how many
// pixels it did; the caller does the rest, carrying `left` (the last pixel written, R G B A).
[[gnu::target("ssse3")]] std::size_t sub_filter_rgba_ssse3(const std::uint8_t* bgr,
                                                           const std::uint8_t* alpha,
                                                           std::size_t width, std::uint8_t* out,
                                                           std::uint8_t left[4]) {
    // 16 bytes are loaded for 12, so the last 2 pixels of the row are left to the caller.
    const std::size_t whole = width >= 6 ? (width - 2) / 4 * 4 : 0;
    const __m128i colours = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alphas =
        _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
    std::int32_t previous_word = 0;
    std::memcpy(&previous_word, left, 4);
    __m128i previous = _mm_cvtsi32_si128(previous_word);
    previous = _mm_slli_si128(previous, 12); // the pixel to the left of the first, in lane 3
    for (std::size_t x = 0; x < whole; x += 4) {
        const __m128i colour = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + x * 3)), colours);
        std::int32_t alpha_word = 0;
        std::memcpy(&alpha_word, alpha + x, 4);
        const __m128i pixels =
            _mm_or_si128(colour, _mm_shuffle_epi8(_mm_cvtsi32_si128(alpha_word), alphas));
        const __m128i lefts = _mm_alignr_epi8(pixels, previous, 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_sub_epi8(pixels, lefts));
        previous = pixels;
    }
    if (whole > 0) {
        const std::int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(previous, 12));
        std::memcpy(left, &last, 4);
    }
    return whole;
}

bool processor_has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

} // namespace

void sub_filter_pixels(const std::uint8_t* bgr, const std::uint8_t* alpha, std::size_t width,
                       std::uint8_t* out) {
    *out++ = 1;
    if (alpha != nullptr) {
        std::uint8_t left[4] = {0, 0, 0, 0};
        std::size_t done = 0;
        if (processor_has_ssse3()) {
            done = sub_filter_rgba_ssse3(bgr, alpha, width, out, left);
            out += done * 4;
        }
        for (std::size_t x = done; x < width; ++x) {
            const std::uint8_t pixel[4] = {bgr[x * 3 + 2], bgr[x * 3 + 1], bgr[x * 3], alpha[x]};
            for (int c = 0; c < 4; ++c) {
                out[c] = static_cast<std::uint8_t>(pixel[c] - left[c]);
                left[c] = pixel[c];
            }
            out += 4;
        }
    } else {
        std::uint8_t left[3] = {0, 0, 0};
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t pixel[3] = {bgr[x * 3 + 2], bgr[x * 3 + 1], bgr[x * 3]};
            for (int c = 0; c < 3; ++c) {
                out[c] = static_cast<std::uint8_t>(pixel[c] - left[c]);
                left[c] = pixel[c];
            }
            out += 3;
        }
    }
}

void sub_filter_row(const TPngImage& image, std::int32_t y, std::uint8_t* out) {
    sub_filter_pixels(image.Scanline(y),
                      image.Header().color_type == COLOR_RGBALPHA ? image.AlphaScanline(y)
                                                                  : nullptr,
                      static_cast<std::size_t>(image.Width()), out);
}

} // namespace png_codec

namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

void put_be32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// A chunk laid out as it goes to the file: length, type, payload, CRC of type and payload.
class ChunkBuffer {
public:
    explicit ChunkBuffer(std::size_t max_payload) : bytes_(8 + max_payload + 4) {}

    std::uint8_t* payload() { return bytes_.data() + 8; }

    void write(ByteSink& sink, const char (&type)[5], std::size_t payload_bytes) {
        put_be32(bytes_.data(), static_cast<std::uint32_t>(payload_bytes));
        std::memcpy(bytes_.data() + 4, type, 4);
        const uLong crc = crc32(0L, bytes_.data() + 4, static_cast<uInt>(4 + payload_bytes));
        put_be32(bytes_.data() + 8 + payload_bytes, static_cast<std::uint32_t>(crc));
        sink.write(std::span(bytes_.data(), 8 + payload_bytes + 4));
    }

private:
    std::vector<std::uint8_t> bytes_;
};

class Deflater {
public:
    Deflater() {
        if (deflateInit2(&stream_, png_codec::kZlibLevel, Z_DEFLATED, png_codec::kZlibWindowBits,
                         png_codec::kZlibMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw Error("Cannot start the zlib compressor");
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
};

} // namespace

namespace png_codec {

std::size_t split_rows_per_segment(std::size_t row_bytes, std::size_t height) {
    if (row_bytes == 0 || height < 2 || row_bytes * height < kSplitDeflateBytes) {
        return 0;
    }
    return (kSegmentBytes + row_bytes - 1) / row_bytes;
}

namespace {

// The header zlib writes for deflateInit2(7, Z_DEFLATED, 15, ...): a 32 KiB window, FLEVEL 3.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0xDA};

// One segment [begin, end) of `data` as raw deflate: primed with the data before it, ended with a
// sync flush, or for the last segment with the end of the stream.
std::vector<std::uint8_t> deflate_segment(const std::uint8_t* data, std::size_t begin,
                                          std::size_t end, bool last) {
    z_stream z{};
    if (deflateInit2(&z, kZlibLevel, Z_DEFLATED, -kZlibWindowBits, kZlibMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw Error("Cannot start the zlib compressor");
    }
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end_stream{z};
    if (begin > 0) {
        const std::size_t dictionary = std::min(kDictionaryBytes, begin);
        if (deflateSetDictionary(&z, data + begin - dictionary, static_cast<uInt>(dictionary)) !=
            Z_OK) {
            throw Error("zlib compression failed");
        }
    }
    const std::size_t input = end - begin;
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(input)) + 16);
    z.next_in = const_cast<Bytef*>(data + begin);
    z.avail_in = static_cast<uInt>(input);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const int rc = deflate(&z, flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            throw Error("zlib compression failed");
        }
        // A flush is complete when deflate left room in the output.
        if (last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) {
            break;
        }
        if (z.avail_out == 0) {
            const std::size_t used = out.size();
            out.resize(used * 2);
            z.next_out = out.data() + used;
            z.avail_out = static_cast<uInt>(out.size() - used);
        }
    }
    // Up to a few hundred segments of an image wait to be written; each keeps only its bytes.
    out.resize(z.total_out);
    out.shrink_to_fit();
    return out;
}

// The filtered rows of one large image and its segments, shared by the writer and the pool tasks
// it submitted, so that a task starting after the writer gave up still finds what it reads.
struct SplitJob {
    enum : int { kFree = 0, kClaimed = 1, kDone = 2 };
    struct Segment {
        std::atomic<int> state{kFree};
        std::vector<std::uint8_t> deflated;
        uLong adler = 0;
        std::exception_ptr error;
    };

    SplitJob(std::size_t row_bytes_, std::size_t height_, std::size_t rows_per_segment_)
        : row_bytes(row_bytes_), height(height_), rows_per_segment(rows_per_segment_),
          count((height_ + rows_per_segment_ - 1) / rows_per_segment_), rows(row_bytes_ * height_),
          segments(std::make_unique<Segment[]>(count)) {}

    bool claim(std::size_t k) {
        int expected = kFree;
        return segments[k].state.compare_exchange_strong(expected, kClaimed);
    }

    // Only by the thread that claimed segment k.
    void run(std::size_t k) noexcept {
        Segment& segment = segments[k];
        const std::size_t begin = k * rows_per_segment * row_bytes;
        const std::size_t end = std::min(height, (k + 1) * rows_per_segment) * row_bytes;
        try {
            segment.deflated = deflate_segment(rows.data(), begin, end, k + 1 == count);
            segment.adler = adler32(adler32(0L, Z_NULL, 0), rows.data() + begin,
                                    static_cast<uInt>(end - begin));
        } catch (...) {
            segment.error = std::current_exception();
        }
        segment.state.store(kDone);
        segment.state.notify_all();
    }

    // Segment k done, by this thread if nobody has started it.
    void complete(std::size_t k) {
        if (claim(k)) {
            run(k);
        }
        Segment& segment = segments[k];
        for (int state = segment.state.load(); state != kDone; state = segment.state.load()) {
            segment.state.wait(state);
        }
        if (segment.error) {
            std::rethrow_exception(segment.error);
        }
    }

    // Nothing more is wanted: segments not started yet are never started.
    void abandon() {
        for (std::size_t k = 0; k < count; ++k) {
            claim(k);
        }
    }

    const std::size_t row_bytes;
    const std::size_t height;
    const std::size_t rows_per_segment;
    const std::size_t count;
    std::vector<std::uint8_t> rows;
    std::unique_ptr<Segment[]> segments;
};

} // namespace

std::vector<std::uint8_t> split_deflate(const std::uint8_t* data, std::size_t bytes,
                                        std::size_t row_bytes, std::size_t rows_per_segment) {
    SplitJob job(row_bytes, bytes / row_bytes, rows_per_segment);
    std::memcpy(job.rows.data(), data, bytes);
    std::vector<std::uint8_t> out(std::begin(kZlibHeader), std::end(kZlibHeader));
    uLong adler = adler32(0L, Z_NULL, 0);
    for (std::size_t k = 0; k < job.count; ++k) {
        job.complete(k);
        const auto& segment = job.segments[k];
        out.insert(out.end(), segment.deflated.begin(), segment.deflated.end());
        const std::size_t begin = k * rows_per_segment * row_bytes;
        const std::size_t end = std::min(job.height, (k + 1) * rows_per_segment) * row_bytes;
        adler = adler32_combine(adler, segment.adler, static_cast<z_off_t>(end - begin));
    }
    std::uint8_t trailer[4];
    put_be32(trailer, static_cast<std::uint32_t>(adler));
    out.insert(out.end(), trailer, trailer + 4);
    return out;
}

struct ChunkStreamWriter::State {
    State(ByteSink& out, std::size_t row_bytes, std::size_t height, Deflate deflate)
        : sink(out), idat(kMaxIdatBytes) {
        if (const std::size_t rows_per_segment =
                deflate == Deflate::SplitWhenLarge ? split_rows_per_segment(row_bytes, height) : 0;
            rows_per_segment > 0) {
            split = std::make_shared<SplitJob>(row_bytes, height, rows_per_segment);
        } else {
            deflater.emplace();
        }
    }
    ~State() {
        if (split) {
            split->abandon();
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ByteSink& sink;
    std::optional<Deflater> deflater;
    std::shared_ptr<SplitJob> split;
    std::size_t rows_in = 0;
    std::size_t idat_used = 0; // split images: bytes waiting in the IDAT buffer
    ChunkBuffer idat;

    void reset_output() {
        deflater->stream().next_out = idat.payload();
        deflater->stream().avail_out = static_cast<uInt>(kMaxIdatBytes);
    }

    void run(int flush) {
        z_stream& z = deflater->stream();
        for (;;) {
            const int rc = deflate(&z, flush);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                throw Error("zlib compression failed");
            }
            if (z.avail_out == 0) {
                idat.write(sink, "IDAT", kMaxIdatBytes);
                reset_output();
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0) {
                return;
            }
        }
    }

    // Bytes of a split image's zlib stream, into IDAT chunks filled to the limit.
    void put(const std::uint8_t* bytes, std::size_t size) {
        while (size > 0) {
            const std::size_t n = std::min(size, kMaxIdatBytes - idat_used);
            std::memcpy(idat.payload() + idat_used, bytes, n);
            idat_used += n;
            bytes += n;
            size -= n;
            if (idat_used == kMaxIdatBytes) {
                idat.write(sink, "IDAT", kMaxIdatBytes);
                idat_used = 0;
            }
        }
    }

    void finish_split() {
        SplitJob& job = *split;
        put(kZlibHeader, sizeof kZlibHeader);
        uLong adler = adler32(0L, Z_NULL, 0);
        for (std::size_t k = 0; k < job.count; ++k) {
            job.complete(k);
            auto& segment = job.segments[k];
            put(segment.deflated.data(), segment.deflated.size());
            std::vector<std::uint8_t>().swap(segment.deflated);
            const std::size_t begin = k * job.rows_per_segment * job.row_bytes;
            const std::size_t end =
                std::min(job.height, (k + 1) * job.rows_per_segment) * job.row_bytes;
            adler = adler32_combine(adler, segment.adler, static_cast<z_off_t>(end - begin));
        }
        // Every segment is done; pool tasks still queued only find theirs claimed, so the rows
        // can go now rather than when the last of those tasks lets go of the job.
        std::vector<std::uint8_t>().swap(job.rows);
        std::uint8_t trailer[4];
        put_be32(trailer, static_cast<std::uint32_t>(adler));
        put(trailer, sizeof trailer);
        if (idat_used > 0) {
            idat.write(sink, "IDAT", idat_used);
        }
    }
};

ChunkStreamWriter::ChunkStreamWriter(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     std::uint8_t color_type, Deflate deflate)
    : state_(std::make_unique<State>(
          sink, 1 + static_cast<std::size_t>(width) * (color_type == COLOR_RGBALPHA ? 4 : 3),
          static_cast<std::size_t>(height), deflate)) {
    sink.write(kSignature);
    ChunkBuffer ihdr(13);
    std::uint8_t* p = ihdr.payload();
    put_be32(p, static_cast<std::uint32_t>(width));
    put_be32(p + 4, static_cast<std::uint32_t>(height));
    p[8] = 8; // bit depth: 16-bit sources keep only their high bytes
    p[9] = color_type;
    p[10] = 0; // deflate
    p[11] = 0; // adaptive filtering, here always Sub
    p[12] = 0; // no interlace
    ihdr.write(sink, "IHDR", 13);
    if (state_->deflater) {
        state_->reset_output();
    }
}

ChunkStreamWriter::~ChunkStreamWriter() = default;

bool ChunkStreamWriter::splits() const {
    return state_->split != nullptr;
}

void ChunkStreamWriter::write_row(const std::uint8_t* filtered, std::size_t bytes) {
    if (const std::shared_ptr<SplitJob>& job = state_->split) {
        const std::size_t y = state_->rows_in;
        if (y >= job->height || bytes != job->row_bytes) {
            throw Error("Rows do not match the image's header");
        }
        std::memcpy(job->rows.data() + y * job->row_bytes, filtered, bytes);
        state_->rows_in = y + 1;
        if (state_->rows_in % job->rows_per_segment == 0 || state_->rows_in == job->height) {
            const std::size_t k = y / job->rows_per_segment;
            SubmitToWorkerPool([job, k] {
                if (job->claim(k)) {
                    job->run(k);
                }
            });
        }
        return;
    }
    z_stream& z = state_->deflater->stream();
    z.next_in = const_cast<Bytef*>(filtered);
    z.avail_in = static_cast<uInt>(bytes);
    state_->run(Z_NO_FLUSH);
}

void ChunkStreamWriter::finish() {
    if (state_->split) {
        if (state_->rows_in != state_->split->height) {
            throw Error("Rows do not match the image's header");
        }
        state_->finish_split();
    } else {
        z_stream& z = state_->deflater->stream();
        z.next_in = nullptr;
        z.avail_in = 0;
        state_->run(Z_FINISH);
        const std::size_t pending = kMaxIdatBytes - z.avail_out;
        if (pending > 0) {
            state_->idat.write(state_->sink, "IDAT", pending);
        }
    }
    ChunkBuffer iend(0);
    iend.write(state_->sink, "IEND", 0);
}

} // namespace png_codec

namespace {

void save_to_sink(const TPngImage& image, ByteSink& sink, PngDeflate deflate) {
    const std::uint8_t color_type = image.Header().color_type;
    if (color_type != COLOR_RGB && color_type != COLOR_RGBALPHA) {
        throw Error("Only COLOR_RGBALPHA and COLOR_RGB images can be saved");
    }
    if (image.Empty()) {
        throw Error("An empty image cannot be saved");
    }
    png_codec::ChunkStreamWriter writer(sink, image.Width(), image.Height(), color_type, deflate);
    std::vector<std::uint8_t> row(png_codec::filtered_row_bytes(image));
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        png_codec::sub_filter_row(image, y, row.data());
        writer.write_row(row.data(), row.size());
    }
    writer.finish();
}

} // namespace

void TPngImage::SaveToSink(ByteSink& sink) const {
    save_to_sink(*this, sink, PngDeflate::SingleStream);
}

void TPngImage::SaveToFile(const std::string& path) const {
    AtomicFile file(path, Durability::Fast);
    SaveToSink(file);
    file.commit();
}

std::vector<std::uint8_t> EncodePng(const TPngImage& image, PngDeflate deflate) {
    MemorySink sink;
    save_to_sink(image, sink, deflate);
    return std::move(sink.bytes());
}

} // namespace tarnwick
