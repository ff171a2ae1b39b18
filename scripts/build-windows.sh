#!/usr/bin/env bash
# Cross-builds Zivivev for Windows with MinGW-w64: 64-bit into
# build-windows/x64/, 32-bit into build-windows/x86/, each with a run folder
# run/ holding zivivev.exe (and the other Windows programs), Zivivev.fx and
# media/hebe.sdkmesh. The model comes from the Linux build's converter, built
# first in build/. Fails when an executable imports anything but system DLLs.
#   scripts/build-windows.sh [x64|x86]...   (both by default)
set -euo pipefail
cd "$(dirname "$0")/.."

arches=("$@")
[ ${#arches[@]} -eq 0 ] && arches=(x64 x86)
jobs=${ZV_JOBS:-$(nproc)}

scripts/install-deps.sh --windows

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target default_model
model=$PWD/build/run/media/hebe.sdkmesh

# What Windows itself provides; the C and C++ run times of MinGW are linked in.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|msvcrt|ucrtbase|d3d11|dxgi|d3dcompiler_47)\.dll$'

for arch in "${arches[@]}"; do
  case "$arch" in
    x64) objdump=x86_64-w64-mingw32-objdump ;;
    x86) objdump=i686-w64-mingw32-objdump ;;
    *) echo "build-windows: unknown architecture $arch (x64 or x86)" >&2; exit 2 ;;
  esac
  dir=build-windows/$arch
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$arch.cmake" \
    -DZV_MODEL_FILE="$model" >/dev/null
  cmake --build "$dir" -j "$jobs"

  for f in Zivivev.fx media/hebe.sdkmesh; do
    [ -f "$dir/run/$f" ] || { echo "build-windows: $dir/run/$f is missing" >&2; exit 1; }
  done
  for exe in "$dir"/run/*.exe; do
    file "$exe"
    dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
    echo "  imports: $(echo $dlls)"
    for dll in $dlls; do
      if ! echo "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system_dlls"; then
        echo "build-windows: $exe imports $dll, which is not a system DLL" >&2
        exit 1
      fi
    done
  done
done
