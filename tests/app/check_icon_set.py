"""Checks an icon set written by `tarnwick-batch preset` against the platform's own rules, not
against our code: every file the generated Contents.json, manifest.webmanifest, head.html and
adaptive-icon XML name exists with the pixel size it states, flattened files carry no alpha
channel (PNG colour type 2), the XML parses and its colour is the --background given, splash
pictures are opaque with their corners the background, and the ICO and ICNS files open in Pillow
(and in icotool and icns2png when installed).

usage: check_icon_set.py PRESET OUTDIR NAME BACKGROUND [legacy] [vector]
Prints one line per problem and exits 1 when there is any."""

import html.parser
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

from PIL import Image

preset, out, name, background = sys.argv[1:5]
legacy = "legacy" in sys.argv[5:]
vector = "vector" in sys.argv[5:]  # the source was an SVG
problems = []
checked = set()


def problem(text):
    problems.append(text)


def path_of(relative):
    return os.path.join(out, relative)


def colour_type(path):
    with open(path, "rb") as f:
        head = f.read(26)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        problem(f"{path}: not a PNG file")
        return None
    return head[25]


def check_png(relative, width, height, opaque=None):
    """The PNG at `relative` has width x height pixels; opaque True: colour type 2."""
    path = path_of(relative)
    checked.add(os.path.normpath(relative))
    if not os.path.isfile(path):
        problem(f"{relative}: referenced but missing")
        return None
    image = Image.open(path)
    if image.size != (width, height):
        problem(f"{relative}: {image.size[0]}x{image.size[1]}, stated {width}x{height}")
    kind = colour_type(path)
    if opaque is True and kind != 2:
        problem(f"{relative}: colour type {kind}, a flattened file must be 2 (RGB, no alpha)")
    if opaque is False and kind != 6:
        problem(f"{relative}: colour type {kind}, expected 6 (RGBA)")
    return image


def check_ico(relative, sizes):
    path = path_of(relative)
    checked.add(os.path.normpath(relative))
    if not os.path.isfile(path):
        problem(f"{relative}: missing")
        return
    image = Image.open(path)
    listed = sorted(w for w, h in image.ico.sizes())
    if listed != sorted(sizes):
        problem(f"{relative}: Pillow lists {listed}, expected {sorted(sizes)}")
    for w, h in image.ico.sizes():
        frame = image.ico.getimage((w, h))
        if frame.size != (w, h):
            problem(f"{relative}: frame {w} decodes as {frame.size}")
    icotool = shutil.which("icotool")
    if icotool:
        lines = subprocess.run([icotool, "-l", path], capture_output=True, text=True).stdout
        got = sorted(int(part.split("=")[1]) for line in lines.splitlines()
                     for part in line.split() if part.startswith("--width="))
        if got != sorted(sizes):
            problem(f"{relative}: icotool lists {got}, expected {sorted(sizes)}")


def check_icns(relative):
    path = path_of(relative)
    checked.add(os.path.normpath(relative))
    if not os.path.isfile(path):
        problem(f"{relative}: missing")
        return
    image = Image.open(path)
    sizes = sorted(image.info["sizes"])
    want = sorted((p, p, s) for p in (16, 32, 128, 256, 512) for s in (1, 2))
    if sizes != want:
        problem(f"{relative}: Pillow lists {sizes}")
    for w, h, scale in sizes:
        image.size = (w, h, scale)
        image.load()
        if image.im.size != (w * scale, h * scale):
            problem(f"{relative}: {w}@{scale}x decodes as {image.im.size}")
    icns2png = shutil.which("icns2png")
    if icns2png:
        run = subprocess.run([icns2png, "-l", path], capture_output=True, text=True)
        if run.returncode != 0 or "icp4" not in run.stdout or "ic10" not in run.stdout:
            problem(f"{relative}: icns2png -l says {run.stdout!r}")


def alpha_at(image, x, y):
    return image.convert("RGBA").getpixel((x, y))[3]


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def check_splash(relative, width, height, colour):
    """An opaque splash picture: width x height, colour type 2, its corners `colour` exactly."""
    image = check_png(relative, width, height, opaque=True)
    if image is None:
        return
    rgb = image.convert("RGB")
    for x, y in ((0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)):
        if rgb.getpixel((x, y)) != colour:
            problem(f"{relative}: corner ({x}, {y}) is {rgb.getpixel((x, y))}, not {colour}")


