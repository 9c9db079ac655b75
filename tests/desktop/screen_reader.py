"""What the screen-reader tests share: the player started and found over AT-SPI, waits that deadlines
bound only to catch hangs, the window's controls found by name, and real input through the X server."""

import os
import struct
import subprocess
import time
import wave

import pyatspi
from gi.repository import GLib

TIMEOUT = float(os.environ.get("QF_SCREEN_READER_TIMEOUT", "60"))
START = time.monotonic()

# Rows are not searched through: a list of 200,000 would take that many calls over the bus.
LISTS = (pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_COMBO_BOX)


def step(what):
    print(f"[{time.monotonic() - START:6.1f} s] {what}", flush=True)


class Checks:
    def __init__(self):
        self.passed = 0
        self.failures = []

    def __call__(self, condition, what):
        if condition:
            self.passed += 1
        else:
            self.failures.append(what)
            print("FAILED:", what, flush=True)

    def summary(self):
        """Prints the closing line and gives the exit status."""
        print(f"{self.passed} passed, {len(self.failures)} failed", flush=True)
        return 1 if self.failures else 0


def pump():
    """Delivers the events that have arrived."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def write_silence(path, seconds, rate=8000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<h", 0) * rate * seconds)


def wait_until(probe, what, gone=lambda: None, describe=lambda: "", timeout=TIMEOUT):
    """Delivers events until probe gives a true value, and gives it; the deadline only catches a hang.
    gone says why waiting is pointless (a process ended), or nothing."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pump()
        reason = gone()
        if reason:
            raise SystemExit(f"{reason} while waiting for {what}")
        try:
            value = probe()
        except Exception:  # an object may go away while the window rebuilds
            value = None
        if value:
            return value
        time.sleep(0.02)
    raise SystemExit(f"timed out waiting for {what}; {describe()}")


class Player:
    """quillfen started in a folder, its standard error kept in a log beside it."""

    def __init__(self, binary, folder, log_path):
        self.log = open(log_path, "w+")
        self.process = subprocess.Popen([binary], cwd=folder, stderr=self.log)
        self.describe = lambda: ""

    def gone(self):
        if self.process.poll() is None:
            return None
        self.log.seek(0)
        return f"quillfen ended (status {self.process.returncode}); it said: {self.log.read()!r}"

    def wait_for(self, probe, what, timeout=TIMEOUT):
        return wait_until(probe, what, self.gone, self.describe, timeout)

    def app(self):
        return self.wait_for(the_app, "the application on the accessibility bus")

    def end(self):
        """Ends the player; whether it was still running."""
        alive = self.process.poll() is None
        self.process.terminate()
        self.process.wait(10)
        return alive


def the_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "quillfen":
            return a
    return None


def controls(root):
    """Every accessible under root, breadth first, not descending into lists."""
    queue = [root]
    while queue:
        a = queue.pop(0)
        yield a
        if a.getRole() not in LISTS:
            queue.extend(c for c in (a.getChildAtIndex(i) for i in range(a.childCount)) if c is not None)


def by_name(root, name):
    return next((a for a in controls(root) if a.name == name), None)


def text_of(accessible):
    t = accessible.queryText()
    return t.getText(0, t.characterCount)


def click(accessible, action="b1c"):
    e = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(e.x + e.width // 2, e.y + e.height // 2, action)


def click_below_rows(tracks):
    """Keys reach the window once it has been clicked: the X server runs without a window manager. The
    click goes below the rows, where it selects none."""
    box = tracks.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(box.x + box.width // 2, box.y + box.height * 2 // 3, "b1c")


def press(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


HOME, UP, DOWN, LEFT, RIGHT, TAB, SPACE = 0xff50, 0xff52, 0xff54, 0xff51, 0xff53, 0xff09, 0x20
