#!/usr/bin/env bash
# Bounded fuzzing of every fuzz target with libFuzzer (clang from Debian).
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Seeds come from the project's own tools: the SDKMESH writer and converter,
# the effect file, small DDS files, OBJ text and small models in the formats
# assimp reads (the import target's first byte picks the format). Crashes land in build-fuzz/findings/<target>/;
# keep each one under tests/fuzz/regressions/<target>/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install-deps.sh
# Seeds need the normal build (seed writer, converter, default model).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=ON >/dev/null
cmake --build build --target fuzz_make_seeds default_model >/dev/null
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZV_FUZZ=ON -DZV_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(sdkmesh animation image hlsl media obj import)
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

seeds=build-fuzz/seeds
rm -rf "$seeds"
build/tests/fuzz/fuzz_make_seeds "$seeds"
cp build/run/media/hebe.sdkmesh "$seeds/sdkmesh/" 2>/dev/null || true
cp shaders/Zivivev.fx "$seeds/hlsl/"

# Each target fuzzes on one core: they run side by side, at most one per
# core and four at once (each may grow to the 4 GiB limit below).
parallel=$(nproc)
[ "$parallel" -le 4 ] || parallel=4

fuzz_one() {
  local t=$1
  local corpus=build-fuzz/corpus/$t findings=build-fuzz/findings/$t
  mkdir -p "$corpus" "$findings"
  # A target without findings so far has no regression folder.
  local inputs=("$corpus" "$seeds/$t")
  [ -d "tests/fuzz/regressions/$t" ] && inputs+=("tests/fuzz/regressions/$t")
  ZIVIVEV_VALIDATION=0 build-fuzz/tests/fuzz/fuzz_$t "${inputs[@]}" -max_total_time="$seconds" -rss_limit_mb=4096 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"build-fuzz/fuzz-$t.log" 2>&1
  echo $? >"build-fuzz/fuzz-$t.rc"
}

running=0
for t in "${targets[@]}"; do
  rm -f "build-fuzz/fuzz-$t.rc"
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
printf '%-10s %12s %10s %s\n' target executions seconds findings
for t in "${targets[@]}"; do
  log=build-fuzz/fuzz-$t.log
  findings=build-fuzz/findings/$t
  rc=$(cat "build-fuzz/fuzz-$t.rc" 2>/dev/null || echo 1)
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  found=$(ls "$findings" | wc -l)
  printf '%-10s %12s %10s %s\n' "$t" "$execs" "$seconds" "$found"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    tail -30 "$log" >&2
  fi
done
exit $status
