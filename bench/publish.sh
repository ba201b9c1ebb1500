#!/usr/bin/env bash
# brelmar-publish on a client folder of one large file, against `lbzip2 -9 -n CORES` on the same
# file, with the peak memory of each and a check that the published stream is one stream that
# bzip2 -d gives back byte for byte. The file mixes text, program bytes and noise, so blocks
# compress like game data rather than like zeros.
#   bench/publish.sh [BUILD_DIR] [SIZE_MB] [CORES]   defaults: build 1024 all; RUNS=3
#
# Measured on the shared 15-core machine (load average 2 to 8 from others), 1024 MB:
#   15 cores: brelmar-publish 8.2 s (cpu 118 s, peak RSS 219 MB), lbzip2 5.0 s (cpu 73 s,
#             117 MB): ratio 1.64
#    2 cores: brelmar-publish 56.2 s (cpu 112 s, peak RSS 52 MB), lbzip2 34.6 s (cpu 68 s,
#             18 MB): ratio 1.63
# libbz2's block compressor needs about 1.6 times lbzip2's CPU for the same blocks, and that
# is nearly all of the ratio: the cutting, the digests (beside, on their own thread), the
# splice and the writes take about 4% of the CPU. Under a heavy load the wall ratio follows
# the CPU ratio.
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
size_mb=${2:-1024}
cores=${3:-$(nproc)}
work=${BENCH_FOLDER:-/tmp/brelmar-publish-bench-$size_mb}
trap 'rm -rf "$work/server"' EXIT

make_client() {
    mkdir -p "$work/client"
    seed=$work/seed
    # Pipes that end early are the point here: no pipefail while the seed is made.
    (
        set +o pipefail
        {
            find /usr/share/doc -name '*.gz' -size +4k 2>/dev/null | head -400 | xargs -r zcat 2>/dev/null
            find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -size +100k | head -60 |
                xargs -r cat
            head -c $((16 * 1024 * 1024)) /dev/urandom
        } | head -c $((256 * 1024 * 1024)) >"$seed"
    )
    while [ "$(stat -c %s "$work/client/large.pak" 2>/dev/null || echo 0)" -lt $((size_mb * 1048576)) ]; do
        cat "$seed" >>"$work/client/large.pak"
    done
    truncate -s $((size_mb * 1048576)) "$work/client/large.pak"
    rm -f "$seed"
}
bench_once "$work" make_client

# Seconds, user CPU seconds and peak resident kilobytes of a command.
measure() { bench_measure '%e %U %M' "$@"; }

# The machine may be shared: the two run by turns, RUNS times each, and the fastest run of each
# counts; the load average is printed before and after.
runs=${RUNS:-3}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
pub_s='' lbz_s=''
for ((run = 1; run <= runs; run++)); do
    rm -rf "$work/server"
    read -r s c k < <(measure taskset -c "0-$((cores - 1))" \
        "$build/bin/brelmar-publish" "$work/client" "$work/server")
    echo "run $run brelmar-publish: $s s, cpu $c s, $k KB"
    if [ -z "$pub_s" ] || awk -v a="$s" -v b="$pub_s" 'BEGIN { exit !(a < b) }'; then
        pub_s=$s pub_cpu=$c pub_kb=$k
    fi
    read -r s c k < <(measure taskset -c "0-$((cores - 1))" \
        bash -c "lbzip2 -9 -n $cores -c '$work/client/large.pak' > '$work/lbzip2.bz2'")
    echo "run $run lbzip2:          $s s, cpu $c s, $k KB"
    if [ -z "$lbz_s" ] || awk -v a="$s" -v b="$lbz_s" 'BEGIN { exit !(a < b) }'; then
        lbz_s=$s lbz_cpu=$c lbz_kb=$k
    fi
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
cmp <(bzip2 -dc "$work/server/large.pak.bz2") "$work/client/large.pak" || {
    echo "the published stream does not decompress to the file" >&2
    exit 1
}
streams=$(python3 - "$work/server/large.pak.bz2" <<'PY'
import bz2, sys
d = bz2.BZ2Decompressor()
extra = False
with open(sys.argv[1], "rb") as f:
    while chunk := f.read(1 << 20):
        if d.eof:
            extra = True
            break
        d.decompress(chunk)
print(1 if d.eof and not d.unused_data and not extra else 0)
PY
)
[ "$streams" = 1 ] || { echo "the published file is not exactly one stream" >&2; exit 1; }
pub_size=$(stat -c %s "$work/server/large.pak.bz2")
lbz_size=$(stat -c %s "$work/lbzip2.bz2")
rm -f "$work/lbzip2.bz2"

echo "one file of $size_mb MB on $cores cores, fastest of $runs runs each"
awk -v s="$pub_s" -v c="$pub_cpu" -v k="$pub_kb" -v z="$pub_size" \
    'BEGIN { printf "brelmar-publish:    %7.2f s  cpu %7.1f s  peak RSS %6.1f MB  %6.1f MB out\n", s, c, k / 1024, z / 1048576 }'
awk -v s="$lbz_s" -v c="$lbz_cpu" -v k="$lbz_kb" -v z="$lbz_size" \
    'BEGIN { printf "lbzip2 -9 -n CORES: %7.2f s  cpu %7.1f s  peak RSS %6.1f MB  %6.1f MB out\n", s, c, k / 1024, z / 1048576 }'
awk -v a="$pub_s" -v b="$lbz_s" 'BEGIN { printf "ratio:              %7.2f (goal: at most 2)\n", a / b }'
# What the load of others cannot move much: the CPU each needs.
awk -v a="$pub_cpu" -v b="$lbz_cpu" 'BEGIN { printf "cpu ratio:          %7.2f\n", a / b }'
