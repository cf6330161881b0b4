/*
 * Makes PNG fixtures and takes PNG files apart for the tests, using libpng and zlib directly. A
 * fixture's samples are packed into rows and written by libpng into a memory buffer, with library
 * errors brought back by a long jump. Chunk lists can be parsed from a file, changed and joined
 * again with fresh checksums. A separate decoder and a single-call compressor supply reference
 * results to compare against.
 */
#include "tests/raster/png_test_util.h"

#include <csetjmp>
#include <cstring>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

namespace tarnwick::testing {

namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

std::uint32_t get_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

// Carries borrowed pointers into write_protected. The vectors belong to write_fixture_png and must
// outlive the libpng calls, which read rows and append output through them.
struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t>* out = nullptr;
    std::vector<png_bytep>* rows = nullptr;
    const PngFixture* fixture = nullptr;
    std::vector<png_color>* palette = nullptr;
    png_color_16 trns{};
    std::vector<png_text>* texts = nullptr;
};

// The io pointer is the output vector that write_protected registered with png_set_write_fn.
void write_callback(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Output goes straight into memory, so there is nothing to flush.
void flush_callback(png_structp) {}

bool write_protected(WriteState& s) {
    // A libpng error jumps back here with a nonzero value and becomes a false return. Keep objects
    // with destructors out of this function: jumping past them is undefined behaviour, which is
    // why the buffers live in the caller.
    if (setjmp(png_jmpbuf(s.png)) != 0) {
        return false;
    }
    const PngFixture& fixture = *s.fixture;
    png_set_write_fn(s.png, s.out, write_callback, flush_callback);
    png_set_IHDR(s.png, s.info, fixture.width, fixture.height, fixture.bit_depth,
                 fixture.color_type, fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette->empty()) {
        png_set_PLTE(s.png, s.info, s.palette->data(), static_cast<int>(s.palette->size()));
    }
    // Palette alpha wins over a single transparent colour if a fixture sets both.
    if (!fixture.palette_alpha.empty()) {
        png_set_tRNS(s.png, s.info, fixture.palette_alpha.data(),
                     static_cast<int>(fixture.palette_alpha.size()), nullptr);
    } else if (fixture.trns) {
        png_set_tRNS(s.png, s.info, nullptr, 0, &s.trns);
    }
    if (!s.texts->empty()) {
        png_set_text(s.png, s.info, s.texts->data(), static_cast<int>(s.texts->size()));
    }
    // The palette, transparency and text set above go out with the info chunks, so they have to be
    // in place before this call.
    png_write_info(s.png, s.info);
    if (fixture.interlaced) {
        png_set_interlace_handling(s.png);
    }
    png_write_image(s.png, s.rows->data());
    png_write_end(s.png, s.info);
    return true;
}

// libpng requires that an error handler not return; the jump lands in write_protected.
void error_callback(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
// Replaces libpng's default handler, which would print warnings to stderr.
void warning_callback(png_structp, png_const_charp) {}

} // namespace

// Takes PNG colour type numbers: 2 is RGB, 4 is grey with alpha, 6 is RGBA. Grey (0) and palette
// (3) have one sample per pixel and fall to the default.
int channels_of(int color_type) {
    switch (color_type) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

std::vector<std::uint16_t> noise_samples(const PngFixture& fixture, std::uint32_t seed) {
    const std::size_t count = std::size_t{fixture.width} * fixture.height *
                              static_cast<std::size_t>(channels_of(fixture.color_type));
    std::vector<std::uint16_t> samples(count);
    std::uint32_t state = seed * 2654435761u + 1;
    // Keeps samples valid for the format: palette indices stay below the palette size, others
    // below 2 to the bit depth, so depth 4 gives 0 to 15. A palette fixture needs its palette
    // filled before this call, because the size is the divisor.
    const std::uint32_t limit = fixture.color_type == 3
                                    ? static_cast<std::uint32_t>(fixture.palette.size())
                                    : (1u << fixture.bit_depth);
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::uint16_t>((state >> 8) % limit);
    }
    return samples;
}

// Expects one 16-bit value per sample, row by row with channels interleaved, whatever the bit
// depth. A libpng failure is reported as a test failure and the bytes written so far are returned.
std::vector<std::uint8_t> write_fixture_png(const PngFixture& fixture) {
    const std::size_t channels = static_cast<std::size_t>(channels_of(fixture.color_type));
    const std::size_t row_bits =
        std::size_t{fixture.width} * channels * static_cast<std::size_t>(fixture.bit_depth);
    // Rows start on a byte boundary: five 2-bit samples need 10 bits and so take 2 bytes.
    const std::size_t row_bytes = (row_bits + 7) / 8;
    EXPECT_EQ(fixture.samples.size(), std::size_t{fixture.width} * fixture.height * channels);
    std::vector<std::uint8_t> pixels(row_bytes * fixture.height, 0);
    for (std::size_t y = 0; y < fixture.height; ++y) {
        std::uint8_t* row = pixels.data() + y * row_bytes;
        for (std::size_t i = 0; i < fixture.width * channels; ++i) {
            const std::uint16_t v = fixture.samples[y * fixture.width * channels + i];
            if (fixture.bit_depth == 16) {
                // PNG stores 16-bit samples high byte first.
                row[i * 2] = static_cast<std::uint8_t>(v >> 8);
                row[i * 2 + 1] = static_cast<std::uint8_t>(v);
            } else if (fixture.bit_depth == 8) {
                row[i] = static_cast<std::uint8_t>(v);
            } else {
                // Small samples fill each byte from the high end. At depth 2, sample 5 starts at
                // bit 10: byte 1, shift 8 - 2 - 2 = 4. The OR relies on the zeroed buffer and on
                // values that fit the depth; a larger one would spill into its neighbour.
                const std::size_t bit = i * static_cast<std::size_t>(fixture.bit_depth);
                const int shift = 8 - fixture.bit_depth - static_cast<int>(bit % 8);
                row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (v << shift));
            }
        }
    }
    std::vector<png_bytep> rows(fixture.height);
    for (std::size_t y = 0; y < fixture.height; ++y) {
        rows[y] = pixels.data() + y * row_bytes;
    }
    std::vector<png_color> palette;
    for (const auto& entry : fixture.palette) {
        palette.push_back({entry[0], entry[1], entry[2]});
    }
    // Keys and values alternate here, so text i sits at 2i and 2i + 1. The list must be complete
    // before pointers are taken, since growth can move the strings.
    std::vector<std::string> text_storage;
    for (const auto& [key, value] : fixture.texts) {
        text_storage.push_back(key);
        text_storage.push_back(value);
    }
    std::vector<png_text> texts(fixture.texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Even entries are written plain and odd ones compressed, so two texts already cover both
        // kinds.
        texts[i].compression = i % 2 == 0 ? PNG_TEXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_zTXt;
        texts[i].key = text_storage[i * 2].data();
        texts[i].text = text_storage[i * 2 + 1].data();
        texts[i].text_length = text_storage[i * 2 + 1].size();
    }

    std::vector<std::uint8_t> out;
    WriteState s;
    s.out = &out;
    s.rows = &rows;
    s.fixture = &fixture;
    s.palette = &palette;
    s.texts = &texts;
    if (fixture.trns) {
        // Grey and red share the first value; libpng uses the fields that match the colour type.
        s.trns.gray = (*fixture.trns)[0];
        s.trns.red = (*fixture.trns)[0];
        s.trns.green = (*fixture.trns)[1];
        s.trns.blue = (*fixture.trns)[2];
    }
    s.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, error_callback, warning_callback);
    s.info = png_create_info_struct(s.png);
    const bool ok = write_protected(s);
    // Runs after success and failure alike, as write_protected returns normally in both cases.
    png_destroy_write_struct(&s.png, &s.info);
    EXPECT_TRUE(ok) << "libpng could not write the fixture";
    return out;
}

