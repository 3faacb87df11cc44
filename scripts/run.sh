#!/usr/bin/env bash
# Sets up, builds, and plays the bundled sample through the plug-ins and the
# equalizer into sample.wav in the current folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root"/scripts/setup.sh
"$root"/scripts/build.sh
"$root"/build/bin/corvana-play --eq 6,3,-3 "$@"
