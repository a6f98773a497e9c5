#!/usr/bin/env bash
# Every platform quillo~ is built for, each in that platform's real Pd:
#   Linux amd64 (this machine), arm64, armhf, s390x (under qemu-user), i386
#   (run by this machine through its own loader), Windows amd64 (under wine64).
# For each: the cross build (cmake/toolchains/), the engine's unit tests, the
# differential test and the corpus replay (under emulation), the integration
# tests in that platform's Pd (Debian 12's, or Pd 0.53.1 built for Windows,
# fetched once by scripts/platforms/fetch.sh); then for all of them a short
# soak and the demo patch with every array compared bit for bit with amd64's
# (scripts/platforms/same_bits.py), and the one deken archive of every
# package's platform unpacked and loaded in each Pd (scripts/platforms/test_package.py).
# Prints per platform what ran and passed and how long it took.
#
# Everything is cached in build-platforms/ (QUILLO_PLATFORMS_DIR): a second
# run fetches nothing and rebuilds only what changed.
# QUILLO_PLATFORMS_SOAK_SECONDS sets the soak's length (default 10 s of audio).
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
source scripts/lib/packages.sh

out=${QUILLO_PLATFORMS_DIR:-$top/build-platforms}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${QUILLO_JOBS:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6
soak_seconds=${QUILLO_PLATFORMS_SOAK_SECONDS:-10}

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

# name, toolchain file (none: this machine), module file, deken tag (none: not packaged)
platforms=(
  "amd64   -                     quillo~.pd_linux Linux-amd64-32"
  "arm64   aarch64-linux-gnu     quillo~.l_arm64  Linux-arm64-32"
  "armhf   arm-linux-gnueabihf   quillo~.l_arm    Linux-armv7-32"
  "i386    i686-linux-gnu        quillo~.l_i386   Linux-i386-32"
  "s390x   s390x-linux-gnu       quillo~.pd_linux -"
  "windows x86_64-w64-mingw32    quillo~.m_amd64  Windows-amd64-32"
)

declare -A summary seconds
failed=0

ctest_line() {  # "N of M passed" from a ctest log
  local line
  line=$(grep -E '^[0-9]+% tests passed' "$1" | tail -1)
  [ -n "$line" ] || { echo "no tests ran"; return; }
  echo "$line" | sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests failed out of ([0-9]+)/\2 run, \1 failed/'
}

build_and_test() {
  local name=$1 toolchain=$2 build="$out/$1" log="$out/$1.log" args=() labels='unit|fuzz'
  args=(-DCMAKE_BUILD_TYPE=Release "-DQUILLO_TEST_PD_COMMAND=$out/bin/pd-$name")
  [ "$toolchain" = - ] || args+=("-DCMAKE_TOOLCHAIN_FILE=$top/cmake/toolchains/$toolchain.cmake")
  case "$name" in
    arm64|armhf)  # the tree's default build, benchmarks too, as on a board running Debian
      args+=("-Dbenchmark_DIR=$(echo "$out/benchmark-$name"/usr/lib/*/cmake/benchmark)")
      args+=(-DQUILLO_BUILD_BENCHMARKS=ON)
      labels='unit|fuzz|bench' ;;
    *) args+=(-DQUILLO_BUILD_BENCHMARKS=OFF) ;;
  esac
  : >"$log"
  if ! { cmake -S . -B "$build" "${args[@]}" && cmake --build "$build" -j"$jobs"; } >>"$log" 2>&1; then
    tail -40 "$log"
    summary[$name]="BUILD FAILED (see $log)"
    return 1
  fi
  local unit_log="$out/$name.unit.log" int_log="$out/$name.integration.log" status=0
  ctest --test-dir "$build" -L "$labels" --output-on-failure -j"$jobs" --no-tests=error \
      >"$unit_log" 2>&1 || status=1
  # The memory-checked run is amd64's own (scripts/checks/30-memcheck.sh).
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

# Every platform but amd64 first: amd64's build makes the archive of all.
extra=()
for entry in "${platforms[@]}"; do
  read -r name toolchain module tag <<<"$entry"
  [ "$name" = amd64 ] && continue
  t0=$(date +%s)
  echo "== $name"
  build_and_test "$name" "$toolchain" || failed=1
  seconds[$name]=$(( $(date +%s) - t0 ))
  [ "$tag" = - ] || extra+=("$out/$name/quillo~/$module|$tag")
