#!/usr/bin/env bash
# Installs what the project needs from Debian (only what is missing), then configures and builds.
#   scripts/setup.sh                 -> build/       (release with debug info)
#   scripts/setup.sh --sanitize      -> build-asan/  (address + undefined-behaviour sanitizers)
#   scripts/setup.sh --tsan          -> build-tsan/  (thread sanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libgl-dev
    libcurl4-openssl-dev libssl-dev libbz2-dev libpugixml-dev
    libgtest-dev libgmock-dev
    xvfb xauth openbox xdotool x11-utils xcompmgr libxcb1-dev
    php-cli php-bz2
    nginx php-fpm openssl bc
    fonts-inter
    clang libclang-rt-14-dev clang-tidy clang-format
    bzip2 lbzip2 curl xdg-user-dirs xdg-utils dbus-daemon
    scdoc man-db dpkg-dev desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "setup: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build
options=()
case "${1:-}" in
    --sanitize) build=build-asan; options+=(-DBRELMAR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    --tsan) build=build-tsan; options+=(-DBRELMAR_TSAN=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    "") ;;
    *) echo "usage: scripts/setup.sh [--sanitize|--tsan]" >&2; exit 2 ;;
esac

cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
# BRELMAR_JOBS caps the build jobs on a shared machine.
cmake --build "$build" --parallel "${BRELMAR_JOBS:-$(nproc)}"
