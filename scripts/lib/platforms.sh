# The platform table, cmake/platforms.txt, for the scripts (sourced):
#   quillo_platforms              the names of the rows a preset builds, in order
#   quillo_platform NAME COLUMN   one column of a row (name preset system processor
#                                 float toolchain module deken emulator)
#   quillo_preset_dir PRESET      the folder the preset builds in (CMakePresets.json):
#                                 build/ for default, build/PRESET for the others
quillo_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
quillo_platform_table=$quillo_top/cmake/platforms.txt

quillo_platforms() {
  awk '!/^#/ && NF && $2 != "-" { print $1 }' "$quillo_platform_table"
}

quillo_platform() {
  local column
  case "$2" in
    name) column=1 ;; preset) column=2 ;; system) column=3 ;; processor) column=4 ;;
    float) column=5 ;; toolchain) column=6 ;; module) column=7 ;; deken) column=8 ;;
    emulator) column=9 ;;
    *) echo "quillo_platform: no column '$2' in $quillo_platform_table" >&2; return 1 ;;
  esac
  local value
  value=$(awk -v name="$1" -v column="$column" '!/^#/ && $1 == name { print $column; exit }' \
            "$quillo_platform_table")
  [ -n "$value" ] || { echo "quillo_platform: no row '$1' in $quillo_platform_table" >&2; return 1; }
  echo "$value"
}

quillo_preset_dir() {
  if [ "$1" = default ]; then echo "$quillo_top/build"; else echo "$quillo_top/build/$1"; fi
}
