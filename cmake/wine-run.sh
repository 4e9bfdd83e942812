#!/usr/bin/env bash
# Runs a Windows program of the MinGW build under Wine; the cross-compiling
# emulator of cmake/mingw-w64-x86_64.cmake (ctest and test discovery call it).
#
#   wine-run.sh PREFIX PROGRAM [ARGS...]   run PROGRAM in the Wine prefix PREFIX
#   wine-run.sh --stop PREFIX              stop the prefix's wine server
#
# PREFIX (<build>/wine) belongs to this script: it is made on first use, with
# the null graphics driver (no X display needed), and served by one persistent
# wine server, so that a program does not pay for a server start. Stop it when
# the tests are done; it never touches another prefix. DLLs are found in the
# build folder (the parent of PREFIX) and its bin/. The program's exit status
# is this script's; its output comes when it has ended.
set -euo pipefail

wine_bin=/usr/lib/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

if [ "${1:-}" = "--stop" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --stop PREFIX" >&2; exit 2; }
  [ -d "$2" ] || exit 0
  export WINEPREFIX=$(cd "$2" && pwd)  # Wine takes absolute paths only
  "$wine_bin/wineserver64" -k >/dev/null 2>&1 || true
  exit 0
fi
[ $# -ge 2 ] || { echo "usage: $0 PREFIX PROGRAM [ARGS...]" >&2; exit 2; }

mkdir -p "$1"
export WINEPREFIX=$(cd "$1" && pwd)
shift
build_dir=$(dirname "$WINEPREFIX")

{
  # One program at a time sets the prefix up; the others wait here.
  flock 9
  # No program started here keeps the lock (fd 9 is closed for them), nor
  # the caller's output: the server and the services that the prefix starts
  # with it outlive this script, and any of them holding ctest's pipe open
  # would make ctest wait for it.
  fresh=0
  # Starts the persistent server (0), or fails at once when it runs already.
  if "$wine_bin/wineserver64" -p </dev/null >/dev/null 2>&1 9>&-; then fresh=1; fi
  if [ "$fresh" = 1 ] || [ ! -e "$WINEPREFIX/.xq-ready" ]; then
    # Makes the prefix when it is new, and starts its services.
    "$wine_bin/wine64" wineboot -i </dev/null >/dev/null 2>&1 9>&-
  fi
  if [ ! -e "$WINEPREFIX/.xq-ready" ]; then
    "$wine_bin/wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 9>&-
    touch "$WINEPREFIX/.xq-ready"
  fi
} 9>"$WINEPREFIX.lock"

# Z: is the root of the build machine's file system in every prefix.
win_dir=Z:${build_dir//\//\\}
export WINEPATH="$win_dir;$win_dir\\bin"

# The program's output goes to files first, shown once it has ended: a
# process that Wine starts on the program's behalf (the desktop, started with
# the first window) inherits its standard error and may outlive it; with the
# caller's pipe it would keep the caller waiting.
out=$(mktemp -d "${TMPDIR:-/tmp}/xq-wine.XXXXXX")
trap 'rm -rf "$out"' EXIT
trap 'kill "$pid" 2>/dev/null; wait "$pid"; exit 143' TERM INT
run() {
  "$wine_bin/wine64" "$@" >"$out/stdout" 2>"$out/stderr" &
  pid=$!
  rc=0
  wait "$pid" || rc=$?
}
run "$@"
# A program that failed without writing a byte never ran (every test program
# writes before its first test): Wine could not start it on a loaded
# machine. That is tried once more, and said; a program that ran and failed
# is never run again.
if [ "$rc" -ne 0 ] && [ ! -s "$out/stdout" ] && [ ! -s "$out/stderr" ]; then
  echo "wine-run.sh: $1 ended with status $rc before writing anything; starting it once more" >&2
  run "$@"
fi
cat "$out/stdout"
cat "$out/stderr" >&2
exit "$rc"
