#!/usr/bin/python3
"""The window's placement on a real X server under a real window manager.

Starts Xvfb on a free display and openbox on it, then runs the real `tarnwick` program, copied
into a temporary directory so that its settings file and table files live there, through start
and close cycles, and checks what it writes as NormPos and ShowCmd against the frame that the
window manager really gives the window. One more session drives the additions beside the run
buttons as a user does: the preview, an edited row, an export, and the preview open again after
a restart.

Usage: x11_placement_test.py TARNWICK_EXECUTABLE
Exits 77 (the test's SKIP_RETURN_CODE) when a tool it needs is not installed.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ("Xvfb", "openbox", "xdotool", "wmctrl", "xprop", "xwininfo")
SCREEN = (1280, 1024)
# Long enough for a loaded machine running the sanitizer build; the polls end as soon as the
# condition holds, so a quick machine never waits for them.
TIMEOUT = 30.0


class Failure(Exception):
    pass


def wait_for(what, condition, timeout=TIMEOUT):
    """Polls `condition` until it returns something true and returns that, or fails."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.02)


def eventually(condition, timeout=5.0):
    """Whether `condition` comes to hold within `timeout` seconds."""
    try:
        return bool(wait_for("", condition, timeout))
    except Failure:
        return False


def settle(condition, seconds=0.6):
    """Checks that `condition` holds for a while: what the program must not do (move the window
    back, drop its maximized state) shows only by waiting."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not condition():
            return False
        time.sleep(0.02)
    return condition()


class Display:
    """Xvfb on a display number it picks itself, and openbox managing it."""

    def __init__(self, work):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            deadline = time.monotonic() + TIMEOUT
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self.xvfb.poll() is not None:
                    raise Failure("Xvfb did not start")
                chunk = pipe.read(1)
                if not chunk:
                    raise Failure("Xvfb did not tell its display")
                number += chunk
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name, QT_QPA_PLATFORM="xcb",
                        HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
        self.env.pop("WAYLAND_DISPLAY", None)
        # Under the sanitizer build: the one leak of a system library on this platform.
        suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "x11_lsan.supp")
        self.env["LSAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("LSAN_OPTIONS"), "suppressions=" + suppressions]))
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("openbox to manage the screen",
                 lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(
                     "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))

    def run(self, *args, check=True):
        result = subprocess.run(args, env=self.env, capture_output=True, text=True,
                                timeout=TIMEOUT)
        if check and result.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def close(self):
        for process in (self.openbox, self.xvfb):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


class Window:
    """The program's main window as the X server and the window manager see it."""

    def __init__(self, display, wid):
        self.display = display
        self.wid = wid

    def prop(self, name):
        return self.display.run("xprop", "-id", self.wid, name, check=False)

    def frame_extents(self):
        """left, right, top, bottom, or None while the window manager has not framed it."""
        match = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", self.prop("_NET_FRAME_EXTENTS"))
        return tuple(int(g) for g in match.groups()) if match else None

    def client(self):
        """x, y, width, height of the window itself, in root coordinates."""
        text = self.display.run("xwininfo", "-id", self.wid, check=False)
        values = {}
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            match = re.search(r"^\s*%s:\s+(-?\d+)" % key, text, re.M)
            if not match:
                return None
            values[key] = int(match.group(1))
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
                values["Width"], values["Height"])

    def frame(self):
        """The frame rectangle as NormPos writes it: left, top, right, bottom."""
        extents = self.frame_extents()
        client = self.client()
        if extents is None or client is None:
            return None
        left, right, top, bottom = extents
        x, y, width, height = client
        return (x - left, y - top, x + width + right, y + height + bottom)

    def maximized(self):
        state = self.prop("_NET_WM_STATE")
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state

    def managed(self):
        """Mapped, listed by the window manager and framed."""
        clients = self.display.run("xprop", "-root", "_NET_CLIENT_LIST", check=False)
        listed = re.search(r"\b0x0*%s\b" % format(int(self.wid), "x"), clients)
        viewable = "IsViewable" in self.display.run("xwininfo", "-id", self.wid, check=False)
        return bool(listed) and viewable and self.frame() is not None

    def wm(self, *args):
        self.display.run("wmctrl", "-i", "-r", self.wid, *args)


