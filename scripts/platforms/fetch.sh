#!/usr/bin/env bash
# Real Pd for every platform quillo~ is built for (cmake/platforms.txt), into
# one cache folder:
#   - the Linux platforms built by a cross toolchain (arm64, armhf, i386,
#     s390x; each row's name is Debian's architecture): Debian 12's puredata-core and the
#     libraries it needs (libc6 and libstdc++6 among them), fetched with apt's
#     private state (scripts/lib/private-apt.sh) and unpacked into a sysroot;
#   - Windows amd64: Pd 0.53.1 built from Debian 12's source package with
#     mingw-w64 (dummy audio and MIDI), run under wine64 in a prefix of its own.
#   - for arm64 and armhf also Debian 12's Google Benchmark (DIR/benchmark-ARCH),
#     so that the tree's default build, benchmarks and all, is built for them;
# and for each a launcher that runs that Pd from this machine:
#   DIR/bin/pd-arm64 ... pd-armhf, pd-i386, pd-s390x, pd-windows, and pd-amd64
#   (this machine's own /usr/bin/pd).
#
#   bash scripts/platforms/fetch.sh [DIR]     # default DIR: build/platforms
#
# A second run finds everything in DIR and starts at once; delete DIR/sysroot-ARCH
# or DIR/pd-windows to fetch or build that one again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
source "$top/scripts/lib/packages.sh"
source "$top/scripts/lib/private-apt.sh"
source "$top/scripts/lib/platforms.sh"
source "$top/scripts/lib/jobs.sh"
quillo_jobs 4

dir=${1:-$top/build/platforms}
mkdir -p "$dir/bin"
dir=$(cd "$dir" && pwd)
linux_arches=()
for name in $(quillo_platforms); do
  if [ "$(quillo_platform "$name" system)" = Linux ] && [ "$(quillo_platform "$name" toolchain)" != - ]; then
    linux_arches+=("$name")
  fi
done

install_missing qemu-user wine64 g++-mingw-w64-x86-64 dpkg-dev xz-utils make

# ------------------------------------------------------------ Linux sysroots

# Every package puredata-core needs, down to libc6 (Depends and Pre-Depends
# only, the first choice of each alternative: libjack-jackd2-0, not libjack0).
pd_packages() {
  local state=$1 options
  mapfile -t options < <(private_apt_options "$state" "$(cat "$state/arch")")
  apt-cache "${options[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts \
      --no-breaks --no-replaces --no-enhances puredata-core |
    grep -v -E '^[[:space:]]|^<' | grep -v -x libjack0 | sort -u
}

fetch_sysroot() {
  local arch=$1 sysroot="$dir/sysroot-$1" state="$dir/apt-$1"
  if [ -f "$sysroot/.complete" ]; then
    return 0
  fi
  echo "fetch: Debian 12's Pd for $arch"
  rm -rf "$sysroot"
  private_apt_init "$state" "$arch" bookworm deb
  local packages debs
  mapfile -t packages < <(pd_packages "$state")
  mkdir -p "$state/debs"
  (cd "$state/debs" && private_apt "$state" download -qq "${packages[@]}")
  for deb in "$state"/debs/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
  done
  [ -x "$sysroot/usr/lib/puredata/bin/pd" ] || { echo "fetch: no pd in $sysroot" >&2; exit 1; }
  # Debian 12 merges /lib into /usr/lib on a real system; the loader looks in both.
  printf '%s\n' "${packages[@]}" >"$sysroot/.complete"
}

# Launcher: runs that architecture's pd with its own libraries.
write_linux_launcher() {
  local arch=$1 sysroot="$dir/sysroot-$1" runner emulator multiarch
  emulator=$(quillo_platform "$arch" emulator)
  multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  case "$emulator" in
    qemu-*) runner="$emulator -L \"$sysroot\"" ;;
    ld-linux.so.2)  # this machine runs that code itself, through the target's own loader
      runner="\"$sysroot/lib/ld-linux.so.2\" --library-path \"$sysroot/lib/$multiarch:$sysroot/usr/lib/$multiarch\"" ;;
    *) echo "fetch: no way to run $arch's Pd (emulator '$emulator')" >&2; exit 1 ;;
  esac
  cat >"$dir/bin/pd-$arch" <<EOF
#!/bin/sh
# Debian 12's Pd for $arch (written by scripts/platforms/fetch.sh)
exec $runner "$sysroot/usr/lib/puredata/bin/pd" "\$@"
EOF
  chmod +x "$dir/bin/pd-$arch"
}

for arch in "${linux_arches[@]}"; do
  fetch_sysroot "$arch"
  write_linux_launcher "$arch"
done

