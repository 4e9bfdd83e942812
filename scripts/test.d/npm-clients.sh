#!/usr/bin/env bash
# Independent clients from the npm registry (tests/npm, pinned by its
# package-lock.json) against the camera emulators: installs them with
# `npm ci` and runs the tests labelled npm on the ci build. Skipped when npm
# or node is not installed or the registry cannot be reached.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
  echo "npm or node not installed: the independent client tests are skipped"
  exit 0
fi
if ! (cd tests/npm && npm ci --ignore-scripts --no-audit --no-fund); then
  echo "npm ci failed (no registry?): the independent client tests are skipped"
  exit 0
fi
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -L npm
