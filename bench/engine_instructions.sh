#!/usr/bin/env bash
# Instructions per sample of the write engine alone, in single and double
# precision, counted by callgrind inside the benchmark's per-block call
# (engine_block, engine_block_double) over one benchmark iteration (4096
# samples in blocks of 64, from the start of the regime's stream). The counts
# repeat exactly from run to run, unlike times on these machines.
#   bash bench/engine_instructions.sh [build/bench/quillo_bench]
set -euo pipefail

binary=${1:-build/bench/quillo_bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions per sample of benchmark $1 inside function $2.
per_sample() {
    local counted
    counted=$(valgrind --tool=callgrind --callgrind-out-file="$work/out" --collect-atstart=no \
        --toggle-collect="*$2*" "$binary" --benchmark_filter="$1" --benchmark_min_time=0 \
        --benchmark_out="$work/run.json" 2>&1 >/dev/null | awk '/Collected/ {print $4}')
    python3 - "$work/run.json" "$counted" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
if len(runs) != 1:
    sys.exit(f"expected one benchmark run, found {len(runs)}")
samples = runs[0]["iterations"] * runs[0]["samples"]
print(f"{int(sys.argv[2]) / samples:.2f}")
EOF
}

for precision in engine engine64; do
    [ "$precision" = engine ] && echo "single precision (float):" || echo "double precision (pd64):"
    echo
    echo "| regime | i1 o0 | i0 o0 | i1 o1 | i0 o1 |"
    echo "|---|---|---|---|---|"
    for regime in R1/44100 R2/44100 R3/44100 R4/1000 R5/44100; do
        row="| $regime |"
        for modes in interp:1/overdub:0 interp:0/overdub:0 interp:1/overdub:1 interp:0/overdub:1; do
            row="$row $(per_sample "^$precision/$regime/$modes/round:0/" engine_block) |"
        done
        echo "$row"
    done
    echo
done
echo "B2 (the plain indexed writer, R1 stream): $(per_sample '^B2/R1/44100/round:0/' indexed_block)"
