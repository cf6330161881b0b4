#!/usr/bin/python3
"""How tarnwick-batch's directory commands grow with the tree (bench/README.md, "Scale").

Makes trees of small PNGs (folders of 100) in a temporary folder, runs each command on them as a
whole process and prints its wall time and peak memory (the child's maximum resident set, from
wait4), then the ratio of each figure at the largest size to ten times the figure at the size
ten times smaller. Everything it makes is removed at the end.

    scale.py --tool build/release/app/tarnwick-batch [--sizes 1000,10000,100000] [--runs 1]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

COMMANDS = ["scan", "dir --dry-run", "dir", "dir --backup", "verify", "restore"]


def run(tool, args):
    """Runs the tool, output thrown away; returns (seconds, peak MiB, exit code)."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen([tool] + args, stdin=subprocess.DEVNULL, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    return seconds, usage.ru_maxrss / 1024.0, code


def make_tree(tool, work, count, picture):
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    with open(picture, "rb") as f:
        data = f.read()
    for i in range(count):
        folder = os.path.join(tree, "d%04d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, "icon%03d.png" % (i % 100)), "wb") as f:
            f.write(data)
    return tree


def measure(tool, work, count, source, old_picture, runs):
    """The figures of one tree size: {command: (seconds, MiB)}, best of `runs` for the time."""
    best = {}
    for _ in range(runs):
        tree = make_tree(tool, work, count, old_picture)
        backup = os.path.join(work, "backup")
        shutil.rmtree(backup, ignore_errors=True)
        steps = [
            ("scan", ["scan", tree], None),
            ("dir --dry-run", ["dir", "--dry-run", source, tree], None),
            ("dir", ["dir", "--yes", source, tree], None),
            # The backup run starts from the old files again, so that it replaces every one.
            ("dir --backup", ["dir", "--yes", "--backup", backup, source, tree], "remake"),
            ("verify", ["verify", source, tree], None),
            ("restore", ["restore", backup, tree], None),
        ]
        for name, args, before in steps:
            if before == "remake":
                tree = make_tree(tool, work, count, old_picture)
            seconds, mib, code = run(tool, args)
            if code not in (0, 1):
                sys.exit("%s on %d files exited with %d" % (name, count, code))
            if name not in best or seconds < best[name][0]:
                best[name] = (seconds, max(mib, best.get(name, (0, 0))[1]))
        shutil.rmtree(tree, ignore_errors=True)
        shutil.rmtree(backup, ignore_errors=True)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--runs", type=int, default=1)
    options = parser.parse_args()
    sizes = [int(s) for s in options.sizes.split(",")]
    tool = os.path.abspath(options.tool)

    work = tempfile.mkdtemp(prefix="tarnwick-scale-")
    try:
        # The source and the tree's old pictures: two renders of one picture, so that every file
        # of the tree changes in a refresh.
        source = os.path.join(work, "source.png")
        old_picture = os.path.join(work, "old.png")
        logo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples",
                            "logo.png")
        subprocess.run([tool, "render", logo, "256", "256", source], check=True,
                       stderr=subprocess.DEVNULL)
        subprocess.run([tool, "render", "--filter", "smooth", logo, "32", "32", old_picture],
                       check=True, stderr=subprocess.DEVNULL)
        figures = {}
        for count in sizes:
            figures[count] = measure(tool, work, count, source, old_picture, options.runs)
            print("measured %d files" % count, file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    header = "| command | " + " | ".join("%d files: s, MiB" % n for n in sizes)
    ratios = [(sizes[i], sizes[i - 1]) for i in range(1, len(sizes)) if sizes[i] == 10 * sizes[i - 1]]
    header += "".join(" | time %d / (10 x %d)" % r for r in ratios) + " |"
    print(header)
    print("|" + "---|" * (1 + len(sizes) + len(ratios)))
    for name in COMMANDS:
        cells = ["%.2f, %.0f" % figures[n][name] for n in sizes]
        for big, small in ratios:
            cells.append("%.2f" % (figures[big][name][0] / (10 * figures[small][name][0])))
        print("| `%s` | %s |" % (name, " | ".join(cells)))
    for n in sizes:
        print("dir --backup / dir at %d files: %.2f" %
              (n, figures[n]["dir --backup"][0] / figures[n]["dir"][0]))


if __name__ == "__main__":
    main()
