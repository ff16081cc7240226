#!/usr/bin/env bash
# Installs the Debian packages a group needs that are not there yet (as root), or names them
# (otherwise).
#   install-deps.sh demo   what `make demo` needs: the compilers and the demo's libraries
#   install-deps.sh test   everything else `make test`, `make bench` and `make fuzz` need too
#   install-deps.sh        the same as test (which takes the demo group in)
# Each group is one array: a new package goes into the group that needs it.
set -euo pipefail

demo_packages=(
  cmake ninja-build g++ binutils
  libstb-dev libxxhash-dev libcli11-dev nlohmann-json3-dev
  libtinygltf-dev libtinyobjloader-dev
  python3
)

test_packages=(
  libgtest-dev googletest libbenchmark-dev libglm-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
  qemu-user
  libembree-dev
  clang libclang-rt-14-dev
  libpng-dev
  # the example inputs' generator (scripts/make-example-inputs.py)
  python3-numpy python3-pil
  # the Python package and its tests (Debian's python3, not another one on PATH)
  python3-dev python3-pybind11 python3-distributed python3-zarr python3-pytest
)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(test)
packages=()
testing=0
for g in "${groups[@]}"; do
  case "$g" in
    demo) packages+=("${demo_packages[@]}") ;;
    test) packages+=("${demo_packages[@]}" "${test_packages[@]}"); testing=1 ;;
    *) echo "install-deps.sh: unknown group \"$g\" (demo or test)" >&2; exit 2 ;;
  esac
done
# node and npm run the glTF validator (tests only); a machine may have them from elsewhere.
[ $testing -eq 1 ] && ! command -v npm >/dev/null && packages+=(nodejs npm)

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
[ $testing -eq 1 ] || exit 0
validator=$(cd "$(dirname "$0")/../tools/io/validator" && pwd)
if [ ! -f "$validator/node_modules/gltf-validator/package.json" ]; then
  echo "installing: gltf-validator (npm) into tools/io/validator/node_modules"
  npm ci --prefix "$validator" --no-audit --no-fund --loglevel=error >/dev/null
fi
