#!/usr/bin/env bash
# The engine built with the plain per-sample walk alone (-DQUILLO_FAST_PATHS=OFF),
# the definition every fast path is held to: the unit tests and the fuzz corpus
# replay, in the preset plain (build/plain/).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/jobs.sh
quillo_jobs

build=build/plain
cmake --preset plain >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -L 'unit|fuzz' --output-on-failure -j"$jobs" --no-tests=error \
    | tee "$build/plain-walk.log"
passed=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$build/plain-walk.log")
echo "plain walk (QUILLO_FAST_PATHS=OFF): unit and fuzz-labelled tests: $passed"
