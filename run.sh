#!/usr/bin/env bash
# Installs what is missing, builds, and runs Zivivev from the build's run
# folder: in a window when a display is available, otherwise as a headless
# capture that writes zivivev.png into the folder run.sh was started from and
# prints the frame's quad statistics.
#
#   ./run.sh                              the built-in model
#   ./run.sh MODEL [CONVERTER OPTIONS]    any model sdkmesh-convert reads (or an
#                                         .sdkmesh as it is), centred and 9 units
#                                         across unless the options say otherwise
#                                         (--simplify 0.25, --up z, --rotate-x -90,
#                                         ...)
#   ./run.sh --msaa 4 [--shading sample] [MODEL ...]
#                                         the headless capture at 4 samples, shaded
#                                         per pixel or per sample; in the window the
#                                         M key cycles 1x, 4x per pixel, 4x per sample
#   ./run.sh --bare [--msaa 4 ...] [MODEL ...]
#                                         the headless capture also writes
#                                         zivivev-bare.png: the frame without its
#                                         panel and legend, cropped to the shaded quads
set -euo pipefail
start_dir=$(pwd)
model=""
mode_args=()
bare=""
while [ $# -gt 0 ]; do
  case "$1" in
    --msaa|--shading)
      [ $# -ge 2 ] || { echo "run.sh: $1 needs a value" >&2; exit 2; }
      mode_args+=("$1" "$2")
      shift 2 ;;
    --bare) bare="$start_dir/zivivev-bare.png"; shift ;;
    -h|--help) break ;;
    # Not a model: a file whose name starts with '-' is given as ./NAME.
    -*) echo "run.sh: unknown option '$1' (./run.sh --help lists them)" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -gt 0 ]; then
  case "$1" in
    -h|--help) sed -n '2,21s/^# \{0,1\}//p' "$0"; exit 0 ;;
  esac
  model=$1
  shift
  case "$model" in /*) ;; *) model="$start_dir/$model" ;; esac
fi
cd "$(dirname "$0")"

scripts/install-deps.sh --run
# Only the run folder: a new build folder leaves the tests out (./test.sh
# adds them), and one with the tests builds only its run target.
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -f build/CMakeCache.txt ] || cmake_args+=(-DZV_BUILD_TESTS=OFF)
cmake -S . -B build "${cmake_args[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target run

if [ -z "$model" ]; then
  cd build/run
else
  # A run folder of the model's own, build/models/NAME-HASH: the programs,
  # the effect and the model as media/hebe.sdkmesh with its textures.
  echo "Preparing $model"
  run_dir=$(scripts/prepare-run-folder.sh build/run build/models "$model" "$@") || exit 1
  echo "Running in $run_dir"
  cd "$run_dir"
fi

have_display() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket="$WAYLAND_DISPLAY"
    case "$socket" in /*) ;; *) socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket" ;; esac
    [ -S "$socket" ] && return 0
  fi
  if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null 2>&1; then
    xdpyinfo >/dev/null 2>&1 && return 0
  fi
  return 1
}

if have_display; then
  echo "Starting Zivivev: drag with the left or right button to orbit, wheel to zoom, hold Home to reset, M for the multisampling mode."
  # The program takes no arguments: its mode is the M key's.
  [ ${#mode_args[@]} -eq 0 ] || echo "(--msaa and --shading apply to the headless capture; press M in the window)"
  [ -z "$bare" ] || echo "(--bare applies to the headless capture)"
  exec ./zivivev
fi

picture="$start_dir/zivivev.png"
echo "No display found: rendering one frame headless into $picture"
# Exit status 3: written, but without the model (the program's stderr line says why).
status=0
bare_args=()
if [ -n "$bare" ]; then
  # A bare picture of an earlier run must not pass for this one's.
  rm -f -- "$bare"
  bare_args=(--bare "$bare")
fi
json=$(./zivivev-capture --out "$picture" --json ${mode_args[@]+"${mode_args[@]}"} \
  ${bare_args[@]+"${bare_args[@]}"}) || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || exit "$status"
echo "$json"
python3 - "$json" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
c = s["counters"]
print(f"{s['width']} x {s['height']}, {s['frames']} frame(s), {s['frame_ms']:.1f} ms a frame")
print(f"quad invocations {s['quad_invocations']} (1 live pixel: {c[0]}, 2: {c[1]}, 3: {c[2]}, 4: {c[3]})")
print(f"live pixels {s['live_pixels']}")
if s["quad_efficiency"] is not None:
    print(f"quad efficiency {100 * s['quad_efficiency']:.1f} %, overshading x{s['overshading']:.2f}")
    if s.get("msaa", 1) > 1 and s.get("sample_efficiency") is not None:
        print(f"{s['msaa']}x per {s['shading']}: live samples {s['live_samples']} "
              f"({s['discarded_samples']} of them discarded), "
              f"sample efficiency {100 * s['sample_efficiency']:.1f} % (kept samples)")
elif not s.get("empty_reason"):
    print("nothing was drawn")
# An empty picture's reason is the capture's own line on standard error.
PY
echo "Picture written to $picture"
if [ -n "$bare" ]; then
  if [ -f "$bare" ]; then echo "Bare picture written to $bare"; else echo "Nothing shaded: no bare picture"; fi
fi
exit "$status"
