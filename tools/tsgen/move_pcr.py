#!/usr/bin/env python3
"""Moves the PCR of a transport stream onto a PID of its own, as broadcasts carry it.

    move_pcr.py IN.ts OUT.ts [--pid 0x1FF]

Every packet that carries a PCR is preceded by an adaptation-only packet on the new PID with
the same PCR; the PCR of the original packet is turned into adaptation-field stuffing; the PMT's
PCR_PID names the new PID (CRC_32 recomputed). Only the Python standard library is used.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tsgen  # noqa: E402


def pmt_pids(data):
    """PMT PIDs named by the PAT packets (single-packet sections)."""
    pids = set()
    for i in range(0, len(data) - 187, 188):
        p = data[i:i + 188]
        if ((p[1] & 0x1F) << 8 | p[2]) == 0 and p[1] & 0x40:
            off = 4 + (p[4] + 1 if p[3] & 0x20 else 0)
            sec = p[off + 1 + p[off]:]
            length = (sec[1] & 0x0F) << 8 | sec[2]
            for e in range(8, 3 + length - 4, 4):
                if (sec[e] << 8 | sec[e + 1]) != 0:
                    pids.add((sec[e + 2] & 0x1F) << 8 | sec[e + 3])
    return pids


def rewrite_pmt(p, pcr_pid):
    p = bytearray(p)
    sec = 5 + p[4]  # payload-only packet: byte 4 is the pointer_field
    length = (p[sec + 1] & 0x0F) << 8 | p[sec + 2]
    p[sec + 8] = (p[sec + 8] & 0xE0) | (pcr_pid >> 8)
    p[sec + 9] = pcr_pid & 0xFF
    end = sec + 3 + length
    p[end - 4:end] = tsgen.u32(tsgen.crc32_mpeg(bytes(p[sec:end - 4])))
    return bytes(p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--pid", type=lambda v: int(v, 0), default=0x1FF)
    a = ap.parse_args()
    data = open(a.input, "rb").read()
    pmts = pmt_pids(data)
    out = bytearray()
    cc = 0
    for i in range(0, len(data) - 187, 188):
        p = bytearray(data[i:i + 188])
        pid = (p[1] & 0x1F) << 8 | p[2]
        if pid in pmts and p[1] & 0x40 and not p[3] & 0x20:
            p = bytearray(rewrite_pmt(p, a.pid))
        if p[3] & 0x20 and p[4] >= 7 and p[5] & 0x10:
            pcr = bytes(p[6:12])
            pkt = bytes([0x47, a.pid >> 8, a.pid & 0xFF, 0x20 | cc, 183, 0x10]) + pcr
            out += pkt + b"\xff" * (188 - len(pkt))
            cc = (cc + 1) & 0x0F
            p[5] &= ~0x10 & 0xFF
            p[6:12] = b"\xff" * 6
            # Stuffing must follow the optional fields: move them up.
            rest = bytes(p[12:5 + p[4]])
            p[6:6 + len(rest)] = rest
            p[6 + len(rest):5 + p[4]] = b"\xff" * 6
        out += p
    open(a.output, "wb").write(out)


if __name__ == "__main__":
    main()
