#!/usr/bin/env python3
"""The engineering service of a terrestrial stream with common-data downloads, for the
downloader's tests: PAT and PMT of service 0xFFF0 (carousels on component tags 0x40 and 0x41),
SDTT triggers for the common data (0xFFF9, PID 0x23) and the frequency information (0xFFF7,
PID 0x28), two carousels whose DDBs partly carry adaptation bytes, and TOTs that advance two
minutes each once the carousels went round. With "pmt-late" the PMT is first sent after the
triggers, so that the carousels they announce are not yet in any PMT when they arrive.

usage: make_download_ts.py TOP OUT.ts OUT.json [pmt-late]
OUT.json holds each module's bytes (hex) by its download type."""
import json
import sys

sys.path.insert(0, sys.argv[1] + "/tools/tsgen")
import tsgen  # noqa: E402


def name_info(name):
    return bytes([0x02, len(name)]) + name.encode()


def compatibility(model):
    # descriptorCount 1: type 1, length 9, specifier type 1, specifier data, model, version,
    # no sub-descriptors.
    return tsgen.u16(1) + bytes([1, 9, 1, 0, 0, 0]) + tsgen.u16(model) + tsgen.u16(1) + b"\x00"


genre = bytes([2, 0x10, 4]) + b"NEWS" + bytes([2]) + b"JP" + bytes([0x20, 0, 0])
keyword = bytes([2, 2, 0x41, 0x42, 1, 0x43])
def index_png(width, height, indices):
    """An 8-bit indexed PNG as logos are broadcast: no PLTE chunk, the receiver's colours."""
    import struct
    import zlib

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body \
            + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + bytes(indices[y * width:(y + 1) * width]) for y in range(height))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


logo_data = index_png(4, 2, [0, 1, 2, 3, 4, 5, 7, 8])
logo = bytes([0]) + tsgen.u16(1) + tsgen.u16(0xFE05) + bytes([1]) \
    + tsgen.u16(0x7FE0) + tsgen.u16(0x7FE1) + tsgen.u16(0x0400) + tsgen.u16(len(logo_data)) + logo_data


def frequency(area, transmitters):
    body = tsgen.u16(0x7FE0) + tsgen.u16(0x7FE1) + bytes([2]) + tsgen.u16(0x0010) + bytes([1, 3])
    body += bytes([0])  # no schedules
    body += tsgen.u16(len(transmitters))
    for tid, zipcode, ch, power in transmitters:
        body += tsgen.u24(tid) + tsgen.u24(zipcode) + bytes([ch, power])
    body += bytes([2]) + b"ab"
    head = bytes([area]) + tsgen.u16(len(body) + 3) + bytes([1]) + tsgen.u16(0xF001)
    return head + body


freq_area = frequency(23, [(0x000102, 0x123456, 27, 10)])
freq_wide = frequency(1, [(0x000201, 0x654321, 30, 5), (0x000202, 0x111111, 31, 6)])

# Common data: GENRE, KEYWORD and LOGO (taken as LOGO-00), then a 12-byte name that matches
# no module and ends the walk before FEATURE.
common_modules = [
    {"module_id": 1, "data": genre, "module_info": name_info("GENRE")},
    {"module_id": 2, "data": keyword, "module_info": name_info("KEYWORD")},
    {"module_id": 3, "data": logo, "module_info": name_info("LOGO")},
    {"module_id": 4, "data": b"X" * 10, "module_info": name_info("ABCDEFGHIJKL")},
    {"module_id": 5, "data": b"F" * 10, "module_info": name_info("FEATURE")},
]
frequency_modules = [
    {"module_id": 0x57, "data": freq_area},
    {"module_id": 0x41, "data": freq_wide},
    {"module_id": 0x50, "data": frequency(16, [])},
]


def content(tag, modules):
    return tsgen.download_content(
        0, 0, sum(len(m["data"]) for m in modules), 0x100 + tag, 1000, 100, tag,
        modules=[{"module_id": m["module_id"], "module_size": len(m["data"]),
                  "module_info": m.get("module_info", b"")} for m in modules])


def trigger(ext, tag, modules):
    return tsgen.sdtt(ext, 0x7FE1, 0x7FE0, 0xFFF0, [{
        "target_version": 0, "new_version": 5, "download_level": 1, "version_indicator": 0,
        "descriptors": [content(tag, modules)]}])


def carousel(tag, model, modules):
    c = tsgen.carousel_sections(0x80000000 + tag, 0x100 + tag, 16, modules, adaptation_every=2)
    # The DII carries the compatibility descriptor of the kind of data.
    entries = [{"module_id": m["module_id"], "module_size": len(m["data"]),
                "module_version": 0, "module_info": m.get("module_info", b"")} for m in modules]
    dii = tsgen.dii_section(tsgen.dii(0x80000000 + tag, 0x100 + tag, 16, entries,
                                      compatibility=compatibility(model)))
    return [dii] + [s for secs in c["ddb"] for s in secs]


pat = tsgen.pat(0x7FE1, [[0, 0x10], [0xFFF0, 0x1F0]])
pmt = tsgen.pmt(0xFFF0, 0x1FF, streams=[
    {"stream_type": 0x0D, "pid": 0x440, "descriptors": [tsgen.stream_identifier(0x40)]},
    {"stream_type": 0x0D, "pid": 0x441, "descriptors": [tsgen.stream_identifier(0x41)]}])
pmt_late = len(sys.argv) > 4 and sys.argv[4] == "pmt-late"
tots = [tsgen.tot([2026, 12, 14, 12, m, 0]) for m in (0, 2, 4, 6, 8)]
ts = tsgen.mux([
    {"pid": 0, "interval_ms": 100, "sections": [pat]},
    {"pid": 0x1F0, "interval_ms": 100, "offset_ms": 1200 if pmt_late else 0, "sections": [pmt]},
    {"pid": 0x23, "interval_ms": 300, "offset_ms": 500,
     "sections": [trigger(0xFFF9, 0x40, common_modules)]},
    {"pid": 0x28, "interval_ms": 300, "offset_ms": 500,
     "sections": [trigger(0xFFF7, 0x41, frequency_modules)]},
    {"pid": 0x440, "interval_ms": 20, "offset_ms": 700,
     "sections": carousel(0x40, 0xFFF9, common_modules)},
    {"pid": 0x441, "interval_ms": 20, "offset_ms": 700,
     "sections": carousel(0x41, 0xFFF7, frequency_modules)},
    {"pid": 0x14, "interval_ms": 200, "offset_ms": 2500, "cycle": False, "sections": tots},
], 1000000, 4000)
open(sys.argv[2], "wb").write(ts)
json.dump({"6": freq_area.hex(), "7": freq_wide.hex(), "8": genre.hex(), "10": keyword.hex(),
           "11": logo.hex()}, open(sys.argv[3], "w"))