std::vector<std::uint8_t> be32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Problems are recorded as test failures, not thrown. A missing signature gives an empty list and
// an overlong chunk ends the parse with those read before it, so callers should check the count
// before indexing.
std::vector<PngChunk> parse_chunks(const std::vector<std::uint8_t>& file) {
    std::vector<PngChunk> chunks;
    EXPECT_GE(file.size(), 8u);
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t pos = 8;
    // A chunk has 12 bytes besides its data: length, type and CRC, four each. The length field
    // counts the data alone.
    while (pos + 12 <= file.size()) {
        const std::uint32_t length = get_be32(file.data() + pos);
        if (pos + 12 + length > file.size()) {
            ADD_FAILURE() << "chunk runs past the end";
            return chunks;
        }
        PngChunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(file.data() + pos + 4), 4);
        chunk.data.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length));
        // The CRC covers type and data but not the length. A mismatch is reported, and the chunk
        // is still kept.
        const uLong crc = crc32(0L, file.data() + pos + 4, 4 + length);
        EXPECT_EQ(get_be32(file.data() + pos + 8 + length), crc) << "CRC of " << chunk.type;
        chunks.push_back(std::move(chunk));
        pos += 12 + length;
    }
    // A tail of 1 to 11 bytes is too short for a chunk, ends the loop and is caught here.
    EXPECT_EQ(pos, file.size()) << "bytes after the last chunk";
    return chunks;
}

