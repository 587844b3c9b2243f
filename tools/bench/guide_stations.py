#!/usr/bin/env python3
"""Stations for the guide benchmark: terrestrial transport streams of SI only (PAT, PMTs, NIT,
SDT, TOT and EIT), each with two television services that carry eight days of hourly programmes
in their EIT schedule (every segment of both schedule tables) and a one-segment service.

usage: guide_stations.py COUNT DIR [YYYY-MM-DDTHH:MM:SS]
Writes DIR/station-N-HASH.ts for N = 0 .. COUNT-1 (UHF channel 13 + N; HASH names the stream's
description, so a changed generator makes new files) and prints one line per station: frequency,
original network id, first service id, physical channel number, file."""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tsgen"))
import tsgen  # noqa: E402


def arib(text):
    return {"kind": "arib_text", "text": text}


def station(n, start):
    ts = 0x7FA0 + n
    # Terrestrial service ids: the station in the high bits, the kind in bits 7 and 8 (0
    # television, 3 one-segment), the service number in the low three.
    base = 0x400 + (n << 9)
    sids = [base, base + 1]
    oneseg = base | 0x180
    y, mo, d = start
    eits = []
    for sid in sids:
        for segment in range(64):
            events = []
            for k in range(3):
                hour = segment % 8 * 3 + k
                events.append({
                    "event_id": 0x1000 + segment * 3 + k,
                    "start": [y, mo, d + segment // 8, hour, 0, 0],
                    "duration": [1, 0, 0],
                    "running_status": 0,
                    "descriptors": [
                        {"kind": "short_event", "language": "jpn",
                         "name": arib("番組" + "０１２３４５６７８９"[k]),
                         "text": arib("番組の説明、出演者と内容")},
                        {"kind": "content", "entries": [[0x30 + k, 0]]},
                        {"kind": "component", "stream_content": 1, "component_type": 0xB3,
                         "component_tag": 0},
                        {"kind": "extended_event",
                         "items": [[arib("出演"), arib("山田太郎ほか")],
                                   [arib("内容"), arib("八日間の番組表")]]}]})
            eits.append({"kind": "eit", "table_id": 0x50 + segment // 32, "service_id": sid,
                         "transport_stream_id": ts, "original_network_id": ts,
                         "section_number": segment % 32 * 8, "last_section_number": 248,
                         "segment_last_section_number": segment % 32 * 8, "last_table_id": 0x51,
                         "events": events})
    programs = [[0, 16]] + [[sid, 0x1F0 + k] for k, sid in enumerate(sids)] + [[oneseg, 0x1FC8]]
    pmts = []
    for k, sid in enumerate(sids + [oneseg]):
        pmts.append({"pid": 0x1F0 + k if k < 2 else 0x1FC8, "interval_ms": 100, "sections": [{
            "kind": "pmt", "program_number": sid, "pcr_pid": 0x111,
            "streams": [{"stream_type": 2, "pid": 0x111,
                         "descriptors": [{"kind": "stream_identifier", "component_tag": 0}]}]}]})
    services = [{"service_id": sid, "eit_present_following_flag": 0, "eit_schedule_flag": 1,
                 "running_status": 4,
                 "descriptors": [{"kind": "service", "service_type": 1, "provider": "P",
                                  "name": arib("局" + str(n))}]} for sid in sids]
    services.append({"service_id": oneseg, "running_status": 4,
                     "descriptors": [{"kind": "service", "service_type": 0xC0, "provider": "P",
                                      "name": arib("ワンセグ")}]})
    listed = [[sid, 1] for sid in sids] + [[oneseg, 0xC0]]
    streams = [
        {"pid": 0, "interval_ms": 100,
         "sections": [{"kind": "pat", "transport_stream_id": ts, "programs": programs}]},
        {"pid": 16, "interval_ms": 100, "sections": [{
            "kind": "nit", "network_id": ts, "transport_streams": [{
                "transport_stream_id": ts, "original_network_id": ts,
                "descriptors": [{"kind": "ts_information", "remote_control_key_id": 1 + n % 12,
                                 "ts_name": "TS", "transmission_types": []},
                                {"kind": "service_list", "services": listed}]}]}]},
        {"pid": 17, "interval_ms": 100, "sections": [{
            "kind": "sdt", "transport_stream_id": ts, "original_network_id": ts,
            "services": services}]},
        {"pid": 18, "interval_ms": 2, "sections": eits},
        {"pid": 20, "interval_ms": 500,
         "sections": [{"kind": "tot", "jst_time": [y, mo, d, 3, 30, 0]}]},
    ] + pmts
    return ts, sids, {"bitrate": 16000000, "duration_ms": 2000, "streams": streams}


def main():
    count, out = int(sys.argv[1]), sys.argv[2]
    start = sys.argv[3] if len(sys.argv) > 3 else "2024-03-02T03:30:00"
    y, mo, d = (int(v) for v in start[:10].split("-"))
    os.makedirs(out, exist_ok=True)
    for n in range(count):
        ts, sids, spec = station(n, (y, mo, d))
        channel = 13 + n
        frequency = 473142857 + (channel - 13) * 6000000
        digest = hashlib.sha256(json.dumps(spec, sort_keys=True).encode()).hexdigest()[:12]
        path = os.path.join(out, "station-%d-%s.ts" % (n, digest))
        if not os.path.exists(path):
            with open(path + ".part", "wb") as f:
                f.write(tsgen.mux(**tsgen.build(spec)))
            os.rename(path + ".part", path)
        print(frequency, ts, sids[0], channel, path)


if __name__ == "__main__":
    main()
