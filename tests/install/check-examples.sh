#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-examples.sh SOURCE_DIR BUILD_DIR CXX GENERATOR MAKE_PROGRAM
#
# The library as its users get it, in both kinds: this build's install and
# one of the other kind (a shared build beside a static one, or the reverse),
# each staged into a prefix of its own. Against each: the examples through
# find_package, one through pkg-config, and a plugin (-shared) that links the
# library and that a program loads with dlopen. The examples talk to the test
# server, so they are run, not only built. The shared library's SONAME is
# libzorvel.so.0, and what no header marks ZORVEL_API is not exported.
set -euo pipefail
src=$1 build=$2 cxx=$3 generator=$4 make_program=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-examples.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "-- $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

stage() { # BUILD_DIR PREFIX
  for component in dev lib; do
    cmake --install "$1" --prefix "$2" --component $component >/dev/null
  done
}

shared=$(sed -n 's/^BUILD_SHARED_LIBS:BOOL=//p' "$build/CMakeCache.txt")
case $shared in ON|on|1|TRUE|true) this=shared other=static other_flag=OFF ;;
  *) this=static other=shared other_flag=ON ;; esac

step "stage this build ($this) and a $other build of the library"
stage "$build" "$work/$this"
cmake -S "$src" -B "$work/build-$other" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=$other_flag \
  -DZORVEL_TESTS=OFF >"$work/other-configure.log" 2>&1 || { cat "$work/other-configure.log"; exit 1; }
cmake --build "$work/build-$other" -j 4 --target zorvel zorvel_package_docs \
  >"$work/other-build.log" 2>&1 || { tail -50 "$work/other-build.log"; exit 1; }
[ "$other" = shared ] && cmake --build "$work/build-$other" -j 4 --target zorvel_static >/dev/null
stage "$work/build-$other" "$work/$other"

step "the test server with the demo accounts"
"$build/tools/testserver/zorvel-testserver" --login-port 0 --main-port 0 \
  --accounts "$src/tools/testserver/demo-accounts.txt" </dev/null >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '"listening"' "$work/server.log" && break; sleep 0.1; done
port=$(head -n 1 "$work/server.log" | grep -o '"login":[0-9]*' | cut -d: -f2)
[ -n "$port" ] || fail "the test server did not start: $(cat "$work/server.log")"

