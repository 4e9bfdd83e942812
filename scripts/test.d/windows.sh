#!/usr/bin/env bash
# CI: xqtrack.dll built with MinGW-w64 (the windows preset) and the whole test
# suite run against it under Wine. Skipped where the compiler or Wine is
# missing. XQ_WINDOWS_BUILD chooses the build folder (default build/windows).
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || [ ! -x /usr/lib/wine/wine64 ]; then
  echo "windows: x86_64-w64-mingw32-g++-posix or wine64 not installed; skipped"
  exit 0
fi
build=${XQ_WINDOWS_BUILD:-build/windows}
jobs=$(nproc)
# The build's Wine prefix has a server of its own, stopped however this ends.
trap 'cmake/wine-run.sh --stop "$build/wine"' EXIT
start=$SECONDS
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"
built=$SECONDS
ctest --test-dir "$build" --output-on-failure -j "$jobs"
echo "windows: built in $((built - start)) s, tested under Wine in $((SECONDS - built)) s"
