#!/usr/bin/env bash
# A fresh-folder update run of brelmar-update against PHP's server on 127.0.0.1 over a
# generated client (one large file and many small ones, incompressible), against
# curl | bzip2 -d | tee | md5sum over the same compressed files, against the parallel peer
# (lbzip2 -d on every core for the large file, xargs -P CORES for the small ones) and against
# the decoding limit (one core's bzip2 -d CPU time over all files, divided by the cores), with
# the peak memory of each: on all cores, then under taskset -c 0,1.
#   bench/fetch.sh [BUILD_DIR] [LARGE_MB] [SMALL_FILES] [SMALL_KB]   defaults: build 1000 2000 64
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
large_mb=${2:-1000}
count=${3:-2000}
small_kb=${4:-64}
work=${BENCH_FOLDER:-/tmp/brelmar-fetch-bench-$large_mb-$count-$small_kb}
cleanup() {
    bench_stop
    rm -rf "$work/launcher" "$work/pipe"
}
trap cleanup EXIT

bench_published "$work" "$large_mb" "$count" "$small_kb" 40
bench_serve "$work/server"
bytes=$(du -sb --exclude=files.xml --exclude=download.php "$work/server" | cut -f1)

# Seconds and peak resident kilobytes of a command.
measure() { bench_measure '%e %M' "$@"; }

mb=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }')
echo "files: 1 x $large_mb MB + $count x $small_kb KB; compressed bytes fetched: $mb MB"
list=$(cd "$work/server" && find . -name '*.bz2' | sed 's|^\./||')
large_name=$(cd "$work/server" && find . -name '*.bz2' -size +$((large_mb * 512))k | sed 's|^\./||' | head -1)
small_list=$(grep -vxF "$large_name" <<<"$list" || true)
export base work list small_list large_name

# The plain peer: one pipe a file, one file at a time, written out as well.
pipe() {
    while read -r name; do
        curl -s "$base$name" | bzip2 -d | tee "$work/pipe/out" | md5sum >/dev/null
    done <<<"$list"
}
# The parallel peer: the large file through lbzip2 on every core, the small ones side by side.
parallel_pipe() {
    if [ -n "$large_name" ]; then
        curl -s "$base$large_name" | lbzip2 -d -n "$cores" | tee "$work/pipe/large" | md5sum >/dev/null
    fi
    [ -n "$small_list" ] || return 0
    # shellcheck disable=SC2016
    xargs -P "$cores" -I{} bash -c \
        'curl -s "$base{}" | bzip2 -d | tee "$work/pipe/$(basename {}).out" | md5sum >/dev/null' \
        <<<"$small_list"
}
# One core's bzip2 -d time (user + system) over every file.
decode_all() {
    while read -r name; do
        bzip2 -dc "$work/server/$name" >/dev/null
    done <<<"$list"
}
export -f pipe parallel_pipe decode_all

print_row() {
    awk -v n="$1" -v s="$2" -v k="$3" -v b="$bytes" \
        'BEGIN { printf "  %-34s %7.2f s  %7.1f MB/s  peak RSS %6.1f MB\n", n, s, b / 1048576 / s, k / 1024 }'
}

# All rows on the given CPUs (a taskset list), with CORES for the parallel peers.
run_on() {
    local cpus=$1
    export cores=$2
    local pin=(taskset -c "$cpus")
    echo "on $cores cores (CPUs $cpus):"
    rm -rf "$work/launcher" && mkdir -p "$work/launcher"
    read -r up_s up_kb < <(measure "${pin[@]}" "$build/bin/brelmar-update" --base-address "$base" \
        --game-path 'bin\game' --dir "$work/launcher")
    bench_same_folder "$work/client" "$work/launcher" brelmar-update
    rm -rf "$work/pipe" && mkdir -p "$work/pipe"
    read -r pipe_s pipe_kb < <(measure "${pin[@]}" bash -c pipe)
    rm -rf "$work/pipe" && mkdir -p "$work/pipe"
    read -r par_s par_kb < <(measure "${pin[@]}" bash -c parallel_pipe)
    rm -rf "$work/pipe"
    print_row "brelmar-update" "$up_s" "$up_kb"
    print_row "curl|bzip2 -d|tee|md5sum" "$pipe_s" "$pipe_kb"
    print_row "parallel peer (lbzip2 -d, xargs -P)" "$par_s" "$par_kb"
    awk -v c="$decode_cpu" -v n="$cores" -v u="$up_s" -v p="$par_s" 'BEGIN {
        printf "  %-34s %7.2f s  (single-core bzip2 -d CPU %.1f s / %d cores)\n", "decoding limit", c / n, c, n
        printf "  brelmar-update / parallel peer %.2f, / decoding limit %.2f\n", u / p, u / (c / n) }'
}

log=$(mktemp)
/usr/bin/time -f '%U %S' -o "$log" bash -c decode_all
decode_cpu=$(awk '{ print $1 + $2 }' "$log")
rm -f "$log"

run_on "0-$(($(nproc) - 1))" "$(nproc)"
run_on "0,1" 2
