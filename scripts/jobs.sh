# jobs.sh, sourced by the scripts that build: set_jobs NAME sets jobs to
# $JOBS (a number from 1 up; anything else ends the script NAME with exit
# status 2), or to the cores, at most 8.
set_jobs() {
  if [ -n "${JOBS:-}" ]; then
    case $JOBS in
      *[!0-9]*|0*) echo "$1: JOBS takes a number of jobs from 1 up, not '$JOBS'" >&2; exit 2 ;;
    esac
    jobs=$JOBS
  else
    jobs=$(nproc)
    [ "$jobs" -gt 8 ] && jobs=8
  fi
  return 0
}
