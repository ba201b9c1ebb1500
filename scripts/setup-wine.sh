#!/usr/bin/env bash
# Installs what the Windows-client test needs: Debian's 64-bit Wine loader and the MinGW-w64
# cross compiler for a tiny Windows program. Large, so only scripts/test.sh asks for it, and a
# machine without them skips that one test with a message. Exit status 0 when both are there.
set -uo pipefail

packages=(wine64 gcc-mingw-w64-x86-64-win32)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if ! sudo -n true 2>/dev/null; then
        echo "setup-wine: cannot install ${missing[*]} without root; the Wine test will skip" >&2
        exit 1
    fi
    sudo="sudo -n"
fi
echo "setup-wine: installing ${missing[*]}"
start=$(date +%s)
if ! { $sudo apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"; }; then
    echo "setup-wine: ${missing[*]} could not be installed; the Wine test will skip" >&2
    exit 1
fi
echo "setup-wine: installed in $(($(date +%s) - start)) s"
