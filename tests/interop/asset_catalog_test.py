"""The iOS and macOS sets, as the README's lines write them, read as Xcode's asset catalog
compiler reads a catalog: inside Assets.xcassets there is nothing but the catalog's own
Contents.json and asset folders (an .appiconset, an .imageset, ...), which is all the build takes
from it; each asset folder's Contents.json names only files that are there, each file of the
folder is named (none unassigned), and every slot's picture has size x scale pixels (a PNG's
header says its size). For macOS the .icns lies beside the catalog, where a build takes it.

usage: asset_catalog_test.py TARNWICK_BATCH README LOGO
Exit status 0 when both catalogs hold, 1 naming each fault."""

import json
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readme_sets  # noqa: E402

ASSET_KINDS = (".appiconset", ".imageset", ".colorset", ".dataset", ".symbolset", ".iconset")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def check_catalog(catalog, problems, where):
    for entry in sorted(os.listdir(catalog)):
        path = os.path.join(catalog, entry)
        if entry == "Contents.json" and os.path.isfile(path):
            info = json.load(open(path)).get("info", {})
            if info.get("version") != 1 or "author" not in info:
                problems.append(f"{where}: Contents.json of the catalog has info {info}")
            continue
        if not (os.path.isdir(path) and entry.endswith(ASSET_KINDS)):
            problems.append(f"{where}: {entry} inside the catalog is not an asset; "
                            "the build leaves it out")
            continue
        contents = json.load(open(os.path.join(path, "Contents.json")))
        named = set()
        for image in contents.get("images", []):
            if "filename" not in image:
                continue
            name = image["filename"]
            named.add(name)
            size = png_size(os.path.join(path, name)) if os.path.isfile(
                os.path.join(path, name)) else None
            if size is None:
                problems.append(f"{where}: {entry}/{name} is named but is not a PNG there")
                continue
            if "size" in image:
                points = float(image["size"].split("x")[0])
                scale = float(image.get("scale", "1x").rstrip("x"))
                pixels = round(points * scale)
                if size != (pixels, pixels):
                    problems.append(f"{where}: {entry}/{name} is {size[0]}x{size[1]}; its slot "
                                    f"{image['size']} at {image.get('scale', '1x')} is "
                                    f"{pixels}x{pixels}")
        for name in sorted(os.listdir(path)):
            if name != "Contents.json" and name not in named:
                problems.append(f"{where}: {entry}/{name} is unassigned")


def check(tool, readme, logo, problems):
    for preset in ("ios", "macos"):
        with tempfile.TemporaryDirectory() as work:
            lines, env = readme_sets.make_sets(tool, readme, logo, work, preset)
            for line in lines:
                outdir = readme_sets.preset_outdir(line, work, env).rstrip("/")
                catalog = outdir if outdir.endswith(".xcassets") else os.path.join(
                    outdir, "Assets.xcassets")
                if not os.path.isdir(catalog):
                    problems.append(f"{line}: no asset catalog at {catalog}")
                    continue
                check_catalog(catalog, problems, line)
                if preset == "macos":
                    beside = [f for f in os.listdir(os.path.dirname(catalog))
                              if f.endswith(".icns")]
                    if not beside:
                        problems.append(f"{line}: no .icns beside the catalog")
                print(f"{line}: checked {catalog[len(work) + 1:]}")


if __name__ == "__main__":
    sys.exit(readme_sets.run_consumer_test(check, __doc__))
