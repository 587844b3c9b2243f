#!/usr/bin/env python3
"""Makes one broadcast station's transport stream for the simulated tuner stick, or a set.

    make_station.py --set DIR [--profile light|broadcast] [--count N] [--area A] [--now T]
        the stations of a preset area as station_set.py describes: DIR/<frequency>.ts each,
        DIR/stations.json, kept while the hour of making holds; prints "HZ FILE NAME" a line.

    make_station.py OUT.ts --ts-id N --service-id N --name NAME [--network-id N]
        [--provider P] [--ts-name T] [--remote-key K] [--colour C] [--tone HZ]
        [--oneseg-id N --oneseg-name NAME [--oneseg-tone HZ]] [--seconds S] [--bitrate BPS]
        [--tot YYYY-MM-DDTHH:MM:SS] [--event NAME[|TEXT] ...] [--schedule] [--caption TEXT ...]

The picture (a solid colour, MPEG-2 at 320x240) and the sound (an AAC sine tone) come from
ffmpeg; the tables from tsgen: PAT, NIT (the stream's name, remote-control key and service
list), SDT (the service's name, as ARIB text), PMT, the present and following events (one
hour each from the hour of the TOT; names and texts as ARIB text), TOT and BIT, each at its
interval through the whole file (PAT and PMTs every 90 ms, NIT and SDT every 100 ms, the
events every 200 ms), also within a picture's burst of packets;
with --schedule also an EIT schedule: eight days of three-hour events from 00:00 of the TOT's
day, named after the events given in turn.
With --oneseg-id a one-segment service (H.264 320x180 and AAC) is listed and carried beside
the main one. --caption adds a caption stream to the main service (component tag 0x30):
Japanese management data and one statement per text, sent in turn every half second. The
stick loops the file. Needs ffmpeg and the Python standard library.
"""

import argparse
import datetime
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import station_set  # noqa: E402
import tsgen  # noqa: E402

PMT_PID = 0x1F0
ONESEG_PMT_PID = 0x1FC8
VIDEO_PID, AUDIO_PID = 0x111, 0x112
ONESEG_VIDEO_PID, ONESEG_AUDIO_PID = 0x181, 0x183
NULL_PID = 0x1FFF


def text(value):
    """Any text as ARIB 8-unit code (ASCII too: its bytes alone would read as kanji)."""
    return {"kind": "arib_text", "text": value}


def time_list(t):
    return [t.year, t.month, t.day, t.hour, t.minute, t.second]


