# shellcheck shell=bash disable=SC2034  # build and base are for the sourcing script
# What the benchmark scripts share; each sources it first, as
#   source "$(dirname "$0")/lib.sh"
# which sets -euo pipefail, sets build to the script's first argument (default build) as a full
# path from where the script was started, and goes to the top of the repository.
#   bench_once WORK COMMAND...
#       COMMAND into an empty WORK, once: a later run keeps what it made (WORK/.complete)
#   bench_client DIR LARGE_MB COUNT SMALL_KB FOLDERS [STEP]
#       a client folder: bin/game, Data/large.pak of LARGE_MB MiB and COUNT files below
#       Data/d0 .. Data/d(FOLDERS-1), file i of SMALL_KB KiB plus i * STEP bytes; all noise
#       but the game, a script that prints "game"
#   bench_publish WORK   WORK/client published into WORK/server by $build's brelmar-publish
#   bench_published WORK LARGE_MB COUNT SMALL_KB FOLDERS
#       WORK/client of bench_client, published into WORK/server, by bench_once
#   bench_serve DIR   PHP's server (4 workers) over DIR; sets base to its address
#   bench_stop        ends that server (for the scripts' exit traps)
#   bench_same_folder CLIENT FOLDER WHO [DIFF_OPTION...]
#       ends the script when FOLDER, data.dat aside, differs from CLIENT ("WHO left a folder
#       that differs from the client")
#   bench_measure FORMAT COMMAND...   prints /usr/bin/time's FORMAT for COMMAND
#   bench_seconds_since START         seconds from START (date +%s.%N) until now, as %.2f

set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/php_server.sh

bench_once() {
    local work=$1
    shift
    [ ! -f "$work/.complete" ] || return 0
    rm -rf "$work"
    mkdir -p "$work"
    "$@"
    touch "$work/.complete"
}

bench_client() {
    local dir=$1 large_mb=$2 count=$3 small_kb=$4 folders=$5 step=${6:-0} i
    mkdir -p "$dir/bin" "$dir/Data"
    printf '#!/bin/sh\necho game\n' >"$dir/bin/game"
    head -c $((large_mb * 1024 * 1024)) /dev/urandom >"$dir/Data/large.pak"
    for ((i = 0; i < count; i++)); do
        mkdir -p "$dir/Data/d$((i % folders))"
        head -c $((small_kb * 1024 + i * step)) /dev/urandom >"$dir/Data/d$((i % folders))/f$i.bin"
    done
}

bench_publish() {
    "$build/bin/brelmar-publish" "$1/client" "$1/server" >/dev/null
}

bench_client_published() {
    local work=$1
    shift
    bench_client "$work/client" "$@"
    bench_publish "$work"
}

bench_published() {
    bench_once "$1" bench_client_published "$@"
}

bench_serve() {
    php_server_start "$1" 4 || { echo "PHP's server did not start" >&2; exit 1; }
    base="http://127.0.0.1:$php_port/"
}

bench_stop() {
    php_server_stop
}

bench_same_folder() {
    local client=$1 folder=$2 who=$3
    shift 3
    diff -rq "$client" "$folder" --exclude=data.dat "$@" >/dev/null || {
        echo "$who left a folder that differs from the client" >&2
        exit 1
    }
}

# A failed command still prints what time wrote, and fails.
bench_measure() {
    local format=$1 log
    shift
    log=$(mktemp)
    /usr/bin/time -f "$format" -o "$log" "$@" >/dev/null 2>&1 || { cat "$log"; rm -f "$log"; return 1; }
    cat "$log"
    rm -f "$log"
}

bench_seconds_since() {
    awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }'
}
