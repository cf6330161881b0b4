"""The Android set, as the README's line writes it into a module's src/main, built by Debian's
aapt and aapt2 against the Android framework (android-framework-res), every file where it lies:

  aapt package    the whole res/ folder, as the build tools' first generation takes it;
  aapt2 compile   every file of res/ on its own, so that one it would not take is named (with
                  --dir it passes over such a file without a word);
  aapt2 link      every compiled resource with a manifest that names the launcher icons.

Debian's framework is API 29, which has no android:windowSplashScreen* attributes (API 31), so
the folders for API 30 and later (values-v31, the Android 12 splash screen) are left out of the
two links; aapt2 compile still checks them.

usage: android_aapt_test.py TARNWICK_BATCH README LOGO
Exit status 0 when every tool accepts the set, 1 with the tools' own messages when not, 77 when
aapt, aapt2 or the framework is missing."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readme_sets  # noqa: E402

FRAMEWORK = "/usr/share/android-framework-res/framework-res.apk"
MANIFEST = """<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="org.example.app">
    <application android:icon="@mipmap/ic_launcher" android:roundIcon="@mipmap/ic_launcher_round"/>
</manifest>
"""


def api_level(folder):
    """The API level a resource folder is qualified with (values-v31: 31), else 0."""
    match = re.search(r"-v(\d+)$", folder)
    return int(match.group(1)) if match else 0


def check(tool, readme, logo, problems):
    aapt, aapt2 = shutil.which("aapt"), shutil.which("aapt2")
    if not aapt or not aapt2 or not os.path.isfile(FRAMEWORK):
        print("aapt, aapt2 or " + FRAMEWORK + " is missing")
        return readme_sets.SKIP
    with tempfile.TemporaryDirectory() as work:
        lines, env = readme_sets.make_sets(tool, readme, logo, work, "android")
        manifest = os.path.join(work, "AndroidManifest.xml")
        with open(manifest, "w") as out:
            out.write(MANIFEST)
        for line in lines:
            main_dir = readme_sets.preset_outdir(line, work, env).rstrip("/")
            if os.path.basename(main_dir) != "res":
                res = os.path.join(main_dir, "res")
            else:
                res = main_dir
            newer = sorted(f for f in os.listdir(res) if api_level(f) > 29)

            def run(what, args):
                done = subprocess.run(args, capture_output=True, text=True, timeout=300)
                if done.returncode != 0:
                    problems.append(f"{line}: {what}: exit status {done.returncode}\n"
                                    f"{done.stdout}{done.stderr}".rstrip())
                return done.returncode == 0

            # aapt's ignore patterns are matched against each name it walks; "<dir>" names a
            # folder. They replace aapt's own defaults, which only skip version control files.
            ignore = ":".join("<dir>" + f for f in newer) or "<dir>.git"
            run("aapt package", [aapt, "package", "-f", "-M", manifest, "-S", res, "-I", FRAMEWORK,
                                 "-F", os.path.join(work, "aapt.apk"), "--ignore-assets", ignore])
            compiled = os.path.join(work, "compiled")
            shutil.rmtree(compiled, ignore_errors=True)
            os.makedirs(compiled)
            flats = []
            for folder, _, files in os.walk(res):
                for name in sorted(files):
                    path = os.path.join(folder, name)
                    before = set(os.listdir(compiled))
                    if run("aapt2 compile " + os.path.relpath(path, work),
                           [aapt2, "compile", path, "-o", compiled]):
                        made = set(os.listdir(compiled)) - before
                        if api_level(os.path.basename(folder)) <= 29:
                            flats += [os.path.join(compiled, f) for f in sorted(made)]
            if os.path.isfile(os.path.join(res, os.pardir, "ic_launcher-playstore.png")) is False:
                problems.append(f"{line}: no store icon beside res/")
            run("aapt2 link", [aapt2, "link", "-o", os.path.join(work, "aapt2.apk"), "-I",
                               FRAMEWORK, "--manifest", manifest] + flats)
            print(f"{line}: ran aapt package, aapt2 compile of each file ({len(flats)} linked), aapt2 "
                  f"link; left out of the links: {', '.join(newer) or 'nothing'}")


if __name__ == "__main__":
    sys.exit(readme_sets.run_consumer_test(check, __doc__))
