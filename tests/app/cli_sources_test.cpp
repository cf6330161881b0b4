// tarnwick-batch over every source kind: SVG, JPEG and WebP files made here, through render,
// table and dir in both filters, compared byte for byte with what the raster functions make of
// the same source.

#include <cstdlib>
#include <filesystem>
#include <jpeglib.h>
#include <string>
#include <vector>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include "raster/icon_export.h"
#include "raster/render.h"
#include "raster/source.h"
#include "raster/splash.h"
#include "raster/svg_source.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"
#include "tests/app/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Makes one word for a POSIX shell. Nothing can be escaped inside single quotes, so a quote closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out(1, '\'');
    for (char c : text) {
        if (c == '\'') {
            out.append("'\\''");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

// Builds a small RGB picture whose samples change along both axes, so that a shifted or wrongly
// scaled result differs. JPEG loses detail, which does no harm: the tool and the expected value
// decode the same file.
Bytes encode_jpeg(int width, int height) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before the compressor is created, because creating it can
    // already report an error.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    // libjpeg allocates the buffer itself and may replace it as it grows; out and out_size are
    // final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that has to be set first.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    // jpeg_write_scanlines advances next_scanline; the loop has no counter of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        const auto y = static_cast<std::size_t>(cinfo.next_scanline);
        for (std::size_t x = 0; x < row.size(); ++x) {
            // Here x counts samples, not pixels: sample 10 of row 3 is (290 + 159) % 256 = 193.
            row[x] = static_cast<JSAMPLE>((x * 29 + y * 53) % 256);
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(out, out + out_size);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not release the memory destination's buffer; it came from
    // malloc and belongs to the caller.
    std::free(out);
    return bytes;
}

// The pattern runs through all four channels, so alpha varies from pixel to pixel as well and
// blending is put to the test.
Bytes encode_webp_lossless(int width, int height) {
    Bytes rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        // The i / 7 term breaks the regular step of 37: byte 7 is (259 + 1) % 256 = 4.
        rgba[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
    }
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    Bytes bytes(out, out + size);
    // The buffer belongs to libwebp's allocator, so it goes back through WebPFree once its bytes
    // are copied.
    WebPFree(out);
    return bytes;
}

// A stroke on a half pixel and a gradient with transparency, so that a resampled bitmap and a
// drawing at the size differ.
const char* const kSquareSvg =
    R"~(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">)~"
    R"~(<defs><linearGradient id="g"><stop offset="0" stop-color="#f00" stop-opacity="0.2"/>)~"
    R"~(<stop offset="1" stop-color="#00f"/></linearGradient></defs>)~"
    R"~(<rect x="2" y="2" width="36" height="36" fill="url(#g)"/>)~"
    R"~(<path d="M4.5 4.5 L35.5 20" stroke="#080" stroke-width="1"/></svg>)~";
// No size of its own: only the aspect of its viewBox.
const char* const kWideSvg =
    R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20">)~"
    R"~(<circle cx="15" cy="10" r="9" fill="#c30" fill-opacity="0.7"/></svg>)~";

// The name appears in failure traces; the file is looked up in the fixture's folder, where SetUp
// must have written it.
struct SourceCase {
    const char* name;
    const char* file;
};
const SourceCase kSources[] = {
    {"svg with a size", "square.svg"},
    {"svg with a viewBox only", "wide.svg"},
    {"jpeg", "photo.jpg"},
    {"webp lossless with alpha", "logo.webp"},
};

// GoogleTest builds a new fixture for each test, so every test starts with the four sources in an
// empty folder of its own and cannot see another test's output.
class CliSources : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(dir_.file("square.svg"), kSquareSvg);
        write_text(dir_.file("wide.svg"), kWideSvg);
        write_bytes(dir_.file("photo.jpg"), encode_jpeg(45, 31));
        write_bytes(dir_.file("logo.webp"), encode_webp_lossless(23, 29));
    }

    std::string source(const char* file) const { return dir_.file(file); }

    // What each target is made of: a vector drawn at the target's size in the smooth mode, the
    // exact pipeline over DrawForExact for the run's sizes, or the decoded bitmap.
    static Bytes expected(const std::string& path, ResampleMode mode, TargetSize target,
                          const std::vector<TargetSize>& run) {
        const Source source = OpenSource(path);
        // A bitmap has one path for both filters and does not depend on the other sizes of the
        // run.
        if (!source.is_vector()) {
            return RenderToBytes(*source.bitmap(), target.width, target.height, mode);
        }
        if (mode == ResampleMode::Smooth) {
            return RenderVectorTarget(*source.vector(), target.width, target.height, false).png;
        }
        // The drawing is made once for the whole run and then resampled, so the result for one
        // target can change with the other sizes. Callers must pass exactly the sizes the tool was
        // given, or the bytes may differ.
        return RenderToBytes(DrawForExact(*source.vector(), run), target.width, target.height,
                             ResampleMode::Exact);
    }

    TempDir dir_;
};

