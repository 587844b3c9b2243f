"""A set of broadcast stations for the simulated tuner stick, one transport stream per station.

make_station.py --set DIR [--profile light|broadcast] [--count N] [--area A] calls make_set.

Each station of the preset area (the application's channel list) gets DIR/<frequency>.ts, a
loop of 1800 pictures (60.06 s) that joins its own start without a continuity error:
- a full-segment service: MPEG-2 (broadcast 1440x1080 interlaced at 17 Mbit/s, light
  720x480 interlaced at 5 Mbit/s) and AAC, and a one-segment service (PMT on 0x1FC8):
  H.264 baseline 320x180 at 15 pictures a second and AAC;
- each service a solid colour and a tone of its own; the picture number as a 16-block bar
  code (most significant bit left, white for 1) in a black band across the top rows; every
  150 pictures (5.005 s) a white flash and a 100 ms beep at 1 kHz in place of the tone;
- Japanese captions on both services (management data every 5 s, a statement every second);
- PAT, PMTs, NIT, SDT, EIT present/following of both services and eight days of schedule of
  the full-segment one from the hour of making (titles, descriptions, genres, extended
  items), TOT, BIT and CDT logos.
DIR/stations.json describes the set; a set made in the same hour (Japan time) with the same
options and generator is kept.
"""

import concurrent.futures
import csv
import fcntl
import datetime
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tsgen  # noqa: E402
from add_captions import pes_packets  # noqa: E402

JST = datetime.timezone(datetime.timedelta(hours=9))
CHANNEL_LIST = os.path.join(HERE, "..", "..", "app", "resources", "channellist.csv")

FRAMES = 1800  # 60.06 s at 30000/1001
SECONDS = FRAMES * 1001 / 30000
FLASH_EVERY = 5.005  # seconds: 150 pictures, 75 of the one-segment service
BEEP_SECONDS = 0.1
BEEP_HZ = 1000

PMT_PID, ONESEG_PMT_PID = 0x1F0, 0x1FC8
VIDEO_PID, AUDIO_PID, CAPTION_PID = 0x111, 0x112, 0x130
ONESEG_VIDEO_PID, ONESEG_AUDIO_PID, ONESEG_CAPTION_PID = 0x181, 0x183, 0x187
NIT_PID, SDT_PID, EIT_PID, TOT_PID, BIT_PID, CDT_PID = 0x10, 0x11, 0x12, 0x14, 0x24, 0x29
NULL_PID = 0x1FFF

PROFILES = {
    "light": {"size": (720, 480), "band": 32, "video": ["-b:v:0", "3M", "-maxrate:v:0", "3500k",
                                                        "-bufsize:v:0", "1835008"],
              "muxrate": 5000000},
    "broadcast": {"size": (1440, 1080), "band": 64,
                  "video": ["-b:v:0", "13M", "-maxrate:v:0", "14M", "-bufsize:v:0", "9781248"],
                  "muxrate": 17000000},
}
ONESEG_SIZE, ONESEG_BAND = (320, 180), 16

# Colours and tones of the services, in station order: (full segment, one segment).
COLOURS = [("0xB02020", "0xC0A000"), ("0x2040B0", "0x8020A0"), ("0x209040", "0x20A0A0"),
           ("0x806040", "0xD07000"), ("0x505050", "0x4080FF")]
TONES = [(400, 700), (500, 800), (630, 880), (315, 1250), (355, 1400)]

# Programmes of the schedule, one an hour in turn: title, genre (content nibbles), items.
PROGRAMMES = [
    ("ニュース", 0x00, [("出演者", "山田太郎"), ("番組内容", "国内外の出来事をお伝えします")]),
    ("天気予報", 0x01, [("番組内容", "全国の天気と週間予報")]),
    ("ドラマ「海の町」", 0x30, [("出演者", "佐藤花子　鈴木一郎"), ("あらすじ", "港町で暮らす家族の物語")]),
    ("音楽の時間", 0x40, [("出演者", "ゼフ管弦楽団"), ("曲目", "交響曲第五番")]),
    ("料理番組", 0xA0, [("番組内容", "季節の野菜を使った料理")]),
    ("子ども番組", 0x70, [("番組内容", "歌と体操")]),
    ("ドキュメンタリー", 0x80, [("番組内容", "山に生きる人々")]),
    ("映画「星の夜」", 0x60, [("出演者", "高橋次郎"), ("あらすじ", "星を追う少年の旅")]),
]
CAPTIONS = ["字幕の試験です", "ゼフの放送をお楽しみください", "画面の上に番号があります"]


