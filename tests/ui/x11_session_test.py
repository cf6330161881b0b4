#!/usr/bin/python3
"""The window under a user's hands on a real X server, with a real window manager.

Runs the real `tarnwick` program (copied into a temporary directory, so that its settings file
and table files live there) under Xvfb and openbox, drives it with xdotool as a user does, and
checks what the program shows and writes: a refused cell, an empty output folder, stopping and
closing during a slow table batch, the recovery copy after a killed run.

Usage: x11_session_test.py TARNWICK_EXECUTABLE
Exits 77 (the test's SKIP_RETURN_CODE) when a tool it needs is not installed.
"""

import os
import shutil
import signal
import struct
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11_placement_test import (  # noqa: E402
    TOOLS, Checks, Display, Failure, Program, eventually, read_settings, settle, wait_for,
    write_picture, write_settings)

SKIP = 77
PLACE = "NormPos=40,30,894,592"
# A point well inside the resize grid and one of another row, whatever lies above the grid: the
# cells themselves are reached from the keyboard.
IN_GRID = (36, 200)
OTHER_ROW = (36, 120)
# The columns of the resize table.
WIDTH, HEIGHT, TYPE = 0, 1, 2


def table_file(rows):
    """A resize table file of our own: width, height and type, each a 32-bit integer."""
    data = b"Ver" + struct.pack("<d", 1.91) + struct.pack("<i", 3)
    for name in (b"width", b"height", b"type"):
        data += struct.pack("<ihh", 4, 3, len(name) + 1) + name + b"\0"
    for row in rows:
        for value in row:
            data += b"\1" + struct.pack("<i", value)
    return data


def first_row(directory):
    """width, height and type of the first row of the table file a close wrote."""
    with open(os.path.join(directory, "resizetable.dat"), "rb") as table:
        data = table.read()
    at = 11 + 4
    for _ in range(3):
        (length,) = struct.unpack_from("<h", data, at + 6)
        at += 8 + length
    return tuple(struct.unpack_from("<i", data, at + 1 + 5 * i)[0] for i in range(3))


def png_whole(path):
    """Whether `path` is a whole PNG: every chunk's CRC right, the image data inflating to the
    size its header gives, and nothing after IEND."""
    with open(path, "rb") as png:
        data = png.read()
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return False
    at, idat, header = 8, b"", None
    while at + 12 <= len(data):
        (length,) = struct.unpack_from(">I", data, at)
        kind = data[at + 4:at + 8]
        body = data[at + 4:at + 8 + length]
        if len(body) != 4 + length or \
                struct.unpack_from(">I", data, at + 8 + length)[0] != zlib.crc32(body):
            return False
        if kind == b"IHDR":
            header = struct.unpack_from(">II", body, 4)
        elif kind == b"IDAT":
            idat += body[4:]
        at += 12 + length
        if kind == b"IEND":
            break
    if header is None or at != len(data):
        return False
    width, height = header
    try:
        return len(zlib.decompress(idat)) == height * (1 + 4 * width)
    except zlib.error:
        return False


class Session:
    """One run of the program in a directory of its own, placed where the cells are known."""

    def __init__(self, checks, name, settings=(), rows=None, arguments=(), env=None):
        self.checks = checks
        self.display = checks.display
        self.directory = checks.fresh_directory(name)
        if rows is not None:
            with open(os.path.join(self.directory, "resizetable.dat"), "wb") as table:
                table.write(table_file(rows))
        write_settings(self.directory, ["ShowCmd=1", PLACE, *settings])
        if env:
            saved = self.display.env
            self.display.env = dict(saved, **env)
        try:
            self.program = Program(self.display, self.directory, arguments)
        finally:
            if env:
                self.display.env = saved
        self.window = self.program.window()
        self.activate()

    def start_again(self):
        """Starts the program once more over the same directory."""
        self.program = Program(self.display, self.directory)
        self.window = self.program.window()

    def activate(self):
        self.display.run("xdotool", "windowactivate", "--sync", self.window.wid, check=False)

    def key(self, *keys):
        self.display.run("xdotool", "key", "--clearmodifiers", *keys)

    def type(self, text):
        self.display.run("xdotool", "type", "--delay", "20", text)

    def click(self, point, repeat=1):
        self.display.run("xdotool", "mousemove", "--window", self.window.wid, str(point[0]),
                         str(point[1]), "click", "--repeat", str(repeat), "1")

    def edit_first_row(self, column, text):
        """Opens the editor of the first row's cell in `column` and types `text` over it."""
        self.click(IN_GRID)
        self.key("ctrl+Home", *(["Right"] * column), "F2")
        time.sleep(0.3)
        self.key("ctrl+a")
        self.type(text)

    def click_from_bottom(self, x, up):
        """Clicks `up` pixels above the bottom of the window."""
        height = self.window.client()[3]
        self.display.run("xdotool", "mousemove", "--window", self.window.wid, str(x),
                         str(height - up), "click", "1")

    def boxes(self, title="^tarnwick$"):
        """The message boxes on screen, by their title: the error display's is the program's."""
        return self.display.run("xdotool", "search", "--onlyvisible", "--all", "--pid",
                                str(self.program.process.pid), "--name", title,
                                check=False).split()

    def alive(self):
        return self.program.process.poll() is None

    def close(self):
        self.program.close(self.window)


