#!/usr/bin/env bash
# Many tiny files updated into an empty folder by brelmar-update against PHP's server on
# 127.0.0.1, as it runs (every file durable before data.dat) and the same run under eatmydata,
# which turns every flush into nothing: the difference is what durability costs. Goal: within
# 1.5 times. Use a folder on a real disk (BENCH_FOLDER), not tmpfs, where flushes cost nothing.
#   bench/durability.sh [BUILD_DIR] [FILES] [BYTES]   defaults: build 50000 300
# DIRTY_MB=N writes N MiB of zeros beside each run (dd into the work folder, started 1.5 s
# before it), so that the run shares the disk with another program's dirty data; VS_BUILD=DIR
# adds the runs of a second build's brelmar-update (another way of flushing) and RUNS=N (1)
# repeats the rows in turns, printing each row's runs and their median.
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
count=${2:-50000}
size=${3:-300}
work=${BENCH_FOLDER:-/var/tmp/brelmar-durability-bench-$count-$size}
dirty_mb=${DIRTY_MB:-0}
runs=${RUNS:-1}
vs_build=${VS_BUILD:+$(realpath "$VS_BUILD")}
dirty_pid=
cleanup() {
    [ -z "$dirty_pid" ] || kill "$dirty_pid" 2>/dev/null || true
    bench_stop
    rm -rf "$work/launcher" "$work/dirty"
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

# Seconds of one fresh-folder run of BUILD's brelmar-update (with a wrapper), after the disk has
# taken what earlier runs left; with DIRTY_MB, beside dd's writing.
run() {
    local program=$1/bin/brelmar-update
    shift
    rm -rf "$work/launcher" "$work/dirty" && mkdir -p "$work/launcher"
    sync
    if [ "$dirty_mb" -gt 0 ]; then
        dd if=/dev/zero of="$work/dirty" bs=1M count="$dirty_mb" status=none &
        dirty_pid=$!
        sleep 1.5
    fi
    local start seconds
    start=$(date +%s.%N)
    nice "$@" "$program" --base-address "$base" --game-path 'bin\game' --dir "$work/launcher" \
        >/dev/null
    seconds=$(bench_seconds_since "$start")
    if [ -n "$dirty_pid" ]; then
        wait "$dirty_pid"
        dirty_pid=
    fi
    rm -f "$work/dirty"
    bench_same_folder "$work/client" "$work/launcher" brelmar-update
    printf '%s' "$seconds"
}

median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "files: $count x $size bytes into an empty folder on $(df -T "$work" | awk 'NR == 2 { print $2 }')" \
    "$([ "$dirty_mb" -gt 0 ] && echo "beside $dirty_mb MiB of dd")"
durable=() unsafe=() other=()
for ((i = 0; i < runs; i++)); do
    durable+=("$(run "$build" env)")
    unsafe+=("$(run "$build" eatmydata)")
    [ -z "$vs_build" ] || other+=("$(run "$vs_build" env)")
done
d=$(median <<<"${durable[*]}")
u=$(median <<<"${unsafe[*]}")
printf '  %-28s %7.2f s  (%s)\n' "brelmar-update" "$d" "${durable[*]}"
printf '  %-28s %7.2f s  (%s)\n' "brelmar-update (eatmydata)" "$u" "${unsafe[*]}"
if [ -n "$vs_build" ]; then
    o=$(median <<<"${other[*]}")
    printf '  %-28s %7.2f s  (%s)\n' "brelmar-update of VS_BUILD" "$o" "${other[*]}"
    awk -v d="$d" -v o="$o" 'BEGIN { printf "  this build / the other %.2f\n", d / o }'
fi
awk -v d="$d" -v u="$u" 'BEGIN { printf "  ratio %.2f (goal: at most 1.50)\n", d / u }'