def presets(area):
    """The channel list's stations of an area: key, UHF channel, frequency, names and ids."""
    out = []
    with open(CHANNEL_LIST, encoding="utf-8") as f:
        for row in csv.reader(f):
            if len(row) >= 14 and row[10] == str(area):
                out.append({"key": int(row[3]), "channel": int(row[4]), "frequency": int(row[5]),
                            "name": row[6], "ts_id": int(row[7], 16),
                            "service_id": int(row[8], 16), "oneseg_id": int(row[9], 16),
                            "ts_name": row[12], "network_id": int(row[13], 16)})
    return out


def time_list(t):
    return [t.year, t.month, t.day, t.hour, t.minute, t.second]


def png(width, height, rgb):
    """A solid-colour PNG (8-bit RGB), as a station logo."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


LOGO_SIZES = [(48, 24), (36, 24), (48, 27), (72, 36), (54, 36), (64, 36)]  # logo types 0-5


def video_filter(colour, size, rate, band, flash_every, flash_frames):
    """A solid colour with the flash and the picture number's bar code drawn on it."""
    w, h = size
    block = w // 16
    parts = [f"color=c={colour}:s={w}x{h}:r={rate}:d={SECONDS}",
             f"drawbox=x=0:y=0:w={w}:h={h}:c=white:t=fill:"
             f"enable='lt(mod(n,{flash_every}),{flash_frames})'",
             f"drawbox=x=0:y=0:w={w}:h={band}:c=black:t=fill"]
    for bit in range(16):
        parts.append(f"drawbox=x={bit * block}:y=0:w={block}:h={band}:c=white:t=fill:"
                     f"enable='eq(mod(floor(n/{1 << (15 - bit)}),2),1)'")
    return ",".join(parts)


def audio_source(tone):
    e = (f"0.4*if(lt(mod(t,{FLASH_EVERY}),{BEEP_SECONDS}),sin(2*PI*{BEEP_HZ}*t),"
         f"sin(2*PI*{tone}*t))")
    return f"aevalsrc=exprs='{e}|{e}':s=48000:d={SECONDS}"


def encode(st, profile, out):
    """ffmpeg's two programmes with the stations' ids and PIDs."""
    p = PROFILES[profile]
    colour, oneseg_colour = st["colours"]
    tone, oneseg_tone = st["tones"]
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y",
           "-f", "lavfi", "-i", video_filter(colour, p["size"], "30000/1001", p["band"], 150, 3),
           "-f", "lavfi", "-i", audio_source(tone),
           "-f", "lavfi", "-i", video_filter(oneseg_colour, ONESEG_SIZE, "15000/1001",
                                             ONESEG_BAND, 75, 2),
           "-f", "lavfi", "-i", audio_source(oneseg_tone),
           "-map", "0:v", "-map", "1:a", "-map", "2:v", "-map", "3:a",
           "-c:v:0", "mpeg2video", *p["video"], "-g:v:0", "15", "-bf:v:0", "2",
           "-flags:v:0", "+ildct+ilme", "-top:v:0", "1", "-pix_fmt:v:0", "yuv420p",
           "-c:v:1", "libx264", "-profile:v:1", "baseline", "-level:v:1", "1.3",
           "-b:v:1", "256k", "-g:v:1", "30", "-pix_fmt:v:1", "yuv420p",
           "-x264-params", "keyint=30:min-keyint=30:scenecut=0",
           "-c:a", "aac", "-aac_pns", "0", "-b:a:0", "128k", "-b:a:1", "64k",
           "-program", f"program_num={st['service_id']}:st=0:st=1",
           "-program", f"program_num={st['oneseg_id']}:st=2:st=3",
           "-streamid", f"0:{VIDEO_PID}", "-streamid", f"1:{AUDIO_PID}",
           "-streamid", f"2:{ONESEG_VIDEO_PID}", "-streamid", f"3:{ONESEG_AUDIO_PID}",
           "-muxrate", str(p["muxrate"]), "-mpegts_transport_stream_id", str(st["ts_id"]),
           "-mpegts_original_network_id", str(st["network_id"]),
           "-mpegts_pmt_start_pid", str(PMT_PID + 2), "-f", "mpegts", out]
    subprocess.run(cmd, check=True)


