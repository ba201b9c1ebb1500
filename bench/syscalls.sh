#!/usr/bin/env bash
# The system calls of a fresh-folder update run of many small files: brelmar-update against
# PHP's server on 127.0.0.1 under strace -f -c (every thread), each call's count divided by the
# files, the calls that come at least once every ten files; then the file and descriptor calls
# (strace -e trace=file,desc) of the run by name and whether they failed, per file.
#   bench/syscalls.sh [BUILD_DIR] [FILES] [KB]   defaults: build 10000 1
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
count=${2:-10000}
small_kb=${3:-1}
work=${BENCH_FOLDER:-/var/tmp/brelmar-syscalls-bench-$count-$small_kb}
cleanup() {
    bench_stop
    rm -rf "$work/launcher" "$work/trace"
}
trap cleanup EXIT

command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
# No large file: the run is the small files, 250 a folder.
bench_published "$work" 0 "$count" "$small_kb" $(((count + 249) / 250))
bench_serve "$work/server"
files=$((count + 2))  # and bin/game and the empty Data/large.pak

fresh_run() {
    rm -rf "$work/launcher" && mkdir -p "$work/launcher"
    strace -f -o "$work/trace" "$@" "$build/bin/brelmar-update" --base-address "$base" \
        --game-path 'bin\game' --dir "$work/launcher" >/dev/null
    bench_same_folder "$work/client" "$work/launcher" brelmar-update
}

echo "files: $files ($count x $small_kb KB) into an empty folder"
fresh_run -c -U name,calls,errors
echo "strace -f -c, calls per file (those at least once every ten files):"
awk -v n="$files" '$1 ~ /^[a-z_0-9]+$/ && $2 ~ /^[0-9]+$/ && $1 != "total" {
        total += $2
        failed = $3 > 0 ? sprintf("  (%.2f failed)", $3 / n) : ""
        if ($2 >= n / 10) printf "  %-20s %6.2f%s\n", $1, $2 / n, failed
    }
    END { printf "  %-20s %6.2f\n", "all calls", total / n }' "$work/trace"

fresh_run -e trace=file,desc
echo "file and descriptor calls per file, by result (those at least once every ten files):"
# "openat(AT_FDCWD, ...) = -1 ENOENT (...)" -> "openat ENOENT"; "<... openat resumed>" lines
# count as their call's end.
sed -E -n 's/^[0-9]+ +//; s/^<\.\.\. ([a-z_0-9]+) resumed>.*= (-1 ([A-Z]+))?.*$/\1 \3/p;
        s/^([a-z_0-9]+)\(.*= (-1 ([A-Z]+))?.*$/\1 \3/p' "$work/trace" |
    sort | uniq -c | sort -rn |
    awk -v n="$files" '$1 >= n / 10 { printf "  %-20s %-8s %6.2f\n", $2, $3 == "" ? "ok" : $3, $1 / n }'
