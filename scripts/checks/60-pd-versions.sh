#!/usr/bin/env bash
# The suites that run real Pd, against Pd 0.55.2 and pd64 (Debian's 0.53.1 is
# the Pd of the ordinary ctest run in build/), and
# the libpd test programs in single and double precision. Pd 0.55.2 and pd64
# are built once from Debian 13's source package into build/pd/
# (scripts/pd/build-pd.sh) and kept there. Every build is a preset of
# CMakePresets.json: default (build/), pd64, pd55, pd55-64, libpd-upstream
# (build/PRESET/).
#
#   Pd 0.55.2  the module Pd users get (built against Debian's headers):
#              integration and package tests; the module built against
#              0.55.2's own headers: integration tests, libpd tests
#   pd64       quillo~.linux-amd64-64.so built against Debian's headers and
#              against pd64's own: integration tests (64-bit WAV files),
#              help patch, libpd tests (double precision)
#   libpd      as upstream's libpd/Makefile builds it (PDINSTANCE): libpd tests
#   valgrind   the multichannel tests in Pd 0.55.2 under memcheck
#   both       both builds installed into one folder, loaded by Pd 0.53.1,
#              Pd 0.55.2 and pd64, each taking its own file; the pd64 deken
#              archive unpacked and loaded by pd64
#
# Prints, per Pd and module, what ran and how much passed; exits non-zero if
# anything failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
source scripts/lib/jobs.sh
source scripts/lib/platforms.sh
quillo_jobs
pd_root=$top/build/pd
version=0.55.2

started=$(date +%s)
bash scripts/pd/build-pd.sh "$pd_root"
pd32=$pd_root/$version-32
pd64=$pd_root/$version-64

# Each folder builds only what its runs need: the module (ctest's
# integration.module_built brings it and its other-float-size twin up to
# date) and, where a libpd is given, the libpd test programs.
configure() {  # preset, targets (comma-separated)
  cmake --preset "$1" >/dev/null
  cmake --build "$(quillo_preset_dir "$1")" -j"$jobs" --target ${2//,/ } >/dev/null
}

configure default quillo_module   # the ordinary build folder
configure pd64 quillo_module      # its module is scripts/checks/50-platforms.sh's too
configure pd55 quillo_module,libpd_shared_test,libpd_static_test
configure pd55-64 quillo_module,libpd_shared_test,libpd_static_test
# libpd as upstream's own makefile builds it has PDINSTANCE: quillo~ must be
# built with the same definition to fit it.
configure libpd-upstream libpd_shared_test,libpd_static_test

summary=()
failed=0

# ctest in a preset's folder with the given Pd, for the labels given (a regex).
run_suite() {  # title, preset, pd binary, label regex, [ctest options...]
  local title=$1 folder pd=$3 labels=$4
  folder=$(quillo_preset_dir "$2")
  shift 4
  local log
  log=$(mktemp)
  echo "== $title: ctest -L '$labels' in $folder"
  if QUILLO_PD="$pd" \
       ctest --test-dir "$folder" -L "$labels" --no-tests=error --verbose \
             -j"$jobs" "$@" >"$log" 2>&1; then
    :
  else
    failed=1
  fi
  grep -E "Test +#.*(Passed|Failed|\*\*\*)|tests passed|Not Run" "$log" || true
  if grep -qE "\*\*\*Failed|Errors while running" "$log"; then
    cat "$log"
  fi
  # The cases inside the test programs: unittest's "Ran N tests" and
  # "skipped=K", GoogleTest's "[==========] N tests".
  local line cases
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$log" | tail -n 1 || true)
  cases=$(awk '/: Ran [0-9]+ tests? in/ { ran += $3 }
               /: OK \(skipped=[0-9]+\)/ { split($0, a, "skipped="); skipped += a[2] + 0 }
               /: \[==========\] [0-9]+ tests? from .* ran/ { ran += $3 }
               END { printf "%d cases ran, %d skipped", ran, skipped }' "$log")
  summary+=("$(printf '%-52s %s; %s' "$title [$labels]" "${line:-no ctest summary}" "$cases")")
  rm -f "$log"
}

# The package tests that run Pd headless (not those of the GUI or of a build
# without test libraries).
headless_package='^(integration\.|package\.(help_patch|install|deken|picture)$)'
# Debian's own Pd runs the whole suite in build/ (the first stage of
# scripts/test.sh, or ctest there): not again here.
debian_pd=$(command -v pd)
summary+=("$(printf '%-52s %s' "Pd 0.53.1 (Debian), module from Debian's headers" \
  "every suite, by ctest in build/")")
run_suite "Pd $version, module from Debian's headers" default "$pd32/bin/pd" \
  "integration|package" -R "$headless_package"
run_suite "Pd $version, module from $version's headers" pd55 "$pd32/bin/pd" "integration|libpd"
run_suite "pd64 $version, module from Debian's headers" pd64 "$pd64/bin/pd64" "integration"
run_suite "pd64 $version, module from $version's headers" pd55-64 "$pd64/bin/pd64" \
  "integration|libpd"
run_suite "libpd $version from upstream's makefile (PDINSTANCE)" libpd-upstream "$pd32/bin/pd" \
  "libpd"
run_suite "pd64 $version, help patch" pd64 "$pd64/bin/pd64" "package" -R "package.help_patch"

# Heads are allocated and freed as channel counts change: the multichannel
# tests once more with every Pd run under memcheck.
echo "== Pd $version under valgrind: multichannel tests"
if (cd tests/integration &&
    QUILLO_PD="valgrind --tool=memcheck --error-exitcode=99 -q --leak-check=no $pd32/bin/pd" \
    QUILLO_MODULE_DIR="$top/build/quillo~" \
    PYTHONDONTWRITEBYTECODE=1 python3 test_multichannel.py 2>&1 | tail -n 3); then
  summary+=("$(printf '%-52s %s' "Pd $version under valgrind [test_multichannel]" "passed")")
else
  failed=1
  summary+=("$(printf '%-52s %s' "Pd $version under valgrind [test_multichannel]" "FAILED")")
fi

# Both builds installed into one folder: each Pd takes its own file.
echo "== one install folder, both builds"
if python3 tests/package/test_both_builds.py --build32 build --build64 build/pd64 \
     --pd "$debian_pd" --pd "$pd32/bin/pd" --pd64 "$pd64/bin/pd64"; then
  summary+=("$(printf '%-52s %s' "Pd 0.53.1, $version and pd64 [test_both_builds]" "passed")")
else
  failed=1
  summary+=("$(printf '%-52s %s' "Pd 0.53.1, $version and pd64 [test_both_builds]" "FAILED")")
fi

echo "== Pd versions: what ran and passed"
printf '%s\n' "${summary[@]}"
echo "pd-versions: $(( $(date +%s) - started )) s"
exit "$failed"