def arib(value):
    return tsgen.arib_text(value)


def event(event_id, start, hours, running, programme, station):
    title, genre, items = programme
    day = f"{start.month}月{start.day}日{start.hour}時"
    return {"event_id": event_id, "start": time_list(start), "duration": [hours, 0, 0],
            "running_status": running,
            "descriptors": [
                tsgen.short_event("jpn", arib(title), arib(f"{station}が{day}からお送りする{title}")),
                tsgen.extended_event([(arib(d), arib(t)) for d, t in items]),
                tsgen.content([[genre, 0xFF]])]}


def tables(st, made):
    """Each table's sections with its PID and interval (ms)."""
    ts, onid, sid, osid = st["ts_id"], st["network_id"], st["service_id"], st["oneseg_id"]
    logo_id = st["index"] + 1
    ddid = st["index"] + 1

    def service(service_id, service_type, name, schedule):
        return {"service_id": service_id, "eit_present_following_flag": 1,
                "eit_schedule_flag": 1 if schedule else 0, "running_status": 4,
                "descriptors": [tsgen.service(service_type, arib("ゼフ"), arib(name)),
                                tsgen.logo_transmission(1, logo_id, 1, ddid)]}

    def es(stream_type, pid, tag):
        return {"stream_type": stream_type, "pid": pid,
                "descriptors": [tsgen.stream_identifier(tag)]}

    out = [
        (0, 100, [tsgen.pat(ts, [[0, NIT_PID], [sid, PMT_PID], [osid, ONESEG_PMT_PID]])]),
        (PMT_PID, 100, [tsgen.pmt(sid, VIDEO_PID, [es(2, VIDEO_PID, 0x00), es(15, AUDIO_PID, 0x10),
                                                   es(6, CAPTION_PID, 0x30)])]),
        (ONESEG_PMT_PID, 100, [tsgen.pmt(osid, ONESEG_VIDEO_PID, [
            es(0x1B, ONESEG_VIDEO_PID, 0x81), es(0x0F, ONESEG_AUDIO_PID, 0x83),
            es(6, ONESEG_CAPTION_PID, 0x87)])]),
        (NIT_PID, 100, [tsgen.nit(onid, [{"transport_stream_id": ts, "original_network_id": onid,
                                          "descriptors": [
                                              tsgen.ts_information(st["key"], arib(st["ts_name"]), []),
                                              tsgen.service_list([[sid, 1], [osid, 0xC0]])]}],
                                  network_descriptors=[tsgen.raw_descriptor(0x40, arib(st["ts_name"]))])]),
        (SDT_PID, 100, [tsgen.sdt(ts, onid, [service(sid, 1, st["name"], True),
                                             service(osid, 0xC0, st["oneseg_name"], False)])]),
        (TOT_PID, 500, [tsgen.tot(time_list(made))]),
        (BIT_PID, 1000, [tsgen.bit(onid, [])]),
        (CDT_PID, 1000, [tsgen.cdt(ddid, onid, section_number=t, last_section_number=5, module={
            "logo_type": t, "logo_id": logo_id, "logo_version": 1,
            "data": png(w, h, st["logo_rgb"])}) for t, (w, h) in enumerate(LOGO_SIZES)]),
    ]
    hour = made.replace(minute=0, second=0, microsecond=0)
    pf = []
    for service_id in (sid, osid):
        for n in range(2):
            start = hour + datetime.timedelta(hours=n)
            pf.append(tsgen.eit(service_id, ts, onid, [event(
                0x1000 + n, start, 1, 4 if n == 0 else 1,
                PROGRAMMES[(n + st["index"]) % len(PROGRAMMES)], st["name"])],
                table_id=0x4E, section_number=n, last_section_number=1))
    # Eight days of hour-long programmes from the hour of making, in three-hour segments
    # counted from 00:00 of that day.
    midnight = hour.replace(hour=0)
    segments = {}
    for n in range(8 * 24):
        start = hour + datetime.timedelta(hours=n)
        segment = int((start - midnight).total_seconds()) // (3 * 3600)
        segments.setdefault(segment, []).append(tsgen.eit_event(**event(
            0x1000 + n, start, 1, 4 if n == 0 else 0, PROGRAMMES[(n + st["index"]) % len(PROGRAMMES)],
            st["name"])))
    for s in range(max(segments) + 1):
        segments.setdefault(s, [])
    schedule = tsgen.eit_schedule(sid, ts, onid, segments)
    out.append((EIT_PID, 100, pf))
    out.append((EIT_PID, 40, schedule))
    return out


