#!/usr/bin/env bash
# Remakes the README's pictures in docs/: the default model's (the bunny's)
# start view from zivivev-capture, its sweep plot at levels of detail 1, 0.5
# and 0.25, and its level-of-detail advice plot (four levels, target quad
# efficiency 0.5) and a plot of every multisampling mode from zivivev-sweep; then the same for a real model of many
# objects, FlightGear's Buccaneer: its start view broken down by subset and
# its advice plot. The sweeps' CSV files, the advice and subset tables stay
# in build/.
#   scripts/make-pictures.sh        (JOBS=N limits the build's parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh --pictures
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target zivivev-capture zivivev-sweep sdkmesh-convert zv_effect default_model

mkdir -p docs
# Both tools read Zivivev.fx from the current directory, as the program does.
cd build/run
./zivivev-capture --out "$root/docs/bunny-start.png" --json
./zivivev-sweep --lod 1,0.5,0.25 --csv "$root/build/bunny-sweep.csv" \
  --plot "$root/docs/bunny-sweep.png"
./zivivev-sweep --lod auto --target 0.5 --x distance --csv "$root/build/bunny-lod.csv" \
  --plot "$root/docs/bunny-lod.png" | tee "$root/build/bunny-lod.txt"
# Every multisampling mode in one plot: a curve each.
./zivivev-sweep --msaa 1,4 --shading pixel,sample --csv "$root/build/bunny-msaa.csv" \
  --plot "$root/docs/bunny-msaa-sweep.png" | tee "$root/build/bunny-msaa.txt"
aircraft=/usr/share/games/flightgear/AI/Aircraft/Buccaneer/Models/buccaneer-low-poly.ac
./zivivev-capture --model "$aircraft" --by-subset --out "$root/docs/buccaneer-start.png" |
  tee "$root/build/buccaneer-subsets.txt"
./zivivev-sweep --model "$aircraft" --lod auto --target 0.5 --x distance \
  --csv "$root/build/buccaneer-lod.csv" --plot "$root/docs/buccaneer-lod.png" |
  tee "$root/build/buccaneer-lod.txt"
echo "docs/bunny-start.png, docs/bunny-sweep.png, docs/bunny-lod.png, docs/bunny-msaa-sweep.png," \
  "docs/buccaneer-start.png, docs/buccaneer-lod.png (rows: build/*.csv;" \
  "advice and subsets: build/bunny-lod.txt, build/buccaneer-*.txt)"
