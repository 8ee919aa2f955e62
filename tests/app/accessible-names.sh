#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# accessible-names.sh ZORVEL
#
# Run inside with-session-bus.sh: the messenger on an Xvfb display of its own
# with Qt's AT-SPI bridge on, a conversation opened with Ctrl+N as a person
# would, then the accessibility tree read as a screen reader reads it
# (accessible-names.py). Fails when a control a user can reach has no name.
set -euo pipefail
zorvel=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool dbus-send /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "accessible-names: $tool is missing (scripts/setup)"; exit 77; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "accessible-names: gir1.2-atspi-2.0 is missing (scripts/setup)"; exit 77; }

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 display <&"$fd" || { echo "accessible-names: Xvfb did not start"; exit 1; }
export DISPLAY=:$display QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# An account that chose Offline last: the window opens without asking or connecting.
mkdir -p "$XDG_CONFIG_HOME/zorvel"
printf '[account]\nuin=100001\n\n[connection]\nhost=127.0.0.1\nport=5190\n\n[messenger]\nstatus=4294967295\n' \
  >"$XDG_CONFIG_HOME/zorvel/messenger.ini"
"$zorvel" >"$XDG_RUNTIME_DIR/zorvel.log" 2>&1 &
pids+=($!)
window=
for _ in $(seq 100); do
  window=$(xdotool search --name '^Zorvel$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "accessible-names: no window"; cat "$XDG_RUNTIME_DIR/zorvel.log"; exit 1; }
xdotool windowfocus --sync "$window"
xdotool key ctrl+n
sleep 0.5
xdotool type --delay 20 100002
xdotool key Return

AT_SPI_BUS_ADDRESS=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
  org.a11y.Bus.GetAddress | tr -d ' ')
export AT_SPI_BUS_ADDRESS
/usr/bin/python3 "$here/accessible-names.py"
