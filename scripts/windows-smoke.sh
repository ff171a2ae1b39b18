#!/usr/bin/env bash
# Smoke test of the 64-bit Windows build under Wine, on an Xvfb display and in
# a Wine prefix of its own (in a temporary folder, removed at the end).
# Start-up: Wine's HLSL compiler cannot compile the effect, so the program must
# get through its window, device and swap chain and stop at compiling the
# effect's first entry point: exit code 1 and our one-line reason naming that
# step. Anything else fails, a silent run included. The capture tool, whose
# window is hidden and sized on Windows, must stop at the same step.
# Whole frames: in a copy of the run folder whose Zivivev.fx is the test
# effect tests/windows/whole_frame.fx (which Wine can compile, and which shows
# one known colour), the capture tool must exit 0 with a picture of that
# colour (kept as build-windows/x64/whole-frame.png), and the program must show
# it in its window, render frames and exit 0 when the window is closed as a
# window manager closes it. The lines "saw:" say what was seen.
#   scripts/windows-smoke.sh   (after scripts/build-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

# E_FAIL: the compiler ran and rejected the text (a missing file gives another).
step='start-up failed: compiling SceneVS (vs_5_0) from Zivivev.fx: HRESULT 0x80004005'
run=$PWD/build-windows/x64/run
tools=$PWD/tests/windows
# The test effect's picture; a failed statistics pass would show red.
colour=51,153,255

if [ "${1:-}" != --inside ]; then
  for exe in zivivev.exe zivivev-capture.exe; do
    [ -f "$run/$exe" ] || {
      echo "windows-smoke: FAILED: $run/$exe is missing (run scripts/build-windows.sh x64)"
      exit 1
    }
  done
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # The display goes away after the inner run, which stops Wine first.
  scripts/with-xvfb.sh "$0" --inside "$tmp"
  exit $?
fi

tmp=$2
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
stop_wine() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
trap stop_wine EXIT

# Runs one program; passes when it exits with 1 and its only line of its own
# is the expected step. Sets "seen" to that line or to what went wrong.
check() {
  local name=$1
  shift
  local status=0
  (cd "$run" && timeout 300 "$wine" "$@") >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
  local ours last
  # A Windows program's text-mode streams end their lines with CR LF.
  ours=$(tr -d '\r' <"$tmp/stderr" | grep "^$name:" || true)
  last=$(printf '%s\n' "$ours" | tail -n 1)
  if [ "$status" -eq 1 ] && [ "$(printf '%s\n' "$ours" | wc -l)" -eq 1 ] &&
    [ "$last" = "$name: $step" ]; then
    seen=$last
    return 0
  fi
  echo "windows-smoke: standard error of $*:" >&2
  cat "$tmp/stderr" >&2
  seen="$*: expected exit code 1 and \"$name: $step\"; got exit code $status and \"${last:-no line from the program}\""
  return 1
}

if ! check zivivev zivivev.exe; then
  echo "windows-smoke: FAILED: $seen"
  exit 1
fi
echo "windows-smoke: saw: $seen"
if ! check zivivev-capture zivivev-capture.exe --size 640x480; then
  echo "windows-smoke: FAILED: $seen"
  exit 1
fi
echo "windows-smoke: saw: $seen"
echo "windows-smoke: ok: zivivev.exe and zivivev-capture.exe created their window, device and swap chain under Wine and stopped at the effect's compilation with exit code 1"

failed() {
  echo "windows-smoke: standard error of $1:" >&2
  tr -d '\r' <"$tmp/stderr" >&2
  echo "windows-smoke: FAILED: $2"
  exit 1
}

frames=$tmp/whole-frame
cp -r "$run" "$frames"
cp "$tools/whole_frame.fx" "$frames/Zivivev.fx"

status=0
(cd "$frames" && timeout 300 "$wine" zivivev-capture.exe --size 640x480 --out whole-frame.png --json) \
  >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
[ "$status" -eq 0 ] || failed zivivev-capture.exe "the whole-frame capture ended with exit code $status"
echo "windows-smoke: saw: zivivev-capture.exe exited 0 and printed $(tr -d '\r' <"$tmp/stdout")"
if ! seen=$(python3 "$tools/png_colour.py" "$frames/whole-frame.png" "$colour"); then
  failed zivivev-capture.exe "the whole-frame picture: $seen"
fi
cp "$frames/whole-frame.png" "$run/../whole-frame.png"
echo "windows-smoke: saw: the picture: ${seen#png_colour: }"

(cd "$frames" && ZIVIVEV_LIVE_REPORT=1 exec timeout 300 "$wine" zivivev.exe) \
  >"$tmp/stdout" 2>"$tmp/stderr" &
program=$!
window=
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name '^Zivivev$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] || ! kill -0 "$program" 2>/dev/null && break
  sleep 0.2
done
if [ -z "$window" ]; then
  kill "$program" 2>/dev/null || true
  failed zivivev.exe "zivivev.exe showed no window"
fi
if ! seen=$(python3 "$tools/x11_window.py" colour "$window" "$colour" 120); then
  kill "$program" 2>/dev/null || true
  failed zivivev.exe "$seen"
fi
echo "windows-smoke: saw: zivivev.exe's ${seen#x11_window: }"
python3 "$tools/x11_window.py" close "$window"
for _ in $(seq 300); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$program" 2>/dev/null; then
  kill "$program" 2>/dev/null || true
  failed zivivev.exe "zivivev.exe still runs 60 s after its window was closed"
fi
status=0
wait "$program" || status=$?
count=$(tr -d '\r' <"$tmp/stderr" | sed -n 's/^zivivev: report: stopping: frames \([0-9]*\)$/\1/p')
[ "$status" -eq 0 ] || failed zivivev.exe "zivivev.exe ended with exit code $status after its window was closed"
[ "${count:-0}" -gt 0 ] || failed zivivev.exe "zivivev.exe rendered no frame before its window was closed"
echo "windows-smoke: saw: zivivev.exe rendered $count frames and exited 0 when its window was closed"
echo "windows-smoke: ok: with an effect Wine compiles, zivivev-capture.exe wrote a whole frame of the test colour and zivivev.exe showed it, rendered frames and exited 0 on close"
