#!/usr/bin/env bash
# Instructions per sample of the write engine on i386, counted by valgrind's
# x86 callgrind inside engine_block (bench/engine_count.cpp, built statically
# by i686-linux-gnu-g++ with SSE2 arithmetic as the module is), for the plain
# walk alone (QUILLO_FAST_PATHS=0) and for the portable paths that i386 takes.
#   bash bench/i386_instructions.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for build in plain portable; do
    case $build in
        plain) flag=-DQUILLO_FAST_PATHS=0 ;;
        portable) flag=-DQUILLO_FAST_PATHS=1 ;;
    esac
    i686-linux-gnu-g++ -std=c++17 -O3 -ffp-contract=off -msse2 -mfpmath=sse "$flag" -static \
        -I src -I tests/support bench/engine_count.cpp -o "$work/count-$build"
done

echo "| regime | modes | plain walk | portable paths |"
echo "|---|---|---|---|"
for regime in R1 R2 R3 R5; do
    for modes in "1 0" "0 0" "1 1" "0 1"; do
        row="| $regime | i${modes% *} o${modes#* } |"
        for build in plain portable; do
            counted=$(valgrind --tool=callgrind --callgrind-out-file="$work/out" --collect-atstart=no \
                --toggle-collect='*engine_block*' "$work/count-$build" $regime $modes 2>&1 |
                awk '/Collected/ {print $4}')
            row="$row $(python3 -c "print('%.2f' % ($counted / 4096))") |"
        done
        echo "$row"
    done
done
