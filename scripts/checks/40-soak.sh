#!/usr/bin/env bash
# Soak: many quillo~ objects on several arrays in headless Pd, with seeded
# random messages between blocks, every array held against the reference
# model at checkpoints along the run. Short form (25 s of audio) by default;
# QUILLO_SOAK_LONG=1 runs the long form (5 minutes of audio), QUILLO_SOAK_SEED
# picks another seed. Built by the preset debuginfo (build/debuginfo/).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/jobs.sh
quillo_jobs

build=build/debuginfo
cmake --preset debuginfo >/dev/null
cmake --build "$build" -j"$jobs" --target quillo_module soak_reference

python3 tests/soak/soak.py --module-dir "$build/quillo~" --reference "$build/soak_reference" \
    ${QUILLO_SOAK_SEED:+--seed "$QUILLO_SOAK_SEED"}