def si_spec(a):
    """The tables as a tsgen mux description."""
    ts, network, sid = a.ts_id, a.network_id or a.ts_id, a.service_id
    programs = [[0, 16], [sid, PMT_PID]]
    listed = [[sid, 1]]

    def service(service_id, service_type, name, eit, schedule=False):
        return {"service_id": service_id, "eit_present_following_flag": 1 if eit else 0,
                "eit_schedule_flag": 1 if schedule else 0, "running_status": 4,
                "descriptors": [{"kind": "service", "service_type": service_type,
                                 "provider": text(a.provider),
                                 "name": {"kind": "arib_text", "text": name}}]}

    services = [service(sid, 1, a.name, bool(a.event), bool(a.event) and a.schedule)]
    if a.oneseg_id:
        programs.append([a.oneseg_id, ONESEG_PMT_PID])
        listed.append([a.oneseg_id, 0xC0])
        services.append(service(a.oneseg_id, 0xC0, a.oneseg_name or a.name, False))

    def stream(stream_type, pid, tag):
        return {"stream_type": stream_type, "pid": pid,
                "descriptors": [{"kind": "stream_identifier", "component_tag": tag}]}

    main_streams = [stream(2, VIDEO_PID, 0), stream(15, AUDIO_PID, 0x10)]
    if a.caption:
        # Captions: private data with the component tag receivers look for.
        main_streams.append(stream(6, a.caption_pid, 0x30))
    streams = [
        {"pid": 0, "interval_ms": 90,
         "sections": [{"kind": "pat", "transport_stream_id": ts, "programs": programs}]},
        {"pid": 16, "interval_ms": 100,
         "sections": [{"kind": "nit", "network_id": network, "transport_streams": [
             {"transport_stream_id": ts, "original_network_id": network, "descriptors": [
                 {"kind": "ts_information", "remote_control_key_id": a.remote_key,
                  "ts_name": text(a.ts_name), "transmission_types": []},
                 {"kind": "service_list", "services": listed}]}]}]},
        {"pid": 17, "interval_ms": 100,
         "sections": [{"kind": "sdt", "transport_stream_id": ts, "original_network_id": network,
                       "services": services}]},
        {"pid": PMT_PID, "interval_ms": 90,
         "sections": [{"kind": "pmt", "program_number": sid, "pcr_pid": VIDEO_PID,
                       "streams": main_streams}]},
    ]
    if a.oneseg_id:
        streams.append({"pid": ONESEG_PMT_PID, "interval_ms": 90, "sections": [
            {"kind": "pmt", "program_number": a.oneseg_id, "pcr_pid": ONESEG_VIDEO_PID,
             "streams": [stream(0x1B, ONESEG_VIDEO_PID, 0x81),
                         stream(0x0F, ONESEG_AUDIO_PID, 0x83)]}]})
    if a.event:
        start = a.tot.replace(minute=0, second=0)
        events = a.event[:2]
        eits = []
        for n, spec in enumerate(events):
            name, _, body = spec.partition("|")
            eits.append({
                "kind": "eit", "table_id": 0x4E, "service_id": sid, "transport_stream_id": ts,
                "original_network_id": network, "section_number": n,
                "last_section_number": len(events) - 1,
                "segment_last_section_number": len(events) - 1,
                "events": [{"event_id": 0x100 + n,
                            "start": time_list(start + datetime.timedelta(hours=n)),
                            "duration": [1, 0, 0], "running_status": 4 if n == 0 else 1,
                            "descriptors": [{"kind": "short_event", "language": "jpn",
                                             "name": text(name), "text": text(body or name)}]}]})
        if a.schedule:
            # Eight days of three-hour events from 00:00 of the TOT's day, one in each segment
            # of the two schedule tables, named after the events given in turn.
            day = a.tot.replace(hour=0, minute=0, second=0)
            for n in range(64):
                name, _, body = events[n % len(events)].partition("|")
                eits.append({
                    "kind": "eit", "table_id": 0x50 + n // 32, "service_id": sid,
                    "transport_stream_id": ts, "original_network_id": network,
                    "section_number": n % 32 * 8, "last_section_number": 248,
                    "segment_last_section_number": n % 32 * 8, "last_table_id": 0x51,
                    "events": [{"event_id": 1000 + n,
                                "start": time_list(day + datetime.timedelta(hours=3 * n)),
                                "duration": [3, 0, 0], "running_status": 0,
                                "descriptors": [{"kind": "short_event", "language": "jpn",
                                                 "name": text(name),
                                                 "text": text(body or name)}]}]})
        streams.append({"pid": 18, "interval_ms": 20 if a.schedule else 200, "sections": eits})
    streams.append({"pid": 20, "interval_ms": 500,
                    "sections": [{"kind": "tot", "jst_time": time_list(a.tot)}]})
    streams.append({"pid": 36, "interval_ms": 100,
                    "sections": [{"kind": "bit", "original_network_id": network,
                                  "broadcasters": []}]})
    return {"bitrate": a.bitrate, "duration_ms": a.seconds * 1000, "streams": streams}


def picture_and_sound(a, out):
    """ffmpeg's programme(s), with the service and stream ids and the stream's PIDs."""
    seconds = str(a.seconds)
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y",
           "-f", "lavfi", "-i", f"color=c={a.colour}:s=320x240:r=30:d={seconds}",
           "-f", "lavfi", "-i", f"sine=f={a.tone}:r=48000:d={seconds}"]
    if a.oneseg_id:
        cmd += ["-f", "lavfi", "-i", f"sine=f={a.oneseg_tone}:r=48000:d={seconds}",
                "-map", "0:v", "-map", "1:a", "-map", "0:v", "-map", "2:a",
                "-c:v:0", "mpeg2video", "-b:v:0", "800k", "-g:v:0", "15",
                "-c:v:1", "libx264", "-profile:v:1", "baseline", "-s:v:1", "320x180",
                "-r:v:1", "15", "-b:v:1", "200k", "-g:v:1", "15", "-pix_fmt:v:1", "yuv420p",
                "-program", f"program_num={a.service_id}:st=0:st=1",
                "-program", f"program_num={a.oneseg_id}:st=2:st=3",
                "-streamid", f"2:{ONESEG_VIDEO_PID}", "-streamid", f"3:{ONESEG_AUDIO_PID}"]
    else:
        cmd += ["-c:v", "mpeg2video", "-b:v", "800k", "-g", "15",
                "-mpegts_service_id", str(a.service_id)]
    cmd += ["-c:a", "aac", "-b:a", "64k", "-aac_pns", "0", "-muxrate", str(a.bitrate),
            "-mpegts_transport_stream_id", str(a.ts_id),
            "-mpegts_original_network_id", str(a.network_id or a.ts_id),
            "-mpegts_pmt_start_pid", str(PMT_PID),
            "-streamid", f"0:{VIDEO_PID}", "-streamid", f"1:{AUDIO_PID}", "-f", "mpegts", out]
    subprocess.run(cmd, check=True)


