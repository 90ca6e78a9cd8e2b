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
adapter_files="$(mktemp -d)"

# The document store's sync in the demo talks to the loopback adapter (built with the tests) on
# 127.0.0.1; it stops when its standard input closes, or on SIGTERM when this script ends.
adapter="$build/tests/support/quorvex_adapter_server"
adapter_pid=""
stop_adapter() {
  if [[ -n "$adapter_pid" ]]; then
    exec 3>&-
    wait "$adapter_pid" 2>/dev/null || kill "$adapter_pid" 2>/dev/null || true
    adapter_pid=""
  fi
}
cleanup() {
  if [[ -n "$adapter_pid" ]]; then
    kill "$adapter_pid" 2>/dev/null || true
    wait "$adapter_pid" 2>/dev/null || true
  fi
  rm -rf "$home" "$log" "$adapter_files"
}
trap cleanup EXIT
server_url=""
if [[ -x "$adapter" ]]; then
  fifo="$adapter_files/in"
  mkfifo "$fifo"
  "$adapter" < "$fifo" > "$adapter_files/url" 2> "$adapter_files/log" &
  adapter_pid=$!
  exec 3> "$fifo"
  for _ in $(seq 50); do
    server_url="$(head -n 1 "$adapter_files/url" 2>/dev/null || true)"
    [[ -n "$server_url" ]] && break
    sleep 0.1
  done
fi
if [[ -n "$server_url" ]]; then
  echo "== document adapter on $server_url"
  export QUORVEX_SERVER_URL="$server_url"
else
  echo "== no document adapter ($adapter not built): the store's sync in the demo reports failures"
fi

# A page waits for a sync's action before it closes the store; the demo gives the adapter exchange
# that a line starts (an open that names a sync receiver, a sync) a moment before the next line.
pace() {
  local line
  while IFS= read -r line || [[ -n "$line" ]]; do
    printf '%s\n' "$line"
    case "$line" in
      '{'*'"syncActionReceiverName"'* | '{'*'"action":"sync"'*) sleep 0.5 ;;
    esac
  done
}

echo "== quorvex --headless over $(basename "$session")"
status=0
pace < "$session" | QUORVEX_BUNDLE="$(cd "$build" && pwd)/bundle" QUORVEX_HOME="$home" \
  "$binary" --headless --transcript 2> "$log" 3>&- || status=$?
echo
echo "== device log"
sed 's/^/   /' "$log"
if [[ -n "$adapter_pid" ]]; then
  stop_adapter
  echo
  echo "== requests the document adapter answered"
  sed 's/^/   /' "$adapter_files/log"
fi
exit $status
