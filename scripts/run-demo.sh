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

# The session is fed the way a page would act, so that the transcript reads in order: each exchange
# right after its request.
# - A call is answered before the next line goes in (or refused with an error event naming its line),
#   also when the answer comes from background work (the store, the credential store, the premium
#   table, ...). When the next line answers a prompt of the call (an authenticationReply or
#   eventEditorReply), the reply goes in first and the call's answer is waited for after it: an
#   authenticationReply line goes in once the transcript shows the prompt with its id. Not waited for:
#   the calls that are answered later or never (a sync listener, the marketing calls without an
#   answer).
# - A page waits for a sync's report before it goes on (closing the store before it arrives would cut
#   the exchange off): an open under sync policy 0 that names a report action, and a sync of such a
#   collection, each wait for one more report of that action.
# - Push registration reports nothing that could be waited for; the page gives it a moment.
# Each wait gives up after 30 s with a line on standard error.
transcript="$scratch/transcript.txt"
# wait_until <what> <test...>: runs the test until it passes, 30 s at most.
wait_until() {
  local what="$1" tries=0
  shift
  until "$@"; do
    if (( ++tries > 600 )); then
      echo "run-demo: $what did not come; going on" >&2
      return
    fi
    sleep 0.05
  done
}
# The transcript holds `text` on at least `count` lines (1 when not given).
shown() { (( $(grep -cF -e "$1" "$transcript" 2> /dev/null || true) >= ${2:-1} )); }
# The answer to the call with callback id $1 (its JSON text) from input line $2, or the error event
# that refused that line.
answered() { shown "\"type\":\"result\",\"callbackId\":$1," || shown "\"type\":\"error\",\"line\":$2,"; }
feed_session() {
  local reply='^\{"type":"authenticationReply","id":([0-9]+)'
  local promptReply='^\{"type":"(authenticationReply|eventEditorReply)"'
  local call='^\{"type":"call","callbackId":("[^"]*"|[0-9]+),"service":"([A-Za-z]+)","action":"([A-Za-z_]+)"'
  local unanswered='^(BackgroundSyncAPIPlugin\.registerSyncListener|MarketingPlugin\.(define|registerPush|unregisterPush|advanceTo|setUserAttributes|setUserId|forceContentUpdate))$'
  local provision='"action":"provision","arguments":\["([^"]+)".*"syncActionReceiverName":"([^"]+)"'
  local policy='"syncPolicy":([0-9]+)'
  local sync='"service":"StoragePlugin","action":"sync","arguments":\["([^"]+)"'
  local line number=0 pending="" pendingLine=0 receiver
  local -A receiverOf=() reports=()
  while IFS= read -r line || [[ -n "$line" ]]; do
    number=$((number + 1))
    if [[ -n "$pending" && ! "$line" =~ $promptReply ]]; then
      wait_until "the answer to $pending" answered "$pending" "$pendingLine"
      pending=""
    fi
    if [[ "$line" =~ $reply ]]; then
      wait_until "passcode prompt ${BASH_REMATCH[1]}" shown "\"type\":\"authenticate\",\"id\":${BASH_REMATCH[1]},"
    fi
    printf '%s\n' "$line"
    [[ "$line" == '{'* ]] || continue
    if [[ "$line" =~ $call ]]; then
      local id="${BASH_REMATCH[1]}" service="${BASH_REMATCH[2]}" action="${BASH_REMATCH[3]}"
      [[ "$service.$action" =~ $unanswered ]] || pending="$id" pendingLine=$number
    fi
    # The report of a sync the line starts, after the line's own answer.
    receiver=""
    if [[ "$line" =~ $provision ]]; then
      local collection="${BASH_REMATCH[1]}" name="${BASH_REMATCH[2]}"
      if [[ ! "$line" =~ $policy || "${BASH_REMATCH[1]}" == 0 ]]; then
        receiverOf[$collection]="$name"
        receiver="$name"
      fi
    elif [[ "$line" =~ $sync ]]; then
      receiver="${receiverOf[${BASH_REMATCH[1]}]:-}"
    fi
    if [[ -n "$receiver" ]]; then
      if [[ -n "$pending" ]]; then
        wait_until "the answer to $pending" answered "$pending" "$pendingLine"
        pending=""
      fi
      reports[$receiver]=$(( ${reports[$receiver]:-0} + 1 ))
      wait_until "the report $receiver" shown "\"name\":\"$receiver\",\"data\":" "${reports[$receiver]}"
    fi
    case "$line" in
      '{'*'"service":"MarketingPlugin","action":"registerPush"'*) sleep 0.5 ;;
    esac
  done < "$1"
  if [[ -n "$pending" ]]; then
    wait_until "the answer to $pending" answered "$pending" "$pendingLine"
  fi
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
# Every file in the Maildir's cur/ is a draft: "<unix seconds>.<UUID>:2,D" (older ones end in .eml).
for draft in "$home"/Library/Mail/Drafts/cur/*; do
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
