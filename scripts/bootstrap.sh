#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(build-essential cmake ninja-build nasm pkg-config libgtest-dev libgmock-dev
  libcli11-dev nlohmann-json3-dev zlib1g-dev libpng-dev libncurses-dev libsdl2-dev libx11-dev
  xvfb xauth
  console-setup-linux console-data tmux gdb mtools dosfstools netcat-openbsd
  groff-base man-db lintian mount)
# make fuzz also needs clang and its libFuzzer and sanitizer runtimes.
if [ "${1:-}" = fuzz ]; then packages+=(clang libclang-rt-14-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "bootstrap: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
