#!/usr/bin/env bash
# Installs, on a Debian machine, what quillo~ needs: apt is asked only for what
# is missing, so a second run is quick.
#
#   bash scripts/setup.sh          # to build and use it: Pd with its GUI, CMake, a compiler
#   bash scripts/setup.sh --dev    # also what the tests, benchmarks and fuzzer need
set -euo pipefail
source "$(dirname "$0")/lib/packages.sh"

# puredata-gui brings python3 along, which the demo draws its picture with.
user_packages=(
  puredata-core puredata-gui puredata-dev puredata-utils
  cmake g++ make pkg-config
)
# The test suite (GoogleTest, Pd's GUI under a virtual X display with a
# screenshot), the benchmarks, the fuzzer and sanitizers (clang), the memory
# checker, the package archives, and the Debian package (built with debhelper
# and dh-puredata, checked by lintian, its tests run by autopkgtest).
dev_packages=(
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  xvfb x11-utils x11-apps
  python3 zip unzip
  build-essential debhelper dh-puredata dpkg-dev fakeroot lintian autopkgtest
)

case "${1:-}" in
  "") install_missing "${user_packages[@]}" ;;
  --dev) install_missing "${user_packages[@]}" "${dev_packages[@]}" ;;
  *) echo "usage: bash scripts/setup.sh [--dev]" >&2; exit 2 ;;
esac
