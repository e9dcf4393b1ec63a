#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARG...]: runs a Windows program under wine for the tests, in the
# wine prefix PREFIX of the build's own, made on first use.
#
# The first program wine starts for a server also starts wine's system processes, which inherit
# its output and live as long as the server: a caller reading that output through a pipe (CTest,
# a test) would wait for them forever. So a persistent server and its system processes are
# started first, once, with their output sent to a log; tests running side by side take turns
# (and the server, which outlives this script, must not inherit the lock).
set -e
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# start: that server and its system processes, unless they run already.
start() {
  flock -o "$WINEPREFIX/.start" sh -c '
    if wineserver -p; then
      [ -f "$WINEPREFIX/system.reg" ] || wineboot -i
      wine cmd /c exit
    fi' >>"$WINEPREFIX/start.log" 2>&1 </dev/null && return
  echo "wine-run.sh: wine did not start in $WINEPREFIX; its log:" >&2
  cat "$WINEPREFIX/start.log" >&2
  return 125
}
case " $* " in
*" --gtest_list_tests "*)
  # Listing a test program's tests changes nothing, and runs as CTest starts: a start of wine
  # that fails for a moment (status 1 with no output, seen under load) would fail the whole
  # run, so a failed listing is tried again before it counts.
  list=$WINEPREFIX/list.$$
  : >"$list"
  for try in 1 2 3; do
    status=0
    { start && wine "$@" >"$list"; } || status=$?
    [ "$status" -ne 0 ] || break
    echo "wine-run.sh: listing the tests of $1 gave status $status (try $try of 3)" >&2
    sleep 1
  done
  cat "$list"
  rm -f "$list"
  exit "$status"
  ;;
esac
start || exit
exec wine "$@"
