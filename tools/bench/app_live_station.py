#!/usr/bin/env python3
"""Makes the broadcast of tools/bench/live.sh as a station the application can scan: ten seconds
of a 1440x1080 interlaced MPEG-2 test picture with a white flash and a 1 kHz beep at each
second and AAC at 17 Mbit/s, with make_station.py's tables (one service, present and following
events, the clock at the hour of making).

    app_live_station.py OUT.ts
"""

import datetime
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tsgen"))
import make_station  # noqa: E402


def picture_and_sound(a, out):
    """live.sh's picture and sound with the station's ids and PIDs."""
    seconds = str(a.seconds)
    subprocess.run([
        "ffmpeg", "-nostdin", "-v", "error", "-y",
        "-f", "lavfi", "-i",
        f"testsrc2=s=1440x1080:r=60000/1001:d={seconds},drawbox=x=0:y=0:w=iw:h=ih:c=white:"
        "t=fill:enable='lt(mod(t,1),0.03)'",
        "-f", "lavfi", "-i",
        f"sine=f=1000:r=48000:d={seconds},volume=volume=0:enable='gte(mod(t,1),0.1)'",
        "-vf", "interlace=scan=tff:lowpass=0", "-c:v", "mpeg2video", "-b:v", "15M",
        "-maxrate", "15M", "-bufsize", "9781248", "-g", "15", "-bf", "2",
        "-flags", "+ildct+ilme", "-top", "1", "-c:a", "aac", "-b:a", "128k", "-aac_pns", "0",
        "-muxrate", str(a.bitrate), "-mpegts_service_id", str(a.service_id),
        "-mpegts_transport_stream_id", str(a.ts_id),
        "-mpegts_original_network_id", str(a.network_id or a.ts_id),
        "-mpegts_pmt_start_pid", str(make_station.PMT_PID),
        "-streamid", f"0:{make_station.VIDEO_PID}", "-streamid", f"1:{make_station.AUDIO_PID}",
        "-f", "mpegts", out], check=True)


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__)
    make_station.picture_and_sound = picture_and_sound
    now = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=9)))
    return make_station.main([
        argv[0], "--ts-id", "32736", "--service-id", "1024", "--name", "ゼフ総合",
        "--ts-name", "ゼフ総合", "--remote-key", "1", "--seconds", "10",
        "--bitrate", "17000000", "--tot", now.strftime("%Y-%m-%dT%H:00:00"),
        "--event", "ニュース"])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
