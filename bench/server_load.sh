#!/usr/bin/env bash
# A load run of the update server as doc/server.md sets it up (nginx + php-fpm from Debian,
# the page's blocks via scripts/update_server.sh, https with HTTP/2 on loopback): CLIENTS
# launchers at once, each making a launcher's requests (the list, one large file, BATCHES bulk
# POSTs of BATCH files each), then the same bulk bytes fetched as static files by the same
# number of clients. Prints the throughput of each, the bulk script's peak memory and the PHP
# settings used: what an operator needs to size a server. Bounded in count and time.
#   bench/server_load.sh [BUILD_DIR] [CLIENTS] [BATCHES] [BATCH]   defaults: build 200 2 50
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
clients=${2:-200}
batches=${3:-2}
batch=${4:-50}
source scripts/update_server.sh

work=$(mktemp -d)
trap 'server_stop; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
client=$work/client
files=$((batches * batch))
# The large file is above 9 MiB: a GET of its own.
bench_client "$client" 10 "$files" 16 10 97

server_start "$work" "$(nproc)"
"$build/bin/brelmar-publish" --publish-into-new "$client" "$LIVE" >/dev/null
release=$work/www/$(readlink "$LIVE")

# Each batch's name list as the launcher sends it (bzip2, block size 9), and the same reply's
# bytes as one static file.
for ((b = 0; b < batches; b++)); do
    : >"$release/batch$b.bin"
    names=""
    for ((i = b * batch; i < (b + 1) * batch; i++)); do
        name="Data\\d$((i % 10))\\f$i.bin.bz2"
        names+="${names:+*}$name"
        cat "$release/Data/d$((i % 10))/f$i.bin.bz2" >>"$release/batch$b.bin"
    done
    printf '%s' "$names" | bzip2 -9 >"$work/names$b.bz2"
done
chmod 644 "$release"/batch*.bin

base="https://127.0.0.1:$HTTPS_PORT"
# curl's config groups ("next") each need every option of their own.
common="location\ncacert = \"$CA_FILE\"\nsilent\nmax-time = 120\noutput = \"/dev/null\"\nwrite-out = \"%{url_effective} %{http_code} %{size_download}\\\\n\"\n"
launcher_config=$work/launcher.curl
static_config=$work/static.curl
bulk_config=$work/bulk.curl
: >"$launcher_config"
: >"$static_config"
: >"$bulk_config"
for ((c = 0; c < clients; c++)); do
    {
        printf 'next\nurl = "%s/files.xml"\ncompressed\n' "$base"
        printf '%b' "$common"
        printf 'next\nurl = "%s/Data/large.pak.bz2"\n' "$base"
        printf '%b' "$common"
        for ((b = 0; b < batches; b++)); do
            printf 'next\nurl = "%s/download.php"\ndata-urlencode = "files@%s"\n' \
                "$base" "$work/names$b.bz2"
            printf '%b' "$common"
        done
    } >>"$launcher_config"
    for ((b = 0; b < batches; b++)); do
        printf 'next\nurl = "%s/batch%d.bin"\n' "$base" "$b" >>"$static_config"
        printf '%b' "$common" >>"$static_config"
        printf 'next\nurl = "%s/download.php"\ndata-urlencode = "files@%s"\n' \
            "$base" "$work/names$b.bz2" >>"$bulk_config"
        printf '%b' "$common" >>"$bulk_config"
    done
done

# Runs a config with CLIENTS transfers at once; prints "transfers bytes seconds failures" for
# the transfers whose URL matches $2.
run() {
    local config=$1 match=$2
    local log=$config.log
    local start
    start=$(date +%s.%N)
    # The first group is empty: every group starts with "next".
    curl --silent --parallel --parallel-immediate --parallel-max "$clients" \
        --url "file:///dev/null" --output /dev/null --config "$config" >"$log" 2>/dev/null || true
    awk -v match_="$match" -v seconds="$(bench_seconds_since "$start")" '
        $1 ~ match_ { n++; bytes += $3; if ($2 != 200) failed++ }
        END { printf "%d %d %.2f %d\n", n, bytes, seconds, failed }' "$log"
}

read -r n_all all_bytes all_seconds all_failed < <(run "$launcher_config" '.')
read -r n_bulk bulk_bytes bulk_seconds bulk_failed < <(run "$bulk_config" 'download.php')
read -r n_static static_bytes static_seconds static_failed < <(run "$static_config" 'batch')
peak=$(php_peak_kib "$work")
mb() { echo "scale=1; $1 / 1048576" | bc; }
rate() { echo "scale=1; $1 / 1048576 / $2" | bc; }

echo "clients at once: $clients, each: files.xml, one 10 MiB file (302 to the CDN site), $batches bulk POSTs of $batch files"
printf 'launcher requests:        %d, %s MiB, %d not 200, in %s s\n' \
    "$n_all" "$(mb "$all_bytes")" "$all_failed" "$all_seconds"
printf 'bulk replies (php-fpm):   %d, %s MiB, %d not 200, in %s s: %s MiB/s\n' \
    "$n_bulk" "$(mb "$bulk_bytes")" "$bulk_failed" "$bulk_seconds" "$(rate "$bulk_bytes" "$bulk_seconds")"
printf 'same bytes, static files: %d, %s MiB, %d not 200, in %s s: %s MiB/s\n' \
    "$n_static" "$(mb "$static_bytes")" "$static_failed" "$static_seconds" \
    "$(rate "$static_bytes" "$static_seconds")"
echo "bulk script peak memory (php-fpm's account): ${peak} KiB"
echo "nginx worker_processes $(nproc); PHP pool as in doc/server.md:"
server_doc_block php-fpm-pool | grep -E '^(pm|php_admin)' | sed 's/^/    /'
