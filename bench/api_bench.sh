#!/usr/bin/env bash
# p50/p99 latency of kiv-service's POST /v1/messages and POST /v1/memories/search (over 5,000 memories)
# while a loopback load generator (wrk, several connections) keeps the service busy with that route,
# and GET /health while as many connections write messages, beside the idle GET /health of the same run.
# The real kiv-service on a fresh, enrolled home with no session, so writes are only queued for the
# centre. Not a test: run it by hand.
#
#   bench/api_bench.sh [build-dir]     (default: build, then build-service)
#   DURATION=10s CONNECTIONS=8 THREADS=2 MEMORIES=5000 bench/api_bench.sh
#
# Needs wrk and curl (scripts/bootstrap installs wrk) and a built kiv-service.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-}
if [[ -z $build ]]; then
  for candidate in "$repo/build" "$repo/build-service"; do
    if [[ -x $candidate/apps/kiv/service/kiv-service ]]; then build=$candidate; break; fi
  done
fi
service_bin=${build:+$build/apps/kiv/service/kiv-service}
if [[ -z $service_bin || ! -x $service_bin ]]; then
  echo "api_bench: no kiv-service binary found; build the kiv-service target first" >&2
  exit 1
fi
for tool in wrk curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "api_bench: $tool is missing; run scripts/bootstrap" >&2
    exit 1
  fi
done

duration=${DURATION:-10s}
connections=${CONNECTIONS:-8}
threads=${THREADS:-2}
memories=${MEMORIES:-5000}

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-api-bench.XXXXXX")
service_pid=""
cleanup() {
  if [[ -n $service_pid ]]; then kill -INT "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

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
  echo "api_bench: kiv-service did not start:" >&2
  cat "$work/service.err" >&2
  exit 1
fi
token=$(cat "$work/home/service-token")
base="http://127.0.0.1:$port"

# An enrolled identity (the message route needs a device id); no session.json, so nothing is pushed.
device_id=$(cat /proc/sys/kernel/random/uuid)
umask 077
printf '{"secret":"c2VjcmV0","name":"bench","platform":"linux","device_id":"%s","created_at":"%s"}\n' \
  "$device_id" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$work/home/identity.json"

# ---- the memories, one keep-alive curl run (the token goes in its config file, not on a command line) ----
subjects=(garden kitchen roof bicycle thesis invoice holiday wedding concert marathon piano website budget
  newsletter workshop)
facts=("deadline is friday" "needs a new quote" "meeting moved to monday" "owner is Maria" "costs about 400 euro"
  "waits for the permit" "starts after the school break" "is paid from the joint account" "has a checklist in the notes"
  "was postponed to spring")
kinds=(fact project event preference decision)
{
  for ((n = 0; n < memories; n++)); do
    s=${subjects[n % ${#subjects[@]}]}
    f=${facts[(n / ${#subjects[@]}) % ${#facts[@]}]}
    k=${kinds[n % ${#kinds[@]}]}
    printf 'url = "%s/v1/memories"\n' "$base"
    printf 'data = "{\\"kind\\":\\"%s\\",\\"key\\":\\"%s.%s-%d\\",\\"value\\":{\\"text\\":\\"the %s %s\\"},\\"summary\\":\\"%s %d\\"}"\n' \
      "$k" "$k" "$s" "$n" "$s" "$f" "$s" "$n"
    printf 'header = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n' "$token"
    printf 'output = "/dev/null"\nwrite-out = "%%{http_code}\\n"\n'
    if ((n + 1 < memories)); then printf 'next\n'; fi
  done
} >"$work/seed.curl"
seeded=$(curl -s --config "$work/seed.curl" | grep -c '^200$' || true)
if ((seeded != memories)); then
  echo "api_bench: only $seeded of $memories memories were added" >&2
  exit 1
fi

# ---- load ----
# The scripts read the token from the home, so that it never shows on a command line.
auth_lua="local f = assert(io.open(\"$work/home/service-token\"))
wrk.headers[\"Authorization\"] = \"Bearer \" .. f:read(\"*l\")
f:close()
wrk.method = \"POST\"
wrk.headers[\"Content-Type\"] = \"application/json\""
{ echo "$auth_lua"; cat <<'LUA'
wrk.body = '{"text":"see you at the station after lunch, I will bring the tickets"}'
LUA
} >"$work/messages.lua"
{ echo "$auth_lua"; cat <<'LUA'
wrk.body = '{"query":"when is the deadline of the garden project","limit":10}'
LUA
} >"$work/search.lua"

# Prints "req/s p50 p99 non-2xx" of one wrk run's output.
summary() {
  local out=$1 rps p50 p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  printf '%s %s %s %s\n' "$rps" "$p50" "$p99" "${errors:-0}"
}

# Prints "req/s p50 p99 non-2xx" for one URL; extra arguments go to wrk.
measure() {
  local url=$1
  shift
  wrk -t1 -c2 -d1s "$@" "$url" >/dev/null # warm-up
  summary "$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@" "$url")"
}

# Other work on the machine moves every figure: its load average goes beside them.
load_average() { awk '{print $1 " " $2 " " $3}' /proc/loadavg; }
echo "load average (1, 5, 15 min) before: $(load_average)"
echo "kiv-service API bench: $(nproc) processors, wrk -t$threads -c$connections -d$duration, loopback, $memories memories"
printf '%-48s %12s %10s %10s %9s\n' "route" "requests/s" "p50" "p99" "non-2xx"
print_row() { printf '%-48s %12s %10s %10s %9s\n' "$@"; }
row() {
  local name=$1
  shift
  read -r rps p50 p99 errors < <(measure "$@")
  print_row "$name" "$rps" "$p50" "$p99" "$errors"
}
row "GET /health, idle (floor)" "$base/health"
row "POST /v1/memories/search ($memories memories)" "$base/v1/memories/search" -s "$work/search.lua"
row "POST /v1/messages" "$base/v1/messages" -s "$work/messages.lua"

# GET /health from two more connections while $connections connections write messages.
writers_out="$work/writers.out"
wrk -t"$threads" -c"$connections" -d"$duration" --latency -s "$work/messages.lua" "$base/v1/messages" >"$writers_out" &
writers=$!
sleep 0.5
read -r rps p50 p99 errors < <(summary "$(wrk -t1 -c2 -d"$duration" --latency "$base/health")")
wait "$writers"
print_row "GET /health while $connections connections write" "$rps" "$p50" "$p99" "$errors"
read -r rps p50 p99 errors < <(summary "$(cat "$writers_out")")
print_row "  POST /v1/messages meanwhile" "$rps" "$p50" "$p99" "$errors"
echo "load average (1, 5, 15 min) after: $(load_average)"