# (CMakePresets.json's arm64 and armhf presets build the benchmarks against these.)
for arch in arm64 armhf; do
  if [ ! -f "$dir/benchmark-$arch/.complete" ]; then
    echo "fetch: Debian 12's Google Benchmark for $arch"
    rm -rf "$dir/benchmark-$arch" "$dir/apt-$arch/benchmark"
    mkdir -p "$dir/apt-$arch/benchmark"
    (cd "$dir/apt-$arch/benchmark" &&
       private_apt "$dir/apt-$arch" download -qq libbenchmark-dev libbenchmark1debian)
    for deb in "$dir/apt-$arch"/benchmark/*.deb; do
      dpkg-deb -x "$deb" "$dir/benchmark-$arch"
    done
    touch "$dir/benchmark-$arch/.complete"
  fi
done

cat >"$dir/bin/pd-amd64" <<'EOF'
#!/bin/sh
# This machine's own Pd (Debian 12, amd64)
exec /usr/bin/pd "$@"
EOF
chmod +x "$dir/bin/pd-amd64"

# ------------------------------------------------------------ Windows

windows="$dir/pd-windows"
if [ ! -f "$windows/bin/.complete" ]; then
  echo "fetch: building Pd 0.53.1 for Windows from Debian's source package"
  state="$dir/apt-source"
  private_apt_init "$state" amd64 bookworm deb-src
  rm -rf "$windows"
  mkdir -p "$windows/download"
  (cd "$windows/download" && private_apt "$state" source --download-only -qq puredata)
  dsc=$(ls "$windows"/download/puredata_0.53.1*.dsc)
  dpkg-source --no-check -x "$dsc" "$windows/source" >/dev/null
  # As Pd's release builds: -ffast-math (also at the link, so the start-up
  # code sets flush-to-zero and denormals-are-zero, as Linux Pd runs) but
  # finite math kept; HAVE_UNISTD_H, without which Pd warns that it cannot
  # honour -nrt; dummy audio and MIDI, which headless runs need.
  build=(-C "$windows/source/src" -f makefile.mingw
         CC=x86_64-w64-mingw32-gcc CXX=x86_64-w64-mingw32-g++
         WINDRES=x86_64-w64-mingw32-windres
         PASRC=s_audio_dummy.c PMSRC=s_midi_dummy.c ASIOSRC=
         "ARCH_CFLAGS=-DPD -DPD_INTERNAL -DWINVER=0x0502 -DUSEAPI_DUMMY -DHAVE_UNISTD_H -mms-bitfields"
         "MORECFLAGS=-O3 -ffast-math -fno-finite-math-only -funroll-loops -fomit-frame-pointer"
         "LDFLAGS=-ffast-math"
         "LIBS=-lm -lws2_32 -lwinmm -lole32 -Wl,-Bstatic -lpthread -Wl,-Bdynamic -static-libgcc -static-libstdc++"
         "STRIP=x86_64-w64-mingw32-strip --strip-unneeded")
  # pd.com links the import library that the pd.dll step writes: one after the other.
  make "${build[@]}" -j"$jobs" ../bin/pd.dll >"$windows/build.log" 2>&1 &&
    make "${build[@]}" ../bin/pd.com >>"$windows/build.log" 2>&1 ||
    { tail -30 "$windows/build.log" >&2; echo "fetch: the Windows Pd build failed" >&2; exit 1; }
  mkdir -p "$windows/bin"
  cp "$windows/source/bin/pd.dll" "$windows/source/bin/pd.com" "$windows/bin/"
  touch "$windows/bin/.complete"
fi

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
# The wineserver and wine's own services are started apart, with no output of
# their own (started by a Pd run they would keep that run's output open after
# Pd quits), and a fresh wineserver gets one Pd run before any other (first
# runs side by side can hang).
cat >"$dir/bin/pd-windows" <<EOF
#!/bin/sh
# Pd 0.53.1 for Windows (built by scripts/platforms/fetch.sh) under wine64
export WINEPREFIX="$dir/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
(
  flock 9
  if "$wineserver" -p600 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
    "$wine" "$windows/bin/pd.com" -nogui -noaudio -noprefs -nrt -batch -send "pd quit" \
      </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$dir/wine/.start-lock"
exec "$wine" "$windows/bin/pd.com" "\$@"
EOF
chmod +x "$dir/bin/pd-windows"

# Wine: a prefix of its own, a wineserver that stays up (Pd runs started side
# by side before it is up can hang; it ends 10 minutes after the last run) and
# one Pd run to warm it.
export WINEPREFIX="$dir/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$dir/wine/system.reg" ]; then
  echo "fetch: a wine prefix for Pd"
  "$wine" wineboot -i >/dev/null 2>&1
fi
# (it exits non-zero when one is up already)
"$wineserver" -p600 </dev/null >/dev/null 2>&1 || true
"$dir/bin/pd-windows" -nogui -noaudio -noprefs -nrt -batch -stderr -version >/dev/null 2>&1 || true

for p in amd64 "${linux_arches[@]}" windows; do
  version=$("$dir/bin/pd-$p" -nogui -noaudio -noprefs -nrt -batch -stderr -version 2>&1 |
            tr -d '\r' | grep -m1 -o 'Pd-[0-9.]*[^ ]*' || true)
  [ -n "$version" ] || { echo "fetch: $dir/bin/pd-$p does not run" >&2; exit 1; }
  printf 'fetch: pd-%-8s %s\n' "$p" "$version"
done
