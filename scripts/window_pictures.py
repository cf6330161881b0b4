#!/usr/bin/python3
"""Takes the README's pictures of the real window from outside, as a user would see it.

Runs the built `tarnwick`, copied into a temporary directory so that its settings and tables live
there, under Xvfb and openbox; loads the picture given on its command line, presses "FindFiles
Directory" over a small folder of PNGs, saves the window, then opens the preview with Ctrl+P and
saves it too once it has finished drawing.

Usage: window_pictures.py TARNWICK PICTURE FOLDER WINDOW_PNG [PREVIEW_PNG]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SCREEN = (1280, 1024)
TIMEOUT = 30.0
# The designed client area; the menu bar lies above it.
CLIENT = (852, 537)


def wait_for(what, condition, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit("window_pictures: timed out waiting for " + what)
        time.sleep(0.05)


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    program, picture, folder, window_png = (os.path.abspath(a) for a in sys.argv[1:5])
    preview_png = os.path.abspath(sys.argv[5]) if len(sys.argv) == 6 else None
    work = tempfile.mkdtemp(prefix="tarnwick-pictures-")
    processes = []
    try:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            display = ":" + pipe.readline().decode().strip()
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=work,
                   XDG_CONFIG_HOME=os.path.join(work, "config"))
        env.pop("WAYLAND_DISPLAY", None)

        def run(*args):
            return subprocess.run(args, env=env, capture_output=True, text=True,
                                  timeout=TIMEOUT).stdout

        processes.append(subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("openbox", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))

        shutil.copy2(program, os.path.join(work, "tarnwick"))
        with open(os.path.join(work, "Tarnwick.ini"), "w", newline="") as ini:
            ini.write("[Form1]\r\nEdit1_Text=%s\r\nEdit2_Text=%s\r\n"
                      % (os.path.dirname(folder), folder))
        tarnwick = subprocess.Popen([os.path.join(work, "tarnwick"), picture], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.insert(0, tarnwick)

        def window(title):
            def find():
                found = run("xdotool", "search", "--all", "--pid", str(tarnwick.pid),
                            "--name", title).split()
                return found[0] if found else None
            wid = wait_for("the window " + title, find)
            wait_for("the window to be shown",
                     lambda: "IsViewable" in run("xwininfo", "-id", wid))
            return wid

        def height(wid):
            return int(re.search(r"Height:\s+(\d+)", run("xwininfo", "-id", wid)).group(1))

        def grab(wid):
            return subprocess.run(["import", "-window", wid, "png:-"], env=env,
                                  capture_output=True, timeout=TIMEOUT).stdout

        def settled(wid):
            """The window's picture once two grabs half a second apart are the same."""
            last = grab(wid)
            while True:
                time.sleep(0.5)
                now = grab(wid)
                if now == last:
                    return now
                last = now

        main_window = window("Batch Resize")
        menu = height(main_window) - CLIENT[1]
        run("xdotool", "windowactivate", "--sync", main_window)
        # The middle of "FindFiles Directory" at the foot of the second panel, below the menu.
        run("xdotool", "mousemove", "--window", main_window, "286", str(menu + 491), "click", "1")
        # The file list comes up under the panels.
        time.sleep(1.0)
        run("xdotool", "mousemove", "--window", main_window, "600", "5")
        with open(window_png, "wb") as out:
            out.write(settled(main_window))
        print(window_png)

        if preview_png:
            run("xdotool", "windowactivate", "--sync", main_window)
            run("xdotool", "key", "--clearmodifiers", "ctrl+p")
            preview = window("Preview")
            run("xdotool", "windowsize", "--sync", preview, "760", "640")
            with open(preview_png, "wb") as out:
                out.write(settled(preview))
            print(preview_png)
        run("wmctrl", "-i", "-c", main_window)
        tarnwick.wait(TIMEOUT)
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
                process.wait(5)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
