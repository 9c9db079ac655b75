"""quillfen as a screen reader sees it: controls found by accessible name over AT-SPI, the track list
and the status line read, a track chosen with a click and started with Play, the caption and the
elapsed time read back; the places the position bar tells while it plays, each a spoken time, counted
against the seconds played, and no bare value changes; then folder changes to lists of 200,000, 0, 1
and 4 entries and a message box, with the window answering throughout; in the last, each row focused
and named as the keys move through the list, Space moving nowhere, rows no wider than the list, and
rows selected over AT-SPI counting as the user's choice."""

import os
import re
import sys
import time

import pyatspi

from screen_reader import (DOWN, HOME, SPACE, TIMEOUT, UP, Checks, Player, by_name, click,
                           click_below_rows, controls, press, pump, step, text_of, write_silence)

BINARY, ROOT = sys.argv[1], sys.argv[2]
check = Checks()
events = []


def on_event(event):
    try:
        if event.type.startswith("object:state-changed") and not event.detail1:
            return  # focus leaving an object
        data = event.any_data if isinstance(event.any_data, str) else None
        events.append((event.type, event.source.name, event.source.getRole(), data))
    except Exception:  # the source may be gone already
        pass


def describe():
    """What the window shows, for a failure message."""
    try:
        folders = by_name(app, "Folders")
        names = [folders.getChildAtIndex(i).name for i in range(folders.childCount)]
        return f"status {text_of(status)!r}, folders {names}"
    except Exception as error:
        return f"(window unreadable: {error})"


LONG_NAME = "l" * 200 + ".wav"


def make_folders():
    for name in ("player", "none", "one", "big", "four"):
        os.makedirs(os.path.join(ROOT, name))
    for name in ("a.wav", "b.wav", "c.wav", LONG_NAME):
        write_silence(os.path.join(ROOT, "four", name), 1)
    for name in ("first.wav", "second.wav"):
        write_silence(os.path.join(ROOT, "player", name), 600)  # plays on through the whole test
    write_silence(os.path.join(ROOT, "one", "only.wav"), 1)
    big = os.path.join(ROOT, "big")
    for d in range(200):
        folder = os.path.join(big, f"d{d}")
        os.mkdir(folder)
        for f in range(1000):
            os.close(os.open(os.path.join(folder, f"t{f}.mp3"), os.O_CREAT | os.O_WRONLY, 0o644))


def folder_entry(folders, name):
    for i in range(folders.childCount):
        item = folders.getChildAtIndex(i)
        if item is not None and item.name == name:
            return item
    return None


def open_folder(name, expected_count):
    """Double-clicks a folder in the folder list, as the user does, and waits for the scan's count."""
    folders = by_name(app, "Folders")
    item = player.wait_for(lambda: folder_entry(folders, name), f"folder entry {name}")
    click(item, "b1d")
    player.wait_for(lambda: text_of(status) == f"Found: {expected_count} tracks.  ", f"the count of {name}")


def answers():
    """The window answers a question over the bus while the player lives."""
    return player.process.poll() is None and by_name(app, "Play") is not None


def row_named(tracks, name):
    return next(tracks.getChildAtIndex(i) for i in range(tracks.childCount)
                if tracks.getChildAtIndex(i).name.endswith(name))


def focus_tracks():
    """Focus moves into the track list, which may have no current row (the guarded case)."""
    tracks = by_name(app, "Tracks")
    tracks.queryComponent().grabFocus()
    time.sleep(0.2)
    return tracks


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused", "focus:",
                                       "object:property-change:accessible-value",
                                       "object:property-change:accessible-description")