// Chunk types and order are not checked, so irregular files can be built too. Each type must be
// exactly four characters, as the CRC length assumes it.
std::vector<std::uint8_t> build_png(const std::vector<PngChunk>& chunks) {
    std::vector<std::uint8_t> file(kSignature, kSignature + 8);
    for (const PngChunk& chunk : chunks) {
        const auto length = be32(static_cast<std::uint32_t>(chunk.data.size()));
        file.insert(file.end(), length.begin(), length.end());
        const std::size_t type_at = file.size();
        file.insert(file.end(), chunk.type.begin(), chunk.type.end());
        file.insert(file.end(), chunk.data.begin(), chunk.data.end());
        const uLong crc =
            crc32(0L, file.data() + type_at, static_cast<uInt>(4 + chunk.data.size()));
        const auto crc_bytes = be32(static_cast<std::uint32_t>(crc));
        file.insert(file.end(), crc_bytes.begin(), crc_bytes.end());
    }
    return file;
}

std::vector<std::uint8_t> insert_after_ihdr(const std::vector<std::uint8_t>& file,
                                            const PngChunk& chunk) {
    std::vector<PngChunk> chunks = parse_chunks(file);
    // Goes by position, not by name: the file must yield at least one chunk, and the first is
    // taken as the header.
    chunks.insert(chunks.begin() + 1, chunk);
    return build_png(chunks);
}

// On failure the result is empty and width and height keep the caller's values.
std::vector<std::uint8_t> decode_rgba_independently(const std::vector<std::uint8_t>& file,
                                                    std::uint32_t& width, std::uint32_t& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) {
        ADD_FAILURE() << "independent decode: " << image.message;
        return {};
    }
    // Must be set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format: four
    // bytes per pixel here. The row stride of 0 below means tightly packed rows.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << "independent decode: " << image.message;
        png_image_free(&image);
        return {};
    }
    width = image.width;
    height = image.height;
    return rgba;
}

// Level 7 with a 15-bit window and memory level 8 are part of the expected result, since the
// output is compared byte for byte.
std::vector<std::uint8_t> deflate_at_once(const std::vector<std::uint8_t>& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // A buffer of deflateBound size lets one Z_FINISH call complete the stream; the bound depends
    // on the settings, so it follows the init. The surplus is cut off afterwards.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace tarnwick::testing
