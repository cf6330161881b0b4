// Writes the seed corpora in fuzz/corpus/: small valid files of every kind each harness reads
// (the source readers' seeds come from source_seeds.cpp).
// The files are committed; run this again only to change them:
//     build/fuzz/fuzz/make_fuzz_seeds fuzz/corpus
//
// PNGs come from libpng's writer (every colour type and bit depth, interlaced or not, with tRNS,
// gAMA, text chunks and split IDATs), from our own writer and from zlib with its full window; table
// streams from the built-in defaults and from hand-built streams of the older versions and other
// column kinds; settings files from a real save of the form storage and a few variants of it.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "fuzz/seed_files.h"
#include "jobs/backup.h"
#include "platform/files.h"
#include "raster/png_image.h"
#include "settings/form_storage.h"
#include "settings/ini_file_storage.h"
#include "tables/default_tables.h"
#include "tables/recovery_copy.h"

namespace {

namespace fs = std::filesystem;
using seed_files::Bytes;
using seed_files::save;
using seed_files::save_text;

// ---- PNG ------------------------------------------------------------------------------------

struct PngKind {
    const char* name;
    // The PNG standard's numbers, which the table in make_png_seeds writes out plainly: 0 grey, 2
    // RGB, 3 palette, 4 grey with alpha, 6 RGBA.
    int color_type;
    int bit_depth;
    std::uint32_t width;
    std::uint32_t height;
    bool interlaced = false;
    // Set only for grey, RGB and palette kinds, since PNG does not allow tRNS beside an alpha
    // channel.
    bool trns = false;
    bool gamma = false;
    bool text = false;
    std::size_t idat_bytes = 8192; // libpng's compression buffer: small values split the IDAT
};

// libpng calls this many times with successive pieces of the file, so each piece is appended. The
// io pointer is the vector write_png passed to png_set_write_fn, which has to outlive the write
// struct.
void png_write_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Samples per pixel. Grey and palette share the default: a palette pixel is one index, whatever
// its colour expands to.
int channels(int color_type) {
    switch (color_type) {
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// Encodes one kind as a whole PNG in memory: metadata first, then rows of pseudo-random samples
// packed by hand to the bit depth, then the trailer. The generator starts from a fixed value, so
// the same kind gives the same samples on every run.
Bytes write_png(const PngKind& kind) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. Exiting at once means no partly written picture
    // reaches save().
    if (setjmp(png_jmpbuf(png)) != 0) {
        std::fprintf(stderr, "libpng failed on %s\n", kind.name);
        std::exit(1);
    }
    png_set_write_fn(png, &out, png_write_to_vector, nullptr);
    // An IDAT chunk is emitted each time this buffer fills. The 16 x 8 RGBA kind has 8 * (1 + 16 *
    // 4) = 520 bytes of filtered rows, and noise hardly compresses, so 64-byte pieces give it
    // several IDATs.
    png_set_compression_buffer_size(png, kind.idat_bytes);
    png_set_IHDR(png, info, kind.width, kind.height, kind.bit_depth, kind.color_type,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const int max_sample = (1 << kind.bit_depth) - 1;
    // A palette can't have more entries than the bit depth can index: depth 1 gives 2, depth 2
    // gives 4, and depths 4 and 8 stop at 6. Zero marks a kind without a palette, and the code
    // below tests for that.
    const int entries = kind.color_type == PNG_COLOR_TYPE_PALETTE ? std::min(max_sample + 1, 6) : 0;
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    for (int i = 0; i < entries; ++i) {
        palette.push_back({static_cast<png_byte>(i * 40), static_cast<png_byte>(255 - i * 30),
                           static_cast<png_byte>(i * 17)});
        // Entry 0 is fully transparent and the others fade from 205 down to 5 at entry 5. A
        // seventh entry would go below zero and wrap, so raising the cap of 6 means changing this
        // formula too.
        palette_alpha.push_back(static_cast<png_byte>(i == 0 ? 0 : 255 - i * 50));
    }
    if (entries > 0) {
        png_set_PLTE(png, info, palette.data(), entries);
    }
    // The single transparent colour for grey and RGB, scaled to the bit depth so that it stays in
    // range: at 8 bits, grey 85 or RGB (127, 0, 255).
    png_color_16 trans{};
    trans.gray = static_cast<png_uint_16>(max_sample / 3);
    trans.red = static_cast<png_uint_16>(max_sample / 2);
    trans.green = 0;
    trans.blue = static_cast<png_uint_16>(max_sample);
    if (kind.trns) {
        // tRNS has two forms: a palette takes one alpha per entry, the other types take one
        // colour. Passing null for the unused form keeps libpng from mixing them.
        png_set_tRNS(png, info, entries > 0 ? palette_alpha.data() : nullptr,
                     entries > 0 ? entries : 0, entries > 0 ? nullptr : &trans);
    }
    if (kind.gamma) {
        png_set_gAMA_fixed(png, info, 45455);
    }
    png_text texts[2] = {};
    if (kind.text) {
        texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[0].key = const_cast<char*>("Comment");
        texts[0].text = const_cast<char*>("seed");
        // The second text goes out as a compressed zTXt chunk, the first as plain tEXt, so a
        // reader meets both forms.
        texts[1].compression = PNG_TEXT_COMPRESSION_zTXt;
        texts[1].key = const_cast<char*>("Software");
        texts[1].text = const_cast<char*>("Tarnwick seed generator");
        png_set_text(png, info, texts, 2);
    }
    // Writes the chunks that precede the pixels, so the palette, transparency, gamma and text have
    // to be set before this call.
    png_write_info(png, info);
    if (kind.bit_depth == 16) {
        png_set_swap(png); // our samples are host-order 16-bit values
    }

    const std::size_t samples_per_row =
        kind.width * static_cast<std::size_t>(channels(kind.color_type));
    // libpng's own figure, rounded up to whole bytes: five 1-bit samples take one byte, with three
    // padding bits left zero.
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<Bytes> rows(kind.height, Bytes(row_bytes));
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < kind.height; ++y) {
        Bytes& row = rows[y];
        for (std::size_t s = 0; s < samples_per_row; ++s) {
            // Unsigned arithmetic wraps here by design. The value below comes from bit 16 upwards
            // because the low bits of such a generator repeat after short periods.
            seed = seed * 1103515245 + 12345;
            // With a palette the limit is its last index, not the largest sample the depth can
            // hold; an index past the palette would make the picture invalid.
            int limit = entries > 0 ? entries - 1 : max_sample;
            const int value =
                static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(limit + 1));
            if (kind.bit_depth == 16) {
                // Low byte first, the order png_set_swap turns into PNG's big-endian samples.
                // Multiplying by 257 keeps the low byte and adds it to the high one: 0x1234 is
                // stored as 0x34, 0x46.
                row[s * 2] = static_cast<png_byte>(value * 257 & 0xFF);
                row[s * 2 + 1] = static_cast<png_byte>((value * 257) >> 8 & 0xFF);
            } else if (kind.bit_depth == 8) {
                row[s] = static_cast<png_byte>(value);
            } else {
                // PNG packs small samples from the high bits down. At depth 2, sample 1 starts at
                // bit 2 and is shifted left by 8 - 2 - 2 = 4. The OR relies on the row having
                // started as zeros.
                const std::size_t bit = s * static_cast<std::size_t>(kind.bit_depth);
                const int shift = 8 - kind.bit_depth - static_cast<int>(bit % 8);
                row[bit / 8] |= static_cast<png_byte>(value << shift);
            }
        }
    }
    // These point into the vectors in rows, which must not be resized until png_write_image
    // returns.
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows) {
        pointers.push_back(row.data());
    }
    // Takes full-width rows for interlaced kinds as well; libpng picks out the pixels of each
    // Adam7 pass itself.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Appends one chunk: length, type, data, CRC. The length counts the data alone, while the CRC
// covers type and data, which is why start is taken after the length is written. IEND therefore
// has length 0 and a CRC over its four type letters.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    const auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(static_cast<std::uint32_t>(
        crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// 8-bit RGB or RGBA with every filter type in turn, compressed by zlib with its full 32 KiB window
// (libpng's writer shrinks the window of files this small): the files the loader's fast path
// decodes itself. The RGB one carries tRNS and gAMA.
Bytes write_filtered_png(int color_type, std::uint32_t width, std::uint32_t height) {
    const std::size_t channels = color_type == 6 ? 4 : 3;
    const std::size_t row_bytes = width * channels;
    Bytes raw;
    std::uint32_t seed = 777;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row begins with its filter type, 0 to 4 in turn, so ten rows use every filter
        // twice. The noise after it needs no actual filtering, because any bytes are valid
        // filtered data and simply decode to some picture.
        raw.push_back(static_cast<std::uint8_t>(y % 5));
        for (std::size_t i = 0; i < row_bytes; ++i) {
            seed = seed * 1103515245 + 12345;
            raw.push_back(static_cast<std::uint8_t>(seed >> 16));
        }
    }
    // Holds the worst case going in and the real size after compress2, hence the resize below.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) !=
        Z_OK) {
        std::exit(1);
    }
    packed.resize(packed_size);
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    for (const std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    // Bit depth 8, the colour type, then zeros for deflate, the standard filter set and no
    // interlacing.
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(color_type), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    // RGB only, as tRNS may not accompany an alpha channel. 0xB18F is 45455, the gamma write_png
    // also uses, and the transparent colour is three 16-bit samples: 10, 20, 30. Both chunks must
    // come before the first IDAT.
    if (color_type == 2) {
        put_chunk(out, "gAMA", {0, 0, 0xB1, 0x8F});
        put_chunk(out, "tRNS", {0, 10, 0, 20, 0, 30});
    }
    // The zlib stream is cut in the middle, so a reader has to join the two IDATs before it can
    // inflate them.
    put_chunk(out, "IDAT", Bytes(packed.begin(), packed.begin() + packed.size() / 2));
    put_chunk(out, "IDAT", Bytes(packed.begin() + packed.size() / 2, packed.end()));
    put_chunk(out, "IEND", {});
    return out;
}