done
# Double-precision Pd on amd64: its module goes into the archive too, and
# pd64 (built from source by scripts/pd/build-pd.sh, cached) loads it there.
t0=$(date +%s)
echo "== amd64, double precision"
bash scripts/pd/build-pd.sh "$top/build-pd"
pd64="$top/build-pd/0.55.2-64/bin/pd64"
if cmake -S . -B "$out/amd64-64" -DQUILLO_PD_FLOATSIZE=64 -DQUILLO_BUILD_TESTS=OFF \
       -DQUILLO_BUILD_BENCHMARKS=OFF >"$out/amd64-64.log" 2>&1 &&
   cmake --build "$out/amd64-64" -j"$jobs" --target quillo_module >>"$out/amd64-64.log" 2>&1; then
  summary[amd64-64]="module built; loaded by pd64 from the one archive below"
else
  tail -40 "$out/amd64-64.log"; summary[amd64-64]="BUILD FAILED"; failed=1
fi
extra+=("$out/amd64-64/quillo~/quillo~.linux-amd64-64.so|Linux-amd64-64")
seconds[amd64-64]=$(( $(date +%s) - t0 ))

t0=$(date +%s)
echo "== amd64"
extra_list=$(IFS=';'; echo "${extra[*]}")
cmake -S . -B "$out/amd64" "-DQUILLO_DEKEN_EXTRA_BINARIES=$extra_list" >/dev/null
build_and_test amd64 - || failed=1
seconds[amd64]=$(( $(date +%s) - t0 ))

# The same bits everywhere, and each platform's short soak. Debian's i386 Pd
# (x87) and s390x Pd (no flush-to-zero mode) keep subnormal numbers where
# every other Pd flushes them: declared here, shown, and held to.
t0=$(date +%s)
bits_args=()
for entry in "${platforms[@]}"; do
  read -r name toolchain module tag <<<"$entry"
  bits_args+=(--platform "$name" "$out/bin/pd-$name" "$out/$name/quillo~")
done
bits_log="$out/same-bits.log"
if python3 scripts/platforms/same_bits.py --out "$out/same-bits" --reference "$out/amd64/soak_reference" \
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
if cmake --build "$out/amd64" --target deken >"$out/deken.log" 2>&1; then
  tags=$( (for entry in "${platforms[@]}"; do read -r n t m g <<<"$entry"; [ "$g" = - ] || echo "$g"; done
           echo Linux-amd64-64) | sort)
  version=$(sed -nE 's/^project\(quillo VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
  name="quillo~[v$version]$(printf '(%s)' $tags).dek"
  files=(quillo~-help.pd quillo~-looper.pd quillo~-drawing.pd README.md CHANGELOG.md LICENSE
         quillo~.linux-amd64-64.so)
  package_args=(--platform pd64 "$pd64" quillo~.linux-amd64-64.so)
  for entry in "${platforms[@]}"; do
    read -r n t m g <<<"$entry"
    if [ "$g" = - ]; then
      package_args+=(--not-packaged "$n" "$out/bin/pd-$n")
    else
      files+=("$m")
      package_args+=(--platform "$n" "$out/bin/pd-$n" "$m")
    fi
  done
  if python3 scripts/platforms/test_package.py --archive "$out/amd64/$name" --files "${files[@]}" \
       "${package_args[@]}" &&
     python3 tests/package/test_package.py claims --source . --archive "$out/amd64/$name"; then
    package=ok
  fi
else
  cat "$out/deken.log"
fi
[ "$package" = ok ] || failed=1
package_seconds=$(( $(date +%s) - t0 ))

pd_version() {
  "$out/bin/pd-$1" -nogui -noaudio -noprefs -nrt -batch -stderr -version 2>&1 | tr -d '\r' |
    grep -m1 -o 'Pd-[0-9.]*' || echo "?"
}
echo
echo "platforms: what ran and passed (fetch ${fetch_seconds}s)"
for entry in "${platforms[@]}"; do
  read -r name toolchain module tag <<<"$entry"
  how="real Pd under qemu-user"
  case "$name" in
    amd64) how="real Pd, this machine" ;;
    i386) how="real Pd, i386 loader" ;;
    windows) how="real Pd under wine64" ;;
  esac
  printf '  %-8s %-12s %-25s %-16s %s (%ss)\n' "$name" "$(pd_version "$name")" "$how" "$module" \
    "${summary[$name]:-not run}" "${seconds[$name]:-0}"
done
printf '  %-8s %-12s %-25s %-16s %s (%ss)\n' amd64-64 "pd64 0.55.2" "real pd64, this machine" \
  quillo~.linux-amd64-64.so "${summary[amd64-64]:-not run}" "${seconds[amd64-64]:-0}"
echo "  soak ${soak_seconds}s and demo on every platform, arrays against amd64's: $bits (${bits_seconds}s)"
echo "  one archive, loaded in every packaged platform's Pd, refused cleanly by s390x's: $package (${package_seconds}s)"
echo "platforms: $([ $failed = 0 ] && echo ok || echo FAILED) in $(( $(date +%s) - started ))s"
exit $failed