def caption_payloads(st, oneseg):
    """(seconds into the loop, PES payload): management data every 5 s, a statement each
    second between, its text in turn."""
    out = []
    statements = 0
    for k in range(int(SECONDS) - 1):
        if k % 5 == 0:
            group = tsgen.caption_group(0x00, tsgen.caption_management([[0, 0, "jpn"]]))
        else:
            # Clear screen, then the text; each statement a new version of the group.
            text = st["captions"][statements % len(st["captions"])]
            body = [b"\x0c", tsgen.arib_text(("ワンセグ" if oneseg else "") + text)]
            group = tsgen.caption_group(0x01, tsgen.caption_statement(
                [tsgen.caption_unit(body)]), version=statements % 4)
            statements += 1
        out.append((0.3 + k, group))
    return out


def packets_of(data):
    return [data[i:i + 188] for i in range(0, len(data) - 187, 188)]


def pid_of(p):
    return (p[1] & 0x1F) << 8 | p[2]


def pcr_of(p):
    if p[3] & 0x20 and p[4] >= 7 and p[5] & 0x10:
        return p[6] << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7
    return None


def multiplex(av, st, made, muxrate):
    """ffmpeg's audio and video with the tables and captions in its null packets' places, in
    time; ffmpeg's own tables are dropped. Fails when the null packets run out."""
    packet_s = 188 * 8 / muxrate
    pending = []  # (time, sequence, packets)
    seq = 0
    for pid, interval, sections in tables(st, made):
        # Every section once per interval; a list longer than that in turn, spread out.
        t, k = 0.0, 0
        while t < SECONDS - 0.2:
            data, _ = tsgen.packetize(pid, [sections[k % len(sections)]])
            pending.append((t, seq, packets_of(data)))
            seq += 1
            k += 1
            t += interval / 1000.0
    captions = []
    for pid, pcr_pid, oneseg in ((CAPTION_PID, VIDEO_PID, False),
                                 (ONESEG_CAPTION_PID, ONESEG_VIDEO_PID, True)):
        for t, payload in caption_payloads(st, oneseg):
            captions.append((t, pid, pcr_pid, payload))
    pending.sort(key=lambda x: (x[0], x[1]))
    captions.sort(key=lambda x: x[0])
    out = []
    queue = []
    pcr = {}
    pi = ci = 0
    for i, p in enumerate(packets_of(av)):
        pid = pid_of(p)
        base = pcr_of(p)
        if base is not None:
            pcr[pid] = (base, i)
        now = i * packet_s
        while pi < len(pending) and pending[pi][0] <= now:
            queue.extend(pending[pi][2])
            pi += 1
        while ci < len(captions) and captions[ci][0] <= now and captions[ci][2] in pcr:
            _, cpid, pcr_pid, payload = captions[ci]
            base_then, at = pcr[pcr_pid]
            # The PTS: the programme's clock now (its last PCR and the packets since) and 0.1 s.
            pts = (base_then + round((i - at) * packet_s * 90000) + 9000) & ((1 << 33) - 1)
            queue.extend(pes_packets(cpid, payload, pts, 0)[0])
            ci += 1
        if pid == NULL_PID or pid == 0 or pid == SDT_PID or PMT_PID <= pid < PMT_PID + 4:
            out.append(queue.pop(0) if queue else null_packet())
        else:
            out.append(p)
    if queue or pi < len(pending) or ci < len(captions):
        sys.exit("make_station: the stream's rate leaves no room for its tables and captions")
    return out