const ResampleMode kModes[] = {ResampleMode::Exact, ResampleMode::Smooth};

TEST_F(CliSources, RenderTakesEveryKindInBothFilters) {
    for (const SourceCase& c : kSources) {
        for (const ResampleMode mode : kModes) {
            // One square target and one that is not, so that fitting a source of another shape is
            // covered too.
            for (const TargetSize size : {TargetSize{16, 16}, TargetSize{37, 20}}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::string(ResampleModeName(mode)) +
                             ", " + std::to_string(size.width) + " x " +
                             std::to_string(size.height));
                // Every round writes to this same path.
                const std::string out = dir_.file("out.png");
                const Result r = run_tool({"render", source(c.file), std::to_string(size.width),
                                           std::to_string(size.height), out, "--filter",
                                           std::string(ResampleModeName(mode))});
                // Stops at a failed run; otherwise the comparison below could read the picture
                // left by the round before.
                ASSERT_EQ(r.code, 0) << r.err;
                EXPECT_EQ(read_bytes(out), expected(source(c.file), mode, size, {size}));
            }
        }
    }
}

// Rebuilds from the built-in tables the list of files the tool should write, then checks each of
// them for every source and filter.
TEST_F(CliSources, TableTakesEveryKindInBothFilters) {
    // The built-in rows, as the tool reads them without table files.
    const auto table = MakeResizeTable();
    const auto types = MakeFileTypeTable();
    struct Row {
        std::string name;
        TargetSize size;
        bool icon;
    };
    std::vector<Row> rows;
    // Sizes of all rows, gathered before any comparison because the exact mode's drawing is chosen
    // for the whole run.
    std::vector<TargetSize> run;
    for (table->First(); !table->Eof(); table->Next()) {
        const std::int32_t width = table->FieldByName("width").AsInteger();
        const std::int32_t height = table->FieldByName("height").AsInteger();
        const std::int32_t type = table->FieldByName("type").AsInteger();
        // Locate also moves the table to the matching row, which the filename lookup below reads.
        ASSERT_TRUE(types->Locate("type", CellValue{type}));
        rows.push_back({types->FieldByName("filename").AsString() + std::to_string(width) + "x" +
                            std::to_string(height),
                        {width, height},
                        type == 2});
        run.push_back({width, height});
    }
    // With no rows the loops below would check nothing and still pass.
    ASSERT_FALSE(rows.empty());

    for (const SourceCase& c : kSources) {
        for (const ResampleMode mode : kModes) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::string(ResampleModeName(mode)));
            // A fresh folder for each combination, so that a file this run failed to write cannot
            // be supplied by an earlier one.
            TempDir out;
            const Result r = run_tool({"table", source(c.file), out.str(), "--yes", "--filter",
                                       std::string(ResampleModeName(mode))});
            ASSERT_EQ(r.code, 0) << r.err;
            for (const Row& row : rows) {
                SCOPED_TRACE(row.name);
                const Bytes png = read_bytes(out.file(row.name + ".png"));
                EXPECT_EQ(png, expected(source(c.file), mode, row.size, run));
                if (row.icon) {
                    TPngImage picture;
                    // The icon is expected to be encoded from the finished PNG, so the picture is
                    // read back from those bytes instead of being rendered again.
                    picture.LoadFromMemory(png);
                    EXPECT_EQ(read_bytes(out.file(row.name + ".ico")), EncodeIcon(picture));
                }
            }
        }
    }
}

