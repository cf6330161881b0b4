/*
 * Checks the path from a list of sizes to an icon file: the list is parsed, a source picture is
 * rendered to one frame for each size, on the calling thread or on workers, and the frames are
 * packed as ICO or ICNS and saved. The containers are read back field by field, and their pictures
 * are compared with renders made through other entry points. The size of the worker pool and the
 * file fault hook outlive the call that sets them, so the tests that change them must put them
 * back.
 */
#include "raster/icon_container.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/files.h"
#include "raster/png_image.h"
#include "raster/render.h"
#include "raster/render_service.h"
#include "raster/worker_pool.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ICO fields are little-endian: the bytes 20 01 give 0x0120. Reading with at() makes a file that
// is too short throw instead of being read past its end.
std::uint32_t le16(const Bytes& b, std::size_t at) {
    return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

// ICNS lengths are big-endian, unlike the ICO fields: 00 00 01 00 is 256.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 |
           std::uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}

// Unlike the number readers, this does not check its range: at + count must not pass the end of b.
std::string text(const Bytes& b, std::size_t at, std::size_t count) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + count));
}

// Wider than high, so that every square frame has a clear margin above and below; colour and alpha
// ramps give soft edges, and a column of alpha 0 carries a colour that must not survive.
TPngImage fixture_source() {
    TPngImage source;
    source.CreateBlank(COLOR_RGBALPHA, 8, 23, 17);
    for (std::int32_t y = 0; y < 17; ++y) {
        for (std::int32_t x = 0; x < 23; ++x) {
            // Each ramp stays within its own byte: the highest values are 22 * 11 = 242, 16 * 15 =
            // 240 and 38 * 6 = 228. A steeper one would spill into the next channel.
            source.SetPixels(x, y,
                             static_cast<ColorValue>(x * 11) |
                                 static_cast<ColorValue>(y * 15) << 8 |
                                 static_cast<ColorValue>((x + y) * 6) << 16);
            // The ramp reaches 40 + 198 + 64 = 302 in the last corner; without the limit the cast
            // would wrap that to 46 and turn the most opaque corner nearly clear.
            source.AlphaScanline(y)[x] =
                x == 5 ? 0 : static_cast<std::uint8_t>(std::min(255, 40 + x * 9 + y * 4));
        }
    }
    return source;
}

