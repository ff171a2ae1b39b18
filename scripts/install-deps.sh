#!/usr/bin/env bash
# Installs the Debian packages the project needs that are not installed yet.
#   scripts/install-deps.sh            the Linux build, its tests and tools
#   scripts/install-deps.sh --run      only what ./run.sh builds and runs: the
#                                      program, its tools and the converter
#   scripts/install-deps.sh --windows  also the MinGW-w64 cross compilers and
#                                      Wine (or ZV_WINDOWS=1)
#   scripts/install-deps.sh --pictures also the real models the README's
#                                      pictures are made of (FlightGear's)
set -euo pipefail

windows=${ZV_WINDOWS:-0}
run_only=0
pictures=0
for a in "$@"; do
  case "$a" in
    --windows) windows=1 ;;
    --pictures) pictures=1 ;;
    --run) run_only=1 ;;
    *) echo "install-deps: unknown argument $a" >&2; exit 2 ;;
  esac
done

# Building the run folder and running what is in it (run.sh itself uses
# xdpyinfo and python3, zivivev-sweep --plot gnuplot; the default model comes
# from glmark2-data).
packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libx11-dev
  libvulkan-dev mesa-vulkan-drivers
  libshaderc-dev glslang-tools spirv-tools libssl-dev
  libstb-dev libassimp-dev libmeshoptimizer-dev libfreeimage-dev
  x11-utils
  glmark2-data
  gnuplot-nox
  python3
  nlohmann-json3-dev libcli11-dev libtomlplusplus-dev
)
# The tests, benchmarks and fuzzing, and development.
if [ "$run_only" = 0 ]; then
  packages+=(
    git
    libxtst-dev
    vulkan-validationlayers vulkan-tools
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool
    clang libclang-rt-14-dev
    python3-selenium chromium chromium-driver tidy python3-cssutils nodejs
    libxml2-utils python3-prometheus-client flightgear-data-models
  )
  # The study's SARIF test and the page's accessibility test install their
  # npm packages into the build folder; a Node.js without npm gets Debian's.
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi
[ "$pictures" = 1 ] && packages+=(flightgear-data-ai)
if [ "$windows" = 1 ]; then
  # The posix-thread variants: the win32 ones lack std::thread and std::mutex.
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 file)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}" >&2
# Another install may hold the package manager's locks (a machine's first
# boot runs one): wait for it rather than fail. apt waits for dpkg's lock by
# itself with the timeout; the lists' lock of "update" it does not, so that
# step is tried again while another holds it.
apt=($SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
for try in $(seq 1 90); do
  if err=$("${apt[@]}" update -qq 2>&1); then break; fi
  if [ "$try" = 90 ] || ! grep -q -i 'lock' <<<"$err"; then
    printf '%s\n' "$err" >&2
    echo "install-deps: apt-get update failed" >&2
    exit 1
  fi
  echo "install-deps: another install holds the package lists; waiting" >&2
  sleep 10
done
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >&2