def leaving_a_refused_cell(checks):
    """Letters typed into an integer cell, and the cell left each way a user leaves it: one
    refusal, the program alive, the editor still open with the text (a number typed over it
    next is what the cell keeps), and nothing of the refused text in the table."""
    cases = [
        # text, column, how the cell is left
        ("abc", WIDTH, ("key", "Return")),
        ("4.5", HEIGHT, ("key", "Tab")),
        ("0x10", TYPE, ("key", "shift+Tab")),
        ("123456789012345678901234567890", WIDTH, ("key", "Down")),
        ("abc", WIDTH, ("click", OTHER_ROW)),
        ("abc", HEIGHT, ("click", (300, 120))),  # the file-type grid
    ]
    for number, (text, column, (how, what)) in enumerate(cases):
        label = "%s in column %d, then %s %s" % (text, column, how, what)
        session = Session(checks, "cell-%d" % number)
        session.edit_first_row(column, text)
        if how == "key":
            session.key(what)
        else:
            session.click(what)
        if not eventually(lambda: session.boxes(), 10):
            checks.expect(label + ": a refusal shown", False, True)
            session.program.finish()
            continue
        checks.expect(label + ": one refusal",
                      settle(lambda: len(session.boxes()) == 1, 1.0), True)
        session.key("Return")
        checks.expect(label + ": the refusal goes",
                      eventually(lambda: not session.boxes()), True)
        checks.expect(label + ": the program lives on", settle(session.alive, 0.5), True)
        if not session.alive():
            print("      %s: ended with %d" % (label, session.program.process.returncode))
            session.program.finish()
            continue
        # The editor kept the focus and the text: a number typed over it is what the cell takes.
        session.key("ctrl+a")
        session.type("7")
        session.key("Return")
        time.sleep(0.3)
        checks.expect(label + ": no second refusal", session.boxes(), [])
        session.close()
        checks.expect(label + ": the cell took the number after",
                      first_row(session.directory)[column], 7)

    # Closing the window with refused text in the open editor: no message, a normal end, and
    # the cell keeps its value.
    session = Session(checks, "cell-close")
    session.edit_first_row(WIDTH, "abc")
    session.close()
    checks.expect("closing with refused text: the first row as it was",
                  first_row(session.directory), (36, 36, 0))


def empty_output_folder(checks):
    """An output directory box of blanks: the question as always, then one message, and no
    file anywhere (the separator the path rule puts before a name made the root of the file
    system the output folder)."""
    for text in ("", "   "):
        work = checks.fresh_directory("empty-out-source-%d" % len(text))
        picture = os.path.join(work, "logo.png")
        write_picture(picture, 40, 30)
        before = set(os.listdir("/"))
        session = Session(checks, "empty-out-%d" % len(text), settings=["Edit1_Text=" + text],
                          arguments=[picture])
        # The table batch's button at the foot of the left panel.
        session.click_from_bottom(95, 46)
        question = session.program.window("Error")
        session.display.run("xdotool", "windowactivate", "--sync", question.wid, check=False)
        session.key("Return")
        checks.expect("[%s]: the message" % text, eventually(lambda: session.boxes(), 10), True)
        checks.expect("[%s]: one message" % text,
                      settle(lambda: len(session.boxes()) == 1, 0.5), True)
        session.key("Return")
        wait_for("the message to go", lambda: not session.boxes())
        session.close()
        written = set(os.listdir("/")) - before
        checks.expect("[%s]: nothing written into the root" % text, written, set())
        # What a run that fails this way leaves at the root goes again: the default table's
        # names only, new since the start.
        for name in written:
            if name.startswith(("FM_", "VCL_Icon_")) and name.endswith((".png", ".ico")):
                os.remove(os.path.join("/", name))


# Rows large enough that a table batch takes seconds, with one render worker, so that there is
# time to stop it; each row gives a file of its own name.
SLOW_ROWS = [(6000 + i, 6000, 0) for i in range(12)]
SLOW_NAMES = ["FM_LauncherIcon_%dx%d.png" % (w, h) for w, h, _ in SLOW_ROWS]


def start_slow_batch(checks, name):
    """A session running the slow table batch into its own folder, once its first file is
    there."""
    work = checks.fresh_directory(name + "-source")
    picture = os.path.join(work, "logo.png")
    write_picture(picture, 120, 90)
    out = os.path.join(work, "out")
    os.mkdir(out)
    session = Session(checks, name, settings=["Edit1_Text=" + out], rows=SLOW_ROWS,
                      arguments=[picture], env={"TARNWICK_WORKERS": "1"})
    session.click_from_bottom(95, 46)
    question = session.program.window("Error")
    session.display.run("xdotool", "windowactivate", "--sync", question.wid, check=False)
    session.key("Return")
    wait_for("the first file", lambda: os.listdir(out))
    return session, out


