#!/usr/bin/env bash
# Writes the desktop entry of the built program into an applications folder, so that the desktop opens
# quorvex: links with it, and makes it the handler of that scheme when the desktop's tools are there.
# The entry's icon goes into the hicolor icon theme beside it (<applications>/../icons/hicolor).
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

mkdir -p "$applications"
applications="$(cd "$applications" && pwd)"
entry="$applications/quorvex.desktop"
tmp="$(mktemp "$applications/.quorvex.desktop.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
if ! "$root/scripts/desktop-entry.sh" "$program" > "$tmp"; then
  echo "install: no desktop entry written" >&2
  exit 1
fi

icons="$(dirname "$applications")/icons/hicolor/scalable/apps"
mkdir -p "$icons"
install -m 0644 "$root/resources/desktop/quorvex.svg" "$icons/quorvex.svg"

chmod 0644 "$tmp"
mv "$tmp" "$entry"
trap - EXIT
echo "installed $entry (icon $icons/quorvex.svg)"

if command -v update-desktop-database > /dev/null 2>&1; then
  update-desktop-database "$applications" || true
fi
if command -v xdg-mime > /dev/null 2>&1; then
  xdg-mime default quorvex.desktop x-scheme-handler/quorvex || true
  echo "quorvex: links now open with Quorvex"
else
  echo "xdg-mime not found: choose Quorvex for quorvex: links in the desktop's settings"
fi
