#!/usr/bin/env bash
# Installs what building and testing quillo~ needs on a Debian machine.
# Quick when everything is already there: apt is consulted only for what is missing.
set -euo pipefail
source "$(dirname "$0")/lib/packages.sh"

install_missing \
  puredata-core puredata-dev puredata-utils \
  cmake g++ make pkg-config \
  googletest libgtest-dev libbenchmark-dev \
  clang libclang-rt-14-dev valgrind \
  python3 zip unzip
