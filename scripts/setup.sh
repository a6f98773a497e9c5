#!/usr/bin/env bash
# Installs what building and testing quillo~ needs on a Debian machine.
# Quick when everything is already there: apt is consulted only for what is missing.
set -euo pipefail

packages=(
  puredata-core puredata-dev puredata-utils
  cmake g++ make pkg-config
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  python3 zip unzip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