// The directory batch takes any kind of source and still refreshes only the .png files; an SVG
// without a size of its own is drawn for the exact mode at the largest fitted size of the files.
TEST_F(CliSources, DirRefreshesPngFilesFromAVectorSource) {
    // The widths differ because they name the files. Fitted to the 30 x 20 viewBox, and before
    // rounding, these give 24 x 16, 25.5 x 17 and 9 x 6, so the 60 x 17 file decides the size of
    // the exact drawing.
    const std::vector<TargetSize> sizes = {{24, 24}, {60, 17}, {9, 40}};
    for (const ResampleMode mode : kModes) {
        SCOPED_TRACE(ResampleModeName(mode));
        TempDir tree;
        TPngImage blank;
        for (const TargetSize size : sizes) {
            blank.CreateBlank(COLOR_RGBALPHA, 8, size.width, size.height);
            // The files start as blank pictures of the right size, so one that is skipped fails
            // the comparison.
            write_bytes(tree.file(std::to_string(size.width) + ".png"), EncodePng(blank));
        }
        // Holds a different drawing from the source, so that overwriting it would show.
        write_text(tree.file("keep.svg"), kSquareSvg);
        const Result r = run_tool({"dir", source("wide.svg"), tree.str(), "--yes", "--filter",
                                   std::string(ResampleModeName(mode))});
        ASSERT_EQ(r.code, 0) << r.err;
        for (const TargetSize size : sizes) {
            EXPECT_EQ(read_bytes(tree.file(std::to_string(size.width) + ".png")),
                      expected(source("wide.svg"), mode, size, sizes));
        }
        EXPECT_EQ(read_text(tree.file("keep.svg")), kSquareSvg);
    }
}

// One opaque colour filling the whole picture, so that the logo's pixels are exactly its box.
const char* const kBlockSvg = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10">)~"
                              R"~(<rect width="20" height="10" fill="#00ff00"/></svg>)~";

