# Functions that start nginx and php-fpm from Debian's packages with the configuration blocks
# of doc/server.md ("A production server: nginx and php-fpm"), unprivileged where possible, on
# free loopback ports. Sourced by scripts/server_ci.sh and bench/server_load.sh. Only ports,
# paths and certificate names are substituted, so the page and what runs cannot drift apart.
#
#   server_start WORK [WORKERS]  sets HTTP_PORT HTTPS_PORT CDN_PORT CA_FILE LIVE (the live link
#                                to publish into) and starts both servers; WORK must exist
#   server_stop                  ends them (also on EXIT when the caller traps it)

SERVER_DOC=${SERVER_DOC:-doc/server.md}

# The fenced block of $SERVER_DOC after the line "<!-- extract: NAME -->".
server_doc_block() {
    awk -v name="$1" '
        $0 == "<!-- extract: " name " -->" { armed = 1; next }
        armed && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }
    ' "$SERVER_DOC"
}

# A port below the range the system hands out for outgoing connections, on which nothing
# listens and that this script has not taken already.
taken_ports=" "
free_port() {
    local port
    for _ in $(seq 50); do
        port=$((10000 + RANDOM % 22000))
        [[ $taken_ports == *" $port "* ]] && continue
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            taken_ports+="$port "
            echo "$port"
            return
        fi
    done
    echo "no free port" >&2
    return 1
}

wait_for_port() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# A private certificate authority and a certificate for 127.0.0.1 signed by it.
make_certificates() {
    local dir=$1
    mkdir -p "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" -subj "/CN=Update server test CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$dir/privkey.pem" -out "$dir/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        >"$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
        -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/fullchain.pem" 2>/dev/null
    chmod 644 "$dir/fullchain.pem" "$dir/ca.pem"
}

server_pids=()
server_stop() {
    local pid
    for pid in "${server_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    server_pids=()
}

server_start() {
    local work=$1 workers=${2:-2}
    local fpm
    fpm=$(ls /usr/sbin/php-fpm* 2>/dev/null | head -n 1)
    [ -x /usr/sbin/nginx ] && [ -n "$fpm" ] || {
        echo "nginx and php-fpm are installed by scripts/setup.sh" >&2
        return 1
    }
    # The web server's user reads what the publisher wrote, through these folders.
    chmod 755 "$work"
    free_port >"$work/port" && HTTP_PORT=$(<"$work/port")
    free_port >"$work/port" && HTTPS_PORT=$(<"$work/port")
    free_port >"$work/port" && CDN_PORT=$(<"$work/port")
    LIVE=$work/www/updates
    CA_FILE=$work/tls/ca.pem
    mkdir -p "$work/www" "$work/nginx/temp" "$work/php"
    # The page's relative includes resolve against the configuration folder, as in /etc/nginx.
    ln -sf /etc/nginx/fastcgi_params "$work/nginx/fastcgi_params"
    make_certificates "$work/tls"

    local user=""
    if [ "$(id -u)" -eq 0 ]; then
        user="user www-data;"
        chown www-data "$work/nginx/temp"
    fi
    local socket=$work/php/fpm.sock
    # The site as doc/server.md gives it, moved to loopback ports and this work folder.
    server_doc_block nginx-site | sed \
        -e '/listen \[::\]:/d' \
        -e "s|listen 80;|listen 127.0.0.1:$HTTP_PORT;|" \
        -e "s|listen 443 ssl http2;|listen 127.0.0.1:$HTTPS_PORT ssl http2;|" \
        -e "s|https://\$host\$request_uri|https://\$host:$HTTPS_PORT\$request_uri|" \
        -e "s|server_name updates.example.org;|server_name 127.0.0.1;|" \
        -e "s|/etc/ssl/updates/|$work/tls/|g" \
        -e "s|/var/www/updates|$LIVE|g" \
        -e "s|unix:/run/php/php8.2-fpm-updates.sock|unix:$socket|" >"$work/nginx/site.conf"
    # The CDN offload inside the 443 block (after its root line), pointing at a second site
    # that serves the same folder, as a CDN mirroring it would.
    server_doc_block nginx-cdn | sed -e "s|https://cdn.example.org|https://127.0.0.1:$CDN_PORT|" \
        >"$work/nginx/cdn-location.conf"
    awk -v cdn="$work/nginx/cdn-location.conf" -v live="$LIVE" '
        { print }
        !done && $0 ~ "^ *root " live ";" { while ((getline line < cdn) > 0) print line; done = 1 }
    ' "$work/nginx/site.conf" >"$work/nginx/site-with-cdn.conf"
    cat >"$work/nginx/nginx.conf" <<CONF
$user
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    sendfile on;
    access_log off;
    client_body_temp_path $work/nginx/temp/body;
    proxy_temp_path $work/nginx/temp/proxy;
    fastcgi_temp_path $work/nginx/temp/fastcgi;
    uwsgi_temp_path $work/nginx/temp/uwsgi;
    scgi_temp_path $work/nginx/temp/scgi;
    include $work/nginx/site-with-cdn.conf;
    server {
        listen 127.0.0.1:$CDN_PORT ssl http2;
        ssl_certificate $work/tls/fullchain.pem;
        ssl_certificate_key $work/tls/privkey.pem;
        root $LIVE;
        access_log $work/nginx/cdn.log;
    }
}
CONF
    # The pool as doc/server.md gives it, on a socket in this work folder, with php-fpm's own
    # account of each request's peak memory.
    # Without root, php-fpm can neither switch users nor hand the socket to www-data: it keeps
    # the socket its own, which nginx (running as the same user then) can use.
    local unprivileged=()
    [ -n "$user" ] || unprivileged=(-e '/^user = /d' -e '/^group = /d' -e '/^listen\.owner = /d'
        -e '/^listen\.group = /d')
    server_doc_block php-fpm-pool | sed -e "s|^listen = .*|listen = $socket|" "${unprivileged[@]}" \
        >"$work/php/pool.conf"
    cat >>"$work/php/pool.conf" <<CONF
access.log = $work/php/access.log
access.format = "%{kilo}M KiB %{mili}d ms %s %m %r"
CONF
    cat >"$work/php/fpm.conf" <<CONF
[global]
pid = $work/php/fpm.pid
error_log = $work/php/error.log
daemonize = no
include = $work/php/pool.conf
CONF
    "$fpm" --nodaemonize --fpm-config "$work/php/fpm.conf" ${user:+--allow-to-run-as-root} &
    server_pids+=($!)
    /usr/sbin/nginx -t -q -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf"
    /usr/sbin/nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" \
        -g 'daemon off;' &
    server_pids+=($!)
    wait_for_port "$HTTPS_PORT"
    wait_for_port "$CDN_PORT"
    for _ in $(seq 100); do
        kill -0 "${server_pids[0]}" 2>/dev/null || break
        [ -S "$socket" ] && return 0
        sleep 0.05
    done
    echo "php-fpm did not open its socket:" >&2
    cat "$work/php/error.log" >&2 || true
    return 1
}

# The largest peak memory php-fpm recorded for a request, in KiB.
php_peak_kib() {
    awk '{ if ($1 > max) max = $1 } END { print max + 0 }' "$1/php/access.log"
}
