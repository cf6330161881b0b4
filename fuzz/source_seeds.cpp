// Seeds of the source readers: small SVG documents of every construct the outside-reference scan
// and the size rules look at, and JPEG and WebP files from the libraries' own encoders.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <string>
#include <vector>
#include <webp/encode.h>

#include "fuzz/seed_files.h"

namespace {

namespace fs = std::filesystem;
using seed_files::Bytes;
using seed_files::save;
using seed_files::save_text;

// One seed document. `name` becomes the file's stem and `text` its whole content, both pointing at
// string literals that live as long as the program.
struct SvgSeed {
    const char* name;
    const char* text;
};

// These go to both SVG harnesses, so a name here must differ from those in kSvgCheckSeeds too:
// both tables write into svg_check, and save truncates, so a repeated name would silently replace
// the earlier seed. The raw strings need the ~ in their delimiter because the documents contain )"
// themselves, as in fill="url(#g)", which would end a plain raw string.
const SvgSeed
    kSvgSeeds
        [] =
            {
                {"square",
                 R"~(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect x="2" y="3" width="13" height="11" fill="#33aa77"/><circle cx="11" cy="10" r="6.3" fill="#cc3333" fill-opacity="0.6"/></svg>)~"},
                {"viewbox_only",
                 R"~(<?xml version="1.0" encoding="UTF-8"?><!-- c --><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3 1"><rect width="3" height="1" fill="#222"/></svg>)~"},
                {"units",
                 R"~(<svg xmlns="http://www.w3.org/2000/svg" width="2cm" height="1in" viewBox="0 0 10 10"><path d="M0 0 L10 10 Z" stroke="red"/></svg>)~"},
                {"gradients_use",
                 R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="32" height="32"><defs><linearGradient id="g"><stop offset="0" stop-opacity="0"/><stop offset="1" stop-color="#00f"/></linearGradient><radialGradient id="r"><stop offset="0" stop-color="#fff"/></radialGradient></defs><rect width="32" height="32" fill="url(#g)"/><circle id="c" cx="16" cy="16" r="9" fill="url(#r)"/><use xlink:href="#c" x="3"/></svg>)~"},
                {"style_cdata",
                 R"~(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><style><![CDATA[ rect { fill: url(#p) } ]]></style><pattern id="p" width="2" height="2" patternUnits="userSpaceOnUse"><rect width="1" height="1"/></pattern><rect width="8" height="8" style="stroke: url(&quot;#p&quot;)"/></svg>)~"},
                {"doctype_entity",
                 R"~(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [ <!ENTITY w "12"> ]><svg xmlns="http://www.w3.org/2000/svg" width="&w;" height="6"><rect width="&w;" height="3"/></svg>)~"},
                {"filter_clip_mask",
                 R"~(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><filter id="b"><feGaussianBlur stdDeviation="1"/></filter><clipPath id="k"><circle cx="8" cy="8" r="6"/></clipPath><mask id="m"><rect width="16" height="8" fill="#fff"/></mask><g filter="url(#b)" clip-path="url(#k)" mask="url(#m)"><rect width="16" height="16" fill="#a0a"/></g></svg>)~"},
                {"data_image",
                 R"~(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><image width="4" height="4" href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="/><a href="https://example.org"><rect width="1" height="1"/></a></svg>)~"},
                {"external_image",
                 R"~(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><image href="file:///etc/hostname" width="8" height="8"/></svg>)~"},
                {"stylesheet_pi",
                 R"~(<?xml-stylesheet type="text/css" href="s.css"?><svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)~"},
                {"huge",
                 R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="10"/>)~"},
                {"malformed", R"~(<svg xmlns="http://www.w3.org/2000/svg"><rect></svg>)~"},
};

// Compresses a generated pattern with libjpeg into memory. An orientation of 0 leaves the Exif
// segment out; any other value must fit in one byte. There is no failure result: the standard
// error manager prints libjpeg's message and exits the process.
Bytes encode_jpeg(int width, int height, bool grey, bool progressive, bool arithmetic,
                  int orientation) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_compress, which already reports its
    // own errors through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    // Starting from a null buffer of size 0, libjpeg allocates and grows the output itself, and
    // this function has to free it.
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults are derived from in_color_space, so that is set first. They also reset the
    // coding choices, so quality, progression and arithmetic coding have to follow this call and
    // come before jpeg_start_compress.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // An extra marker is only accepted between jpeg_start_compress and the first scanline.
    if (orientation != 0) {
        // "Exif\0\0", a little-endian TIFF header and one IFD entry: Orientation, SHORT, 1.
        const std::uint8_t exif[] = {'E', 'x',  'i',  'f', 0,
                                     0,   'I',  'I',  42,  0,
                                     8,   0,    0,    0,   1,
                                     0,   0x12, 0x01, 3,   0,
                                     1,   0,    0,    0,   static_cast<std::uint8_t>(orientation),
                                     0,   0,    0,    0,   0,
                                     0,   0};
        // The segment is APP1, where Exif readers look. Its 32 bytes are 6 of signature, 8 of TIFF
        // header, 2 of entry count, 12 of the entry and 4 zero bytes that say no further IFD
        // follows.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    }
    const int channels = grey ? 1 : 3;
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width * channels));
    // jpeg_write_scanlines advances next_scanline, so the loop has no counter of its own.
    // jpeg_finish_compress raises an error if fewer than image_height rows were written.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width * channels; ++x) {
            // x counts samples, not pixels, so the three colours of one pixel differ. For y = 1, x
            // = 2 the value is 58 + 53 = 111; for y = 0, x = 9 it is 261 % 256 = 5. Nothing is
            // random, so a rerun feeds the encoder the same picture.
            row[static_cast<std::size_t>(x)] = static_cast<JSAMPLE>((x * 29 + y * 53) % 256);
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    // Only finishing flushes the last data and stores the final buffer and length in out and
    // out_size, so the copy below must come after it.
    jpeg_finish_compress(&cinfo);
    Bytes bytes(out, out + out_size);
    jpeg_destroy_compress(&cinfo);
    // jpeg_destroy_compress does not release the memory destination's buffer, which came from
    // malloc.
    std::free(out);
    return bytes;
}

// Fills every byte, alpha included, from its index, so transparency varies from pixel to pixel.
// The size is multiplied as int before the cast, so the product must fit in an int.
Bytes rgba_pattern(int width, int height) {
    Bytes rgba(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        // The i / 7 term shifts the sequence by one more every seven bytes: index 6 gives 222,
        // index 7 gives 259 + 1 = 260, stored as 4.
        rgba[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
    }
    return rgba;
}

// Encodes the pattern with libwebp's simple API. `lossless` is tested first and takes the RGBA
// input as it is, so `alpha` matters only for lossy output.
Bytes webp(int width, int height, bool lossless, bool alpha) {
    const Bytes rgba = rgba_pattern(width, height);
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    if (lossless) {
        size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    } else if (alpha) {
        size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, 80, &out);
    } else {
        // The opaque case drops each fourth byte: 13x7 pixels shrink from 364 bytes to 273, and
        // the stride becomes width * 3 to match.
        Bytes rgb;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgb.insert(rgb.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i),
                       rgba.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        }
        size = WebPEncodeRGB(rgb.data(), width, height, width * 3, 75, &out);
    }
    // The encoders report failure as a size of 0. Exiting here keeps an empty file from being
    // saved as a seed.
    if (size == 0) {
        std::fprintf(stderr, "WebP encoding failed\n");
        std::exit(1);
    }
    Bytes bytes(out, out + size);
    // The encoder allocated this buffer, so it goes back through WebPFree, once its bytes have
    // been copied.
    WebPFree(out);
    return bytes;
}

} // namespace

// What the checks before librsvg look at beyond the outside references: kernels, octaves,
// entities, texts and CSS escapes, each at or just past its limit.
const SvgSeed kSvgCheckSeeds[] = {
    {"kernel_order",
     R"~(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><filter id="f"><feConvolveMatrix order="3 17" kernelMatrix="1 0 1"/></filter><rect width="8" height="8" filter="url(#f)"/></svg>)~"},
    {"octaves",
     R"~(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><filter id="t"><feTurbulence baseFrequency="0.1" numOctaves="1000000"/><feTurbulence numOctaves='7'/></filter><rect width="8" height="8" filter="url(#t)"/></svg>)~"},
    {"entities",
     R"~(<!DOCTYPE svg [ <!-- a ] > comment --> <!ENTITY a "xyz"> <!ENTITY b "&a;&a;&a;"> <!ENTITY k "<feTurbulence numOctaves='99'/>"> ]><svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><filter>&k;</filter><desc>&b;&b;</desc><g id="&a;"/></svg>)~"},
    {"entity_loop",
     R"~(<!DOCTYPE svg [ <!ENTITY a "&b;"> <!ENTITY b "&a;"> <!ENTITY % p "x"> ]><svg>&a;</svg>)~"},
    {"texts",
     R"~(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><text>one<tspan>two</tspan><![CDATA[three<]]></text><svg:text xmlns:svg="http://www.w3.org/2000/svg">&amp;&#65;</svg:text></svg>)~"},
    {"css_escapes",
     R"~(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><style>@\69mport "x.css"; rect{fill:u\72l(#g)} .a\:b{fill:\000023 red}</style><rect style="fill:\75 rl(x.svg#g)"/></svg>)~"},
};

// Writes below `root`, creating folders and replacing files of the same name. A failed write or
// WebP encode ends the process, leaving the seeds already written in place.
void seed_files::make_source_seeds(const fs::path& root) {
    for (const SvgSeed& seed : kSvgSeeds) {
        save_text(root / "svg_source" / (std::string(seed.name) + ".svg"), seed.text);
        save_text(root / "svg_check" / (std::string(seed.name) + ".svg"), seed.text);
    }
    for (const SvgSeed& seed : kSvgCheckSeeds) {
        // These six go to svg_check only, which ends up with eighteen documents against twelve in
        // svg_source.
        save_text(root / "svg_check" / (std::string(seed.name) + ".svg"), seed.text);
    }
    const fs::path jpeg = root / "jpeg_source";
    // The three flags are grey, progressive and arithmetic. Most sizes are not multiples of eight,
    // so the last blocks of a row or column are only partly covered by the picture, while grey_8x8
    // fills exactly one block.
    save(jpeg / "rgb_13x7.jpg", encode_jpeg(13, 7, false, false, false, 0));
    save(jpeg / "rgb_13x7_orientation6.jpg", encode_jpeg(13, 7, false, false, false, 6));
    save(jpeg / "rgb_9x5_orientation3.jpg", encode_jpeg(9, 5, false, false, false, 3));
    // This file and the arithmetic one also carry an orientation, 8 and 5, which their names do
    // not show.
    save(jpeg / "progressive_17x9.jpg", encode_jpeg(17, 9, false, true, false, 8));
    save(jpeg / "grey_8x8.jpg", encode_jpeg(8, 8, true, false, false, 0));
    save(jpeg / "arithmetic_16x4.jpg", encode_jpeg(16, 4, false, false, true, 5));
    const fs::path w = root / "webp_source";
    save(w / "lossless_alpha_11x9.webp", webp(11, 9, true, true));
    save(w / "lossy_alpha_11x9.webp", webp(11, 9, false, true));
    save(w / "lossy_13x7.webp", webp(13, 7, false, false));
}
