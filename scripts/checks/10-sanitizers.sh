#!/usr/bin/env bash
# The engine's unit tests and the fuzz corpus replay, built with
# AddressSanitizer and UndefinedBehaviorSanitizer (with float-cast-overflow,
# which g++ leaves out of "undefined"): the preset sanitize, in build/sanitize/.
# Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/jobs.sh
quillo_jobs

build=build/sanitize
cmake --preset sanitize >/dev/null
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -L 'unit|fuzz' --output-on-failure -j"$jobs" --no-tests=error
