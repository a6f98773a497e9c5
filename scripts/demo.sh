#!/usr/bin/env bash
# The main job, shown: installs what a user needs (not the test tools), builds
# quillo~, runs demo/strokes.pd in headless Pd (six heads writing strokes into
# six arrays), writes every array to out/ as 32-bit float WAV and draws them: a
# text plot here and the picture out/strokes.svg.
#
#   bash scripts/demo.sh                 # build, run, plot
#   bash scripts/demo.sh --update-docs   # also copy the picture to docs/strokes.svg
# QUILLO_BUILD_DIR picks another build folder than build/, QUILLO_PD another
# command line that runs Pd than pd, QUILLO_JOBS how many jobs build it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh
quillo_jobs
read -r -a pd <<<"${QUILLO_PD:-pd}"

update_docs=0
for arg in "$@"; do
  case "$arg" in
    --update-docs) update_docs=1 ;;
    *) echo "usage: bash scripts/demo.sh [--update-docs]" >&2; exit 2 ;;
  esac
done

build="${QUILLO_BUILD_DIR:-build}"
bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target quillo_module

out="$PWD/out"
case "$out" in *" "*) echo "demo: Pd messages cannot carry a folder with spaces: $out" >&2; exit 1 ;; esac
mkdir -p "$out"
rm -f "$out"/*.wav "$out"/strokes.svg

# The patch counts its heads in samples, so any sample rate draws the same.
# It does not switch DSP on by itself: this run does, and the folder it is
# told makes it start, write its arrays there and quit.
log="$out/pd.log"
if ! timeout 60 "${pd[@]}" -nogui -noaudio -noprefs -nrt -batch -stderr \
    -path "$build/quillo~" -open demo/strokes.pd -send "pd dsp 1" \
    -send "demo-dir symbol $out" >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: Pd failed" >&2
  exit 1
fi
# Pd's own console, less the amplitude note [soundfiler] prints for each file.
grep -v "biggest amplitude" "$log" || true
if grep -qE "error|couldn't create" "$log"; then
  echo "demo: Pd reported errors (see above)" >&2
  exit 1
fi
echo

python3 scripts/render_arrays.py "$out" --svg "$out/strokes.svg"
if [ "$update_docs" = 1 ]; then
  cp "$out/strokes.svg" docs/strokes.svg
  echo "copied to docs/strokes.svg"
fi
