#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-guide.sh GUIDE CXX INCLUDE_DIR...
#
# Compiles every ```cpp block of the guide on its own, with warnings as
# errors, against the library's headers: an example that no longer matches
# the interface fails here.
set -euo pipefail
guide=$1 cxx=$2
shift 2
includes=()
for dir in "$@"; do includes+=("-I$dir"); done
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-guide.XXXXXX")
trap 'rm -rf "$work"' EXIT
awk -v dir="$work" '
  /^```cpp$/ { n++; file = sprintf("%s/block%02d.cpp", dir, n); inside = 1; next }
  /^```$/ && inside { inside = 0; next }
  inside { print > file }
' "$guide"
passed=0 failed=0
for block in "$work"/block*.cpp; do
  if "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -Wno-unused-function "${includes[@]}" \
       -fsyntax-only "$block" 2>"$block.err"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "block $(basename "$block" .cpp) of $guide does not compile:" >&2
    cat "$block" "$block.err" >&2
  fi
done
[ $((passed + failed)) -gt 0 ] || { echo "no cpp block in $guide" >&2; exit 1; }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
