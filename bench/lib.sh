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
#   bench_game_client DIR ARCHIVES ARCHIVE_MB MEDIUM SMALL [SMALL_KIB]
#       a client folder shaped like a game's: bin/game, ARCHIVES archives of ARCHIVE_MB MiB
#       (Data/archiveN.pak), MEDIUM files of 1-3 MiB and SMALL files of 1-SMALL_KIB KiB
#       (default 30) in folders of 50 and 100 below Data/; 4 KiB blocks of noise among blocks
#       of table-like text, which bzip2 -9 packs to about 45 % as it does game data; the same
#       arguments give the same bytes
#   bench_game_change DIR EVERY
#       every EVERY-th file of DIR (sorted by path, starting at the EVERY-th) gets new content
#       of its size, written beside it and renamed over it, so hard links to the old file keep
#       the old bytes; prints how many files changed
#   bench_list_entries FILES_XML   a line per entry of the list: md5, compressed size, path
#                                  (with /), separated by tabs
#   bench_median                   the median of the numbers on standard input, one a line
#   bench_peer_fetch URL OUT ENTRIES CORES [CURL_OPTION...]
#       the pipeline a user could build from curl and the bzip2 tools, into OUT, for the
#       entries (bench_list_entries lines) in the file ENTRIES, their .bz2 under URL
#   bench_record NAME COMMAND...
#       COMMAND under bench_measure '%e %M'; its seconds and peak kilobytes join the runs kept
#       under NAME. When it fails, ends the script with time's words and the file $bench_log
#       (when set: where a peer's errors went)
#   bench_median_seconds NAME, bench_median_kb NAME   medians of NAME's runs
#   bench_row LABEL NAME BYTES
#       a line of NAME's medians: seconds, BYTES a second in MB/s, peak RSS; and every run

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

# One generator for both folder makers, so a changed file looks like the rest.
bench_game_files() {
    python3 - "$@" <<'PY'
import os, random, sys

BLOCK = 4096
NOISE = 0.32  # the share of noise blocks that gives about 45 % after bzip2 -9


def text_pool(rng, size):
    kinds = ["item", "npc", "quest", "map", "skill", "sound", "texture", "mesh", "anim", "shop"]
    words = ["sword", "shield", "potion", "level", "damage", "armor", "speed", "gold", "north",
             "south", "castle", "forest", "dragon", "goblin", "knight", "archer", "fire", "ice",
             "poison", "heal", "range", "weight", "price", "drop", "rate", "spawn", "x", "y", "z",
             "scale"]
    lines, total = [], 0
    while total < size:
        line = '%s_%04d %s=%d %s="%s %s" w=%.2f\n' % (
            rng.choice(kinds), rng.randrange(4096), rng.choice(words), rng.randrange(1000),
            rng.choice(words), rng.choice(words), rng.choice(words), rng.random() * 100)
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()


def write(rng, pool, path, size):
    parts, left = [], size
    while left > 0:
        n = min(BLOCK, left)
        if rng.random() < NOISE:
            parts.append(rng.randbytes(n))
        else:
            at = rng.randrange(len(pool) - n)
            parts.append(pool[at:at + n])
        left -= n
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".new", "wb") as f:
        f.write(b"".join(parts))
    os.replace(path + ".new", path)


