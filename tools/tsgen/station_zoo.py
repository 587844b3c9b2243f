#!/usr/bin/env python3
"""Stations of the shapes a receiver meets, one small looping transport stream each.

    station_zoo.py SHAPE OUT.ts       makes the shape's stream for tuner-sim --station HZ=OUT.ts
    station_zoo.py --describe SHAPE   prints what the stream carries, as JSON (no stream made)
    station_zoo.py --list             prints the shapes, the light ones first

Shapes (light: 320x240 MPEG-2 at 29.97 pictures a second, 30 s loops unless said):
- multi: three full-segment services in one stream (a multichannel) and a one-segment service;
- oneseg-pmt: a full-segment service and two one-segment services on PMT 0x1FC9 and 0x1FCF
  (service id & 7 = 1 and 7), none on 0x1FC8;
- pcr-pid: each service's PCR on a PID of its own, not its video's;
- clock-jump: a 10 s loop whose PCR and time stamps jump 1000 s ahead at a GOP in its middle
  (discontinuity indicator set there and at the loop's first PCR, where they jump back);
- audio: one service with AAC 5.1, one with dual mono (two single-channel elements and a
  program config element, as ARIB sends them);
- eit: eight days of schedule from the day before, with programmes across midnight and across
  04:00, names with JIS level-2 kanji (encoded with glibc's iconv), and a TOT that counts the
  seconds through the last second of January;
- hd: 1920x1080 interlaced MPEG-2 at 17 Mbit/s (for benchmarks).

Every picture carries its number in the loop as a 16-block bar code (most significant bit left,
white for 1) in a black band across its top quarter, over the service's colour; every sound is a
tone of its own (5.1: one per channel; dual mono: one per language). Each service has its tables
at broadcast intervals through the loop: PAT and PMTs every 90 ms, NIT and SDT every 100 ms,
each service's present and following events every 0.5 s (a one-segment service's also on its
L-EIT PID 0x27 every second), TOT and BIT every second. The loop
joins its own start without a continuity error. Needs ffmpeg, iconv and the Python standard
library.
"""

import argparse
import datetime
import hashlib
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import station_set  # noqa: E402
import tsgen  # noqa: E402

NULL_PID = 0x1FFF
NIT_PID, SDT_PID, EIT_PID, TOT_PID, BIT_PID, L_EIT_PID = 0x10, 0x11, 0x12, 0x14, 0x24, 0x27
FFMPEG_PMT_PID = 0x1000  # ffmpeg's own PMTs, left out with its PAT and SDT
FREQUENCY, CHANNEL = 521142857, 21
FULL_RATE, ONESEG_RATE = (30000, 1001), (15000, 1001)
JUMP_SECONDS = 1000  # the clock-jump shape's jump


def full(sid, name, k, colour, tone, audio="stereo", pmt=None, pcr=None):
    """A full-segment service: its PIDs from its place k in the stream."""
    base = 0x110 + 0x10 * k
    return {"sid": sid, "kind": "full", "name": name, "pmt_pid": pmt or 0x1F0 + k,
            "video_pid": base + 1, "audio_pid": base + 2, "pcr_pid": pcr or base + 1,
            "colour": colour, "tone": tone, "audio": audio}


def oneseg(sid, name, k, colour, tone, pcr=None):
    """A one-segment service on PMT 0x1FC8 | (service id & 7)."""
    base = 0x181 + 0x10 * k
    return {"sid": sid, "kind": "oneseg", "name": name, "pmt_pid": 0x1FC8 | (sid & 7),
            "video_pid": base, "audio_pid": base + 2, "pcr_pid": pcr or base,
            "colour": colour, "tone": tone, "audio": "stereo"}


JST = datetime.timezone(datetime.timedelta(hours=9))
EIT_TOT = datetime.datetime(2027, 1, 31, 23, 59, 45)  # the eit shape's first TOT (Japan time)
DEFAULT_TOT = datetime.datetime(2026, 12, 15, 10, 30, 0)

