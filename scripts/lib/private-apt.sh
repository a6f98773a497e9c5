# Sourced by the project's scripts: apt with a private state, for packages of
# another architecture or another Debian release, without touching the
# machine's own dpkg set-up. The archive is the one the machine's own apt
# configuration names; no address is written into the project.
#
#   private_apt_init DIR ARCH SUITE TYPES   # e.g. DIR amd64 trixie deb-src
#   private_apt DIR ARGS...                 # e.g. private_apt DIR download puredata-core
#
# DIR keeps the lists and the cache, so a second run needs no network.

# The first archive URI of the machine's apt sources (deb822 or one-line form).
machine_archive_uri() {
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri=$(grep -h -E '^URIs:' /etc/apt/sources.list.d/*.sources | grep -v -- '-security' |
          head -n 1 | awk '{print $2}')
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(grep -E '^deb(-src)?[[:space:]]' /etc/apt/sources.list | grep -v -- '-security' |
          head -n 1 | sed -E 's/^deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\3/')
  fi
  [ -n "$uri" ] || { echo "private-apt: no archive found in the machine's apt sources" >&2; return 1; }
  printf '%s\n' "$uri"
}

private_apt_options() {
  local dir=$1 arch=$2
  printf '%s\n' -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" \
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" \
    -o "Dir::State::status=$dir/status" -o "Dir::Etc::sourcelist=$dir/sources.list" \
    -o "Dir::Etc::sourceparts=$dir/empty" -o "Dir::Etc::preferencesparts=$dir/empty" \
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root"
}

private_apt_init() {
  local dir=$1 arch=$2 suite=$3 types=$4
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/empty"
  [ -f "$dir/status" ] || : >"$dir/status"
  printf '%s\n' "$arch" >"$dir/arch"
  if [ ! -f "$dir/sources.list" ] || ! compgen -G "$dir/lists/*_Packages" >/dev/null &&
     ! compgen -G "$dir/lists/*_Sources" >/dev/null; then
    local uri
    uri=$(machine_archive_uri) || return 1
    printf '%s [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
      "$types" "$uri" "$suite" >"$dir/sources.list"
    local options
    mapfile -t options < <(private_apt_options "$dir" "$arch")
    apt-get "${options[@]}" update -qq
  fi
}

private_apt() {
  local dir=$1; shift
  local options
  mapfile -t options < <(private_apt_options "$dir" "$(cat "$dir/arch")")
  apt-get "${options[@]}" "$@"
}
