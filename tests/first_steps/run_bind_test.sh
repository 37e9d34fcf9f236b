#!/usr/bin/env bash
# scripts/run refuses, before it starts anything, to serve the development token or a token shorter
# than 16 characters on an address that is not loopback. It runs in a copy of the repository's
# scripts whose bootstrap only reports that it was reached.
set -euo pipefail
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/run"

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-run-bind.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/scripts" "$work/build/apps/server/generated/server"
cp "$run" "$work/scripts/run"
printf '#!/bin/sh\necho "bootstrap reached" >&2\nexit 97\n' >"$work/scripts/bootstrap"
chmod +x "$work/scripts/bootstrap"
dev_token=able-acid-aged-also-area
printf '%s' "$dev_token" >"$work/build/apps/server/generated/server/dev_enrollment_token.txt"

failed=0
# expect STATUS MESSAGE -- VARIABLE=VALUE...: runs the script with only those variables and HOME.
expect() {
  local status=$1 message=$2
  shift 3
  local out got=0
  out=$(env -i PATH="$PATH" HOME="$work" "$@" "$work/scripts/run" 2>&1) || got=$?
  if [[ $got != "$status" || "$out" != "$message" ]]; then
    echo "FAILED: $* gave $got:" >&2
    echo "$out" >&2
    echo "expected $status: $message" >&2
    failed=1
  fi
}

refused() {
  echo "run: refusing to listen on $1 with $2: $2 serves loopback addresses only (127.0.0.0/8, ::1);" \
    "set KIV_ENROLLMENT_TOKEN to a token of 16 characters at least to listen on $1"
}
dev="the development enrolment token"
short="an enrolment token shorter than 16 characters"

expect 1 "$(refused 0.0.0.0:8080 "$dev")" -- KIV_BIND=0.0.0.0:8080
expect 1 "$(refused 192.168.1.20:8080 "$dev")" -- KIV_BIND=192.168.1.20:8080
expect 1 "$(refused [::]:8080 "$dev")" -- KIV_BIND=[::]:8080
expect 1 "$(refused 0.0.0.0:8080 "$dev")" -- KIV_BIND=0.0.0.0:8080 KIV_ENROLLMENT_TOKEN="$dev_token"
expect 1 "$(refused 0.0.0.0:8080 "$short")" -- KIV_ENROLLMENT_TOKEN=short KIV_ALLOW_INSECURE_DEFAULTS=1
expect 1 "$(refused 10.0.0.7:0 "$short")" -- KIV_BIND=10.0.0.7:0 KIV_ENROLLMENT_TOKEN=0123456789abcde
# Loopback addresses, and any address with a token of 16 characters, go on to start the system.
expect 97 "bootstrap reached" -- KIV_BIND=127.0.0.1:8080
expect 97 "bootstrap reached" -- KIV_BIND=localhost:8080
expect 97 "bootstrap reached" -- KIV_BIND=[::1]:8080
expect 97 "bootstrap reached" --
expect 97 "bootstrap reached" -- KIV_BIND=[::1]:0 KIV_ENROLLMENT_TOKEN=short
expect 97 "bootstrap reached" -- KIV_BIND=0.0.0.0:8080 KIV_ENROLLMENT_TOKEN=0123456789abcdef
exit "$failed"
