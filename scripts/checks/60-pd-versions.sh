#!/usr/bin/env bash
# The suites that run real Pd, in every Pd in use from 0.51 to 0.57, with the
# module built against Debian's headers (the one Pd users get) and against
# newer Pds' own headers; and the libpd test programs with each libpd.
#
#   Pd 0.51.4     Debian 11's binary, unpacked (scripts/pd/build-pd.sh):
#                 integration and headless package tests; the integration
#                 tests with the module from 0.57.0's headers too
#   Pd 0.53.1     Debian 12's own Pd: the suite in build/ (scripts/test.sh's
#                 first stage, or ctest there) runs it with Debian's module;
#                 here the module from 0.57.0's headers, integration and
#                 headless package tests
#   Pd 0.55.2     Debian 13's source, built: Debian's module (integration,
#                 headless package), 0.55.2's (integration, libpd), 0.57.0's
#                 (integration)
#   pd64 0.55.2   quillo~.linux-amd64-64.so from Debian's headers (integration,
#                 help patch) and from pd64's own (integration, libpd)
#   Pd 0.57.0     sid's upstream source, built: Debian's module (integration,
#                 headless package), 0.57.0's (integration, headless package,
#                 libpd)
#   pd64 0.57.0   as pd64 0.55.2, with 0.57.0's headers and libpd
#   libpd 0.55.2  as upstream's libpd/Makefile builds it (PDINSTANCE): libpd tests
#   valgrind      the multichannel tests in Pd 0.55.2 and 0.57.0 under memcheck
#   both builds   both builds installed into one folder, loaded by every Pd
#                 and pd64, each taking its own file; the pd64 deken archive
#                 unpacked and loaded by pd64
# The integration tests include the multichannel ones (test_multichannel.py,
# a suite of its own in the table), which skip themselves in Pds before 0.54.
#
# Everything runs under one GNU make job server of QUILLO_JOBS jobs (default:
# the cores): the Pd builds, the module builds and every test, each test as
# soon as its Pd and its module are there. The Pds are built once into
# build/pd/ and kept; every module build is a preset of CMakePresets.json
# (default in build/, pd64, pd55, pd55-64, pd57, pd57-64, libpd-upstream in
# build/PRESET/); the logs of this run go to build/pd-versions/.
#
# Ends with a table: Pd, module, suite, test cases passed / failed / skipped
# (unittest's and GoogleTest's cases; a package test is one case), and the
# seconds its tests took. Exits non-zero if anything failed or did not run.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
script=$top/scripts/checks/60-pd-versions.sh
source scripts/lib/jobs.sh
source scripts/lib/platforms.sh
quillo_jobs
pd_root=$top/build/pd
out=$top/build/pd-versions

# ---------------------------------------------------------------- one job

# Pds by key: the binary and its label.
pd_binary() {
  case $1 in
    0.53.1) command -v pd ;;
    pd64-*) echo "$pd_root/${1#pd64-}-64/bin/pd64" ;;
    libpd-upstream-*) echo "$pd_root/${1#libpd-upstream-}-32/bin/pd" ;;
    *) echo "$pd_root/$1-32/bin/pd" ;;
  esac
}
pd_label() {
  case $1 in
    0.53.1) echo "Pd 0.53.1 (Debian 12)" ;;
    0.51.4) echo "Pd 0.51.4 (Debian 11)" ;;
    pd64-*) echo "pd64 ${1#pd64-}" ;;
    libpd-upstream-*) echo "libpd ${1#libpd-upstream-} (upstream's makefile)" ;;
    *) echo "Pd $1" ;;
  esac
}
module_label() {
  case $1 in
    default | pd64) echo "Debian's headers" ;;
    pd55*) echo "0.55.2's headers" ;;
    pd57*) echo "0.57.0's headers" ;;
    libpd-upstream) echo "0.55.2's, PDINSTANCE" ;;
    *) echo "$1" ;;
  esac
}
suite_of() {
  case $1 in
    integration.test_multichannel) echo multichannel ;;
    integration.*) echo integration ;;
    package.*) echo package ;;
    libpd.*) echo libpd ;;
    *) echo "$1" ;;
  esac
}

