#!/usr/bin/env bash
# Writes the demo client folder into $1: nested folders, a name with spaces and non-ASCII
# letters, one file above 9 MiB (fetched by a request of its own), the rest in bulk.
set -euo pipefail
client=$1
mkdir -p "$client/bin" "$client/Data/Maps/Região Norte" "$client/Data/Sounds"
echo "demo game" >"$client/bin/game"
head -c 12000000 /dev/urandom >"$client/Data/textures.pak"
for i in 1 2 3 4 5; do
    head -c $((i * 40000)) /dev/urandom >"$client/Data/Maps/Região Norte/map $i.dat"
done
head -c 500000 /dev/urandom >"$client/Data/Sounds/música de abertura.ogg"
printf 'volume=7\n' >"$client/options.ini"
