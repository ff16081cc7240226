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
  libtinygltf-dev libtinyobjloader-dev libstb-dev
  python3-numpy python3-pil
)
# node and npm run the glTF validator; a machine may have them from elsewhere already.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (install them, or run make as root)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Khronos glTF validator (npm), pinned by its lock file, into the project's own folder.
validator=$(cd "$(dirname "$0")/../tools/io/validator" && pwd)
if [ ! -f "$validator/node_modules/gltf-validator/package.json" ]; then
  echo "installing: gltf-validator (npm) into tools/io/validator/node_modules"
  npm ci --prefix "$validator" --no-audit --no-fund --loglevel=error >/dev/null
fi
