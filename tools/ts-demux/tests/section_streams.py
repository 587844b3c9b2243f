#!/usr/bin/env python3
"""Section layouts for the demultiplexer test: section_streams.py OUTDIR

Writes all.ts (every section, broken ones and stuffing between sections included), valid.ts
(the valid sections alone, for libdvbpsi, which stops at stuffing) and expect_<pid>.bin (the
valid sections of each PID back to back, in order).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tsgen"))
import tsgen  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
J = "jpn"


def eit(version, events, **kw):
    return tsgen.eit(0x400 + version, 0x7FE0, 0x7FE0, [
        tsgen.eit_event(0x100 + i, start=[2026, 12, 14, 12, i, 0], duration=[0, 30, 0],
                        descriptors=[tsgen.short_event(J, "EVENT %d" % i, "TEXT " * n)] * (1 + n // 40))
        for i, n in enumerate(events)], version=version, **kw)


def sdt(version, **kw):
    return tsgen.sdt(0x7FE0, 0x7FE0, [{"service_id": 0x400, "running_status": 4,
                                       "descriptors": [tsgen.service(1, "PROV", "NAME %d" % version)]}],
                     version=version, **kw)


def tot(minute, **kw):
    return tsgen.tot([2026, 12, 14, 12, minute, 0], **kw)


# Each entry: (pid, [(section, valid)], pack)
layouts = [
    (0x0000, [(tsgen.pat(0x7FE0, [[0, 0x10], [0x400, 0x1F0]], version=1), True)], False),
    (0x01F0, [(tsgen.pmt(0x400, 0x111, [{"stream_type": 2, "pid": 0x111},
                                        {"stream_type": 0x0F, "pid": 0x112}], version=1), True)],
     False),
    (0x0010, [(tsgen.nit(0x7FE0, [{"transport_stream_id": 0x7FE0, "original_network_id": 0x7FE0,
                                   "descriptors": [tsgen.service_list([[0x400, 1]])]}],
                         version=2), True)], False),
    # A section over three packets, then three in one packet with stuffing between them; one
    # service each, so that every one is a table of its own.
    (0x0012, [(eit(1, [45, 45, 20]), True), (eit(2, [1]), True),
              (b"\xff" * 7, None), (eit(3, [1]), True), (eit(4, [1]), True)], True),
    # A wrong CRC between two good sections of one packet.
    (0x0011, [(sdt(1), True), (sdt(2, bad_crc=True), False), (sdt(3), True)], True),
    # EIT with syntax indicator 0, a good TOT, TOT with syntax indicator 1, TOT with a wrong CRC.
    (0x0014, [(tsgen.section(0x4E, b"\x00" * 20, long_form=False), False),
              (tot(1), True),
              (tsgen.section(0x73, tsgen.mjd_bcd(2026, 12, 14, 12, 2, 0) + b"\xf0\x00",
                             long_form=True), False),
              (tot(3, bad_crc=True), False), (tot(4), True)], True),
]

all_ts, valid_ts = b"", b""
for pid, sections, pack in layouts:
    every = [s for s, _ in sections]
    good = [s for s, v in sections if v]
    a, _ = tsgen.packetize(pid, every, pack=pack)
    b, _ = tsgen.packetize(pid, good, pack=pack)
    all_ts += a
    valid_ts += b
    open(os.path.join(out, "expect_%04x.bin" % pid), "wb").write(
        b"".join(s for s, v in sections if v))
open(os.path.join(out, "all.ts"), "wb").write(all_ts)
open(os.path.join(out, "valid.ts"), "wb").write(valid_ts)
