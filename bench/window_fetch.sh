#!/usr/bin/env bash
# A fresh-folder download through the launcher window (brelmar-launcher on Xvfb under openbox,
# no compositor) against brelmar-update over the same files from PHP's server on 127.0.0.1;
# prints both times and their ratio. The window's time runs from its start until its folder holds
# every file of the client (polled every 20 ms), so it includes the window's own start.
#   bench/window_fetch.sh [BUILD_DIR] [LARGE_MB] [SMALL_FILES] [SMALL_KB]   defaults: build 64 200 96
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
large_mb=${2:-64}
count=${3:-200}
small_kb=${4:-96}
work=${BENCH_FOLDER:-/tmp/brelmar-window-bench-$large_mb-$count-$small_kb}
cleanup() {
    bench_stop
    rm -rf "$work/update" "$work/window"
}
trap cleanup EXIT

bench_published "$work" "$large_mb" "$count" "$small_kb" 20
bench_serve "$work/server"
bytes=$(du -sb --exclude=files.xml --exclude=download.php "$work/server" | cut -f1)
wanted=$(cd "$work/client" && find . -type f -printf '%P %s\n' | sort)

rm -rf "$work/update" && mkdir -p "$work/update"
start=$(date +%s.%N)
"$build/bin/brelmar-update" --base-address "$base" --game-path 'bin\game' --dir "$work/update" \
    >/dev/null 2>&1
update_s=$(bench_seconds_since "$start")

# The window: a launcher copy pointed at the same server, in a folder of its own.
rm -rf "$work/window" && mkdir -p "$work/window/home"
cp "$build/bin/brelmar-launcher" "$work/window/brelmar-launcher"
"$build/bin/packsmith" settings "$work/window/brelmar-launcher" --base-address "$base" \
    --game-path 'bin\game' --no-shortcut --news-site http://127.0.0.1:9 >/dev/null
export work wanted
# shellcheck disable=SC2016
window_s=$(xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    sleep 0.5
    sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(env QTWEBENGINE_DISABLE_SANDBOX=1)
    start=$(date +%s.%N)
    HOME="$work/window/home" QT_QPA_PLATFORM=xcb "${sandbox[@]}" \
        "$work/window/brelmar-launcher" >/dev/null 2>&1 &
    launcher=$!
    until [ "$(cd "$work/window" && find . -type f -not -path "./home/*" \
            -not -name brelmar-launcher -not -name data.dat -not -name ULang.dat \
            -printf "%P %s\n" | sort)" = "$wanted" ]; do
        sleep 0.02
        kill -0 $launcher 2>/dev/null || { echo "the launcher ended early" >&2; exit 1; }
    done
    end=$(date +%s.%N)
    kill $launcher $wm 2>/dev/null || true
    wait $launcher 2>/dev/null || true
    awk -v s="$start" -v e="$end" "BEGIN { printf \"%.2f\", e - s }"
')
bench_same_folder "$work/client" "$work/window" "the window" --exclude=ULang.dat --exclude=home \
    --exclude=brelmar-launcher

mb=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }')
echo "files: 1 x $large_mb MB + $count x $small_kb KB; compressed bytes fetched: $mb MB"
echo "brelmar-update:   $update_s s"
echo "launcher window:  $window_s s"
awk -v u="$update_s" -v w="$window_s" 'BEGIN { printf "ratio window / brelmar-update: %.2f\n", w / u }'
