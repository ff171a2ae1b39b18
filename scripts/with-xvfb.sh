#!/usr/bin/env bash
# Runs a command with its own Xvfb server on a free display number, then stops it.
set -euo pipefail
for n in $(seq 90 140); do
  [ -e "/tmp/.X${n}-lock" ] || { disp=$n; break; }
done
: "${disp:?no free X display number}"
Xvfb ":$disp" -screen 0 2048x2048x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
trap 'kill $xpid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$disp" ] && break
  sleep 0.05
done
export DISPLAY=":$disp"
"$@"