class Program:
    """One run of tarnwick from `directory`, which holds its settings file."""

    running = []

    def __init__(self, display, directory, arguments=()):
        Program.running.append(self)
        self.display = display
        self.directory = directory
        self.process = subprocess.Popen(
            [os.path.join(directory, "tarnwick"), *arguments], env=display.env,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.output = ""

    def window(self, title="Batch Resize"):
        """The first window of this run whose title matches `title`, once it is framed."""
        def find():
            if self.process.poll() is not None:
                raise Failure("tarnwick ended before its window appeared:\n" + self.finish())
            found = self.display.run("xdotool", "search", "--all", "--pid",
                                     str(self.process.pid), "--name", title,
                                     check=False).split()
            return found[0] if found else None

        window = Window(self.display, wait_for("the window to appear", find))
        wait_for("the window to be mapped and framed", window.managed)
        return window

    def close(self, window):
        self.display.run("wmctrl", "-i", "-c", window.wid)
        try:
            self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("tarnwick did not end after its window was closed")
        self.finish()
        if self.process.returncode != 0:
            raise Failure("tarnwick ended with %d:\n%s" % (self.process.returncode, self.output))

    def finish(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if not self.process.stdout.closed:
            self.output = self.process.stdout.read()
            self.process.stdout.close()
        return self.output


def read_settings(directory):
    path = os.path.join(directory, "Tarnwick.ini")
    values = {}
    with open(path, encoding="utf-8", newline="") as ini:
        for line in ini.read().split("\r\n"):
            if "=" in line:
                key, value = line.split("=", 1)
                values[key] = value
    return values


def write_settings(directory, lines):
    with open(os.path.join(directory, "Tarnwick.ini"), "w", encoding="utf-8",
              newline="") as ini:
        ini.write("[Form1]\r\n" + "".join(line + "\r\n" for line in lines))


def norm_pos(settings):
    """The NormPos a close wrote; the key for this desktop's size must say the same."""
    plain = settings["NormPos"]
    sized = settings.get("NormPos(%dx%d)" % SCREEN)
    if sized != plain:
        raise Failure("NormPos=%s but NormPos(%dx%d)=%s" % (plain, SCREEN[0], SCREEN[1], sized))
    return tuple(int(v) for v in plain.split(","))


class Checks:
    def __init__(self, display, work, executable):
        self.display = display
        self.work = work
        self.executable = executable
        self.failures = []

    def fresh_directory(self, name):
        directory = os.path.join(self.work, name)
        os.mkdir(directory)
        shutil.copy2(self.executable, os.path.join(directory, "tarnwick"))
        return directory

    def expect(self, what, seen, wanted):
        if seen != wanted:
            self.failures.append("%s: got %s, expected %s" % (what, seen, wanted))

    def run(self, name, check):
        failures_before = len(self.failures)
        try:
            check()
        except Failure as failure:
            self.failures.append("%s: %s" % (name, failure))
        print("%s  %s" % ("ok  " if len(self.failures) == failures_before else "FAIL", name))
        for program in Program.running:
            program.finish()
        Program.running.clear()

    def cycles_keep_norm_pos(self):
        """Start and close without touching the window: the frame lands exactly on the stored
        rectangle and the same rectangle is written back, every time."""
        directory = self.fresh_directory("cycles")
        stored = (213, 231, 1067, 793)
        write_settings(directory, ["ShowCmd=1", "NormPos=%d,%d,%d,%d" % stored])
        seen = [stored]
        for cycle in range(1, 4):
            program = Program(self.display, directory)
            window = program.window()
            self.expect("frame at start %d" % cycle, window.frame(), stored)
            program.close(window)
            seen.append(norm_pos(read_settings(directory)))
            self.expect("NormPos after cycle %d" % cycle, seen[-1], stored)
        print("      NormPos over the cycles: " + " -> ".join(",".join(map(str, p)) for p in seen))

    def first_start_keeps_where_the_window_manager_put_it(self):
        """Without a settings file the window manager chooses the place; the close writes that
        frame, and the starts after it keep it."""
        directory = self.fresh_directory("first-start")
        program = Program(self.display, directory)
        window = program.window()
        chosen = window.frame()
        program.close(window)
        self.expect("NormPos after the first start", norm_pos(read_settings(directory)), chosen)
        for cycle in range(2, 4):
            program = Program(self.display, directory)
            window = program.window()
            self.expect("frame at start %d" % cycle, window.frame(), chosen)
            program.close(window)
            self.expect("NormPos after start %d" % cycle, norm_pos(read_settings(directory)),
                        chosen)

    def move_right_after_start_is_kept(self):
        directory = self.fresh_directory("move")
        write_settings(directory, ["ShowCmd=1", "NormPos=213,231,1067,793"])
        program = Program(self.display, directory)
        window = program.window()
        width = 1067 - 213
        height = 793 - 231
        wanted = (200, 150, 200 + width, 150 + height)
        # Gravity 1: the position is the frame's top-left corner.
        window.wm("-e", "1,200,150,-1,-1")
        wait_for("the window manager to move the window", lambda: window.frame() == wanted)
        kept = settle(lambda: window.frame() == wanted)
        program.close(window)
        self.expect("frame after the move", kept, True)
        self.expect("NormPos after the move", norm_pos(read_settings(directory)), wanted)

    def maximized_round_trip(self):
        """Closing maximized writes ShowCmd 3 and the normal rectangle from before; the next start
        comes up maximized, and un-maximizing gives that rectangle back."""
        directory = self.fresh_directory("maximized")
        stored = (101, 82, 955, 644)
        write_settings(directory, ["ShowCmd=1", "NormPos=%d,%d,%d,%d" % stored])
        program = Program(self.display, directory)
        window = program.window()
        window.wm("-b", "add,maximized_vert,maximized_horz")
        wait_for("the window to be maximized", window.maximized)
        program.close(window)
        settings = read_settings(directory)
        self.expect("ShowCmd after closing maximized", settings["ShowCmd"], "3")
        self.expect("NormPos after closing maximized", norm_pos(settings), stored)

        program = Program(self.display, directory)
        window = program.window()
        self.expect("maximized at the next start",
                    eventually(window.maximized) and settle(window.maximized), True)
        program.close(window)
        settings = read_settings(directory)
        self.expect("ShowCmd after a maximized run", settings["ShowCmd"], "3")
        self.expect("NormPos after a maximized run", norm_pos(settings), stored)

        program = Program(self.display, directory)
        window = program.window()
        if not eventually(window.maximized):
            program.close(window)
            raise Failure("the window did not come up maximized")
        window.wm("-b", "remove,maximized_vert,maximized_horz")
        wait_for("the window to be restored", lambda: not window.maximized())
        self.expect("frame after un-maximizing", eventually(lambda: window.frame() == stored),
                    True)
        program.close(window)
        settings = read_settings(directory)
        self.expect("ShowCmd after un-maximizing", settings["ShowCmd"], "1")
        self.expect("NormPos after un-maximizing", norm_pos(settings), stored)

    def started_maximized_without_norm_pos(self):
        """A window that never was normal still writes a rectangle that the next start accepts:
        on the screen, of the window's normal size."""
        directory = self.fresh_directory("maximized-first")
        write_settings(directory, ["ShowCmd=3"])
        program = Program(self.display, directory)
        window = program.window()
        if not eventually(window.maximized):
            program.close(window)
            raise Failure("the window did not come up maximized")
        program.close(window)
        settings = read_settings(directory)
        self.expect("ShowCmd", settings["ShowCmd"], "3")
        left, top, right, bottom = norm_pos(settings)
        print("      NormPos written: %d,%d,%d,%d" % (left, top, right, bottom))
        on_screen = 0 <= left < right <= SCREEN[0] and 0 <= top < bottom <= SCREEN[1]
        self.expect("NormPos on the screen", on_screen, True)

        program = Program(self.display, directory)
        window = program.window()
        if not eventually(window.maximized):
            program.close(window)
            raise Failure("the window did not come up maximized")
        window.wm("-b", "remove,maximized_vert,maximized_horz")
        wait_for("the window to be restored", lambda: not window.maximized())
        restored = eventually(lambda: window.frame() == (left, top, right, bottom))
        frame = window.frame()
        program.close(window)
        self.expect("frame after un-maximizing", frame if not restored else True, True)

    def confirmation_centred_by_its_frame(self):
        """The table batch's question sits in the middle of the screen with its frame, title bar
        included, not with its client area."""
        directory = self.fresh_directory("confirmation")
        write_settings(directory, ["ShowCmd=1", "NormPos=40,30,894,592"])
        program = Program(self.display, directory)
        window = program.window()
        # The middle of "Run Resize Batch (table)", which sits at the foot of the left panel,
        # 46 pixels above the bottom of the window.
        height = window.client()[3]
        self.display.run("xdotool", "mousemove", "--window", window.wid, "95", str(height - 46),
                         "click", "1")
        box = program.window("Error")
        left, top, right, bottom = box.frame()
        centre = ((left + right) / 2, (top + bottom) / 2)
        wanted = (SCREEN[0] / 2, SCREEN[1] / 2)
        print("      frame of the question: %d,%d,%d,%d" % (left, top, right, bottom))
        self.display.run("wmctrl", "-i", "-c", box.wid)  # answers Cancel
        wait_for("the question to go", lambda: not box.managed())
        program.close(window)
        self.expect("centre of the question's frame",
                    abs(centre[0] - wanted[0]) <= 1 and abs(centre[1] - wanted[1]) <= 1, True)


def write_picture(path, width, height):
    """A small RGBA PNG of our own: a diagonal of colour on transparency."""
    import struct
    import zlib
    rows = b""
    for y in range(height):
        rows += b"\0"
        for x in range(width):
            inside = abs(x - y) < width // 3
            rows += bytes((x * 255 // width, y * 255 // height, 128, 255 if inside else 0))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n")
        png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        png.write(chunk(b"IDAT", zlib.compress(rows)))
        png.write(chunk(b"IEND", b""))


def preview_session(checks):
    """One session with the additions: open the preview, change a row, export the web set, close;
    the next start opens the preview again where it was."""
    directory = checks.fresh_directory("preview")
    out = os.path.join(directory, "out")
    os.mkdir(out)
    picture = os.path.join(directory, "logo.png")
    write_picture(picture, 120, 90)
    # The export dialog starts with the choices of its last run: the web set into `out`.
    write_settings(directory, ["ShowCmd=1", "NormPos=40,30,894,592", "Edit1_Text=" + out,
                               "[Export]", "Kind=preset", "Preset=web", "Name=app",
                               "Folder=" + out])
    display = checks.display
    program = Program(display, directory, [picture])
    window = program.window()
    display.run("xdotool", "windowactivate", "--sync", window.wid, check=False)
    display.run("xdotool", "key", "--clearmodifiers", "alt+p")
    preview = program.window("Preview")
    placed = preview.client()

    def grab():
        if shutil.which("import") is None:
            return None
        return subprocess.run(["import", "-window", preview.wid, "png:-"], env=display.env,
                              capture_output=True, timeout=TIMEOUT).stdout

    time.sleep(0.5)
    before = grab()
    # The first row of the resize table: 36 x 36 becomes 20 x 36.
    display.run("xdotool", "mousemove", "--window", window.wid, "36", "33", "click",
                "--repeat", "2", "1")
    time.sleep(0.2)
    display.run("xdotool", "key", "--clearmodifiers", "ctrl+a")
    display.run("xdotool", "type", "20")
    display.run("xdotool", "key", "Return", "Down")
    if before is not None:
        checks.expect("the preview follows the edited row",
                      eventually(lambda: grab() != before), True)

    display.run("xdotool", "windowactivate", "--sync", window.wid, check=False)
    display.run("xdotool", "key", "--clearmodifiers", "alt+x")
    dialog = program.window("Export")
    display.run("xdotool", "windowactivate", "--sync", dialog.wid, check=False)
    display.run("xdotool", "key", "--clearmodifiers", "Return")
    manifest = os.path.join(out, "manifest.webmanifest")
    icon = os.path.join(out, "favicon.ico")
    checks.expect("the export wrote the web set",
                  eventually(lambda: os.path.exists(manifest), 30), True)
    display.run("xdotool", "key", "--clearmodifiers", "Escape")
    program.close(window)
    settings = read_settings(directory)
    checks.expect("[Preview] Open after the session", settings.get("Open"), "1")
    with open(os.path.join(directory, "resizetable.dat"), "rb") as table:
        # The first row as the table file stores it: width 20, height 36, type 0.
        checks.expect("the edited row in the table file",
                      b"\x01\x14\x00\x00\x00\x01\x24\x00\x00\x00" in table.read(), True)

    program = Program(display, directory, [picture])
    window = program.window()
    preview = program.window("Preview")
    checks.expect("the preview's place after the restart", preview.client(), placed)
    program.close(window)
    with open(icon, "rb") as data:
        checks.expect("the web set's favicon is an ICO", data.read(4), b"\0\0\1\0")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("skipped: not installed: " + " ".join(missing))
        return SKIP
    work = tempfile.mkdtemp(prefix="tarnwick-x11-")
    display = None
    try:
        display = Display(work)
        checks = Checks(display, work, os.path.abspath(sys.argv[1]))
        for name in ("cycles_keep_norm_pos", "first_start_keeps_where_the_window_manager_put_it",
                     "move_right_after_start_is_kept",
                     "maximized_round_trip", "started_maximized_without_norm_pos",
                     "confirmation_centred_by_its_frame"):
            checks.run(name, getattr(checks, name))
        checks.run("preview_session", lambda: preview_session(checks))
    except Failure as failure:
        print("FAIL  " + str(failure))
        return 1
    finally:
        if display is not None:
            display.close()
        shutil.rmtree(work, ignore_errors=True)
    for failure in checks.failures:
        print("FAIL  " + failure)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
