#!/usr/bin/env bash
# CI: every fuzz target for 60 seconds (all at once), then the seed corpus of
# every target replayed as a test of the fuzz build.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/fuzz "${XQ_FUZZ_SECONDS:-60}"
ctest --test-dir "${XQ_FUZZ_BUILD:-build/fuzz}" -L fuzz --output-on-failure -j "$(nproc)"