TEST(IconSizes, ParsesCommaListsAscendingWithoutDuplicates) {
    // Leading zeros do not make a number octal: "037" is 37, not 31.
    const struct {
        const char* list;
        std::vector<std::int32_t> sizes;
    } cases[] = {
        {"16", {16}},           {"16,20,24,32,40,48,64,256", {16, 20, 24, 32, 40, 48, 64, 256}},
        {"256,1", {1, 256}},    {"48,16,48,32,16", {16, 32, 48}},
        {" 16 , 32", {16, 32}}, {"0016,037", {16, 37}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(ParseIconSizes(c.list), c.sizes);
    }
}

TEST(IconSizes, RefusesWhatIsNoSizeWithAClearMessage) {
    // An item of digits alone gets the message about the range, however long it is; anything else,
    // a sign included, gets the one about whole numbers. A list of nothing but blanks and commas
    // counts as empty, but once it holds a size, an empty item is a missing one. A newline is not
    // a blank here, so it is an item of its own, and the message shows it escaped.
    const struct {
        const char* list;
        const char* message;
    } cases[] = {
        {"", "The list of icon sizes is empty"},
        {" , ,", "The list of icon sizes is empty"},
        {"16,0", "Invalid icon size \"0\": sizes go from 1 to 256"},
        {"000", "Invalid icon size \"000\": sizes go from 1 to 256"},
        {"257", "Invalid icon size \"257\": sizes go from 1 to 256"},
        {"99999999999999999999",
         "Invalid icon size \"99999999999999999999\": sizes go from 1 to 256"},
        {"16,abc", "Invalid icon size \"abc\": sizes are whole numbers"},
        {"-16", "Invalid icon size \"-16\": sizes are whole numbers"},
        {"+16", "Invalid icon size \"+16\": sizes are whole numbers"},
        {"1.5", "Invalid icon size \"1.5\": sizes are whole numbers"},
        {"16 32", "Invalid icon size \"16 32\": sizes are whole numbers"},
        {"0x10", "Invalid icon size \"0x10\": sizes are whole numbers"},
        // An empty item is a size left out, as the splash sizes have it.
        {"16,,32", "Invalid list of icon sizes \"16,,32\": a size is missing between two commas or "
                   "at an end"},
        {" 16 , 32,",
         "Invalid list of icon sizes \" 16 , 32,\": a size is missing between two commas or at an "
         "end"},
        {",16",
         "Invalid list of icon sizes \",16\": a size is missing between two commas or at an end"},
        {"16,\n", "Invalid icon size \"\\n\": sizes are whole numbers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        try {
            ParseIconSizes(c.list);
            // ADD_FAILURE notes the failure and goes on, so the remaining lists are still tried;
            // FAIL would leave the test.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Checks one bitmap frame of an ICO against the render at its size: header, colour rows bottom up
// with straight alpha, and the mask (bit set exactly where alpha is 0, padding clear).
void expect_bitmap_frame(const Bytes& ico, std::size_t at, std::size_t bytes,
                         const TPngImage& want) {
    const auto side = static_cast<std::uint32_t>(want.Width());
    // A mask row has one bit for each pixel, filled up to a multiple of 32 bits: a side of 37
    // gives two groups, so 8 bytes.
    const std::uint32_t mask_row = 4 * ((side + 31) / 32);
    // For a side of 48 this is 40 + 9216 + 8 * 48 = 9640 bytes. The rows below are read through
    // plain pointers, so a wrong length must stop here. The ASSERT leaves only this function; the
    // caller goes on to the next frame.
    ASSERT_EQ(bytes, 40 + 4 * side * side + mask_row * side);
    EXPECT_EQ(le32(ico, at), 40u);
    EXPECT_EQ(le32(ico, at + 4), side);
    // The height in the header counts the colour rows and the mask rows together, hence twice the
    // side, while the image size further on covers the colour rows alone.
    EXPECT_EQ(le32(ico, at + 8), 2 * side);
    EXPECT_EQ(le16(ico, at + 12), 1u);
    EXPECT_EQ(le16(ico, at + 14), 32u);
    EXPECT_EQ(le32(ico, at + 16), 0u);
    EXPECT_EQ(le32(ico, at + 20), 4 * side * side);
    for (std::size_t field = 24; field < 40; field += 4) {
        EXPECT_EQ(le32(ico, at + field), 0u);
    }
    // Mismatches are counted and reported once, since a check for each pixel could print thousands
    // of failures for one wrong frame.
    int color_mismatches = 0;
    int mask_mismatches = 0;
    std::size_t transparent = 0;
    for (std::uint32_t r = 0; r < side; ++r) {
        const auto y = static_cast<std::int32_t>(side - 1 - r); // bottom row first
        const std::uint8_t* bgr = want.Scanline(y);
        const std::uint8_t* alpha = want.AlphaScanline(y);
        const std::uint8_t* row = ico.data() + at + 40 + r * side * 4;
        // The mask begins after all the colour rows, not after each one, and runs bottom up like
        // them.
        const std::uint8_t* mask = ico.data() + at + 40 + 4 * side * side + r * mask_row;
        for (std::uint32_t x = 0; x < side; ++x) {
            // The frame has four bytes for each pixel with alpha last; the picture has three and
            // keeps alpha in rows of its own, hence x * 4 against x * 3.
            color_mismatches += row[x * 4] != bgr[x * 3] || row[x * 4 + 1] != bgr[x * 3 + 1] ||
                                row[x * 4 + 2] != bgr[x * 3 + 2] || row[x * 4 + 3] != alpha[x];
            // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1 under 0x80 >>
            // 2 = 0x20.
            const bool bit = (mask[x / 8] & (0x80u >> (x % 8))) != 0;
            mask_mismatches += bit != (alpha[x] == 0);
            transparent += alpha[x] == 0;
        }
        // With a side of 37 this looks at bits 37 to 63; with 32 or 64 there is no padding and the
        // loop does not run.
        for (std::uint32_t x = side; x < mask_row * 8; ++x) {
            mask_mismatches += (mask[x / 8] & (0x80u >> (x % 8))) != 0;
        }
    }
    EXPECT_EQ(color_mismatches, 0);
    EXPECT_EQ(mask_mismatches, 0);
    // A picture without a clear pixel would let the mask check pass on zero bits alone. Very small
    // frames are left out, as a single pixel, for one, has no row to spare for a margin.
    if (side >= 4) {
        EXPECT_GT(transparent, 0u) << "the fixture leaves a margin, so the mask has set bits";
    }
}

TEST(MultiSizeIcon, DirectoryEntriesAndFramesByteForByte) {
    const TPngImage source = fixture_source();
    const struct {
        const char* name;
        std::vector<std::int32_t> sizes;
    } cases[] = {
        {"one size", {48}},
        {"the default list", {kDefaultIcoSizes.begin(), kDefaultIcoSizes.end()}},
        {"1 and 256 only", {1, 256}},
        {"an odd size", {37}},
        {"256 alone", {256}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<IconFrame> frames = RenderIconFrames(source, c.sizes);
        const Bytes ico = EncodeMultiSizeIcon(frames);
        const std::size_t count = c.sizes.size();
        // The directory takes 6 bytes and 16 for each frame, 38 for two sizes. The entries below
        // are partly read with a plain index, so they must be there first.
        ASSERT_GE(ico.size(), 6 + 16 * count);
        EXPECT_EQ(le16(ico, 0), 0u);
        EXPECT_EQ(le16(ico, 2), 1u);
        EXPECT_EQ(le16(ico, 4), count);
        std::size_t next = 6 + 16 * count; // frames follow the directory with no gap
        for (std::size_t i = 0; i < count; ++i) {
            const std::int32_t size = c.sizes[i];
            SCOPED_TRACE(size);
            const std::size_t entry = 6 + 16 * i;
            // Width and height have one byte each, and ICO writes 256 as 0, while 37 stays 37.
            EXPECT_EQ(ico[entry], size % 256);
            EXPECT_EQ(ico[entry + 1], size % 256);
            EXPECT_EQ(ico[entry + 2], 0) << "colour count";
            EXPECT_EQ(ico[entry + 3], 0) << "reserved";
            EXPECT_EQ(le16(ico, entry + 4), 1u) << "planes";
            EXPECT_EQ(le16(ico, entry + 6), 32u) << "bit count";
            const std::uint32_t bytes = le32(ico, entry + 8);
            // The offset has to be the running sum of all that came before, and the frame must end
            // inside the file. Both are asserted because the iterators and pointers made from them
            // are not checked.
            ASSERT_EQ(le32(ico, entry + 12), next);
            ASSERT_LE(next + bytes, ico.size());
            // The reference is another entry point of the exact render, at this size.
            const auto want = ComposeTarget(source, size, size);
            // Only the frame of 256 is stored as a PNG; the smaller ones are bitmaps with a mask.
            if (size == 256) {
                const Bytes png(ico.begin() + static_cast<std::ptrdiff_t>(next),
                                ico.begin() + static_cast<std::ptrdiff_t>(next + bytes));
                EXPECT_EQ(png, RenderToBytes(source, 256, 256));
                EXPECT_EQ(png, EncodePng(*want));
            } else {
                expect_bitmap_frame(ico, next, bytes, *want);
            }
            next += bytes;
        }
        EXPECT_EQ(next, ico.size()) << "nothing after the last frame";
    }
}

TEST(MultiSizeIcon, FramesRenderedOnceEachInOrderThroughTheGivenRenderer) {
    const TPngImage source = fixture_source();
    std::vector<std::int32_t> announced;
    std::vector<std::int32_t> rendered;
    const std::vector<std::int32_t> sizes = {16, 37, 256};
    const auto frames = RenderIconFrames(
        source, sizes,
        [&](const TPngImage& from, std::int32_t size) {
            rendered.push_back(size);
            return RenderExactFrame(from, size);
        },
        [&](std::int32_t size) { announced.push_back(size); });
    EXPECT_EQ(announced, sizes);
    EXPECT_EQ(rendered, sizes);
    ASSERT_EQ(frames.size(), 3u);
    // The frames carry a finished PNG at every size, also at 16 and 37, which the ICO stores as
    // bitmaps.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size, sizes[i]);
        EXPECT_EQ(frames[i].png, RenderToBytes(source, sizes[i], sizes[i]));
    }
}

// Restores the pool's default size after a test that changed it.
class FramesOnWorkers : public ::testing::Test {
protected:
    // GoogleTest runs this even after an ASSERT has left the test early, so no later test inherits
    // a pool of 0 or 16 threads.
    void TearDown() override { SetWorkerPoolThreads(RenderService::default_worker_count()); }
};

TEST_F(FramesOnWorkers, TheFramesOfOneThreadForAnyNumberOfThreads) {
    const TPngImage source = fixture_source();
    const FrameRenderer smooth = [](const TPngImage& from, std::int32_t size) {
        return RenderTarget(from, size, size, false, nullptr, ResampleMode::Smooth);
    };
    // The last entry shows that the list is taken as it comes: 16, 16, 300, 16 must give four
    // frames in that order, neither sorted nor merged as the parser would do. The size of 300 is
    // also fine here, since the limit of 256 belongs to the ICO.
    const struct {
        const char* what;
        std::vector<std::int32_t> sizes;
        FrameRenderer render;
    } cases[] = {
        {"ICO, exact", {16, 20, 24, 32, 40, 48, 64, 256}, RenderExactFrame},
        {"ICNS, smooth", IcnsSizes(), smooth},
        {"one frame", {37}, smooth},
        {"repeated sizes", {16, 16, 300, 16}, RenderExactFrame},
    };
    for (const auto& c : cases) {
        // The reference comes from the plain renderer and is made once for each case, before the
        // pool is changed, so every thread count is compared with the same frames.
        const std::vector<IconFrame> alone = RenderIconFrames(source, c.sizes, c.render);
        // Sixteen is more threads than any case has frames, so some have nothing to do.
        for (const int threads : {0, 1, 16}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            SetWorkerPoolThreads(threads);
            std::vector<std::int32_t> announced;
            // The callback appends without a lock, and its list must equal the sizes exactly. The
            // announcements must therefore come one at a time and in list order, whatever order
            // the workers finish in.
            const std::vector<IconFrame> frames = RenderIconFramesOnWorkers(
                source, c.sizes, c.render, [&](std::int32_t size) { announced.push_back(size); });
            EXPECT_EQ(announced, c.sizes);
            ASSERT_EQ(frames.size(), alone.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i].size, c.sizes[i]);
                EXPECT_EQ(frames[i].png, alone[i].png) << c.sizes[i];
                // Asserted, not expected, because the next line goes through the pointer.
                ASSERT_NE(frames[i].image, nullptr);
                EXPECT_EQ(frames[i].image->ToRgba(), alone[i].image->ToRgba()) << c.sizes[i];
            }
        }
    }
}

// Whichever thread fails first, the caller hears of the first failing frame in order, after
// it was told that frame's size and before it is told any later one's; and a failure of the
// caller's own (a cancel from on_frame) leaves no frame rendering behind it.
TEST_F(FramesOnWorkers, FailuresAreTheFirstFrameInOrder) {
    const TPngImage source = fixture_source();
    const std::vector<std::int32_t> sizes = {16, 32, 64, 128, 256, 512};
    // Two sizes fail, so with several threads the error for 512 may come up before the one for 64.
    // The caller must get "frame 64" all the same.
    const FrameRenderer failing = [](const TPngImage& from, std::int32_t size) {
        if (size == 64 || size == 512) {
            throw Error("frame " + std::to_string(size));
        }
        return RenderExactFrame(from, size);
    };
    for (const int threads : {0, 1, 16}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        SetWorkerPoolThreads(threads);
        std::vector<std::int32_t> announced;
        try {
            RenderIconFramesOnWorkers(source, sizes, failing,
                                      [&](std::int32_t size) { announced.push_back(size); });
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "frame 64");
        }
        // The failing size is announced too, and 128, 256 and 512 are not, even if workers have
        // already rendered them.
        EXPECT_EQ(announced, (std::vector<std::int32_t>{16, 32, 64}));

        // Atomic because the renderer below may run on several threads at once.
        std::atomic<int> running{0};
        std::atomic<int> outlived{0};
        // A type of its own, not derived from Error, shows that the exception thrown by the
        // callback reaches the caller unchanged.
        struct Cancelled {};
        const FrameRenderer counted = [&](const TPngImage& from, std::int32_t size) {
            ++running;
            RenderedTarget target = RenderExactFrame(from, size);
            --running;
            return target;
        };
        try {
            RenderIconFramesOnWorkers(source, sizes, counted, [&](std::int32_t size) {
                if (size == 32) {
                    throw Cancelled{};
                }
            });
            ADD_FAILURE() << "no cancel";
        } catch (const Cancelled&) {
            // The count is taken the moment the exception arrives; read later, it could have
            // dropped to 0 meanwhile and hidden a late frame. It matters because the renderer
            // holds references to locals of this round, which a frame still running would use
            // after they are gone.
            outlived = running.load();
        }
        EXPECT_EQ(outlived.load(), 0);
    }
}

TEST(MultiSizeIcon, RenderErrorsPropagate) {
    // This picture was never given a size, so there is nothing to render, and that must come out
    // as an error and not as a frame.
    TPngImage empty;
    EXPECT_THROW(RenderIconFrames(empty, std::vector<std::int32_t>{16}), Error);
}

TEST(MultiSizeIcon, RefusesFramesItCannotStore) {
    const TPngImage source = fixture_source();
    EXPECT_THROW(EncodeMultiSizeIcon({}), Error);

    // A frame of 257 renders without trouble; it is the encoder that has to refuse it. One byte
    // cannot hold the size: 257 would be stored as 1.
    std::vector<IconFrame> too_large = RenderIconFrames(source, std::vector<std::int32_t>{257});
    try {
        EncodeMultiSizeIcon(too_large);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "An icon frame must be an 8-bit RGBA picture of 1 x 1 to 256 x 256 pixels");
    }
    // A frame whose size does not match its picture.
    std::vector<IconFrame> mislabelled = RenderIconFrames(source, std::vector<std::int32_t>{32});
    // Were this let through, the directory would say 16 over a picture of 32.
    mislabelled[0].size = 16;
    EXPECT_THROW(EncodeMultiSizeIcon(mislabelled), Error);
}

