#!/usr/bin/env bash
# A fresh-folder update run of brelmar-update over a client of many mid-size files, all fetched
# in bulk replies (below the single-fetch threshold), whose content compresses like game data
# (text, program bytes and noise: bzip2 gives 40-50 %), against the decoding limit (one core's
# bzip2 -d CPU time over all files, divided by the cores) and `xargs -P CORES bzip2 -d` over
# the same compressed files, with the peak memory and the cores kept busy ((user + system) /
# wall) of each: on all cores, then under taskset -c 0,1. With BASELINE set to another build
# folder, that build's brelmar-update runs in turns with this one's (RUNS pairs, default 3).
#   bench/bulk_fetch.sh [BUILD_DIR] [FILES] [MIN_KB] [MAX_KB]   defaults: build 300 1024 3072
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
count=${2:-300}
min_kb=${3:-1024}
max_kb=${4:-3072}
runs=${RUNS:-3}
baseline=${BASELINE:+$(realpath "$BASELINE")}
work=${BENCH_FOLDER:-/tmp/brelmar-bulk-bench-$count-$min_kb-$max_kb}
cleanup() {
    bench_stop
    rm -rf "$work/launcher" "$work/peer"
}
trap cleanup EXIT

# A seed of 64 KiB pieces, three of noise, four of shared libraries and three of text in every
# ten; each file is a slice of it at an offset of its own, sizes spread evenly (fixed seed).
make_client() {
    local seed=$work/seed i size offset
    mkdir -p "$work/client/bin" "$work/client/Data"
    printf '#!/bin/sh\necho game\n' >"$work/client/bin/game"
    (
        set +o pipefail
        find /usr/share/doc -name '*.gz' -size +4k 2>/dev/null | head -400 |
            xargs -r zcat 2>/dev/null | head -c $((8 << 20)) >"$work/text"
        find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -size +100k | head -60 |
            xargs -r cat 2>/dev/null | head -c $((16 << 20)) >"$work/libs"
    )
    : >"$seed"
    for ((i = 0; i < 640; i++)); do
        case $((i % 10)) in
        0 | 4 | 7) head -c 65536 /dev/urandom ;;
        1 | 3 | 6 | 8) dd if="$work/libs" bs=64K skip=$((i % 256)) count=1 status=none ;;
        *) dd if="$work/text" bs=64K skip=$((i % 128)) count=1 status=none ;;
        esac >>"$seed"
    done
    RANDOM=7
    for ((i = 0; i < count; i++)); do
        mkdir -p "$work/client/Data/d$((i % 10))"
        size=$(((min_kb + (max_kb - min_kb) * i / (count > 1 ? count - 1 : 1)) * 1024 + RANDOM))
        offset=$(((RANDOM * 32768 + RANDOM) % ((40 << 20) - size)))
        dd if="$seed" bs=64K skip="$offset" count="$size" iflag=skip_bytes,count_bytes status=none \
            >"$work/client/Data/d$((i % 10))/f$i.bin"
    done
    rm -f "$seed" "$work/text" "$work/libs"
    bench_publish "$work"
}
bench_once "$work" make_client
bench_serve "$work/server"
bytes=$(du -sb --exclude=files.xml --exclude=download.php "$work/server" | cut -f1)
unpacked=$(du -sb "$work/client/Data" | cut -f1)
list=$(cd "$work/server" && find . -name '*.bz2' | sed 's|^\./||' | sort)
export work list

# One core's bzip2 -d time (user + system) over every file.
decode_all() {
    while read -r name; do
        bzip2 -dc "$work/server/$name" >/dev/null
    done <<<"$list"
}
# The parallel peer: every file through bzip2 -d, CORES at a time, written out.
peer() {
    # shellcheck disable=SC2016
    xargs -P "$cores" -n 4 sh -c 'for f; do bzip2 -dc "$0/server/$f" >"$0/peer/${f##*/}"; done' \
        "$work" <<<"$list"
}
export -f decode_all peer

