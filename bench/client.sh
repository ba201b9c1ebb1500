#!/usr/bin/env bash
# A fresh install of a client shaped like a game's (bench_game_client: 4 x 200 MiB archives,
# 300 x 1-3 MiB files, 15,000 x 1-30 KiB files, about 1.7 GB that bzip2 -9 packs to about
# 45 %) from the server doc/server.md deploys (nginx + php-fpm from Debian with that page's
# blocks, through scripts/update_server.sh; https with HTTP/2 on loopback), by brelmar-update,
# against the pipeline a user could build (bench_peer_fetch: curl | lbzip2 -d for the large
# files, one curl --parallel and xargs -P CORES bzip2 -d for the rest, md5sum -c on CORES
# processes) and against the decoding limit (one core's bzip2 -d CPU time over all files,
# divided by the cores), with peak RSS; on all cores, then under taskset -c 0,1, as medians of
# RUNS alternated runs. With SMALL_FILES, the client is that many files of 1 KiB instead.
#   bench/client.sh [BUILD_DIR] [SMALL_FILES]   defaults: build, the game's shape; RUNS=3
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
source scripts/update_server.sh
small_only=${2:-}
runs=${RUNS:-3}
if [ -n "$small_only" ]; then
    shape=(0 0 0 "$small_only" 1)
    shape_name="$small_only x 1 KiB"
else
    shape=(4 200 300 15000)
    shape_name="4 x 200 MiB, 300 x 1-3 MiB, 15,000 x 1-30 KiB"
fi
work=${BENCH_FOLDER:-/tmp/brelmar-client-bench-$(IFS=-; echo "${shape[*]}")}
tmp=$(mktemp -d)
bench_log=$tmp/peer.log
cleanup() {
    server_stop
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

make_published() {
    bench_game_client "$work/client" "${shape[@]}"
    bench_publish "$work"
}
bench_once "$work" make_published

server_start "$tmp" "$(nproc)"
ln -s "$work/server" "$LIVE"
base="https://127.0.0.1:$HTTPS_PORT/"
# The peer fetches the files where the large ones are redirected to (the CDN site), without a
# redirect for every file.
files_base="https://127.0.0.1:$CDN_PORT/"
bench_list_entries "$work/server/files.xml" >"$tmp/entries"
bytes=$(($(awk -F'\t' '{ s += $2 } END { print s + 0 }' "$tmp/entries") + $(stat -c %s "$work/server/files.xml")))
awk -v n="$(wc -l <"$tmp/entries")" -v b="$(du -sb "$work/client" | cut -f1)" -v f="$bytes" \
    -v shape="$shape_name" 'BEGIN {
    printf "client: %s (%d files, %.1f MB, %.1f MB compressed, %.0f %%)\n", shape, n, b / 1e6, f / 1e6, 100 * f / b }'

# One core's bzip2 -d time (user + system) over every file, 64 files a process.
log=$tmp/decode-time
(cd "$work/server" && awk -F'\t' '{ print $3 ".bz2" }' "$tmp/entries" |
    /usr/bin/time -f '%U %S' -o "$log" xargs -d '\n' -n 64 bzip2 -dc >/dev/null)
decode_cpu=$(awk '{ print $1 + $2 }' "$log")

export list_url="${base}files.xml"
export -f bench_peer_fetch

run_on() { # CPUS CORES
    local cpus=$1 cores=$2 r
    local pin=(taskset -c "$cpus")
    for ((r = 0; r < runs; r++)); do
        rm -rf "$tmp/install" && mkdir -p "$tmp/install"
        bench_record "update-$cores" "${pin[@]}" env SSL_CERT_FILE="$CA_FILE" \
            "$build/bin/brelmar-update" --base-address "$base" --game-path 'bin\game' --dir "$tmp/install"
        bench_same_folder "$work/client" "$tmp/install" brelmar-update
        rm -rf "$tmp/install" "$tmp/peer"
        # The peer fetches the list as the launcher does; it was read ahead for the entries.
        # shellcheck disable=SC2016
        bench_record "peer-$cores" "${pin[@]}" bash -c \
            'curl -fsS "${@:6}" -o "$3.xml" "$list_url" && bench_peer_fetch "${@:2}" 2>>"$1"' \
            _ "$bench_log" "$files_base" "$tmp/peer" "$tmp/entries" "$cores" --cacert "$CA_FILE"
        bench_same_folder "$work/client" "$tmp/peer" "the peer"
        rm -rf "$tmp/peer"
    done
    echo "on $cores cores (CPUs $cpus), medians of $runs alternated runs, load $(cut -d' ' -f1-3 /proc/loadavg):"
    bench_row brelmar-update "update-$cores" "$bytes"
    bench_row "peer (curl, lbzip2, bzip2, md5sum)" "peer-$cores" "$bytes"
    awk -v u="$(bench_median_seconds "update-$cores")" -v p="$(bench_median_seconds "peer-$cores")" \
        -v c="$decode_cpu" -v n="$cores" 'BEGIN {
        printf "  %-36s %7.2f s  (one core'"'"'s bzip2 -d CPU %.1f s / %d cores)\n", "decoding limit", c / n, c, n
        printf "  brelmar-update / peer %.2f, / decoding limit %.2f;", u / p, u / (c / n)
        printf " peer / decoding limit %.2f\n", p / (c / n) }'
}

run_on "0-$(($(nproc) - 1))" "$(nproc)"
run_on "0,1" 2
