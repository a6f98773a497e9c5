#!/usr/bin/env bash
# Builds (or fetches) the Pds the checks run, each into its own prefix under
# ROOT, and keeps them there:
#
#   build-pd.sh [ROOT] [VERSION...]      VERSION: 0.55.2 (the default), 0.57.0, 0.51.4
#
#   0.55.2  Debian 13's source package, Debian's patches applied:
#     ROOT/0.55.2-32/   bin/pd, include/puredata/, lib/libpd.so, lib/libpd.a
#     ROOT/0.55.2-64/   bin/pd64, include/puredata/, lib/libpd.so, lib/libpd.a
#     ROOT/0.55.2-libpd-upstream/   lib/libpd.so, lib/libpd.a, include/: libpd
#                       as upstream's own libpd/Makefile builds it (PDINSTANCE,
#                       -ffast-math, -Wl,-Bsymbolic), as many apps take it
#   0.57.0  the upstream tarball of the source package in Debian's development
#           suite (sid), checked against the SHA256 of its Sources index and
#           built with upstream's autotools as it stands (sid's Debian
#           packaging tarball is not needed, and is not always there):
#     ROOT/0.57.0-32/   bin/pd, include/pd/, lib/libpd.so, lib/libpd.a
#     ROOT/0.57.0-64/   bin/pd64, include/pd/, lib/libpd.so, lib/libpd.a
#   0.51.4  Debian 11's puredata-core binary package, unpacked as it is (it
#           runs on Debian 12; no headers, no libpd):
#     ROOT/0.51.4-32/   bin/pd (a link to usr/lib/puredata/bin/pd)
#
# ROOT defaults to build/pd/ at the top of the tree. A prefix that is already
# complete (its .quillo-complete holds the seconds it took) is kept; delete it
# to build it again. Everything missing is built side by side under one GNU
# make job server of QUILLO_JOBS jobs (default: the cores, at most 6), so two
# builds at once share the jobs rather than take them twice; run from a make
# (with '+'), the script takes its jobs from that make's job server.
#
# Sources and packages come through apt with a private state per suite
# (scripts/lib/private-apt.sh), from the archive the machine's own apt
# configuration names.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
script="$top/scripts/pd/build-pd.sh"
source "$top/scripts/lib/jobs.sh"
quillo_jobs 6

source "$top/scripts/lib/packages.sh"
source "$top/scripts/lib/private-apt.sh"

complete() { [ -f "$1/.quillo-complete" ]; }
finish() {  # prefix, start time
  echo "$(( $(date +%s) - $2 ))" >"$1/.quillo-complete"
  echo "build-pd: $1 ready in $(cat "$1/.quillo-complete") s"
}

# What each version consists of, in the order they depend on each other.
pieces_of() {
  case $1 in
    0.55.2) echo "src-0.55.2 0.55.2-32 0.55.2-64 0.55.2-libpd-upstream" ;;
    0.57.0) echo "src-0.57.0 0.57.0-32 0.57.0-64" ;;
    0.51.4) echo "0.51.4-32" ;;
    *) echo "build-pd: no recipe for Pd $1 (0.51.4, 0.55.2, 0.57.0)" >&2; return 1 ;;
  esac
}

# make for a Pd build: inside the job server (when the pieces run under one),
# it takes its jobs from there; alone, QUILLO_JOBS of them.
pd_make() {
  if [[ "${MAKEFLAGS:-}" == *jobserver* ]]; then
    make "$@"
  else
    make -j"$jobs" "$@"
  fi
}

apt_cache() {  # private state folder, apt-cache arguments...
  local dir=$1 options; shift
  mapfile -t options < <(private_apt_options "$dir" "$(cat "$dir/arch")")
  apt-cache "${options[@]}" "$@"
}

# ---------------------------------------------------------------- sources

# Debian 13's source package, Debian's patches applied (dpkg-source).
src_debian_0552() {
  local version=0.55.2 src="$root/src/puredata-0.55.2"
  [ -f "$src/configure.ac" ] && return 0
  mkdir -p "$root/src"
  private_apt_init "$root/apt" amd64 trixie deb-src
  # Whichever Debian revision of 0.55.2 trixie has (a point release may add one).
  (cd "$root/src" && private_apt "$root/apt" source --download-only puredata)
  local local_dsc
  local_dsc=$(ls "$root/src"/puredata_"$version"+*.dsc 2>/dev/null | sort -V | tail -n 1 || true)
  if [ -z "$local_dsc" ]; then
    echo "build-pd: Debian 13 no longer has puredata $version:" \
         "$(ls "$root/src"/*.dsc 2>/dev/null)" >&2
    exit 1
  fi
  rm -rf "$src"
  (cd "$root/src" && dpkg-source --no-check -x "$local_dsc" "puredata-$version")
}

