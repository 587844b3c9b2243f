#!/usr/bin/env python3
"""Drives bridge-run's recording, recording volumes and playback as the record-list and player
pages do, over WebSocket (python3-websockets), and checks what the pages see against the files
the recording store wrote (python3's xml.etree, ffprobe) and the volume's free space (statvfs).

  bridge_run_record_client.py CONFIG.json

CONFIG: as bridge_run_client.py's (its first station is recorded), with "present" (the first
station's present event: "name", "start" [Japan time fields], "duration" [h, m, s]) and
"bitRate" (the stations' rate, at which the stick streams). Prints one line per check
group and "ok" at the end; exits 1 at the first failure."""
import asyncio
import base64
import datetime
import glob
import json
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from zoneinfo import ZoneInfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_run_client as base  # noqa: E402

check = base.check
fail = base.fail
RECORD_SECONDS = 24
# The stations' time: 2026-12-15 10:20 in Japan, their present programme running until 11:00.
NOW = "1797297600"


def recordable_seconds(free_bytes):
    """The recordable time of a volume's free space: 7.5 GB an hour, whole megabytes."""
    megabytes = free_bytes // (1024 * 1024)
    return int(megabytes / 1024 / 7.5 * 60 * 60)


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def hex_text(text):
    """A text of the store's index: its bytes in hexadecimal, up to the first NUL."""
    raw = bytes.fromhex(text or "")
    return raw.split(b"\0", 1)[0]


def store_files(records):
    return sorted(glob.glob(os.path.join(records, "**", "rec*.*"), recursive=True))


def ffprobe_duration(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                        "json", path], capture_output=True, text=True)
    check(r.returncode == 0, "ffprobe %s: %s" % (path, r.stderr))
    return float(json.loads(r.stdout)["format"]["duration"])


async def wait_play_info(page, after, predicate=lambda d: True, timeout=20):
    _, _, e = await page.event("repFilePlayInfoUpdate", after=after, timeout=timeout,
                               predicate=lambda e: predicate(e["Data"]))
    return e["Data"]


async def trick(page, code, position=None, seek_type=None):
    data = {"trickPlay": code}
    if position is not None:
        data["seekPosition"] = position
        data["seekType"] = seek_type
    reply, _, before = await page.request("reqTrickPlay", data)
    check(reply["Result"] == "success" and reply["Data"] == data, "trick %s: %s" % (data, reply))
    return before


