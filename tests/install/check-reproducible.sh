#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-reproducible.sh BUILD_DIR SOURCE_DIR
#
# Packs this build's Debian packages twice, a second apart, with
# SOURCE_DATE_EPOCH from the last commit as scripts/package sets it: the two
# sets must be the same bytes. Then shows what lintian says of them.
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 1798761600)
export SOURCE_DATE_EPOCH
for run in 1 2; do
  (cd "$build" && cpack -G DEB -B "$work/run$run" >"$work/cpack$run.log" 2>&1) ||
    { cat "$work/cpack$run.log"; exit 1; }
  (cd "$work/run$run" && sha256sum ./*.deb) >"$work/sums$run"
  sleep 1
done
cat "$work/sums1"
if ! diff "$work/sums1" "$work/sums2"; then
  echo "two package builds of one tree differ" >&2
  exit 1
fi
# lintian: an error fails; warnings are shown, since this build's prefix and
# flags need not be the packages' (scripts/package builds those, and lintian
# finds nothing there).
if command -v lintian >/dev/null; then
  report=$(lintian --tag-display-limit 0 "$work"/run1/*.deb 2>&1 | grep -v 'root privileges' || true)
  [ -z "$report" ] || echo "$report"
  if grep -q '^E: ' <<<"$report"; then
    echo "lintian reports errors" >&2
    exit 1
  fi
fi
echo "packages reproducible: ok"
