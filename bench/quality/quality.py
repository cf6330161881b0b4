#!/usr/bin/python3
"""Quality of the two resampling modes against other resizers, on real icons drawn by others.

Run: scripts/bench quality [--icons 24] [--svg-dir DIR]      (see bench/README.md)

Besides the resizers, the row "SVG drawn at size" is the SVG drawn by our own reader (librsvg
through raster/svg_source.h) straight at each size, as tarnwick renders an SVG source in the smooth
mode, scored against rsvg-convert's drawing at that size.

Icons: SVG app icons of a Debian icon-theme package (papirus-icon-theme by default), fetched with
`apt-get download` into a cache folder outside git (build/quality-cache), or the SVG files of
--svg-dir. Each is drawn by rsvg-convert at 1024 x 1024 (the source) and directly at every target
size (the ideal). Every candidate reduces the source to each size; the score against the ideal is

- the PSNR of premultiplied RGBA (colour times alpha, and alpha, all four over 0..255), and
- dark-fringe pixels: pixels on the edge of the ideal's shape (alpha above 0 with a fully
  transparent pixel among its 8 neighbours) where the candidate's colour is darker than the
  ideal's by more than 48 levels of luma (0.299 R + 0.587 G + 0.114 B of the straight colours)
  and darker than every visible pixel of the ideal around it (its 3 x 3 neighbourhood): a rim
  that the ideal does not have there. Only pixels where both alphas are at least 16 count: below
  that, 8-bit premultiplied storage leaves the straight colour of the ideal itself too coarse.

Needs Debian's /usr/bin/python3 (Pillow, numpy), rsvg-convert, ImageMagick's convert and libvips'
vipsthumbnail; sharp is used when `npm install sharp` in the cache folder worked.
"""

import argparse
import concurrent.futures
import json
import math
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

SIZES = [16, 24, 32, 36, 48, 64]
SOURCE_SIDE = 1024
FRINGE_LEVELS = 48
FRINGE_MIN_ALPHA = 16


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def theme_svgs(cache, package):
    root = os.path.join(cache, package)
    if not os.path.isdir(root):
        os.makedirs(cache, exist_ok=True)
        run(["apt-get", "download", package], cwd=cache)
        debs = sorted(f for f in os.listdir(cache) if f.startswith(package + "_") and f.endswith(".deb"))
        if not debs:
            sys.exit(f"apt-get download {package} gave no package file")
        os.makedirs(root + ".part", exist_ok=True)
        run(["dpkg-deb", "-x", os.path.join(cache, debs[-1]), root + ".part"])
        os.rename(root + ".part", root)
    found = []
    for dirpath, _, files in os.walk(os.path.join(root, "usr", "share", "icons")):
        # Full-colour application icons: the folder of one fixed size of the main theme.
        if dirpath.endswith(os.path.join("Papirus", "64x64", "apps")) or (
                "scalable" in dirpath and dirpath.endswith("apps") and "Papirus" not in dirpath):
            for f in files:
                path = os.path.join(dirpath, f)
                if f.endswith(".svg") and not os.path.islink(path):
                    found.append(path)
    return sorted(found)


def pick(paths, count):
    if len(paths) <= count:
        return paths
    step = len(paths) / count
    return [paths[int(i * step + step / 2)] for i in range(count)]


def load_rgba(path):
    return np.asarray(Image.open(path).convert("RGBA"), dtype=np.float64)


def premultiplied(rgba):
    out = rgba.copy()
    out[..., :3] *= rgba[..., 3:4] / 255.0
    return out