TEST(Icns, HeaderAndEveryEntryByteForByte) {
    const TPngImage source = fixture_source();
    EXPECT_EQ(IcnsSizes(), (std::vector<std::int32_t>{16, 32, 64, 128, 256, 512, 1024}));
    int renders = 0;
    const auto frames =
        RenderIconFrames(source, IcnsSizes(), [&](const TPngImage& from, std::int32_t size) {
            ++renders;
            return RenderExactFrame(from, size);
        });
    EXPECT_EQ(renders, 7) << "each size rendered once";
    const Bytes icns = EncodeIcns(frames);

    // Ten entries draw on seven renders: 32, 256 and 512 each appear under two types. In the ICNS
    // format ic11 to ic14 are the double-density forms of 16, 32, 128 and 256, so the same pixels
    // serve for two nominal sizes.
    const struct {
        const char* type;
        std::int32_t size;
    } expected[] = {
        {"icp4", 16},   {"icp5", 32}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
        {"ic10", 1024}, {"ic11", 32}, {"ic12", 64},  {"ic13", 256}, {"ic14", 512},
    };
    EXPECT_EQ(text(icns, 0, 4), "icns");
    // The length in the header is that of the whole file, its own 8 bytes included.
    EXPECT_EQ(be32(icns, 4), icns.size());
    std::size_t at = 8;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.type);
        // This has to come before the type is read, as text() does not check its range.
        ASSERT_LE(at + 8, icns.size());
        EXPECT_EQ(text(icns, at, 4), e.type);
        // The length of an entry includes its 8 bytes of type and length: the PNG starts at + 8,
        // and the next entry starts at + length.
        const std::uint32_t length = be32(icns, at + 4);
        ASSERT_LE(at + length, icns.size());
        const Bytes png(icns.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        icns.begin() + static_cast<std::ptrdiff_t>(at + length));
        EXPECT_EQ(png, RenderToBytes(source, e.size, e.size));
        at += length;
    }
    // Ending exactly at the end of the file shows that no further entry follows the ten.
    EXPECT_EQ(at, icns.size());
}

