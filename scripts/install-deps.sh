#!/usr/bin/env bash
# scripts/install-deps.sh [--tests]: installs the Debian packages that building and running
# the programs and tools need; with --tests also what the tests, the benchmarks, the DOS
# build and the package's checks need (the test command does that). Does nothing when they
# are all there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libx11-dev libxext-dev libpng-dev zlib1g-dev libchafa-dev
)
if [ "${1:-}" = --tests ]; then
  packages+=(
    git libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
    clang libclang-rt-14-dev
    xvfb xdotool x11-utils xauth tmux socat ser2net imagemagick file procps iproute2
    dosbox python3 python3-numpy chromium
    groff-base man-db mandoc dpkg-dev lintian
  )
elif [ $# -gt 0 ]; then
  echo "usage: scripts/install-deps.sh [--tests]" >&2
  exit 2
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
