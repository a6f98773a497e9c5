#!/usr/bin/env bash
# Remakes fuzz/corpus/: a long libFuzzer run on several cores from the
# committed corpus, then a merge (-merge=1) into a fresh folder that holds the
# hand-made seeds (fuzz/make_seeds.py) and only those inputs of the run and of
# the old corpus that add coverage; the result replaces fuzz/corpus/.
#
#   QUILLO_JOBS          processes (default 6)
#   QUILLO_FUZZ_SECONDS  length of the run (default 1500)
#   QUILLO_FUZZ_FROM     more folders of inputs to start from and merge (optional)
#
# Prints libFuzzer's cov: and ft: of the run's corpus and of the merged set,
# which should be equal. Work files stay in build/fuzzer/remake/ (the preset fuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/jobs.sh
quillo_jobs 6
build=build/fuzzer
seconds=${QUILLO_FUZZ_SECONDS:-1500}
top=$PWD
more=()
for from in ${QUILLO_FUZZ_FROM:-}; do
    more+=("$(realpath "$from")")
done
cmake --preset fuzzer >/dev/null
cmake --build "$build" -j"$jobs" --target quillo_fuzz_write_block
fuzzer=$build/fuzz/quillo_fuzz_write_block

work=$build/remake
rm -rf "$work"
mkdir -p "$work/long" "$work/merged" "$work/findings"
flags=(-max_len=4096 -timeout=30 -rss_limit_mb=2048)

echo "remake: ${seconds}s of fuzzing in $jobs processes"
(cd "$work" && "$top/$fuzzer" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
    "${flags[@]}" -print_final_stats=1 -artifact_prefix=findings/ \
    long "$top/fuzz/corpus" "${more[@]}" >driver.log 2>&1) || true
if [ -n "$(ls -A "$work/findings")" ]; then
    echo "remake: the run found faults, the corpus stays as it was:"
    ls -l "$work/findings"
    grep -h -A5 'quillo fuzz:\|ERROR:' "$work"/fuzz-*.log | head -40
    exit 1
fi
grep -h '^stat::average_exec_per_sec' "$work"/fuzz-*.log | awk '{ s += $2; n++ }
    END { printf "remake: %d processes, %.0f inputs/s each on average\n", n, s / n }'

python3 fuzz/make_seeds.py "$work/merged"
"$fuzzer" -merge=1 "${flags[@]}" "$work/merged" "$work/long" fuzz/corpus "${more[@]}" \
    >"$work/merge.log" 2>&1
grep -E '^MERGE-OUTER' "$work/merge.log" | tail -2

coverage() {
    "$fuzzer" -runs=0 "${flags[@]}" "$@" 2>&1 | grep -E '^#[0-9]+[[:space:]]+INITED' | tail -1 |
        grep -Eo 'cov: [0-9]+ ft: [0-9]+'
}
echo "remake: everything run:   $(coverage "$work/long" fuzz/corpus "${more[@]}")"
echo "remake: the merged set:   $(coverage "$work/merged")"

rm -rf fuzz/corpus
cp -r "$work/merged" fuzz/corpus
echo "remake: fuzz/corpus now holds $(ls fuzz/corpus | wc -l) inputs, $(du -sh fuzz/corpus | cut -f1)"
