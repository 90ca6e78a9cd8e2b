#!/usr/bin/env bash
# Runs the headless host over the demo session and prints each exchange: "->" a request the demo sends
# as the web content, "<-" what the app answers. The app gets a fresh, temporary home each time.
#   scripts/run-demo.sh <build dir> [session file]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
session="${2:-$root/resources/demo/session.jsonl}"
binary="$build/app/quorvex"

if [[ ! -x "$binary" ]]; then
  echo "run-demo: $binary not found; build first (make build)" >&2
  exit 1
fi
if [[ ! -f "$session" ]]; then
  echo "run-demo: session file $session not found" >&2
  exit 1
fi

home="$(mktemp -d)"
log="$(mktemp)"
trap 'rm -rf "$home" "$log"' EXIT

echo "== quorvex --headless over $(basename "$session")"
status=0
QUORVEX_BUNDLE="$(cd "$build" && pwd)/bundle" QUORVEX_HOME="$home" \
  "$binary" --headless --transcript < "$session" 2> "$log" || status=$?
echo
echo "== device log"
sed 's/^/   /' "$log"
exit $status
