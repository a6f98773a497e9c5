#!/usr/bin/env bash
# Builds Pd 0.55.2 from Debian 13's source package, twice: the usual single
# precision Pd and pd64 (--with-floatsize=64), each with its libpd, into
#   ROOT/0.55.2-32/   bin/pd, include/puredata/, lib/libpd.so, lib/libpd.a
#   ROOT/0.55.2-64/   bin/pd64, include/puredata/, lib/libpd.so, lib/libpd.a
#   ROOT/0.55.2-libpd-upstream/   lib/libpd.so, lib/libpd.a, include/: libpd
#                     as upstream's own libpd/Makefile builds it (PDINSTANCE,
#                     -ffast-math, -Wl,-Bsymbolic), as many apps take it
# ROOT is the first argument (default: build-pd/ at the top of the tree). A
# prefix that is already complete is kept; delete it to build it again.
#
# The source comes through apt with a private state (scripts/lib/private-apt.sh),
# from the archive the machine's own apt configuration names.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
root=$(realpath -m "${1:-$top/build-pd}")
version=0.55.2
cores=$(nproc)
jobs=${QUILLO_JOBS:-$(( cores < 6 ? cores : 6 ))}

source "$top/scripts/lib/packages.sh"
source "$top/scripts/lib/private-apt.sh"

complete() { [ -f "$1/.quillo-complete" ]; }

if complete "$root/$version-32" && complete "$root/$version-64" &&
   complete "$root/$version-libpd-upstream"; then
  echo "build-pd: Pd $version single and double precision and upstream's libpd already in $root"
  exit 0
fi

install_missing dpkg-dev autoconf automake libtool gettext make gcc

# The source tree, unpacked once (Debian's patches applied by dpkg-source).
src="$root/src/puredata-$version"
if [ ! -f "$src/configure.ac" ]; then
  mkdir -p "$root/src"
  private_apt_init "$root/apt" amd64 trixie deb-src
  # Whichever Debian revision of 0.55.2 trixie has (a point release may add one).
  (cd "$root/src" && private_apt "$root/apt" source --download-only puredata)
  local_dsc=$(ls "$root/src"/puredata_"$version"+*.dsc 2>/dev/null | sort -V | tail -n 1 || true)
  if [ -z "$local_dsc" ]; then
    echo "build-pd: Debian 13 no longer has puredata $version:" \
         "$(ls "$root/src"/*.dsc 2>/dev/null)" >&2
    exit 1
  fi
  rm -rf "$src"
  (cd "$root/src" && dpkg-source --no-check -x "$local_dsc" "puredata-$version")
fi

build_one() {
  local floatsize=$1 prefix="$root/$version-$1"
  if complete "$prefix"; then
    echo "build-pd: $prefix already built"
    return 0
  fi
  local work="$root/work-$floatsize" started
  started=$(date +%s)
  rm -rf "$work" "$prefix"
  cp -a "$src" "$work"
  local options=(--prefix="$prefix" --disable-alsa --disable-jack --disable-portaudio
                 --disable-portmidi --disable-locales --enable-libpd --enable-libpd-utils)
  if [ "$floatsize" = 64 ]; then
    # As Debian's own rules build pd64: double precision, its own extension.
    options+=(--with-floatsize=64 --with-deken-cpu=amd64
              --with-external-extension=linux-amd64-64.so)
  fi
  echo "build-pd: building Pd $version, $floatsize-bit floats, into $prefix"
  (
    cd "$work"
    ./autogen.sh >"$work/autogen.log" 2>&1
    ./configure "${options[@]}" >"$work/configure.log" 2>&1
    make -j"$jobs" >"$work/make.log" 2>&1
    make install >"$work/install.log" 2>&1
  ) || { echo "build-pd: building $prefix failed; logs in $work" >&2; return 1; }
  # A header folder the compiler can be pointed at, whatever the Debian patch named it.
  [ -f "$prefix/include/puredata/m_pd.h" ] || [ -f "$prefix/include/pd/m_pd.h" ] || {
    echo "build-pd: no m_pd.h installed under $prefix/include" >&2; return 1; }
  [ -f "$prefix/include/puredata/m_pd.h" ] || ln -s pd "$prefix/include/puredata"
  rm -rf "$work"
  echo "$(( $(date +%s) - started ))" >"$prefix/.quillo-complete"
  echo "build-pd: $prefix built in $(cat "$prefix/.quillo-complete") s"
}

build_upstream_libpd() {
  local prefix="$root/$version-libpd-upstream" work="$root/work-libpd-upstream" started
  if complete "$prefix"; then
    echo "build-pd: $prefix already built"
    return 0
  fi
  started=$(date +%s)
  rm -rf "$work" "$prefix"
  cp -a "$src" "$work"
  echo "build-pd: building libpd $version with upstream's libpd/Makefile into $prefix"
  make -C "$work/libpd" -j"$jobs" >"$work/make.log" 2>&1 ||
    { echo "build-pd: building $prefix failed; log in $work/make.log" >&2; return 1; }
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work/libpd/libpd.so" "$work/libpd/libpd.a" "$prefix/lib/"
  cp "$work"/src/*.h "$prefix/include/"
  rm -rf "$work"
  echo "$(( $(date +%s) - started ))" >"$prefix/.quillo-complete"
  echo "build-pd: $prefix built in $(cat "$prefix/.quillo-complete") s"
}

build_one 32
build_one 64
build_upstream_libpd
