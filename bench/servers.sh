# The parts of a benchmark that runs the service beside nginx on loopback, sourced by its script:
# a temporary directory ($work) that goes at the end together with both servers, free ports, the
# service under a temporary home, and nginx with one worker and a configuration of its own.
# Usage: source "$root/bench/servers.sh" NAME   (NAME starts the messages; $build holds the service)

bench_name=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vela-bench-$bench_name.XXXXXX")
# nginx's worker may run as another user; it has to reach what it serves.
chmod 755 "$work"
service_pid=""
nginx_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() {
    local url=$1
    for _ in $(seq 100); do
        curl -s -o /dev/null "$url" && return 0
        sleep 0.1
    done
    echo "bench/$bench_name: nothing answers at $url" >&2
    return 1
}

# A home for the service, listening on loopback only at PORT, with further lines for the
# "[General]" group of its settings; home_env is the environment its programs run in.
# Usage: make_service_home PORT [SETTING=VALUE...]
make_service_home() {
    local port=$1
    shift
    home="$work/home"
    mkdir -p "$home/config/Korven.ST" "$home/data" "$home/runtime" "$home/devices"
    chmod 700 "$home/runtime"
    { printf '[General]\nserverPort=%s\nonlyLocal=true\n' "$port"; printf '%s\n' "$@"; } \
        >"$home/config/Korven.ST/VelaService.ini"
    home_env=(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime"
              VELA_DEVICE_ROOT="$home/devices" QT_QPA_PLATFORM=offscreen)
}

# env executes the service itself, so that service_pid is its process.
start_service() {
    env "${home_env[@]}" "$build/bin/vela-service" -exec >"$work/vela.out" 2>&1 &
    service_pid=$!
}

# nginx with keep-alive connections that last, answering JSON; SERVER is its server block.
# Usage: start_nginx SERVER
start_nginx() {
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 100000000;
    keepalive_timeout 60s;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    types { }
    default_type application/json;
    $1
}
CONF
    "$(command -v nginx)" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
    nginx_pid=$!
}
