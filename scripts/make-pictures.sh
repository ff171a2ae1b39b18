#!/usr/bin/env bash
# Remakes the README's pictures in docs/: the default model's (the bunny's)
# start view from zivivev-capture, its sweep plot at levels of detail 1, 0.5
# and 0.25, and its level-of-detail advice plot (four levels, target quad
# efficiency 0.5) from zivivev-sweep. The sweeps' CSV files and the advice
# table stay in build/.
#   scripts/make-pictures.sh        (JOBS=N limits the build's parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target zivivev-capture zivivev-sweep zv_effect default_model

mkdir -p docs
# Both tools read Zivivev.fx from the current directory, as the program does.
cd build/run
./zivivev-capture --out "$root/docs/bunny-start.png" --json
./zivivev-sweep --lod 1,0.5,0.25 --csv "$root/build/bunny-sweep.csv" \
  --plot "$root/docs/bunny-sweep.png"
./zivivev-sweep --lod auto --target 0.5 --x distance --csv "$root/build/bunny-lod.csv" \
  --plot "$root/docs/bunny-lod.png" | tee "$root/build/bunny-lod.txt"
echo "docs/bunny-start.png, docs/bunny-sweep.png, docs/bunny-lod.png" \
  "(rows: build/bunny-sweep.csv, build/bunny-lod.csv; advice: build/bunny-lod.txt)"
