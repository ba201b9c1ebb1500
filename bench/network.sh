#!/usr/bin/env bash
# An update over a link with a real round trip: two network namespaces made here, the server's
# and the client's, joined by a VDE hub and a wirefilter that delays each direction by 20 ms
# (40 ms round trip) and caps it at 100 Mbit/s (this kernel has no netem). The server is the
# one doc/server.md deploys (nginx + php-fpm from Debian with that page's blocks, through
# scripts/update_server.sh, https with HTTP/2) in the server's namespace. Over a game-shaped
# client (bench_game_client), it times a fresh install and an incremental update (every 50th
# file changed) by brelmar-update against the pipeline a user could build (bench_peer_fetch)
# and against the wire time (compressed bytes / cap), as medians of RUNS alternated runs, after
# checking the link's round trip and rate with ping and a 50 MB download. Needs root.
#   bench/network.sh [BUILD_DIR] [ARCHIVES] [ARCHIVE_MB] [MEDIUM] [SMALL]
#       defaults: build 2 100 100 5000; RUNS (default 3) in the environment
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
source scripts/update_server.sh
archives=${2:-2}
archive_mb=${3:-100}
medium=${4:-100}
small=${5:-5000}
runs=${RUNS:-3}
work=${BENCH_FOLDER:-/tmp/brelmar-network-bench-$archives-$archive_mb-$medium-$small}
delay_ms=20
cap_bytes=12500000
# About two round trips' worth at the cap, as a router's queue would hold; more only adds delay.
queue_bytes=1000000
cores=$(nproc)

[ "$(id -u)" -eq 0 ] || { echo "network.sh makes network namespaces: run it as root" >&2; exit 1; }
for tool in ip vde_switch wirefilter chrt ping curl lbzip2 python3 /usr/sbin/nginx; do
    command -v "$tool" >/dev/null || {
        echo "network.sh needs $tool (apt-get install iproute2 vde2 util-linux iputils-ping" \
            "curl lbzip2 python3 nginx php-fpm php-bz2)" >&2
        exit 1
    }
done

tmp=$(mktemp -d)
bench_log=$tmp/peer.log
srv=brelmar-srv-$$
cli=brelmar-cli-$$
link_pids=()
server_pid=""

