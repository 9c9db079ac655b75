"""quillfen as Orca speaks it. Orca runs on the private accessibility bus with no speech server: its
debug log records every utterance it hands to one. With the position bar focused while a track plays,
Orca speaks each place the bar tells as a time, once, and never a bare number; the keys on the bar are
spoken at once; Tab into the track list, then Down, Down and Up, speaks each row's path once."""

import os
import re
import subprocess
import sys

import pyatspi
from gi.repository import Gio, GLib

from screen_reader import (DOWN, LEFT, RIGHT, TAB, UP, Checks, Player, by_name, click, click_below_rows,
                           press, pump, step, text_of, wait_until, write_silence)

BINARY, ROOT = sys.argv[1], sys.argv[2]
check = Checks()
told = []  # the places the bar told over AT-SPI, as their texts


def on_description(event):
    try:
        if event.source.name == "Position" and isinstance(event.any_data, str):
            told.append(event.any_data)
    except Exception:  # the source may be gone already
        pass


class OrcaLog:
    """What Orca spoke, from its debug log."""
    # The text in quotes, then perhaps the voice, then the voice's settings in braces.
    UTTERANCE = re.compile(r" - SPEECH OUTPUT: '(.*)'(?: voice=\S+)? ?\{.*\}$")

    def __init__(self, path):
        self.path = path

    def utterances(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as log:
                return [m.group(1) for m in map(self.UTTERANCE.search, log) if m]
        except FileNotFoundError:
            return []


TIME = re.compile(r"((\d+ minutes? )?\d+ seconds?|\d+ minutes?) of 1 minute")


def times_after(utterances, mark):
    """The bar's places Orca spoke after the first `mark` utterances."""
    return [u for u in utterances[mark:] if TIME.fullmatch(u)]


def bare_numbers(utterances, mark):
    return [u for u in utterances[mark:] if re.fullmatch(r"[\d.]+", u.strip())]


def playback_status():
    """What the player's media controls on the session bus say: Playing, Paused or Stopped."""
    reply = Gio.bus_get_sync(Gio.BusType.SESSION).call_sync(
        "org.mpris.MediaPlayer2.quillfen", "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
        "Get", GLib.Variant("(ss)", ("org.mpris.MediaPlayer2.Player", "PlaybackStatus")), None,
        Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


def settle():
    """Every place the bar told has reached this process: a call over the accessibility bus is answered
    after the signals sent before it."""
    by_name(app, "Position").queryValue().currentValue
    pump()


def pause_playback():
    """Pauses, and returns once the player is paused: the button's action clicks it a moment later."""
    pause.doAction(0)
    player.wait_for(lambda: playback_status() == "Paused", "the player to pause")
    settle()


def spoken_once(mark, told_before, what):
    """Waits for Orca to speak the last place told since; gives what it spoke and what was told. Orca
    that fell behind (a loaded machine) passes over a place for a newer one, so what it spoke is the
    places told, in order, some perhaps left out, the last one always there."""
    settle()
    last = told[-1] if len(told) > told_before else None
    player.wait_for(lambda: last is None or last in times_after(orca_log.utterances(), mark),
                    f"Orca to speak the places told {what}")
    return times_after(orca_log.utterances(), mark), told[told_before:]


def in_order_within(spoken, told_places):
    """Whether every place spoken was told, once, in the order told."""
    places = iter(told_places)
    return all(any(place == said for place in places) for said in spoken)


folder = os.path.join(ROOT, "player")
os.makedirs(folder)
for name in ("a.wav", "b.wav", "c.wav"):
    write_silence(os.path.join(folder, name), 60)

step("starting Orca")
orca_log = OrcaLog(os.path.join(ROOT, "orca.log"))
# No speech server: the speech client neither finds one nor may start one, so Orca only logs.
environment = dict(os.environ, SPEECHD_CMD="/bin/false",
                   SPEECHD_ADDRESS="unix_socket:" + os.path.join(ROOT, "no-speech-server"))
orca = subprocess.Popen([os.path.join(os.path.dirname(__file__), "run-orca"), "--disable", "braille",
                         "--debug-file", orca_log.path], env=environment, stdin=subprocess.DEVNULL,
                        stdout=open(os.path.join(ROOT, "orca.out"), "w"), stderr=subprocess.STDOUT)
player = None
try:
    wait_until(lambda: "Screen reader on." in orca_log.utterances(), "Orca to start",
               lambda: orca.poll() is not None and f"Orca ended (status {orca.returncode})")
    pyatspi.Registry.registerEventListener(on_description, "object:property-change:accessible-description")
    step("starting quillfen")
    player = Player(BINARY, folder, os.path.join(ROOT, "player.log"))
    app = player.app()
    window = app.getChildAtIndex(0)
    status = player.wait_for(lambda: by_name(app, "Status"), "the status line")
    player.wait_for(lambda: text_of(status) == "Found: 3 tracks.  ", "the scan's count")
    tracks = by_name(app, "Tracks")
    rows = [tracks.getChildAtIndex(i).name for i in range(tracks.childCount)]
    click_below_rows(tracks)
    click(tracks.getChildAtIndex(0))
    player.wait_for(lambda: text_of(status) == rows[0][1:], "the status line to show row 0")
    play, pause = by_name(app, "Play").queryAction(), by_name(app, "Pause").queryAction()
    play.doAction(0)
    player.wait_for(lambda: window.name == os.path.basename(rows[0][1:]), "the caption to name the track")
    pause_playback()

    step("the bar focused while the track plays")
    position = by_name(app, "Position")
    bar = position.queryValue()
    position.queryComponent().grabFocus()
    focus = player.wait_for(lambda: [u for u in orca_log.utterances() if u.startswith("Position slider")],
                            "Orca to speak the focused bar")
    step(f"Orca on focus: {orca_log.utterances()[-2:]}")
    pump()
    mark, told_before = len(orca_log.utterances()), len(told)
    start = bar.currentValue
    play.doAction(0)
    # Four seconds of audio, on the player's own clock; then paused, so that nothing more is told.
    player.wait_for(lambda: bar.currentValue - start >= 4, "four seconds of playback")
    pause_playback()
    played = bar.currentValue - start
    spoken, playing = spoken_once(mark, told_before, "while playing")
    step(f"{len(playing)} places told over {played:.0f} s played; Orca spoke {spoken}")
    check(1 <= len(playing) <= played + 2, f"{len(playing)} places told over {played:.0f} s played")
    check(spoken and spoken[-1] == playing[-1] and in_order_within(spoken, playing),
          f"Orca spoke places told, each once and in order, the last among them: spoke {spoken}, told {playing}")
    check(all(a != b for a, b in zip(spoken, spoken[1:])), f"no place spoken twice in a row: {spoken}")
    check(not bare_numbers(orca_log.utterances(), mark), f"no bare numbers: {orca_log.utterances()[mark:]}")

    step("the keys on the bar")
    # Paused, nothing but the keys moves the bar: each is told at once and spoken once.
    for keysym, seconds in ((RIGHT, 5), (LEFT, -5)):
        mark, told_before, before = len(orca_log.utterances()), len(told), bar.currentValue
        press(keysym)
        player.wait_for(lambda: len(told) > told_before, "the bar to tell the key's move")
        spoken, moved = spoken_once(mark, told_before, "for the key")
        step(f"Orca on the key: {spoken}")
        check(len(moved) == 1 and spoken == moved, f"one place told and spoken: told {moved}, spoke {spoken}")
        check(abs(bar.currentValue - before - seconds) <= 1, f"moved {bar.currentValue - before} s")
        check(not bare_numbers(orca_log.utterances(), mark), f"no bare numbers: {orca_log.utterances()[mark:]}")

    step("Tab into the list, then Down, Down and Up")
    mark = len(orca_log.utterances())
    press(TAB)
    player.wait_for(lambda: "Tracks." in orca_log.utterances()[mark:], "Orca to speak the list's name")
    said = lambda: [u[:-1] for u in orca_log.utterances()[mark:] if u[:-1] in rows]  # Orca adds a period
    for moves, (keysym, row) in enumerate(((DOWN, 1), (DOWN, 2), (UP, 1)), 1):
        press(keysym)
        player.wait_for(lambda: text_of(status) == rows[row][1:], f"the status line to show row {row}")
        player.wait_for(lambda: len(said()) >= moves, f"Orca to speak row {row}")
    step(f"Orca on the list: {orca_log.utterances()[mark:]}")
    check(said() == [rows[1], rows[2], rows[1]], f"each row's path spoken once: {said()}")
finally:
    if player:
        check(player.end(), "quillfen still running at the end")
    check(orca.poll() is None, "Orca still running at the end")
    orca.terminate()
    try:
        orca.wait(10)
    except subprocess.TimeoutExpired:
        orca.kill()
        orca.wait()

sys.exit(check.summary())
