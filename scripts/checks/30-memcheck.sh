#!/usr/bin/env bash
# The integration tests and a short soak (10 s of audio: resizes, "set" and
# DSP restarts among 24 objects), each Pd process under valgrind memcheck: any
# error valgrind reports (invalid read or write, use of freed or
# uninitialised memory) makes pd exit with status 99, which fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-soak
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quillo_module soak_reference

prefix="valgrind --tool=memcheck --error-exitcode=99 -q --leak-check=no --num-callers=30"
for supp in scripts/checks/*.supp; do
    [ -e "$supp" ] && prefix="$prefix --suppressions=$PWD/$supp"
done
export QUILLO_PD_PREFIX="$prefix"
export QUILLO_PD_TIMEOUT=${QUILLO_PD_TIMEOUT:-600}
start=$(date +%s)
ctest --test-dir "$build" -L integration --output-on-failure -j"$(nproc)" --no-tests=error
python3 tests/soak/soak.py --module-dir "$build/quillo~" --reference "$build/soak_reference" \
    --seconds 10 --seed 3 --pd-prefix "$prefix"
echo "memcheck: integration tests and soak clean under valgrind in $(( $(date +%s) - start ))s"
