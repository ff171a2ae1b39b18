#!/usr/bin/env bash
# Runs a command with an Xvfb server of its own (the server picks a free
# display number), then stops the server. Every test process gets its own
# server, so window tests running in parallel never share focus or input,
# and a cache folder of its own (XDG_CACHE_HOME: the compiled-shader cache
# and Mesa's shader cache), so tests never read or fill the user's caches.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
cache=$(mktemp -d)
export XDG_CACHE_HOME="$cache"
Xvfb -displayfd 3 -screen 0 2048x2048x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xpid=$!
trap 'kill $xpid 2>/dev/null || true; wait $xpid 2>/dev/null || true; rm -f "$fifo"; rm -rf "$cache"' EXIT
read -r -t 20 disp <"$fifo" || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$disp"
"$@"