# Everything started here lives in the two namespaces: the server's shell stops nginx and
# php-fpm on TERM; whatever is left in a namespace after that is killed before it goes.
cleanup() {
    local ns pid
    trap - INT TERM HUP
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    for pid in "${link_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    for ns in "$srv" "$cli"; do
        [ -e "/run/netns/$ns" ] || continue
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -9 "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Version 1, and version 2 with every 50th file changed, each published on its own; version 2's
# server folder starts as hard links to version 1's, as a re-publish of a live server does.
make_versions() {
    bench_game_client "$work/client1" "$archives" "$archive_mb" "$medium" "$small"
    "$build/bin/brelmar-publish" "$work/client1" "$work/server1" >/dev/null
    cp -al "$work/client1" "$work/client2"
    bench_game_change "$work/client2" 50 >"$work/changed-count"
    cp -al "$work/server1" "$work/server2"
    "$build/bin/brelmar-publish" "$work/client2" "$work/server2" >/dev/null
}
bench_once "$work" make_versions

# The client's namespace has no loopback device: 127.0.0.0/8 is routed over the link to the
# server's namespace, whose nginx listens on 127.0.0.1 as scripts/update_server.sh starts it
# (with its certificate for 127.0.0.1). The wirefilter and the hub run at real-time priority:
# descheduled by the machine's other work, they drop packets at their sockets, which would
# measure the machine rather than the link.
link_up() {
    local ns
    ip netns add "$srv"
    ip netns add "$cli"
    for ns in "$srv" "$cli"; do
        ip netns exec "$ns" sysctl -qw net.unix.max_dgram_qlen=1000 net.ipv4.conf.all.route_localnet=1
    done
    # Their consoles read a FIFO that nobody writes: held open for reading and writing, it
    # never ends.
    mkfifo "$tmp/console"
    chrt -f 20 ip netns exec "$srv" vde_switch --hub --tap tap0 --sock "$tmp/switch" \
        <>"$tmp/console" >"$tmp/switch.log" 2>&1 &
    link_pids+=($!)
    for _ in $(seq 100); do
        [ -S "$tmp/switch/ctl" ] && break
        sleep 0.05
    done
    chrt -f 20 ip netns exec "$cli" wirefilter -v "$tmp/switch:tap://tap0" -d "$delay_ms" \
        -b "$cap_bytes" -c "$queue_bytes" <>"$tmp/console" >"$tmp/wirefilter.log" 2>&1 &
    link_pids+=($!)
    for _ in $(seq 100); do
        ip -n "$cli" link show tap0 >/dev/null 2>&1 && break
        sleep 0.05
    done
    ip -n "$srv" addr add 10.77.0.1/24 dev tap0
    ip -n "$srv" link set tap0 up
    ip -n "$srv" link set lo up
    ip -n "$cli" addr add 10.77.0.2/24 dev tap0
    ip -n "$cli" link set tap0 up
    ip -n "$cli" route add 127.0.0.0/8 via 10.77.0.1
}

# nginx and php-fpm in the server's namespace, from a shell that stops them on TERM; it writes
# the ports and the certificate authority to $tmp/ready once they serve.
server_up() {
    # shellcheck disable=SC2016
    ip netns exec "$srv" bash -c '
        source scripts/update_server.sh
        trap "server_stop; exit 0" TERM
        server_start "$1" "$2" || exit 1
        printf "%s %s %s %s\n" "$HTTPS_PORT" "$CDN_PORT" "$CA_FILE" "$LIVE" >"$1/ready.new"
        mv "$1/ready.new" "$1/ready"
        wait' _ "$tmp" "$cores" >"$tmp/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 300); do
        [ -f "$tmp/ready" ] && break
        kill -0 "$server_pid" 2>/dev/null || { cat "$tmp/server.log" >&2; exit 1; }
        sleep 0.05
    done
    read -r https_port cdn_port ca_file live <"$tmp/ready"
}

in_client() { ip netns exec "$cli" "$@"; }
serve() { ln -sfn "$1" "$live"; }

link_up
server_up
base="https://127.0.0.1:$https_port/"
# The peer fetches the files where the large ones are redirected to (the CDN site), without a
# redirect for every file.
files_base="https://127.0.0.1:$cdn_port/"

echo "link: ${delay_ms} ms each way, $((cap_bytes * 8 / 1000000)) Mbit/s cap, queue $queue_bytes" \
    "bytes (vde_switch --hub + wirefilter, namespaces $srv / $cli)"
mkdir -p "$tmp/probe"
head -c 50000000 /dev/urandom >"$tmp/probe/probe.bin"
chmod -R a+rX "$tmp/probe"
serve "$tmp/probe"
# ping -q ends with "rtt min/avg/max/mdev = A/B/C/D ms".
rtt_line() {
    awk -v what="$1" '/^rtt/ { split($4, t, "/")
        printf "  %-18s round trip min/avg/max %s/%s/%s ms\n", what, t[1], t[2], t[3] }'
}
in_client ping -c 1 -q 127.0.0.1 >/dev/null # the neighbour lookup, out of the figures
in_client ping -c 10 -i 0.2 -q 127.0.0.1 | rtt_line "ping, idle:"
in_client ping -c 20 -i 0.2 -q 127.0.0.1 >"$tmp/ping-busy" &
ping_pid=$!
sleep 0.5
read -r probe_s probe_rate < <(in_client curl -fsS --cacert "$ca_file" -o /dev/null \
    -w '%{time_total} %{speed_download}\n' "${base}probe.bin")
wait "$ping_pid" || true
awk -v s="$probe_s" -v r="$probe_rate" -v c="$cap_bytes" 'BEGIN {
    printf "  curl of 50 MB:     %.2f s, %.1f MB/s = %.1f Mbit/s", s, r / 1e6, r * 8 / 1e6
    printf " (TLS and slow start included; %.2f s at the cap)\n", 50e6 / c }'
rtt_line "ping during it:" <"$tmp/ping-busy"

bench_list_entries "$work/server1/files.xml" >"$tmp/entries1"
bench_list_entries "$work/server2/files.xml" >"$tmp/entries2"
# What changed between the lists, by digest: what the peer, keeping the old list, fetches.
awk -F'\t' 'NR == FNR { old[$3] = $1; next } old[$3] != $1' "$tmp/entries1" "$tmp/entries2" \
    >"$tmp/changed"
list_bytes() { awk -F'\t' '{ s += $2 } END { print s + 0 }' "$1"; }
fresh_bytes=$(($(list_bytes "$tmp/entries1") + $(stat -c %s "$work/server1/files.xml")))
update_bytes=$(($(list_bytes "$tmp/changed") + $(stat -c %s "$work/server2/files.xml")))
file_count=$(wc -l <"$tmp/entries1")
awk -v n="$file_count" -v b="$(du -sb "$work/client1" | cut -f1)" -v f="$fresh_bytes" \
    -v c="$(wc -l <"$tmp/changed")" -v u="$update_bytes" \
    -v shape="$archives x $archive_mb MiB, $medium x 1-3 MiB, $small x 1-30 KiB" 'BEGIN {
    printf "client: %s (%d files, %.1f MB, %.1f MB compressed);", shape, n, b / 1e6, f / 1e6
    printf " update: %d files changed, %.1f MB compressed\n", c, u / 1e6 }'

