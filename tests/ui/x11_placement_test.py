#!/usr/bin/python3
"""The window's placement on a real X server under a real window manager.

Starts Xvfb on a free display and openbox on it, then runs the real `tarnwick` program, copied
into a temporary directory so that its settings file and table files live there, through start
and close cycles, and checks what it writes as NormPos and ShowCmd against the frame that the
window manager really gives the window. One more session drives the additions as a user does: the
preview, an edited row, an export, and the preview open again after a restart. The last ones
check the menu bar above the designed client area and its commands and keys, a large picture
that nothing covers, the places of the preview and export, the desktop's dark palette and the
preview on a screen of twice the density.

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
TOOLS = ("Xvfb", "openbox", "xdotool", "wmctrl", "xprop", "xwininfo", "import")
# The designed client area, below the menu bar.
CLIENT = (852, 537)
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

    def __init__(self, display, directory, arguments=(), env=None):
        Program.running.append(self)
        self.display = display
        self.directory = directory
        self.process = subprocess.Popen(
            [os.path.join(directory, "tarnwick"), *arguments], env=dict(display.env, **(env or {})),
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

    def gone(self, window):
        """Whether `window` has been closed (unmapped or destroyed)."""
        return "IsViewable" not in self.display.run("xwininfo", "-id", window.wid, check=False)

    def close(self, window):
        self.display.run("wmctrl", "-i", "-c", window.wid)
        self.ended()

    def ended(self):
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
        # The menu bar's height, as menu_bar_above_the_designed_client_area measures it.
        self.menu_height = 0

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
    # Below the menu bar, whose height the first session measured.
    display.run("xdotool", "mousemove", "--window", window.wid, "36",
                str(33 + checks.menu_height), "click",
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


def write_rgb_picture(path, width, height):
    """An opaque RGB PNG of our own in which every pixel differs from every other: red and green
    count x and y, blue tells the 256-pixel block."""
    import struct
    import zlib
    rows = []
    reds = bytes(x & 255 for x in range(width))
    for y in range(height):
        row = bytearray(3 * width)
        row[0::3] = reds
        row[1::3] = bytes([y & 255]) * width
        row[2::3] = bytes(((x >> 8) * 64 + (y >> 8) * 16 + 8) & 255 for x in range(width))
        rows.append(b"\0" + bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n")
        png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        png.write(chunk(b"IDAT", zlib.compress(b"".join(rows))))
        png.write(chunk(b"IEND", b""))
    return lambda x, y: bytes((x & 255, y & 255, ((x >> 8) * 64 + (y >> 8) * 16 + 8) & 255))


def read_png_rgb(path):
    """width, height and the RGB rows of an 8-bit RGB or RGBA PNG, for the files we write."""
    import struct
    import zlib
    with open(path, "rb") as png:
        data = png.read()
    pos = 8
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if depth != 8 or colour not in (2, 6):
        raise Failure("%s: not an 8-bit RGB or RGBA PNG" % path)
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else
                                    corner)) & 255
        previous = row
        rgb = bytearray(3 * width)
        for c in range(3):
            rgb[c::3] = row[c::channels]
        rows.append(bytes(rgb))
    return width, height, rows


def grab_rgb(display, window):
    """The window's client area as the X server shows it: width, height, RGB rows."""
    _, _, width, height = window.client()
    data = subprocess.run(["import", "-window", window.wid, "-depth", "8", "rgb:-"],
                          env=display.env, capture_output=True, timeout=TIMEOUT).stdout
    if len(data) != width * height * 3:
        return width, height, None
    return width, height, [data[y * width * 3:(y + 1) * width * 3] for y in range(height)]


