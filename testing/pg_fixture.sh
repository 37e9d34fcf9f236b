#!/usr/bin/env bash
# CTest fixture: one throwaway PostgreSQL server for the pg tests of one ctest run.
#   pg_fixture.sh start STATE_FILE   start it; STATE_FILE gets its directory and DATABASE_URL. A server
#                                    STATE_FILE still names (an earlier start of a repeated run, a run
#                                    that was killed) is stopped first, so one server is left at most
#   pg_fixture.sh stop STATE_FILE    stop it and remove its directory
# Without the PostgreSQL binaries no state is written and the tests skip; with CI set, the start fails.
set -euo pipefail
pg="$(cd "$(dirname "$0")/.." && pwd)/scripts/pg"
(($# == 2)) || { echo "usage: pg_fixture.sh start|stop STATE_FILE" >&2; exit 2; }
state=$2

# Stops the server STATE_FILE names, removes its directory and the file.
stop_named() {
  [[ -f "$state" ]] || return 0
  local dir
  dir=$(sed -n 1p "$state")
  if [[ -n "$dir" && -d "$dir" ]]; then
    "$pg" stop "$dir" || true
    rm -rf -- "$dir"
  fi
  rm -f -- "$state"
}

case "$1" in
  start)
    stop_named
    if [[ ! -x /usr/lib/postgresql/15/bin/initdb ]]; then
      if [[ -n "${CI:-}" ]]; then
        echo "PostgreSQL 15 binaries not found in /usr/lib/postgresql/15/bin, and CI is set" >&2
        exit 1
      fi
      echo "PostgreSQL 15 binaries not found in /usr/lib/postgresql/15/bin: the pg tests will skip"
      exit 0
    fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/kiv-pg-fixture.XXXXXX")
    if ! url=$("$pg" start --throwaway "$dir"); then
      rm -rf -- "$dir"
      exit 1
    fi
    printf '%s\n%s\n' "$dir" "$url" >"$state.tmp"
    mv -- "$state.tmp" "$state"
    echo "server in $dir: $url"
    ;;
  stop)
    stop_named
    ;;
  *)
    echo "usage: pg_fixture.sh start|stop STATE_FILE" >&2
    exit 2
    ;;
esac
