#!/usr/bin/env bash
# Installs the Debian 12 packages the launcher builds, runs and tests with.
#
#   scripts/install-deps.sh run     what building and running the launcher need
#   scripts/install-deps.sh [test]  that and the test and benchmark tools
#   CORVANE_FUZZ=1 scripts/install-deps.sh test   also clang for the fuzz targets
#
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

purpose="${1:-test}"
case "$purpose" in
  run|test) ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev
  libsodium-dev libzip-dev zlib1g-dev libarchive-dev libicu-dev
  libgdk-pixbuf-2.0-dev libjpeg62-turbo-dev libwebp-dev
  iputils-ping
)
if [ "$purpose" = test ]; then
  packages+=(
    libgtest-dev libgmock-dev libcpp-httplib-dev
    libsimdjson-dev
    openssl minisign curl unzip
    xvfb xauth openbox xdotool x11-utils imagemagick
    webkit2gtk-driver python3 python3-selenium python3-pil
  )
fi
# The fuzz build (fuzz/run.sh, `make fuzz-seeds` in CI) needs a clang that reads
# C++23's <expected>, and its libFuzzer.
if [ "${CORVANE_FUZZ:-0}" = 1 ]; then packages+=(clang-19 libclang-rt-19-dev); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
