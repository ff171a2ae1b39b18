#!/usr/bin/env bash
# Installs what is missing, builds a release build in build-bench/ and runs
# the benchmarks: frame against the driver's limit, scaling with triangles
# and client size, start-up stages, model load and peak memory. Prints one
# table and writes it as build-bench/bench-results.json.
#   ./bench.sh [--runs N] [--frames N] [--only GROUP]
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target zivivev-bench zivivev-capture zivivev-sweep zivivev-study zv_effect default_model

exec build-bench/bench/zivivev-bench --run-dir build-bench/run \
  --json build-bench/bench-results.json "$@"
