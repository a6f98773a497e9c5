#!/usr/bin/env bash
# Builds quillo~ and runs every test: engine unit tests, the tests that run
# real patches in headless Pd, and the extra checks in scripts/checks/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --dev
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILLO_BUILD_TESTS=ON -DQUILLO_BUILD_BENCHMARKS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# Longer-running checks (sanitizer build, fuzzing, memory checker) each live in
# a script of their own, run in name order.
for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  bash "$check"
done