awk -v b="$bytes" -v u="$unpacked" -v n="$count" 'BEGIN {
    printf "files: %d of %.1f MB unpacked in all; compressed %.1f MB (%.0f %%)\n",
        n, u / 1048576, b / 1048576, 100 * b / u }'
log=$(mktemp)
/usr/bin/time -f '%U %S' -o "$log" bash -c decode_all
decode_cpu=$(awk '{ print $1 + $2 }' "$log")
rm -f "$log"

# Seconds, peak resident kilobytes and cores kept busy of a command.
measure() {
    bench_measure '%e %M %U %S' "$@" | awk '{ printf "%s %s %.1f\n", $1, $2, ($3 + $4) / ($1 > 0 ? $1 : 1) }'
}
print_row() {
    awk -v n="$1" -v s="$2" -v k="$3" -v c="$4" -v b="$bytes" 'BEGIN {
        printf "  %-26s %7.2f s  %7.1f MB/s  peak RSS %6.1f MB  %4.1f cores busy\n",
            n, s, b / 1048576 / s, k / 1024, c }'
}
# One fresh run of BUILD's brelmar-update on the CPUs of PIN...; prints its row and leaves its
# seconds in `seconds`.
update_row() {
    local label=$1 bin=$2 figures
    shift 2
    rm -rf "$work/launcher" && mkdir -p "$work/launcher"
    figures=$(measure "$@" "$bin/brelmar-update" --base-address "$base" --game-path 'bin\game' \
        --dir "$work/launcher")
    bench_same_folder "$work/client" "$work/launcher" "$bin/brelmar-update"
    # shellcheck disable=SC2086
    print_row "$label" $figures
    seconds=${figures%% *}
}
peer_row() {
    local figures
    rm -rf "$work/peer" && mkdir -p "$work/peer"
    figures=$(measure "$@" bash -c peer)
    rm -rf "$work/peer"
    # shellcheck disable=SC2086
    print_row "xargs -P $cores bzip2 -d" $figures
    seconds=${figures%% *}
}
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Every round runs this build, the baseline and the peer in turn; then the medians, and the
# median of the ratios round by round.
run_on() {
    local cpus=$1 run ours=() theirs=() peers=() ratios=() peer_ratios=() seconds
    export cores=$2
    local pin=(taskset -c "$cpus")
    echo "on $cores cores (CPUs $cpus), load $(cut -d' ' -f1-3 /proc/loadavg):"
    for ((run = 1; run <= runs; run++)); do
        update_row "brelmar-update" "$build/bin" "${pin[@]}"
        ours+=("$seconds")
        if [ -n "$baseline" ]; then
            update_row "baseline brelmar-update" "$baseline/bin" "${pin[@]}"
            theirs+=("$seconds")
            ratios+=("$(awk -v a="${ours[-1]}" -v b="$seconds" 'BEGIN { print a / b }')")
        fi
        peer_row "${pin[@]}"
        peers+=("$seconds")
        peer_ratios+=("$(awk -v a="${ours[-1]}" -v b="$seconds" 'BEGIN { print a / b }')")
    done
    echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "  median brelmar-update $(echo "${ours[*]}" | median) s, xargs peer $(echo "${peers[*]}" | median) s, ratio to the peer $(echo "${peer_ratios[*]}" | median)"
    if [ -n "$baseline" ]; then
        echo "  median baseline $(echo "${theirs[*]}" | median) s; brelmar-update / baseline $(echo "${ratios[*]}" | median) (of ${ratios[*]})"
    fi
    awk -v c="$decode_cpu" -v n="$cores" 'BEGIN {
        printf "  %-26s %7.2f s  (single-core bzip2 -d CPU %.1f s / %d cores)\n", "decoding limit", c / n, c, n }'
}

run_on "0-$(($(nproc) - 1))" "$(nproc)"
run_on "0,1" 2
