#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# with-session-bus.sh PROGRAM [ARGS...]
#
# Runs PROGRAM on a private D-Bus session of its own, with a home and XDG
# folders of its own and a Secret Service there: gnome-keyring-daemon, its
# login keyring unlocked with a password made up here. Nothing of the user's
# own desktop session, keyring or settings is seen or touched.
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  shift
  # The keyring's own password, not any account's.
  printf '%s' "keyring-$RANDOM$RANDOM" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-session.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  XDG_RUNTIME_DIR=$home/runtime
unset DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- "$0" --inside "$@" || status=$?
exit $status
