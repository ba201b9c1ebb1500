#!/usr/bin/env bash
# Many tiny files updated into an empty folder by brelmar-update against PHP's server on
# 127.0.0.1, as it runs (every file durable before data.dat) and the same run under eatmydata,
# which turns every flush into nothing: the difference is what durability costs. Goal: within
# 1.5 times. Use a folder on a real disk (BENCH_FOLDER), not tmpfs, where flushes cost nothing.
#   bench/durability.sh [BUILD_DIR] [FILES] [BYTES]   defaults: build 50000 300
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
count=${2:-50000}
size=${3:-300}
work=${BENCH_FOLDER:-/var/tmp/brelmar-durability-bench-$count-$size}
cleanup() {
    bench_stop
    rm -rf "$work/launcher"
}
trap cleanup EXIT

if ! command -v eatmydata >/dev/null; then
    if [ "$(id -u)" = 0 ]; then
        apt-get install -y eatmydata >/dev/null
    else
        sudo apt-get install -y eatmydata >/dev/null
    fi
fi

make_published() {
    mkdir -p "$work/client/bin"
    echo "game" >"$work/client/bin/game"
    # Incompressible bytes, 500 files a folder.
    python3 - "$work/client/Data" "$count" "$size" <<'PY'
import os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    folder = os.path.join(root, "d%d" % (i // 500))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
PY
    bench_publish "$work"
}
bench_once "$work" make_published
bench_serve "$work/server"

# Seconds of one fresh-folder run, after the disk has taken what earlier runs left.
run() {
    rm -rf "$work/launcher" && mkdir -p "$work/launcher"
    sync
    local start seconds
    start=$(date +%s.%N)
    nice "$@" "$build/bin/brelmar-update" --base-address "$base" --game-path 'bin\game' \
        --dir "$work/launcher" >/dev/null
    seconds=$(bench_seconds_since "$start")
    bench_same_folder "$work/client" "$work/launcher" brelmar-update
    printf '%s' "$seconds"
}

echo "files: $count x $size bytes into an empty folder on $(df -T "$work" | awk 'NR == 2 { print $2 }')"
durable=$(run env)
unsafe=$(run eatmydata)
awk -v d="$durable" -v u="$unsafe" 'BEGIN {
    printf "  %-28s %7.2f s\n", "brelmar-update", d
    printf "  %-28s %7.2f s\n", "brelmar-update (eatmydata)", u
    printf "  ratio %.2f (goal: at most 1.50)\n", d / u }'
