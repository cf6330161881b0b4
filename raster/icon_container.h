#pragma once

// Icon containers of several sizes: a Windows ICO with one frame per size and a macOS ICNS.
//
// Every frame is rendered from the source at its own size (fit and centre, as every target), never
// scaled down from another frame: a small frame made from a large one would be resampled twice and
// come out softer than the same size rendered directly. The encoders are pure functions from
// those frames to the file's bytes; the single-picture icon of a table row (raster/icon_export.h)
// is a different file and stays as it is.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "raster/png_image.h"
#include "raster/render.h"

namespace tarnwick {

// One rendered frame: the composed picture (8-bit RGBA, size x size) and its PNG file, which the
// PNG frames of both containers carry as they are.
struct IconFrame {
    std::int32_t size = 0;
    std::unique_ptr<TPngImage> image;
    std::vector<std::uint8_t> png;
};

// The sizes the Windows shell asks for: 16 in title bars and lists, 20, 24 and 40 at 125 to 250 %
// scaling, 32 and 48 on the desktop and in Explorer, 64, and 256 in the large views.
inline constexpr std::array<std::int32_t, 8> kDefaultIcoSizes = {16, 20, 24, 32, 40, 48, 64, 256};

// The largest side an ICO directory entry can name (its byte 0 stands for 256).
inline constexpr std::int32_t kMaxIcoSize = 256;

// A comma list of sizes for a multi-size ICO, such as "16,32,48": whole numbers from 1 to 256,
// blanks around them allowed. Returns them ascending with duplicates dropped. Raises an Error
// naming the offending item for anything else, for a list with no size at all, and for an empty
// item between two commas or at an end (the splash sizes refuse one too).
std::vector<std::int32_t> ParseIconSizes(std::string_view list);

// Renders one frame of `size` x `size` from the source. The resampling mode is the renderer's
// business, so the command chooses it by the renderer it passes.
using FrameRenderer = std::function<RenderedTarget(const TPngImage& source, std::int32_t size)>;

// The exact render (RenderTarget), the pixels the table batch writes for a square row.
RenderedTarget RenderExactFrame(const TPngImage& source, std::int32_t size);

// One frame per size, in the order given, each rendered from `source` by `render`.
// `on_frame`, when given, is told each size just before its frame is rendered (a progress line).
// Errors of the render propagate; nothing is written anywhere.
std::vector<IconFrame>
RenderIconFrames(const TPngImage& source, std::span<const std::int32_t> sizes,
                 const FrameRenderer& render = RenderExactFrame,
                 const std::function<void(std::int32_t size)>& on_frame = {});

// The same frames, rendered on the worker pool's threads (raster/worker_pool.h) and on the
// calling thread together, the largest first: each frame reads the whole source, so a container
// of a large source takes about as long as its slowest frame rather than the sum of them. The
// frames are the same for any number of threads (with none, the calling thread renders them in
// order). `render` is called from several threads at once and must allow it; it reads its own
// view of the source's pixels as they were at the call. `on_frame` is still told each size on
// the calling thread, in order, before that frame is taken; the error raised is the one of the
// first frame in order that fails, after on_frame was told its size.
std::vector<IconFrame>
RenderIconFramesOnWorkers(const TPngImage& source, std::span<const std::int32_t> sizes,
                          const FrameRenderer& render = RenderExactFrame,
                          const std::function<void(std::int32_t size)>& on_frame = {});

// The ICO file of the frames, in the order given (ascending, as ParseIconSizes gives them).
// Frames below 256 are 32-bit BGRA bitmaps with straight alpha and an AND mask; a frame of 256 is
// its PNG. Raises an Error for no frames or for a frame that is not 1 to 256 pixels square.
std::vector<std::uint8_t> EncodeMultiSizeIcon(std::span<const IconFrame> frames);

// One element of the ICNS: its four-character type and the pixel size its PNG holds.
struct IcnsEntry {
    std::array<char, 4> type;
    std::int32_t size;
};

// The elements we write, in this order. The @2x types hold twice the pixels of the point size
// they serve on high-density screens, so one rendered size fills several types.
inline constexpr std::array<IcnsEntry, 10> kIcnsEntries = {{
    {{'i', 'c', 'p', '4'}, 16},
    {{'i', 'c', 'p', '5'}, 32},
    {{'i', 'c', '0', '7'}, 128},
    {{'i', 'c', '0', '8'}, 256},
    {{'i', 'c', '0', '9'}, 512},
    {{'i', 'c', '1', '0'}, 1024}, // 512@2x
    {{'i', 'c', '1', '1'}, 32},   // 16@2x
    {{'i', 'c', '1', '2'}, 64},   // 32@2x
    {{'i', 'c', '1', '3'}, 256},  // 128@2x
    {{'i', 'c', '1', '4'}, 512},  // 256@2x
}};

// The distinct sizes kIcnsEntries needs, ascending: each is rendered once.
std::vector<std::int32_t> IcnsSizes();

// The ICNS file: "icns", the big-endian length of the whole file, then for each of kIcnsEntries
// its type, the big-endian length of the element (8 + the PNG's bytes) and the PNG of the frame of
// its size. Raises an Error when no frame of a needed size is given.
std::vector<std::uint8_t> EncodeIcns(std::span<const IconFrame> frames);

// The encoders' bytes written through the atomic writer: on any failure the file at `path` is left
// as it was and no temporary stays behind.
void SaveMultiSizeIconFile(std::span<const IconFrame> frames, const std::string& path);
void SaveIcnsFile(std::span<const IconFrame> frames, const std::string& path);

} // namespace tarnwick
