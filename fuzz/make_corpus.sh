#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora from the project's own fixtures.
# Needs sox (for small FLAC and WAV files), lame (for small MP3 files),
# oggenc, opusenc and python3. Run from anywhere.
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
sox -D -n -r 8000 -c 1 -b 16 "$tmp/mono.flac" synth 0.5 sine 440 vol 0.5
sox -D -n -r 11025 -c 2 -b 24 "$tmp/stereo24.flac" synth 0.3 sine 300 sine 500 vol 0.5
sox -D -n -r 8000 -c 6 -b 8 "$tmp/six8.flac" synth 0.2 sine 200 vol 0.5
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

# MP3: small files behind the FLAC reader's header (see format_reader_fuzz.h),
# one with an ID3v2 tag before and APEv2 and ID3v1 tags after its frames.
python3 - "$tmp" <<'PY'
import math, struct, sys
tmp = sys.argv[1]
for name, rate, channels, seconds in [("mono8k", 8000, 1, 0.3), ("stereo44k", 44100, 2, 0.15),
                                      ("stereo22k", 22050, 2, 0.2)]:
    frames = int(rate * seconds)
    samples = [int(9000 * math.sin(0.03 * i * (1 + c))) for i in range(frames) for c in range(channels)]
    open(f"{tmp}/{name}.raw", "wb").write(struct.pack(f"<{len(samples)}h", *samples))
PY
lame --quiet -r --signed --little-endian --bitwidth 16 -s 8 -m m -b 16 "$tmp/mono8k.raw" "$tmp/mono8k.mp3"
lame --quiet -r --signed --little-endian --bitwidth 16 -s 44.1 -m j -b 128 "$tmp/stereo44k.raw" "$tmp/stereo44k.mp3"
lame --quiet -r --signed --little-endian --bitwidth 16 -s 22.05 -m s -V 5 "$tmp/stereo22k.raw" "$tmp/stereo22k.mp3"
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
def id3v2(frames):
    body = b"".join(fid + struct.pack(">IH", len(text) + 1, 0) + b"\0" + text for fid, text in frames)
    size = bytes((len(body) >> shift) & 0x7F for shift in (21, 14, 7, 0))
    return b"ID3\3\0\0" + size + body
def ape(items):
    body = b"".join(struct.pack("<II", len(v), 0) + k + b"\0" + v for k, v in items)
    frame = lambda flags: b"APETAGEX" + struct.pack("<IIII", 2000, len(body) + 32, len(items), flags) + bytes(8)
    return frame(0xA0000000) + body + frame(0x80000000)
id3v1 = b"TAG" + b"Title".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"Album".ljust(30, b"\0") \
    + b"2001" + bytes(29) + b"\x05\x11"
tagged = id3v2([(b"TIT2", b"Song"), (b"TCON", b"(17)"), (b"TXXX", b"REPLAYGAIN_TRACK_GAIN\0-3 dB")])
for name in ["mono8k", "stereo44k", "stereo22k"]:
    mp3 = open(f"{tmp}/{name}.mp3", "rb").read()
    for label, flags, time, pos, data in [("known", 0, 2048, 300, mp3), ("unknown", 1, 1024, 100, mp3),
                                          ("refusing", 6, 100000, -1, mp3),
                                          ("tagged", 4, 3000, 700, tagged + mp3 + ape([(b"Title", b"x")]) + id3v1)]:
        open(f"mp3_reader/{name}-{label}", "wb").write(struct.pack("<Bii", flags, time, pos) + data)
# Ogg Vorbis and Opus: small files behind [flags] [seek time] [seek position],
# flag bit 2 choosing the Opus reader. Needs oggenc and opusenc.
sox -D -n -r 22050 -c 1 -b 16 "$tmp/mono.wav" synth 0.4 sine 440 vol 0.5
sox -D -n -r 48000 -c 2 -b 16 "$tmp/stereo.wav" synth 0.3 sine 300 sine 500 vol 0.5
sox -D -n -r 48000 -c 6 -b 16 "$tmp/six.wav" synth 0.2 sine 200 vol 0.5
for name in mono stereo six; do
  oggenc -Q -q 0 -c ARTIST=Corvana -o "$tmp/$name.ogg" "$tmp/$name.wav"
  opusenc --quiet --bitrate 24 --comment R128_TRACK_GAIN=-256 "$tmp/$name.wav" "$tmp/$name.opus"
done
cat "$tmp/stereo.ogg" "$tmp/mono.ogg" > "$tmp/chained.ogg"
cat "$tmp/stereo.opus" "$tmp/mono.opus" > "$tmp/chained.opus"
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
for name in ["mono", "stereo", "six", "chained"]:
    for codec, opus in [("ogg", 0), ("opus", 4)]:
        data = open(f"{tmp}/{name}.{codec}", "rb").read()
        for label, flags, time, pos in [("known", 0, 4096, 1000), ("unknown", 1, 2048, 500),
                                        ("refusing-deep", 2 | 8, 100000, -1)]:
            open(f"ogg_reader/{codec}-{name}-{label}", "wb").write(
                struct.pack("<Bii", flags | opus, time, pos) + data)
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

# Launcher: scenes on the in-memory platform (see launcher_fuzz.cpp).
python3 - <<'PY'
def scene(windows, flags, path, cmd, raw=False):
    out = bytes([len(windows)])
    for main, owner, enabled in windows:
        out += bytes([0 if main else 1, owner, 1 if enabled else 0])
    p = path.encode()
    if len(p) % 2:
        p += b"x"
    out += bytes([flags, len(p) // 2]) + p
    return out + (cmd.encode("utf-16-le") if raw else cmd.encode())
long = "C:\\" + "d" * 240 + "\\corvana.exe"
cases = {
    "none": scene([], 0b01000, "\\Program Files\\Corvana\\corvana.exe", "song.flac"),
    "bare": scene([], 0b01000 | 0b0100000, "corvana.exe", ""),
    "running": scene([(True, 0, True)], 0, "\\a\\corvana.exe", "a b \"c d\""),
    "dialog": scene([(True, 0, False), (False, 1, True)], 0, "\\a\\corvana.exe", "x"),
    "chain": scene([(True, 0, False), (False, 1, False), (False, 2, True)], 0, "\\a\\c.exe", "y"),
    "cycle": scene([(True, 2, False), (False, 1, False)], 0, "\\a\\c.exe", "z"),
    "mutex": scene([], 1, "\\a\\c.exe", "q"),
    "cmd255": scene([(True, 0, True)], 0, "\\a\\c.exe", "k" * 255),
    "cmd256": scene([(True, 0, True)], 4, "\\a\\c.exe", "k" * 256, raw=True),
    "longpath": scene([], 0b11000 | 0b1000000, long[:250], "é ü 🎵"),
    "oddutf8": scene([(True, 0, True)], 0, "\\a\\c.exe", "") + b"\xff\xfe\xc3\x28\xe2\x82",
}
for name, data in cases.items():
    open(f"launcher/{name}", "wb").write(data)
PY

# WAV and AIFF: the layouts the reader's tests make, written by their fixture
# (build it first: cmake --build build --target make-wav-corpus).
"$here/../build/tests/make-wav-corpus" wav_reader
