#!/bin/sh
# Runs a Windows program under wine64: wine-run.sh PROGRAM.exe ARGS...
# The CTest emulator of the x86_64 MinGW build, and what the Wine scenario
# tests start ostreln.exe with. The exit status is the program's.
#
# WINEPREFIX names the Wine prefix (default: one per user under /tmp); it is
# created on first use. The Wine server is started once and stays until it
# has been idle for ten minutes (run.sh stops it at its end), and one
# program is run right after it with its output on /dev/null: Wine's
# background services are started by the first program of a server and keep
# that program's standard output and error open, which would keep CTest (or
# any caller reading a pipe) waiting for ever.
set -eu

: "${WINELOADER:=/usr/lib/wine/wine64}"
: "${WINESERVER:=/usr/lib/wine/wineserver}"
: "${WINEPREFIX:=${TMPDIR:-/tmp}/ostrel-wine-$(id -u)}"
WINEDEBUG=-all
export WINELOADER WINESERVER WINEPREFIX WINEDEBUG
unset DISPLAY WAYLAND_DISPLAY

if [ ! -x "$WINELOADER" ]; then
  echo "wine-run.sh: $WINELOADER not found (Debian package wine64)" >&2
  exit 127
fi

# Output on /dev/null, without the lock (what Wine starts now lives on) and
# on the real clock (a test may have faked the program's).
quiet() { env -u LD_PRELOAD -u FAKETIME "$@" </dev/null >/dev/null 2>&1 9>&-; }

mkdir -p "$(dirname "$WINEPREFIX")"
(
  # Concurrent tests: one sets up, the others wait for it.
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    quiet "$WINELOADER" wineboot -i || true
    quiet "$WINESERVER" -w || true
  fi
  # 0: a new server was started; nonzero: one is running already.
  if quiet "$WINESERVER" -p600; then
    quiet "$WINELOADER" cmd.exe /c exit 0 || true
  fi
) 9>"$WINEPREFIX.lock"

exec "$WINELOADER" "$@"
