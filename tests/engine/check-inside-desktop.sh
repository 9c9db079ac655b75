#!/usr/bin/env bash
# The private test servers start inside a desktop session as well: this makes one (a session bus of its
# own, a desktop PulseAudio on it that owns org.PulseAudio1, a runtime folder with that PulseAudio's
# socket) and starts each kind of private server in it. Each must come up, take no name on the bus, and
# leave the desktop's server running and owning its name.
#   check-inside-desktop.sh PULSE_SERVER_SCRIPT
set -euo pipefail
script=${1:?pulse-server script}

work=$(mktemp -d /tmp/qf-desktop-XXXXXX)
pids=()
cleanup() {
  for kind in pulseaudio pipewire; do "$script" stop "$work/$kind" || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
export XDG_RUNTIME_DIR=$work/runtime
export HOME=$work/home
unset PULSE_SERVER
mkdir -m 700 "$XDG_RUNTIME_DIR" "$HOME"

bus() { dbus-send --session --print-reply --dest=org.freedesktop.DBus / "org.freedesktop.DBus.$@"; }
names() { bus ListNames | grep -c string; }
pulse_owns_its_name() { bus NameHasOwner string:org.PulseAudio1 | grep -q 'boolean true'; }

dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile 2>/dev/null &
pids+=($!)
for _ in $(seq 600); do bus GetId >/dev/null 2>&1 && break; sleep 0.05; done

# The desktop's own server, as a login session starts it: on the bus, socket in the runtime folder.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no -L module-null-sink \
  -L module-native-protocol-unix --log-target=stderr </dev/null >"$work/desktop.log" 2>&1 &
desktop=$!
pids+=("$desktop")
for _ in $(seq 600); do pulse_owns_its_name && break; sleep 0.05; done
pulse_owns_its_name || { cat "$work/desktop.log" >&2; echo "the desktop's PulseAudio did not start" >&2; exit 1; }
on_bus=$(names)

status=0
for kind in pulseaudio pipewire; do
  if ! "$script" start "$work/$kind" "$kind"; then
    echo "FAIL: the private $kind server did not start inside the desktop session" >&2
    status=1
    continue
  fi
  sink=$(PULSE_SERVER=unix:$work/$kind/native pactl get-default-sink)
  [ "$sink" = null ] || { echo "FAIL: $kind: default sink '$sink', not the private null sink" >&2; status=1; }
  now=$(names)
  [ "$now" = "$on_bus" ] || { echo "FAIL: $kind joined the session bus ($on_bus names before, $now after)" >&2; status=1; }
  kill -0 "$desktop" && pulse_owns_its_name ||
    { echo "FAIL: $kind disturbed the desktop's server" >&2; status=1; }
  "$script" stop "$work/$kind"
  echo "$kind: started inside the desktop session, off its bus"
done
exit "$status"
