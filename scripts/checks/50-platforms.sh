#!/usr/bin/env bash
# Every platform quillo~ is built for (the rows of cmake/platforms.txt that a
# preset builds), each in that platform's real Pd:
#   Linux amd64 (this machine), arm64, armhf, s390x (under qemu-user), i386
#   (run by this machine through its own loader), Windows amd64 (under wine64),
#   and pd64 (Pd's double precision, on this machine).
# For each: its preset's build (CMakePresets.json, in build/PRESET; amd64's is
# the default build/), the engine's unit tests, the differential test and the
# corpus replay (under emulation), the integration tests in that platform's Pd
# (Debian 12's, or Pd 0.53.1 built for Windows, fetched once by
# scripts/platforms/fetch.sh; pd64's run in scripts/checks/60-pd-versions.sh);
# then for all of them a short soak and the demo patch with every array
# compared bit for bit with amd64's (scripts/platforms/same_bits.py), and the
# one deken archive of every packaged platform unpacked and loaded in each Pd
# (scripts/platforms/test_package.py). Prints per platform what ran and passed
# and how long it took.
#
# The Pds, their sysroots and launchers, logs and runs are cached in
# build/platforms/, pd64 in build/pd/: a second run fetches nothing and
# rebuilds only what changed. QUILLO_PLATFORMS_SOAK_SECONDS sets the soak's
# length (default 10 s of audio); QUILLO_JOBS how many jobs (default: the
# processors, at most 6).
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
source scripts/lib/packages.sh
source scripts/lib/jobs.sh
source scripts/lib/platforms.sh
quillo_jobs 6

out=$top/build/platforms
mkdir -p "$out"
soak_seconds=${QUILLO_PLATFORMS_SOAK_SECONDS:-10}
mapfile -t platforms < <(quillo_platforms)

install_missing cmake make python3 googletest libgtest-dev puredata-core puredata-dev \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu g++-s390x-linux-gnu \
  g++-mingw-w64-x86-64 qemu-user wine64

started=$(date +%s)
bash scripts/platforms/fetch.sh "$out"
fetch_seconds=$(( $(date +%s) - started ))

# The persistent wineserver that fetch.sh started is this run's to stop.
export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

# Double-precision Pd, built from source by scripts/pd/build-pd.sh (cached).
bash scripts/pd/build-pd.sh "$top/build/pd"
pd64="$top/build/pd/0.55.2-64/bin/pd64"

pd_of() {  # the command that runs the platform's Pd
  if [ "$1" = pd64 ]; then echo "$pd64"; else echo "$out/bin/pd-$1"; fi
}
folder_of() {  # the build folder of the platform's preset
  quillo_preset_dir "$(quillo_platform "$1" preset)"
}
packaged() {  # whether the archive of every platform holds the platform's module
  [ "$(quillo_platform "$1" deken)" != - ]
}

declare -A summary seconds
failed=0

ctest_line() {  # "N of M passed" from a ctest log
  local line
  line=$(grep -E '^[0-9]+% tests passed' "$1" | tail -1)
  [ -n "$line" ] || { echo "no tests ran"; return; }
  echo "$line" | sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests failed out of ([0-9]+)/\2 run, \1 failed/'
}

build_and_test() {
  local name=$1 preset build log="$out/$1.log" labels='unit|fuzz'
  preset=$(quillo_platform "$name" preset)
  build=$(folder_of "$name")
  : >"$log"
  local targets=()
  # pd64's tests run in scripts/checks/60-pd-versions.sh: here its module alone.
  [ "$name" = pd64 ] && targets=(--target quillo_module)
  if ! { cmake --preset "$preset" && cmake --build "$build" -j"$jobs" "${targets[@]}"; } >>"$log" 2>&1; then
    tail -40 "$log"
    summary[$name]="BUILD FAILED (see $log)"
    return 1
  fi
  if [ "$name" = pd64 ]; then
    summary[$name]="module built; loaded by pd64 from the one archive below"
    return 0
  fi
  grep -q '^QUILLO_BUILD_BENCHMARKS:[A-Z]*=ON$' "$build/CMakeCache.txt" && labels='unit|fuzz|bench'
  local unit_log="$out/$name.unit.log" int_log="$out/$name.integration.log" status=0
  ctest --test-dir "$build" -L "$labels" --output-on-failure -j"$jobs" --no-tests=error \
      >"$unit_log" 2>&1 || status=1
  # The memory-checked run is amd64's own (scripts/checks/30-memcheck.sh).
  QUILLO_PD=$(pd_of "$name") \
    ctest --test-dir "$build" -L integration -E memcheck --output-on-failure -V -j"$jobs" \
      --no-tests=error >"$int_log" 2>&1 || status=1
  local cases
  cases=$(grep -E '^[0-9]+: Ran [0-9]+ tests? in' "$int_log" | awk '{n += $3} END {print n + 0}')
  summary[$name]="unit+replay$([ "$labels" = 'unit|fuzz' ] || echo +bench): $(ctest_line "$unit_log"); integration: $(ctest_line "$int_log"), $cases cases in Pd"
  if [ $status -ne 0 ]; then
    grep -E -B2 -A30 'FAIL|Failed|Error' "$unit_log" "$int_log" | head -80
    summary[$name]="${summary[$name]} FAILED"
  fi
  return $status
}

