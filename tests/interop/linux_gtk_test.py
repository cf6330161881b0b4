"""The Linux set, as the README's line writes it for one user, found by GTK's icon theme (the
lookup every GTK application, desktop shell and menu makes): under a fresh XDG_DATA_HOME the
icon named by the line's --name is found in the hicolor theme at 16, 24, 48 and 256 pixels, each
time as the file of that size, without any icon cache.

usage: linux_gtk_test.py TARNWICK_BATCH README LOGO
Exit status 0 when GTK finds every size, 1 naming what it found instead, 77 when python3-gi, GTK 3
or the hicolor theme is missing."""

import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readme_sets  # noqa: E402

# GTK reads XDG_DATA_HOME when it starts, so the lookup runs in a process of its own, started
# with the environment the README's line ran in.
LOOKUP = r"""
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gtk
theme = Gtk.IconTheme.new()
theme.set_custom_theme("hicolor")
name = sys.argv[1]
for size in (16, 24, 48, 256):
    info = theme.lookup_icon(name, size, 0)
    if info is None:
        print(f"{size}: not found")
        continue
    path = info.get_filename()
    picture = GdkPixbuf.Pixbuf.new_from_file(path)
    print(f"{size}: {path} {picture.get_width()}x{picture.get_height()}")
"""


def check(tool, readme, logo, problems):
    probe = subprocess.run([sys.executable, "-c", "import gi; gi.require_version('Gtk', '3.0');"
                            "from gi.repository import Gtk"], capture_output=True)
    if probe.returncode != 0 or not os.path.isfile("/usr/share/icons/hicolor/index.theme"):
        print("python3-gi, GTK 3 or the hicolor icon theme is missing")
        return readme_sets.SKIP
    with tempfile.TemporaryDirectory() as work:
        lines, env = readme_sets.make_sets(tool, readme, logo, work, "linux")
        for line in lines:
            words = shlex.split(line)
            name = words[words.index("--name") + 1]
            outdir = readme_sets.preset_outdir(line, work, env).rstrip("/")
            if outdir != os.path.join(env["XDG_DATA_HOME"], "icons"):
                problems.append(f"{line}: writes into {outdir}, not $XDG_DATA_HOME/icons")
            found = subprocess.run([sys.executable, "-c", LOOKUP, name], env=env,
                                   capture_output=True, text=True, timeout=120)
            if found.returncode != 0:
                problems.append(f"{line}: the lookup failed: {found.stderr}")
                continue
            for result in found.stdout.splitlines():
                size, _, rest = result.partition(": ")
                want = os.path.join(outdir, "hicolor", f"{size}x{size}", "apps", name + ".png")
                if rest != f"{want} {size}x{size}":
                    problems.append(f"{line}: GTK at {size}: {rest}; expected {want} {size}x{size}")
            print(f"{line}: GTK looked up {name} at 16, 24, 48 and 256")


if __name__ == "__main__":
    sys.exit(readme_sets.run_consumer_test(check, __doc__))
