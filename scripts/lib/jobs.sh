# How many jobs the builds and tests run side by side (sourced).
#   quillo_jobs [CAP]   sets jobs: QUILLO_JOBS, else this machine's processors
#                       (at most CAP), and exports it as QUILLO_JOBS, so every
#                       script and test run from here takes the same
quillo_jobs() {
  jobs=${QUILLO_JOBS:-}
  if [ -z "$jobs" ]; then
    jobs=$(nproc)
    if [ -n "${1:-}" ] && [ "$jobs" -gt "$1" ]; then jobs=$1; fi
  fi
  case "$jobs" in
    ''|*[!0-9]*|0) echo "QUILLO_JOBS is '$jobs': a number of jobs, 1 or more" >&2; exit 2 ;;
  esac
  export QUILLO_JOBS=$jobs
}
