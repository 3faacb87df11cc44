#!/usr/bin/python3
"""Writes design_reference.txt: the equalizer design's coefficients and gains
computed by a model of its own, written from the design's definition: each
step in IEEE single (numpy float32) or double (float64) arithmetic as the
design defines it, and the tangent, cosine and power of ten evaluated with
mpmath at 200 bits and rounded once to double, so that no C library's
approximation takes part.

The C++ tests compare the library's bits with this file, so the file changes
only when the design's definition does. Needs Debian's python3-numpy and
python3-mpmath; run from anywhere:
    /usr/bin/python3 tests/bandtone/data/make_design_reference.py
"""
import os
import struct

import mpmath
import numpy as np

f32 = np.float32
f64 = np.float64

TWO_PI = f64(6.283185307179586)
BANDWIDTH_FACTOR = f32(1.2247449)
SECOND_FORWARD = f32(-1.005)
LEVEL_PER_POSITION = f32(0.005)
LEVEL_TO_EXPONENT = f32(0.0005)
HUNDREDTHS_TO_HERTZ = f64(0.01)
LIMIT_PER_HERTZ = f64(0.4347826086956522)


mpmath.mp.prec = 200


def to_double(function, *arguments):
    """`function` of double arguments, correctly rounded to double."""
    return f64(float(function(*(mpmath.mpf(float(a)) for a in arguments))))


def bits(value):
    return "0x%08x" % struct.unpack("<I", struct.pack("<f", f32(value)))[0]


def wrap32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def band_pairs(freq_hundredths, sample_rate):
    """feedback {D, -a} and forward {c, -1.005} of one band."""
    f = f32(f64(freq_hundredths) * HUNDREDTHS_TO_HERTZ / f64(f32(sample_rate)))
    w0 = f32(f64(f) * TWO_PI)
    half_bandwidth = f32(f32(w0 * BANDWIDTH_FACTOR) * f32(0.5))
    t = to_double(mpmath.tan, half_bandwidth)
    a = f32((f64(1.0) - t) / (t + f64(1.0)))
    d = f32(f64(f32(a + f32(1.0))) * to_double(mpmath.cos, w0))
    c = f32((f64(1.0) - f64(a)) * f64(0.5))
    return d, f32(a * f32(-1.0)), c, SECOND_FORWARD


def band_gain(position, min_level, max_level):
    """G - 1 of a band at `position`, G its linear peak gain."""
    product = wrap32(position * wrap32(max_level - min_level))
    level = f32(f32(product) * LEVEL_PER_POSITION) + f32(min_level)
    exponent = f32(level * LEVEL_TO_EXPONENT)
    peak_gain = f32(to_double(mpmath.power, 10.0, exponent))
    return f32(f64(peak_gain) - f64(1.0))


def on_limit(freq_hundredths, sample_rate):
    return f64(freq_hundredths) * HUNDREDTHS_TO_HERTZ == f64(f32(sample_rate)) * LIMIT_PER_HERTZ


BAND_RATES = [8000, 11025, 22050, 32000, 44100, 48000, 96000, 192000]
BAND_FREQS = [2000, 3125, 6250, 12500, 25000, 50000, 99999, 100000, 200000, 333333,
              400000, 800000, 1600000, 1917391, 2000000, 4000000, 8000000]
GAIN_RANGES = [(-1200, 1200), (-1337, 1789), (-2000, 0), (0, 200)]
GAIN_SPECIAL = [
    (0, 500, -500),            # a falling range
    (200, 500, -500),
    (65536, 0, 65536),         # the product wraps to 0
    (2, -1, 2**31 - 1),        # the range wraps to -2^31
    (200, -1200, 2000000),     # 20000 dB: the power overflows
    (-(2**31), -1200, 1200),
    (2**31 - 1, -1200, 1200),
]
# Rates at which some whole number of hundredths of a hertz lies exactly on
# the limit, in double precision.
LIMIT_RATES = [1196, 4830, 20700, 161000]


def main():
    lines = [
        "# Written by make_design_reference.py; floats are IEEE-754 single bit patterns.",
        "# band RATE FREQ FEEDBACK0 FEEDBACK1 FORWARD0 FORWARD1",
        "#   a band centred at FREQ hundredths of a hertz designed at RATE hertz",
    ]
    with np.errstate(over="ignore"):
        for rate in BAND_RATES:
            for freq in BAND_FREQS:
                if f64(freq) * HUNDREDTHS_TO_HERTZ > f64(rate) * LIMIT_PER_HERTZ:
                    continue
                pairs = band_pairs(freq, rate)
                lines.append("band %d %d %s  # %s" % (rate, freq, " ".join(bits(v) for v in pairs),
                                                      " ".join(repr(float(v)) for v in pairs)))
        lines.append("# gain POSITION MIN_LEVEL MAX_LEVEL GAIN   (GAIN is G - 1)")
        cases = [(p, lo, hi) for lo, hi in GAIN_RANGES for p in range(-50, 251)] + GAIN_SPECIAL
        for position, min_level, max_level in cases:
            gain = band_gain(position, min_level, max_level)
            lines.append("gain %d %d %d %s  # %r" % (position, min_level, max_level, bits(gain),
                                                     float(gain)))
    lines.append("# limit RATE FREQ   FREQ hundredths of a hertz lie exactly on the limit at RATE")
    for rate in LIMIT_RATES:
        limit_hundredths = round(float(f64(rate) * LIMIT_PER_HERTZ) * 100)
        assert on_limit(limit_hundredths, rate), rate
        assert not on_limit(limit_hundredths + 1, rate), rate
        lines.append("limit %d %d" % (rate, limit_hundredths))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "design_reference.txt")
    with open(path, "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
