#!/usr/bin/env bash
# Sets up, builds, and runs the updater for real: a generated client folder (nested folders, a
# name with spaces and non-ASCII letters, one file above 9 MiB) is published as an update server
# folder, served by PHP's built-in server on 127.0.0.1, and brelmar-update brings an empty
# launcher folder up to date against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

source scripts/php_server.sh

work=$(mktemp -d)
cleanup() {
    php_server_stop
    rm -rf "$work"
}
trap cleanup EXIT

# The client folder of a small game.
client="$work/client"
scripts/demo_client.sh "$client"

server="$work/server"
build/bin/brelmar-publish --critical 'bin/*' --once options.ini "$client" "$server"

php_server_start "$server" || { echo "demo: PHP's server did not start" >&2; exit 1; }
port=$php_port

echo "== brelmar-update into an empty folder, against http://127.0.0.1:$port/"
mkdir -p "$work/launcher"
build/bin/brelmar-update --base-address "http://127.0.0.1:$port/" --game-path 'bin\game' \
    --dir "$work/launcher"
# The folder must now be the client (plus data.dat beside the game).
diff -r --exclude=data.dat "$client" "$work/launcher" >&2 ||
    { echo "demo: the launcher folder differs from the client" >&2; exit 1; }

# With a display: the launcher window itself, in a fresh folder, against the same server.
# It stays open until it is closed (Close, or Start once the files are current).
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/bin/brelmar-launcher ]; then
    echo "== brelmar-launcher in a fresh folder, against http://127.0.0.1:$port/ (close it to end)"
    mkdir -p "$work/window"
    cp build/bin/brelmar-launcher "$work/window/"
    build/bin/packsmith settings "$work/window/brelmar-launcher" --no-shortcut \
        --base-address "http://127.0.0.1:$port/" --game-path 'bin\game' >/dev/null
    (cd "$work/window" && ./brelmar-launcher) || echo "(the launcher ended with status $?)"
fi