// Checks each splash twice: byte for byte against RenderSplash, then by measuring where the logo
// landed, which does not depend on RenderSplash being right.
TEST_F(CliSources, SplashPutsTheLogoWhereTheScaleSaysOnOpaqueBackgrounds) {
    write_text(dir_.file("block.svg"), kBlockSvg);
    TPngImage block;
    block.CreateBlank(COLOR_RGB, 8, 40, 10);
    for (std::int32_t y = 0; y < 10; ++y) {
        for (std::int32_t x = 0; x < 40; ++x) {
            // Red, since ColorValue keeps red in its low byte.
            block.SetPixels(x, y, 0x0000FF);
        }
    }
    write_bytes(dir_.file("block.png"), EncodePng(block));

    // Three different channels, so that swapping red and blue would show; the dark colour reads
    // the same in either order.
    const ColorValue light = 0x403020; // #203040
    const ColorValue dark = 0x010101;
    struct Case {
        const char* file;
        // Shape of the source, needed to work out the expected box below.
        double aspect_width, aspect_height;
        ColorValue logo;
    };
    for (const Case& c :
         {Case{"block.svg", 20, 10, 0x00FF00}, Case{"block.png", 40, 10, 0x0000FF}}) {
        for (const ResampleMode mode : kModes) {
            SCOPED_TRACE(std::string(c.file) + ", " + std::string(ResampleModeName(mode)));
            TempDir out;
            // This folder does not exist yet; the tool has to make it.
            const std::string outdir = out.file("splash");
            const Result r =
                run_tool({"splash", source(c.file), outdir, "--sizes", "200x120,121x301",
                          "--background", "#203040", "--dark-background", "#010101", "--logo-scale",
                          "0.5", "--filter", std::string(ResampleModeName(mode))});
            ASSERT_EQ(r.code, 0) << r.err;
            // A default-constructed iterator is the end iterator, so this says the folder is not
            // empty.
            EXPECT_EQ(fs::directory_iterator(outdir) == fs::directory_iterator(), false);
            // One wide size with an even short side and one tall size with an odd one, where
            // halving has to round: 121 gives a box of 61.
            for (const TargetSize size : {TargetSize{200, 120}, TargetSize{121, 301}}) {
                for (const bool is_dark : {false, true}) {
                    const std::string name = "splash-" + std::to_string(size.width) + "x" +
                                             std::to_string(size.height) +
                                             (is_dark ? "-dark.png" : ".png");
                    SCOPED_TRACE(name);
                    const ColorValue background = is_dark ? dark : light;
                    const Bytes bytes = read_bytes(outdir + "/" + name);
                    EXPECT_EQ(bytes, EncodePng(*RenderSplash(
                                         OpenSource(source(c.file)),
                                         {size.width, size.height, background, 0.5}, mode)));
                    TPngImage splash;
                    splash.LoadFromMemory(bytes);
                    ASSERT_EQ(splash.Width(), size.width);
                    ASSERT_EQ(splash.Height(), size.height);
                    EXPECT_EQ(splash.Header().color_type, COLOR_RGB); // no alpha: opaque
                    // The logo's box covers half the short side and is centred, so the four
                    // corners must be plain background.
                    for (auto [x, y] : {std::pair{0, 0},
                                        {size.width - 1, 0},
                                        {0, size.height - 1},
                                        {size.width - 1, size.height - 1}}) {
                        EXPECT_EQ(splash.Pixels(x, y), background);
                    }
                    // The box is half the short side (halves up), centred; the logo fitted and
                    // centred in it.
                    const std::int32_t side = (std::min(size.width, size.height) + 1) / 2;
                    const TargetFit fit =
                        FitSizeToTarget(c.aspect_width, c.aspect_height, side, side);
                    // For block.svg on 200 x 120 the box is 60, the logo fits as 60 x 30 and sits
                    // 15 down in it. That gives left 70 and top (120 - 60) / 2 + 15 = 45, hence
                    // right 129 and bottom 74.
                    const std::int32_t left = (size.width - side) / 2 + fit.x;
                    const std::int32_t top = (size.height - side) / 2 + fit.y;
                    // Starting values lie outside the picture on the opposite sides. If no pixel
                    // differs from the background they stay there and the four checks fail.
                    std::int32_t found_left = size.width, found_top = size.height;
                    std::int32_t found_right = -1, found_bottom = -1;
                    for (std::int32_t y = 0; y < size.height; ++y) {
                        for (std::int32_t x = 0; x < size.width; ++x) {
                            // Any difference counts, so a blurred or half-covered edge that spills
                            // one pixel over also widens the box.
                            if (splash.Pixels(x, y) != background) {
                                found_left = std::min(found_left, x);
                                found_top = std::min(found_top, y);
                                found_right = std::max(found_right, x);
                                found_bottom = std::max(found_bottom, y);
                            }
                        }
                    }
                    EXPECT_EQ(found_left, left);
                    EXPECT_EQ(found_top, top);
                    // The found edges are the last pixels inside the logo, hence the minus one.
                    EXPECT_EQ(found_right, left + fit.width - 1);
                    EXPECT_EQ(found_bottom, top + fit.height - 1);
                    // The edges alone would accept a logo of the wrong colour; the middle pixel
                    // settles it.
                    EXPECT_EQ(splash.Pixels(left + fit.width / 2, top + fit.height / 2), c.logo);
                }
            }
        }
    }
}

