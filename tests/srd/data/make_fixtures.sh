#!/usr/bin/env bash
# Makes the AC-3 fixtures of the decoder tests. Needs ffmpeg; the tests only
# read the files this writes. Run from any folder: the files land beside this
# script.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg=(ffmpeg -hide_banner -loglevel error -y -bitexact)

# Stereo, 48 kHz: 1 kHz at half scale on the left, 3 kHz at a quarter on the
# right, 0.2 s, 128 kbit/s (512-byte frames).
"${ffmpeg[@]}" -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*3000*t):s=48000:d=0.2:c=stereo" \
  -c:a ac3 -b:a 128k -f ac3 stereo_48k.ac3

# 5.1 (3/2 and the low-frequency channel), 48 kHz, 0.1 s, 256 kbit/s.
"${ffmpeg[@]}" -f lavfi -i "aevalsrc=0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|0.3*sin(2*PI*900*t)|0.3*sin(2*PI*60*t)|0.2*sin(2*PI*1100*t)|0.2*sin(2*PI*1300*t):s=48000:d=0.1:c=5.1" \
  -c:a ac3 -b:a 256k -f ac3 surround51_48k.ac3

# Stereo, 44.1 kHz, 0.1 s, 96 kbit/s.
"${ffmpeg[@]}" -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*2000*t):s=44100:d=0.1:c=stereo" \
  -c:a ac3 -b:a 96k -f ac3 stereo_44k1.ac3

# Mono, 32 kHz, 0.15 s, 64 kbit/s.
"${ffmpeg[@]}" -f lavfi -i "aevalsrc=0.5*sin(2*PI*800*t):s=32000:d=0.15:c=mono" \
  -c:a ac3 -b:a 64k -f ac3 mono_32k.ac3

# A stream whose rate changes from 48000 to 44100 Hz: the frames of the two
# stereo files one after the other.
cat stereo_48k.ac3 stereo_44k1.ac3 > rate_change.ac3

# Junk before the first frame, with a sync word whose header is invalid.
{ printf 'not a frame \x0b\x77\xff\xff\xff\xff\xff\xff\xff\xff junk'; cat stereo_48k.ac3; } > junk_first.ac3

# One short stream per channel mode (and with the low-frequency channel), to
# check the channel count each header publishes: the channels, then the file.
# ffmpeg's encoder makes no two-independent-channel (1+1) stream.
while read -r layout name; do
  channels=$(($(tr -cd '+' <<<"$layout" | wc -c) + 1))
  tones=$(for ((i = 0; i < channels; ++i)); do printf '0.3*sin(2*PI*%d*t)|' $((400 + 200 * i)); done)
  "${ffmpeg[@]}" -nostdin -f lavfi -i "aevalsrc=${tones%|}:s=48000:d=0.05:c=$layout" \
    -c:a ac3 -b:a 192k -f ac3 "mode_$name.ac3"
done <<'LAYOUTS'
FL+FR+FC 3_0
FL+FR+BC 2_1
FL+FR+FC+BC 3_1
FL+FR+BL+BR 2_2
FL+FR+FC+BL+BR 3_2
FL+FR+LFE 2_0_lfe
FL+FR+FC+LFE 3_0_lfe
FL+FR+FC+LFE+BC 3_1_lfe
LAYOUTS

# Stereo marked as carrying a matrix-encoded surround signal.
"${ffmpeg[@]}" -f lavfi -i "aevalsrc=0.3*sin(2*PI*400*t)|0.3*sin(2*PI*600*t):s=48000:d=0.05:c=stereo" \
  -c:a ac3 -b:a 192k -dsur_mode on -f ac3 mode_dolby_surround.ac3