def menu_bar_above_the_designed_client_area(checks):
    """A first start: the menu bar above the designed client area, which keeps its size and its
    controls' places; a large picture fills the whole view with nothing over it; every menu and
    its keys open what they should; the close writes the frame grown by the bar."""
    display = checks.display
    directory = checks.fresh_directory("menu")
    picture = os.path.join(directory, "large.png")
    pixel = write_rgb_picture(picture, 1024, 1024)
    program = Program(display, directory, [picture])
    window = program.window()
    _, _, width, height = window.client()
    menu = height - CLIENT[1]
    checks.menu_height = menu
    print("      client %dx%d: the menu bar is %d pixels high" % (width, height, menu))
    checks.expect("the client's width", width, CLIENT[0])
    if not 10 <= menu <= 60:
        raise Failure("no menu bar above the designed client area (%d pixels)" % menu)

    # The view: 382, 0, 470 x 510 of the designed area while the list panel is hidden. Every
    # pixel of it is the picture's; nothing of the window lies over it.
    view = (382, menu, 470, 510)

    def view_is_the_picture():
        _, _, rows = grab_rgb(display, window)
        if rows is None:
            return False
        for y in range(view[3]):
            row = rows[view[1] + y][3 * view[0]:3 * (view[0] + view[2])]
            if row != b"".join(pixel(x, y) for x in range(view[2])):
                return False
        return True

    display.run("xdotool", "mousemove", "--window", window.wid, "600", "300")
    checks.expect("the view shows the picture, every pixel of it",
                  eventually(view_is_the_picture, 15), True)

    def opens(keys, title, close="Escape"):
        """Presses `keys` in the main window; the window `title` of this run appears, and `close`
        (a key, or None for the window manager's close) makes it go."""
        display.run("xdotool", "windowactivate", "--sync", window.wid, check=False)
        for key in keys:
            display.run("xdotool", "key", "--clearmodifiers", key)
        opened = program.window(title)
        if close is None:
            display.run("wmctrl", "-i", "-c", opened.wid)
        else:
            display.run("xdotool", "windowactivate", "--sync", opened.wid, check=False)
            display.run("xdotool", "key", "--clearmodifiers", close)
        checks.expect("%s closes after %s" % (title, " ".join(keys)),
                      eventually(lambda: program.gone(opened)), True)
        return opened

    # The designed buttons where they were, below the bar: the table batch asks its question, the
    # search says that the default folder is missing.
    for name, x in (("Button1", 95), ("Button2", 286)):
        display.run("xdotool", "mousemove", "--window", window.wid, str(x), str(menu + 491),
                    "click", "1")
        box = program.window("^(Error|tarnwick)$")
        display.run("wmctrl", "-i", "-c", box.wid)
        checks.expect(name + "'s box goes", eventually(lambda: program.gone(box)), True)

    # No room on the right of a window the window manager centred on this screen: the preview
    # is centred on it.
    main_frame = window.frame()
    display.run("xdotool", "windowactivate", "--sync", window.wid, check=False)
    display.run("xdotool", "key", "--clearmodifiers", "ctrl+p")
    preview = program.window("^Preview$")
    left, top, right, bottom = preview.frame()
    centre = ((main_frame[0] + main_frame[2] - 1) // 2, (main_frame[1] + main_frame[3] - 1) // 2)
    print("      main window's frame %s, the preview's %s" % (main_frame, preview.frame()))
    checks.expect("the preview centred on the main window", (left, top),
                  (centre[0] - (right - left - 1) // 2, centre[1] - (bottom - top - 1) // 2))
    display.run("xdotool", "windowactivate", "--sync", preview.wid, check=False)
    display.run("xdotool", "key", "--clearmodifiers", "Escape")
    checks.expect("Esc closes the preview", eventually(lambda: program.gone(preview)), True)

    opens(["ctrl+e"], "^Export$")
    opens(["ctrl+o"], "^Open$")
    opens(["alt+f", "o"], "^Open$")
    opens(["alt+f", "e"], "^Export$")
    opens(["alt+v", "p"], "^Preview$")
    opens(["alt+d", "o"], "^Directory batch options$")
    opens(["alt+r", "t"], "^Error$", close=None)
    opens(["alt+h", "k"], "^Keyboard shortcuts$")
    opens(["alt+h", "a"], "^About Tarnwick$")

    display.run("xdotool", "windowactivate", "--sync", window.wid, check=False)
    frame = window.frame()
    _, _, top_extent, bottom_extent = window.frame_extents()
    display.run("xdotool", "key", "--clearmodifiers", "ctrl+q")
    program.ended()
    settings = read_settings(directory)
    checks.expect("NormPos after Ctrl+Q", norm_pos(settings), frame)
    checks.expect("the stored frame's height: the designed area, the bar and the frame",
                  frame[3] - frame[1], CLIENT[1] + menu + top_extent + bottom_extent)


def preview_and_export_beside_the_window(checks):
    """Where the screen has room on the right of the main window, the preview and the export
    window open there the first time."""
    display = checks.display
    directory = checks.fresh_directory("beside")
    write_settings(directory, ["ShowCmd=1", "NormPos=0,0,660,600"])
    program = Program(display, directory)
    window = program.window()
    main_frame = window.frame()
    for key, title in (("ctrl+p", "^Preview$"), ("ctrl+e", "^Export$")):
        display.run("xdotool", "windowactivate", "--sync", window.wid, check=False)
        display.run("xdotool", "key", "--clearmodifiers", key)
        opened = program.window(title)
        checks.expect(title + " beside the main window", opened.frame()[:2],
                      (main_frame[2], main_frame[1]))
        display.run("wmctrl", "-i", "-c", opened.wid)
        wait_for(title + " to close", lambda: program.gone(opened))
    program.close(window)


def dark_desktop(checks):
    """A desktop that asks for dark gets a dark window; one that does not, the light one."""
    display = checks.display
    directory = checks.fresh_directory("dark")
    seen = {}
    for theme in ("Adwaita:dark", "Adwaita"):
        program = Program(display, directory, env={"GTK_THEME": theme})
        window = program.window()
        # Between the second panel and the view, where only the window's background shows.
        x, y = 380, checks.menu_height + 100

        def background():
            _, _, rows = grab_rgb(display, window)
            return None if rows is None else rows[y][3 * x:3 * x + 3]

        colour = wait_for("a picture of the window", background)
        seen[theme] = sum(colour) // 3
        program.close(window)
    print("      background grey: dark %d, light %d" % (seen["Adwaita:dark"], seen["Adwaita"]))
    checks.expect("a dark desktop's window is dark", seen["Adwaita:dark"] < 80, True)
    checks.expect("a light desktop's window is light", seen["Adwaita"] > 180, True)


def preview_at_twice_the_density(checks):
    """With QT_SCALE_FACTOR=2 the preview shows each written file at its real size one pixel to a
    device pixel, and magnified with every pixel a square of whole device pixels."""
    display = checks.display
    directory = checks.fresh_directory("density")
    out = os.path.join(directory, "out")
    os.mkdir(out)
    picture = os.path.join(directory, "square.png")
    write_rgb_picture(picture, 90, 90)
    write_settings(directory, ["ShowCmd=1", "NormPos=0,0,1200,1000", "Edit1_Text=" + out])
    program = Program(display, directory, [picture], env={"QT_SCALE_FACTOR": "2"})
    window = program.window()
    display.run("xdotool", "windowactivate", "--sync", window.wid, check=False)
    display.run("xdotool", "key", "--clearmodifiers", "alt+r", "t")
    question = program.window("^Error$")
    display.run("xdotool", "windowactivate", "--sync", question.wid, check=False)
    display.run("xdotool", "key", "--clearmodifiers", "Return")
    written = os.path.join(out, "FM_LauncherIcon_36x36.png")
    wait_for("the table batch", lambda: os.path.exists(os.path.join(out, "VCL_Icon_150x150.png")))
    display.run("xdotool", "windowactivate", "--sync", window.wid, check=False)
    display.run("xdotool", "key", "--clearmodifiers", "ctrl+p")
    preview = program.window("^Preview$")
    width, _, rows = read_png_rgb(written)

    def found(factor):
        """Where the file, every pixel a factor x factor square, lies in the preview."""
        _, _, shot = grab_rgb(display, preview)
        if shot is None:
            return None
        wanted = [b"".join(row[i:i + 3] * factor for i in range(0, len(row), 3))
                  for row in rows for _ in range(factor)]
        for y in range(len(shot) - len(wanted) + 1):
            x = shot[y].find(wanted[0])
            while x >= 0:
                if x % 3 == 0 and all(shot[y + i][x:x + len(wanted[i])] == wanted[i]
                                      for i in range(1, len(wanted))):
                    return (x // 3, y)
                x = shot[y].find(wanted[0], x + 1)
        return None

    real = eventually(lambda: found(1), 15) and found(1)
    zoom = min(max(128 // width, 1), 8)
    magnified = found(2 * zoom)
    print("      36x36 at real size at %s, magnified %d times at %s" % (real, zoom, magnified))
    program.close(window)
    checks.expect("the file's pixels one to a device pixel", real is not None, True)
    checks.expect("the magnified copy in whole device pixels", magnified is not None, True)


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
        checks.run("menu_bar_above_the_designed_client_area",
                   lambda: menu_bar_above_the_designed_client_area(checks))
        checks.run("preview_and_export_beside_the_window",
                   lambda: preview_and_export_beside_the_window(checks))
        checks.run("preview_session", lambda: preview_session(checks))
        checks.run("dark_desktop", lambda: dark_desktop(checks))
        checks.run("preview_at_twice_the_density", lambda: preview_at_twice_the_density(checks))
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