def check_stopped_run(checks, label, out):
    """The files a stopped run left: fewer than all, each one whole, no temporary beside them,
    and no more coming."""
    # The file being written when the stop came still lands; after it nothing changes.
    def still():
        files = sorted(os.listdir(out))
        return settle(lambda: sorted(os.listdir(out)) == files, 2.0)
    checks.expect(label + ": no more files after the stop", eventually(still, 20), True)
    files = sorted(os.listdir(out))
    print("      %s: %d of %d files" % (label, len(files), len(SLOW_NAMES)))
    checks.expect(label + ": stopped before the end", 0 < len(files) < len(SLOW_NAMES), True)
    checks.expect(label + ": only the rows' own files, in table order",
                  files, sorted(SLOW_NAMES[:len(files)]))
    for name in files:
        checks.expect(label + ": %s whole" % name, png_whole(os.path.join(out, name)), True)


def stopping_a_batch(checks):
    """Esc and the Cancel button in the status bar stop a running table batch after the file
    it is writing; the program goes on and ends normally."""
    for how in ("Escape", "Cancel"):
        session, out = start_slow_batch(checks, "stop-" + how.lower())
        if how == "Escape":
            session.activate()
            session.key("Escape")
        else:
            session.click_from_bottom(session.window.client()[2] - 62, 10)
        check_stopped_run(checks, how, out)
        checks.expect(how + ": the program lives on", session.alive(), True)
        session.close()


def closing_during_a_batch(checks):
    """Closing the window while a batch runs asks first: "Stop and close" stops the batch after
    the file it is writing and the program ends; "Keep running" lets the batch finish and the
    window stays."""
    session, out = start_slow_batch(checks, "close-stop")
    session.display.run("wmctrl", "-i", "-c", session.window.wid)
    checks.expect("the question", eventually(lambda: session.boxes(), 10), True)
    session.key("Return")
    try:
        session.program.process.wait(30)
    except Exception:
        raise Failure("the program did not end after Stop and close")
    checks.expect("the end after Stop and close", session.program.process.returncode, 0)
    check_stopped_run(checks, "Stop and close", out)

    session, out = start_slow_batch(checks, "close-keep")
    session.display.run("wmctrl", "-i", "-c", session.window.wid)
    checks.expect("the question again", eventually(lambda: session.boxes(), 10), True)
    session.key("Escape")
    wait_for("every file", lambda: sorted(os.listdir(out)) == sorted(SLOW_NAMES), 60)
    checks.expect("the window stays after Keep running", settle(session.alive, 0.5), True)
    session.close()


def recovery_after_a_killed_run(checks):
    """Edits of a session that is killed live on in the recovery copy, and never in the table
    files or [Form1]; the next start offers them back. Restored, they are what the close then
    saves; discarded, the tables are as they were. A normal close leaves no copy behind."""
    for answer in ("Return", "Escape"):  # Restore, Discard
        session = Session(checks, "recovery-" + answer.lower())
        directory = session.directory
        copy = os.path.join(directory, "Tarnwick.recovery")
        typed = os.path.join(directory, "typed-out")
        session.edit_first_row(WIDTH, "20")
        session.key("Return")
        # The output directory box, above the table batch's button.
        session.click_from_bottom(95, 75)
        session.key("ctrl+a")
        session.type(typed)
        checks.expect("%s: the copy after the edits" % answer,
                      eventually(lambda: os.path.exists(copy), 5), True)
        time.sleep(0.5)
        session.program.process.kill()
        session.program.process.wait(10)
        session.program.finish()
        checks.expect("%s: no table file from the killed run" % answer,
                      os.path.exists(os.path.join(directory, "resizetable.dat")), False)
        checks.expect("%s: the box not in [Form1]" % answer,
                      read_settings(directory).get("Edit1_Text"), None)

        restart = session
        restart.start_again()
        checks.expect("%s: the offer" % answer, eventually(lambda: restart.boxes(), 10), True)
        restart.key(answer)
        wait_for("the offer to go", lambda: not restart.boxes())
        restart.close()
        restored = answer == "Return"
        checks.expect("%s: the first row" % answer, first_row(directory),
                      (20, 36, 0) if restored else (36, 36, 0))
        checks.expect("%s: the output directory box" % answer,
                      read_settings(directory).get("Edit1_Text") == typed, restored)
        checks.expect("%s: no copy after the normal close" % answer, os.path.exists(copy), False)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("skipped: not installed: " + " ".join(missing))
        return SKIP
    work = tempfile.mkdtemp(prefix="tarnwick-x11-session-")
    display = None
    try:
        display = Display(work)
        checks = Checks(display, work, os.path.abspath(sys.argv[1]))
        for name, check in (("leaving_a_refused_cell", leaving_a_refused_cell),
                            ("empty_output_folder", empty_output_folder),
                            ("stopping_a_batch", stopping_a_batch),
                            ("closing_during_a_batch", closing_during_a_batch),
                            ("recovery_after_a_killed_run", recovery_after_a_killed_run)):
            checks.run(name, lambda: check(checks))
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