void make_png_seeds(const fs::path& dir) {
    // After the size come interlaced, trns, gamma, text and the IDAT buffer size. Widths of 5 and
    // 7 leave padding bits at small depths, and 9 x 9 puts at least one pixel in each of the seven
    // Adam7 passes.
    const PngKind kinds[] = {
        {"gray1_5x3", 0, 1, 5, 3},
        {"gray2_5x3", 0, 2, 5, 3},
        {"gray4_5x3", 0, 4, 5, 3},
        {"gray8_5x3", 0, 8, 5, 3},
        {"gray16_3x2", 0, 16, 3, 2},
        {"gray8_trns_4x4", 0, 8, 4, 4, false, true},
        {"gray16_trns_3x3", 0, 16, 3, 3, false, true},
        {"gray1_interlaced_9x9", 0, 1, 9, 9, true},
        {"rgb8_5x3", 2, 8, 5, 3},
        {"rgb16_3x2", 2, 16, 3, 2},
        {"rgb8_trns_4x4", 2, 8, 4, 4, false, true},
        {"rgb8_gamma_4x4", 2, 8, 4, 4, false, false, true},
        {"rgb16_interlaced_9x9", 2, 16, 9, 9, true},
        {"rgb8_1x1", 2, 8, 1, 1},
        {"palette1_7x3", 3, 1, 7, 3},
        {"palette2_7x3", 3, 2, 7, 3},
        {"palette4_7x3", 3, 4, 7, 3, false, true},
        {"palette8_5x3_trns", 3, 8, 5, 3, false, true},
        {"palette4_interlaced_9x9", 3, 4, 9, 9, true},
        {"grayalpha8_5x3", 4, 8, 5, 3},
        {"grayalpha16_3x2", 4, 16, 3, 2},
        {"grayalpha8_interlaced_9x9", 4, 8, 9, 9, true},
        {"rgba8_5x3", 6, 8, 5, 3},
        {"rgba16_3x2", 6, 16, 3, 2},
        {"rgba8_interlaced_9x9", 6, 8, 9, 9, true},
        {"rgba8_gamma_text_4x3", 6, 8, 4, 3, false, false, true, true},
        {"rgba8_split_idat_16x8", 6, 8, 16, 8, false, false, false, false, 64},
        {"rgba8_1x1", 6, 8, 1, 1},
    };
    for (const PngKind& kind : kinds) {
        save(dir / (std::string(kind.name) + ".png"), write_png(kind));
    }

    // What this program writes itself: colour type 6, filter Sub on every row.
    tarnwick::TPngImage ours;
    ours.CreateBlank(tarnwick::COLOR_RGBALPHA, 8, 6, 4);
    for (std::int32_t y = 0; y < ours.Height(); ++y) {
        for (std::int32_t x = 0; x < ours.Width(); ++x) {
            // The terms fill separate bytes: x * 40 reaches 200 and y * 60 reaches 180, so neither
            // spills into the next. A larger canvas would need smaller steps.
            ours.SetPixels(x, y,
                           static_cast<tarnwick::ColorValue>(x * 40 | (y * 60) << 8 | 0x800000));
            ours.AlphaScanline(y)[x] = static_cast<std::uint8_t>(x * 50);
        }
    }
    save(dir / "own_writer_rgba8_6x4.png", tarnwick::EncodePng(ours));
    save(dir / "full_window_rgba8_every_filter_7x10.png", write_filtered_png(6, 7, 10));
    save(dir / "full_window_rgb8_every_filter_trns_gamma_9x5.png", write_filtered_png(2, 9, 5));
}

