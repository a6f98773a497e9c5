#!/usr/bin/env bash
# A bounded libFuzzer run of the write engine (clang, with AddressSanitizer
# and UBSan), in single and double precision and with the group paths held to
# the plain walk, from the committed corpus; any finding fails the run.
# QUILLO_FUZZ_SECONDS sets the length (default 75 s); findings are saved in
# build/fuzzer/findings/ and can be replayed with
# build/fuzzer/fuzz/quillo_fuzz_write_block FILE. Built by the preset fuzzer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/jobs.sh
quillo_jobs

build=build/fuzzer
seconds=${QUILLO_FUZZ_SECONDS:-75}
cmake --preset fuzzer >/dev/null
cmake --build "$build" -j"$jobs" --target quillo_fuzz_write_block

# New inputs go to a corpus of the build's own, so the committed seeds stay as they are.
mkdir -p "$build/corpus" "$build/findings"
log="$build/fuzz.log"
status=0
"$build/fuzz/quillo_fuzz_write_block" -max_total_time="$seconds" -max_len=4096 -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/" \
    "$build/corpus" fuzz/corpus >"$log" 2>&1 || status=$?
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" || true
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
if [ "$status" -ne 0 ]; then
    echo "fuzz: the fuzzer found a fault (exit status $status):"
    grep -E -A30 'quillo fuzz:|ERROR: |runtime error' "$log" | head -60
    ls -l "$build/findings/"
    exit 1
fi
echo "fuzz: ${seconds}s clean"
