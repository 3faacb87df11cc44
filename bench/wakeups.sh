#!/usr/bin/env bash
# How often the running instance wakes up: idle, paused, and playing on a
# device that takes samples at the real rate (a `file` PCM into a named
# pipe emptied at the stream's byte rate). Counts the voluntary context
# switches of all its threads over SECONDS (default 10) in each state.
# With --window the instance shows its window (offscreen, unless a display
# is there) instead of running headless. Last, aplay plays the same song on
# the same device, for comparison.
# Usage: bench/wakeups.sh [--window] [SECONDS]   (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=--headless
if [[ ${1:-} == --window ]]; then
  mode=
  [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] || export QT_QPA_PLATFORM=offscreen
  shift
fi
seconds=${1:-10}
bin=$PWD/build/bin
work=$(mktemp -d)
trap 'kill "${drainer:-}" 2>/dev/null || true; "$bin/corvana" --quit >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export CORVANA_RUNTIME_DIR=$work/runtime CORVANA_STORAGE_CARD=$work
mkfifo "$work/device"
cat > "$work/asound.conf" <<CONF
pcm.!default { type file; slave.pcm "null"; file "$work/device"; format "raw" }
CONF
export ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$work/asound.conf
# 44.1 kHz, 16-bit stereo: 176400 bytes a second, taken in tenths.
# Each player that opens the device gets it anew.
python3 -c '
import sys, time
while True:
    with open(sys.argv[1], "rb", buffering=0) as pipe:
        while pipe.read(17640):
            time.sleep(0.1)
' "$work/device" &
drainer=$!
song=$work/song.flac
# A minute of the bundled sample, long enough to play through the measures.
"$bin/corvana-play" -q -o - "$bin/sample.flac" > "$work/five.raw"
for _ in $(seq 12); do cat "$work/five.raw"; done > "$work/minute.raw"
flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
  --sample-rate=44100 -o "$song" "$work/minute.raw"

# "thread switches" for each thread of the instance.
switches() {
  for task in /proc/"$pid"/task/*; do
    echo "${task##*/} $(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null)"
  done
}
# Threads that come or go meanwhile count with what they did while seen.
measure() {
  switches > "$work/before"
  sleep "$seconds"
  switches > "$work/after"
  awk -v s="$seconds" -v what="$1" '
    FNR == NR { before[$1] = $2; next }
    { total += $2 - ($1 in before ? before[$1] : 0) }
    END { printf "%-8s %6.1f wake-ups/s\n", what, total / s }' "$work/before" "$work/after"
}

"$bin/corvana" $mode > "$work/out.txt" 2>&1 &
pid=$!
until grep -q "command line" "$work/out.txt" 2>/dev/null; do sleep 0.1; done
sleep 1
measure idle
"$bin/corvana" "$song" >/dev/null
sleep 1
measure playing
"$bin/corvana" --pause >/dev/null
sleep 1
measure paused
"$bin/corvana" --quit >/dev/null

# aplay on the same device, the same song (as WAV), for comparison.
"$bin/corvana-play" -q -o "$work/song.wav" "$song"
aplay -q "$work/song.wav" &
pid=$!
sleep 1
measure aplay
kill "$pid" 2>/dev/null || true