mode, top = sys.argv[1], sys.argv[2]
if mode == "client":
    archives, archive_mb, medium, small = map(int, sys.argv[3:7])
    small_kib = int(sys.argv[7]) if len(sys.argv) > 7 else 30
    rng = random.Random(1)
    pool = text_pool(rng, 8 << 20)
    os.makedirs(os.path.join(top, "bin"), exist_ok=True)
    with open(os.path.join(top, "bin", "game"), "w") as f:
        f.write("#!/bin/sh\necho game\n")
    for i in range(archives):
        write(rng, pool, os.path.join(top, "Data", "archive%d.pak" % i), archive_mb << 20)
    for i in range(medium):
        write(rng, pool, os.path.join(top, "Data", "textures", "t%d" % (i // 50), "tex%d.dds" % i),
              rng.randint(1 << 20, 3 << 20))
    for i in range(small):
        write(rng, pool, os.path.join(top, "Data", "ui", "s%d" % (i // 100), "f%d.dat" % i),
              rng.randint(1 << 10, small_kib << 10))
else:
    every = int(sys.argv[3])
    rng = random.Random(2)
    pool = text_pool(rng, 8 << 20)
    files = sorted(os.path.relpath(os.path.join(d, n), top)
                   for d, _, names in os.walk(top) for n in names)
    files = [f for f in files if f != os.path.join("bin", "game")]
    changed = files[every - 1::every]
    for f in changed:
        path = os.path.join(top, f)
        write(rng, pool, path, os.path.getsize(path))
    print(len(changed))
PY
}

bench_game_client() {
    bench_game_files client "$@"
}

bench_game_change() {
    bench_game_files change "$@"
}

bench_list_entries() {
    awk '
        function attr(name) {
            if (!match($0, " " name "=\"[^\"]*\"")) return ""
            return substr($0, RSTART + length(name) + 3, RLENGTH - length(name) - 4)
        }
        /<file / { path = attr("path"); gsub(/\\/, "/", path); print attr("hash") "\t" attr("size") "\t" path }
    ' "$1"
}

bench_median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Large files (above 9 MiB compressed: those the launcher fetches by a GET of their own) go
# through curl | lbzip2 -d on CORES threads one after another, beside one curl --parallel over
# the others' URLs and xargs -P CORES bzip2 -d over what it fetched; then md5sum -c on CORES
# processes. Fails when a fetch or a digest fails. Paths must not hold tabs or newlines.
bench_peer_fetch() {
    local url=$1 out=$2 entries=$3 cores=$4 scratch path large_pid status=0
    shift 4
    local large=$((9 * 1024 * 1024))
    scratch=$(mktemp -d)
    mkdir -p "$out"
    awk -F'\t' -v big="$large" '$2 > big { print $3 }' "$entries" >"$scratch/large"
    (
        while IFS= read -r path; do
            mkdir -p "$out/$(dirname "$path")"
            curl -fsS "$@" "$url$path.bz2" | lbzip2 -d -n "$cores" >"$out/$path" || exit 1
        done <"$scratch/large"
    ) &
    large_pid=$!
    awk -F'\t' -v big="$large" -v url="$url" -v out="$out" '$2 <= big {
        printf "url = \"%s%s.bz2\"\noutput = \"%s/%s.bz2\"\n", url, $3, out, $3 }' \
        "$entries" >"$scratch/small.curl"
    if [ -s "$scratch/small.curl" ]; then
        curl -fsS --no-progress-meter --parallel --parallel-max 100 --create-dirs "$@" --config "$scratch/small.curl" ||
            status=1
        awk -F'\t' -v big="$large" -v out="$out" '$2 <= big { print out "/" $3 ".bz2" }' \
            "$entries" | xargs -d '\n' -P "$cores" -n 64 bzip2 -d || status=1
    fi
    wait "$large_pid" || status=1
    awk -F'\t' '{ print $1 "  " $3 }' "$entries" | split -e -n "r/$cores" - "$scratch/check."
    (cd "$out" && printf '%s\n' "$scratch"/check.* | xargs -d '\n' -P "$cores" -n 1 md5sum -c --quiet) ||
        status=1
    rm -rf "$scratch"
    return "$status"
}

declare -A bench_seconds=() bench_kilobytes=()
bench_record() {
    local name=$1 out s kb
    shift
    out=$(bench_measure '%e %M' "$@") || {
        echo "$name failed: $out" >&2
        [ -z "${bench_log:-}" ] || cat "$bench_log" >&2 || true
        exit 1
    }
    read -r s kb <<<"$out"
    bench_seconds[$name]+="$s "
    bench_kilobytes[$name]+="$kb "
}

bench_median_seconds() {
    tr ' ' '\n' <<<"${bench_seconds[$1]}" | sed '/^$/d' | bench_median
}

bench_median_kb() {
    tr ' ' '\n' <<<"${bench_kilobytes[$1]}" | sed '/^$/d' | bench_median
}

bench_row() {
    awk -v n="$1" -v s="$(bench_median_seconds "$2")" -v k="$(bench_median_kb "$2")" -v b="$3" \
        -v all="${bench_seconds[$2]}" 'BEGIN {
        printf "  %-36s %7.2f s  %7.1f MB/s  peak RSS %6.1f MB   (runs: %s)\n", n, s, b / 1e6 / s, k / 1024, all }'
}