def check_catalog(folder, mac):
    contents = json.load(open(path_of(folder + "/Contents.json")))
    checked.add(os.path.normpath(folder + "/Contents.json"))
    if contents.get("info") != {"author": "xcode", "version": 1}:
        problem(f"{folder}/Contents.json: info is {contents.get('info')}")
    images = contents["images"]
    for entry in images:
        points = float(entry["size"].split("x")[0])
        scale = int(entry.get("scale", "1x").rstrip("x"))
        pixels = round(points * scale)
        # An iOS icon's default image is opaque; its dark and tinted appearances keep alpha.
        opaque = None if mac else "appearances" not in entry or None
        check_png(folder + "/" + entry["filename"], pixels, pixels, opaque=opaque)
    return images


if preset == "android":
    for density, factor in [("mdpi", 1), ("hdpi", 1.5), ("xhdpi", 2), ("xxhdpi", 3), ("xxxhdpi", 4)]:
        side = round(48 * factor)
        folder = f"res/mipmap-{density}/"
        plain = check_png(folder + f"{name}.png", side, side, opaque=False)
        rounded = check_png(folder + f"{name}_round.png", side, side, opaque=False)
        if rounded is not None and alpha_at(rounded, 0, 0) != 0:
            problem(f"{folder}{name}_round.png: corner not transparent")
        if rounded is not None and plain is not None:
            c = side // 2
            if alpha_at(rounded, c, c) != alpha_at(plain, c, c):
                problem(f"{folder}{name}_round.png: centre differs from the square icon")
        check_png(folder + f"{name}_foreground.png", round(108 * factor), round(108 * factor),
                  opaque=False)
    android = "{http://schemas.android.com/apk/res/android}"
    for xml_name in (f"{name}.xml", f"{name}_round.xml"):
        relative = "res/mipmap-anydpi-v26/" + xml_name
        checked.add(relative)
        root = ET.parse(path_of(relative)).getroot()
        if root.tag != "adaptive-icon":
            problem(f"{relative}: root is {root.tag}")
        layers = {child.tag: child.get(android + "drawable") for child in root}
        if layers.get("background") != f"@color/{name}_background":
            problem(f"{relative}: background is {layers.get('background')}")
        if layers.get("foreground") != f"@mipmap/{name}_foreground":
            problem(f"{relative}: foreground is {layers.get('foreground')}")
        # The themed icon (Android 13): a monochrome layer, which the round icon needs as well.
        if layers.get("monochrome") != f"@mipmap/{name}_monochrome":
            problem(f"{relative}: monochrome is {layers.get('monochrome')}")
    # Each layer an adaptive XML names exists in every density, at the 108 dp of a layer; the
    # monochrome one is a single colour, only its alpha drawing the logo.
    for density, factor in [("mdpi", 1), ("hdpi", 1.5), ("xhdpi", 2), ("xxhdpi", 3), ("xxxhdpi", 4)]:
        side = round(108 * factor)
        relative = f"res/mipmap-{density}/{name}_monochrome.png"
        layer = check_png(relative, side, side, opaque=False)
        if layer is None:
            continue
        rgba = layer.convert("RGBA")
        colours = {pixel[:3] for pixel, alpha in zip(rgba.getdata(), rgba.getchannel("A").getdata())
                   if alpha > 0}
        if colours != {(255, 255, 255)}:
            problem(f"{relative}: colours {sorted(colours)[:4]}, not white alone")
        if rgba.getchannel("A").getextrema()[1] == 0:
            problem(f"{relative}: nothing drawn")
    relative = f"res/values/{name}_background.xml"
    checked.add(relative)
    colours = {c.get("name"): c.text for c in ET.parse(path_of(relative)).getroot().iter("color")}
    if colours.get(f"{name}_background", "").upper() != background.upper():
        problem(f"{relative}: colour {colours} is not {background}")
    # The store icon lies beside res/, which may hold nothing but resource folders.
    check_png(f"{name}-playstore.png", 512, 512, opaque=True)
    for entry in os.listdir(path_of("res")):
        if not os.path.isdir(path_of("res/" + entry)):
            problem(f"res/{entry}: res/ may hold only resource folders")
    # The Android 12 splash screen: a transparent 288 dp icon and the colour behind it.
    for density, factor in [("mdpi", 1), ("hdpi", 1.5), ("xhdpi", 2), ("xxhdpi", 3), ("xxxhdpi", 4)]:
        side = round(288 * factor)
        icon = check_png(f"res/drawable-{density}/{name}_splash.png", side, side, opaque=False)
        if icon is not None and alpha_at(icon, 0, 0) != 0:
            problem(f"drawable-{density}/{name}_splash.png: corner not transparent")
    relative = f"res/values/{name}_splash_background.xml"
    checked.add(relative)
    colours = {c.get("name"): c.text for c in ET.parse(path_of(relative)).getroot().iter("color")}
    if colours.get(f"{name}_splash_background", "").upper() != background.upper():
        problem(f"{relative}: colour {colours} is not {background}")
    relative = f"res/values-v31/{name}_splash.xml"
    checked.add(relative)
    items = {i.get("name"): i.text for i in ET.parse(path_of(relative)).getroot().iter("item")}
    if items != {"android:windowSplashScreenBackground": f"@color/{name}_splash_background",
                 "android:windowSplashScreenAnimatedIcon": f"@drawable/{name}_splash"}:
        problem(f"{relative}: items {items}")

