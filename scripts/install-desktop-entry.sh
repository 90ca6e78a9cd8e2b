#!/usr/bin/env bash
# Writes the desktop entry of the built program into an applications folder, so that the desktop opens
# quorvex: links with it, and makes it the handler of that scheme when the desktop's tools are there.
#   scripts/install-desktop-entry.sh <program> <applications folder>
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:?program}"
applications="${2:?applications folder}"

if [[ ! -x "$program" ]]; then
  echo "install: $program not found; build first (make build)" >&2
  exit 1
fi
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
# The entry's Exec line quotes the path; within quotes a backslash, a quote, a backquote and a dollar
# sign are escaped (and the backslash doubled again for the entry's own escapes).
case "$program" in
  *[$'\n\r\t']*) echo "install: the program's path holds a control character" >&2; exit 1 ;;
esac
quoted="$(printf '%s' "$program" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g')"

mkdir -p "$applications"
entry="$applications/quorvex.desktop"
tmp="$(mktemp "$applications/.quorvex.desktop.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
while IFS= read -r line || [[ -n "$line" ]]; do
  printf '%s\n' "${line//@PROGRAM@/\"$quoted\"}"
done < "$root/resources/desktop/quorvex.desktop.in" > "$tmp"
chmod 0644 "$tmp"
mv "$tmp" "$entry"
trap - EXIT
echo "installed $entry"

if command -v update-desktop-database > /dev/null 2>&1; then
  update-desktop-database "$applications" || true
fi
if command -v xdg-mime > /dev/null 2>&1; then
  xdg-mime default quorvex.desktop x-scheme-handler/quorvex || true
  echo "quorvex: links now open with Quorvex"
else
  echo "xdg-mime not found: choose Quorvex for quorvex: links in the desktop's settings"
fi