// Covers two kinds of failure: bad options end with code 2, a source that cannot be loaded with
// code 1. In both the output path must not appear.
TEST_F(CliSources, BadSplashOptionsAreRefusedAndNothingIsWritten) {
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    // Several values are nearly right. "100x50," leaves an empty last item, nan slips through
    // plain range comparisons because each of them is false, and "#-12345" has the right length
    // but a sign that lenient number parsers accept. "70000x10" is well formed and is refused for
    // its size, with a message of its own.
    const Case cases[] = {
        {{}, "splash needs --sizes"},
        {{"--sizes", "100"}, "--sizes takes WIDTHxHEIGHT"},
        {{"--sizes", "100x"}, "--sizes takes WIDTHxHEIGHT"},
        {{"--sizes", "100x50,"}, "--sizes takes WIDTHxHEIGHT"},
        {{"--sizes", "0x50"}, "--sizes takes WIDTHxHEIGHT"},
        {{"--sizes", "100X50"}, "--sizes takes WIDTHxHEIGHT"},
        {{"--sizes", "70000x10"}, "too large"},
        {{"--sizes", "100x50", "--logo-scale", "0"}, "--logo-scale takes"},
        {{"--sizes", "100x50", "--logo-scale", "1.01"}, "--logo-scale takes"},
        {{"--sizes", "100x50", "--logo-scale", "nan"}, "--logo-scale takes"},
        {{"--sizes", "100x50", "--logo-scale", "-0.5"}, "--logo-scale takes"},
        {{"--sizes", "100x50", "--background", "#fff"}, "--background takes a colour"},
        {{"--sizes", "100x50", "--background", "203040"}, "--background takes a colour"},
        {{"--sizes", "100x50", "--dark-background", "#12345G"}, "--dark-background takes a colour"},
        {{"--sizes", "100x50", "--dark-background", "#-12345"}, "--dark-background takes a colour"},
    };
    for (const Case& c : cases) {
        // All cases share one output path that must stay absent, so anything written by one case
        // also shows up in the later ones.
        std::vector<std::string> args = {"splash", source("square.svg"), dir_.file("out")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run_tool(args);
        // The options as one line for the failure trace, since they are what tells the cases
        // apart.
        std::string joined;
        for (const std::string& a : c.options) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_.file("out")));
    }
    // The splash options belong to splash alone.
    const Result r =
        run_tool({"render", source("square.svg"), "8", "8", dir_.file("out"), "--sizes", "8x8"});
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(fs::exists(dir_.file("out")));
    // A source that does not load is the job's error, and leaves nothing either.
    write_text(dir_.file("broken.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect></svg>");
    const Result broken =
        run_tool({"splash", dir_.file("broken.svg"), dir_.file("out"), "--sizes", "8x8"});
    EXPECT_EQ(broken.code, 1);
    EXPECT_NE(broken.err.find("Invalid SVG file"), std::string::npos) << broken.err;
    EXPECT_FALSE(fs::exists(dir_.file("out")));
}

// A platform set from an SVG draws every picture from the vector: the 16 x 16 favicon is librsvg's
// own drawing at 16, pixel for pixel.
TEST_F(CliSources, WebPresetFromAnSvgIsDrawnAtEachSize) {
    // No filter is passed, and the expected pictures are those of the smooth mode.
    TempDir out;
    const Result r = run_tool({"preset", "web", source("square.svg"), out.str()});
    ASSERT_EQ(r.code, 0) << r.err;
    const Source svg = OpenSource(source("square.svg"));
    EXPECT_EQ(read_bytes(out.file("favicon-16x16.png")),
              RenderVectorTarget(*svg.vector(), 16, 16, false).png);
    // The splash screens of the set come from the vector too.
    EXPECT_EQ(read_bytes(out.file("splash/apple-splash-750x1334.png")),
              EncodePng(*RenderSplash(svg, {750, 1334, 0xFFFFFF, 0.25}, ResampleMode::Smooth)));

    const std::string rsvg = TARNWICK_RSVG_CONVERT;
    if (rsvg.empty()) {
        // Skipping returns from the test here; the byte comparisons above have already run and
        // their failures still count.
        GTEST_SKIP() << "rsvg-convert is not installed";
    }
    const std::string drawn = out.file("rsvg-16.png");
    // The command goes through a shell, so the program and both paths are quoted. A result of 0
    // means that the shell ran and the converter succeeded.
    ASSERT_EQ(std::system((quoted(rsvg) + " -w 16 -h 16 -o " + quoted(drawn) + " " +
                           quoted(source("square.svg")))
                              .c_str()),
              0);
    TPngImage ours, theirs;
    ours.LoadFromFile(out.file("favicon-16x16.png"));
    theirs.LoadFromFile(drawn);
    // Compares decoded pixels, because two PNG encoders can store the same picture in different
    // bytes.
    EXPECT_EQ(ours.ToRgba(), theirs.ToRgba());
}

} // namespace
} // namespace tarnwick::testing
