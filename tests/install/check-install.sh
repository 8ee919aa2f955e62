#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-install.sh BUILD_DIR CONSUMER_DIR CXX "FLAGS" GENERATOR MAKE_PROGRAM
#
# Installs the library's development files from BUILD_DIR into a new prefix
# and builds the program in CONSUMER_DIR against that copy alone: through
# find_package(zorvel) and zorvel::zorvel, then through pkg-config, running
# it each time. Also compiles every installed header in one unit, so that a
# header which needs one that is not installed (a detail/ one) fails here.
set -euo pipefail
build=$1 consumer=$2 cxx=$3 flags=$4 generator=$5 make_program=$6

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

step() { echo "-- $*"; }

step "install into $prefix"
for component in dev lib; do
  cmake --install "$build" --prefix "$prefix" --component $component >/dev/null
done
if found=$(find "$prefix" -path '*/detail*' | grep .); then
  echo "a detail folder was installed: $found" >&2
  exit 1
fi

step "find_package(zorvel)"
cmake -S "$consumer" -B "$work/cmake" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
found_dir=$(sed -n 's/^zorvel_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
case $found_dir in
  "$prefix"/*) ;;
  *) echo "find_package took zorvel from $found_dir, not from $prefix" >&2; exit 1 ;;
esac
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
test "$("$work/cmake/consumer")" = ok

step "pkg-config zorvel"
pc=$(find "$prefix" -name zorvel.pc)
# The new prefix comes first, so a copy installed on this machine is never
# taken; the system's folders follow for what zorvel.pc requires (OpenSSL).
system_pc=$(pkg-config --variable pc_path pkg-config)
export PKG_CONFIG_LIBDIR=${pc%/*}:$system_pc
test "$(pkg-config --path zorvel)" = "$pc"
read -ra cflags <<<"$(pkg-config --cflags zorvel)"
read -ra libs <<<"$(pkg-config --libs zorvel)"
read -ra extra <<<"$flags"
"$cxx" "${extra[@]}" "${cflags[@]}" "$consumer/main.cpp" "${libs[@]}" -o "$work/consumer-pc"
test "$(LD_LIBRARY_PATH=${pc%/pkgconfig/*} "$work/consumer-pc")" = ok

step "every installed header"
(cd "$prefix/include" && find zorvel -name '*.h' | sort | sed 's/.*/#include <&>/') >"$work/all.cpp"
"$cxx" "${extra[@]}" "${cflags[@]}" -fsyntax-only "$work/all.cpp"
echo "installed library: ok"