// ---- table streams ----------------------------------------------------------------------------

class Stream {
public:
    // Like the other writers, returns the stream itself, so a table reads as one chain in the
    // order of its bytes.
    Stream& raw(std::initializer_list<std::uint8_t> b) {
        bytes_.insert(bytes_.end(), b);
        return *this;
    }
    // Adds the characters alone; the caller writes any count or flag that goes before them.
    Stream& text(const std::string& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    // Lowest byte first, whatever the host's order. The unsigned cast makes negative numbers come
    // out as two's complement, as in i32, where -5 becomes FB FF FF FF.
    Stream& i16(std::int16_t v) {
        for (int i = 0; i < 2; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> (8 * i)));
        }
        return *this;
    }
    Stream& i32(std::int32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
        }
        return *this;
    }
    Stream& f64(double v) {
        // Copies the double's bit pattern, so that it can be shifted out byte by byte like an
        // integer.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        }
        return *this;
    }
    Stream& header(double version) { return text("Ver").f64(version); }
    // The name's length includes the zero byte added after it, so "type" is stored as 5. With an
    // 11-byte header and a 4-byte count, columns width, height and type bring a stream to 11 + 4 +
    // 14 + 15 + 13 = 57 bytes, the length at which make_table_seeds cuts the default resize
    // stream.
    Stream& column(std::int32_t size, std::int16_t code, const std::string& name) {
        return i32(size)
            .i16(code)
            .i16(static_cast<std::int16_t>(name.size() + 1))
            .text(name)
            .raw({0});
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// A copy of the default tables and two boxes, and one of empty tables and boxes.
void make_recovery_seeds(const fs::path& dir) {
    tarnwick::RecoveryCopy copy;
    // A fixed pid and fixed paths, not those of the running process, keep the seed the same from
    // run to run.
    copy.pid = 4242;
    copy.output_directory = "/home/user/Tarnwick/data";
    copy.base_directory = "/home/user/Tarnwick/data/Artwork";
    const auto resize = tarnwick::DefaultResizeTableStream();
    const auto file_types = tarnwick::DefaultFileTypeTableStream();
    copy.resize_table.assign(resize.begin(), resize.end());
    copy.file_type_table.assign(file_types.begin(), file_types.end());
    save(dir / "defaults.recovery", tarnwick::EncodeRecoveryCopy(copy));
    save(dir / "empty.recovery", tarnwick::EncodeRecoveryCopy(tarnwick::RecoveryCopy{}));
}

void make_table_seeds(const fs::path& dir) {
    const auto resize = tarnwick::DefaultResizeTableStream();
    const auto file_types = tarnwick::DefaultFileTypeTableStream();
    save(dir / "default_resizetable.dat", Bytes(resize.begin(), resize.end()));
    save(dir / "default_filetypes.dat", Bytes(file_types.begin(), file_types.end()));

    // Rows of the file-type table as an older writer (1.85, before the descriptor change) put
    // them, in capitals and another column order, with an empty cell and an empty string.
    Stream v185;
    v185.header(1.85).i32(3).column(21, 1, "EXT").column(4, 3, "TYPE").column(151, 1, "FILENAME");
    // Rows follow the columns directly, with no row count. Each cell starts with a flag byte: in
    // the second row EXT has flag 0 and nothing after it, while FILENAME has flag 1 and a count of
    // 0.
    v185.raw({1}).i32(4).text(".png").raw({1}).i32(7).raw({1}).i32(3).text("ab_");
    v185.raw({0}).raw({1}).i32(-5).raw({1}).i32(0);
    save(dir / "filetypes_v1_85_capitals.dat", v185.bytes());

    // Version 1.0: strings without a flag, zero-terminated inside their count.
    Stream v1;
    v1.header(1.0).i32(3).column(4, 3, "type").column(151, 1, "filename").column(21, 1, "ext");
    v1.raw({1}).i32(2).i32(6).text("VCL_\0\0").i32(5).text(".ico\0");
    v1.raw({1}).i32(0).i32(1).raw({0}).i32(0);
    save(dir / "filetypes_v1_0.dat", v1.bytes());

    // No header at all (version 0): no flag bytes before the values either.
    Stream v0;
    // The stream opens with the column count. The second row holds -1 and the largest 32-bit
    // integer, to try sizes at the edges of the range.
    v0.i32(3).column(4, 3, "width").column(4, 3, "height").column(4, 3, "type");
    v0.i32(16).i32(9).i32(1).i32(-1).i32(2147483647).i32(0);
    save(dir / "resizetable_v0.dat", v0.bytes());

    // Column kinds no table of ours has: a 16-bit string, a GUID, a blob, a 16-bit integer and an
    // unknown code, around the columns that do fill.
    Stream kinds;
    kinds.header(1.91)
        .i32(7)
        .column(4, 3, "width")
        .column(8, 20, "note")
        .column(38, 22, "guid")
        .column(0, 13, "data")
        .column(2, 2, "small")
        .column(3, 99, "odd")
        .column(4, 3, "height");
    // Cells differ by kind here: the 16-bit string counts units, so 2 is followed by four bytes,
    // the GUID cell is only a flag of 0, and the blob has a count but no flag.
    kinds.raw({1})
        .i32(10)
        .raw({1})
        .i32(2)
        .raw({'h', 0, 'i', 0})
        .raw({0})
        .i32(3)
        .raw({1, 2, 3})
        .raw({1, 7, 0})
        .raw({1, 1, 2, 3})
        .raw({1})
        .i32(20);
    // The fixed-size columns still carry their value bytes after a flag of 0, whereas the 16-bit
    // string stops at its flag. A reader that skipped the wrong amount would lose its place before
    // height.
    kinds.raw({0})
        .i32(0)
        .raw({0})
        .raw({1})
        .i32(0)
        .raw({})
        .i32(0)
        .raw({0, 0, 0})
        .raw({0, 0, 0, 0})
        .raw({0})
        .i32(0);
    save(dir / "resizetable_other_kinds.dat", kinds.bytes());

    // A 16-bit string column named like ours: its text fills the 8-bit column.
    Stream wide;
    wide.header(1.91).i32(2).column(4, 3, "type").column(150, 20, "filename");
    // Three 16-bit units: F, U+00E9 and 0xD83D, a high surrogate with no low half after it, so the
    // conversion also meets text that is not valid UTF-16.
    wide.raw({1}).i32(0).raw({1}).i32(3).raw({'F', 0, 0xE9, 0, 0x3D, 0xD8});
    save(dir / "filetypes_wide_filename.dat", wide.bytes());

    // The header and the column list only, and a stream cut inside its last row.
    save(dir / "resizetable_no_rows.dat", Bytes(resize.begin(), resize.begin() + 57));
    save(dir / "resizetable_cut_row.dat", Bytes(resize.begin(), resize.end() - 7));
}

// ---- settings files ----------------------------------------------------------------------------

class SeedWindow final : public tarnwick::WindowPlacement {
public:
    tarnwick::Placement placement{1, {-32000, -32000}, {-1, -1}, {120, 80, 1020, 700}};
    tarnwick::ShowState state = tarnwick::ShowState::Maximized;

    tarnwick::Placement GetPlacement() const override { return placement; }
    void SetPlacement(const tarnwick::Placement& p) override { placement = p; }
    tarnwick::ShowState GetShowState() const override { return state; }
    void SetShowState(tarnwick::ShowState s) override { state = s; }
    int ScreenPixelsPerInch() const override { return 96; }
    tarnwick::Size DesktopSize() const override { return {1920, 1080}; }
    bool PointOnMonitor(tarnwick::ScreenPoint p) const override {
        return p.x >= 0 && p.x < 1920 && p.y >= 0 && p.y < 1080;
    }
    std::string Edit1Text() const override { return "/home/user/out"; }
    // The setters for the two texts do nothing, so the saved file holds the fixed paths whatever
    // OnShow restores.
    void SetEdit1Text(const std::string&) override {}
    std::string Edit2Text() const override { return "/home/user/icons/"; }
    void SetEdit2Text(const std::string&) override {}
};

// Binary mode keeps the CR LF pairs as they are on disk. A file that can't be opened gives an
// empty string, not an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void make_ini_seeds(const fs::path& dir) {
    fs::create_directories(dir);
    // A real save: the ten keys in the order a new file receives them.
    const fs::path saved = dir / "saved_by_form_storage.ini";
    // A file left by an earlier run would otherwise be the one the storage opens. Removing a file
    // that isn't there is no error.
    fs::remove(saved);
    {
        // The block ends the life of the form, then the window, then the storage, before read_text
        // opens the file; the form refers to the other two, so they are declared first.
        tarnwick::IniFileStorage storage(saved.string());
        SeedWindow window;
        tarnwick::FormStorage form(storage, window);
        form.OnShow();
        (void)form.OnCloseQuery();
    }
    const std::string text = read_text(saved);

    save_text(dir / "bom_utf8.ini", "\xEF\xBB\xBF" + text + "[Other]\r\nName=caf\xC3\xA9\r\n");
    // Widens each byte to a 16-bit unit after the byte order mark, so S becomes 53 00. This is
    // right for ASCII only; other characters in the saved text would need a real conversion.
    Bytes utf16{0xFF, 0xFE};
    for (const char c : text) {
        utf16.push_back(static_cast<std::uint8_t>(c));
        utf16.push_back(0);
    }
    save(dir / "utf16le.ini", utf16);
    Bytes utf16be{0xFE, 0xFF};
    for (const char c : std::string("[Form1]\r\nShowCmd=2\r\nEdit1_Text=x\r\n")) {
        utf16be.push_back(0);
        utf16be.push_back(static_cast<std::uint8_t>(c));
    }
    save(dir / "utf16be.ini", utf16be);
    save_text(dir / "form_version_negative.ini", "[Form1]\r\nFormVersion=-1\r\nShowCmd=3\r\n");
    // Bare LF line ends, a section name in lower case and a flag value that is not a number.
    save_text(dir / "bad_integer.ini", "[form1]\nFlags=abc\nNormPos=1,2,3,4\n");
    // Two sections whose names differ only in case, numbers parted by blanks and stray commas, and
    // a lone 0xE9 byte that is not valid UTF-8.
    save_text(
        dir / "other_sections_comments.ini",
        "; kept as it is\n[Tools]\nPath=C:\\Tools\n\n[FORM1]\n  normpos = 10 20,900 ,,\n"
        "MinMaxPos=-1,-1,x,7\nPixelsPerInch=96\nEdit2_Text=caf\xE9\n#end\n[Form1]\nShowCmd=1\n");
    // Keys qualified by a screen size beside a plain one. 1920x1080 matches the desktop that
    // SeedWindow and the settings harness report; 800x600 does not.
    save_text(dir / "desktop_keys.ini",
              "[Form1]\r\nNormPos(1920x1080)=0,0,1920,1080\r\nNormPos=5,5,50,50\r\n"
              "MinMaxPos(800x600)=1,2,3,4\r\nShowCmd=6\r\n");
    save_text(dir / "empty.ini", "");
}