async def record_run(config, settings, records):
    bridge = base.BridgeRun(config, settings, ["--record-dir", records, "--now", NOW, "--bit-rate", str(config["bitRate"])])
    page = await base.Page.open(bridge)
    red = config["stations"][0]

    # The volumes: the start-up volume, measured where its recordings go.
    reply, _, _ = await page.request("reqGetPartitionList")
    check(reply["Result"] == "success" and len(reply["Data"]) >= 1, "volumes: %s" % reply)
    volume = reply["Data"][0]
    want = recordable_seconds(free_bytes(records))
    # Other programs write to the same disk meanwhile: within 2 GB.
    check(abs(volume["recordableTime"] - want) <= 960, "recordable %s, statvfs %d" % (volume, want))
    reply, _, _ = await page.request("reqGetRecordPartitionId")
    check(reply["Data"] == {"partitionId": volume["partitionId"]}, "chosen: %s" % reply)
    unknown = (volume["partitionId"] + 1) % (1 << 32)
    reply, _, _ = await page.request("reqSetRecordPartitionId", {"partitionId": unknown})
    check(reply["Result"] == "failure" and reply["Data"] == "0", "unknown volume: %s" % reply)
    reply, _, _ = await page.request("reqSetRecordPartitionId",
                                     {"partitionId": volume["partitionId"]})
    check(reply["Result"] == "success", "volume chosen: %s" % reply)
    before = len(page.events)
    bridge.command("volumes")
    await page.event("repPartitionListUpdated", after=before)
    print("volumes: %s (statvfs %d s); unknown id refused; re-read announced" %
          (volume, want), flush=True)

    # Live on the first station, then a direct recording to the end of its programme.
    reply, _, selected = await page.request("reqSelectChannel",
                                            {"serviceId": red["serviceId"],
                                             "originalNetworkId": red["networkId"]})
    check(reply["Result"] == "success", "select: %s" % reply)
    line = bridge.line(lambda l: l.get("ui") == "selectChannel")
    check(line["result"] == "0x00000000", "tuned: %s" % line)
    present = config["present"]
    hours, minutes, secs = present["duration"]
    present_end = (datetime.datetime(*present["start"], tzinfo=ZoneInfo("Asia/Tokyo")) +
                   datetime.timedelta(hours=hours, minutes=minutes, seconds=secs)).timestamp()
    # The channel's present programme has come (the pages' preview shows it): recorded to its end.
    _, _, preview = await page.event("repPreviewProgramUpdate", after=selected, timeout=60,
                                     predicate=lambda e: e["Data"].get("endDate") == present_end)
    check(preview["Data"]["previewing"] and preview["Data"]["serviceInfo"]["serviceId"] ==
          red["serviceId"], "preview: %s" % preview)
    reply, at, before = await page.request("reqStartDirectRecording", {"recordingMode": 1})
    check(reply["Result"] == "success" and reply["Data"] == {"recordingMode": 1},
          "record: %s" % reply)
    started = time.time()
    await page.event("repUpdateCurrentRecordingProgramList", after=before)
    # The library lists the recording once the store has made its files.
    for _ in range(40):
        reply, _, _ = await page.request("reqGetContentList")
        recording = [c for c in reply["Data"] if c["recordState"] == 2]
        if recording:
            break
        await asyncio.sleep(0.25)
    check(len(recording) == 1, "one recording running: %s" % reply["Data"])
    running = recording[0]
    check(running["programInfo"]["endDate"] == present_end,
          "planned end %s, the present event's %s" % (running["programInfo"]["endDate"],
                                                      present_end))
    print("record: started, recording state 2 until %s" % running["programInfo"]["endDate"],
          flush=True)
    await asyncio.sleep(max(0, RECORD_SECONDS - (time.time() - started)))
    # The list is announced again 5 s after the start (the recorder's own note came at once).
    follow_ups = [t - at for t, e in page.events[before:]
                  if e["ApiName"] == "repUpdateCurrentRecordingProgramList"]
    check(any(4.8 <= t <= 7 for t in follow_ups), "follow-up 5 s after the start: %s" % follow_ups)
    # The ids are not used: whatever records is stopped.
    stop = {"broadcastType": 1, "serviceId": red["serviceId"], "originalNetworkId": 1}
    reply, at, before = await page.request("reqStopRecording", stop)
    check(reply["Result"] == "success" and reply["Data"] == stop, "stop: %s" % reply)
    await asyncio.sleep(6)
    follow_ups = [t - at for t, e in page.events[before:]
                  if e["ApiName"] == "repUpdateCurrentRecordingProgramList"]
    check(any(4.8 <= t <= 6 for t in follow_ups), "follow-up 5 s after the stop: %s" % follow_ups)

    reply, _, _ = await page.request("reqGetContentList")
    check(len(reply["Data"]) == 1 and reply["Data"][0]["recordState"] == 1,
          "recorded: %s" % reply["Data"])
    content = reply["Data"][0]
    index = content["objectId"]
    indexes = [f for f in store_files(records) if f.endswith(".xml")]
    check(len(indexes) == 1, "one index: %s" % store_files(records))
    root = ElementTree.parse(indexes[0]).getroot()
    fields = {child.tag: (child.text or "").strip() for child in root.iter()}
    title = hex_text(fields.get("TitleName")).decode("utf-8", "replace")
    check(title == content["programInfo"]["eventName"],
          "title %r, the page's %r" % (title, content["programInfo"]["eventName"]))
    start = int(fields.get("RecordStartTime", "0"), 16)
    check(abs(start - content["recStartDate"]) < 1, "start %s, the page's %s" %
          (start, content["recStartDate"]))
    data = os.path.join(os.path.dirname(indexes[0]), fields["TsFilePath"].lstrip("/"))
    seconds = ffprobe_duration(data)
    # The page's length is whole seconds, cut: within 1 s of ffprobe's once that is cut too.
    check(abs(int(seconds) - content["recDuration"]) <= 1,
          "duration %s, ffprobe %.2f" % (content["recDuration"], seconds))
    reply, _, _ = await page.request("reqThumbnail", {"objectId": index})
    thumb = os.path.join(os.path.dirname(indexes[0]), fields["DatFilePath"].lstrip("/"))
    if os.path.exists(thumb) and os.path.getsize(thumb):
        check(reply["Result"] == "success" and reply["Data"]["objectId"] == index, "thumb")
        with open(thumb, "rb") as f:
            check(base64.b64decode(reply["Data"]["thumbnail"]) == f.read(), "thumbnail bytes")
        thumb_text = "the .dat's bytes"
    else:
        check(reply["Result"] == "failure", "no thumbnail: %s" % reply)
        thumb_text = "none, refused"
    print("record: %r, start %d, %d s (ffprobe %.2f), thumbnail %s" %
          (title, start, content["recDuration"], seconds, thumb_text), flush=True)

    # Playback: standby first, then the content, its play info and the programme type.
    reply, at, before = await page.request("reqPlayMediaContent",
                                           {"objectId": str(index), "playmode": 0, "resume": 0})
    check(reply["Result"] == "success", "play: %s" % reply)
    line = bridge.line(lambda l: l.get("ui") == "play")
    check(line["result"] == 0 and line["objectId"] == index, "played: %s" % line)
    i_standby, _, standby = await page.event("repProgramStandby", after=before)
    check(standby["Data"]["programType"] == 2, "standby of a recording: %s" % standby)
    i_content, t_content, _ = await page.event("repPlayContentUpdate", after=before)
    info = await wait_play_info(page, before, lambda d: d["state"] == 2)
    _, _, kind = await page.event("repUpdateCurrentProgramType", after=before)
    check(i_standby < i_content and t_content - at >= 0.9, "standby first, content 1 s later")
    check(info["objectId"] == index and kind["Data"] == {"programType": 2}, "play info %s" % info)
    reply, _, _ = await page.request("reqGetCurrentProgramType")
    check(reply["Data"] == {"programType": 2}, "programme type while playing")
    await asyncio.sleep(3)

    before = await trick(page, 1)
    paused = await wait_play_info(page, before)
    check(paused["state"] == 3 and paused["currentPos"] > 0, "pause: %s" % paused)
    bridge.line(lambda l: l.get("ui") == "pause")
    before = await trick(page, 2)
    resumed = await wait_play_info(page, before)
    check(resumed["state"] == 2 and abs(resumed["currentPos"] - paused["currentPos"]) < 1500,
          "resume: %s after %s" % (resumed, paused))
    before = await trick(page, 3)
    forward = await wait_play_info(page, before)
    check(forward["currentPos"] > resumed["currentPos"] + 2000, "skip forward: %s" % forward)
    await asyncio.sleep(2.2)
    before = await trick(page, 4)
    back = await wait_play_info(page, before)
    check(back["currentPos"] < forward["currentPos"], "skip back: %s after %s" % (back, forward))
    before = await trick(page, 5, 0.5, 1)
    await trick(page, 5, 0.5, 2)
    before = await trick(page, 5, 0.5, 3)
    sought = await wait_play_info(page, before)
    # Half way, held 15 s before the end as the playback display holds its bar.
    half = min(content["recDuration"] / 2, content["recDuration"] - 15) * 1000
    check(abs(sought["currentPos"] - half) <= 2500, "seek to half: %s of %s" % (sought, content))
    before = await trick(page, 7)
    head = await wait_play_info(page, before)
    check(head["currentPos"] <= 2000, "back to the start: %s" % head)
    print("play: standby, content, info (%d ms), pause %d ms state 3, resume, skips to %d and "
          "%d ms, seek to %d ms, head %d ms" % (info["currentPos"], paused["currentPos"],
                                                forward["currentPos"], back["currentPos"],
                                                sought["currentPos"], head["currentPos"]),
          flush=True)

    # The same programme again: nothing restarted, no standby.
    reply, _, before = await page.request("reqPlayMediaContent", {"objectId": index})
    check(reply["Result"] == "success", "same again")
    await asyncio.sleep(1.5)
    check(not [e for _, e in page.events[before:] if e["ApiName"] == "repProgramStandby"],
          "no standby for the programme playing")
    reply, _, _ = await page.request("reqPlayMediaContent", {"objectId": index + 1000})
    check(reply["Result"] == "failure", "unknown programme: %s" % reply)
    # Stop: back to live on the last channel.
    await trick(page, 10)
    bridge.line(lambda l: l.get("ui") == "stop")
    line = bridge.line(lambda l: l.get("ui") == "selectChannel")
    check(line["serviceId"] == red["serviceId"] and line["result"] == "0x00000000",
          "live again: %s" % line)
    print("play: same programme again without standby; stop back to live", flush=True)

    # Protection, announced twice, 3 s apart.
    reply, at, before = await page.request("reqContentsProtect",
                                           {"protection": True, "objectIds": [index]})
    check(reply["Result"] == "success", "protect: %s" % reply)
    await asyncio.sleep(7.5)
    # Other changes of the recording (its resume point, stored as playback stopped) come at once.
    late = [t - at for t, e in page.events[before:]
            if e["ApiName"] == "repUpdateContent" and
            e["Data"] == {"objectId": index, "updateType": 2} and t - at >= 2.5]
    check(len(late) == 2 and late[1] - late[0] >= 2.5, "protection events at %s s" % late)
    print("protect: announced at %.1f and %.1f s" % (late[0], late[1]), flush=True)
    await page.close()
    check(bridge.quit() == 0, "exit")
    return index


