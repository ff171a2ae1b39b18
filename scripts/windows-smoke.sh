#!/usr/bin/env bash
# Start-up smoke test of the 64-bit Windows build under Wine, on an Xvfb
# display and in a Wine prefix of its own (in a temporary folder, removed at
# the end). Wine's HLSL compiler cannot compile the effect, so the program must
# get through its window, device and swap chain and stop at compiling the
# effect's first entry point: exit code 1 and our one-line reason naming that
# step. Anything else fails, a silent run included. The last line says what
# was seen.
#   scripts/windows-smoke.sh   (after scripts/build-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

expected='zivivev: start-up failed: compiling SceneVS (vs_5_0) from Zivivev.fx: HRESULT 0x'
run=$PWD/build-windows/x64/run

if [ "${1:-}" != --inside ]; then
  [ -f "$run/zivivev.exe" ] || {
    echo "windows-smoke: FAILED: $run/zivivev.exe is missing (run scripts/build-windows.sh x64)"
    exit 1
  }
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

set +e
(cd "$run" && timeout 300 "$wine" zivivev.exe) >"$tmp/stdout" 2>"$tmp/stderr"
status=$?
set -e
stop_wine

ours=$(grep '^zivivev' "$tmp/stderr" || true)
last=$(printf '%s\n' "$ours" | tail -n 1)
if [ "$status" -eq 1 ] && [ "$(printf '%s\n' "$ours" | wc -l)" -eq 1 ] &&
  [[ "$last" == "$expected"* ]]; then
  echo "windows-smoke: saw: $last"
  echo "windows-smoke: ok: window, device and swap chain created under Wine; stopped at the effect's compilation with exit code 1"
  exit 0
fi
echo "windows-smoke: standard error of the run:" >&2
cat "$tmp/stderr" >&2
echo "windows-smoke: FAILED: expected exit code 1 and \"$expected...\"; got exit code $status and \"${last:-no line from the program}\""
exit 1
