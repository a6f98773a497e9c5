# Sourced by the project's scripts: installs Debian packages that are missing.
#   install_missing PACKAGE...
# Asks apt only for what dpkg does not already have, runs 'apt-get update' at
# most once per process, and waits for a dpkg lock held by another install.

quillo_apt_updated=${quillo_apt_updated:-0}

install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "setup: installing ${missing[*]}"
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  local lock=(-o DPkg::Lock::Timeout=900)
  if [ "$quillo_apt_updated" != 1 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${lock[@]}" update -qq
    quillo_apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${lock[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}"
}