# The eit shape's programmes (Japan time): start, minutes, name.
EIT_PROGRAMMES = [
    ((2027, 1, 31, 20, 0), 120, "夜のニュース"),
    ((2027, 1, 31, 22, 0), 90, "燗酒と鰤の旅"),
    ((2027, 1, 31, 23, 30), 60, "深夜の饂飩"),        # across midnight, on air
    ((2027, 2, 1, 0, 30), 180, "鮨職人の一日"),
    ((2027, 2, 1, 3, 30), 60, "麒麟の夜明け"),        # across 04:00
    ((2027, 2, 1, 4, 30), 90, "朝の饂飩と蕎麦"),
    ((2027, 2, 1, 6, 0), 120, "鰤と鰯の市場"),
]


def shapes():
    """Every shape's description (without the generator's hash)."""
    out = {
        "multi": {"ts_id": 0x7FE8, "bitrate": 3500000, "frames": 900, "services": [
            full(0x0408, "ゼフ総合１", 0, "0xB02020", 400),
            full(0x0409, "ゼフ総合２", 1, "0x2040B0", 500),
            full(0x040A, "ゼフ総合３", 2, "0x209040", 630),
            oneseg(0x0588, "ゼフワンセグ", 0, "0xC0A000", 700)]},
        "oneseg-pmt": {"ts_id": 0x7FE9, "bitrate": 2500000, "frames": 900, "services": [
            full(0x0410, "ひかり総合", 0, "0x806040", 315),
            oneseg(0x0599, "ひかりワンセグ１", 0, "0x8020A0", 800),
            oneseg(0x059F, "ひかりワンセグ２", 1, "0x20A0A0", 880)]},
        "pcr-pid": {"ts_id": 0x7FEA, "bitrate": 2000000, "frames": 900, "services": [
            full(0x0418, "つばさ総合", 0, "0x505050", 355, pcr=0x1FF),
            oneseg(0x0598, "つばさワンセグ", 0, "0x4080FF", 1250, pcr=0x18F)]},
        "clock-jump": {"ts_id": 0x7FEB, "bitrate": 2000000, "frames": 300, "jump": True,
                       "services": [full(0x0420, "みなも総合", 0, "0xB05000", 450),
                                    oneseg(0x05A0, "みなもワンセグ", 0, "0x50B000", 900)]},
        "audio": {"ts_id": 0x7FEC, "bitrate": 2500000, "frames": 900, "services": [
            full(0x0428, "そら５．１", 0, "0x3060C0", 440, audio="5.1"),
            full(0x0429, "そら二か国語", 1, "0xC06030", 660, audio="dual-mono")]},
        "eit": {"ts_id": 0x7FEE, "bitrate": 2000000, "frames": 900, "schedule": True,
                "tot": EIT_TOT, "services": [full(0x0438, "ゆき総合", 0, "0x607080", 520)]},
        "hd": {"ts_id": 0x7FED, "bitrate": 17000000, "frames": 900, "hd": True, "services": [
            full(0x0430, "ハイビジョン", 0, "0x4060A0", 480)]},
    }
    for name, shape in out.items():
        shape["shape"] = name
        shape.setdefault("tot", DEFAULT_TOT)
        shape["network_id"] = shape["ts_id"]
        shape["seconds"] = shape["frames"] * FULL_RATE[1] / FULL_RATE[0]
    return out


LIGHT = ["multi", "oneseg-pmt", "pcr-pid", "clock-jump", "audio", "eit"]


