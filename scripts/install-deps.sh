#!/usr/bin/env bash
# Installs the Debian packages the build needs that are not there yet (as root), or names
# them (otherwise).
set -euo pipefail

packages=(
  cmake ninja-build g++ binutils
  libgtest-dev googletest libbenchmark-dev libglm-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
  qemu-user
  libembree-dev
  libpng-dev libxxhash-dev libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  python3
)
# The Python package and its tests (Debian's python3, not another one on PATH).
test_packages=(
  python3-dev python3-pybind11 python3-numpy python3-distributed python3-zarr python3-pytest
)
packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (install them, or run make as root)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