for name in "${platforms[@]}"; do
  t0=$(date +%s)
  echo "== $name"
  build_and_test "$name" || failed=1
  seconds[$name]=$(( $(date +%s) - t0 ))
done

# The same bits everywhere, and each platform's short soak. Debian's i386 Pd
# (x87) and s390x Pd (no flush-to-zero mode) keep subnormal numbers where
# every other Pd flushes them: declared here, shown, and held to.
t0=$(date +%s)
bits_args=()
for name in "${platforms[@]}"; do
  # pd64 holds doubles: its arrays are no float words to compare with amd64's.
  [ "$name" = pd64 ] && continue
  bits_args+=(--platform "$name" "$(pd_of "$name")" "$(folder_of "$name")/quillo~")
done
bits_log="$out/same-bits.log"
if python3 scripts/platforms/same_bits.py --out "$out/same-bits" \
     --reference "$(folder_of amd64)/soak_reference" \
     --seconds "$soak_seconds" --jobs "$jobs" "${bits_args[@]}" \
     --keeps-subnormals i386 --keeps-subnormals s390x >"$bits_log" 2>&1; then
  bits=ok
else
  bits=FAILED; failed=1
fi
cat "$bits_log"
bits_seconds=$(( $(date +%s) - t0 ))

# One archive for every packaged platform, loaded in each one's Pd.
t0=$(date +%s)
package=FAILED
amd64_build=$(folder_of amd64)
if cmake --build "$amd64_build" --target deken_every_platform >"$out/deken.log" 2>&1; then
  tags=$(for name in "${platforms[@]}"; do
           packaged "$name" && quillo_platform "$name" deken; done | sort)
  version=$(sed -nE 's/^project\(quillo VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
  archive="quillo~[v$version]$(printf '(%s)' $tags).dek"
  files=(quillo~-help.pd quillo~-looper.pd quillo~-drawing.pd README.md CHANGELOG.md LICENSE)
  package_args=()
  for name in "${platforms[@]}"; do
    if packaged "$name"; then
      module=$(quillo_platform "$name" module)
      files+=("$module")
      package_args+=(--platform "$name" "$(pd_of "$name")" "$module")
    else
      package_args+=(--not-packaged "$name" "$(pd_of "$name")")
    fi
  done
  if python3 scripts/platforms/test_package.py --archive "$amd64_build/every-platform/$archive" \
       --files "${files[@]}" "${package_args[@]}" &&
     python3 tests/package/test_package.py claims --source . \
       --archive "$amd64_build/every-platform/$archive"; then
    package=ok
  fi
else
  cat "$out/deken.log"
fi
[ "$package" = ok ] || failed=1
package_seconds=$(( $(date +%s) - t0 ))

pd_version() {
  $(pd_of "$1") -nogui -noaudio -noprefs -nrt -batch -stderr -version 2>&1 | tr -d '\r' |
    grep -m1 -o 'Pd-[0-9.]*' || echo "?"
}
echo
echo "platforms: what ran and passed (fetch ${fetch_seconds}s)"
for name in "${platforms[@]}"; do
  case "$(quillo_platform "$name" emulator)" in
    qemu-*) how="real Pd under qemu-user" ;;
    ld-linux.so.2) how="real Pd, its own loader" ;;
    wine64) how="real Pd under wine64" ;;
    *) how="real Pd, this machine" ;;
  esac
  printf '  %-8s %-12s %-25s %-26s %s (%ss)\n' "$name" "$(pd_version "$name")" "$how" \
    "$(quillo_platform "$name" module)" "${summary[$name]:-not run}" "${seconds[$name]:-0}"
done
echo "  soak ${soak_seconds}s and demo on every platform, arrays against amd64's: $bits (${bits_seconds}s)"
echo "  one archive, loaded in every packaged platform's Pd, refused cleanly by s390x's: $package (${package_seconds}s)"
echo "platforms: $([ $failed = 0 ] && echo ok || echo FAILED) in $(( $(date +%s) - started ))s"
exit $failed