# The peer fetches the list as the launcher does; it was read ahead for the entries to fetch.
export list_url="${base}files.xml"
export -f bench_peer_fetch
# The commands, to be followed by the folder they bring up to date (and, for the peer, the
# entries to fetch and the options for curl).
update=(ip netns exec "$cli" env SSL_CERT_FILE="$ca_file" "$build/bin/brelmar-update"
    --base-address "$base" --game-path 'bin\game' --dir)
# shellcheck disable=SC2016
peer=(ip netns exec "$cli" bash -c
    'curl -fsS "${@:5}" -o "$2.xml" "$list_url" && bench_peer_fetch "$@" 2>>"$0"'
    "$bench_log" "$files_base")
# The peer's update: the changed files into a folder of their own, checked, then linked over
# the old ones (a rename each, as the launcher's).
# shellcheck disable=SC2016
peer_update=(ip netns exec "$cli" bash -c
    'curl -fsS "${@:5}" -o "$2.xml" "$list_url" &&
        bench_peer_fetch "$1" "$2.new" "$3" "$4" "${@:5}" 2>>"$0" &&
        cp -al --remove-destination "$2.new/." "$2/"'
    "$bench_log" "$files_base")
curl_options=("$cores" --cacert "$ca_file")

serve "$work/server1"
for ((r = 0; r < runs; r++)); do
    rm -rf "$tmp/install1" && mkdir -p "$tmp/install1"
    bench_record update-fresh "${update[@]}" "$tmp/install1"
    bench_same_folder "$work/client1" "$tmp/install1" brelmar-update
    rm -rf "$tmp/peer"
    bench_record peer-fresh "${peer[@]}" "$tmp/peer" "$tmp/entries1" "${curl_options[@]}"
    bench_same_folder "$work/client1" "$tmp/peer" "the peer"
done
rm -rf "$tmp/peer"

# Each update starts from the fresh install of version 1 (hard links: both replace files by
# renaming, so the copy keeps its bytes; data.dat, in the game's folder, gets a copy of its own).
from_install1() {
    local stamp
    rm -rf "$1" && cp -al "$tmp/install1" "$1"
    while IFS= read -r stamp; do
        rm "$1/$stamp" && cp "$tmp/install1/$stamp" "$1/$stamp"
    done < <(cd "$tmp/install1" && find . -name data.dat)
}
serve "$work/server2"
for ((r = 0; r < runs; r++)); do
    from_install1 "$tmp/run"
    bench_record update-incremental "${update[@]}" "$tmp/run"
    bench_same_folder "$work/client2" "$tmp/run" brelmar-update
    from_install1 "$tmp/peer-run"
    rm -rf "$tmp/peer-run.new"
    bench_record peer-incremental "${peer_update[@]}" "$tmp/peer-run" "$tmp/changed" "${curl_options[@]}"
    bench_same_folder "$work/client2" "$tmp/peer-run" "the peer"
done
bench_same_folder "$work/client1" "$tmp/install1" "an update from the copy of the install"

ratios() { # UPDATE PEER BYTES
    awk -v u="$(bench_median_seconds "$1")" -v p="$(bench_median_seconds "$2")" \
        -v w="$(awk -v b="$3" -v c="$cap_bytes" 'BEGIN { print b / c }')" 'BEGIN {
        printf "  %-36s %7.2f s  (compressed bytes / cap)\n", "wire time", w
        printf "  brelmar-update / peer %.2f, / wire time %.2f; peer / wire time %.2f\n", u / p, u / w, p / w }'
}
echo "medians of $runs alternated runs, all $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg):"
echo " fresh install:"
bench_row brelmar-update update-fresh "$fresh_bytes"
bench_row "peer (curl, lbzip2, bzip2, md5sum)" peer-fresh "$fresh_bytes"
ratios update-fresh peer-fresh "$fresh_bytes"
echo " incremental update:"
bench_row brelmar-update update-incremental "$update_bytes"
bench_row "peer (curl, lbzip2, bzip2, md5sum)" peer-incremental "$update_bytes"
ratios update-incremental peer-incremental "$update_bytes"
