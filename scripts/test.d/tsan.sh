#!/usr/bin/env bash
# ThreadSanitizer: the tsan preset, running the tests that exercise threads
# (label "threads"). Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --preset tsan -L threads
