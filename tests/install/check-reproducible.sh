#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-reproducible.sh SOURCE_DIR
#
# Builds this tree's Debian packages twice, from the start, as scripts/package
# builds them (SOURCE_DATE_EPOCH from the last commit), in two build folders
# of different paths outside the tree. Then:
#  - the two sets, the -dbgsym packages included, must be the same bytes;
#  - no packaged file may hold the path of the tree or of either build folder;
#  - lintian, its informational and pedantic tags included, must report
#    nothing that the packages do not override with a reason.
# ZORVEL_JOBS sets the build jobs (default: every processor); with
# ZORVEL_KEEP_WORK=1 the builds and packages stay, their folder printed.
set -euo pipefail
src=$(cd "$1" && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-repro.XXXXXX")
work=$(cd "$work" && pwd -P)
# ZORVEL_KEEP_WORK=1 keeps the builds and packages, to look into a difference.
[ -n "${ZORVEL_KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
[ -z "${ZORVEL_KEEP_WORK:-}" ] || echo "builds and packages in $work"
builds=("$work/one/build" "$work/a-second-build-folder/of/another/length")

for i in 0 1; do
  if ! ZORVEL_PACKAGE_DIR=${builds[i]} "$src/scripts/package" >"$work/packages$i" 2>"$work/log$i"; then
    tail -n 60 "$work/log$i"
    exit 1
  fi
  (cd "${builds[i]}" && sha256sum ./*.deb ./*.ddeb) >"$work/sums$i"
done
cat "$work/sums0"
grep -q -- '-dbgsym_.*\.ddeb$' "$work/sums0" || { echo "no -dbgsym package was built" >&2; exit 1; }

unpack() { # package, folder
  mkdir -p "$2"
  dpkg-deb -R "$1" "$2"
}
status=0
if ! diff "$work/sums0" "$work/sums1"; then
  echo "two builds of one tree packed different bytes; the files that differ:" >&2
  while read -r _ deb; do
    unpack "${builds[0]}/$deb" "$work/diff0/$deb"
    unpack "${builds[1]}/$deb" "$work/diff1/$deb"
  done <"$work/sums0"
  diff -rq --no-dereference "$work/diff0" "$work/diff1" >&2 || true
  status=1
fi

# The paths of the builds and of the tree, in any file of any package.
while read -r _ deb; do unpack "${builds[0]}/$deb" "$work/unpacked/$deb"; done <"$work/sums0"
found=$(grep -rlaF -e "$src" -e "$work" "$work/unpacked" || true)
if [ -n "$found" ]; then
  echo "packaged files that hold a build path ($src or $work):" >&2
  echo "${found//$work\/unpacked\//}" >&2
  status=1
fi

report=$(cd "${builds[0]}" && lintian -I --pedantic --tag-display-limit 0 ./*.deb ./*.ddeb 2>&1 |
  grep -v 'running with root privileges' || true)
if [ -n "$report" ]; then
  echo "lintian reports tags that no override covers:" >&2
  echo "$report" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "packages reproducible, without build paths, lintian clean: ok"
exit "$status"