# Counts the cases in a log: unittest's "Ran N tests" and its closing line,
# GoogleTest's "[  PASSED  ] N tests" / "[  FAILED  ] N tests,"; a test
# without either is one case.
count_cases() {  # log, status (passed/failed) -> "passed failed skipped"
  awk -v status="$2" '
    { sub(/^[0-9]+: /, "") }
    /^Ran [0-9]+ tests? in / { ran += $2; unit = 1 }
    /^(OK|FAILED) \(/ {
      if (match($0, /skipped=[0-9]+/)) skipped += substr($0, RSTART + 8, RLENGTH - 8)
      if (match($0, /failures=[0-9]+/)) bad += substr($0, RSTART + 9, RLENGTH - 9)
      if (match($0, /errors=[0-9]+/)) bad += substr($0, RSTART + 7, RLENGTH - 7)
    }
    /^\[  PASSED  \] [0-9]+ tests?/ { gpass += $4; gtest = 1 }
    /^\[  FAILED  \] [0-9]+ tests?,/ { gfail += $4; gtest = 1 }
    /^\[  SKIPPED \] [0-9]+ tests?,/ { gskip += $4 }
    END {
      if (unit) { printf "%d %d %d", ran - bad - skipped, bad, skipped }
      else if (gtest) { printf "%d %d %d", gpass, gfail, gskip }
      else if (status == "passed") { printf "1 0 0" }
      else { printf "0 1 0" }
    }' "$1"
}

# Runs one test and writes its result line (tab-separated: Pd key, module
# preset, test, status, passed, failed, skipped, seconds) to results/.
run_job() {  # kind, Pd key, module preset, test
  local kind=$1 key=$2 preset=$3 test=$4
  local name="$key+$preset+$test" log status=passed started seconds folder pd
  log="$out/logs/$name.log"
  started=$(date +%s.%N)
  pd=$(pd_binary "$key")
  folder=$(quillo_preset_dir "$preset")
  case $kind in
    ctest)
      QUILLO_PD="$pd" \
        ctest --test-dir "$folder" -R "^${test//./\\.}\$" -FA '.*' --no-tests=error \
              -V >"$log" 2>&1 || status=failed
      ;;
    valgrind)
      # Heads are allocated and freed as channel counts change.
      (cd tests/integration &&
       QUILLO_PD="valgrind --tool=memcheck --error-exitcode=99 -q --leak-check=no $pd" \
       QUILLO_MODULE_DIR="$folder/quillo~" PYTHONDONTWRITEBYTECODE=1 python3 test_multichannel.py -v) >"$log" 2>&1 || status=failed
      ;;
    both)
      # key: the Pds (single precision ones, then the pd64) joined by commas.
      local args=() k
      IFS=, read -ra ks <<<"$key"
      for k in "${ks[@]}"; do
        case $k in
          pd64-*) args+=(--pd64 "$(pd_binary "$k")") ;;
          *) args+=(--pd "$(pd_binary "$k")") ;;
        esac
      done
      python3 tests/package/test_both_builds.py --build32 build --build64 build/pd64 \
        "${args[@]}" >"$log" 2>&1 || status=failed
      ;;
  esac
  seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$key" "$preset" "$test" "$status" \
    "$(count_cases "$log" "$status" | tr ' ' '\t')" "$seconds" >"$out/results/$name.tsv"
  echo "pd-versions: $status  $(pd_label "${key%%,*}"), $(module_label "$preset"): $test" \
       "(${seconds} s)"
  [ "$status" = passed ] || sed 's/^/    /' "$log" | tail -n 60
  return 0
}

if [ "${1:-}" = --job ]; then
  shift
  run_job "$@"
  exit 0
fi

