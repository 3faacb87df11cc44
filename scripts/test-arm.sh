#!/usr/bin/env bash
# Cross-builds the project for 32-bit ARM (armhf) and runs every test under
# qemu-arm. Sets up the cross tools and the target's libraries first.
# Usage: scripts/test-arm.sh [--werror]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --arm
export CORVANA_ARM_SYSROOT=$PWD/build-arm-sysroot
scripts/arm-sysroot.sh "$CORVANA_ARM_SYSROOT"

# The sysroot holds Qt: the window is built, and its absence is an error.
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANA_BENCH=OFF -DCORVANA_INTERFACE_QT=ON
            -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake)
[[ "${1:-}" == "--werror" ]] && cmake_args+=(-DCORVANA_WERROR=ON)
mkdir -p build-arm
cmake -S . -B build-arm "${cmake_args[@]}" > build-arm/configure.log 2>&1 \
  || { cat build-arm/configure.log; exit 1; }
cmake --build build-arm -j "$(nproc)"
ctest --test-dir build-arm --output-on-failure -j "$(nproc)"