elif preset == "ios":
    images = check_catalog("AppIcon.appiconset", mac=False)
    if legacy:
        idioms = sorted({e["idiom"] for e in images})
        if idioms != ["ios-marketing", "ipad", "iphone"] or len(images) != 18:
            problem(f"legacy catalog: {len(images)} entries of {idioms}")
    else:
        # Xcode 16's single size with its three appearances: the default one, dark and tinted.
        looks = sorted((e["idiom"], e["size"], e.get("platform"),
                        json.dumps(e.get("appearances"))) for e in images)
        want = sorted(("universal", "1024x1024", "ios", json.dumps(appearances)) for appearances in
                      (None, [{"appearance": "luminosity", "value": "dark"}],
                       [{"appearance": "luminosity", "value": "tinted"}]))
        if looks != want:
            problem(f"single-size catalog: {images}")
        for entry in images:
            value = (entry.get("appearances") or [{}])[0].get("value")
            if value is None:
                continue
            relative = "AppIcon.appiconset/" + entry["filename"]
            icon = Image.open(path_of(relative)).convert("RGBA")
            # The system draws behind the dark one, and tints the grey one.
            if icon.getpixel((0, 0))[3] != 0:
                problem(f"{relative}: the {value} icon's corner is not transparent")
            if value == "tinted" and any(r != g or g != b for r, g, b, _ in icon.getdata()):
                problem(f"{relative}: the tinted icon is not grey")

    # The launch logo: every scale once light (on the background) and once dark (on black).
    contents = json.load(open(path_of("LaunchLogo.imageset/Contents.json")))
    checked.add(os.path.normpath("LaunchLogo.imageset/Contents.json"))
    seen = set()
    for entry in contents["images"]:
        scale = int(entry["scale"].rstrip("x"))
        dark = entry.get("appearances") == [{"appearance": "luminosity", "value": "dark"}]
        if entry["idiom"] != "universal" or (not dark and "appearances" in entry):
            problem(f"LaunchLogo.imageset: entry {entry}")
        seen.add((scale, dark))
        check_splash("LaunchLogo.imageset/" + entry["filename"], 200 * scale, 200 * scale,
                     (0, 0, 0) if dark else hex_colour(background))
    if seen != {(s, d) for s in (1, 2, 3) for d in (False, True)}:
        problem(f"LaunchLogo.imageset: scales and appearances {sorted(seen)}")

elif preset == "macos":
    # The catalog holds its own Contents.json and asset folders only; the .icns lies beside it.
    catalog = json.load(open(path_of("Assets.xcassets/Contents.json")))
    checked.add(os.path.normpath("Assets.xcassets/Contents.json"))
    if catalog != {"info": {"author": "xcode", "version": 1}}:
        problem(f"Assets.xcassets/Contents.json: {catalog}")
    for entry in os.listdir(path_of("Assets.xcassets")):
        if entry != "Contents.json" and not (os.path.isdir(path_of("Assets.xcassets/" + entry))
                                             and entry.endswith("set")):
            problem(f"Assets.xcassets/{entry}: not an asset of the catalog")
    images = check_catalog("Assets.xcassets/AppIcon.appiconset", mac=True)
    if sorted((e["size"], e["scale"]) for e in images) != sorted(
            (f"{p}x{p}", f"{s}x") for p in (16, 32, 128, 256, 512) for s in (1, 2)):
        problem(f"catalog entries: {images}")
    for entry in images:
        icon = Image.open(path_of("Assets.xcassets/AppIcon.appiconset/" + entry["filename"]))
        if alpha_at(icon, 0, 0) != 0:
            problem(f"{entry['filename']}: no margin at the corner")
    check_icns(f"{name}.icns")

