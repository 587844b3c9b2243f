#!/usr/bin/env python3
"""Writes the caption's built-in sounds rom0.wav to rom15.wav into a folder: for each index a
chime of two notes (the second a fifth above the first, the first rising a semitone per index
from C5) with a decaying envelope, followed by silence, so that played in a loop it rings once a
second. 48 kHz, mono, 16-bit; the same bytes on every run."""
import math
import struct
import sys
import wave

RATE = 48000
SECONDS = 1.0


def tone(index):
    base = 523.25 * 2 ** (index / 12)
    samples = []
    for n in range(int(RATE * SECONDS)):
        t = n / RATE
        v = 0.0
        for start, freq in ((0.0, base), (0.15, base * 1.5)):
            if t >= start:
                u = t - start
                v += math.sin(2 * math.pi * freq * u) * math.exp(-u * 9) * min(1.0, u * 400)
        samples.append(int(round(v * 9000)))
    return samples


def main():
    folder = sys.argv[1]
    for index in range(16):
        with wave.open(f"{folder}/rom{index}.wav", "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(b"".join(struct.pack("<h", s) for s in tone(index)))


if __name__ == "__main__":
    main()