def psnr(ideal, got):
    mse = np.mean((premultiplied(ideal) - premultiplied(got)) ** 2)
    return 100.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def dark_fringe(ideal, got):
    alpha = ideal[..., 3]
    clear = np.pad(alpha == 0, 1, constant_values=True)
    h, w = alpha.shape
    near_clear = np.zeros_like(alpha, dtype=bool)
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            near_clear |= clear[dy:dy + h, dx:dx + w]
    edge = (alpha > 0) & near_clear
    both = (alpha >= FRINGE_MIN_ALPHA) & (got[..., 3] >= FRINGE_MIN_ALPHA)
    luma = np.array([0.299, 0.587, 0.114])
    ideal_luma = ideal[..., :3] @ luma
    got_luma = got[..., :3] @ luma
    darker = ideal_luma - got_luma > FRINGE_LEVELS
    # A rim darker than anything the ideal shows around it; a dark colour that the ideal has next
    # door is the picture's own (a drawing at a small size and one at 1024 anti-alias overlapping
    # shapes differently), not a fringe.
    visible = np.pad(np.where(alpha >= FRINGE_MIN_ALPHA, ideal_luma, np.inf), 1, constant_values=np.inf)
    darkest_near = np.full_like(ideal_luma, np.inf)
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            darkest_near = np.minimum(darkest_near, visible[dy:dy + h, dx:dx + w])
    return int(np.count_nonzero(edge & both & darker & (got_luma < darkest_near)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", default=os.path.join(root, "build", "release", "bench", "tarnwick_mode_render"))
    parser.add_argument("--cache", default=os.path.join(root, "build", "quality-cache"))
    parser.add_argument("--package", default="papirus-icon-theme")
    parser.add_argument("--svg-dir", help="score the SVG files of this folder instead")
    parser.add_argument("--icons", type=int, default=24)
    args = parser.parse_args()

    if args.svg_dir:
        svgs = sorted(os.path.join(args.svg_dir, f) for f in os.listdir(args.svg_dir) if f.endswith(".svg"))
    else:
        svgs = theme_svgs(args.cache, args.package)
    svgs = pick(svgs, args.icons)
    work = os.path.join(args.cache, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    pool = concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2)

    def draw(svg, side, out):
        run(["rsvg-convert", "-w", str(side), "-h", str(side), "-o", out, svg])

    icons = []
    jobs = []
    for i, svg in enumerate(svgs):
        name = f"icon{i:02d}"
        icons.append((name, svg))
        jobs.append(pool.submit(draw, svg, SOURCE_SIDE, os.path.join(work, f"{name}_src.png")))
        for n in SIZES:
            jobs.append(pool.submit(draw, svg, n, os.path.join(work, f"{name}_ideal{n}.png")))
    for job in jobs:
        job.result()
    icons = [(name, svg) for name, svg in icons
             if Image.open(os.path.join(work, f"{name}_src.png")).size == (SOURCE_SIDE, SOURCE_SIDE)]

    def out_of(candidate, name, n):
        # No blanks: our renderer reads its paths from blank-separated lines.
        return os.path.join(work, f"{name}_{candidate.replace(' ', '_')}{n}.png")

    candidates = ["smooth", "exact", "SVG drawn at size", "Pillow LANCZOS", "Pillow BOX", "ImageMagick",
                  "libvips"]
    sharp_dir = os.path.join(args.cache, "node")
    have_sharp = shutil.which("node") and os.path.isdir(os.path.join(sharp_dir, "node_modules", "sharp"))
    if have_sharp:
        candidates.append("sharp")

    # Ours: one process for all targets.
    lines = []
    for mode in ("smooth", "exact"):
        for name, _ in icons:
            for n in SIZES:
                lines.append(f"{mode} {os.path.join(work, name + '_src.png')} {n} {n} {out_of(mode, name, n)}\n")
    # The SVG itself drawn by our reader at each size: what a smooth render of an SVG source writes.
    for name, svg in icons:
        for n in SIZES:
            lines.append(f"svg {svg} {n} {n} {out_of('SVG drawn at size', name, n)}\n")
    answer = run([args.render], input="".join(lines).encode()).stdout.decode().splitlines()
    if any(a != "ok" for a in answer) or len(answer) != len(lines):
        sys.exit("our renderer failed: " + "; ".join(a for a in answer if a != "ok"))

    def others(name, n):
        src = os.path.join(work, f"{name}_src.png")
        image = Image.open(src).convert("RGBA")
        image.resize((n, n), Image.LANCZOS).save(out_of("Pillow LANCZOS", name, n))
        image.resize((n, n), Image.BOX).save(out_of("Pillow BOX", name, n))
        run(["convert", src, "-resize", f"{n}x{n}!", "PNG32:" + out_of("ImageMagick", name, n)])
        run(["vipsthumbnail", src, "--size", f"{n}x{n}", "-o", out_of("libvips", name, n)])

    jobs = [pool.submit(others, name, n) for name, _ in icons for n in SIZES]
    for job in jobs:
        job.result()
    if have_sharp:
        script = ("const sharp = require('sharp'); const jobs = JSON.parse(process.argv[1]);"
                  "(async () => { for (const [src, n, out] of jobs) {"
                  " await sharp(src).resize(n, n).png().toFile(out); } })()"
                  ".catch(e => { console.error(e); process.exit(1); });")
        sharp_jobs = [[os.path.join(work, f"{name}_src.png"), n, out_of("sharp", name, n)]
                      for name, _ in icons for n in SIZES]
        run(["node", "-e", script, json.dumps(sharp_jobs)], cwd=sharp_dir)

    scores = {c: {n: [] for n in SIZES} for c in candidates}
    fringes = {c: 0 for c in candidates}
    for name, _ in icons:
        for n in SIZES:
            ideal = load_rgba(os.path.join(work, f"{name}_ideal{n}.png"))
            for c in candidates:
                got = load_rgba(out_of(c, name, n))
                scores[c][n].append(psnr(ideal, got))
                fringes[c] += dark_fringe(ideal, got)

    print(f"{len(icons)} icons from {args.svg_dir or args.package}, source {SOURCE_SIDE} x {SOURCE_SIDE}, "
          f"premultiplied-RGBA PSNR in dB (mean over the icons)")
    header = f"{'candidate':<18}" + "".join(f"{n:>8}" for n in SIZES) + f"{'mean':>8}{'fringe':>8}"
    print(header)
    means = {}
    for c in candidates:
        per_size = [float(np.mean(scores[c][n])) for n in SIZES]
        means[c] = float(np.mean([v for n in SIZES for v in scores[c][n]]))
        print(f"{c:<18}" + "".join(f"{v:8.2f}" for v in per_size) + f"{means[c]:8.2f}{fringes[c]:8d}")

    # The resizers compete with each other; the drawing at size is the vector's own answer.
    peers = [c for c in candidates if c not in ("smooth", "SVG drawn at size")]
    best_mean = max(means[c] for c in peers)
    worst_gap = min(float(np.mean(scores["smooth"][n])) - max(float(np.mean(scores[c][n])) for c in peers)
                    for n in SIZES)
    checks = [
        (f"smooth has the highest mean PSNR ({means['smooth']:.2f} against {best_mean:.2f})",
         means["smooth"] > best_mean),
        (f"smooth is at no size more than 0.1 dB below the best peer (closest {worst_gap:+.2f} dB)",
         worst_gap >= -0.1),
        (f"smooth has no dark-fringe pixels ({fringes['smooth']})", fringes["smooth"] == 0),
    ]
    for text, ok in checks:
        print(("PASS  " if ok else "FAIL  ") + text)
    return 0 if all(ok for _, ok in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
