#!/usr/bin/env python3
"""Generator of MPEG-2 / ARIB sections, DSM-CC download messages and transport streams.

Import it (``import tsgen``) or run it:

    tsgen.py section SPEC_JSON [-o FILE]     one section (or message) from a JSON spec
    tsgen.py ts --pid PID SPEC_JSON... [-o FILE] [--pack] [--cc N]
                                             sections packetized into 188-byte TS packets
    tsgen.py batch [-o FILE]                 a JSON list of specs read from standard input;
                                             each result as a 4-byte big-endian length + bytes
    tsgen.py mux SPEC_JSON [-o FILE]         several PIDs, each section repeated at its own
                                             interval, null packets between, at a bit rate
    tsgen.py corpus DIR                      the standard fixture set (one file per fixture)

A JSON spec is an object {"kind": NAME, ...arguments}; NAME is any builder below (tables
such as "sdt", descriptors such as "short_event"). Nested objects with a "kind" are built
first, so descriptors go inside tables as specs. Strings are bytes: "hex:0a0b" gives raw
bytes, any other string its Latin-1 encoding. Only the Python standard library is used.
"""

import argparse
import binascii
import json
import os
import sys

# ---------------------------------------------------------------- basics


def crc32_mpeg(data):
    """CRC-32/MPEG-2: polynomial 0x04C11DB7, start 0xFFFFFFFF, no reflection, no final XOR."""
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else (crc << 1)
            crc &= 0xFFFFFFFF
    return crc


def _b(v):
    if v is None:
        return b""
    if isinstance(v, (bytes, bytearray)):
        return bytes(v)
    if isinstance(v, str):
        return bytes.fromhex(v[4:]) if v.startswith("hex:") else v.encode("latin-1")
    if isinstance(v, list):
        return bytes(v)
    raise TypeError("not bytes: %r" % (v,))


def u8(v):
    return bytes([v & 0xFF])


def u16(v):
    return (v & 0xFFFF).to_bytes(2, "big")


def u24(v):
    return (v & 0xFFFFFF).to_bytes(3, "big")


def u32(v):
    return (v & 0xFFFFFFFF).to_bytes(4, "big")


def lang(code):
    """ISO 639 / country code: 'jpn' or an integer."""
    return u24(code) if isinstance(code, int) else code.encode("ascii")[:3]


def loop12(data, high=0xF):
    """A 12-bit loop length with its 4 high bits, then the data."""
    return u16((high << 12) | (len(data) & 0xFFF)) + data


def descs(items):
    return b"".join(_b(d) for d in (items or []))


def mjd_bcd(year, month, day, hour=0, minute=0, second=0):
    """5-byte MJD + BCD time (ETSI EN 300 468 Annex C)."""
    y = year - 1900
    l = 1 if month <= 2 else 0
    mjd = 14956 + day + int((y - l) * 365.25) + int((month + 1 + l * 12) * 30.6001)
    return u16(mjd) + bcd_time(hour, minute, second)


