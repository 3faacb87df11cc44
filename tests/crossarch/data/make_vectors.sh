#!/usr/bin/env bash
# Writes the expected vectors of the crossarch test into this folder, from an
# x86-64 build in the folder CORVANA_VECTORS_BUILD names (by default
# build-vectors/ at the top of the tree). Rerun when the equalizer cases, the
# AC-3 fixtures or the decoder change on purpose, and commit the result.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../.."
if [[ $(uname -m) != x86_64 ]]; then
  echo "make_vectors.sh: the vectors are written on x86-64" >&2
  exit 1
fi
build=${CORVANA_VECTORS_BUILD:-build-vectors}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANA_BENCH=OFF > /dev/null
cmake --build "$build" --target crossarch_vectors
"$build"/tests/crossarch_vectors "$here"
