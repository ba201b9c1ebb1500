#!/usr/bin/env bash
# Sets up, builds, and runs the updater for real: a small generated client folder is published
# as an update server folder, served by PHP's built-in server, and brelmar-update brings two
# launcher folders up to date against it: an empty one and a copy of the client.
# (Until the fetch step lands, the empty folder ends with the list of files to fetch.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The client folder of a small game.
client="$work/client"
mkdir -p "$client/bin" "$client/Data/Maps"
echo "demo game" >"$client/bin/game"
head -c 3000000 /dev/urandom >"$client/Data/textures.pak"
for i in 1 2 3 4 5; do
    head -c $((i * 40000)) /dev/urandom >"$client/Data/Maps/map$i.dat"
done
printf 'volume=7\n' >"$client/options.ini"

# Its server folder.
server="$work/server"
if [ -x build/bin/brelmar-publish ] &&
    build/bin/brelmar-publish --critical 'bin/*' --once options.ini "$client" "$server"; then
    :
else
    # Without the publisher: the list by hand, uncompressed sizes.
    mkdir -p "$server"
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<files>'
        (cd "$client" && find . -type f | sort | sed 's|^\./||') | while read -r path; do
            hash=$(md5sum "$client/$path" | cut -d' ' -f1)
            size=$(stat -c %s "$client/$path")
            element=file extra=""
            case "$path" in bin/*) element=critical ;; options.ini) extra=' once=""' ;; esac
            echo "<$element path=\"${path//\//\\}\" hash=\"$hash\" size=\"$size\" timestamp=\"1\"$extra/>"
        done
        echo '</files>'
    } >"$server/files.xml"
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18431)
php -S "127.0.0.1:$port" -t "$server" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do
    curl -fs -o /dev/null "http://127.0.0.1:$port/files.xml" && break
    sleep 0.1
done

update() {
    local status=0
    build/bin/brelmar-update --base-address "http://127.0.0.1:$port/" --game-path 'bin\game' "$@" || status=$?
    echo "(exit status $status)"
}

echo "== an empty launcher folder"
mkdir -p "$work/empty"
update --dir "$work/empty"

echo "== a current launcher folder, full check"
cp -r "$client" "$work/current"
update --full-check --dir "$work/current"

echo "== the same folder, quick check by the stored time stamp, in Spanish"
update --dir "$work/current" --lang 200
