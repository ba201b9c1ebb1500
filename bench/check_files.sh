#!/usr/bin/env bash
# A full check of a generated folder against md5sum over the same files, both with one process
# or thread per logical processor and a warm page cache.
#   bench/check_files.sh [BUILD_DIR] [FILES] [MB_TOTAL]     defaults: build 2000 2000
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
count=${2:-2000}
total_mb=${3:-2000}
folder=${BENCH_FOLDER:-/tmp/brelmar-bench-$count-$total_mb}

make_folder() {
    local each_kb dir i
    each_kb=$((total_mb * 1024 / count))
    for ((i = 0; i < count; i++)); do
        dir="$folder/d$((i % 40))"
        mkdir -p "$dir"
        head -c $((each_kb * 1024)) /dev/urandom >"$dir/f$i.bin"
    done
}
bench_once "$folder" make_folder
cores=$(nproc)
# Warm the cache so both sides hash from memory.
find "$folder" -name '*.bin' -print0 | xargs -0 cat >/dev/null

start=$(date +%s.%N)
(cd "$folder" && find . -name '*.bin' -print0 | xargs -0 -n 16 -P "$cores" md5sum >/dev/null)
md5=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
check_line=$("$build/bin/bench_check_files" "$folder")
check=${check_line%% s,*}
echo "files: $count, total: $total_mb MB, logical processors: $cores"
echo "md5sum (xargs -P $cores): $md5 s"
echo "full check:               $check_line"
awk -v c="$check" -v m="$md5" 'BEGIN { printf "ratio full check / md5sum: %.2f\n", c / m }'
