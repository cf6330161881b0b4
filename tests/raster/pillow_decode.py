# Pillow's side of the source tests.
#
#   pillow_decode.py decode IN OUT      IN as Pillow reads it (EXIF orientation applied), as RGBA
#   pillow_decode.py fixtures DIR       the JPEG and WebP fixtures, each with its Pillow decode
#
# A decode is written as width and height (32-bit little-endian) followed by the RGBA bytes.
import sys

from PIL import Image, ImageOps


def dump(image, path):
    image = image.convert("RGBA")
    with open(path, "wb") as out:
        out.write(image.size[0].to_bytes(4, "little"))
        out.write(image.size[1].to_bytes(4, "little"))
        out.write(image.tobytes())


def decode(path, out):
    with Image.open(path) as image:
        image.load()
        dump(ImageOps.exif_transpose(image), out)


def pattern(width, height, alpha):
    image = Image.new("RGBA" if alpha else "RGB", (width, height))
    pixels = []
    for y in range(height):
        for x in range(width):
            rgb = ((x * 19 + y * 3) % 256, (y * 37 + x) % 256, ((x + y) * 11) % 256)
            pixels.append(rgb + (((x * y * 23) + 5 * x) % 256,) if alpha else rgb)
    image.putdata(pixels)
    return image


def fixtures(folder):
    # Odd sizes, so that a turn that swaps width and height, or mirrors the wrong way, shows.
    rgb = pattern(13, 7, alpha=False)
    for orientation in range(1, 9):
        exif = Image.Exif()
        exif[0x0112] = orientation
        name = f"{folder}/orientation{orientation}.jpg"
        rgb.save(name, quality=92, exif=exif.tobytes())
        decode(name, name + ".rgba")
    rgb.save(f"{folder}/progressive.jpg", quality=80, progressive=True)
    rgb.convert("L").save(f"{folder}/grey.jpg", quality=90)
    rgba = pattern(11, 9, alpha=True)
    rgba.save(f"{folder}/lossless.webp", lossless=True, exact=True)
    rgba.save(f"{folder}/lossy_alpha.webp", quality=80)
    rgb.save(f"{folder}/lossy.webp", quality=75)
    for name in ("progressive.jpg", "grey.jpg", "lossless.webp", "lossy_alpha.webp", "lossy.webp"):
        decode(f"{folder}/{name}", f"{folder}/{name}.rgba")
    # The lossless file must hold exactly the pattern, or comparing against Pillow proves little.
    dump(rgba, f"{folder}/lossless.webp.pattern")


if __name__ == "__main__":
    if sys.argv[1] == "decode":
        decode(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "fixtures":
        fixtures(sys.argv[2])
    else:
        sys.exit(f"unknown command {sys.argv[1]}")
