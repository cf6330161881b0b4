#include <cstdint>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

#include "raster/icon_export.h"
#include "raster/png_image.h"
#include "raster/render.h"

namespace tarnwick {
namespace {

QImage decode_with_qt(const std::vector<std::uint8_t>& bytes, const char* format) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    QImage image = reader.read();
    EXPECT_FALSE(image.isNull()) << format << ": " << reader.errorString().toStdString();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A source with every kind of pixel the outputs carry: opaque, soft edges and clear margins.
TPngImage example_source() {
    TPngImage source;
    source.LoadFromFile(std::string(EXAMPLES_DIR) + "/logo.png");
    return source;
}

struct Size {
    std::int32_t width;
    std::int32_t height;
};

const Size kSizes[] = {{36, 36}, {42, 42}, {48, 32}, {150, 150}, {256, 256}, {300, 300}, {13, 7}};

TEST(Interop, QtReadsOurPngPixelForPixel) {
    const TPngImage source = example_source();
    for (const Size size : kSizes) {
        const auto composed = ComposeTarget(source, size.width, size.height);
        const QImage read = decode_with_qt(EncodePng(*composed), "png");
        ASSERT_EQ(read.width(), size.width);
        ASSERT_EQ(read.height(), size.height);
        int mismatches = 0;
        for (int y = 0; y < size.height; ++y) {
            const std::uint8_t* bgr = composed->Scanline(y);
            const std::uint8_t* alpha = composed->AlphaScanline(y);
            for (int x = 0; x < size.width; ++x) {
                const QRgb want = qRgba(bgr[x * 3 + 2], bgr[x * 3 + 1], bgr[x * 3], alpha[x]);
                mismatches += read.pixel(x, y) != want;
            }
        }
        EXPECT_EQ(mismatches, 0) << size.width << "x" << size.height;
    }
}

// Readers differ in how they treat the colour of a partly transparent icon pixel, so only what
// every reader must agree on is compared: the size, every alpha value, and the exact colour of
// every opaque pixel.
TEST(Interop, QtReadsOurIconWithItsAlpha) {
    const TPngImage source = example_source();
    for (const Size size : kSizes) {
        // The directory entry holds a size modulo 256, and Qt's reader trusts it, so icons
        // wider or higher than 256 are beyond what it can read back.
        if (size.width > 256 || size.height > 256) {
            continue;
        }
        const auto composed = ComposeTarget(source, size.width, size.height);
        const QImage read = decode_with_qt(EncodeIcon(*composed), "ico");
        ASSERT_EQ(read.width(), size.width);
        ASSERT_EQ(read.height(), size.height);
        int mismatches = 0;
        for (int y = 0; y < size.height; ++y) {
            const std::uint8_t* bgr = composed->Scanline(y);
            const std::uint8_t* alpha = composed->AlphaScanline(y);
            for (int x = 0; x < size.width; ++x) {
                const QRgb got = read.pixel(x, y);
                bool same = qAlpha(got) == alpha[x];
                if (alpha[x] == 255) {
                    same = same && got == qRgba(bgr[x * 3 + 2], bgr[x * 3 + 1], bgr[x * 3], 255);
                }
                mismatches += !same;
            }
        }
        EXPECT_EQ(mismatches, 0) << size.width << "x" << size.height;
    }
}

} // namespace
} // namespace tarnwick
