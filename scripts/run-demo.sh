#!/usr/bin/env bash
# Plays the demo. With a display (DISPLAY or WAYLAND_DISPLAY) and a program built with the desktop host,
# it opens the app's window on the demo web content and waits until the window is closed; otherwise (or
# with QUORVEX_DEMO=headless) it runs the headless host over the demo session and prints each exchange:
# "->" a request the demo sends as the web content, "<-" what the app answers. Either way the app gets a
# fresh, temporary home, and what it wrote there is listed at the end.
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
scratch="$(mktemp -d)"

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
  rm -rf "$home" "$log" "$scratch"
}
trap cleanup EXIT
server_url=""
if [[ -x "$adapter" ]]; then
  fifo="$scratch/in"
  mkfifo "$fifo"
  "$adapter" < "$fifo" > "$scratch/url" 2> "$scratch/log" &
  adapter_pid=$!
  exec 3> "$fifo"
  for _ in $(seq 50); do
    server_url="$(head -n 1 "$scratch/url" 2>/dev/null || true)"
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

# Device contacts: the demo's vCard folder becomes the address book of the temporary home, and the
# user's answer to "may the app read your contacts?" is recorded as a yes, as the user would write it.
mkdir -p -m 700 "$home/Library"
cp -R "$root/resources/demo/contacts" "$home/Contacts"
printf 'granted\n' > "$home/Library/ContactsAccess"

# The credential store needs the app passcode, which stands in for the device passcode: the demo sets
# one in its temporary home (never the user's), as a user would, through a pipe.
printf '2468\n' | QUORVEX_HOME="$home" "$binary" --set-passcode > /dev/null

# The session is fed the way a page would act, so that it reads in order:
# - the credential store answers from the background queue, so answers of calls in a row may cross, and
#   an answer to a passcode prompt that is not out yet is not kept: a credential store call goes in once
#   the one before it is answered, an authenticationReply line once the transcript shows the prompt with
#   its id (each waits 30 s at most);
# - a page waits for a sync's action before it closes the store: a line that starts an adapter exchange
#   (an open that names a sync receiver, a sync) gets a moment before the next line.
transcript="$scratch/transcript.txt"
wait_for() {
  local tries=0
  until grep -qF "$1" "$transcript" 2> /dev/null; do
    if (( ++tries > 600 )); then
      echo "run-demo: $2 did not come; going on" >&2
      return
    fi
    sleep 0.05
  done
}
feed_session() {
  local line previous=""
  local reply='^\{"type":"authenticationReply","id":([0-9]+)'
  local credentialCall='^\{"type":"call","callbackId":"([^"]+)","service":"CredentialStore"'
  while IFS= read -r line || [[ -n "$line" ]]; do
    if [[ "$line" =~ $reply ]]; then
      wait_for "\"type\":\"authenticate\",\"id\":${BASH_REMATCH[1]}," "passcode prompt ${BASH_REMATCH[1]}"
    elif [[ "$line" =~ $credentialCall ]]; then
      [[ -z "$previous" ]] || wait_for "\"type\":\"result\",\"callbackId\":\"$previous\"" "the answer to $previous"
      previous="${BASH_REMATCH[1]}"
    fi
    printf '%s\n' "$line"
    case "$line" in
      '{'*'"syncActionReceiverName"'* | '{'*'"action":"sync"'*) sleep 0.5 ;;
      # The marketing start and push registration answer later; the page waits before reading.
      '{'*'"service":"MarketingPlugin","action":"start"'* | '{'*'"action":"registerPush"'*) sleep 0.5 ;;
    esac
  done < "$1"
}

# Documents: the demo's desktop opener opens nothing, and printing goes to a spool folder whose PDFs are
# listed at the end.
export QUORVEX_DESKTOP_OPENER=true QUORVEX_PRINT_SPOOL="$scratch/spool"

status=0
window=no
if [[ "${QUORVEX_DEMO:-}" != headless && ( -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ) ]] &&
   "$binary" --help 2> /dev/null | grep -q -- --self-test; then
  window=yes
fi
# The mail demo needs a mail account: the user's EMAIL, else a demo address.
export QUORVEX_BUNDLE="$(cd "$build" && pwd)/bundle" QUORVEX_HOME="$home" EMAIL="${EMAIL:-rep@example.com}"
if [[ $window == yes ]]; then
  echo "== quorvex: the app's window on the demo web content (passcode 2468); close the window to end"
  # Documents open in the desktop's own applications here.
  unset QUORVEX_DESKTOP_OPENER
  "$binary" 2> "$log" 3>&- || status=$?
else
  echo "== quorvex --headless over $(basename "$session")"
  "$binary" --headless --transcript < <(feed_session "$session") 2> "$log" 3>&- | tee "$transcript" || status=$?
fi
echo
echo "== device log"
sed 's/^/   /' "$log"
for draft in "$home"/Library/Mail/Drafts/cur/*.eml; do
  [[ -f "$draft" ]] || continue
  echo
  echo "== mail draft $(basename "$draft") (headers)"
  sed -n '/^\r\?$/q;s/\r$//;s/^/   /;p' "$draft"
done
calendar="$home/Library/Calendars/default"
if compgen -G "$calendar/*.ics" > /dev/null; then
  echo
  echo "== calendar events written (one .ics file per event, named by its UID)"
  for file in "$calendar"/*.ics; do
    echo "   $(basename "$file")"
    tr -d '\r' < "$file" | sed 's/^/      /'
  done
fi
if [[ -f "$home/Library/Marketing/calls.jsonl" ]]; then
  echo
  echo "== calls the marketing service recorded"
  sed 's/^/   /' "$home/Library/Marketing/calls.jsonl"
fi
if [[ -n "$adapter_pid" ]]; then
  stop_adapter
  echo
  echo "== requests the document adapter answered"
  sed 's/^/   /' "$scratch/log"
fi
if compgen -G "$QUORVEX_PRINT_SPOOL/*.pdf" > /dev/null; then
  echo
  echo "== printed to the spool"
  for pdf in "$QUORVEX_PRINT_SPOOL"/*.pdf; do
    pages="$(/usr/bin/pdfinfo "$pdf" 2> /dev/null | sed -n 's/^Pages: *//p')"
    echo "   $(basename "$pdf"): ${pages:-?} page(s)"
  done
fi
exit $status
