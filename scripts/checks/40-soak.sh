#!/usr/bin/env bash
# Soak: many quillo~ objects on several arrays in headless Pd, with seeded
# random messages between blocks, every array held bit for bit against the
# reference model at checkpoints along the run: in Pd (single precision,
# preset debuginfo, build/debuginfo/) and in pd64 0.55.2 (double precision,
# 64-bit WAV files; the module of the preset pd64, build/pd64/; pd64 built by
# scripts/pd/build-pd.sh into build/pd/ once, then kept).
# Short form (25 s of audio each) by default; QUILLO_SOAK_SECONDS=3600 runs an
# hour of audio in each, QUILLO_SOAK_LONG=1 five minutes, QUILLO_SOAK_SEED
# picks another seed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/jobs.sh
quillo_jobs

build=build/debuginfo
cmake --preset debuginfo >/dev/null
cmake --build "$build" -j"$jobs" --target quillo_module soak_reference
build64=build/pd64
cmake --preset pd64 >/dev/null
cmake --build "$build64" -j"$jobs" --target quillo_module
bash scripts/pd/build-pd.sh "$PWD/build/pd" >/dev/null
pd64=$PWD/build/pd/0.55.2-64/bin/pd64

seed=(${QUILLO_SOAK_SEED:+--seed "$QUILLO_SOAK_SEED"})
python3 tests/soak/soak.py --module-dir "$build/quillo~" --reference "$build/soak_reference" \
    "${seed[@]}"
python3 tests/soak/soak.py --module-dir "$build64/quillo~" --reference "$build/soak_reference" \
    --precision 64 --pd "$pd64" "${seed[@]}"
