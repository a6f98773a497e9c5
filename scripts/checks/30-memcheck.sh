#!/usr/bin/env bash
# The integration tests and a short soak (10 s of audio: resizes, "set" and
# DSP restarts among 24 objects), each Pd process under valgrind memcheck: any
# error valgrind reports (invalid read or write, use of freed or
# uninitialised memory) makes pd exit with status 99, which fails the run.
# Built by the preset debuginfo (build/debuginfo/), for line numbers in reports.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/jobs.sh
quillo_jobs

build=build/debuginfo
cmake --preset debuginfo >/dev/null
cmake --build "$build" -j"$jobs" --target quillo_module soak_reference

pd="valgrind --tool=memcheck --error-exitcode=99 -q --leak-check=no --num-callers=30"
for supp in scripts/checks/*.supp; do
    [ -e "$supp" ] && pd="$pd --suppressions=$PWD/$supp"
done
export QUILLO_PD="$pd ${QUILLO_PD:-pd}"
start=$(date +%s)
ctest --test-dir "$build" -L integration --output-on-failure -j"$jobs" --no-tests=error
python3 tests/soak/soak.py --module-dir "$build/quillo~" --reference "$build/soak_reference" \
    --seconds 10 --seed 3
echo "memcheck: integration tests and soak clean under valgrind in $(( $(date +%s) - start ))s"
