#!/usr/bin/env bash
# Builds the Debian packages from an already built tree (default build/, which
# scripts/setup.sh makes when it is missing) and prints their paths:
#   BUILD/packages/brelmar_VERSION_ARCH.deb         the launcher, brelmar-update, packsmith,
#                                                   brelmar-gallery
#   BUILD/packages/brelmar-server_VERSION_ARCH.deb  brelmar-publish and download.php
# Install them with: apt-get install ./BUILD/packages/brelmar_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

[ -f "$build/CPackConfig.cmake" ] || scripts/setup.sh
# Nothing to do when the tree is built; the packages take the programs as they are.
cmake --build "$build" --parallel "${BRELMAR_JOBS:-$(nproc)}" >/dev/null
out="$(cd "$build" && pwd)/packages"
rm -rf "$out"
mkdir -p "$out"
if ! (cd "$build" && cpack -G DEB -B "$out" --config CPackConfig.cmake >"$out/cpack.log" 2>&1); then
    cat "$out/cpack.log" >&2
    exit 1
fi
ls "$out"/*.deb
