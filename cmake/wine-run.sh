#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARG...]: runs a Windows program under wine for the tests, in the
# wine prefix PREFIX of the build's own, made on first use.
#
# The first program wine starts for a server also starts wine's system processes, which inherit
# its output and live as long as the server: a caller reading that output through a pipe (CTest,
# a test) would wait for them forever. So a persistent server and its system processes are
# started first, once, with their output sent away; tests running side by side take turns (and
# the server, which outlives this script, must not inherit the lock).
set -e
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
flock -o "$WINEPREFIX/.start" sh -c '
  if wineserver -p; then
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i
    wine cmd /c exit
  fi' >/dev/null 2>&1 </dev/null
exec wine "$@"
