#!/usr/bin/env bash
# The Debian package pd-quillo (debian/), built as Debian builds it and checked
# as Debian checks it:
#   - debian/changelog's upstream version is CMakeLists.txt's project() version;
#   - `dpkg-buildpackage -us -uc -b` builds pd-quillo_VERSION_amd64.deb from a
#     copy of the tree (dpkg-buildpackage writes into the folder above it),
#     running the engine's unit tests as it builds, and with `-a arm64` and
#     `-a armhf` (and the nocheck profile) the same source builds those
#     packages with the cross compilers;
#   - lintian reports no error and no warning on the source package and on the
#     three binary packages (the overrides in debian/ say why each is there);
#   - the package tests (debian/tests, autopkgtest style) run against the
#     installed amd64 package through autopkgtest's null testbed: a plain pd
#     with no -path creates [quillo~ x], writes a stroke read back exactly,
#     opens the help patch by right-click, loads a per-user copy before the
#     package; then every integration test with the installed module, and the
#     headless help patch test of tests/package. The package stays installed
#     only while they run, and is removed on any exit; `dpkg -r` must leave
#     none of its files behind;
#   - the arm64 and armhf packages, unpacked into their platform's root (Debian
#     12's Pd for that architecture, scripts/platforms/fetch.sh, cached in
#     build/platforms/), pass the same tests in that Pd under qemu-user.
# Prints the package's file list and size, lintian's output and the search
# order found.
#
# Work folder: build/debian (QUILLO_DEBIAN_DIR); the platform roots come from
# build/platforms, the cache scripts/checks/50-platforms.sh uses.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
source scripts/lib/packages.sh
source scripts/lib/private-apt.sh
source scripts/lib/jobs.sh
# A package of one source file and 188 quick tests: 4 jobs are plenty.
quillo_jobs 4

out=${QUILLO_DEBIAN_DIR:-$top/build/debian}
platforms=$top/build/platforms
foreign=(arm64 armhf)

install_missing build-essential debhelper dh-puredata dpkg-dev fakeroot lintian autopkgtest \
  cmake libgtest-dev python3 puredata-core puredata-dev g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user

failed=0
fail() { echo "debian: FAILED: $*"; failed=1; }

# ------------------------------------------------------------ the version
version=$(sed -n 's/^project(quillo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
debian_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "${debian_version%-*}" != "$version" ]; then
  echo "debian: FAILED: debian/changelog is at $debian_version, CMakeLists.txt's project() at $version"
  exit 1
fi
echo "debian: version $debian_version (project $version)"

