#!/usr/bin/env python3
"""Test streams for the demultiplexer.

  ts_streams.py captions IN.ts CAPTIONS.es OUT.ts [--pid 0x130] [--pmt 0x1f0]
      adds the caption data groups of CAPTIONS.es (PES payloads back to back) as a caption
      PES stream (stream_type 0x06, component tag 0x30) and lists it in the PMT.
  ts_streams.py rewrap IN.ts OUT --format 192p|192s|204
      192-byte packets with a 4-byte time stamp in front (192p) or behind (192s), or 204-byte
      packets with 16 bytes of parity behind.
  ts_streams.py pcr IN.ts [--format 188|192p|192s|204]
      prints one line per PCR: pid,pcr (27 MHz),stamp (the unit's 4 stamp bytes read as a
      little-endian u32, or empty).
  ts_streams.py garbage IN.ts OUT N
      N bytes without a sync byte, then IN.ts.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tsgen"))
import tsgen  # noqa: E402


def caption_units(es):
    """Splits caption PES payloads: synchronised PES header, data group, CRC-16."""
    units, pos = [], 0
    while pos + 8 <= len(es):
        private = es[pos + 2] & 0x0F
        group = pos + 3 + private
        size = (es[group + 3] << 8) | es[group + 4]
        end = group + 5 + size + 2
        units.append(es[pos:end])
        pos = end
    return units


def pes(stream_id, payload, pts):
    header = bytes([0x80, 0x80, 5, 0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF,
                    0x01 | ((pts >> 14) & 0xFE), (pts >> 7) & 0xFF, 0x01 | ((pts << 1) & 0xFE)])
    body = header + payload
    return bytes([0, 0, 1, stream_id, len(body) >> 8, len(body) & 0xFF]) + body


def packets_of(pid, data, cc):
    out = []
    for i in range(0, len(data), 184):
        chunk = data[i:i + 184]
        if len(chunk) < 184:
            # Short last piece: stuffing in an adaptation field.
            af_len = 183 - len(chunk)
            af = bytes([0x00]) + b"\xff" * (af_len - 1) if af_len > 0 else b""
            head = bytes([0x47, (0x40 if i == 0 else 0) | (pid >> 8), pid & 0xFF, 0x30 | cc])
            out.append(head + bytes([af_len]) + af + chunk)
        else:
            out.append(tsgen.ts_packet(pid, chunk, pusi=(i == 0), cc=cc))
        cc = (cc + 1) & 0x0F
    return out, cc


def parse_pmt(section):
    program = (section[3] << 8) | section[4]
    pcr = ((section[8] & 0x1F) << 8) | section[9]
    info_len = ((section[10] & 0x0F) << 8) | section[11]
    pos = 12 + info_len
    end = 3 + (((section[1] & 0x0F) << 8) | section[2]) - 4
    streams = []
    while pos + 5 <= end:
        es_len = ((section[pos + 3] & 0x0F) << 8) | section[pos + 4]
        streams.append({"stream_type": section[pos], "pid": ((section[pos + 1] & 0x1F) << 8) |
                        section[pos + 2], "descriptors": [section[pos + 5:pos + 5 + es_len]]})
        pos += 5 + es_len
    return program, pcr, section[12:12 + info_len], streams


def add_captions(args):
    data = open(args.input, "rb").read()
    units = caption_units(open(args.es, "rb").read())
    out, cc, pmt_cc, unit = [], 0, 0, 0
    pts = 90000
    for i in range(0, len(data) - 187, 188):
        p = data[i:i + 188]
        pid = ((p[1] & 0x1F) << 8) | p[2]
        if pid == args.pmt and (p[1] & 0x40):
            pointer = 4 + (p[4] if not (p[3] & 0x20) else 0)
            section = p[pointer + 1:]
            program, pcr, info, streams = parse_pmt(section)
            streams.append({"stream_type": 0x06, "pid": args.pid,
                            "descriptors": [tsgen.stream_identifier(0x30)]})
            sec = tsgen.pmt(program, pcr, streams, program_descriptors=[info] if info else None)
            pk, _ = tsgen.packetize(args.pmt, [sec], cc=p[3] & 0x0F)
            out.append(pk)
            continue
        out.append(p)
        # A caption PES after every 40th packet.
        if (i // 188) % 40 == 39 and unit < len(units):
            pk, cc = packets_of(args.pid, pes(0xBD, units[unit], pts), cc)
            out.extend(pk)
            unit += 1
            pts += 45000
    open(args.output, "wb").write(b"".join(out))
    # The caption payloads carried, for the comparison.
    open(args.output + ".captions.es", "wb").write(b"".join(units[:unit]))


def stamp_bytes(index):
    v = (index * 1234567 + 0x47) & 0xFFFFFFFF
    return v.to_bytes(4, "big")


def rewrap(args):
    data = open(args.input, "rb").read()
    out = []
    for n, i in enumerate(range(0, len(data) - 187, 188)):
        p = data[i:i + 188]
        if args.format == "192p":
            out.append(stamp_bytes(n) + p)
        elif args.format == "192s":
            out.append(p + stamp_bytes(n))
        else:
            out.append(p + bytes((n + k) & 0xFF for k in range(16)))
    open(args.output, "wb").write(b"".join(out))


def pcr(args):
    data = open(args.input, "rb").read()
    size = {"188": 188, "192p": 192, "192s": 192, "204": 204}[args.format]
    offset = 4 if args.format == "192p" else 0
    for i in range(0, len(data) - size + 1, size):
        unit = data[i:i + size]
        p = unit[offset:offset + 188]
        if p[0] != 0x47 or not (p[3] & 0x20) or p[4] == 0 or not (p[5] & 0x10):
            continue
        pid = ((p[1] & 0x1F) << 8) | p[2]
        base = (p[6] << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7)
        ext = ((p[10] & 1) << 8) | p[11]
        stamp = ""
        if args.format == "192p":
            stamp = str(int.from_bytes(unit[0:4], "little"))
        elif args.format == "192s":
            stamp = str(int.from_bytes(unit[188:192], "little"))
        print("%d,%d,%s" % (pid, base * 300 + ext, stamp))


def garbage(args):
    data = open(args.input, "rb").read()
    junk = bytes((i * 37 + 11) % 256 for i in range(args.n)).replace(b"\x47", b"\x48")
    open(args.output, "wb").write(junk + data)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("captions")
    c.add_argument("input")
    c.add_argument("es")
    c.add_argument("output")
    c.add_argument("--pid", type=lambda s: int(s, 0), default=0x130)
    c.add_argument("--pmt", type=lambda s: int(s, 0), default=0x1F0)
    r = sub.add_parser("rewrap")
    r.add_argument("input")
    r.add_argument("output")
    r.add_argument("--format", choices=["192p", "192s", "204"], required=True)
    p = sub.add_parser("pcr")
    p.add_argument("input")
    p.add_argument("--format", choices=["188", "192p", "192s", "204"], default="188")
    g = sub.add_parser("garbage")
    g.add_argument("input")
    g.add_argument("output")
    g.add_argument("n", type=int)
    a = ap.parse_args()
    {"captions": add_captions, "rewrap": rewrap, "pcr": pcr, "garbage": garbage}[a.cmd](a)


if __name__ == "__main__":
    main()
