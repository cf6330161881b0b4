// Draws examples/logo.png, the sample source picture: a rounded tile with a colour gradient, a
// white "T" on it and a soft shadow, on a transparent 1024 x 1024 canvas.
//
//   make_logo OUTPUT.png
//
// Every shape is a signed distance field, so each edge is anti-aliased by its own coverage and
// the picture holds the full range of alpha values a source can have. Only +, -, *, / and sqrt
// in double precision are used, which IEEE 754 rounds the same way everywhere, so the same
// pixels come out on every machine.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "raster/png_image.h"

namespace {

constexpr int kSize = 1024;

struct Rgba { // premultiplied, 0 to 1
    double r = 0, g = 0, b = 0, a = 0;
};

// Distance from (x, y) to a box centred at (cx, cy) with half sides hw, hh and corner radius r;
// negative inside.
double rounded_box(double x, double y, double cx, double cy, double hw, double hh, double r) {
    const double qx = std::abs(x - cx) - (hw - r);
    const double qy = std::abs(y - cy) - (hh - r);
    const double ox = std::max(qx, 0.0);
    const double oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// How much of a pixel a shape covers, from its distance, with an edge `soft` pixels wide.
double coverage(double distance, double soft) {
    return std::clamp(0.5 - distance / soft, 0.0, 1.0);
}

void over(Rgba& dst, double r, double g, double b, double a) {
    dst.r = r * a + dst.r * (1 - a);
    dst.g = g * a + dst.g * (1 - a);
    dst.b = b * a + dst.b * (1 - a);
    dst.a = a + dst.a * (1 - a);
}

std::uint8_t to_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(v * 255 + 0.5), 0.0, 255.0));
}

Rgba pixel(double x, double y) {
    Rgba p;
    const double c = kSize / 2.0;

    // Shadow: the tile's shape moved down, with a wide soft edge.
    const double shadow = rounded_box(x, y - 22, c, c, 400, 400, 190);
    over(p, 0.05, 0.03, 0.12, 0.45 * coverage(shadow, 60));

    // The tile: teal at the top left to violet at the bottom right.
    const double tile = rounded_box(x, y, c, c, 400, 400, 180);
    const double t = std::clamp((x + y - 224) / 1600, 0.0, 1.0);
    over(p, 0.12 + t * (0.42 - 0.12), 0.71 + t * (0.25 - 0.71), 0.66 + t * (0.82 - 0.66),
         coverage(tile, 1.5));

    // A faint light band across the top of the tile.
    const double band = std::max(tile, rounded_box(x, y, c, 250, 400, 140, 140));
    over(p, 1, 1, 1, 0.12 * coverage(band, 40));

    // The letter: a bar and a stem with rounded ends, opaque white.
    const double bar = rounded_box(x, y, c, 350, 230, 60, 60);
    const double stem = rounded_box(x, y, c, 560, 60, 230, 60);
    over(p, 1, 1, 1, coverage(std::min(bar, stem), 1.5));
    return p;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_logo OUTPUT.png\n");
        return 2;
    }
    try {
        tarnwick::TPngImage image;
        image.CreateBlank(tarnwick::COLOR_RGBALPHA, 8, kSize, kSize);
        for (int y = 0; y < kSize; ++y) {
            std::uint8_t* bgr = image.Scanline(y);
            std::uint8_t* alpha = image.AlphaScanline(y);
            for (int x = 0; x < kSize; ++x) {
                const Rgba p = pixel(x + 0.5, y + 0.5);
                alpha[x] = to_byte(p.a);
                if (alpha[x] == 0) {
                    continue; // fully transparent stays black, as the blank canvas is
                }
                // Stored straight (not premultiplied), as PNG wants it.
                bgr[3 * x + 0] = to_byte(p.b / p.a);
                bgr[3 * x + 1] = to_byte(p.g / p.a);
                bgr[3 * x + 2] = to_byte(p.r / p.a);
            }
        }
        image.SaveToFile(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
