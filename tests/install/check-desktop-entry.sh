#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-desktop-entry.sh BUILD_DIR
#
# Installs the desktop program's component into a new prefix: every desktop
# entry there must pass desktop-file-validate, start a program that was
# installed beside it, and name an icon that the hicolor theme holds.
set -euo pipefail
build=$1

prefix=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-desktop.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component zorvel >/dev/null

entries=$(find "$prefix/share/applications" -name '*.desktop' 2>/dev/null | sort)
if [ -z "$entries" ]; then
  echo "no desktop entry installed" >&2
  exit 1
fi
for entry in $entries; do
  desktop-file-validate "$entry"
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry" | head -n 1)
  exec=${exec##*/} # a path or a name: the program must be in bin/ either way
  icon=$(sed -n 's/^Icon=//p' "$entry" | head -n 1)
  if [ ! -x "$prefix/bin/$exec" ]; then
    echo "$(basename "$entry"): Exec=$exec is not an installed program" >&2
    exit 1
  fi
  if ! find "$prefix/share/icons/hicolor" -path "*/apps/$icon.*" 2>/dev/null | grep -q .; then
    echo "$(basename "$entry"): Icon=$icon is not in share/icons/hicolor/*/apps" >&2
    exit 1
  fi
  echo "$(basename "$entry"): valid, runs $exec, icon $icon"
done
