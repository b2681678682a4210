#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. As root (or
# with sudo) it runs apt-get; otherwise it prints the one line to run.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libunicorn-dev libtomlplusplus-dev libcli11-dev nlohmann-json3-dev
  uefitool-cli clang-format liblzma-dev ovmf-ia32 gdb
  libxml2-dev libpng-dev chromium fonts-dejavu-core
  libc++-14-dev libc++abi-14-dev zip unzip
  llvm-14-dev lcov
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
else
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 2
fi
