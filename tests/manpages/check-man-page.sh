#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-man-page.sh PAGE [PROGRAM]
#
# PAGE must format without a warning, and with PROGRAM its OPTIONS section
# must describe exactly the options that PROGRAM --help lists: an option
# added to the program, or dropped from it, shows here until the page says so.
set -euo pipefail
page=$1 program=${2:-}

warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -K utf8 -Tutf8 "$page" 2>&1 || true)
if [ -n "$warnings" ]; then
  echo "$page: groff warns:" >&2
  echo "$warnings" >&2
  exit 1
fi
[ -n "$program" ] || exit 0

options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
# The tag lines of the OPTIONS section: the line after each .TP.
in_page=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed -n '/^\.TP/{n;p}' | sed 's/\\-/-/g' | options)
in_help=$({ "$program" --help; echo --help; } | options) # it answers --help
if [ "$in_page" != "$in_help" ]; then
  echo "$page and $(basename "$program") --help differ (< only in the page, > only in --help):" >&2
  diff <(echo "$in_page") <(echo "$in_help") >&2 || true
  exit 1
fi
echo "$(basename "$page"): $(echo "$in_page" | wc -l) options, as in --help"