def null_packet():
    return tsgen.null_packet()


PES_PIDS = (VIDEO_PID, AUDIO_PID, CAPTION_PID, ONESEG_VIDEO_PID, ONESEG_AUDIO_PID,
            ONESEG_CAPTION_PID)


def split_packet(p, pes_pids=PES_PIDS):
    """A packet with a payload of two or more bytes as two packets carrying the same bytes:
    the first keeps the header flags and adaptation field, the second continues. pes_pids:
    the PIDs that carry PES, the others carry sections."""
    afc = (p[3] >> 4) & 3
    af = p[4:5 + p[4]] if afc == 3 else b""
    payload = p[4 + len(af):]
    if afc not in (1, 3) or len(payload) < 2:
        return None
    if pid_of(p) in pes_pids:
        # A PES header stays whole in the first packet.
        cut = len(payload) // 2
        if p[1] & 0x40:
            if len(payload) < 9 or payload[:3] != b"\x00\x00\x01":
                return None
            cut = max(cut, 10 + payload[8])
            if cut >= len(payload):
                return None
    else:
        # A section begins at the pointer: the first packet keeps the pointer, what precedes
        # the section and its first half; the second begins with the section's second half.
        if not p[1] & 0x40 or payload[0] + 4 > len(payload):
            return None
        start = 1 + payload[0]
        length = 3 + ((payload[start + 1] & 0x0F) << 8 | payload[start + 2])
        if start + length > len(payload) or length < 8:
            return None
        cut = start + length // 2

    def packet(head_flags, fields, data):
        # Adaptation field: the fields kept (flags and PCR), then stuffing up to 184 bytes.
        room = 184 - len(data)
        if room == 1 and not fields:
            af_bytes = b"\x00"
        else:
            body = fields if fields else b"\x00"
            if room - 1 < len(body):
                return None
            af_bytes = bytes([room - 1]) + body + b"\xff" * (room - 1 - len(body))
        return bytes([0x47, head_flags, p[2], 0x30 | (p[3] & 0x0F)]) + af_bytes + data

    a = packet(p[1], af[1:] if af else b"", payload[:cut])
    b = packet(p[1] & ~0x40 & 0xFF, b"", payload[cut:])
    return (a, b) if a and b else None


def close_loop(packets, pes_pids=PES_PIDS):
    """Each PID's packets a multiple of 16, so that its continuity counter runs on across the
    loop: packets are split in two, a null packet after each split dropped to keep the length;
    then every continuity counter numbered from 0."""
    counts = {}
    for p in packets:
        pid = pid_of(p)
        if pid != NULL_PID and p[3] & 0x10:
            counts[pid] = counts.get(pid, 0) + 1
    extra = {pid: (-n) % 16 for pid, n in counts.items() if n % 16}
    if extra:
        out = []
        nulls_owed = 0
        for p in packets:
            pid = pid_of(p)
            if pid == NULL_PID and nulls_owed:
                nulls_owed -= 1
                continue
            if extra.get(pid):
                halves = split_packet(p, pes_pids)
                if halves:
                    out.extend(halves)
                    extra[pid] -= 1
                    nulls_owed += 1
                    continue
            out.append(p)
        if any(extra.values()):
            sys.exit("make_station: cannot close the loop of PID(s) %s" %
                     [hex(k) for k, v in extra.items() if v])
        packets = out
    counters = {}
    out = bytearray()
    for p in packets:
        pid = pid_of(p)
        if pid == NULL_PID:
            out += p
            continue
        cc = counters.get(pid, 0)
        if p[3] & 0x10:
            counters[pid] = (cc + 1) & 0x0F
        else:
            cc = (cc - 1) & 0x0F  # no payload: the counter of the packet before
        out += p[:3] + bytes([(p[3] & 0xF0) | cc]) + p[4:]
    return bytes(out)