elif preset in ("web", "web-minimal"):
    manifest = json.load(open(path_of("manifest.webmanifest")))
    checked.add("manifest.webmanifest")
    # What an installable app's manifest holds; NAME is the app's name here (--name).
    expected = {"name": name, "short_name": name, "start_url": "/", "id": "/",
                "display": "standalone", "background_color": background.upper(),
                "theme_color": background.upper()}
    for key, value in expected.items():
        if manifest.get(key) != value:
            problem(f"manifest: {key} is {manifest.get(key)!r}, not {value!r}")
    purposes = set()
    for icon in manifest["icons"]:
        w, h = (int(n) for n in icon["sizes"].split("x"))
        if icon["type"] != "image/png":
            problem(f"manifest: {icon['src']} has type {icon['type']}")
        check_png(icon["src"], w, h, opaque=True if icon["purpose"] == "maskable" else None)
        purposes.add(icon["purpose"])
    if purposes != {"any", "maskable", "monochrome"}:
        problem(f"manifest purposes: {purposes}")
    # A monochrome icon is drawn by its alpha alone: one colour throughout.
    for icon in manifest["icons"]:
        if icon["purpose"] == "monochrome":
            rgba = Image.open(path_of(icon["src"])).convert("RGBA")
            if rgba.getchannel("A").getextrema()[1] == 0 or \
                    len({pixel[:3] for pixel in rgba.getdata()}) != 1:
                problem(f"manifest: the monochrome icon {icon['src']} is not one colour")

    class Links(html.parser.HTMLParser):
        links = []

        def handle_starttag(self, tag, attrs):
            if tag == "link":
                self.links.append(dict(attrs))

    parser = Links()
    parser.feed(open(path_of("head.html")).read())
    checked.add("head.html")
    rels = set()
    icon_types = []
    for link in parser.links:
        rels.add(link["rel"])
        # Links from the site's root, so that every page below it finds them.
        if not link["href"].startswith("/"):
            problem(f"head.html: {link['href']} is not from the site's root")
        href = link["href"].lstrip("/")
        if link["rel"] == "manifest":
            if os.path.normpath(href) != "manifest.webmanifest":
                problem(f"head.html: manifest link {href}")
            continue
        if link["rel"] == "apple-touch-startup-image":
            # The device's portrait screen in pixels, as its media query states it.
            query = dict(part.strip("() ").split(": ") for part in link["media"].split(" and ")
                         if ":" in part)
            ratio = int(query["-webkit-device-pixel-ratio"])
            if query.get("orientation") != "portrait":
                problem(f"head.html: startup image {href} is not for portrait")
            check_splash(href, int(query["device-width"].rstrip("px")) * ratio,
                         int(query["device-height"].rstrip("px")) * ratio, hex_colour(background))
            continue
        if link["rel"] == "icon":
            icon_types.append(link.get("type", ""))
        if link.get("type") == "image/svg+xml":
            # A vector favicon: the SVG document itself, without comments or instructions.
            relative = os.path.normpath(href)
            checked.add(relative)
            text = open(path_of(relative), encoding="utf-8").read()
            if ET.fromstring(text).tag != "{http://www.w3.org/2000/svg}svg":
                problem(f"{relative}: not an SVG document")
            if "<!--" in text or "<?" in text:
                problem(f"{relative}: keeps a comment or a processing instruction")
            continue
        sizes = [tuple(int(n) for n in s.split("x")) for s in link["sizes"].split()]
        if href.endswith(".ico"):
            check_ico(href, [w for w, h in sizes])
        else:
            (w, h), = sizes
            check_png(href, w, h, opaque=True if link["rel"] == "apple-touch-icon" else None)
    # From an SVG source the vector favicon comes before the PNG ones, from a bitmap not at all.
    svg_at = icon_types.index("image/svg+xml") if "image/svg+xml" in icon_types else None
    if vector != (svg_at is not None) or (
            svg_at is not None and "image/png" in icon_types[:svg_at]):
        problem(f"head.html: icon links {icon_types} for a {'vector' if vector else 'bitmap'}")
    # The minimal set has no startup images: iOS shows the manifest's colour while a web app
    # starts.
    want = {"icon", "apple-touch-icon", "manifest"}
    if preset == "web":
        want.add("apple-touch-startup-image")
    if rels != want:
        problem(f"head.html: links {rels}")