# ------------------------------------------------------------ the source copy
mkdir -p "$out"
out=$(cd "$out" && pwd)
name="pd-quillo-$version"
# What git tracks and what is new and not ignored (the work tree as it is);
# without git, the tree less its build folders.
copy_tree() {
  local dest=$1
  rm -rf "$dest"
  mkdir -p "$dest"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
      [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"
    done | xargs -0 cp -P --parents -t "$dest"
  else
    tar -c --exclude='./build*' --exclude=./out --exclude=./.git . | tar -x -C "$dest"
  fi
}

# ------------------------------------------------------------ builds
build_arch() {  # ARCH: build/debian/ARCH/pd-quillo-VERSION -> build/debian/ARCH/*.deb
  local arch=$1 dir="$out/$1" args=(-us -uc -b "-j$jobs")
  rm -rf "$dir"
  mkdir -p "$dir"
  copy_tree "$dir/$name"
  local libs=()
  if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    # Every build dependency serves every architecture (puredata-dev is
    # Multi-Arch: foreign, headers only), so dpkg-checkbuilddeps is content
    # with this machine's and the cross compiler (no -d). What dpkg-shlibdeps
    # needs of the host architecture is its libraries' symbols files: the
    # machine's dpkg knows no arm64 packages (its set-up stays as it is), so
    # libc6 for ARCH and the compiler's run-time libraries (armhf's module
    # needs libgcc_s) come through apt's private state, each unpacked with its
    # DEBIAN/ for debian/rules (PD_QUILLO_HOST_LIBS).
    # A cross build runs no tests at build time (the nocheck profile drops
    # GoogleTest from the build dependencies): its tests are the package
    # tests in that platform's Pd, below.
    args+=(-a "$arch" -Pnocheck)
    local state="$out/apt-$arch" p
    for p in libc6 libgcc-s1 libstdc++6; do
      if [ ! -f "$out/host-$arch/$p/DEBIAN/control" ]; then
        private_apt_init "$state" "$arch" bookworm deb
        rm -rf "$state/debs" "$out/host-$arch/$p"
        mkdir -p "$state/debs" "$out/host-$arch/$p"
        (cd "$state/debs" && private_apt "$state" download -qq "$p")
        dpkg-deb -x "$state"/debs/"${p}"_*.deb "$out/host-$arch/$p"
        dpkg-deb -e "$state"/debs/"${p}"_*.deb "$out/host-$arch/$p/DEBIAN"
      fi
      libs+=("$out/host-$arch/$p")
    done
  fi
  local options="${DEB_BUILD_OPTIONS:-}"
  [ "$arch" = "$(dpkg --print-architecture)" ] || options="$options nocheck"
  (cd "$dir/$name" && PD_QUILLO_HOST_LIBS="${libs[*]}" DEB_BUILD_OPTIONS="${options# }" \
     dpkg-buildpackage "${args[@]}") \
      >"$dir/build.log" 2>&1 || {
    tail -40 "$dir/build.log"
    fail "dpkg-buildpackage ${args[*]} for $arch (log: $dir/build.log)"
    return 1
  }
  deb="$dir/pd-quillo_${debian_version}_$arch.deb"
  [ -f "$deb" ] || { fail "no $deb"; return 1; }
  local tested
  tested=$(grep -E '^[0-9]+% tests passed' "$dir/build.log" | tail -1)
  echo "debian: built $(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
  echo "  dpkg-buildpackage ${args[*]}; Depends: $(dpkg-deb -f "$deb" Depends)"
  echo "  tests at build time (engine unit tests, corpus replay): ${tested:-none (nocheck)}"
}

for arch in amd64 "${foreign[@]}"; do
  build_arch "$arch" || true
done
amd64_deb="$out/amd64/pd-quillo_${debian_version}_amd64.deb"
[ -f "$amd64_deb" ] || { echo "debian: FAILED: no amd64 package, nothing more to check"; exit 1; }

echo
echo "debian: pd-quillo_${debian_version}_amd64.deb"
dpkg-deb -f "$amd64_deb" Package Version Architecture Depends Installed-Size
dpkg-deb -c "$amd64_deb" | awk '{printf "  %s %8s %s\n", $1, $3, $6}'

# ------------------------------------------------------------ source package
# The orig tarball is the tree without debian/, as README.source says.
src="$out/source"
rm -rf "$src"
mkdir -p "$src"
copy_tree "$src/$name"
tar -C "$src" --exclude="$name/debian" -cJf "$src/pd-quillo_$version.orig.tar.xz" "$name"
(cd "$src" && dpkg-source -b "$name") >"$src/source.log" 2>&1 || { cat "$src/source.log"; fail "dpkg-source -b"; }

# ------------------------------------------------------------ lintian
echo
echo "debian: lintian (errors, warnings, info and pedantic tags; overridden ones shown as O:, each with its reason in debian/)"
lint_targets=("$src/pd-quillo_$debian_version.dsc")
for arch in amd64 "${foreign[@]}"; do
  changes="$out/$arch/pd-quillo_${debian_version}_$arch.changes"
  [ -f "$changes" ] && lint_targets+=("$changes")
done
lint_log="$out/lintian.log"
# The verdict from a run that counts errors and warnings not overridden (with
# --show-overrides lintian counts overridden ones too); the listing from a
# run that shows every tag down to pedantic ones, and the overridden ones.
if lintian --fail-on error,warning "${lint_targets[@]}" >"$out/lintian-verdict.log" 2>&1; then
  lint=clean
else
  lint=FAILED
  fail "lintian reports errors or warnings"
  cat "$out/lintian-verdict.log"
fi
lintian --fail-on none --display-info --pedantic --show-overrides "${lint_targets[@]}" \
  >"$lint_log" 2>&1 || true
# Each tag once, with the number of packages it was found in (the three
# binary packages share their overrides).
grep -v -e '^running with root privileges' -e '^N:' "$lint_log" | sort | uniq -c |
  sed -E 's/^ *([0-9]+) (.*)/  \2 (x\1)/; s/ \(x1\)$//' || true
echo "debian: lintian on $(printf '%s ' "${lint_targets[@]##*/}"): $lint"

# ------------------------------------------------------------ installed tests
# What a log of debian/tests/installed-package says: the plain-pd cases as they
# print themselves, then how many integration cases ran in how many files.
summarise_tests() {  # LOG...
  cat "$@" | grep -E '^(installed:|plain:|search order:|search-order:|installed-package:|ok help)' | sed 's/^/  /' || true
  cat "$@" | grep -E '^Ran [0-9]+ tests? in|^OK \(skipped=|^FAILED \(' | awk '
    /^Ran/ { files++; ran += $2 } /skipped=/ { gsub(/[^0-9]/, "", $2); skipped += $2 }
    /^FAILED/ { failed++ }
    END { printf "  integration tests: %d cases in %d files, %d skipped, %d files failed\n",
                 ran, files, skipped, failed }'
}

# Installing into the system changes what every Pd on this machine finds: the
# package is there only for the seconds its tests take, and goes on any exit.
remove_package() {
  if dpkg-query -W -f='${Status}' pd-quillo 2>/dev/null | grep -q 'ok installed'; then
    dpkg -r pd-quillo >/dev/null 2>&1 || true
  fi
}
trap remove_package EXIT
trap 'exit 130' INT TERM HUP

if dpkg-query -W -f='${Status}' pd-quillo 2>/dev/null | grep -q 'ok installed'; then
  echo "debian: pd-quillo is installed already; removing it before the tests"
  remove_package
fi

echo
echo "debian: package tests (debian/tests) against the installed amd64 package"
tests_log="$out/autopkgtest.log"
started=$(date +%s)
rm -rf "$out/autopkgtest"
if autopkgtest --output-dir "$out/autopkgtest" "$amd64_deb" "$out/amd64/$name/" -- null \
     >"$tests_log" 2>&1; then
  tests=ok
else
  tests=FAILED
  fail "the package tests (log: $tests_log)"
fi
# autopkgtest's own log mixes the test's two streams with apt's lines; its
# output folder keeps each stream whole.
summarise_tests "$out/autopkgtest/installed-package-stdout" "$out/autopkgtest/installed-package-stderr"
sed 's/^/  autopkgtest: /' "$out/autopkgtest/summary" 2>/dev/null || true
[ "$tests" = ok ] || tail -60 "$tests_log"

# dpkg -r leaves nothing behind: no file or folder of the package's list is
# left, unless another package owns it too.
if dpkg-query -W -f='${Status}' pd-quillo 2>/dev/null | grep -q 'ok installed'; then
  mapfile -t files < <(dpkg -L pd-quillo)
  dpkg -r pd-quillo >/dev/null
  echo "debian: installed for $(( $(date +%s) - started ))s, then removed"
  left=()
  for f in "${files[@]}"; do
    [ "$f" = /. ] && continue
    if [ -e "$f" ] && ! dpkg -S "$f" >/dev/null 2>&1; then
      left+=("$f")
    fi
  done
  status=$(dpkg-query -W -f='${Status}' pd-quillo 2>/dev/null || echo "no longer listed")
  if [ ${#left[@]} -gt 0 ]; then
    fail "dpkg -r left ${left[*]}"
  elif ! echo "$status" | grep -q 'not-installed\|no longer listed'; then
    fail "after dpkg -r dpkg still knows pd-quillo as: $status"
  else
    echo "debian: dpkg -r removed all ${#files[@]} paths of the package (dpkg: $status)"
  fi
else
  fail "the package was not installed after the package tests"
fi

# ------------------------------------------------------------ other architectures
bash scripts/platforms/fetch.sh "$platforms" >"$out/fetch.log" 2>&1 || {
  tail -20 "$out/fetch.log"; fail "scripts/platforms/fetch.sh"; }
for arch in "${foreign[@]}"; do
  deb="$out/$arch/pd-quillo_${debian_version}_$arch.deb"
  sysroot="$platforms/sysroot-$arch"
  [ -f "$deb" ] && [ -d "$sysroot" ] || { fail "$arch: no package or no root to test it in"; continue; }
  echo
  echo "debian: $(basename "$deb") in Debian 12's Pd for $arch under qemu-user"
  # The platform's root as fetched, linked file by file (the cache stays as it
  # is), with the package unpacked into it as dpkg would install it.
  root="$out/$arch/root"
  rm -rf "$root"
  cp -al "$sysroot" "$root"
  dpkg-deb -x "$deb" "$root"
  case "$arch" in
    arm64) pd="qemu-aarch64 -L $root $root/usr/lib/puredata/bin/pd" ;;
    armhf) pd="qemu-arm -L $root $root/usr/lib/puredata/bin/pd" ;;
  esac
  log="$out/$arch/tests.log"
  if (cd "$out/$arch/$name" && PD_QUILLO_ROOT="$root" QUILLO_PD="$pd" \
        sh debian/tests/installed-package) >"$log" 2>&1; then
    echo "debian: $arch: package tests ok"
  else
    tail -60 "$log"
    fail "$arch: package tests (log: $log)"
  fi
  summarise_tests "$log"
done

echo
echo "debian: $([ $failed = 0 ] && echo ok || echo FAILED)"
exit $failed