class WriterBus:
    """A session bus of its own for bridge-run and the python3-dbus disc writer it starts."""

    def __init__(self, work):
        self.folder = os.path.join(work, "writer")
        os.makedirs(self.folder, exist_ok=True)
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        "--print-address=1"], stdout=subprocess.PIPE, text=True)
        self.address = self.daemon.stdout.readline().strip()
        check(self.address.startswith("unix:"), "dbus-daemon: %r" % self.address)
        script = os.path.join(config_source(), "app/ui/NextKorvelTV/tests/fake_disc_writer.py")
        self.program = os.path.join(work, "Zeph Disk Writer.app")
        with open(self.program, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexec %s '%s'\n" % (base_python(), script))
        os.chmod(self.program, 0o755)
        os.environ.update({"DBUS_SESSION_BUS_ADDRESS": self.address,
                           "FAKE_WRITER_DIR": self.folder, "FAKE_WRITER_PREFIX": "org.zeph"})

    def lines(self, name):
        try:
            with open(os.path.join(self.folder, name), encoding="utf-8") as f:
                return [line for line in f.read().splitlines() if line]
        except FileNotFoundError:
            return []

    def touch(self, name):
        with open(os.path.join(self.folder, name), "w", encoding="utf-8") as f:
            f.write("\n")

    async def until(self, condition, what, timeout=20):
        deadline = time.time() + timeout
        while not condition():
            check(time.time() < deadline, what)
            await asyncio.sleep(0.05)

    def end(self):
        self.touch("quit")
        self.daemon.terminate()
        self.daemon.wait()


def config_source():
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../.."))


def base_python():
    return "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else "python3"


async def hand_off(page, writer, index, records):
    """The record list hands the recording to the disc writer, which bridge-run starts."""
    reply, _, _ = await page.request("reqWriterState")
    check(reply["Data"] == {"state": 1}, "no writer yet: %s" % reply)
    reply, _, before = await page.request("reqStartWriter", {"objectIds": [index]})
    check(reply["Result"] == "success", "hand-off: %s" % reply)
    await writer.until(lambda: len(writer.lines("launched")) == 1, "the writer started")
    check(not writer.lines("received.jsonl"), "told before its window")
    writer.touch("start")
    await writer.until(lambda: len(writer.lines("received.jsonl")) == 1, "the writer told")
    contents = json.loads(writer.lines("received.jsonl")[0])["contents"]
    reply, _, _ = await page.request("reqContentInfo", {"objectId": index})
    content = reply["Data"]
    check(len(contents) == 1 and contents[0]["Title"] == content["programInfo"]["eventName"] and
          contents[0]["RecordStartTime"] == content["recStartDate"] and
          contents[0]["Url"].startswith("file://" + records) and contents[0]["FileBytes"] > 0 and
          contents[0]["IsRecording"] is False, "the writer's entry: %s" % contents)
    await page.event("repWriterStateChanged", after=before,
                     predicate=lambda e: e["Data"] == {"state": 2})
    before = len(page.events)
    writer.touch("quit")
    _, at, _ = await page.event("repWriterStateChanged", after=before, timeout=10,
                                predicate=lambda e: e["Data"] == {"state": 1})
    print("writer: started, told once after its window (%s), state 2, then 1 once it quit" %
          contents[0]["Url"], flush=True)


async def after_restart(config, settings, records, index):
    writer = WriterBus(config["workDir"])
    bridge = base.BridgeRun(config, settings, ["--record-dir", records, "--now", NOW, "--bit-rate",
                                               str(config["bitRate"]), "--disc-writer",
                                               writer.program])
    page = await base.Page.open(bridge)
    # The library is read by the receiver of what plays: the channel on air first, as the
    # application plays its last channel.
    red = config["stations"][0]
    reply, _, _ = await page.request("reqSelectChannel", {"serviceId": red["serviceId"],
                                                          "originalNetworkId": red["networkId"]})
    check(reply["Result"] == "success", "select after a restart: %s" % reply)
    for _ in range(80):
        reply, _, _ = await page.request("reqContentInfo", {"objectId": index})
        if reply["Result"] == "success":
            break
        await asyncio.sleep(0.25)
    if reply["Result"] != "success":
        listed, _, _ = await page.request("reqGetContentList")
        fail("not listed after a restart: %s; listed %s; files %s" %
             (reply, listed, store_files(records)))
    check(reply["Data"]["deleteProtected"] is True, "still protected after a restart: %s" % reply)
    try:
        await hand_off(page, writer, index, records)
    finally:
        writer.end()
    reply, _, _ = await page.request("reqContentsProtect",
                                     {"protection": False, "objectIds": [index]})
    check(reply["Result"] == "success", "unprotect")
    before_files = store_files(records)
    reply, _, before = await page.request("reqRemoveContents", {"objectIds": [index]})
    check(reply["Result"] == "success", "remove: %s" % reply)
    await page.event("repUpdateContent", after=before,
                     predicate=lambda e: e["Data"] == {"objectId": index, "updateType": 3})
    check(not store_files(records), "files left: %s (were %s)" % (store_files(records),
                                                                  before_files))
    reply, _, _ = await page.request("reqGetContentList")
    check(reply["Data"] == [], "library empty: %s" % reply)
    print("restart: still protected; removed: %d files gone, update type 3" % len(before_files),
          flush=True)
    await page.close()
    check(bridge.quit() == 0, "exit")


async def main(config):
    work = config["workDir"]
    settings = os.path.join(work, "settings")
    records = os.path.join(work, "records")
    os.makedirs(settings, exist_ok=True)
    os.makedirs(records, exist_ok=True)
    bridge, page = await base.scan_run(config, settings)
    index = await record_run(config, settings, records)
    await after_restart(config, settings, records, index)
    print("ok", flush=True)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        asyncio.run(main(json.load(f)))
