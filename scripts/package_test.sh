#!/usr/bin/env bash
# The packages as an operator uses them, from an already built tree (default build/):
# builds them, installs them with apt-get, runs the installed programs (versions, manual pages,
# and the demo: publish, serve with PHP, update an empty folder), purges them and checks that
# nothing they installed remains. Then an installation under another prefix, moved after it
# was made. Needs root (or sudo) for apt-get; scripts/test.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Another apt-get may hold the lock for a while on a shared machine.
apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq)
packages=(brelmar brelmar-server)
programs=(brelmar-update brelmar-launcher brelmar-publish packsmith brelmar-gallery)
version=$(sed -n 's/^project(brelmar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() { echo "package test: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

scripts=$PWD/scripts
source "$scripts/php_server.sh"

work=$(mktemp -d)
cleanup() {
    php_server_stop
    for p in "${packages[@]}"; do
        if installed "$p"; then "${apt[@]}" purge "$p" >/dev/null 2>&1 || true; fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

mapfile -t debs < <(scripts/package.sh "$build")
[ "${#debs[@]}" -eq 2 ] || fail "expected two packages, got: ${debs[*]}"
launcher_deb=$(printf '%s\n' "${debs[@]}" | grep '/brelmar_')
server_deb=$(printf '%s\n' "${debs[@]}" | grep '/brelmar-server_')

echo "== package fields"
depends=$(dpkg-deb -f "$launcher_deb" Depends)
for want in libqt6core6 libqt6widgets6 libqt6webenginewidgets6 libqt6webenginecore6-bin \
    libqt6dbus6 libcurl4 libssl3 libbz2-1.0 libpugixml1v5; do
    [[ ", $depends," == *", $want"[\ ,]* ]] || fail "brelmar does not depend on $want: $depends"
done
server_depends=$(dpkg-deb -f "$server_deb" Depends)
for want in php-bz2 "php-cli |" libqt6core6 libssl3 libbz2-1.0; do
    [[ "$server_depends" == *"$want"* ]] || fail "brelmar-server does not depend on $want"
done
[[ "$server_depends" != *libqt6widgets6* ]] || fail "the server package needs no widgets"
[ "$(dpkg-deb -f "$launcher_deb" Version)" = "$version" ] || fail "version is not $version"
# Each program in its package, and nothing of the build's own (tests, benchmarks) in either.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|'; }
for f in /usr/bin/brelmar-launcher /usr/bin/brelmar-update /usr/bin/packsmith \
    /usr/bin/brelmar-gallery /usr/share/man/man1/brelmar-update.1.gz \
    /usr/share/applications/brelmar-launcher.desktop; do
    contents "$launcher_deb" | grep -qx "$f" || fail "brelmar lacks $f"
done
for f in /usr/bin/brelmar-publish /usr/share/brelmar/download.php \
    /usr/share/man/man1/brelmar-publish.1.gz /usr/share/doc/brelmar-server/copyright; do
    contents "$server_deb" | grep -qx "$f" || fail "brelmar-server lacks $f"
done
stray=$(contents "$launcher_deb"; contents "$server_deb")
stray=$(grep -Ev '^/usr/(bin/(brelmar-|packsmith$)|share/(brelmar|man/man1|doc/brelmar(-server)?|applications|icons/hicolor)/)' <<<"$stray" || true)
[ -z "$stray" ] || fail "unexpected files in the packages: $stray"
# Every library a program links is of a package that its package depends on.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for p in "${programs[@]}"; do
    deb=$launcher_deb
    [ "$p" != brelmar-publish ] || deb=$server_deb
    fields=", $(dpkg-deb -f "$deb" Depends),"
    for lib in $(readelf -d "$build/bin/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        owner=$(dpkg -S "*/$multiarch/$lib" 2>/dev/null | head -n1 | cut -d: -f1)
        [ -n "$owner" ] || fail "$p links $lib, which no package holds"
        [[ "$fields" == *", $owner"[\ ,]* ]] || fail "$p links $lib of $owner, not in Depends"
    done
done

# A leftover installation of an earlier run goes first.
for p in "${packages[@]}"; do
    if installed "$p"; then "${apt[@]}" purge "$p" >/dev/null; fi
done
echo "== apt-get install ${debs[*]}"
"${apt[@]}" install --no-install-recommends "${debs[@]}" >/dev/null
for p in "${packages[@]}"; do installed "$p" || fail "$p is not installed"; done
dpkg -L "${packages[@]}" | sort -u >"$work/installed.txt"

# Only the installed files from here on: absolute paths, another working folder.
cd "$work"
for p in "${programs[@]}"; do
    [ "$(command -v "$p")" = "/usr/bin/$p" ] || fail "$p is not /usr/bin/$p"
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "/usr/bin/$p" --version)
    [ "$out" = "$p $version" ] || fail "$p --version printed: $out"
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "/usr/bin/$p" --help >/dev/null ||
        fail "$p --help failed"
done
echo "brelmar-update --version: $(/usr/bin/brelmar-update --version)"
# The launcher kept the resources appended to its file through the installation.
/usr/bin/packsmith show /usr/bin/brelmar-launcher | grep -q "image pack" ||
    fail "the installed launcher lost its resources"

echo "== manual pages"
for p in "${programs[@]}"; do
    page=$(man -w "$p") || fail "no manual page for $p"
    [[ "$page" == /usr/share/man/man1/* ]] || fail "$p's page is $page"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
    MANWIDTH=80 MANPAGER=cat man "$p" 2>/dev/null | grep -q "^NAME" || fail "man $p shows no page"
done
desktop-file-validate /usr/share/applications/brelmar-launcher.desktop

echo "== demo with the installed programs"
client="$work/client"
"$scripts/demo_client.sh" "$client"
/usr/bin/brelmar-publish --critical 'bin/*' --once options.ini "$client" "$work/server" >/dev/null
cmp "$work/server/download.php" /usr/share/brelmar/download.php ||
    fail "published download.php is not the installed one"

php_server_start "$work/server" || fail "PHP's server did not start"
port=$php_port
mkdir "$work/launcher"
/usr/bin/brelmar-update --base-address "http://127.0.0.1:$port/" --game-path 'bin\game' \
    --dir "$work/launcher" >"$work/update.out"
grep -q "Files are up to date, You may start the game" "$work/update.out" ||
    fail "brelmar-update did not end up to date: $(cat "$work/update.out")"
diff -r --exclude=data.dat "$client" "$work/launcher" >&2 || fail "the folder differs from the client"
php_server_stop
cd - >/dev/null

echo "== apt-get purge ${packages[*]}"
"${apt[@]}" purge "${packages[@]}" >/dev/null
for p in "${packages[@]}"; do ! installed "$p" || fail "$p is still installed"; done
left=()
while read -r path; do
    # Folders shared with other packages (/usr/bin, /usr/share/man/man1) stay, ours go.
    if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == */brelmar* ]]; }; then
        left+=("$path")
    fi
done <"$work/installed.txt"
[ "${#left[@]}" -eq 0 ] || fail "left after the purge: ${left[*]}"

echo "== cmake --install under another prefix, then moved"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/brelmar-update bin/brelmar-launcher bin/brelmar-publish bin/packsmith \
    bin/brelmar-gallery share/brelmar/download.php share/man/man1/brelmar-update.1.gz \
    share/applications/brelmar-launcher.desktop \
    share/icons/hicolor/scalable/apps/brelmar-launcher.svg share/doc/brelmar/copyright; do
    [ -e "$work/prefix/$f" ] || fail "cmake --install wrote no $f"
done
mv "$work/prefix" "$work/moved"
"$work/moved/bin/brelmar-publish" "$client" "$work/server2" >/dev/null
cmp "$work/server2/download.php" "$work/moved/share/brelmar/download.php"
echo "package test: passed"