def bcd_time(hour, minute, second):
    def bcd(v):
        return ((v // 10) << 4) | (v % 10)

    return bytes([bcd(hour), bcd(minute), bcd(second)])


# ---------------------------------------------------------------- ARIB text


def arib_text(text):
    """UTF-8 text as ARIB 8-unit code: characters of JIS X 0208 (through EUC-JP) as two bytes
    of the default G0 Kanji set in GL at normal size; ASCII at middle size (MSZ), which makes
    it half-width, through the alphanumeric set G1 shifted into GL with LS1 (LS0 and NSZ
    return to Kanji). Other characters raise ValueError."""
    out = bytearray()
    in_alnum = False
    half = False
    for ch in text:
        if ord(ch) < 0x80:
            if ord(ch) < 0x20:
                raise ValueError("control character %r" % ch)
            if not half:
                out += b"\x89"  # MSZ
                half = True
            if ch != " " and not in_alnum:
                out += b"\x0e"  # LS1: G1 (alphanumeric) into GL
                in_alnum = True
            out.append(ord(ch))
            continue
        euc = ch.encode("euc_jp")
        if len(euc) != 2 or not (0xA1 <= euc[0] <= 0xFE and 0xA1 <= euc[1] <= 0xFE):
            raise ValueError("not a JIS X 0208 character: %r" % ch)
        if half:
            out += b"\x8a"  # NSZ
            half = False
        if in_alnum:
            out += b"\x0f"  # LS0: G0 (Kanji) back into GL
            in_alnum = False
        out += bytes([euc[0] & 0x7F, euc[1] & 0x7F])
    return bytes(out)


def arib_sound(number):
    """The built-in sound control (PRA: CSI, the sound number in decimal, SP, 0x68)."""
    return b"\x9b" + str(number).encode("ascii") + b"\x20\x68"


# ---------------------------------------------------------------- captions (ARIB STD-B24)


def _units(units):
    if isinstance(units, list) and units and not isinstance(units[0], int):
        return b"".join(_b(u) for u in units)
    return _b(units)


def caption_unit(body, parameter=0x20):
    """One data unit (separator 0x1F, parameter, 24-bit size); 0x20 is statement text. The
    body may be a list of parts (text, controls), joined."""
    body = _units(body)
    return bytes([0x1F, parameter]) + u24(len(body)) + body


def caption_management(languages, units=b"", tmd=0):
    """Caption management data. languages: [language_tag, dmf, iso639, format, tcs,
    rollup_mode] each (format, tcs and rollup_mode may be left out: 0)."""
    out = bytearray([(tmd << 6) | 0x3F])
    if tmd == 2:
        out += b"\x00" * 5  # OTM
    out.append(len(languages))
    for entry in languages:
        tag, dmf, code = entry[0], entry[1], entry[2]
        fmt, tcs, rollup = (list(entry[3:]) + [0, 0, 0])[:3]
        out.append((tag << 5) | 0x10 | dmf)
        if dmf in (0xC, 0xD, 0xE):
            out.append(0)  # DC
        out += lang(code)
        out.append((fmt << 4) | (tcs << 2) | rollup)
    units = _units(units)
    return bytes(out) + u24(len(units)) + units


def caption_statement(units, tmd=0):
    """Caption statement data: TMD, no STM (TMD 0), the data units."""
    units = _units(units)
    out = bytes([(tmd << 6) | 0x3F])
    if tmd in (1, 2):
        out += b"\x00" * 5  # STM
    return out + u24(len(units)) + units


def caption_group(group_id, data, version=0, link=0, last_link=0, bad_crc=False):
    """One caption PES payload: synchronized PES data (data identifier 0x80, private stream
    0xFF, no header bytes) holding one data group with its CRC-16. group_id 0x00/0x20 is the
    management data of group A/B, 0x01-0x08/0x21-0x28 the statements of languages 1-8."""
    data = _b(data)
    group = bytes([(group_id << 2) | (version & 3), link, last_link]) + u16(len(data)) + data
    crc = binascii.crc_hqx(group, 0) ^ (1 if bad_crc else 0)
    return b"\x80\xff\xf0" + group + u16(crc)


# ---------------------------------------------------------------- sections


def section(table_id, body, table_id_ext=0, version=0, current_next=1, section_number=0,
            last_section_number=None, long_form=True, private_indicator=1, crc=True,
            reserved=3, section_length=None, bad_crc=False):
    """A private section. Long form adds the 5-byte extension header; crc adds CRC_32."""
    body = _b(body)
    if last_section_number is None:
        last_section_number = section_number
    ext = b""
    if long_form:
        ext = u16(table_id_ext) + u8(0xC0 | ((version & 0x1F) << 1) | (current_next & 1)) \
            + u8(section_number) + u8(last_section_number)
    length = len(ext) + len(body) + (4 if crc else 0)
    if section_length is None:
        section_length = length
    head = u8(table_id) + u16((0x8000 if long_form else 0) | ((private_indicator & 1) << 14)
                               | ((reserved & 3) << 12) | (section_length & 0xFFF))
    data = head + ext + body
    if crc:
        c = crc32_mpeg(data)
        if bad_crc:
            c ^= 1
        data += u32(c)
    return data


def pat(transport_stream_id, programs, **kw):
    """programs: list of [program_number, pid] (program 0 gives the network PID)."""
    body = b"".join(u16(pn) + u16(0xE000 | pid) for pn, pid in programs)
    kw.setdefault("private_indicator", 0)
    return section(0x00, body, table_id_ext=transport_stream_id, **kw)


def pmt(program_number, pcr_pid, streams, program_descriptors=None, **kw):
    """streams: list of {stream_type, pid, descriptors}."""
    body = u16(0xE000 | pcr_pid) + loop12(descs(program_descriptors))
    for s in streams:
        body += u8(s["stream_type"]) + u16(0xE000 | s["pid"]) + loop12(descs(s.get("descriptors")))
    kw.setdefault("private_indicator", 0)
    return section(0x02, body, table_id_ext=program_number, **kw)


def nit(network_id, transport_streams, network_descriptors=None, table_id=0x40, **kw):
    """transport_streams: list of {transport_stream_id, original_network_id, descriptors}."""
    ts_loop = b"".join(u16(t["transport_stream_id"]) + u16(t["original_network_id"])
                       + loop12(descs(t.get("descriptors"))) for t in transport_streams)
    body = loop12(descs(network_descriptors)) + loop12(ts_loop)
    return section(table_id, body, table_id_ext=network_id, **kw)


def sdt(transport_stream_id, original_network_id, services, table_id=0x42, **kw):
    """services: list of {service_id, eit_user_defined_flags, eit_schedule_flag,
    eit_present_following_flag, running_status, free_ca_mode, descriptors}."""
    body = u16(original_network_id) + u8(0xFF)
    for s in services:
        flags = 0xE0 | ((s.get("eit_user_defined_flags", 0) & 7) << 2) \
            | ((s.get("eit_schedule_flag", 0) & 1) << 1) | (s.get("eit_present_following_flag", 0) & 1)
        rs = ((s.get("running_status", 0) & 7) << 13) | ((s.get("free_ca_mode", 0) & 1) << 12)
        d = descs(s.get("descriptors"))
        body += u16(s["service_id"]) + u8(flags) + u16(rs | len(d)) + d
    return section(table_id, body, table_id_ext=transport_stream_id, **kw)


def eit_event(event_id, start=None, duration=None, running_status=0, free_ca_mode=0,
              descriptors=None):
    """start: 5 bytes or [y, m, d, hh, mm, ss] or None (undefined); duration: [hh, mm, ss]."""
    if start is None:
        st = b"\xff" * 5
    elif isinstance(start, list):
        st = mjd_bcd(*start)
    else:
        st = _b(start)
    if duration is None:
        du = b"\xff" * 3
    elif isinstance(duration, list):
        du = bcd_time(*duration)
    else:
        du = _b(duration)
    d = descs(descriptors)
    return u16(event_id) + st + du + u16(((running_status & 7) << 13) | ((free_ca_mode & 1) << 12)
                                         | len(d)) + d


def eit(service_id, transport_stream_id, original_network_id, events, table_id=0x4E,
        segment_last_section_number=None, last_table_id=None, **kw):
    """events: list of eit_event arguments (dicts) or built event bytes."""
    sn = kw.get("section_number", 0)
    if segment_last_section_number is None:
        segment_last_section_number = kw.get("last_section_number", sn) or sn
    if last_table_id is None:
        last_table_id = table_id
    body = u16(transport_stream_id) + u16(original_network_id) + u8(segment_last_section_number) \
        + u8(last_table_id)
    for e in events:
        body += eit_event(**e) if isinstance(e, dict) else _b(e)
    return section(table_id, body, table_id_ext=service_id, **kw)


def eit_schedule(service_id, transport_stream_id, original_network_id, segments, version=0,
                 first_table_id=0x50, last_table_id=None):
    """EIT schedule sections. segments: {segment_index: [event specs]} with segment_index
    0..255 over the schedule tables (32 segments of 3 hours per table). Each segment gives one
    section numbered segment * 8 within its table; returns the sections in order."""
    seg_numbers = sorted(int(k) for k in segments)
    if last_table_id is None:
        last_table_id = first_table_id + (seg_numbers[-1] // 32 if seg_numbers else 0)
    last_section_per_table = {}
    for s in seg_numbers:
        t = first_table_id + s // 32
        last_section_per_table[t] = max(last_section_per_table.get(t, 0), (s % 32) * 8)
    out = []
    for s in seg_numbers:
        t = first_table_id + s // 32
        sn = (s % 32) * 8
        out.append(eit(service_id, transport_stream_id, original_network_id,
                       segments[s] if s in segments else segments[str(s)], table_id=t,
                       section_number=sn, last_section_number=last_section_per_table[t],
                       segment_last_section_number=sn, last_table_id=last_table_id,
                       version=version))
    return out


def tot(jst_time, descriptors=None, **kw):
    """jst_time: [y, m, d, hh, mm, ss] or 5 bytes."""
    t = mjd_bcd(*jst_time) if isinstance(jst_time, list) else _b(jst_time)
    return section(0x73, t + loop12(descs(descriptors)), long_form=False, **kw)


def bit(original_network_id, broadcasters, first_descriptors=None, broadcast_view_propriety=0,
        **kw):
    """broadcasters: list of {broadcaster_id, descriptors}."""
    first = descs(first_descriptors)
    body = u16(0xE000 | ((broadcast_view_propriety & 1) << 12) | len(first)) + first
    for b in broadcasters:
        body += u8(b["broadcaster_id"]) + loop12(descs(b.get("descriptors")))
    return section(0xC4, body, table_id_ext=original_network_id, **kw)


def nbit(original_network_id, informations, table_id=0xC5, **kw):
    """informations: list of {information_id, information_type, description_body_location,
    user_defined, key_ids, descriptors}."""
    body = b""
    for i in informations:
        keys = i.get("key_ids", [])
        body += u16(i["information_id"]) + u8(((i.get("information_type", 0) & 0xF) << 4)
                                              | ((i.get("description_body_location", 0) & 3) << 2) | 3) \
            + u8(i.get("user_defined", 0)) + u8(len(keys)) + b"".join(u16(k) for k in keys) \
            + loop12(descs(i.get("descriptors")))
    return section(table_id, body, table_id_ext=original_network_id, **kw)


def ldt(original_service_id, transport_stream_id, original_network_id, descriptions, **kw):
    """descriptions: list of {description_id, descriptors}."""
    body = u16(transport_stream_id) + u16(original_network_id)
    for d in descriptions:
        dd = descs(d.get("descriptors"))
        body += u16(d["description_id"]) + u24(0xFFF000 | len(dd)) + dd
    return section(0xC7, body, table_id_ext=original_service_id, **kw)


def logo_module(logo_type, logo_id, logo_version, data):
    data = _b(data)
    return u8(logo_type) + u16(0xFE00 | logo_id) + u16(0xF000 | logo_version) + u16(len(data)) + data


def cdt(download_data_id, original_network_id, data_type=1, descriptors=None, module=None, **kw):
    """module: bytes of the data module, or a logo_module spec dict."""
    if isinstance(module, dict):
        module = logo_module(**module)
    body = u16(original_network_id) + u8(data_type) + loop12(descs(descriptors)) + _b(module)
    return section(0xC8, body, table_id_ext=download_data_id, **kw)


def sdtt_content(group=0, target_version=0, new_version=0, download_level=0, version_indicator=0,
                 schedules=None, schedule_timeshift_information=0, descriptors=None,
                 content_description_length=None, schedule_description_length=None):
    """schedules: list of [start, duration] (start as mjd_bcd arguments, duration [h, m, s])."""
    sched = b""
    for start, dur in (schedules or []):
        sched += (mjd_bcd(*start) if isinstance(start, list) else _b(start)) \
            + (bcd_time(*dur) if isinstance(dur, list) else _b(dur))
    d = descs(descriptors)
    if schedule_description_length is None:
        schedule_description_length = len(sched)
    if content_description_length is None:
        content_description_length = len(sched) + len(d)
    return u16(((group & 0xF) << 12) | (target_version & 0xFFF)) \
        + u16(((new_version & 0xFFF) << 4) | ((download_level & 3) << 2) | (version_indicator & 3)) \
        + u16(((content_description_length & 0xFFF) << 4) | 0xF) \
        + u16(((schedule_description_length & 0xFFF) << 4) | (schedule_timeshift_information & 0xF)) \
        + sched + d


def sdtt(table_id_ext, transport_stream_id, original_network_id, service_id, contents,
         num_of_contents=None, **kw):
    """contents: list of sdtt_content arguments (dicts) or built bytes."""
    built = [sdtt_content(**c) if isinstance(c, dict) else _b(c) for c in contents]
    if num_of_contents is None:
        num_of_contents = len(built)
    body = u16(transport_stream_id) + u16(original_network_id) + u16(service_id) \
        + u8(num_of_contents) + b"".join(built)
    return section(0xC3, body, table_id_ext=table_id_ext, **kw)


# ---------------------------------------------------------------- DSM-CC download


def dsmcc_header(message_id, transaction_or_download_id, payload, adaptation=b""):
    adaptation = _b(adaptation)
    return u8(0x11) + u8(0x03) + u16(message_id) + u32(transaction_or_download_id) + u8(0xFF) \
        + u8(len(adaptation)) + u16(len(adaptation) + len(payload)) + adaptation + payload


def dii(transaction_id, download_id, block_size, modules, compatibility=b"", private_data=b"",
        window_size=0, ack_period=0, tc_download_window=0, tc_download_scenario=0,
        adaptation=b""):
    """A DownloadInfoIndication message. modules: list of {module_id, module_size,
    module_version, module_info}."""
    compat = _b(compatibility)
    body = u32(download_id) + u16(block_size) + u8(window_size) + u8(ack_period) \
        + u32(tc_download_window) + u32(tc_download_scenario) + u16(len(compat)) + compat \
        + u16(len(modules))
    for m in modules:
        info = _b(m.get("module_info"))
        body += u16(m["module_id"]) + u32(m.get("module_size", 0)) + u8(m.get("module_version", 0)) \
            + u8(len(info)) + info
    pd = _b(private_data)
    body += u16(len(pd)) + pd
    return dsmcc_header(0x1002, transaction_id, body, adaptation)


def ddb(download_id, module_id, module_version, block_number, data, adaptation=b""):
    """A DownloadDataBlock message."""
    body = u16(module_id) + u8(module_version) + u8(0xFF) + u16(block_number) + _b(data)
    return dsmcc_header(0x1003, download_id, body, adaptation)


def dii_section(message, **kw):
    """A DII message in a DSM-CC section (table 0x3B); the extension is the transaction id."""
    message = _b(message)
    return section(0x3B, message, table_id_ext=int.from_bytes(message[6:8], "big"),
                   private_indicator=0, **kw)


def ddb_section(message, **kw):
    """A DDB message in a DSM-CC section (table 0x3C); the extension is the module id."""
    message = _b(message)
    h = 12 + message[9]
    return section(0x3C, message, table_id_ext=int.from_bytes(message[h:h + 2], "big"),
                   private_indicator=0, **kw)


def module_bytes(size, seed=0):
    """Deterministic content of a carousel module: size bytes from a seeded generator."""
    out = bytearray(size)
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def carousel_sections(transaction_id, download_id, block_size, modules, adaptation_every=0,
                      dii_version=0):
    """The sections of one data carousel: {"dii": DII section, "ddb": one list per module of
    its DDB sections in block order}. modules: list of {module_id, module_version, data (or
    size and seed), module_info}. A DDB section's section_number is its block number modulo
    256, its last_section_number that of the module's last block, its version_number the
    module version. Every adaptation_every-th block carries a 2-byte adaptation header."""
    entries = []
    blocks = []
    k = 0
    for m in modules:
        data = _b(m["data"]) if "data" in m else module_bytes(m["size"], m.get("seed", 0))
        version = m.get("module_version", 0)
        entries.append({"module_id": m["module_id"], "module_size": len(data),
                        "module_version": version, "module_info": m.get("module_info", b"")})
        count = max(1, (len(data) + block_size - 1) // block_size)
        secs = []
        for n in range(count):
            k += 1
            adaptation = b"\x01\x00" if adaptation_every and k % adaptation_every == 0 else b""
            msg = ddb(download_id, m["module_id"], version, n,
                      data[n * block_size:(n + 1) * block_size], adaptation=adaptation)
            secs.append(ddb_section(msg, version=version, section_number=n & 0xFF,
                                    last_section_number=(count - 1) & 0xFF))
        blocks.append(secs)
    dii_msg = dii(transaction_id, download_id, block_size, entries)
    return {"dii": dii_section(dii_msg, version=dii_version), "ddb": blocks}


def carousel(pid, transaction_id, download_id, block_size, modules, shuffle_seed=None,
             repeat=1, adaptation_every=0, ts_adaptation_every=0, dii_every=50, cc=0):
    """A transport stream of one carousel on pid: the DII, then every DDB section `repeat`
    times (shuffled with shuffle_seed when given), the DII again every dii_every sections.
    Every ts_adaptation_every-th section begins in a packet with an adaptation field.
    Returns (ts bytes, {(module_id, version): module data})."""
    import random
    c = carousel_sections(transaction_id, download_id, block_size, modules, adaptation_every)
    order = [s for secs in c["ddb"] for s in secs] * repeat
    if shuffle_seed is not None:
        random.Random(shuffle_seed).shuffle(order)
    sections = [c["dii"]]
    for i, s in enumerate(order):
        sections.append(s)
        if dii_every and (i + 1) % dii_every == 0:
            sections.append(c["dii"])
    out = []
    for i, s in enumerate(sections):
        pos = 0
        first = True
        while pos < len(s):
            if first:
                af = b"\x00" * 6 if ts_adaptation_every and i % ts_adaptation_every == 1 else None
                room = 183 - (len(af) + 1 if af is not None else 0)
                out.append(ts_packet(pid, u8(0) + s[:room], True, cc, adaptation=af))
                pos = room
                first = False
            else:
                out.append(ts_packet(pid, s[pos:pos + 184], False, cc))
                pos += 184
            cc = (cc + 1) & 0xF
    payloads = {}
    for m in modules:
        data = _b(m["data"]) if "data" in m else module_bytes(m["size"], m.get("seed", 0))
        payloads[(m["module_id"], m.get("module_version", 0))] = data
    return b"".join(out), payloads


# ---------------------------------------------------------------- descriptors


def descriptor(tag, body):
    body = _b(body)
    if len(body) > 255:
        raise ValueError("descriptor body longer than 255 bytes")
    return u8(tag) + u8(len(body)) + body


def raw_descriptor(tag, body=b""):
    return descriptor(tag, body)


def ca(ca_system_id, ca_pid, private_data=b""):
    return descriptor(0x09, u16(ca_system_id) + u16(0xE000 | ca_pid) + _b(private_data))


def service_list(services):
    """services: list of [service_id, service_type]."""
    return descriptor(0x41, b"".join(u16(s) + u8(t) for s, t in services))


def satellite_delivery_system(frequency, orbital_position, west_east_flag, polarization,
                              modulation, symbol_rate, fec_inner):
    """BCD fields as integers holding the BCD digits (0x01172748)."""
    return descriptor(0x43, u32(frequency) + u16(orbital_position)
                      + u8(((west_east_flag & 1) << 7) | ((polarization & 3) << 5) | (modulation & 0x1F))
                      + u32(((symbol_rate & 0xFFFFFFF) << 4) | (fec_inner & 0xF)))


def service(service_type, provider, name):
    p, n = _b(provider), _b(name)
    return descriptor(0x48, u8(service_type) + u8(len(p)) + p + u8(len(n)) + n)


def linkage(transport_stream_id, original_network_id, service_id, linkage_type,
            private_data=b""):
    return descriptor(0x4A, u16(transport_stream_id) + u16(original_network_id) + u16(service_id)
                      + u8(linkage_type) + _b(private_data))


def short_event(language, name, text):
    n, t = _b(name), _b(text)
    return descriptor(0x4D, lang(language) + u8(len(n)) + n + u8(len(t)) + t)


def extended_event(items, language="jpn", number=0, last_number=0, text=b"",
                   length_of_items=None):
    """items: list of [description, text]."""
    it = b""
    for d, t in items:
        d, t = _b(d), _b(t)
        it += u8(len(d)) + d + u8(len(t)) + t
    if length_of_items is None:
        length_of_items = len(it)
    tx = _b(text)
    return descriptor(0x4E, u8(((number & 0xF) << 4) | (last_number & 0xF)) + lang(language)
                      + u8(length_of_items) + it + u8(len(tx)) + tx)


def component(stream_content, component_type, component_tag, language="jpn", text=b""):
    return descriptor(0x50, u8(0xF0 | (stream_content & 0xF)) + u8(component_type)
                      + u8(component_tag) + lang(language) + _b(text))


def stream_identifier(component_tag):
    return descriptor(0x52, u8(component_tag))


def content(entries):
    """entries: list of [nibble_byte, user_byte]."""
    return descriptor(0x54, b"".join(u8(n) + u8(u) for n, u in entries))


def parental_rating(entries):
    """entries: list of [country, rating]."""
    return descriptor(0x55, b"".join(lang(c) + u8(r) for c, r in entries))


def hierarchical_transmission(quality_level, reference_pid):
    return descriptor(0xC0, u8(0xFE | (quality_level & 1)) + u16(0xE000 | reference_pid))


def audio_component(stream_content, component_type, component_tag, stream_type,
                    simulcast_group_tag, main_component_flag, quality_indicator, sampling_rate,
                    language="jpn", language2=None, text=b""):
    ml = 1 if language2 is not None else 0
    flags = (ml << 7) | ((main_component_flag & 1) << 6) | ((quality_indicator & 3) << 4) \
        | ((sampling_rate & 7) << 1) | 1
    body = u8(0xF0 | (stream_content & 0xF)) + u8(component_type) + u8(component_tag) \
        + u8(stream_type) + u8(simulcast_group_tag) + u8(flags) + lang(language)
    if ml:
        body += lang(language2)
    return descriptor(0xC4, body + _b(text))


def target_region(region_spec_type, prefecture_bitmap=b"\x00" * 7):
    return descriptor(0xC6, u8(region_spec_type) + _b(prefecture_bitmap))


def data_content(data_component_id, entry_component, selector=b"", component_refs=b"",
                 language="jpn", text=b""):
    sel, refs, tx = _b(selector), _b(component_refs), _b(text)
    return descriptor(0xC7, u16(data_component_id) + u8(entry_component) + u8(len(sel)) + sel
                      + u8(len(refs)) + refs + lang(language) + u8(len(tx)) + tx)


def caption_selector(languages):
    """Selector of a caption data content: languages as [language_tag, dmf, iso639]."""
    out = u8(len(languages))
    for tag, dmf, code in languages:
        out += u8(((tag & 7) << 5) | 0x10 | (dmf & 0xF)) + lang(code)
    return out


def data_selector(document_resolution, associated_contents_flag=0, content_id=None,
                  content_version=0, transmission_format=0, autostart_flag=0):
    """Selector of a BML data content (additional ARIB BXML style)."""
    flag = 1 if content_id is not None else 0
    out = u8(((transmission_format & 3) << 6) | 0x20 | ((autostart_flag & 1) << 4)
             | (document_resolution & 0xF))
    out += u8((flag << 4) | ((associated_contents_flag & 1) << 3) | 0x07)
    out += b"\x00\x00\x00"  # bml versions and reserved, unread by the selector readers
    if flag:
        out += u32(content_id) + u16(content_version)
    return out


def download_content(reboot, add_on, component_size, download_id, time_out_value_dii,
                     leak_rate, component_tag, compatibility=None, modules=None,
                     private_data=b"", language="jpn", text=b"", module_info_flag=None,
                     text_info_flag=1):
    """compatibility: bytes of the compatibility descriptor body or None (flag clear);
    modules: list of {module_id, module_size, module_info}."""
    modules = modules or []
    if module_info_flag is None:
        module_info_flag = 1
    cf = 1 if compatibility is not None else 0
    body = u8(((reboot & 1) << 7) | ((add_on & 1) << 6) | (cf << 5) | ((module_info_flag & 1) << 4)
              | ((text_info_flag & 1) << 3) | 7)
    body += u32(component_size) + u32(download_id) + u32(time_out_value_dii) \
        + u24(((leak_rate & 0x3FFFFF) << 2) | 3) + u8(component_tag)
    if cf:
        c = _b(compatibility)
        body += u16(len(c)) + c
    if module_info_flag:
        body += u16(len(modules))
        for m in modules:
            info = _b(m.get("module_info"))
            body += u16(m["module_id"]) + u32(m.get("module_size", 0)) + u8(len(info)) + info
    pd = _b(private_data)
    body += u8(len(pd)) + pd
    if text_info_flag:
        tx = _b(text)
        body += lang(language) + u8(len(tx)) + tx
    return descriptor(0xC9, body)


def ts_information(remote_control_key_id, ts_name, transmission_types):
    """transmission_types: list of [transmission_type_info, [service_ids]]."""
    name = _b(ts_name)
    body = u8(remote_control_key_id) + u8((len(name) << 2) | (len(transmission_types) & 3)) + name
    for info, sids in transmission_types:
        body += u8(info) + u8(len(sids)) + b"".join(u16(s) for s in sids)
    return descriptor(0xCD, body)


def extended_broadcaster(broadcaster_type, terrestrial_broadcaster_id=0, affiliation_ids=(),
                         broadcasters=(), private_data=b""):
    """broadcasters: list of [original_network_id, broadcaster_id]."""
    body = u8(((broadcaster_type & 0xF) << 4) | 0xF)
    if broadcaster_type in (1, 2):
        body += u16(terrestrial_broadcaster_id) \
            + u8(((len(affiliation_ids) & 0xF) << 4) | (len(broadcasters) & 0xF)) \
            + bytes(affiliation_ids) + b"".join(u16(o) + u8(b) for o, b in broadcasters)
    return descriptor(0xCE, body + _b(private_data))


def logo_transmission(logo_transmission_type, logo_id=0, logo_version=0, download_data_id=0,
                      logo_char=b""):
    body = u8(logo_transmission_type)
    if logo_transmission_type == 1:
        body += u16(0xFE00 | logo_id) + u16(0xF000 | logo_version) + u16(download_data_id)
    elif logo_transmission_type == 2:
        body += u16(0xFE00 | logo_id)
    elif logo_transmission_type == 3:
        body += _b(logo_char)
    return descriptor(0xCF, body)


def series(body=b""):
    return descriptor(0xD5, body)


def event_group(group_type, events, other_network_events=(), private_data=b""):
    """events: list of [service_id, event_id]; other_network_events: list of
    [original_network_id, transport_stream_id, service_id, event_id] (types 4 and 5)."""
    body = u8(((group_type & 0xF) << 4) | (len(events) & 0xF))
    body += b"".join(u16(s) + u16(e) for s, e in events)
    body += b"".join(u16(a) + u16(b) + u16(c) + u16(d) for a, b, c, d in other_network_events)
    return descriptor(0xD6, body + _b(private_data))


def si_parameter(parameter_version, update_time, tables):
    """tables: list of [table_id, description bytes]."""
    body = u8(parameter_version) + u16(update_time)
    for tid, desc in tables:
        d = _b(desc)
        body += u8(tid) + u8(len(d)) + d
    return descriptor(0xD7, body)


def component_group(body=b""):
    return descriptor(0xD9, body)


def si_prime_ts(parameter_version, update_time, network_id, transport_stream_id, tables=()):
    body = u8(parameter_version) + u16(update_time) + u16(network_id) + u16(transport_stream_id)
    for tid, desc in tables:
        d = _b(desc)
        body += u8(tid) + u8(len(d)) + d
    return descriptor(0xDA, body)


def board_information(title, text):
    ti, tx = _b(title), _b(text)
    return descriptor(0xDB, u8(len(ti)) + ti + u8(len(tx)) + tx)


def ldt_linkage(original_service_id, transport_stream_id, original_network_id, descriptions):
    """descriptions: list of [description_id, description_type, user_defined]."""
    body = u16(original_service_id) + u16(transport_stream_id) + u16(original_network_id)
    for did, dtype, user in descriptions:
        body += u16(did) + u8(0xF0 | (dtype & 0xF)) + u8(user)
    return descriptor(0xDC, body)


def terrestrial_delivery_system(area_code, guard_interval, transmission_mode, frequencies):
    return descriptor(0xFA, u16(((area_code & 0xFFF) << 4) | ((guard_interval & 3) << 2)
                                | (transmission_mode & 3)) + b"".join(u16(f) for f in frequencies))


def data_component(data_component_id, additional_info=b""):
    return descriptor(0xFD, u16(data_component_id) + _b(additional_info))


def system_management(broadcasting_flag, broadcasting_identifier,
                      additional_broadcasting_identification, additional_info=b""):
    return descriptor(0xFE, u8(((broadcasting_flag & 3) << 6) | (broadcasting_identifier & 0x3F))
                      + u8(additional_broadcasting_identification) + _b(additional_info))


# ---------------------------------------------------------------- transport stream


def ts_packet(pid, payload, pusi=False, cc=0, adaptation=None):
    """One 188-byte packet; the payload is padded with 0xFF stuffing."""
    payload = _b(payload)
    afc = 1
    af = b""
    if adaptation is not None:
        afc = 3
        af = u8(len(_b(adaptation))) + _b(adaptation)
    room = 184 - len(af)
    if len(payload) > room:
        raise ValueError("payload too long for one packet")
    head = u8(0x47) + u16((0x4000 if pusi else 0) | (pid & 0x1FFF)) + u8((afc << 4) | (cc & 0xF))
    return head + af + payload + b"\xff" * (room - len(payload))


def null_packet():
    return ts_packet(0x1FFF, b"", cc=0)


def packetize(pid, sections, cc=0, pack=False):
    """Carries sections in TS packets of one PID with pointer_field, continuity counters
    and stuffing. With pack, a section may begin in the packet where the previous one ends;
    otherwise each section starts a new packet. Returns (bytes, next continuity counter)."""
    sections = [_b(s) for s in sections]
    out = []
    if not pack:
        for s in sections:
            first = True
            pos = 0
            while pos < len(s) or first:
                if first:
                    chunk = s[pos:pos + 183]
                    out.append(ts_packet(pid, u8(0) + chunk, True, cc))
                else:
                    chunk = s[pos:pos + 184]
                    out.append(ts_packet(pid, chunk, False, cc))
                pos += len(chunk)
                first = False
                cc = (cc + 1) & 0xF
        return b"".join(out), cc
    stream = b"".join(sections)
    starts = []
    p = 0
    for s in sections:
        starts.append(p)
        p += len(s)
    pos = 0
    while pos < len(stream):
        nxt = [st for st in starts if pos <= st < pos + 183]
        if nxt:
            pointer = nxt[0] - pos
            chunk = stream[pos:pos + 183]
            out.append(ts_packet(pid, u8(pointer) + chunk, True, cc))
        elif pos + 183 in starts:
            # A section would begin in the last byte of a packet that cannot signal it: carry
            # 183 bytes behind an empty adaptation field so it begins the next packet.
            chunk = stream[pos:pos + 183]
            out.append(ts_packet(pid, chunk, False, cc, adaptation=b""))
        else:
            chunk = stream[pos:pos + 184]
            out.append(ts_packet(pid, chunk, False, cc))
        pos += len(chunk)
        cc = (cc + 1) & 0xF
    return b"".join(out), cc


def mux(streams, bitrate, duration_ms, start_cc=0):
    """A transport stream of several PIDs at a constant bit rate. Each stream is a dict with
    "pid", "interval_ms" (time between two sendings), "sections" (sent in turn, each
    "repeat" times, default 1; after the last the list starts again unless "cycle" is false)
    and an optional "offset_ms". A sending is queued at its time and its packets go out in
    the next free packet slots; slots with nothing to send carry null packets. Returns the
    bytes of duration_ms of stream."""
    packet_ms = 188 * 8 * 1000.0 / bitrate
    slots = int(duration_ms / packet_ms)
    state = []
    for st in streams:
        state.append({"pid": st["pid"], "interval": float(st["interval_ms"]),
                      "next": float(st.get("offset_ms", 0)), "sections": [_b(x) for x in st["sections"]],
                      "repeat": int(st.get("repeat", 1)), "cycle": st.get("cycle", True),
                      "sent": 0, "cc": start_cc})
    queue = []
    out = []
    for i in range(slots):
        t = i * packet_ms
        for s in state:
            while s["sections"] and s["next"] <= t:
                k = s["sent"] // s["repeat"]
                if k >= len(s["sections"]):
                    if not s["cycle"]:
                        s["next"] = float("inf")
                        break
                    k %= len(s["sections"])
                data, s["cc"] = packetize(s["pid"], [s["sections"][k]], s["cc"])
                queue.extend(data[j:j + 188] for j in range(0, len(data), 188))
                s["sent"] += 1
                s["next"] += s["interval"]
        out.append(queue.pop(0) if queue else null_packet())
    return b"".join(out)


def pcr_of(packet):
    """The 27 MHz PCR a packet carries, or None."""
    p = packet
    if p[3] & 0x20 and p[4] >= 7 and p[5] & 0x10:
        base = p[6] << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7
        return base * 300 + ((p[10] & 1) << 8 | p[11])
    return None


def with_pcr(packet, pcr):
    """The packet with its PCR field set to pcr (27 MHz, wrapping as the field does)."""
    base, ext = pcr // 300 % (1 << 33), pcr % 300
    q = bytearray(packet)
    q[6:12] = bytes([base >> 25 & 0xFF, base >> 17 & 0xFF, base >> 9 & 0xFF, base >> 1 & 0xFF,
                     (base & 1) << 7 | 0x7E | ext >> 8, ext & 0xFF])
    return bytes(q)


def without_pcr(packet):
    """The packet with its PCR turned into adaptation-field stuffing."""
    q = bytearray(packet)
    q[5] &= ~0x10 & 0xFF
    rest = bytes(q[12:5 + q[4]])
    q[6:6 + len(rest)] = rest
    q[6 + len(rest):5 + q[4]] = b"\xff" * 6
    return bytes(q)


def pcr_packet(pid, pcr):
    """An adaptation-only packet that carries a PCR."""
    return with_pcr(bytes([0x47, pid >> 8, pid & 0xFF, 0x20, 183, 0x10]) + b"\x00" * 6
                    + b"\xff" * 176, pcr)


def interleave(av, sendings, bitrate, dropped, pcr_pids=None):
    """A constant-rate stream (bytes of 188-byte packets, as ffmpeg's -muxrate writes it) with
    more packets put in: sendings is a list of (time in seconds, packets), each put in before the
    first packet of the stream at or after its time, also within a burst of another PID's
    packets (a picture); packets of the PIDs in dropped (null packets, tables replaced) are left
    out while the stream runs late, so that it keeps its rate. Every PCR is set to the place its
    packet now has; with pcr_pids ({PID: PCR PID}) a PID's PCR moves to an adaptation-only
    packet of its own PCR PID just before it. Returns the list of packets."""
    packet_s = 188 * 8 / bitrate
    ticks = 188 * 8 * 27000000 / bitrate
    pcr_pids = pcr_pids or {}
    sendings = sorted(sendings, key=lambda s: s[0])
    out, k = [], 0
    count = len(av) // 188
    for i in range(count):
        while k < len(sendings) and sendings[k][0] <= len(out) * packet_s:
            out.extend(sendings[k][1])
            k += 1
        p = av[i * 188:i * 188 + 188]
        pid = (p[1] & 0x1F) << 8 | p[2]
        if pid in dropped:
            if len(out) <= i:
                out.append(null_packet())
            continue
        pcr = pcr_of(p)
        if pcr is not None:
            if pid in pcr_pids:
                out.append(pcr_packet(pcr_pids[pid], round(pcr + (len(out) - i) * ticks)))
                p = without_pcr(p)
            elif len(out) != i:
                p = with_pcr(p, round(pcr + (len(out) - i) * ticks))
        out.append(p)
    for _, packets in sendings[k:]:
        out.extend(packets)
    return out


# ---------------------------------------------------------------- specs and command line

BUILDERS = {name: obj for name, obj in list(globals().items())
            if callable(obj) and not name.startswith("_") and name not in (
                "build", "main", "corpus", "write_corpus", "carousel")}


def build(spec):
    """Builds a JSON-like spec: dicts with "kind" are built, lists and dicts recursively."""
    if isinstance(spec, list):
        return [build(s) for s in spec]
    if isinstance(spec, dict):
        args = {k: build(v) for k, v in spec.items() if k != "kind"}
        if "kind" not in spec:
            return args
        fn = BUILDERS.get(spec["kind"])
        if fn is None:
            raise ValueError("unknown kind %r" % spec["kind"])
        return fn(**args)
    return spec


def corpus():
    """The standard fixture set: name -> bytes. Sections are whole; DII and DDB entries are
    DSM-CC messages (no section header)."""
    J = "jpn"
    fx = {}
    fx["pat.sec"] = pat(0x7FE0, [[0, 0x10], [0x0400, 0x1F0], [0x0408, 0x1FF0]], version=3)
    fx["pmt.sec"] = pmt(0x0400, 0x1FF, program_descriptors=[ca(0x0005, 0x901, b"\x12")], streams=[
        {"stream_type": 0x02, "pid": 0x111, "descriptors": [stream_identifier(0x00)]},
        {"stream_type": 0x0F, "pid": 0x112, "descriptors": [stream_identifier(0x10)]},
        {"stream_type": 0x06, "pid": 0x130, "descriptors": [stream_identifier(0x30)]},
        {"stream_type": 0x0D, "pid": 0x140, "descriptors": [
            stream_identifier(0x80), data_component(0x000C, b"\x33\x80\x00\x02\x00\x05\x00\x00")]},
    ])
    fx["nit.sec"] = nit(0x7FE0, network_descriptors=[raw_descriptor(0x40, "NETWORK"),
                                                     system_management(0, 3, 1)],
                        transport_streams=[{"transport_stream_id": 0x7FE0,
                                            "original_network_id": 0x7FE0, "descriptors": [
                                                service_list([[0x400, 1], [0x5A8, 0xC0]]),
                                                terrestrial_delivery_system(0x5A5, 2, 3, [0x0C8A, 0x0C8B]),
                                                ts_information(5, "TS", [[0x0F, [0x400, 0x401]], [0xAF, [0x5A8]]])]}])
    fx["sdt.sec"] = sdt(0x7FE0, 0x7FE0, [
        {"service_id": 0x400, "eit_user_defined_flags": 5, "eit_schedule_flag": 1,
         "eit_present_following_flag": 1, "running_status": 4, "free_ca_mode": 0,
         "descriptors": [service(1, "PROV", "SERVICE1"), logo_transmission(1, 0x1FF, 0x123, 0x42)]},
        {"service_id": 0x5A8, "running_status": 1, "free_ca_mode": 1,
         "descriptors": [service(0xC0, "P", "ONESEG")]},
    ])
    fx["eit_pf.sec"] = eit(0x400, 0x7FE0, 0x7FE0, table_id=0x4E, section_number=0,
                           last_section_number=1, events=[
        {"event_id": 0x1234, "start": [2024, 3, 9, 21, 0, 0], "duration": [1, 30, 0],
         "running_status": 4, "descriptors": [
            short_event(J, "NAME", "TEXT"),
            extended_event([["DESC", "item one"], ["", " continued"]], number=0, last_number=1),
            extended_event([["CAST", "someone"]], number=1, last_number=1),
            component(1, 0xB3, 0x00, J, "HD"),
            audio_component(2, 3, 0x10, 0x0F, 0xFF, 1, 3, 7, J, None, "ST"),
            content([[0x31, 0xFF], [0xE0, 0x12], [0x70, 0xFF]]),
            parental_rating([["JPN", 4]]),
            data_content(0x0008, 0x30, caption_selector([[0, 0, J], [1, 0, "eng"]])),
            event_group(1, [[0x400, 0x1234], [0x401, 0x1234]]),
            ldt_linkage(0x400, 0x7FE0, 0x7FE0, [[1, 2, 0]]),
            series(b"\x00\x01\x02"),
        ]},
        {"event_id": 0x1235, "start": None, "duration": None, "descriptors": []},
    ])
    for i, s in enumerate(eit_schedule(0x400, 0x7FE0, 0x7FE0, {
            0: [{"event_id": 1, "start": [2024, 3, 9, 0, 0, 0], "duration": [1, 0, 0],
                 "descriptors": [short_event(J, "A", "")]}],
            5: [{"event_id": 2, "start": [2024, 3, 9, 15, 0, 0], "duration": [0, 30, 0],
                 "descriptors": [event_group(4, [], [[0x7FE1, 0x7FE1, 0x408, 0x99]])]}]})):
        fx["eit_sched%d.sec" % i] = s
    fx["tot.sec"] = tot([2024, 3, 9, 21, 0, 5], [raw_descriptor(0x58, "jpn\x00\x00\x00\xe2\x12\x00\x00\x00\x00\x00")])
    fx["bit.sec"] = bit(0x7FE0, broadcast_view_propriety=1,
                        first_descriptors=[si_parameter(1, 0xC079, [[0x40, b"\x0a"], [0x50, b"\x40\x08\x00\x01"]])],
                        broadcasters=[{"broadcaster_id": 1, "descriptors": [
                            extended_broadcaster(1, 0x1234, [1, 2], [[0x7FE0, 1]], b"\xaa"),
                            si_prime_ts(1, 0xC079, 0x7FE0, 0x7FE0)]}])
    fx["nbit.sec"] = nbit(0x7FE0, [
        {"information_id": 1, "information_type": 2, "description_body_location": 1,
         "user_defined": 0xFF, "key_ids": [0x0102, 0x0304],
         "descriptors": [board_information("TITLE", "BODY")]},
        {"information_id": 2, "information_type": 1, "description_body_location": 3,
         "key_ids": [], "descriptors": []}])
    fx["ldt.sec"] = ldt(0x400, 0x7FE0, 0x7FE0, [
        {"description_id": 1, "descriptors": [short_event(J, "L", "linked")]},
        {"description_id": 2, "descriptors": [extended_event([["D", "x"]])]}])
    fx["cdt.sec"] = cdt(0x0042, 0x7FE0, 1, descriptors=[raw_descriptor(0x0D, b"\x01\x02")],
                        module={"logo_type": 5, "logo_id": 0x1FF, "logo_version": 0x123,
                                "data": b"\x89PNG\x00\x01"})
    fx["sdtt.sec"] = sdtt(0xFF01, 0x7FE0, 0x7FE0, 0x400, [
        {"group": 1, "target_version": 0x123, "new_version": 0x124, "download_level": 1,
         "version_indicator": 2, "schedule_timeshift_information": 3,
         "schedules": [[[2024, 3, 10, 3, 0, 0], [0, 30, 0]], [[2024, 3, 11, 3, 0, 0], [1, 0, 0]]],
         "descriptors": [download_content(1, 0, 0x10000, 0x11223344, 600, 0x3FFFFF, 0x50,
                                          compatibility=b"\x00\x01\x02\x03",
                                          modules=[{"module_id": 1, "module_size": 4096,
                                                    "module_info": b"\x01\x02"}],
                                          private_data=b"\x09", text="DL")]},
        {"group": 2, "target_version": 1, "new_version": 2, "schedules": [], "descriptors": []},
    ])
    fx["dii.msg"] = dii(0x80000002, 0x11223344, 4066, [
        {"module_id": 0, "module_size": 8000, "module_version": 1, "module_info": b"\x01\x02\x03"},
        {"module_id": 1, "module_size": 10, "module_version": 2, "module_info": b""}],
        compatibility=b"\x00\x00", private_data=b"\xAB\xCD", tc_download_scenario=60000)
    fx["ddb.msg"] = ddb(0x11223344, 1, 2, 3, b"block data")
    fx["dii.sec"] = dii_section(fx["dii.msg"])
    fx["ddb.sec"] = ddb_section(fx["ddb.msg"])
    return fx


def write_corpus(directory):
    os.makedirs(directory, exist_ok=True)
    for name, data in sorted(corpus().items()):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("section", help="one section or message from a JSON spec")
    s.add_argument("spec")
    s.add_argument("-o", "--output")
    t = sub.add_parser("ts", help="sections from JSON specs in TS packets")
    t.add_argument("--pid", type=lambda v: int(v, 0), required=True)
    t.add_argument("--cc", type=int, default=0)
    t.add_argument("--pack", action="store_true")
    t.add_argument("spec", nargs="+")
    t.add_argument("-o", "--output")
    b = sub.add_parser("batch", help="several specs from a JSON list on standard input")
    b.add_argument("-o", "--output")
    m = sub.add_parser("mux", help="a multiplex of several PIDs at a bit rate from a JSON spec")
    m.add_argument("spec")
    m.add_argument("-o", "--output")
    k = sub.add_parser("carousel", help="one data carousel in TS packets from a JSON spec")
    k.add_argument("spec")
    k.add_argument("--payload-dir", help="write each module's data as module-IIII-vV.bin")
    k.add_argument("-o", "--output")
    c = sub.add_parser("corpus", help="write the standard fixture set")
    c.add_argument("directory")
    a = ap.parse_args(argv)
    if a.cmd == "corpus":
        write_corpus(a.directory)
        return 0
    if a.cmd == "carousel":
        data, payloads = carousel(**build(json.loads(a.spec)))
        if a.payload_dir:
            os.makedirs(a.payload_dir, exist_ok=True)
            for (module_id, version), p in payloads.items():
                with open(os.path.join(a.payload_dir, "module-%04x-v%d.bin" % (module_id, version)),
                          "wb") as f:
                    f.write(p)
    elif a.cmd == "section":
        data = build(json.loads(a.spec))
        if isinstance(data, list):
            data = b"".join(data)
    elif a.cmd == "mux":
        data = mux(**build(json.loads(a.spec)))
    elif a.cmd == "batch":
        data = b""
        for spec in json.load(sys.stdin):
            d = build(spec)
            d = b"".join(d) if isinstance(d, list) else d
            data += u32(len(d)) + d
    else:
        secs = []
        for sp in a.spec:
            d = build(json.loads(sp))
            secs.extend(d if isinstance(d, list) else [d])
        data, _ = packetize(a.pid, secs, a.cc, a.pack)
    if a.output:
        with open(a.output, "wb") as f:
            f.write(data)
    else:
        sys.stdout.buffer.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
