# shellcheck shell=bash disable=SC2034  # php_port is read by the sourcing script
# PHP's built-in server on a free port of 127.0.0.1, for the scripts that serve a published
# folder; source this file.
#   php_server_start DIR [WORKERS]  serves DIR (with WORKERS processes when given): tries
#                                   random ports until one answers for files.xml; sets
#                                   php_port and php_server_pid, returns 1 when none started
#   php_server_stop                 ends the server started last (and its workers), if any
# A port picked first and bound later may be taken meanwhile, hence the tries.

php_server_pid=""
php_port=""

php_server_start() {
    local dir=$1 workers=${2:-} candidate
    php_port=""
    for _ in $(seq 20); do
        candidate=$((20000 + RANDOM % 30000))
        env ${workers:+PHP_CLI_SERVER_WORKERS=$workers} php -S "127.0.0.1:$candidate" -t "$dir" \
            >/dev/null 2>&1 &
        php_server_pid=$!
        for _ in $(seq 30); do
            if curl -fs -o /dev/null "http://127.0.0.1:$candidate/files.xml"; then
                php_port=$candidate
                return 0
            fi
            kill -0 "$php_server_pid" 2>/dev/null || break
            sleep 0.1
        done
        php_server_stop
    done
    return 1
}

# With workers, the server's children outlive a stopped parent: they are stopped with it.
php_server_stop() {
    local workers
    if [ -n "$php_server_pid" ]; then
        workers=$(cat /proc/"$php_server_pid"/task/*/children 2>/dev/null || true)
        # shellcheck disable=SC2086
        kill "$php_server_pid" $workers 2>/dev/null || true
        wait "$php_server_pid" 2>/dev/null || true
    fi
    php_server_pid=""
}
