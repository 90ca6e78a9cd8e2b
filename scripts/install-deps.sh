#!/usr/bin/env bash
# Installs, on Debian 12 as root, the packages the build and the tests need, and only those missing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config make libssl-dev nlohmann-json3-dev libcurl4-openssl-dev
          libcpp-httplib-dev libicu-dev googletest libgtest-dev libgmock-dev libbenchmark-dev openssl
          libcups2-dev python3 python3-icalendar poppler-utils
          libwebkit2gtk-4.1-dev libgl1-mesa-dri librsvg2-common xvfb xauth
          xdg-utils desktop-file-utils libglib2.0-bin)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm only fetches the pinned SQLCipher source. Where Node.js already brings npm we use it: Debian's
# npm package would pull in a second, older Node.js.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]}; run as root or install them first" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