# One preset: configure, then the targets its tests need.
configure_module() {  # preset, targets (comma-separated)
  local preset=$1 targets=$2 folder
  folder=$(quillo_preset_dir "$preset")
  { cmake --preset "$preset" && cmake --build "$folder" --target ${targets//,/ }; } \
    >"$out/logs/configure-$preset.log" 2>&1 || {
    echo "pd-versions: building preset $preset failed:"; tail -n 40 "$out/logs/configure-$preset.log"
    return 1; }
  echo "pd-versions: preset $preset built in $folder"
}
if [ "${1:-}" = --configure ]; then
  shift
  unset CMAKE_BUILD_PARALLEL_LEVEL
  configure_module "$@"
  exit
fi

# ---------------------------------------------------------------- the plan

started=$(date +%s)
rm -rf "$out"
mkdir -p "$out/logs" "$out/results"

mods=quillo_module,quillo_module_other_floatsize
libpd_targets=libpd_shared_test,libpd_static_test
# preset | Pd version it needs built | targets
folders=(
  "default||$mods"   # the ordinary build folder, build/
  "pd64||$mods"
  "pd55|0.55.2|$mods,$libpd_targets"
  "pd55-64|0.55.2|$mods,$libpd_targets"
  "pd57|0.57.0|$mods,$libpd_targets"
  "pd57-64|0.57.0|$mods,$libpd_targets"
  # libpd as upstream's own makefile builds it has PDINSTANCE, and so has
  # quillo~ in this preset.
  "libpd-upstream|0.55.2|$libpd_targets"
)

integration=()
for t in tests/integration/test_*.py; do
  t=${t##*/}; integration+=("integration.${t%.py}")
done
# The package tests that run Pd headless (not those of the GUI or of a
# build without test libraries).
package=(package.help_patch package.install package.deken package.picture)
# Pd key | module preset | suites
runs=(
  "0.51.4|default|integration package"
  "0.51.4|pd57|integration"
  "0.53.1|pd57|integration package"
  "0.55.2|default|integration package"
  "0.55.2|pd55|integration libpd"
  "0.55.2|pd57|integration"
  "pd64-0.55.2|pd64|integration help"
  "pd64-0.55.2|pd55-64|integration libpd"
  "0.57.0|default|integration package"
  "0.57.0|pd57|integration package libpd"
  "pd64-0.57.0|pd64|integration help"
  "pd64-0.57.0|pd57-64|integration libpd"
  "libpd-upstream-0.55.2|libpd-upstream|libpd"
)

# The plan as a makefile: a target per Pd, per module folder and per test,
# each test after its Pd and its module.
makefile=$out/plan.mk
q() { printf ' %q' "$@"; }
tests_of() {  # suite, folder
  case $1 in
    integration) printf '%s\n' "${integration[@]}" ;;
    package) printf '%s\n' "${package[@]}" ;;
    help) echo package.help_patch ;;
    libpd) case $2 in *-64) echo libpd.shared_64 libpd.static_64 ;;
                      *) echo libpd.shared_32 libpd.static_32 ;; esac | tr ' ' '\n' ;;
  esac
}
pd_needs() {  # Pd key: the make target that brings it
  case $1 in
    0.53.1) ;;
    pd64-*) echo "pd-${1#pd64-}" ;;
    libpd-upstream-*) echo "pd-${1#libpd-upstream-}" ;;
    *) echo "pd-$1" ;;
  esac
}
declare -A deken_last=()
all=()
{
  for v in 0.51.4 0.55.2 0.57.0; do
    echo ".PHONY: pd-$v"
    echo "pd-$v:"
    printf '\t+@bash%s\n' "$(q "$top/scripts/pd/build-pd.sh" "$pd_root" "$v")"
  done
  for f in "${folders[@]}"; do
    IFS='|' read -r folder needs targets <<<"$f"
    echo ".PHONY: mod-$folder"
    echo "mod-$folder:${needs:+ pd-$needs}"
    printf '\t+@bash%s\n' "$(q "$script" --configure "$folder" "$targets")"
  done
  n=0
  job() {  # kind, Pd key, folder, test, make prerequisites...
    local kind=$1 key=$2 folder=$3 test=$4; shift 4
    n=$((n + 1))
    echo ".PHONY: job-$n"
    echo "job-$n: $*"
    printf '\t+@bash%s\n' "$(q "$script" --job "$kind" "$key" "$folder" "$test")"
    all+=("job-$n")
  }
  # The long ones first, so that they start early.
  for r in "${runs[@]}"; do
    IFS='|' read -r key folder suites <<<"$r"
    for s in $suites; do
      for t in $(tests_of "$s" "$folder"); do
        [[ $t == *memcheck* ]] || continue
        job ctest "$key" "$folder" "$t" "mod-$folder" $(pd_needs "$key")
      done
    done
  done
  job valgrind 0.55.2 default test_multichannel mod-default pd-0.55.2
  job valgrind 0.57.0 default test_multichannel mod-default pd-0.57.0
  for r in "${runs[@]}"; do
    IFS='|' read -r key folder suites <<<"$r"
    for s in $suites; do
      for t in $(tests_of "$s" "$folder"); do
        [[ $t == *memcheck* ]] && continue
        extra=()
        # The deken archives are made in the build folder: one at a time there.
        if [ "$t" = package.deken ] || [ "$t" = package.install ]; then
          [ -n "${deken_last[$folder]:-}" ] && extra+=("${deken_last[$folder]}")
          deken_last[$folder]=job-$((n + 1))
        fi
        job ctest "$key" "$folder" "$t" "mod-$folder" $(pd_needs "$key") "${extra[@]}"
      done
    done
  done
  # These install build/ and build/pd64/ and make their deken archives: after
  # the package tests there, and one after the other.
  both_first=job-$((n + 1))
  job both 0.51.4,0.53.1,0.55.2,pd64-0.55.2 both test_both_builds mod-default mod-pd64 \
    pd-0.51.4 pd-0.55.2 ${deken_last[default]:-} ${deken_last[pd64]:-}
  job both 0.57.0,pd64-0.57.0 both test_both_builds mod-default mod-pd64 pd-0.57.0 \
    "$both_first"
  echo "all: ${all[*]}"
} >"$makefile.body"
# What the table lists, in this order (that of the runs above).
for r in "${runs[@]}"; do
  IFS='|' read -r key folder suites <<<"$r"
  for s in $suites; do
    for t in $(tests_of "$s" "$folder"); do
      printf '%s\t%s\t%s\t%s\n' "$key" "$folder" "$t" "$s"
    done
  done