elif preset == "windows":
    check_ico(f"{name}.ico", [16, 20, 24, 32, 40, 48, 64, 256])

elif preset == "msix":
    # Each file name parsed back into its resource qualifiers (NAME.QUALIFIER-VALUE[_...].png),
    # its size the platform's base size at 100 % times the scale, rounded half up.
    bases = {"Square44x44Logo": (44, 44), "Square71x71Logo": (71, 71),
             "Square150x150Logo": (150, 150), "Wide310x150Logo": (310, 150),
             "Square310x310Logo": (310, 310), "StoreLogo": (50, 50), "SplashScreen": (620, 300)}
    found = set()
    for file_name in sorted(os.listdir(path_of("Assets"))):
        stem, _, qualifier_text = file_name.removesuffix(".png").partition(".")
        qualifiers = dict(q.split("-", 1) for q in qualifier_text.split("_"))
        if stem not in bases or not file_name.endswith(".png"):
            problem(f"Assets/{file_name}: not an asset of the manifest")
            continue
        if set(qualifiers) == {"scale"}:
            scale = int(qualifiers["scale"])
            w, h = ((side * scale + 50) // 100 for side in bases[stem])
            found.add((stem, "scale", scale, ""))
        elif stem == "Square44x44Logo" and set(qualifiers) <= {"targetsize", "altform"}:
            w = h = int(qualifiers["targetsize"])
            found.add((stem, "targetsize", w, qualifiers.get("altform", "")))
        else:
            problem(f"Assets/{file_name}: qualifiers {qualifiers}")
            continue
        check_png("Assets/" + file_name, w, h, opaque=False)
    want = {(stem, "scale", s, "") for stem in bases for s in (100, 125, 150, 200, 400)}
    want |= {("Square44x44Logo", "targetsize", t, form) for t in (16, 24, 32, 48, 256)
             for form in ("", "unplated", "lightunplated")}
    if found != want:
        problem(f"Assets: missing {sorted(want - found)}, extra {sorted(found - want)}")
    # The manifest's element: the unqualified names, each resolving to files that exist.
    checked.add("VisualElements.xml")
    text = open(path_of("VisualElements.xml")).read()
    root = ET.fromstring('<Package xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/'
                         'windows10">' + text + "</Package>")
    uap = "{http://schemas.microsoft.com/appx/manifest/uap/windows10}"
    elements = root.find(uap + "VisualElements")
    if elements is None or elements.get("BackgroundColor", "").upper() != background.upper():
        problem(f"VisualElements.xml: no uap:VisualElements with BackgroundColor {background}")
    else:
        named = {}
        for element in elements.iter():
            for key, value in element.attrib.items():
                if value.endswith(".png"):
                    named[key if key != "Image" else "SplashScreen"] = value
        if set(named) != set(bases) - {"StoreLogo"}:
            problem(f"VisualElements.xml: names {sorted(named)}")
        for key, value in named.items():
            folder, _, asset = value.partition("\\")
            if folder != "Assets" or asset != key + ".png":
                problem(f"VisualElements.xml: {key} is {value}")
        if elements.get("DisplayName") != name:
            problem(f"VisualElements.xml: DisplayName {elements.get('DisplayName')}")

elif preset == "linux":
    for side in (16, 22, 24, 32, 48, 64, 128, 256, 512):
        check_png(f"hicolor/{side}x{side}/apps/{name}.png", side, side, opaque=False)

else:
    problem(f"unknown preset {preset}")

# Every file written is one the platform's rules above account for.
for folder, _, files in os.walk(out):
    for f in files:
        relative = os.path.normpath(os.path.relpath(os.path.join(folder, f), out))
        if relative not in checked:
            problem(f"{relative}: written but not accounted for")

for line in problems:
    print(line)
sys.exit(1 if problems else 0)
