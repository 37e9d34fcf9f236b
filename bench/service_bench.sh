#!/usr/bin/env bash
# Requests per second and 99th-percentile latency of kiv-service's GET /health and GET /v1/status under
# a loopback load generator (wrk), beside nginx serving a small static file on the same machine in the
# same run. The replica holds EVENTS events (100,000) in its log; status is measured at CONNECTIONS (64)
# and at FEW_CONNECTIONS (8). Not a test: run it by hand.
#
#   bench/service_bench.sh [build-dir]     (default: build-service, then build)
#   DURATION=10s CONNECTIONS=64 FEW_CONNECTIONS=8 THREADS=4 EVENTS=100000 bench/service_bench.sh
#
# Needs wrk, nginx and sqlite3 (scripts/bootstrap installs them) and a built kiv-service.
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
for tool in wrk nginx sqlite3; do
  if ! command -v "$tool" >/dev/null && [[ ! -x /usr/sbin/$tool ]]; then
    echo "service_bench: $tool is missing; run scripts/bootstrap" >&2
    exit 1
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
few=${FEW_CONNECTIONS:-8}
threads=${THREADS:-4}
events=${EVENTS:-100000}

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

# ---- the replica's log: the first status request makes the file, then the events go in beside the
# running service, as a catch-up would leave them ----
curl -s -o /dev/null -H "Authorization: Bearer $token" "http://127.0.0.1:$port/v1/status"
sqlite3 "$work/home/kiv.sqlite" <<SQL >/dev/null
PRAGMA busy_timeout = 5000;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $events)
INSERT INTO events (seq, event_id, device_id, entity_type, entity_id, op, hlc_wall_ms, hlc_counter, payload, created_at)
SELECT i, lower(hex(randomblob(16))), '00000000-0000-4000-8000-000000000001', 'message', lower(hex(randomblob(16))),
       'append', 1700000000000 + i, 0, '{"content":"x"}', '2026-01-01T00:00:00+00:00' FROM n;
UPDATE meta SET value = '$events' WHERE key = 'cursor';
COMMIT;
SQL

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

# Other work on the machine moves every figure: its load average goes beside them.
load_average() { awk '{print $1 " " $2 " " $3}' /proc/loadavg; }
echo "load average (1, 5, 15 min) before: $(load_average)"
echo "kiv-service bench: $(nproc) processors, wrk -t$threads -d$duration, loopback, $events events in the replica"
printf '%-44s %14s %12s %10s %10s\n' "target" "requests/s" "p99" "non-2xx" "× nginx"
nginx_rps=""
row() {
  local name=$1
  shift
  read -r rps p99 errors < <(measure "$@")
  [[ -z $nginx_rps ]] && nginx_rps=$rps
  printf '%-44s %14s %12s %10s %10s\n' "$name" "$rps" "$p99" "$errors" "$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN {printf "%.2f", a / b}')"
}
row "nginx static file (55 bytes), c$connections" "http://127.0.0.1:$nginx_port/health.json"
row "kiv-service GET /health, c$connections" "http://127.0.0.1:$port/health"
row "kiv-service GET /v1/status, c$connections" "http://127.0.0.1:$port/v1/status" -H "Authorization: Bearer $token"
connections=$few
row "kiv-service GET /v1/status, c$few" "http://127.0.0.1:$port/v1/status" -H "Authorization: Bearer $token"
echo "load average (1, 5, 15 min) after: $(load_average)"
