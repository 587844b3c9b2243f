#!/usr/bin/env python3
"""Joins transport streams into one, as a broadcast that changes its video carries them.

    join_ts.py OUT.ts IN1.ts IN2.ts ...

The inputs are written one after another; continuity counters run on across the joins, and a
PMT whose section differs from the one before it gets the next version_number (CRC_32
recomputed). Time stamps are taken as they are: make the inputs with consecutive times
(ffmpeg -output_ts_offset). Only the Python standard library is used.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tsgen  # noqa: E402
from move_pcr import pmt_pids  # noqa: E402


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out = bytearray()
    cc = {}  # PID -> (input's last counter, output's last counter)
    last_pmt, version = None, 0
    for n, name in enumerate(sys.argv[2:]):
        data = open(name, "rb").read()
        pmts = pmt_pids(data)
        seen = {}
        for i in range(0, len(data) - 187, 188):
            p = bytearray(data[i:i + 188])
            pid = (p[1] & 0x1F) << 8 | p[2]
            if pid in pmts and p[1] & 0x40 and not p[3] & 0x20:
                sec = 5 + p[4]
                length = (p[sec + 1] & 0x0F) << 8 | p[sec + 2]
                end = sec + 3 + length
                body = bytes(p[sec:sec + 5]) + bytes([p[sec + 5] & 0xC1]) + bytes(p[sec + 6:end - 4])
                if last_pmt is not None and body != last_pmt:
                    version = (version + 1) & 0x1F
                last_pmt = body
                p[sec + 5] = (p[sec + 5] & 0xC1) | (version << 1)
                p[end - 4:end] = tsgen.u32(tsgen.crc32_mpeg(bytes(p[sec:end - 4])))
            if pid != 0x1FFF:
                has_payload = p[3] & 0x10
                key = (n, pid)
                if pid in cc and key not in seen:
                    # First packet of this PID in a later input: continue the counter.
                    seen[key] = (cc[pid] + (1 if has_payload else 0) - (p[3] & 0x0F)) & 0x0F
                shift = seen.setdefault(key, 0)
                value = ((p[3] & 0x0F) + shift) & 0x0F
                p[3] = (p[3] & 0xF0) | value
                cc[pid] = value
            out += p
    open(sys.argv[1], "wb").write(out)


if __name__ == "__main__":
    main()
