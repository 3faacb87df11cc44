#!/usr/bin/env bash
# Sets up, builds and runs every test.
# Usage: scripts/test.sh [--sanitize] [--werror]   (options as for build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/flavour.sh "$@"

scripts/setup.sh
scripts/build.sh "$@"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
# Again on a desktop's terms: a sound server running that ALSA's system
# configuration would play on. The sound tests must pass the same and never
# reach it.
scripts/sound-server-check.sh "$build_dir" -j "$(nproc)"