def make_station(st, profile, made, path):
    with tempfile.TemporaryDirectory() as work:
        av = os.path.join(work, "av.ts")
        encode(st, profile, av)
        with open(av, "rb") as f:
            data = f.read()
    packets = multiplex(data, st, made, PROFILES[profile]["muxrate"])
    with open(path + ".part", "wb") as f:
        f.write(close_loop(packets))
    os.replace(path + ".part", path)


def generator_hash():
    h = hashlib.sha256()
    for name in ("station_set.py", "tsgen.py", "add_captions.py"):
        with open(os.path.join(HERE, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


def make_set(directory, profile="light", count=3, area=23, now=None, jobs=None):
    """Makes (or keeps, when made this hour with these options) the station set in directory
    and returns its description."""
    made = (now or datetime.datetime.now(JST)).astimezone(JST).replace(tzinfo=None, microsecond=0)
    if profile not in PROFILES:
        raise ValueError("unknown profile %r" % profile)
    rows = presets(area)
    if not 1 <= count <= min(len(rows), len(COLOURS)):
        raise ValueError("area %d has %d stations; %d asked" % (area, len(rows), count))
    os.makedirs(directory, exist_ok=True)
    # One maker at a time per folder (tests and the run command share a set).
    with open(os.path.join(directory, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return _make_set_locked(directory, profile, count, area, made, rows, jobs)


def _make_set_locked(directory, profile, count, area, made, rows, jobs):
    manifest = os.path.join(directory, "stations.json")
    key = {"profile": profile, "count": count, "area": area, "generator": generator_hash(),
           "hour": made.strftime("%Y-%m-%dT%H")}
    try:
        with open(manifest, encoding="utf-8") as f:
            old = json.load(f)
        if {k: old.get(k) for k in key} == key and all(
                os.path.exists(os.path.join(directory, s["file"])) for s in old["stations"]):
            return old
    except (OSError, ValueError, KeyError, TypeError):
        pass
    stations = []
    for index, row in enumerate(rows[:count]):
        st = dict(row)
        st.update({"index": index, "oneseg_name": row["ts_name"] + "ワンセグ",
                   "colours": COLOURS[index], "tones": TONES[index],
                   "logo_rgb": bytes.fromhex(COLOURS[index][0][2:]),
                   "captions": CAPTIONS[index:] + CAPTIONS[:index],
                   "file": "%d.ts" % row["frequency"]})
        stations.append(st)
    workers = jobs or min(count, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for f in [pool.submit(make_station, st, profile, made, os.path.join(directory, st["file"]))
                  for st in stations]:
            f.result()
    for st in stations:
        st["logo_rgb"] = st["logo_rgb"].hex()
    description = dict(key, made=made.isoformat(), seconds=SECONDS, frames=FRAMES,
                       flash_every=FLASH_EVERY, beep_hz=BEEP_HZ, stations=stations,
                       size=list(PROFILES[profile]["size"]), oneseg_size=list(ONESEG_SIZE),
                       band=PROFILES[profile]["band"], oneseg_band=ONESEG_BAND,
                       bitrate=PROFILES[profile]["muxrate"])
    with open(manifest + ".part", "w", encoding="utf-8") as f:
        json.dump(description, f, ensure_ascii=False, indent=1)
    os.replace(manifest + ".part", manifest)
    return description