void make_manifest_seeds(const fs::path& dir) {
    using tarnwick::ManifestEntry;
    const std::string a(64, 'a'), b(64, 'b');
    tarnwick::Manifest manifest;
    manifest.root = "icons";
    save_text(dir / "no_files.json", tarnwick::manifest_to_json(manifest));
    manifest.files.push_back({"app.png", 439, a, b, 0644, 1798160406, 925390925});
    manifest.files.push_back({"res/drawable/read_only.PNG", 0, b, a, 0444, -1, 0});
    manifest.files.push_back({"caf\xC3\xA9/.hidden.png", 12, a, a, 07777, 0, 999999999});
    save_text(dir / "three_files.json", tarnwick::manifest_to_json(manifest));
    save_text(dir / "escapes.json",
              "{\"format\":\"tarnwick-backup\",\"version\":1,\"root\":\"a\\u0000b\",\"files\":[]}");
    // The journal: whole, not ended, and cut short in its last line.
    manifest.files.push_back({"n/caf\xE9.png", 5, b, b, 0600, 7, 8});
    // The entry just added has a name that is not valid UTF-8. It joins after the JSON seeds are
    // written, so only the journals contain it.
    const std::string journal = tarnwick::manifest_to_journal(manifest);
    save_text(dir / "journal_complete.jsonl", journal);
    manifest.complete = false;
    const std::string open = tarnwick::manifest_to_journal(manifest);
    save_text(dir / "journal_not_ended.jsonl", open);
    // Forty bytes is shorter than either 64-character string of the last entry, so the cut falls
    // inside that entry's line.
    save_text(dir / "journal_torn.jsonl", open.substr(0, open.size() - 40));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    make_png_seeds(root / "png_load");
    make_table_seeds(root / "table_stream");
    make_recovery_seeds(root / "recovery");
    make_ini_seeds(root / "ini");
    // Takes the corpus root, not a single harness's directory as the other calls do.
    seed_files::make_source_seeds(root);
    make_manifest_seeds(root / "manifest");
    return 0;
}
