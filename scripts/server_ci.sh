#!/usr/bin/env bash
# The update server as doc/server.md sets it up, tested as written: nginx and php-fpm from
# Debian's packages with the page's configuration blocks (scripts/update_server.sh),
# the demo client published signed with --publish-into-new, and brelmar-update bringing empty folders
# up to date over https with a private certificate authority (SSL_CERT_FILE), through the port-80
# redirect, with the large file offloaded to the "CDN", then again after a live re-publish.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/update_server.sh

work=$(mktemp -d)
trap 'server_stop; rm -rf "$work"' EXIT
client=$work/client
scripts/demo_client.sh "$client"

server_start "$work"
key=$(build/bin/brelmar-publish keygen "$work/publisher.pem")
publish() {
    build/bin/brelmar-publish --critical 'bin/*' --once options.ini --sign-key "$work/publisher.pem" \
        --publish-into-new "$client" "$LIVE" >/dev/null
}
publish

update() { # BASE FOLDER [env...]
    local base=$1 folder=$2
    shift 2
    mkdir -p "$folder"
    env "$@" build/bin/brelmar-update --base-address "$base" --game-path 'bin\game' \
        --dir "$folder" --retry-delays 100 --list-key "$key" >/dev/null
}
same_as_client() {
    diff -r --exclude=data.dat "$client" "$1" >&2 ||
        { echo "server_ci: $1 differs from the client" >&2; exit 1; }
}

echo "== the list is served gzip-encoded to whoever asks"
curl -fsS --cacert "$CA_FILE" -H 'Accept-Encoding: gzip' -o /dev/null -D "$work/headers" \
    "https://127.0.0.1:$HTTPS_PORT/files.xml"
grep -qi '^content-encoding: gzip' "$work/headers" ||
    { echo "server_ci: files.xml was not gzip-encoded" >&2; cat "$work/headers" >&2; exit 1; }

echo "== a signed list over https with the private authority in SSL_CERT_FILE"
update "https://127.0.0.1:$HTTPS_PORT/" "$work/a" SSL_CERT_FILE="$CA_FILE"
same_as_client "$work/a"
grep -q 'textures.pak.bz2' "$work/nginx/cdn.log" ||
    { echo "server_ci: the large file did not come from the CDN site" >&2; exit 1; }

echo "== http, redirected to https by the port-80 block (bulk POSTs too: 308)"
update "http://127.0.0.1:$HTTP_PORT/" "$work/b" SSL_CERT_FILE="$CA_FILE"
same_as_client "$work/b"

echo "== without the authority: refused, naming the reason"
if out=$(update "https://127.0.0.1:$HTTPS_PORT/" "$work/c" SSL_CERT_FILE= 2>&1); then
    echo "server_ci: a certificate of an unknown authority was accepted" >&2
    exit 1
fi
grep -q "unable to get local issuer certificate" <<<"$out" || { echo "$out" >&2; exit 1; }

echo "== requests beyond a launcher's batch: a 400 before any file byte"
# Posts the bzip2 form of the "*"-joined names read from standard input as the launcher does;
# fails unless the answer is a 400 of a short text. Prints the request's size and time.
refused_bulk_post() { # WHAT
    tr '\n' '*' | head -c -1 | bzip2 -9c >"$work/names.bz2"
    local answer
    answer=$(curl -sS --cacert "$CA_FILE" -o "$work/reply" --data-urlencode "files@$work/names.bz2" \
        -w '%{http_code} %{size_upload} %{size_download} %{time_total}' \
        "https://127.0.0.1:$HTTPS_PORT/download.php")
    read -r status sent received seconds <<<"$answer"
    if [ "$status" != 400 ] || [ "$received" -ge 200 ] || ! grep -q '^Bad request' "$work/reply"; then
        echo "server_ci: $1 was answered $status with $received bytes" >&2
        head -c 200 "$work/reply" >&2
        exit 1
    fi
    echo "   $1: $sent-byte request, 400 in $seconds s"
}
sound='Data/Sounds/música de abertura.ogg.bz2'
awk -v name="$sound" 'BEGIN { for (i = 0; i < 800000; ++i) print name }' |
    refused_bulk_post "a file's name 800,000 times"
printf '%s\n' "$sound" 'Data/Maps/Região Norte/map 1.dat.bz2' "$sound" |
    refused_bulk_post "a name twice"
echo 'Data/textures.pak.bz2' | refused_bulk_post "a file fetched by itself"
seq -f 'Data/%07g.bin.bz2' 1000000 | refused_bulk_post "a million distinct names"

echo "== a live re-publish into a new release, then an incremental update"
previous=$(readlink "$LIVE")
head -c 300000 /dev/urandom >"$client/Data/Maps/Região Norte/map 2.dat"
echo "demo game 2" >"$client/bin/game"
publish
[ "$(readlink "$LIVE")" != "$previous" ] && [ -d "$work/www/$previous" ] ||
    { echo "server_ci: the link was not switched to a new release" >&2; exit 1; }
update "https://127.0.0.1:$HTTPS_PORT/" "$work/a" SSL_CERT_FILE="$CA_FILE"
same_as_client "$work/a"

echo "== done: php-fpm's largest request peak $(php_peak_kib "$work") KiB"