TEST(Icns, RefusesAMissingSize) {
    const TPngImage source = fixture_source();
    std::vector<std::int32_t> sizes = IcnsSizes();
    // The list ascends, so this drops 1024, the size that ic10 alone uses.
    sizes.pop_back();
    const auto frames = RenderIconFrames(source, sizes);
    try {
        EncodeIcns(frames);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The ICNS needs a frame of 1024 x 1024 pixels");
    }
}

// Both writers go through the atomic writer: a failure at any step leaves the old file as it was
// and nothing beside it.
TEST(IconContainerFiles, AFailedWriteLeavesTheOldFileWhole) {
    const TPngImage source = fixture_source();
    // These sizes put both kinds of frame, bitmap and PNG, into the file.
    const auto frames = RenderIconFrames(source, std::vector<std::int32_t>{16, 32, 256});
    testing::TempDir dir;
    const std::string path = dir.file("app.ico");
    const Bytes old_bytes = {'o', 'l', 'd'};
    for (const FileStep failing : {FileStep::Create, FileStep::Write, FileStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(failing));
        testing::write_bytes(path, old_bytes);
        // The hook is asked at each step; an errno value makes that step fail and 0 lets it go on.
        set_file_fault_hook(
            [&](FileStep step, const std::string&) { return step == failing ? EIO : 0; });
        try {
            SaveMultiSizeIconFile(frames, path);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file \"" + path + "\". " + std::strerror(EIO));
        }
        // Cleared before the next round, since the lambda refers to a loop variable that ends with
        // this one, and before the save after the loop, which has to succeed.
        set_file_fault_hook(nullptr);
        EXPECT_EQ(testing::read_bytes(path), old_bytes);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"app.ico"});
    }
    SaveMultiSizeIconFile(frames, path);
    EXPECT_EQ(testing::read_bytes(path), EncodeMultiSizeIcon(frames));

    const std::string icns_path = dir.file("app.icns");
    const auto icns_frames = RenderIconFrames(source, IcnsSizes());
    testing::write_bytes(icns_path, old_bytes);
    // Only the rename is made to fail for the ICNS: it is the step that would put the new content
    // in place of the old.
    set_file_fault_hook(
        [&](FileStep step, const std::string&) { return step == FileStep::Rename ? ENOSPC : 0; });
    EXPECT_THROW(SaveIcnsFile(icns_frames, icns_path), Error);
    set_file_fault_hook(nullptr);
    EXPECT_EQ(testing::read_bytes(icns_path), old_bytes);
    SaveIcnsFile(icns_frames, icns_path);
    EXPECT_EQ(testing::read_bytes(icns_path), EncodeIcns(icns_frames));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"app.icns", "app.ico"}));
}

} // namespace
} // namespace tarnwick
