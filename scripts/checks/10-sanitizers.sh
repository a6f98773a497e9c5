#!/usr/bin/env bash
# The engine's unit tests and the fuzz corpus replay, built with
# AddressSanitizer and UndefinedBehaviorSanitizer (with float-cast-overflow,
# which g++ leaves out of "undefined"); any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-asan
flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLO_BUILD_BENCHMARKS=OFF \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
      -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
      -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -L 'unit|fuzz' --output-on-failure -j"$(nproc)" --no-tests=error
