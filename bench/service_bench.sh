#!/usr/bin/env bash
# Requests per second and 99th-percentile latency of kiv-service's GET /health and GET /v1/status under
# a loopback load generator (wrk), beside nginx serving a small static file on the same machine in the
# same run. Not a test: run it by hand.
#
#   bench/service_bench.sh [build-dir]     (default: build-service, then build)
#   DURATION=10s CONNECTIONS=64 THREADS=4 bench/service_bench.sh
#
# Needs wrk and nginx (scripts/bootstrap installs them) and a built kiv-service.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-}
if [[ -z $build ]]; then
  for candidate in "$repo/build-service" "$repo/build"; do
    if [[ -x $candidate/apps/kiv/service/kiv-service ]]; then build=$candidate; break; fi
  done
fi
service_bin=${build:+$build/apps/kiv/service/kiv-service}
if [[ -z $service_bin || ! -x $service_bin ]]; then
  echo "service_bench: no kiv-service binary found; build the kiv-service target first" >&2
  exit 1
fi
for tool in wrk nginx; do
  if ! command -v "$tool" >/dev/null && [[ ! -x /usr/sbin/$tool ]]; then
    echo "service_bench: $tool is missing; run scripts/bootstrap" >&2
    exit 1
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-service-bench.XXXXXX")
service_pid=""
nginx_pid=""
cleanup() {
  if [[ -n $service_pid ]]; then kill -INT "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [[ -n $nginx_pid ]]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# ---- kiv-service on a fresh home ----
KIV_HOME="$work/home" KIV_LOG=off NO_COLOR=1 "$service_bin" --bind 127.0.0.1:0 --no-watch \
  >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
port=""
for _ in $(seq 1 500); do
  port=$(sed -n 's|^Kiv local service listening on http://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$work/service.out")
  [[ -n $port ]] && break
  if ! kill -0 "$service_pid" 2>/dev/null; then break; fi
  sleep 0.01
done
if [[ -z $port ]]; then
  echo "service_bench: kiv-service did not start:" >&2
  cat "$work/service.err" >&2
  exit 1
fi
token=$(cat "$work/home/service-token")

# ---- nginx serving a file of the size of the health answer ----
mkdir -p "$work/www" "$work/nginx"
# nginx's workers may run as another user (nobody, when started as root): let them read the file.
chmod 755 "$work" "$work/www"
printf '%s' '{"service":"kiv-local","status":"ok","version":"0.1.0"}' >"$work/www/health.json"
chmod 644 "$work/www/health.json"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 500); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null; then break; fi
  sleep 0.01
done

# ---- load ----
# Prints "req/s p99" for one URL; extra arguments go to wrk (headers).
measure() {
  local url=$1
  shift
  wrk -t1 -c4 -d1s "$@" "$url" >/dev/null  # warm-up
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@" "$url")
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  printf '%s %s %s\n' "$rps" "$p99" "${errors:-0}"
}

echo "kiv-service bench: $(nproc) processors, wrk -t$threads -c$connections -d$duration, loopback"
printf '%-34s %14s %12s %10s\n' "target" "requests/s" "p99" "non-2xx"
row() {
  local name=$1
  shift
  read -r rps p99 errors < <(measure "$@")
  printf '%-34s %14s %12s %10s\n' "$name" "$rps" "$p99" "$errors"
}
row "nginx static file (55 bytes)" "http://127.0.0.1:$nginx_port/health.json"
row "kiv-service GET /health" "http://127.0.0.1:$port/health"
row "kiv-service GET /v1/status" "http://127.0.0.1:$port/v1/status" -H "Authorization: Bearer $token"
