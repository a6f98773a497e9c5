#!/usr/bin/env bash
# Whole-process benchmark of quillo~ in headless Pd beside vanilla tabwrite~:
# builds the module (release flags) and runs bench/pd_bench.py on it.
#   bash scripts/bench-pd.sh                      # 60 s of audio, 64 and 256 objects
#   bash scripts/bench-pd.sh --rounds 3 --cpu 5   # options go to bench/pd_bench.py
# QUILLO_BUILD_DIR chooses the build folder (default: build).
# QUILLO_JOBS sets how many jobs build the module; QUILLO_PD the command line
# that runs Pd (bench/pd_bench.py).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh
quillo_jobs

build=${QUILLO_BUILD_DIR:-build}
bash scripts/setup.sh --dev
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target quillo_module >/dev/null
exec python3 bench/pd_bench.py --module-dir "$build/quillo~" "$@"
