#!/usr/bin/env bash
# Several large files (incompressible, each fetched by a GET of its own) into a fresh folder:
# brelmar-update with its default connections and with --connections 1, against the parallel
# peer (`curl | lbzip2 -d -n CORES | tee | md5sum` for every file, all side by side), with the
# peak resident memory of each (of the largest process, for the peer): on all cores, then
# under taskset -c 0,1. PHP's server (4 workers) on 127.0.0.1 serves the published folder.
#   bench/concurrent_fetch.sh [BUILD_DIR] [FILES] [MB]   defaults: build 4 200
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
files=${2:-4}
size_mb=${3:-200}
work=${BENCH_FOLDER:-/tmp/brelmar-concurrent-bench-$files-$size_mb}
cleanup() {
    bench_stop
    rm -rf "$work/launcher" "$work/pipe"
}
trap cleanup EXIT

make_published() {
    mkdir -p "$work/client/bin" "$work/client/Data"
    printf '#!/bin/sh\necho game\n' >"$work/client/bin/game"
    for ((i = 0; i < files; i++)); do
        head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/client/Data/big$i.pak"
    done
    bench_publish "$work"
}
bench_once "$work" make_published
bench_serve "$work/server"
bytes=$(du -sb --exclude=files.xml --exclude=download.php "$work/server" | cut -f1)
names=$(cd "$work/server" && find Data -name '*.bz2' | sort)
export base work names

parallel_pipe() {
    local name
    while read -r name; do
        curl -s "$base$name" | lbzip2 -d -n "$cores" | tee "$work/pipe/$(basename "$name")" |
            md5sum >/dev/null &
    done <<<"$names"
    wait
}
export -f parallel_pipe

print_row() {
    awk -v n="$1" -v s="$2" -v k="$3" -v b="$bytes" \
        'BEGIN { printf "  %-40s %7.2f s  %7.1f MB/s  peak RSS %6.1f MB\n", n, s, b / 1048576 / s, k / 1024 }'
}

update_row() {
    local label=$1
    shift
    rm -rf "$work/launcher" && mkdir -p "$work/launcher"
    read -r s kb < <(bench_measure '%e %M' "${pin[@]}" "$build/bin/brelmar-update" \
        --base-address "$base" --game-path 'bin\game' --dir "$work/launcher" "$@")
    bench_same_folder "$work/client" "$work/launcher" brelmar-update
    print_row "$label" "$s" "$kb"
}

run_on() {
    export cores=$2
    pin=(taskset -c "$1")
    echo "on $cores cores (CPUs $1):"
    update_row "brelmar-update (4 connections)"
    update_row "brelmar-update --connections 1" --connections 1
    rm -rf "$work/launcher" "$work/pipe" && mkdir -p "$work/pipe"
    read -r s kb < <(bench_measure '%e %M' "${pin[@]}" bash -c parallel_pipe)
    rm -rf "$work/pipe"
    print_row "curl|lbzip2 -d -n $cores|tee|md5sum, x$files" "$s" "$kb"
}

mb=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }')
echo "files: $files x $size_mb MB; compressed bytes fetched: $mb MB"
run_on "0-$(($(nproc) - 1))" "$(nproc)"
run_on "0,1" 2
