#!/usr/bin/env bash
# Configures and builds one flavour of the project.
# Usage: scripts/build.sh [--sanitize] [--werror]
#   default     release build in build/, runtime artefacts in build/bin/
#   --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
#   --werror    compiler warnings are errors
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/flavour.sh "$@"

mkdir -p "$build_dir"
cmake -S . -B "$build_dir" -G Ninja "${cmake_args[@]}" > "$build_dir/configure.log" 2>&1 \
  || { cat "$build_dir/configure.log"; exit 1; }
cmake --build "$build_dir" -j "$(nproc)"
