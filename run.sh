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
set -euo pipefail
start_dir=$(pwd)
model=""
if [ $# -gt 0 ]; then
  case "$1" in
    -h|--help) sed -n '2,13s/^# \{0,1\}//p' "$0"; exit 0 ;;
  esac
  model=$1
  shift
  case "$model" in /*) ;; *) model="$start_dir/$model" ;; esac
fi
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [ -z "$model" ]; then
  cd build/run
else
  # A run folder of the model's own: the programs, the effect and the model
  # as media/hebe.sdkmesh with its textures.
  name=$(basename -- "$model")
  name=${name%.*}
  name=$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_')
  run_dir="build/models/${name:-model}"
  echo "Preparing $model in $run_dir"
  rm -f "$run_dir/media/hebe.sdkmesh"
  if ! build/run/zivivev-prepare "$model" "$run_dir" "$@"; then
    rmdir "$run_dir/media" "$run_dir" 2>/dev/null || true
    exit 1
  fi
  for f in zivivev zivivev-capture Zivivev.fx; do
    ln -f "build/run/$f" "$run_dir/$f" 2>/dev/null || cp -f "build/run/$f" "$run_dir/$f"
  done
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
  echo "Starting Zivivev: drag with the left or right button to orbit, wheel to zoom, hold Home to reset."
  exec ./zivivev
fi

picture="$start_dir/zivivev.png"
echo "No display found: rendering one frame headless into $picture"
# Exit status 3: written, but without the model (the program's stderr line says why).
status=0
json=$(./zivivev-capture --out "$picture" --json) || status=$?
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
elif not s.get("empty_reason"):
    print("nothing was drawn")
# An empty picture's reason is the capture's own line on standard error.
PY
echo "Picture written to $picture"
exit "$status"
