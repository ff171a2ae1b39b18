#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
# Every test process gets an Xvfb server of its own (scripts/with-xvfb.sh).
#   ./test.sh             normal build (build/)
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer (build-sanitize/)
set -euo pipefail
cd "$(dirname "$0")"

mode=normal
ctest_args=()
for a in "$@"; do
  case "$a" in
    --sanitize) mode=sanitize ;;
    *) ctest_args+=("$a") ;;
  esac
done

scripts/install-deps.sh

build=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=ON)
if [ "$mode" = sanitize ]; then
  build=build-sanitize
  cmake_args+=(-DZV_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

cmake -S . -B "$build" "${cmake_args[@]}"
cmake --build "$build" -j "$(nproc)"

jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
exec ctest --test-dir "$build" --output-on-failure -j "$jobs" "${ctest_args[@]}"
