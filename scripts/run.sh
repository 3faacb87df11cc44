#!/usr/bin/env bash
# Sets up, builds, and plays the bundled sample through the plug-ins and the
# equalizer on the sound device. A machine without one gets a line saying so
# and the result in sample.wav in the current folder instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root"/scripts/setup.sh
"$root"/scripts/build.sh
player="$root"/build/bin/corvana-play
# Playing a millisecond of the sample, too short to hear, opens the device
# and closes it: is there one?
if problem=$("$player" -q --duration 0.001 2>&1); then
  exec "$player" --eq 6,3,-3 "$@"
fi
problem=${problem#corvana-play: }
echo "run: no sound device here (${problem%%;*}); writing sample.wav instead"
exec "$player" --eq 6,3,-3 -f -o sample.wav "$@"