def generator_hash():
    h = hashlib.sha256()
    for name in ("station_zoo.py", "station_set.py", "tsgen.py", "add_captions.py"):
        with open(os.path.join(HERE, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


# ---------------------------------------------------------------- text


def iconv_arib_text(text):
    """UTF-8 text as ARIB 8-unit code, the JIS X 0208 codes taken from glibc's iconv (EUC-JP):
    kanji in the default G0 set, ASCII half width through the alphanumeric set."""
    euc = subprocess.run(["iconv", "-f", "UTF-8", "-t", "EUC-JP"], input=text.encode(),
                         capture_output=True, check=True).stdout
    out = bytearray()
    alnum = half = False
    i = 0
    while i < len(euc):
        b = euc[i]
        if b < 0x80:
            if not half:
                out += b"\x89"  # MSZ
                half = True
            if b != 0x20 and not alnum:
                out += b"\x0e"  # LS1
                alnum = True
            out.append(b)
            i += 1
            continue
        if not (0xA1 <= b <= 0xFE and i + 1 < len(euc) and 0xA1 <= euc[i + 1] <= 0xFE):
            raise ValueError("not a JIS X 0208 character in %r" % text)
        if half:
            out += b"\x8a"  # NSZ
            half = False
        if alnum:
            out += b"\x0f"  # LS0
            alnum = False
        out += bytes([b & 0x7F, euc[i + 1] & 0x7F])
        i += 2
    return bytes(out)


# ---------------------------------------------------------------- tables


def time_list(t):
    return [t.year, t.month, t.day, t.hour, t.minute, t.second]


def events_of(shape, service):
    """The service's programmes: (event id, start, duration, name, running) in order."""
    if shape.get("schedule"):
        return [(0x2000 + n, datetime.datetime(*start), datetime.timedelta(minutes=minutes), name)
                for n, (start, minutes, name) in enumerate(EIT_PROGRAMMES)]
    hour = shape["tot"].replace(minute=0, second=0)
    return [(0x1000 + n, hour + datetime.timedelta(hours=n), datetime.timedelta(hours=1),
             "%s番組%d" % (service["name"], n + 1)) for n in range(2)]


def audio_component(service):
    kind = {"stereo": 0x03, "5.1": 0x09, "dual-mono": 0x02}[service["audio"]]
    return tsgen.audio_component(0x02, kind, 0x10, 0x0F, 0xFF, 1, 1, 7, "jpn",
                                 "eng" if service["audio"] == "dual-mono" else None)


def event_spec(event_id, start, length, name, running, service, text):
    seconds = int(length.total_seconds())
    return {"event_id": event_id, "start": time_list(start),
            "duration": [seconds // 3600, seconds // 60 % 60, seconds % 60],
            "running_status": running,
            "descriptors": [tsgen.short_event("jpn", text(name), text(name + "の時間です")),
                            audio_component(service)]}


def present_index(events, now):
    for n, (_, start, length, _) in enumerate(events):
        if start <= now < start + length:
            return n
    return 0


def tables(shape):
    """(PID, interval in ms, sections sent in turn) of every table."""
    ts, onid = shape["ts_id"], shape["network_id"]
    services = shape["services"]
    text = iconv_arib_text if shape.get("schedule") else tsgen.arib_text
    out = [(0, 90, [tsgen.pat(ts, [[0, NIT_PID]] + [[s["sid"], s["pmt_pid"]] for s in services])])]
    for s in services:
        video = (0x02, 0x00) if s["kind"] == "full" else (0x1B, 0x81)
        audio_tag = 0x10 if s["kind"] == "full" else 0x83
        out.append((s["pmt_pid"], 90, [tsgen.pmt(s["sid"], s["pcr_pid"], [
            {"stream_type": video[0], "pid": s["video_pid"],
             "descriptors": [tsgen.stream_identifier(video[1])]},
            {"stream_type": 0x0F, "pid": s["audio_pid"],
             "descriptors": [tsgen.stream_identifier(audio_tag)]}])]))
    listed = [[s["sid"], 0x01 if s["kind"] == "full" else 0xC0] for s in services]
    out.append((NIT_PID, 100, [tsgen.nit(onid, [{
        "transport_stream_id": ts, "original_network_id": onid,
        "descriptors": [tsgen.ts_information(1, tsgen.arib_text("ゼフ" + shape["shape"]), []),
                        tsgen.service_list(listed)]}])]))
    out.append((SDT_PID, 100, [tsgen.sdt(ts, onid, [
        {"service_id": s["sid"], "eit_present_following_flag": 1,
         "eit_schedule_flag": 1 if shape.get("schedule") and s["kind"] == "full" else 0,
         "running_status": 4,
         "descriptors": [tsgen.service(0x01 if s["kind"] == "full" else 0xC0,
                                       tsgen.arib_text("ゼフ"), text(s["name"]))]}
        for s in services])]))
    # The present and following events of each service in turn every 250 ms (each section
    # every 0.5 s), those of one-segment services also on the partial reception's own PID
    # (L-EIT, each every second); then the schedule.
    for s in services:
        events = events_of(shape, s)
        k = present_index(events, shape["tot"])
        pf = [tsgen.eit(s["sid"], ts, onid, [event_spec(
            event_id, start, length, name, 4 if n == 0 else 1, s, text)],
            table_id=0x4E, section_number=n, last_section_number=1)
            for n, (event_id, start, length, name) in enumerate(events[k:k + 2])]
        out.append((EIT_PID, 250, pf))
        if s["kind"] == "oneseg":
            out.append((L_EIT_PID, 500, pf))
    if shape.get("schedule"):
        s = services[0]
        # Eight days from 00:00 of the day before the first TOT's, in three-hour segments.
        day = shape["tot"].replace(hour=0, minute=0, second=0) - datetime.timedelta(days=1)
        segments = {n: [] for n in range(64)}
        for event_id, start, length, name in events_of(shape, s):
            segment = int((start - day).total_seconds()) // 10800
            segments[segment].append(tsgen.eit_event(**event_spec(
                event_id, start, length, name, 0, s, text)))
        out.append((EIT_PID, 20, tsgen.eit_schedule(s["sid"], ts, onid, segments)))
    # The TOT counts the loop's seconds from the shape's time.
    whole = int(shape["seconds"])
    out.append((TOT_PID, 1000, [tsgen.tot(time_list(shape["tot"] + datetime.timedelta(seconds=k)))
                                for k in range(whole)]))
    out.append((BIT_PID, 1000, [tsgen.bit(onid, [])]))
    return out


# ---------------------------------------------------------------- pictures and sound


def picture(colour, size, rate, frames):
    """The service's colour with the picture number's bar code in a black band (a quarter of
    the height) across the top."""
    w, h = size
    band, block = h // 4, w // 16
    seconds = frames * rate[1] / rate[0]
    parts = [f"color=c={colour}:s={w}x{h}:r={rate[0]}/{rate[1]}:d={seconds}",
             f"drawbox=x=0:y=0:w={w}:h={band}:c=black:t=fill"]
    for bit in range(16):
        parts.append(f"drawbox=x={bit * block}:y=0:w={block}:h={band}:c=white:t=fill:"
                     f"enable='eq(mod(floor(n/{1 << (15 - bit)}),2),1)'")
    return ",".join(parts)


def tone(hz, seconds, channels=2):
    e = f"0.4*sin(2*PI*{hz}*t)"
    return f"aevalsrc=exprs='{'|'.join([e] * channels)}':s=48000:d={seconds}"


def adts_frames(data):
    out, i = [], 0
    while i + 7 <= len(data):
        n = (data[i + 3] & 3) << 11 | data[i + 4] << 3 | data[i + 5] >> 5
        out.append(data[i + (7 if data[i + 1] & 1 else 9):i + n])
        i += n
    return out


def single_channel_element(raw):
    """The bits (as a string of 0 and 1) of a mono raw data block's single channel element:
    its fill elements and its end dropped."""
    bits = "".join(format(b, "08b") for b in raw).rstrip("0")
    if not bits.endswith("111"):
        raise ValueError("no end element")
    bits = bits[:-3]
    while bits.startswith("110"):  # fill element: count, escape, bytes
        count, at = int(bits[3:7], 2), 7
        if count == 15:
            count, at = count + int(bits[7:15], 2) - 1, 15
        bits = bits[at + 8 * count:]
    if not bits.startswith("000"):
        raise ValueError("not a single channel element")
    return bits


def dual_mono(first, second):
    """Two mono ADTS streams as one dual-mono stream: each frame a program config element of
    two front single channel elements (tags 0 and 1), both elements and the end, channel
    configuration 0."""
    def field(v, n):
        return format(v, "0%db" % n)
    pce = (field(5, 3) + field(0, 4) + field(1, 2) + field(3, 4) + field(2, 4) + field(0, 4)
           + field(0, 4) + field(0, 2) + field(0, 3) + field(0, 4) + "000"
           + "0" + field(0, 4) + "0" + field(1, 4))
    pce += "0" * (-len(pce) % 8) + field(0, 8)  # byte alignment, no comment
    out = bytearray()
    for a, b in zip(adts_frames(first), adts_frames(second)):
        sa, sb = single_channel_element(a), single_channel_element(b)
        sb = sb[:3] + "0001" + sb[7:]
        bits = pce + sa + sb + "111"
        bits += "0" * (-len(bits) % 8)
        raw = int(bits, 2).to_bytes(len(bits) // 8, "big")
        n = len(raw) + 7
        out += bytes([0xFF, 0xF1, 1 << 6 | 3 << 2, n >> 11 & 3, n >> 3 & 0xFF,
                      (n & 7) << 5 | 0x1F, 0xFC]) + raw
    return bytes(out)


def ffmpeg(args):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + args, capture_output=True,
                       text=True)
    if r.returncode != 0:
        sys.exit("station_zoo: ffmpeg failed: " + r.stderr.strip()[-2000:])


def encode(shape, work):
    """ffmpeg's programmes with the shape's service and stream ids and PIDs."""
    seconds = shape["seconds"]
    inputs, maps, options, programs = [], [], [], []
    k = 0
    for s in shape["services"]:
        first = k
        if s["kind"] == "full":
            size = (1920, 1080) if shape.get("hd") else (320, 240)
            inputs += ["-f", "lavfi", "-i", picture(s["colour"], size, FULL_RATE, shape["frames"])]
            if shape.get("hd"):
                video = ["-b:%d" % k, "13M", "-maxrate:%d" % k, "15M", "-bufsize:%d" % k, "9781248",
                         "-flags:%d" % k, "+ildct+ilme+cgop", "-top:%d" % k, "1"]
            else:
                video = ["-b:%d" % k, "500k", "-maxrate:%d" % k, "700k", "-bufsize:%d" % k,
                         "917504", "-flags:%d" % k, "+cgop"]
            # Closed GOPs of 15 pictures: the loop point and the clock's jump cut no reference.
            options += ["-c:%d" % k, "mpeg2video", "-g:%d" % k, "15", "-bf:%d" % k, "2",
                        "-sc_threshold:%d" % k, "1000000000", "-pix_fmt:%d" % k, "yuv420p"] + video
        else:
            frames = shape["frames"] // 2
            inputs += ["-f", "lavfi", "-i", picture(s["colour"], (320, 180), ONESEG_RATE, frames)]
            options += ["-c:%d" % k, "libx264", "-profile:%d" % k, "baseline", "-level:%d" % k,
                        "1.3", "-b:%d" % k, "200k", "-g:%d" % k, "15", "-pix_fmt:%d" % k,
                        "yuv420p", "-x264-params:%d" % k, "keyint=15:min-keyint=15:scenecut=0"]
        maps += ["-map", "%d:v" % k]
        options += ["-streamid", "%d:%d" % (k, s["video_pid"])]
        k += 1
        if s["audio"] == "dual-mono":
            mono = []
            for n, hz in enumerate((s["tone"], s["tone"] * 3 // 2)):
                path = os.path.join(work, "mono%d-%d.aac" % (s["sid"], n))
                ffmpeg(["-f", "lavfi", "-i", tone(hz, seconds, 1), "-c:a", "aac", "-b:a", "64k",
                        "-aac_pns", "0", "-f", "adts", path])
                with open(path, "rb") as f:
                    mono.append(f.read())
            path = os.path.join(work, "dual%d.aac" % s["sid"])
            with open(path, "wb") as f:
                f.write(dual_mono(*mono))
            inputs += ["-f", "aac", "-i", path]
            options += ["-c:%d" % k, "copy"]
        else:
            channels = 6 if s["audio"] == "5.1" else 2
            inputs += ["-f", "lavfi", "-i", tone(s["tone"], seconds, channels)]
            options += ["-c:%d" % k, "aac", "-aac_pns", "0",
                        "-b:%d" % k, "192k" if channels == 6 else "64k"]
            if channels == 6:
                options += ["-channel_layout:%d" % k, "5.1"]
        maps += ["-map", "%d:a" % k]
        options += ["-streamid", "%d:%d" % (k, s["audio_pid"])]
        k += 1
        programs += ["-program", "program_num=%d:st=%d:st=%d" % (s["sid"], first, first + 1)]
    out = os.path.join(work, "av.ts")
    ffmpeg(inputs + maps + options + programs + [
        "-muxrate", str(shape["bitrate"]), "-mpegts_transport_stream_id", str(shape["ts_id"]),
        "-mpegts_original_network_id", str(shape["network_id"]),
        "-mpegts_pmt_start_pid", str(FFMPEG_PMT_PID), "-f", "mpegts", out])
    with open(out, "rb") as f:
        return f.read()


# ---------------------------------------------------------------- multiplex


def packets_of(data):
    return [data[i:i + 188] for i in range(0, len(data) - 187, 188)]


def pid_of(p):
    return (p[1] & 0x1F) << 8 | p[2]


def multiplex(av, shape):
    """ffmpeg's audio and video without its tables, each service's PCR on its own PID where it
    has one, and every table sent at its interval, put in at its time."""
    sendings = []
    for pid, interval, sections in tables(shape):
        t, k = 0.0, 0
        while t < shape["seconds"] - 0.05:
            data, _ = tsgen.packetize(pid, [sections[k % len(sections)]])
            sendings.append((t, packets_of(data)))
            k += 1
            t += interval / 1000.0
    dropped = {0, SDT_PID, NULL_PID} | set(range(FFMPEG_PMT_PID, FFMPEG_PMT_PID + 16))
    moved = {s["video_pid"]: s["pcr_pid"] for s in shape["services"]
             if s["pcr_pid"] != s["video_pid"]}
    return tsgen.interleave(av, sendings, shape["bitrate"], dropped, moved)


def pes_timestamps(p, shift):
    """The packet with the PTS and DTS of the PES it begins moved on by shift (90 kHz)."""
    if not p[1] & 0x40 or not p[3] & 0x10:
        return p
    at = 4 + (1 + p[4] if p[3] & 0x20 else 0)
    if at + 14 > 188 or p[at:at + 3] != b"\x00\x00\x01":
        return p
    q = bytearray(p)
    flags = q[at + 7] >> 6
    for k, present in ((at + 9, flags & 2), (at + 14, flags == 3)):
        if present and k + 5 <= 188:
            v = ((q[k] >> 1 & 7) << 30 | q[k + 1] << 22 | (q[k + 2] >> 1) << 15 | q[k + 3] << 7
                 | q[k + 4] >> 1)
            v = (v + shift) % (1 << 33)
            q[k] = (q[k] & 0xF1) | (v >> 30 & 7) << 1
            q[k + 1] = v >> 22 & 0xFF
            q[k + 2] = (v >> 15 & 0x7F) << 1 | 1
            q[k + 3] = v >> 7 & 0xFF
            q[k + 4] = (v & 0x7F) << 1 | 1
    return bytes(q)


def mark_discontinuity(p):
    q = bytearray(p)
    q[5] |= 0x80
    return bytes(q)


def jump_clock(packets, shape):
    """From the packet that begins the main video's GOP nearest the loop's middle on, every PCR,
    PTS and DTS moves 1000 s ahead; the first PCR of each PCR PID there and in the loop (where
    the clock jumps back) has its discontinuity indicator set."""
    video = shape["services"][0]["video_pid"]
    middle = len(packets) // 2
    cut = None
    for i in range(len(packets)):
        p = packets[i]
        if i >= middle and pid_of(p) == video and p[1] & 0x40:
            at = 4 + (1 + p[4] if p[3] & 0x20 else 0)
            payload = p[at:]
            if b"\x00\x00\x01\xb3" in payload[:64]:  # a sequence header: the GOP's start
                cut = i
                break
    if cut is None:
        sys.exit("station_zoo: no GOP in the clock-jump stream's second half")
    shift90k = JUMP_SECONDS * 90000
    marked = set()
    out = []
    for i, p in enumerate(packets):
        if i == cut:
            marked = set()
        pcr = tsgen.pcr_of(p)
        if i >= cut:
            p = pes_timestamps(p, shift90k)
            if pcr is not None:
                p = tsgen.with_pcr(p, pcr + shift90k * 300)
        if pcr is not None and pid_of(p) not in marked:
            marked.add(pid_of(p))
            p = mark_discontinuity(p)
        out.append(p)
    return out, cut


def make(name, path):
    shape = shapes()[name]
    with tempfile.TemporaryDirectory() as work:
        av = encode(shape, work)
    packets = multiplex(av, shape)
    if shape.get("jump"):
        packets, _ = jump_clock(packets, shape)
    pes = set()
    for s in shape["services"]:
        pes |= {s["video_pid"], s["audio_pid"]}
    with open(path + ".part", "wb") as f:
        f.write(station_set.close_loop(packets, tuple(pes)))
    os.replace(path + ".part", path)


def describe(name):
    shape = dict(shapes()[name])
    shape["generator"] = generator_hash()
    shape["frequency"], shape["channel"] = FREQUENCY, CHANNEL
    shape["tot_epoch"] = int(shape["tot"].replace(tzinfo=JST).timestamp())
    shape["tot"] = shape["tot"].replace(tzinfo=JST).isoformat()
    for s in shape["services"]:
        s["events"] = [{"event_id": e, "start": start.replace(tzinfo=JST).isoformat(),
                        "epoch": int(start.replace(tzinfo=JST).timestamp()),
                        "seconds": int(length.total_seconds()), "name": n}
                       for e, start, length, n in events_of(shapes()[name], s)]
        if s["kind"] == "full":
            s["width"], s["height"] = (1920, 1080) if shape.get("hd") else (320, 240)
            s["fps"] = FULL_RATE[0] / FULL_RATE[1]
        else:
            s["width"], s["height"], s["fps"] = 320, 180, ONESEG_RATE[0] / ONESEG_RATE[1]
    if shape.get("jump"):
        shape["jump_seconds"] = JUMP_SECONDS
    return shape


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("shape", nargs="?")
    ap.add_argument("output", nargs="?")
    ap.add_argument("--describe", metavar="SHAPE")
    ap.add_argument("--list", action="store_true")
    a = ap.parse_args(argv)
    if a.list:
        print("\n".join(LIGHT + [n for n in shapes() if n not in LIGHT]))
        return 0
    if a.describe:
        if a.describe not in shapes():
            sys.exit("station_zoo: no shape %r" % a.describe)
        print(json.dumps(describe(a.describe), ensure_ascii=False))
        return 0
    if not a.shape or not a.output or a.shape not in shapes():
        ap.error("a shape (%s) and an output file" % ", ".join(shapes()))
    make(a.shape, a.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
