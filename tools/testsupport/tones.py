"""Tones in sound: the power at one frequency (Goertzel), and where a tone's beeps begin."""
import math


def goertzel(samples, freq, rate):
    """The power at freq over the samples (unnormalised, in the samples' own scale)."""
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + k * s1 - s2
        s2, s1 = s1, s0
    return s1 * s1 + s2 * s2 - k * s1 * s2


def beep_onsets(samples, rate, freq=1000):
    """The times (seconds from the first sample) where beeps of freq begin in 16-bit samples:
    5 ms blocks whose power at freq rises above a tenth of the loudest block's. Silence (the
    loudest block below 1e-3 at full scale) has none."""
    block = rate // 200
    powers = [goertzel([x / 32768.0 for x in samples[i:i + block]], freq, rate)
              for i in range(0, len(samples) - block + 1, block)]
    top = max(powers, default=0)
    onsets, on = [], False
    for i, p in enumerate(powers):
        loud = top > 1e-3 and p > top / 10
        if loud and not on:
            onsets.append(i * block / rate)
        on = loud
    return onsets
