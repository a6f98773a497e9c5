#!/usr/bin/env bash
# The engine built with the plain per-sample walk alone (-DQUILLO_FAST_PATHS=OFF),
# as on processors without the group paths: the unit tests and the fuzz corpus
# replay, in build-plain/.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-plain
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLO_FAST_PATHS=OFF \
      -DQUILLO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -L 'unit|fuzz' --output-on-failure -j"$(nproc)" --no-tests=error \
    | tee "$build/plain-walk.log"
passed=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$build/plain-walk.log")
echo "plain walk (QUILLO_FAST_PATHS=OFF): unit and fuzz-labelled tests: $passed"
