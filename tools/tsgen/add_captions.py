#!/usr/bin/env python3
"""Adds a caption PID to a transport stream, as a broadcast carries it.

    add_captions.py IN.ts CAPTIONS.es OUT.ts [--pid 0x130] [--every 0.5] [--start 0.3]
                    [--ahead 0.1] [--listed] [--program N] [--tag T]

CAPTIONS.es holds caption PES payloads back to back (data identifier 0x80, private stream
0xFF, then one data group with its size and CRC). Each payload becomes one PES (stream_id 0xBD,
PTS) on the new PID, sent every --every seconds of PCR time from --start seconds after the
first PCR, each PES right after a packet that carries a PCR; its PTS is that PCR plus --ahead
seconds (0.1: a caption sent just before it is shown).
Every PMT names the PID (stream_type 0x06, CRC_32 recomputed), unless --listed says the
input's PMTs name it already, or only the PMT of programme N with --program; --tag gives the
entry a stream identifier descriptor with that component tag (0x30 a full-segment service's
captions, 0x87 a one-segment service's). Only the Python standard
library is used.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tsgen  # noqa: E402
from move_pcr import pmt_pids  # noqa: E402


def payloads(es):
    """The PES payloads of a caption elementary stream, in order."""
    out, pos = [], 0
    while pos + 3 <= len(es) and es[pos] == 0x80 and es[pos + 1] == 0xFF:
        start = pos
        pos += 3 + (es[pos + 2] & 0x0F)
        if pos + 5 > len(es):
            break
        size = es[pos + 3] << 8 | es[pos + 4]
        pos += 5 + size + 2
        if pos > len(es):
            break
        out.append(es[start:pos])
    return out


def pes_packets(pid, payload, pts, cc):
    pts_bytes = bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, 0x01 | ((pts >> 14) & 0xFE),
                       (pts >> 7) & 0xFF, 0x01 | ((pts << 1) & 0xFE)])
    body = bytes([0x80, 0x80, 5]) + pts_bytes + payload
    pes = b"\x00\x00\x01\xbd" + tsgen.u16(len(body)) + body
    out = []
    first = True
    while pes:
        chunk, pes = pes[:184], pes[184:]
        head = bytes([0x47, (0x40 if first else 0) | (pid >> 8), pid & 0xFF])
        if len(chunk) == 184:
            out.append(head + bytes([0x10 | cc]) + chunk)
        else:
            stuff = 183 - len(chunk)
            af = bytes([stuff]) + (bytes([0]) + b"\xff" * (stuff - 1) if stuff else b"")
            out.append(head + bytes([0x30 | cc]) + af + chunk)
        cc = (cc + 1) & 0x0F
        first = False
    return out, cc


def program_pmt_pids(data, program):
    """The PMT PIDs the PAT packets name for one programme number."""
    pids = set()
    for i in range(0, len(data) - 187, 188):
        p = data[i:i + 188]
        if ((p[1] & 0x1F) << 8 | p[2]) == 0 and p[1] & 0x40:
            off = 4 + (p[4] + 1 if p[3] & 0x20 else 0)
            sec = p[off + 1 + p[off]:]
            length = (sec[1] & 0x0F) << 8 | sec[2]
            for e in range(8, 3 + length - 4, 4):
                if (sec[e] << 8 | sec[e + 1]) == program:
                    pids.add((sec[e + 2] & 0x1F) << 8 | sec[e + 3])
    return pids


def pmt_named_pids(data, pmts):
    """The elementary and PCR PIDs that the PMT packets on the given PIDs name."""
    named = set()
    for i in range(0, len(data) - 187, 188):
        p = data[i:i + 188]
        if ((p[1] & 0x1F) << 8 | p[2]) not in pmts or not p[1] & 0x40 or p[3] & 0x20:
            continue
        sec = 5 + p[4]
        if sec + 12 > 188 or p[sec] != 0x02:
            continue
        end = min(sec + 3 + ((p[sec + 1] & 0x0F) << 8 | p[sec + 2]) - 4, 188)
        named.add((p[sec + 8] & 0x1F) << 8 | p[sec + 9])
        e = sec + 12 + ((p[sec + 10] & 0x0F) << 8 | p[sec + 11])
        while e + 5 <= end:
            named.add((p[e + 1] & 0x1F) << 8 | p[e + 2])
            e += 5 + ((p[e + 3] & 0x0F) << 8 | p[e + 4])
    return named


def add_to_pmt(p, pid, tag=None):
    """The PMT packet with an entry for the caption PID (one-packet sections only)."""
    p = bytearray(p)
    sec = 5 + p[4]
    length = (p[sec + 1] & 0x0F) << 8 | p[sec + 2]
    end = sec + 3 + length
    info = b"" if tag is None else bytes([0x52, 1, tag])
    entry = bytes([0x06, 0xE0 | (pid >> 8), pid & 0xFF, 0xF0, len(info)]) + info
    body = bytes(p[sec:end - 4]) + entry
    new_length = length + len(entry)
    body = body[:1] + bytes([(body[1] & 0xF0) | (new_length >> 8), new_length & 0xFF]) + body[3:]
    section = body + tsgen.u32(tsgen.crc32_mpeg(body))
    if sec + len(section) > 188:
        sys.exit("PMT too long for one packet")
    p[sec:sec + len(section)] = section
    p[sec + len(section):] = b"\xff" * (188 - sec - len(section))
    return bytes(p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("input")
    ap.add_argument("captions")
    ap.add_argument("output")
    ap.add_argument("--pid", type=lambda v: int(v, 0), default=0x130)
    ap.add_argument("--every", type=float, default=0.5)
    ap.add_argument("--start", type=float, default=0.3)
    ap.add_argument("--ahead", type=float, default=0.1)
    ap.add_argument("--listed", action="store_true")
    ap.add_argument("--program", type=lambda v: int(v, 0))
    ap.add_argument("--tag", type=lambda v: int(v, 0))
    a = ap.parse_args()
    data = open(a.input, "rb").read()
    units = payloads(open(a.captions, "rb").read())
    if a.listed:
        pmts = set()
    elif a.program is None:
        pmts = pmt_pids(data)
    else:
        pmts = program_pmt_pids(data, a.program)
    if not 0x0010 <= a.pid <= 0x1FFE:
        sys.exit(f"add_captions.py: --pid 0x{a.pid:04X} is outside 0x0010-0x1FFE")
    if a.program is not None and not pmts:
        sys.exit(f"add_captions.py: {a.input} has no programme {a.program}")
    # The new PID must be free: packets of another stream on it would be mixed with the
    # captions, and a second PMT entry for it would make it ambiguous.
    carried = {(data[i + 1] & 0x1F) << 8 | data[i + 2] for i in range(0, len(data) - 187, 188)}
    if a.pid in carried:
        sys.exit(f"add_captions.py: PID 0x{a.pid:04X} already carries packets in {a.input}")
    if not a.listed and a.pid in pmt_named_pids(data, pmt_pids(data)):
        sys.exit(f"add_captions.py: PID 0x{a.pid:04X} is already named in a PMT of {a.input}")
    out = bytearray()
    cc, k, first_pcr, next_time = 0, 0, None, None
    for i in range(0, len(data) - 187, 188):
        p = data[i:i + 188]
        pid = (p[1] & 0x1F) << 8 | p[2]
        if pid in pmts and p[1] & 0x40 and not p[3] & 0x20:
            p = add_to_pmt(p, a.pid, a.tag)
        out += p
        if p[3] & 0x20 and p[4] >= 7 and p[5] & 0x10:
            base = p[6] << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7
            if first_pcr is None:
                first_pcr = base
                next_time = base + int(a.start * 90000)
            if base >= next_time and k < len(units):
                packets, cc = pes_packets(a.pid, units[k],
                                          (base + int(a.ahead * 90000)) & ((1 << 33) - 1), cc)
                for q in packets:
                    out += q
                k += 1
                next_time += int(a.every * 90000)
    open(a.output, "wb").write(out)


if __name__ == "__main__":
    main()
