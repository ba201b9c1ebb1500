#!/usr/bin/env bash
# A fresh-folder update run of brelmar-update against PHP's server on 127.0.0.1 over a
# generated client (one large file and many small ones, incompressible), against
# curl | bzip2 -d | tee | md5sum over the same compressed files, with the peak memory of each.
#   bench/fetch.sh [BUILD_DIR] [LARGE_MB] [SMALL_FILES] [SMALL_KB]   defaults: build 1000 2000 64
set -euo pipefail
build=$(realpath "${1:-build}")
large_mb=${2:-1000}
count=${3:-2000}
small_kb=${4:-64}
cd "$(dirname "$0")/.."
work=${BENCH_FOLDER:-/tmp/brelmar-fetch-bench-$large_mb-$count-$small_kb}
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work/launcher" "$work/pipe"
}
trap cleanup EXIT

if [ ! -f "$work/.complete" ]; then
    rm -rf "$work"
    mkdir -p "$work/client/bin" "$work/client/Data"
    echo "game" >"$work/client/bin/game"
    head -c $((large_mb * 1024 * 1024)) /dev/urandom >"$work/client/Data/large.pak"
    for ((i = 0; i < count; i++)); do
        mkdir -p "$work/client/Data/d$((i % 40))"
        head -c $((small_kb * 1024)) /dev/urandom >"$work/client/Data/d$((i % 40))/f$i.bin"
    done
    "$build/bin/brelmar-publish" "$work/client" "$work/server" >/dev/null
    touch "$work/.complete"
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PHP_CLI_SERVER_WORKERS=4 php -S "127.0.0.1:$port" -t "$work/server" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do
    curl -fs -o /dev/null "http://127.0.0.1:$port/files.xml" && break
    sleep 0.1
done
base="http://127.0.0.1:$port/"
bytes=$(du -sb --exclude=files.xml --exclude=download.php "$work/server" | cut -f1)

# Seconds and peak resident kilobytes of a command, from /usr/bin/time.
measure() {
    local log
    log=$(mktemp)
    /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null 2>&1 || { cat "$log"; rm -f "$log"; return 1; }
    cat "$log"
    rm -f "$log"
}

rm -rf "$work/launcher" && mkdir -p "$work/launcher"
read -r up_s up_kb < <(measure "$build/bin/brelmar-update" --base-address "$base" \
    --game-path 'bin\game' --dir "$work/launcher")
diff -rq "$work/client" "$work/launcher" --exclude=data.dat >/dev/null || {
    echo "brelmar-update left a folder that differs from the client" >&2
    exit 1
}

# The same compressed bytes through the classic pipe, one file at a time, written out as well.
rm -rf "$work/pipe" && mkdir -p "$work/pipe"
list=$(cd "$work/server" && find . -name '*.bz2' | sed 's|^\./||')
pipe() {
    while read -r name; do
        curl -s "$base$name" | bzip2 -d | tee "$work/pipe/out" | md5sum >/dev/null
    done <<<"$list"
}
export -f pipe
export base work list
read -r pipe_s pipe_kb < <(measure bash -c pipe)

mb=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }')
echo "files: 1 x $large_mb MB + $count x $small_kb KB; compressed bytes fetched: $mb MB"
awk -v s="$up_s" -v k="$up_kb" -v b="$bytes" \
    'BEGIN { printf "brelmar-update:               %6.2f s  %7.1f MB/s  peak RSS %6.1f MB\n", s, b / 1048576 / s, k / 1024 }'
awk -v s="$pipe_s" -v k="$pipe_kb" -v b="$bytes" \
    'BEGIN { printf "curl|bzip2 -d|tee|md5sum:     %6.2f s  %7.1f MB/s  peak RSS %6.1f MB (largest process)\n", s, b / 1048576 / s, k / 1024 }'