# The upstream tarball of sid's source package, alone: apt keeps what it
# fetched even when the .dsc or the Debian tarball is missing, and the
# tarball is checked here against the SHA256 the Sources index gives.
src_upstream() {
  local version=$1 suite=$2 src="$root/src/puredata-$1"
  [ -f "$src/configure.ac" ] && return 0
  local apt="$root/apt-$suite" dl="$root/src/dl-$version"
  private_apt_init "$apt" amd64 "$suite" deb-src
  local debver
  debver=$(apt_cache "$apt" showsrc puredata | awk '/^Version: /{print $2}' |
           grep -E "^$version([+~-]|$)" | sort -V | tail -n 1 || true)
  if [ -z "$debver" ]; then
    echo "build-pd: $suite has no puredata $version (it has:" \
         "$(apt_cache "$apt" showsrc puredata | awk '/^Version: /{printf "%s ", $2}'))" >&2
    exit 1
  fi
  # 'FILE SIZE SHA256:HASH' of the upstream tarball, from the Sources index.
  local line file sha
  line=$(private_apt "$apt" --print-uris source "puredata=$debver" 2>/dev/null |
         grep -E "\.orig\.tar\.[a-z0-9]+' " | head -n 1)
  file=$(awk '{print $2}' <<<"$line")
  sha=$(awk '{print $4}' <<<"$line"); sha=${sha#SHA256:}
  if [ -z "$file" ] || [ ${#sha} -ne 64 ]; then
    echo "build-pd: no upstream tarball with a SHA256 listed for puredata $debver" >&2
    exit 1
  fi
  mkdir -p "$dl"
  if ! (cd "$dl" && echo "$sha  $file" | sha256sum --quiet -c - >/dev/null 2>&1); then
    # The whole source package is asked for; a missing .dsc or Debian
    # tarball makes apt fail, the upstream tarball stays.
    (cd "$dl" && private_apt "$apt" source --download-only "puredata=$debver") ||
      echo "build-pd: (apt could not fetch all of puredata $debver; the upstream tarball is enough)"
    (cd "$dl" && echo "$sha  $file" | sha256sum --quiet -c -) || {
      echo "build-pd: $dl/$file is missing or its SHA256 is not $sha" >&2; exit 1; }
  fi
  local unpack="$root/src/unpack-$version"
  rm -rf "$unpack" "$src"
  mkdir -p "$unpack"
  tar -xf "$dl/$file" -C "$unpack"
  local inner
  inner=$(find "$unpack" -mindepth 1 -maxdepth 1 -type d)
  [ -f "$inner/configure.ac" ] || { echo "build-pd: $file holds no configure.ac" >&2; exit 1; }
  mv "$inner" "$src"
  rm -rf "$unpack"
  echo "build-pd: puredata $debver upstream source (SHA256 $sha) in $src"
}

# ---------------------------------------------------------------- builds

build_autotools() {  # version, floatsize, extra configure options...
  local version=$1 floatsize=$2; shift 2
  local prefix="$root/$version-$floatsize" src="$root/src/puredata-$version"
  complete "$prefix" && { echo "build-pd: $prefix already built"; return 0; }
  local work="$root/work-$version-$floatsize" started
  started=$(date +%s)
  rm -rf "$work" "$prefix"
  cp -a "$src" "$work"
  local options=(--prefix="$prefix" --disable-alsa --disable-jack --disable-portaudio
                 --disable-portmidi --disable-locales --enable-libpd --enable-libpd-utils "$@")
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
    pd_make >"$work/make.log" 2>&1
    make install >"$work/install.log" 2>&1
  ) || { echo "build-pd: building $prefix failed; logs in $work" >&2; return 1; }
  # Debian's patch puts the headers into include/puredata, upstream into include/pd.
  [ -f "$prefix/include/puredata/m_pd.h" ] || [ -f "$prefix/include/pd/m_pd.h" ] || {
    echo "build-pd: no m_pd.h installed under $prefix/include" >&2; return 1; }
  rm -rf "$work"
  finish "$prefix" "$started"
}

build_upstream_libpd() {  # version
  local version=$1
  local prefix="$root/$version-libpd-upstream" work="$root/work-$version-libpd-upstream" started
  complete "$prefix" && { echo "build-pd: $prefix already built"; return 0; }
  started=$(date +%s)
  rm -rf "$work" "$prefix"
  cp -a "$root/src/puredata-$version" "$work"
  echo "build-pd: building libpd $version with upstream's libpd/Makefile into $prefix"
  pd_make -C "$work/libpd" >"$work/make.log" 2>&1 ||
    { echo "build-pd: building $prefix failed; log in $work/make.log" >&2; return 1; }
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work/libpd/libpd.so" "$work/libpd/libpd.a" "$prefix/lib/"
  cp "$work"/src/*.h "$prefix/include/"
  rm -rf "$work"
  finish "$prefix" "$started"
}

# A Debian binary package of Pd from an older suite, unpacked (no install).
fetch_debian_binary() {  # version, suite
  local version=$1 suite=$2 prefix="$root/$1-32"
  complete "$prefix" && { echo "build-pd: $prefix already unpacked"; return 0; }
  local apt="$root/apt-$suite" started
  started=$(date +%s)
  private_apt_init "$apt" amd64 "$suite" deb
  local debver
  debver=$(apt_cache "$apt" madison puredata-core | awk -F'|' '{gsub(/ /, "", $2); print $2}' |
           grep -E "^$version([+~-]|$)" | sort -V | tail -n 1 || true)
  [ -n "$debver" ] || { echo "build-pd: $suite has no puredata-core $version" >&2; return 1; }
  local dl="$root/src/dl-$version"
  mkdir -p "$dl"
  (cd "$dl" && private_apt "$apt" download "puredata-core=$debver")
  local deb
  deb=$(ls "$dl"/puredata-core_*_amd64.deb | head -n 1)
  rm -rf "$prefix"
  mkdir -p "$prefix/bin"
  dpkg-deb -x "$deb" "$prefix"
  ln -s ../usr/lib/puredata/bin/pd "$prefix/bin/pd"
  # Its libraries (ALSA, JACK, PortAudio) are those Debian 12's own Pd takes.
  local missing
  missing=$(ldd "$prefix/usr/lib/puredata/bin/pd" | awk '/not found/{print $1}')
  if [ -n "$missing" ]; then
    echo "build-pd: Pd $version lacks $missing; installing what its package depends on"
    local group alternatives installed p
    while IFS= read -r group; do
      installed=0
      IFS='|' read -ra alternatives <<<"$group"
      for p in "${alternatives[@]}"; do
        p=$(awk '{print $1}' <<<"$p")
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" &&
          installed=1
      done
      [ "$installed" = 1 ] || install_missing "$(awk '{print $1}' <<<"${alternatives[0]}")"
    done < <(dpkg-deb -f "$deb" Depends | tr ',' '\n')
  fi
  "$prefix/bin/pd" -version 2>&1 | grep -q "Pd-$version" || {
    echo "build-pd: $prefix/bin/pd does not run as Pd $version" >&2; return 1; }
  finish "$prefix" "$started"
}

piece() {
  case $1 in
    src-0.55.2) src_debian_0552 ;;
    src-0.57.0) src_upstream 0.57.0 sid ;;
    0.55.2-32) build_autotools 0.55.2 32 ;;
    0.55.2-64) build_autotools 0.55.2 64 ;;
    0.55.2-libpd-upstream) build_upstream_libpd 0.55.2 ;;
    0.57.0-32) build_autotools 0.57.0 32 --disable-oss ;;
    0.57.0-64) build_autotools 0.57.0 64 --disable-oss ;;
    0.51.4-32) fetch_debian_binary 0.51.4 bullseye ;;
    *) echo "build-pd: unknown piece $1" >&2; return 1 ;;
  esac
}

# One piece, run by the job server's makefile.
if [ "${1:-}" = --piece ]; then
  root=$2
  piece "$3"
  exit
fi

root=$(realpath -m "${1:-$top/build/pd}")
shift || true
versions=("$@")
[ ${#versions[@]} -gt 0 ] || versions=(0.55.2)

wanted=()
for v in "${versions[@]}"; do
  for p in $(pieces_of "$v"); do
    case $p in
      src-*) ;;
      *) complete "$root/$p" || wanted+=("$p") ;;
    esac
  done
done
if [ ${#wanted[@]} -eq 0 ]; then
  echo "build-pd: Pd ${versions[*]} already in $root"
  exit 0
fi

install_missing dpkg-dev autoconf automake libtool gettext make gcc
mkdir -p "$root"

# Every missing piece, its source first, under one job server: this one's,
# or that of the make that runs this script (scripts/checks/60-pd-versions.sh).
makefile="$root/.pieces-$(IFS=-; echo "${versions[*]}").mk"
{
  echo ".PHONY: all"
  printf 'all:'; printf ' %s' "${wanted[@]}"; echo
  for p in "${wanted[@]}"; do
    v=${p%%-*}
    dep=""
    [[ " $(pieces_of "$v") " == *" src-$v "* ]] && dep="src-$v"
    printf '.PHONY: %s\n%s: %s\n\t+@bash %q --piece %q %s\n' "$p" "$p" "$dep" "$script" "$root" "$p"
  done
  for v in "${versions[@]}"; do
    if [[ " $(pieces_of "$v") " == *" src-$v "* ]]; then
      printf '.PHONY: src-%s\nsrc-%s:\n\t+@bash %q --piece %q src-%s\n' "$v" "$v" "$script" "$root" "$v"
    fi
  done
} >"$makefile"
started=$(date +%s)
if [[ "${MAKEFLAGS:-}" == *jobserver* ]]; then
  make -f "$makefile" -k --no-print-directory all
  echo "build-pd: Pd ${versions[*]} ready in $root after $(( $(date +%s) - started )) s"
else
  unset MAKEFLAGS MFLAGS
  make -f "$makefile" -j"$jobs" -k --no-print-directory all
  echo "build-pd: Pd ${versions[*]} ready in $root after $(( $(date +%s) - started )) s" \
       "($jobs jobs)"
fi