step("making the folders")
make_folders()
step("starting quillfen")
player = Player(BINARY, os.path.join(ROOT, "player"), os.path.join(ROOT, "player.log"))
player.describe = describe
try:
    app = player.app()
    window = app.getChildAtIndex(0)
    status = player.wait_for(lambda: by_name(app, "Status"), "the status line")
    player.wait_for(lambda: text_of(status) == "Found: 2 tracks.  ", "the first scan's count")

    step("reading the list")
    # The track list and the status line read.
    tracks = by_name(app, "Tracks")
    rows = [tracks.getChildAtIndex(i).name for i in range(tracks.childCount)]
    expected = {" " + os.path.join(ROOT, "player", n) for n in ("first.wav", "second.wav")}
    check(set(rows) == expected, f"track rows {rows}")
    for name in ("Play", "Pause", "Stop", "Next", "Larger text", "Smaller text", "Position", "Tracks",
                 "Folders", "Status"):
        check(by_name(app, name) is not None, f"a control named {name!r}")
    for name in ("Larger text", "Smaller text"):
        check("text" in (by_name(app, name).description or ""), f"{name} says what it does")
    drives = next(a for a in controls(app) if a.getRole() == pyatspi.ROLE_COMBO_BOX)
    check("file system" in (drives.description or "").lower(), f"the drive picker's description {drives.description!r}")

    # One click on a row chooses it; Play starts it; the caption and the elapsed time follow.
    focus_tracks()
    check(answers(), "the window answers after focus moved into the list")
    first = next(i for i in range(tracks.childCount) if tracks.getChildAtIndex(i).name.endswith("first.wav"))
    click(tracks.getChildAtIndex(first))
    path = os.path.join(ROOT, "player", "first.wav")
    player.wait_for(lambda: text_of(status) == path, "the status line to show the chosen path")
    by_name(app, "Play").queryAction().doAction(0)
    player.wait_for(lambda: window.name == "first.wav", "the caption to name the track")
    bar = by_name(app, "Position").queryValue()
    check(abs(bar.maximumValue - 600.0) < 0.1, f"the bar's range in seconds: {bar.maximumValue}")
    player.wait_for(lambda: bar.currentValue >= 1.0, "a second of playback on the bar")
    labels = [a for a in controls(app) if a.getRole() == pyatspi.ROLE_LABEL]
    named = {m.group(1): m.group(2) for m in
             (re.fullmatch(r"(Elapsed|Total) time (\d\d:\d\d:\d\d)", l.name or "") for l in labels) if m}
    times = [named[k] for k in ("Elapsed", "Total") if k in named]
    check(len(times) == 2, f"two time labels named elapsed and total: {[l.name for l in labels]}")
    if len(times) == 2:
        h, m, s = map(int, times[0].split(":"))
        check(1 <= h * 3600 + m * 60 + s <= bar.currentValue + 1, f"elapsed {times[0]} against the bar")
        check(times[1] == "00:10:00", f"total {times[1]}")
    spoken = by_name(app, "Position").description
    check(re.fullmatch(r"(\d+ minutes? )?\d+ seconds? of 10 minutes", spoken or "") is not None,
          f"the bar's value read as a time: {spoken!r}")

    step("the bar focused while it plays")
    # The bar tells where it is as its spoken text, in a description change that carries the text (Orca
    # speaks that), at most about once per second of audio, counted on the player's own clock. Qt's own
    # value change, which Orca speaks as a bare number, is not sent.
    by_name(app, "Position").queryComponent().grabFocus()
    pump()
    events.clear()
    start_value = bar.currentValue
    started = time.monotonic()
    while bar.currentValue - start_value < 4.0 and time.monotonic() - started < TIMEOUT:
        pump()
        time.sleep(0.05)
    pump()
    played = bar.currentValue - start_value
    told = [d for t, name, _, d in events
            if t == "object:property-change:accessible-description" and name == "Position"]
    values = [t for t, name, _, _ in events if t.startswith("object:property-change:accessible-value")]
    step(f"{len(told)} places told over {played:.0f} s played: {told}")
    check(played >= 4.0, f"four seconds played: {played}")
    check(1 <= len(told) <= played + 2, f"{len(told)} places told over {played:.0f} s played")
    check(all(re.fullmatch(r"(\d+ minutes? )?\d+ seconds? of 10 minutes", d or "") for d in told),
          f"each place told as a spoken time: {told}")
    check(all(a != b for a, b in zip(told, told[1:])), f"each place told once: {told}")
    check(not values, f"no bare value changes: {len(values)}")

    step("moving through a list of four")
    open_folder(os.path.basename(ROOT), 200_007)
    open_folder("four", 4)
    tracks = by_name(app, "Tracks")
    rows = [tracks.getChildAtIndex(i).name for i in range(tracks.childCount)]
    # Rows report what is shown: none reaches past the list, the long one neither.
    box = tracks.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for i in range(tracks.childCount):
        e = tracks.getChildAtIndex(i).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        check(box.x <= e.x and e.x + e.width <= box.x + box.width, f"row {i} within the list: {e.width} px")
    click_below_rows(tracks)
    focus_tracks()
    events.clear()
    # Home selects row 0; then each move focuses the row it reaches and names it. Space moves nowhere: as
    # a type-ahead of the blank every entry starts with, it went to the next row, and Down then two on.
    moves = ((HOME, 0), (DOWN, 1), (DOWN, 2), (UP, 1), (SPACE, 1), (DOWN, 2))
    for keysym, row in moves:
        press(keysym)
        player.wait_for(lambda: text_of(status) == rows[row][1:], f"the status line to show row {row}")
    focused = lambda: [n for t, n, r, _ in events if t.startswith("object:state-changed:focused")
                       and r == pyatspi.ROLE_LIST_ITEM]
    player.wait_for(lambda: focused()[-4:] == [rows[1], rows[2], rows[1], rows[2]],
                    "focus to name rows 1, 2, 1 and 2")
    check(focused()[-4:] == [rows[1], rows[2], rows[1], rows[2]], f"rows focused: {focused()}")
    # Selected over AT-SPI: the Toggle action, then the list's Selection interface, or its Table
    # interface where the toolkit offers no Selection (Qt 6.4's bridge offers none); both the user's.
    target = tracks.getChildAtIndex(2)
    action = target.queryAction()
    toggle = next(i for i in range(action.nActions) if action.getName(i).lower() == "toggle")
    action.doAction(toggle)
    player.wait_for(lambda: text_of(status) == rows[2][1:], "a row toggled over AT-SPI to show in the status line")
    if "Selection" in tracks.get_interfaces():
        check(tracks.querySelection().selectChild(0), "the list's Selection interface selects row 0")
    else:
        step(f"the list offers no Selection interface over AT-SPI, only {tracks.get_interfaces()}")
        tracks.queryTable().addRowSelection(0)
    player.wait_for(lambda: text_of(status) == rows[0][1:], "a row selected over AT-SPI to show in the status line")
    by_name(app, "Stop").queryAction().doAction(0)  # Play does nothing while a track plays
    by_name(app, "Play").queryAction().doAction(0)
    player.wait_for(lambda: window.name == os.path.basename(rows[0][1:]), "Play to play the row selected over AT-SPI")
    check(by_name(app, "OK") is None, "no message box after Play")
    path = rows[0][1:]  # the current track, which the message box step removes
    # Stopped before it ends: a second of audio, it would advance into the next folder's list, whose
    # empty MP3s fail with a message box that holds the clicks of the steps after.
    by_name(app, "Stop").queryAction().doAction(0)

    step("to the folder of 200,007 entries")
    # Up to the folder of all the others (200,000 entries and seven more), then the empty one.
    open_folder(os.path.basename(ROOT), 200_007)
    check(by_name(app, "Tracks").childCount == 200_007, "200,007 rows on the bus")
    focus_tracks()
    check(answers(), "the window answers with 200,007 rows")
    step("to the empty folder")
    open_folder("none", 0)
    focus_tracks()
    check(answers(), "the window answers with an empty list")

    step("a message box")
    # A message box over the window, closed with its button.
    by_name(app, "Stop").queryAction().doAction(0)
    os.remove(path)
    by_name(app, "Play").queryAction().doAction(0)
    ok = player.wait_for(lambda: by_name(app, "OK"), "the message box's OK button")
    check(by_name(app, "Файл не существует") is not None, "the message text on the bus")
    ok.queryAction().doAction(0)
    player.wait_for(lambda: by_name(app, "OK") is None, "the message box to close")
    check(answers(), "the window answers after the message box closed")

    step("to the folder of one entry")
    open_folder(os.path.basename(ROOT), 200_006)
    open_folder("one", 1)
    focus_tracks()
    check(answers(), "the window answers with one entry")

finally:
    check(player.end(), "quillfen still running at the end")

sys.exit(check.summary())
