#!/usr/bin/env bash
# scripts/pg keeps the centre's data: a second start finds the running server, a restart keeps the
# rows, and neither a server killed hard nor lock files whose process id another process has taken
# since keep the next start from working.
# Without the PostgreSQL binaries it skips (status 77), unless CI is set.
set -euo pipefail
pg="$(cd "$(dirname "$0")/../.." && pwd)/scripts/pg"

if [[ ! -x /usr/lib/postgresql/15/bin/initdb ]]; then
  [[ -z "${CI:-}" ]] || { echo "PostgreSQL 15 binaries not found, and CI is set" >&2; exit 1; }
  echo "PostgreSQL 15 binaries not found: skipped"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-pg-kept.XXXXXX")
chmod 755 "$work" # within reach of the server's owner
dir=$work/kiv/centre-pg
holder=""
finish() {
  [[ -z "$holder" ]] || kill "$holder" 2>/dev/null || true
  "$pg" stop "$dir" >/dev/null 2>&1 || true
  rm -rf -- "$work"
}
trap finish EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The server's processes run as the owner of its data: the postgres user when this runs as root.
owner=$(id -un)
if [[ $(id -u) -eq 0 ]]; then owner=postgres; fi
as_owner() {
  if [[ $owner == "$(id -un)" ]]; then "$@"; else runuser -u "$owner" -- "$@"; fi
}
postmaster() {
  head -n 1 "$dir/data/postmaster.pid"
}
rows() {
  psql "$1" -XAtq -c "SELECT string_agg(note, ',' ORDER BY note) FROM kept"
}

url=$("$pg" start "$dir")
[[ "$url" == postgres://"$owner"@*:5432/kiv ]] || fail "unexpected URL $url"
[[ "$(stat -c %a "$dir")" == 700 ]] || fail "$dir is open to others"
psql "$url" -XAtq -c "CREATE TABLE kept (note text); INSERT INTO kept VALUES ('first run')"
first=$(postmaster)

# Started again while it runs: the same server and URL.
[[ "$("$pg" start "$dir")" == "$url" ]] || fail "a second start gave another URL"
[[ "$(postmaster)" == "$first" ]] || fail "a second start replaced the running server"

"$pg" stop "$dir"
[[ ! -e "$dir/data/postmaster.pid" ]] || fail "the server did not stop"
url=$("$pg" start "$dir")
[[ "$(rows "$url")" == "first run" ]] || fail "the rows of the first run are gone: $(rows "$url")"

# A server killed hard leaves its lock files behind; its other processes end on their own.
kill -KILL "$(postmaster)"
for _ in $(seq 1 200); do
  left=0
  for cwd in /proc/[0-9]*/cwd; do
    [[ "$(readlink "$cwd" 2>/dev/null)" != "$dir/data" ]] || left=1
  done
  ((left)) || break
  sleep 0.05
done
url=$("$pg" start "$dir")
psql "$url" -XAtq -c "INSERT INTO kept VALUES ('after a kill')"
[[ "$(rows "$url")" == "after a kill,first run" ]] || fail "after a kill: $(rows "$url")"

# After a reboot, say, the lock files of a stopped server may name a process of the same user that is
# no server at all.
cp "$dir/data/postmaster.pid" "$work/postmaster.pid"
cp "$dir/.s.PGSQL.5432.lock" "$work/socket.lock"
"$pg" stop "$dir"
if [[ $owner == "$(id -un)" ]]; then
  sleep 300 &
  holder=$!
  taken=$holder
else
  runuser -u "$owner" -- sleep 300 &
  holder=$!
  taken=""
  for _ in $(seq 1 100); do
    taken=$(pgrep -u "$owner" -x sleep -P "$holder" || true)
    [[ -z "$taken" ]] || break
    sleep 0.05
  done
  [[ -n "$taken" ]] || fail "the process holding the old id did not start"
fi
for lock in "$work/postmaster.pid:$dir/data/postmaster.pid" "$work/socket.lock:$dir/.s.PGSQL.5432.lock"; do
  sed "1s/.*/$taken/" "${lock%%:*}" | as_owner tee "${lock#*:}" >/dev/null
done
url=$("$pg" start "$dir")
[[ "$(rows "$url")" == "after a kill,first run" ]] || fail "with stale lock files: $(rows "$url")"
[[ "$(postmaster)" != "$taken" ]] || fail "the lock file still names $taken"

echo "1 passed, 0 failed"