def merge(av, si, bitrate):
    """ffmpeg's packets without its PAT, SDT and PMTs; the generator's packets put in at their
    times (both streams run at the same rate, so a packet's place is its time), also within a
    picture's burst of packets, null packets given up to keep the rate."""
    sendings = [(i / 188 * 188 * 8 / bitrate, [si[i:i + 188]]) for i in range(0, len(si) - 187, 188)
                if ((si[i + 1] & 0x1F) << 8 | si[i + 2]) != NULL_PID]
    return b"".join(tsgen.interleave(av, sendings, bitrate, {0, 0x11, PMT_PID, PMT_PID + 1,
                                                              NULL_PID}))


def caption_stream(a):
    """Caption PES payloads: management data (Japanese), then each text's statement."""
    groups = [tsgen.caption_group(0x00, tsgen.caption_management([[0, 0, "jpn"]]))]
    for t in a.caption:
        groups.append(tsgen.caption_group(0x01, tsgen.caption_statement(
            [tsgen.caption_unit(tsgen.arib_text(t))])))
    return b"".join(groups)


def main_set(argv):
    ap = argparse.ArgumentParser(description="Makes a set of stations: " +
                                 station_set.__doc__.split("\n")[0])
    ap.add_argument("--set", required=True, metavar="DIR")
    ap.add_argument("--profile", choices=sorted(station_set.PROFILES), default="light")
    ap.add_argument("--count", type=int, default=3)
    ap.add_argument("--area", type=int, default=23)
    ap.add_argument("--now", type=datetime.datetime.fromisoformat,
                    help="the time of making (Japan time unless given); default now")
    ap.add_argument("--jobs", type=int)
    a = ap.parse_args(argv)
    now = a.now.replace(tzinfo=a.now.tzinfo or station_set.JST) if a.now else None
    try:
        made = station_set.make_set(a.set, a.profile, a.count, a.area, now, a.jobs)
    except ValueError as e:
        sys.exit("make_station: %s" % e)
    for st in made["stations"]:
        print("%d %s %s" % (st["frequency"], os.path.join(a.set, st["file"]), st["name"]))
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if any(x == "--set" or x.startswith("--set=") for x in argv):
        return main_set(argv)
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("output")
    ap.add_argument("--ts-id", type=lambda v: int(v, 0), required=True)
    ap.add_argument("--network-id", type=lambda v: int(v, 0), default=0)
    ap.add_argument("--service-id", type=lambda v: int(v, 0), required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--provider", default="P")
    ap.add_argument("--ts-name", default="TS")
    ap.add_argument("--remote-key", type=int, default=5)
    ap.add_argument("--colour", default="black")
    ap.add_argument("--tone", type=int, default=1000)
    ap.add_argument("--oneseg-id", type=lambda v: int(v, 0), default=0)
    ap.add_argument("--oneseg-name", default="")
    ap.add_argument("--oneseg-tone", type=int, default=1000)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--bitrate", type=int, default=2000000)
    ap.add_argument("--tot", type=datetime.datetime.fromisoformat,
                    default=datetime.datetime(2026, 12, 15, 10, 0, 0))
    ap.add_argument("--event", action="append", default=[],
                    help="the present, then the following event: NAME or NAME|TEXT")
    ap.add_argument("--schedule", action="store_true",
                    help="an EIT schedule of eight days of three-hour events")
    ap.add_argument("--caption", action="append", default=[])
    ap.add_argument("--caption-pid", type=lambda v: int(v, 0), default=0x130)
    a = ap.parse_args(argv)
    with tempfile.TemporaryDirectory() as work:
        av = os.path.join(work, "av.ts")
        picture_and_sound(a, av)
        with open(av, "rb") as f:
            av_bytes = f.read()
        si = tsgen.mux(**tsgen.build(si_spec(a)))
        station = merge(av_bytes, si, a.bitrate)
        if not a.caption:
            with open(a.output, "wb") as f:
                f.write(station)
            return 0
        plain, es = os.path.join(work, "plain.ts"), os.path.join(work, "captions.es")
        with open(plain, "wb") as f:
            f.write(station)
        with open(es, "wb") as f:
            f.write(caption_stream(a))
        subprocess.run([sys.executable, os.path.join(HERE, "add_captions.py"), plain, es,
                        a.output, "--pid", hex(a.caption_pid), "--listed"], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
