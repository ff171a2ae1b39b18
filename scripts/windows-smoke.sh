#!/usr/bin/env bash
# Start-up smoke test of the 64-bit Windows build under Wine, on an Xvfb
# display and in a Wine prefix of its own (in a temporary folder, removed at
# the end). Wine's HLSL compiler cannot compile the effect, so the program must
# get through its window, device and swap chain and stop at compiling the
# effect's first entry point: exit code 1 and our one-line reason naming that
# step. Anything else fails, a silent run included. The capture tool, whose
# window is hidden and sized on Windows, must stop at the same step. The last
# line says what was seen.
#   scripts/windows-smoke.sh   (after scripts/build-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

# E_FAIL: the compiler ran and rejected the text (a missing file gives another).
step='start-up failed: compiling SceneVS (vs_5_0) from Zivivev.fx: HRESULT 0x80004005'
run=$PWD/build-windows/x64/run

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
