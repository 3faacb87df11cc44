#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora from the project's own fixtures.
# Needs sox (for a small FLAC file) and python3. Run from anywhere.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../tests/srd/data
cd "$here/corpus"

# AC-3: each fixture behind a script of packet sizes (see srd_codec_fuzz.cpp).
python3 - "$data" <<'PY'
import os, sys
data = sys.argv[1]
scripts = {
    "whole": bytes([1, 0xFC]),                    # packets of 4033 bytes
    "small": bytes([1, 0x04]),                    # packets of 65 bytes
    "mixed": bytes([4, 0x41, 0x02 | 0x40, 0x07, 0x0B]),  # timed, resync, format changes
}
for name in ["stereo_48k", "surround51_48k", "mono_32k", "rate_change", "junk_first"]:
    stream = open(os.path.join(data, name + ".ac3"), "rb").read()
    for label, script in scripts.items():
        open(f"srd_codec/{name}-{label}", "wb").write(script + stream)
PY

# FLAC: small files behind [flags] [seek time] [seek position].
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 8000 -c 1 -b 16 "$tmp/mono.flac" synth 0.5 sine 440 vol 0.5
sox -n -r 11025 -c 2 -b 24 "$tmp/stereo24.flac" synth 0.3 sine 300 sine 500 vol 0.5
sox -n -r 8000 -c 6 -b 8 "$tmp/six8.flac" synth 0.2 sine 200 vol 0.5
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
for name in ["mono", "stereo24", "six8"]:
    flac = open(f"{tmp}/{name}.flac", "rb").read()
    for label, flags, time, pos in [("known", 0, 8192, 1000), ("unknown", 1, 4096, 500),
                                    ("refusing", 2, 100000, -1)]:
        open(f"flac_reader/{name}-{label}", "wb").write(
            struct.pack("<Bii", flags, time, pos) + flac)
PY

# Equalizer: sensible and extreme configurations with short blocks.
python3 - <<'PY'
import math, struct
def call(freqs, pos, lo, hi, rate, mode, channels, frames, redesign):
    cfg = struct.pack("<10i10i2i", *freqs, *pos, lo, hi)
    head = struct.pack("<ibbBB", rate, mode, channels, frames, redesign)
    samples = [int(20000 * math.sin(i * 0.3)) for i in range(frames * max(channels, 1))]
    return cfg + head + struct.pack(f"<{len(samples)}h", *samples)
bands = [3100, 6200, 12500, 25000, 50000, 100000, 200000, 400000, 800000, 1600000]
cases = {
    "flat": [call(bands, [0] * 10, 0, 200, 44100, 1, 2, 64, 1)],
    "boost": [call(bands, [200] * 10, -1200, 1200, 48000, 1, 2, 64, 1),
              call(bands, [200] * 10, -1200, 1200, 48000, 1, 2, 64, 0)],
    "modes": [call(bands, [150] * 10, -600, 600, 22050, 1, 1, 32, 1),
              call(bands, [150] * 10, -600, 600, 22050, 0, 1, 32, 0),
              call(bands, [150] * 10, -600, 600, 22050, 1, 6, 16, 3)],
    "extreme": [call([2**31 - 1] + bands[1:], [2**31 - 1] * 10, -2**31, 2**31 - 1, 8000, 1, 2, 32, 1)],
    "rate0": [call(bands, [100] * 10, 0, 200, 0, 1, 2, 16, 1)],
    "unsorted": [call(list(reversed(bands)), [200] * 10, 0, 2000, 8000, 1, 2, 64, 1)],
}
for name, calls in cases.items():
    open(f"bandtone/{name}", "wb").write(b"".join(calls))
PY
