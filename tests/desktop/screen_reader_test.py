"""quillfen as a screen reader sees it: controls found by accessible name over AT-SPI, the track list
and the status line read, a track chosen with a click and started with Play, the caption and the
elapsed time read back; then folder changes to lists of 200,000, 0 and 1 entries and a message box,
with the window answering throughout."""

import os
import re
import struct
import subprocess
import sys
import time
import wave

import pyatspi

BINARY, ROOT = sys.argv[1], sys.argv[2]
TIMEOUT = float(os.environ.get("QF_SCREEN_READER_TIMEOUT", "60"))
START = time.monotonic()
failures = []
passed = 0


def step(what):
    print(f"[{time.monotonic() - START:6.1f} s] {what}", flush=True)


def check(condition, what):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(what)
        print("FAILED:", what, flush=True)


def wait_for(probe, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if player.poll() is not None:
            player_log.seek(0)
            raise SystemExit(f"quillfen ended (status {player.returncode}) while waiting for {what}; "
                             f"it said: {player_log.read()!r}")
        try:
            value = probe()
        except Exception:  # an object may go away while the window rebuilds
            value = None
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit(f"timed out waiting for {what}; {describe()}")


def describe():
    """What the window shows, for a failure message."""
    try:
        folders = by_name(app, "Folders")
        names = [folders.getChildAtIndex(i).name for i in range(folders.childCount)]
        return f"status {text_of(status)!r}, folders {names}"
    except Exception as error:
        return f"(window unreadable: {error})"


def write_silence(path, seconds, rate=8000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<h", 0) * rate * seconds)


def make_folders():
    for name in ("player", "none", "one", "big"):
        os.makedirs(os.path.join(ROOT, name))
    for name in ("first.wav", "second.wav"):
        write_silence(os.path.join(ROOT, "player", name), 600)  # plays on through the whole test
    write_silence(os.path.join(ROOT, "one", "only.wav"), 1)
    big = os.path.join(ROOT, "big")
    for d in range(200):
        folder = os.path.join(big, f"d{d}")
        os.mkdir(folder)
        for f in range(1000):
            os.close(os.open(os.path.join(folder, f"t{f}.mp3"), os.O_CREAT | os.O_WRONLY, 0o644))


# Rows are not searched through: a list of 200,000 would take that many calls over the bus.
LISTS = (pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_COMBO_BOX)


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


def the_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "quillfen":
            return a
    return None


def folder_entry(folders, name):
    for i in range(folders.childCount):
        item = folders.getChildAtIndex(i)
        if item is not None and item.name == name:
            return item
    return None


def open_folder(name, expected_count):
    """Double-clicks a folder in the folder list, as the user does, and waits for the scan's count."""
    folders = by_name(app, "Folders")
    item = wait_for(lambda: folder_entry(folders, name), f"folder entry {name}")
    click(item, "b1d")
    wait_for(lambda: text_of(status) == f"Found: {expected_count} tracks.  ", f"the count of {name}")


def answers():
    """The window answers a question over the bus while the player lives."""
    return player.poll() is None and by_name(app, "Play") is not None


def focus_tracks():
    """Focus moves into the track list, which may have no current row (the guarded case)."""
    tracks = by_name(app, "Tracks")
    tracks.queryComponent().grabFocus()
    time.sleep(0.2)
    return tracks


step("making the folders")
make_folders()
step("starting quillfen")
player_log = open(os.path.join(ROOT, "player.log"), "w+")
player = subprocess.Popen([BINARY], cwd=os.path.join(ROOT, "player"), stderr=player_log)
try:
    app = wait_for(the_app, "the application on the accessibility bus")
    window = app.getChildAtIndex(0)
    status = wait_for(lambda: by_name(app, "Status"), "the status line")
    wait_for(lambda: text_of(status) == "Found: 2 tracks.  ", "the first scan's count")

    step("reading the list")
    # The track list and the status line read.
    tracks = by_name(app, "Tracks")
    rows = [tracks.getChildAtIndex(i).name for i in range(tracks.childCount)]
    expected = {" " + os.path.join(ROOT, "player", n) for n in ("first.wav", "second.wav")}
    check(set(rows) == expected, f"track rows {rows}")
    for name in ("Play", "Pause", "Stop", "Next", "+", "-", "Position", "Tracks", "Folders", "Status"):
        check(by_name(app, name) is not None, f"a control named {name!r}")

    # One click on a row chooses it; Play starts it; the caption and the elapsed time follow.
    focus_tracks()
    check(answers(), "the window answers after focus moved into the list")
    first = next(i for i in range(tracks.childCount) if tracks.getChildAtIndex(i).name.endswith("first.wav"))
    click(tracks.getChildAtIndex(first))
    path = os.path.join(ROOT, "player", "first.wav")
    wait_for(lambda: text_of(status) == path, "the status line to show the chosen path")
    by_name(app, "Play").queryAction().doAction(0)
    wait_for(lambda: window.name == "first.wav", "the caption to name the track")
    bar = by_name(app, "Position").queryValue()
    check(abs(bar.maximumValue - 600.0) < 0.1, f"the bar's range in seconds: {bar.maximumValue}")
    wait_for(lambda: bar.currentValue >= 1.0, "a second of playback on the bar")
    labels = [a for a in controls(app) if a.getRole() == pyatspi.ROLE_LABEL]
    times = [l.name for l in labels if re.fullmatch(r"\d\d:\d\d:\d\d", l.name or "")]
    check(len(times) == 2, f"two time labels: {times}")
    if len(times) == 2:
        h, m, s = map(int, times[0].split(":"))
        check(1 <= h * 3600 + m * 60 + s <= bar.currentValue + 1, f"elapsed {times[0]} against the bar")
        check(times[1] == "00:10:00", f"total {times[1]}")

    step("to the folder of 200,003 entries")
    # Up to the folder of all the others (200,000 entries and three more), then the empty one.
    open_folder(os.path.basename(ROOT), 200_003)
    check(by_name(app, "Tracks").childCount == 200_003, "200,003 rows on the bus")
    focus_tracks()
    check(answers(), "the window answers with 200,003 rows")
    step("to the empty folder")
    open_folder("none", 0)
    focus_tracks()
    check(answers(), "the window answers with an empty list")

    step("a message box")
    # A message box over the window, closed with its button.
    by_name(app, "Stop").queryAction().doAction(0)
    os.remove(path)
    by_name(app, "Play").queryAction().doAction(0)
    ok = wait_for(lambda: by_name(app, "OK"), "the message box's OK button")
    check(by_name(app, "Файл не существует") is not None, "the message text on the bus")
    ok.queryAction().doAction(0)
    wait_for(lambda: by_name(app, "OK") is None, "the message box to close")
    check(answers(), "the window answers after the message box closed")

    step("to the folder of one entry")
    open_folder(os.path.basename(ROOT), 200_002)
    open_folder("one", 1)
    focus_tracks()
    check(answers(), "the window answers with one entry")
finally:
    alive = player.poll() is None
    player.terminate()
    player.wait(10)
    check(alive, "quillfen still running at the end")

print(f"{passed} passed, {len(failures)} failed", flush=True)
sys.exit(1 if failures else 0)