done >"$out/plan.tsv"
printf '%s\t%s\t%s\t%s\n' \
  0.55.2 default test_multichannel "multichannel, valgrind" \
  0.57.0 default test_multichannel "multichannel, valgrind" \
  0.51.4,0.53.1,0.55.2,pd64-0.55.2 both test_both_builds "both builds, one folder" \
  0.57.0,pd64-0.57.0 both test_both_builds "both builds, one folder" >>"$out/plan.tsv"
{ echo ".PHONY: all"; echo "all:"; cat "$makefile.body"; } >"$makefile"
rm -f "$makefile.body"

echo "pd-versions: ${#all[@]} test runs in $jobs jobs (plan: $makefile)"
unset MAKEFLAGS MFLAGS CMAKE_BUILD_PARALLEL_LEVEL
make_status=0
make -f "$makefile" -j"$jobs" -k --no-print-directory all || make_status=$?

# ---------------------------------------------------------------- the table

# By Pd, module and suite, in the plan's order: the cases passed, failed and
# skipped, and the seconds the tests took (added up; they ran side by side).
# A test with no result (its Pd or its module did not build) did not run.
table=$out/table.txt
awk -F'\t' -v results="$out/results" '
  function suite(t, s) {
    if (t == "integration.test_multichannel") return "multichannel"
    if (s == "help") return "help patch"
    return s
  }
  function pd(k, s,   v) {
    if (s == "libpd") {
      v = k; sub(/^(pd64|libpd-upstream)-/, "", v)
      return "libpd " v (k ~ /^pd64-/ ? ", double" : "") (k ~ /^libpd-upstream-/ ? " (upstream make)" : "")
    }
    if (k == "0.53.1") return "Pd 0.53.1 (Debian 12)"
    if (k == "0.51.4") return "Pd 0.51.4 (Debian 11)"
    if (k ~ /^pd64-/) { v = k; sub(/^pd64-/, "", v); return "pd64 " v }
    if (k ~ /^libpd-upstream-/) { v = k; sub(/^libpd-upstream-/, "", v); return "libpd " v " (upstream make)" }
    if (k ~ /,/) { v = k; gsub(/pd64-/, "pd64 ", v); gsub(/,/, ", ", v); return "Pd " v }
    return "Pd " k
  }
  function module(f) {
    if (f == "default" || f == "pd64") return "Debian 12 headers"
    if (f ~ /^pd55/) return "0.55.2 headers"
    if (f ~ /^pd57/) return "0.57.0 headers"
    if (f == "libpd-upstream") return "0.55.2, PDINSTANCE"
    if (f == "both") return "Debian 12 headers"
    return f
  }
  {
    g = pd($1, $4) SUBSEP module($2) SUBSEP suite($3, $4)
    if (!(g in seen)) { seen[g] = 1; order[++n] = g }
    file = results "/" $1 "+" $2 "+" $3 ".tsv"
    if ((getline line < file) > 0) {
      split(line, r, "\t")
      pass[g] += r[5]; fail[g] += r[6]; skip[g] += r[7]; secs[g] += r[8]
      if (r[4] != "passed") bad[g] = 1
    } else {
      missing[g]++; bad[g] = 1
    }
    close(file)
  }
  END {
    printf "%-38s %-19s %-23s %6s %6s %7s %8s\n", "Pd", "module", "suite", "passed", "failed", "skipped", "seconds"
    for (i = 1; i <= n; i++) {
      split(order[i], k, SUBSEP)
      note = missing[order[i]] ? sprintf("  %d not run", missing[order[i]]) : ""
      printf "%-38s %-19s %-23s %6d %6d %7d %8.1f%s%s\n", k[1], k[2], k[3], pass[order[i]],
             fail[order[i]], skip[order[i]], secs[order[i]], note,
             bad[order[i]] ? "  FAILED" : ""
      if (bad[order[i]]) failing = 1
    }
    exit failing
  }' "$out/plan.tsv" >"$table" && failed=0 || failed=1
[ "$make_status" -eq 0 ] || failed=1

echo
echo "== Pd versions: what ran and passed (Pd 0.53.1 with Debian's module: the suite in build/)"
cat "$table"
echo "pd-versions: $(( $(date +%s) - started )) s in $jobs jobs"
exit "$failed"
