#!/usr/bin/env bash
# start PREFIX: make (or bring up) a 64-bit Wine prefix for the tests. stop PREFIX: end its wineserver.
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || wineboot -u >/dev/null 2>&1
    wineserver -w
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *) echo "usage: $0 start|stop PREFIX" >&2; exit 2 ;;
esac