for kind in static shared; do
  prefix=$work/$kind
  lib=$(find "$prefix" -name 'libzorvel.so.0' | head -n 1)
  if [ $kind = shared ]; then
    [ -n "$lib" ] || fail "no libzorvel.so.0 in the shared install"
    step "$kind: SONAME and exports"
    readelf -d "$lib" | grep -q 'Library soname: \[libzorvel.so.0\]' || fail "SONAME: $(readelf -d "$lib" | grep -i soname)"
    exported=$(nm -D --defined-only -C "$lib")
    grep -q 'zorvel::Version()' <<<"$exported" || fail "zorvel::Version() is not exported"
    grep -q 'zorvel::TICQClient::Login' <<<"$exported" || fail "TICQClient::Login is not exported"
    # A detail/ class has no ZORVEL_API: it stays inside the library.
    if grep -q 'TReceivedPacket' <<<"$exported"; then fail "detail::TReceivedPacket is exported"; fi
  else
    [ -z "$lib" ] || fail "the static install holds a shared library: $lib"
  fi
  libdir=$(dirname "$(find "$prefix" -name 'zorvel.pc')")/..
  export LD_LIBRARY_PATH=$libdir

  step "$kind: examples through find_package(zorvel)"
  cmake -S "$src/examples" -B "$work/ex-$kind" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/ex-$kind.log" 2>&1 || { cat "$work/ex-$kind.log"; exit 1; }
  cmake --build "$work/ex-$kind" -j 4 >>"$work/ex-$kind.log" 2>&1 || { cat "$work/ex-$kind.log"; exit 1; }
  ex=$work/ex-$kind
  if [ $kind = shared ]; then
    readelf -d "$ex/echo_bot" | grep -q 'NEEDED.*libzorvel.so.0' || fail "echo_bot does not use libzorvel.so.0"
  else
    if readelf -d "$ex/echo_bot" | grep -q 'libzorvel'; then fail "echo_bot needs a libzorvel.so"; fi
  fi

  list=$(ZORVEL_PASSWORD=demo1pass timeout 20 "$ex/stored_list_json" 127.0.0.1 "$port" 100001) ||
    fail "stored_list_json: $list"
  grep -q '"uin":100002,"nick":"Demo Two"' <<<"$list" || fail "stored_list_json printed $list"
  python3 -c 'import json,sys; json.loads(sys.argv[1])' "$list" || fail "not JSON: $list"

  # The echo bot answers; the poll bot sends a line of its standard input and
  # prints the answer it gets, then ends with its input.
  ZORVEL_PASSWORD=demo2pass "$ex/echo_bot" 127.0.0.1 "$port" 100002 >"$work/echo-$kind.out" 2>&1 &
  echo_pid=$!
  for _ in $(seq 100); do grep -q 'logged in' "$work/echo-$kind.out" && break; sleep 0.1; done
  mkfifo "$work/poll-$kind.in"
  ZORVEL_PASSWORD=demo1pass timeout 20 "$ex/poll_bot" 127.0.0.1 "$port" 100001 100002 \
    <"$work/poll-$kind.in" >"$work/poll-$kind.out" 2>&1 &
  poll_pid=$!
  exec 7>"$work/poll-$kind.in"
  echo "hello from poll_bot" >&7
  for _ in $(seq 100); do grep -q 'echo: hello from poll_bot' "$work/poll-$kind.out" && break; sleep 0.1; done
  exec 7>&-
  wait "$poll_pid" || fail "poll_bot: $(cat "$work/poll-$kind.out")"
  kill "$echo_pid"; wait "$echo_pid" 2>/dev/null || true
  grep -q '100002: echo: hello from poll_bot' "$work/poll-$kind.out" ||
    fail "poll_bot got no echo: $(cat "$work/poll-$kind.out"; cat "$work/echo-$kind.out")"

  if [ -x "$ex/qt_messenger" ]; then
    ZORVEL_PASSWORD=demo1pass ZORVEL_EXAMPLE_QUIT_AFTER_LOGIN=1 QT_QPA_PLATFORM=offscreen \
      timeout 20 "$ex/qt_messenger" 127.0.0.1 "$port" 100001 100002 >"$work/qt.log" 2>&1 ||
      fail "qt_messenger: $(cat "$work/qt.log")"
  fi

  step "$kind: pkg-config zorvel, and a plugin (-shared) that links the library"
  export PKG_CONFIG_LIBDIR=$libdir/pkgconfig:$(pkg-config --variable pc_path pkg-config)
  read -ra cflags <<<"$(pkg-config --cflags zorvel)"
  read -ra libs <<<"$(pkg-config --libs zorvel)"
  [ $kind = static ] && read -ra libs <<<"$(pkg-config --libs --static zorvel)"
  "$cxx" -Wall -Wextra -Werror "${cflags[@]}" "$src/examples/echo_bot.cpp" "${libs[@]}" -o "$work/echo-pc-$kind"
  cat >"$work/plugin.cpp" <<'CPP'
#include <zorvel/Version.h>
#include <zorvel/platform/EventLoop.h>
extern "C" const char* plugin_version() {
    zorvel::TEventLoop loop; // the library's objects work inside a plugin
    loop.RunOnce(0);
    return zorvel::Version();
}
CPP
  cat >"$work/host.cpp" <<'CPP'
#include <dlfcn.h>
#include <cstdio>
int main(int, char** argv) {
    void* h = dlopen(argv[1], RTLD_NOW);
    if (!h) { std::puts(dlerror()); return 1; }
    auto f = reinterpret_cast<const char* (*)()>(dlsym(h, "plugin_version"));
    if (!f) return 1;
    std::puts(f());
    return 0;
}
CPP
  "$cxx" -shared -fPIC -Wall -Werror "${cflags[@]}" "$work/plugin.cpp" "${libs[@]}" -o "$work/plugin-$kind.so" ||
    fail "the $kind library does not link into a plugin"
  "$cxx" "$work/host.cpp" -o "$work/host" -ldl
  version=$("$work/host" "$work/plugin-$kind.so")
  want=$(sed -n 's/^#define ZORVEL_VERSION_STRING "\(.*\)"/\1/p' "$prefix/include/zorvel/Version.h")
  [ "$version" = "$want" ] || fail "the $kind plugin says $version, the headers $want"
  unset PKG_CONFIG_LIBDIR LD_LIBRARY_PATH
done
echo "examples, plugin and exports against the static and the shared library: ok"
