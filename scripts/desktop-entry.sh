#!/usr/bin/env bash
# Prints the desktop entry (resources/desktop/quorvex.desktop.in) that runs <program> on quorvex: links.
#   scripts/desktop-entry.sh <program path>
#
# The program's path is written in the Exec line as the desktop entry rules want it: as it stands when
# it holds no reserved character (so that simple launchers, which split the line at blanks, run it
# too); otherwise in double quotes, with \ " ` and $ escaped by a backslash, and every backslash then
# doubled once more for the value's own escapes. A path that no launcher can be given is refused (exit
# 1, nothing printed): one holding a control character, one that is not UTF-8, and one holding a %
# (a lone % starts a field code, and launchers look for a program whose path holds "%%" literally).
set -euo pipefail
# Bash 5.2 reads & in a replacement as the matched text; every replacement below means it literally.
shopt -u patsub_replacement 2> /dev/null || true

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:?program path}"

if [[ "$program" == *[[:cntrl:]]* ]]; then
  echo "desktop-entry: the program's path holds a control character" >&2
  exit 1
fi
if ! printf '%s' "$program" | iconv -f UTF-8 -t UTF-8 > /dev/null 2>&1; then
  echo "desktop-entry: the program's path is not UTF-8 text" >&2
  exit 1
fi

if [[ "$program" == *%* ]]; then
  echo "desktop-entry: the program's path holds a %, which launchers read as a field code" >&2
  exit 1
fi

argument="$program"
reserved=' "'"'"'\><~|&;$*?#()`'
quote=no
for ((i = 0; i < ${#argument}; i++)); do
  if [[ "$reserved" == *"${argument:i:1}"* ]]; then
    quote=yes
    break
  fi
done
if [[ $quote == yes ]]; then
  argument="${argument//\\/\\\\}"
  argument="${argument//\"/\\\"}"
  argument="${argument//\`/\\\`}"
  argument="${argument//\$/\\\$}"
  argument="\"$argument\""
fi
argument="${argument//\\/\\\\}"

while IFS= read -r line || [[ -n "$line" ]]; do
  if [[ "$line" == *@PROGRAM@* ]]; then
    printf '%s%s%s\n' "${line%%@PROGRAM@*}" "$argument" "${line#*@PROGRAM@}"
  else
    printf '%s\n' "$line"
  fi
done < "$root/resources/desktop/quorvex.desktop.in"
