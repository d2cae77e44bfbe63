#!/usr/bin/env python3
"""Writes the alarm window's sound: one second of a two-tone siren as a RIFF/WAVE file, PCM,
2 channels, 44100 samples per second, 16 bits per sample.

    make_alarm_sound.py OUT.wav
"""
import math
import struct
import sys

RATE = 44100
CHANNELS = 2
BITS = 16


def samples():
    # Two beeps (880 Hz, then 660 Hz) with short fades so that the repeats do not click.
    for i in range(RATE):
        t = i / RATE
        freq = 880.0 if t < 0.5 else 660.0
        local = t % 0.5
        env = min(1.0, local / 0.01, (0.45 - local) / 0.01) if local < 0.45 else 0.0
        yield int(max(0.0, env) * 0.6 * 32767 * math.sin(2 * math.pi * freq * t))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    data = bytearray()
    for v in samples():
        data += struct.pack("<hh", v, v)
    block = CHANNELS * BITS // 8
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, CHANNELS, RATE, RATE * block, block, BITS)
    header += b"data" + struct.pack("<I", len(data))
    with open(sys.argv[1] + ".tmp", "wb") as f:
        f.write(header + data)
    import os
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])


if __name__ == "__main__":
    main()
