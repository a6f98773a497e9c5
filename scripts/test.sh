#!/usr/bin/env bash
# Builds quillo~ and runs every test: the suite in build/ (the preset default:
# engine unit tests, integration tests in headless Pd, package tests) and then
# the longer checks in scripts/checks/, in name order: sanitizers, the plain
# walk, fuzzing, the memory checker, the soak, every platform's Pd, Pd 0.55
# and pd64 with libpd, each in its preset's folder build/PRESET.
# Every stage runs even when one before it failed; the summary at the end says
# which passed, and the exit status is non-zero when any failed.
# QUILLO_JOBS: how many jobs every build and test runs (default: the processors);
# QUILLO_PD: the command line that runs Pd (default: pd).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh
quillo_jobs

bash scripts/setup.sh --dev

suite() {
  cmake --preset default
  cmake --build build -j"$jobs"
  ctest --test-dir build --output-on-failure -j"$jobs"
}

summary=()
passed=0
failed=0
run_stage() {
  local name=$1; shift
  echo
  echo "== $name"
  local start status=0
  start=$(date +%s)
  "$@" || status=$?
  local took=$(( $(date +%s) - start ))
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1)); summary+=("$(printf '  %-24s passed  %5ss' "$name" "$took")")
  else
    failed=$((failed + 1)); summary+=("$(printf '  %-24s FAILED  %5ss  (exit %s)' "$name" "$took" "$status")")
  fi
}

run_stage "suite (build/)" suite
for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  run_stage "$(basename "$check" .sh)" bash "$check"
done

echo
echo "== summary (each stage prints its own tests above; the platform and Pd checks a table each)"
printf '%s\n' "${summary[@]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
