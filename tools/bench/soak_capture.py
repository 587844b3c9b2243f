#!/usr/bin/env python3
"""Reads one soak capture (ffmpeg's x11grab of the picture's top and the sink's monitor, one
clock) against the generated stations: the pictures shown (their bar codes) beside the pictures
broadcast meanwhile, and each white flash's offset against its 1 kHz beep.

usage: soak_capture.py CAPTURE.mkv  ->  one JSON line:
  {"seconds": S, "shown": N, "broadcast": M, "offsets_ms": [...]}

The capture's rows: the band with the bar code (16 blocks, the picture number's bits, most
significant first, white for 1) at row BAND, the picture below it from row PICTURE. Blocks the
player's own buttons may cover are read as unknown and filled with the smallest number not below
the last one read (the numbers only grow within a capture, but at the loop's end).
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testsupport"))
import tones  # noqa: E402

RATE = 48000
FRAMES_A_SECOND = 30000 / 1001


def probe_times(path, stream):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                        "frame=pts_time", "-of", "csv=p=0", path], capture_output=True, text=True)
    return [float(t) for t in r.stdout.split() if t and t[0].isdigit()]


def video_frames(path, width, height):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode",
                          "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True).stdout
    size = width * height * 3
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def audio(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-ar",
                          str(RATE), "-f", "s16le", "-"], capture_output=True).stdout
    import array
    a = array.array("h")
    a.frombytes(raw[:len(raw) // 2 * 2])
    return a


def size_of(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height", "-of", "csv=p=0", path], capture_output=True,
                       text=True)
    w, h = r.stdout.strip().split(",")[:2]
    return int(w), int(h)


def start_of(path, stream):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                        "stream=start_time", "-of", "csv=p=0", path], capture_output=True,
                       text=True)
    try:
        return float(r.stdout.strip())
    except ValueError:
        return 0.0


def px(frame, width, x, y):
    i = 3 * (y * width + x)
    return frame[i], frame[i + 1], frame[i + 2]


def read_bits(frame, width, row):
    """Each block: 1 white, 0 black, None covered."""
    bits = []
    for b in range(16):
        x = int((b + 0.5) * width / 16)
        r, g, bl = px(frame, width, x, row)
        s = r + g + bl
        spread = max(r, g, bl) - min(r, g, bl)
        bits.append(1 if s > 3 * 190 and spread < 40 else 0 if s < 3 * 50 else None)
    return bits


def number(bits, last):
    """The smallest number with these known bits not below last (any, when none is)."""
    unknown = [15 - i for i, b in enumerate(bits) if b is None]
    if len(unknown) > 4:
        return None
    base = sum(b << (15 - i) for i, b in enumerate(bits) if b)
    options = []
    for m in range(1 << len(unknown)):
        v = base
        for j, bit in enumerate(unknown):
            if m >> j & 1:
                v |= 1 << bit
        options.append(v)
    options.sort()
    if last is not None:
        above = [v for v in options if v >= last]
        if above:
            return above[0]
    return options[0]


def main():
    path = sys.argv[1]
    band_row = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    width, height = size_of(path)
    frames = video_frames(path, width, height)
    times = probe_times(path, "v:0")[:len(frames)]
    frames = frames[:len(times)]
    shown, last, flashes, was_white = set(), None, [], False
    for t, f in zip(times, frames):
        n = number(read_bits(f, width, band_row), last)
        if n is not None:
            shown.add(n)
            last = n
        # The picture below the band, white across its left half: a flash.
        y = height - 4
        white = all(sum(px(f, width, int(width * k / 10), y)) > 3 * 220 for k in range(1, 5))
        if white and not was_white:
            flashes.append(t)
        was_white = white
    a = audio(path)
    a0 = start_of(path, "a:0")
    beeps = [a0 + t for t in tones.beep_onsets(a, RATE)]
    offsets = []
    for fl in flashes:
        near = [b for b in beeps if abs(b - fl) < 0.5]
        if near:
            b = min(near, key=lambda b: abs(b - fl))
            offsets.append(round((b - fl) * 1000, 1))
    seconds = (times[-1] - times[0]) if len(times) > 1 else 0.0
    print(json.dumps({"seconds": round(seconds, 3), "shown": len(shown),
                      "broadcast": round(seconds * FRAMES_A_SECOND), "flashes": len(flashes),
                      "beeps": len(beeps), "offsets_ms": offsets}))


if __name__ == "__main__":
    main()
