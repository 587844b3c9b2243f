#!/usr/bin/env python3
"""Drives bridge-run as the pages do, over WebSocket (python3-websockets), and checks what the
pages see against the generator's input, the preset table and the settings file.

  bridge_run_client.py CONFIG.json

CONFIG: {"bridgeRun": path, "workDir": path, "stations": [{"frequency", "file",
"transportStreamId", "networkId", "remoteControlKeyId", "serviceId", "serviceName",
"oneSegServiceId", "oneSegServiceName"}], "presetTable": path, "guideHost": "127.0.0.1:P",
"guideKey": "K", "ca": path, "stick": {"serialNumber", "modelName", "versionBytes", "level"}}
Prints one line per check group and "ok" at the end; exits 1 at the first failure."""
import asyncio
import base64
import json
import os
import plistlib
import queue
import re
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

import websockets

AREA = 23


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class BridgeRun:
    """One bridge-run process: its first line, its output lines, its commands."""

    def __init__(self, config, settings, extra=()):
        self.config = config
        args = [config["bridgeRun"], "--area", str(AREA), "--settings", settings]
        for s in config["stations"]:
            args += ["--station", "%d=%s" % (s["frequency"], s["file"])]
        self.proc = subprocess.Popen(args + list(extra), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.all_lines = []
        self.stderr = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()
        self.port = self.token = self.http = None
        deadline = time.time() + 60
        while self.port is None:
            line = self.lines.get(timeout=max(0.1, deadline - time.time()))
            m = re.match(r"port (\d+) token (\w+)(?: http (\d+))?$", line)
            if m:
                self.port, self.token = int(m.group(1)), m.group(2)
                self.http = int(m.group(3)) if m.group(3) else None
        self.url = "ws://127.0.0.1:%d/?token=%s" % (self.port, self.token)

    def _read(self, stream, out):
        for line in stream:
            line = line.rstrip("\n")
            self.all_lines.append(line)
            out.put(line)

    def _read_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def line(self, predicate, timeout=20):
        """The next JSON line that satisfies the predicate (lines before it are skipped)."""
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                fail("no such line of bridge-run within %ss" % timeout)
            try:
                text = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            try:
                value = json.loads(text)
            except ValueError:
                continue
            if predicate(value):
                return value

    def stick(self):
        self.command("stick state")
        return self.line(lambda l: l.get("command") == "stick state")["result"]

    def quit(self):
        self.command("quit")
        return self.wait()

    def wait(self, timeout=60):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("bridge-run did not end")


class Page:
    """A page's connection: replies matched by SessionId, events kept in order with the time
    they came."""

    def __init__(self, ws):
        self.ws = ws
        self.events = []
        self.messages = []  # every text received
        self.replies = {}
        self.next_id = 100
        self.changed = asyncio.Condition()
        self.reader = asyncio.ensure_future(self._read())

    @classmethod
    async def open(cls, bridge, **kw):
        ws = await websockets.connect(bridge.url, max_size=None, open_timeout=20, **kw)
        return cls(ws)

    async def _read(self):
        async for text in self.ws:
            self.messages.append(text)
            message = json.loads(text)
            async with self.changed:
                if message["SessionId"] == "0":
                    self.events.append((time.time(), message))
                else:
                    self.replies[json.dumps(message["SessionId"])] = (time.time(), message)
                self.changed.notify_all()

    async def request(self, api, data=None, session=None, timeout=20):
        if session is None:
            self.next_id += 1
            session = self.next_id
        envelope = {"ApiName": api, "SessionId": session}
        if data is not None:
            envelope["Data"] = data
        events_before = len(self.events)
        await self.ws.send(json.dumps(envelope))
        key = json.dumps(session)
        async with self.changed:
            await asyncio.wait_for(self.changed.wait_for(lambda: key in self.replies), timeout)
            at, reply = self.replies.pop(key)
        return reply, at, events_before

    async def event(self, name, after=0, timeout=30, predicate=lambda e: True):
        """The first event of that name from index `after` on."""
        def find():
            for i in range(after, len(self.events)):
                if self.events[i][1]["ApiName"] == name and predicate(self.events[i][1]):
                    return i
            return None
        async with self.changed:
            await asyncio.wait_for(self.changed.wait_for(lambda: find() is not None), timeout)
            i = find()
        return i, self.events[i][0], self.events[i][1]

    async def close(self):
        await self.ws.close()
        self.reader.cancel()


# ---- what the pages should see, from the generator's input


def three_digit(key, sid):
    return key * 10 + 1 + (sid & 7) + ((sid >> 7) & 3) * 200


def expected_channels(stations):
    """Page broadcast type -> the channel dictionaries (without "previewing"/"previewPoint")."""
    channels = []
    for s in stations:
        onid = s["networkId"]
        for sid, name, oneseg in ((s["serviceId"], s["serviceName"], False),
                                  (s["oneSegServiceId"], s["oneSegServiceName"], True)):
            if not sid:
                continue
            check(((sid >> 7) & 3 == 3) == oneseg, "one-seg bits of %d" % sid)
            channels.append({"objectId": (onid << 16) | sid, "visible": True,
                             "broadcastType": 6 if oneseg else 1, "serviceId": sid,
                             "originalNetworkId": onid,
                             "digitalNumber": three_digit(s["remoteControlKeyId"], sid),
                             "branchNumber": None, "serviceName": name})
    return channels


SEEDED = [  # BS and CS channels the stored list is given besides the scanned ones
    {"originalNetworkId": 4, "serviceId": 101, "serviceName": "ゼフBS1", "checked": True},
    {"originalNetworkId": 4, "serviceId": 103, "serviceName": "ゼフBS3", "checked": False},
    {"originalNetworkId": 6, "serviceId": 255, "serviceName": "ゼフCS", "checked": True},
]


def stored_form(c):
    return {"intensity": 0, "channelRefId": (c["originalNetworkId"] << 16) | c["serviceId"],
            "freqency": 0, "phyNumber": 0, "threeDigitNumbr": c["serviceId"], "branchNumber": 0,
            "originalNetworkId": c["originalNetworkId"], "transportStreamId": 0,
            "serviceId": c["serviceId"], "serviceType": 1, "remoteControlKeyId": 0,
            "serviceName": c["serviceName"], "checked": c["checked"]}


def seeded_dictionary(c):
    return {"objectId": (c["originalNetworkId"] << 16) | c["serviceId"], "visible": c["checked"],
            "broadcastType": 2 if c["originalNetworkId"] == 4 else 3,
            "serviceId": c["serviceId"], "originalNetworkId": c["originalNetworkId"],
            "digitalNumber": c["serviceId"], "branchNumber": None,
            "serviceName": c["serviceName"]}


def strip(d):
    return {k: v for k, v in d.items() if k not in ("previewing", "previewPoint")}


def read_settings(settings):
    with open(os.path.join(settings, "settings.json"), encoding="utf-8") as f:
        return json.load(f)


def preset_tree(path):
    """The preset location tree as the table's rules build it (ISDB-Tmm rows pass every
    narrowing; distinct non-empty names in first-seen order; areas numbered over the tree)."""
    rows = preset_rows(path)

    def distinct(rs, key):
        out = []
        for r in rs:
            if r[key] and r[key] not in out:
                out.append(r[key])
        return out

    def narrow(rs, key, value):
        return [r for r in rs if r["onid"] == 0x200 or r[key] == value]

    counter = 0
    regions = []
    for region in distinct(rows, "region"):
        rr = narrow(rows, "region", region)
        prefectures = []
        for pref in distinct(rr, "prefecture"):
            pr = narrow(rr, "prefecture", pref)
            areas = []
            for area in distinct(pr, "area"):
                ar = narrow(pr, "area", area)
                codes = [r["areaCode"] for r in ar]
                code = next((c for c in codes if 10 <= c <= 62),
                            next((c for c in codes if 1 <= c <= 6), -1))
                channels = []
                for r in ar:
                    if r["onid"] in (4, 6, 7, 0x200) or r["onid"] is None:
                        continue
                    for sid, kind in ((r["sidA"], 1), (r["sidB"], 192)):
                        if sid:
                            channels.append({"objectId": (r["onid"] << 16) | sid,
                                             "serviceId": sid,
                                             "digitalNumber": three_digit(r["key"], sid),
                                             "serviceName": r["serviceName"] or None})
                areas.append({"presetAreaId": counter, "name": area, "code": code,
                              "channels": channels})
                counter += 1
            prefectures.append({"name": pref, "areas": areas})
        regions.append({"name": region, "prefectures": prefectures})
    return {"regions": regions}


def preset_rows(path):
    rows = []
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    for line in text.split("\r\n"):
        f = line.split(",")
        if len(f) < 14:
            continue
        def hexscan(s):
            m = re.match(r"[ \t\n\r]*(?:0[xX](?=[0-9a-fA-F]))?([0-9a-fA-F]+)", s)
            return int(m.group(1), 16) if m else None
        if not (hexscan(f[8]) or 0) and not (hexscan(f[9]) or 0):
            continue
        def dec(t):
            m = re.match(r"[ \t\n\r]*([+-]?[0-9]+)", t)
            return int(m.group(1)) if m else 0
        rows.append({"region": f[0], "prefecture": f[1], "area": f[2], "onid": hexscan(f[7]),
                     "sidA": hexscan(f[8]) or 0, "sidB": hexscan(f[9]) or 0, "key": dec(f[3]),
                     "areaCode": dec(f[10]), "serviceName": f[12]})
    return rows


def english_area_names():
    """Area code to its English reading, from the application's English table."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "app",
                        "resources", "locale", "en", "Localizable.plist")
    with open(path, "rb") as f:
        table = plistlib.load(f)
    return {int(k[len("Areacode_"):]): v for k, v in table.items() if k.startswith("Areacode_")}


def tree_as_sent(tree):
    """The tree as the bridge sends it: with each area's English reading where the English
    table has one, and a prefecture's where all its areas' readings share one name before
    their parentheses."""
    english = english_area_names()

    def area(a):
        out = {"presetAreaId": a["presetAreaId"], "name": a["name"]}
        if a["code"] in english:
            out["nameEn"] = english[a["code"]]
        return out

    def prefecture(p):
        areas = [area(a) for a in p["areas"]]
        out = {"name": p["name"], "areas": areas}
        bases = {a["nameEn"].split(" (")[0] if "nameEn" in a else None for a in areas}
        if len(bases) == 1 and None not in bases:
            out["nameEn"] = bases.pop()
        return out

    return {"regions": [{"name": r["name"], "prefectures": [prefecture(p) for p in r["prefectures"]]}
                        for r in tree["regions"]]}


def location_of(code):
    if 10 <= code <= 23:
        return code - 9
    if 24 <= code <= 58:
        return code - 8
    if 59 <= code <= 62:
        return code - 7
    return -1


# ---- the runs


async def scan_run(config, settings):
    """A scan of the page's type 2 (terrestrial for the model) to its end, then a second scan
    refused while one runs and the running one stopped."""
    bridge = BridgeRun(config, settings)
    page = await Page.open(bridge)
    reply, _, _ = await page.request("reqStartChannelScan", {"broadcastType": 2})
    check(reply["ApiName"] == "resStartChannelScan" and reply["Result"] == "success" and
          reply["Data"] == "0", "scan start: %s" % reply)
    _, _, last = await page.event("repChannelScanState", timeout=600,
                                  predicate=lambda e: e["Data"]["state"] != 2)
    check(last["Data"]["state"] == 4, "scan end: %s" % last)
    states = [e for _, e in page.events if e["ApiName"] == "repChannelScanState"]
    progress = [e["Data"]["progress"] for e in states[:-1]]
    check(progress and all(e["Data"]["state"] == 2 for e in states[:-1]), "scan states")
    check(all(e["Data"]["currentBroadcastType"] == 2 for e in states), "page's type reported")
    check(progress == sorted(progress) and progress[-1] > progress[0], "progress rises %s" % progress)
    check(0 <= progress[0] and progress[-1] <= 100, "progress in percent")
    print("scan: %d progress events, %.1f..%.1f, state 4" % (len(progress), progress[0],
                                                               progress[-1]), flush=True)

    # A second start while a scan runs is refused (state 1); the page stops the running one.
    after = len(page.events)
    reply, _, _ = await page.request("reqStartChannelScan", {"broadcastType": 1})
    check(reply["Result"] == "success", "second scan start")
    await page.event("repChannelScanState", after=after, predicate=lambda e: e["Data"]["state"] == 2)
    after = len(page.events)
    reply, _, _ = await page.request("reqStartChannelScan", {"broadcastType": 1})
    check(reply["Result"] == "failure" and reply["Data"] == "0", "start while scanning: %s" % reply)
    await page.event("repChannelScanState", after=after, predicate=lambda e: e["Data"]["state"] == 1)
    after = len(page.events)
    reply, _, _ = await page.request("reqStopChannelScan")
    check(reply["ApiName"] == "resStartChannelScan" and reply["Result"] == "success", "stop")
    await page.event("repChannelScanState", after=after, predicate=lambda e: e["Data"]["state"] == 3)
    await asyncio.sleep(1)
    threes = [e for _, e in page.events[after:] if e["ApiName"] == "repChannelScanState" and
              e["Data"]["state"] == 3]
    check(len(threes) == 1, "one cancel event")
    print("scan: second start refused (state 1), stop cancels (state 3)", flush=True)
    await page.close()
    status = bridge.quit()
    check(status == 0, "exit status %d: %s" % (status, "".join(bridge.stderr[-30:])))
    return bridge, page


async def lists_run(config, settings):
    """Lists, preview points, selection, captions, audio, antenna, platform, visibility."""
    stations = config["stations"]
    bridge = BridgeRun(config, settings, ["--guide-host", config["guideHost"], "--guide-key",
                                          config["guideKey"], "--ca", config["ca"]])
    page = await Page.open(bridge)
    terrestrial = expected_channels(stations)
    full = [c for c in terrestrial if c["broadcastType"] == 1]
    seg = [c for c in terrestrial if c["broadcastType"] == 6]
    bs = [seeded_dictionary(c) for c in SEEDED if c["originalNetworkId"] == 4 and c["checked"]]
    cs = [seeded_dictionary(c) for c in SEEDED if c["originalNetworkId"] == 6 and c["checked"]]
    by_number = lambda cs_: sorted(cs_, key=lambda c: c["digitalNumber"])
    for type_, want in ((1, full), (6, seg), (255, terrestrial), (2, bs), (3, cs)):
        reply, _, _ = await page.request("reqServiceList", {"broadcastType": type_})
        check(reply["Result"] == "success", "list %d: %s" % (type_, reply))
        got = [strip(c) for c in reply["Data"]]
        check(by_number(got) == by_number(want), "list %d: %s != %s" % (type_, got, want))
        check(all(c["previewPoint"] == 0 for c in reply["Data"]), "list %d: no points" % type_)
    reply, _, _ = await page.request("reqServiceList", {"broadcastType": 4})
    check(reply["Result"] == "failure" and reply["Data"] == {"broadcastType": 4}, "type 4")
    print("lists: types 1, 6, 255, 2, 3 as generated and seeded; 4 refused", flush=True)

    # Preview points from the guide service's ranking (asked by the request, read on a later one).
    points = {}
    for _ in range(40):
        reply, _, _ = await page.request("reqServiceListWithPreviewPoint", {"broadcastType": 1})
        if reply["Result"] == "success":
            points = {c["serviceId"]: c["previewPoint"] for c in reply["Data"]}
            if any(points.values()):
                break
        await asyncio.sleep(0.25)
    check(points == {c["serviceId"]: config["ranking"].get(str(c["serviceId"]), 0) for c in full},
          "preview points %s" % points)
    print("lists: preview points %s" % points, flush=True)

    # The first-run state; service id 0 selects nothing and marks the setup done.
    reply, _, _ = await page.request("reqGetInitializeSettingState")
    check(reply["Data"] == {"isInitialize": 1}, "first run: %s" % reply)
    reply, _, _ = await page.request("reqSelectChannel", {"serviceId": 0, "originalNetworkId": 0})
    check(reply["Result"] == "success", "service 0")
    reply, _, _ = await page.request("reqGetInitializeSettingState")
    check(reply["Data"] == {"isInitialize": 0}, "setup done: %s" % reply)

    # Selection: the stick tunes, the channel alone is previewing, the events a second later.
    red = stations[0]
    data = {"serviceId": red["serviceId"], "originalNetworkId": red["networkId"],
            "fullscreen": False, "rect": {"left": 0, "right": 1280, "width": 1280, "height": 720}}
    reply, at, before = await page.request("reqSelectChannel", data)
    check(reply["Result"] == "success" and reply["Data"] == data, "select: %s" % reply)
    names = ["repUpdateCurrentProgramType", "repSubtitleInfoUpdate", "repTextSuperInfoUpdate",
             "repAudioInfoUpdate"]
    index = before
    for name in names:
        i, when, event = await page.event(name, after=index)
        check(when - at >= 0.9, "%s %.2f s after the reply" % (name, when - at))
        index = i + 1
    deadline = time.time() + 20
    while bridge.stick()["frequency"] != red["frequency"]:
        check(time.time() < deadline, "the stick tunes %d" % red["frequency"])
        await asyncio.sleep(0.2)
    reply, _, _ = await page.request("reqServiceList", {"broadcastType": 255})
    previewing = [c["serviceId"] for c in reply["Data"] if c["previewing"]]
    check(previewing == [red["serviceId"]], "previewing %s" % previewing)
    # An unknown service: failure, and what plays keeps playing.
    reply, _, _ = await page.request("reqSelectChannel", {"serviceId": 0x7777,
                                                          "originalNetworkId": red["networkId"]})
    check(reply["Result"] == "failure", "unknown service: %s" % reply)
    await asyncio.sleep(1)
    check(bridge.stick()["frequency"] == red["frequency"], "still tuned")
    reply, _, _ = await page.request("reqServiceList", {"broadcastType": 255})
    check([c["serviceId"] for c in reply["Data"] if c["previewing"]] == [red["serviceId"]],
          "still previewing")
    print("select: echoed, tuned %d, previewing, four events a second later; unknown refused"
          % red["frequency"], flush=True)

    # Captions and audio: the event before the reply.
    for api, data, event in (("reqSelectSubtitle", {"languageTag": 1}, "repSubtitleInfoUpdate"),
                             ("reqSelectAudio", {"componentTag": 1, "dualMono": 2},
                              "repAudioInfoUpdate")):
        reply, at, before = await page.request(api, data)
        check(reply["Result"] == "success", "%s: %s" % (api, reply))
        i, when, e = await page.event(event, after=before)
        check(when <= at, "%s before its reply" % event)
    reply, _, _ = await page.request("reqGetSubtitleInfo")
    check(reply["Data"][0]["select"] is True and reply["Data"][1]["select"] is False, "subtitle 1")
    reply, _, _ = await page.request("reqGetAudioInfo")
    check(reply["Data"][0]["select"] and reply["Data"][0]["dualMono"] == 2, "audio: %s" % reply)

    # Antenna level and platform information against the stick.
    stick = config["stick"]
    for _ in range(60):
        reply, _, _ = await page.request("reqGetAntennaLevel")
        if reply["Result"] == "success" and len(reply["Data"]) == 3:
            break
        await asyncio.sleep(0.25)
    level = stick["level"]
    check(reply["Data"] == [
        {"infoType": 0, "valueType": 2, "integerValue": None, "exponentialValue": None,
         "booleanValue": True},
        {"infoType": 3, "valueType": 0, "integerValue": level, "exponentialValue": None,
         "booleanValue": None},
        {"infoType": 16, "valueType": 0, "integerValue": max(0, min(100, 3 * level - 10)),
         "exponentialValue": None, "booleanValue": None}], "antenna: %s" % reply)
    v = stick["versionBytes"]
    firmware = (v[2] << 8) | v[3]
    reply, _, _ = await page.request("regGetPlatformInfo")
    info = reply["Data"][0]
    check(info["Model Name"] == stick["modelName"] and info["Serial Number"] ==
          stick["serialNumber"] and info["Firmware Version"] ==
          "%d.%d.%d" % (firmware >> 8, (firmware >> 4) & 0xF, firmware & 0xF), "platform %s" % info)
    print("antenna, platform: %s" % info, flush=True)

    # The guide's rows: the programmes on air at once, one per checked full-segment channel in
    # list order, named by the schedule cache (which knows no programme here) with its picture.
    reply, _, _ = await page.request("reqServiceList", {"broadcastType": 1})
    checked = [c["serviceId"] for c in reply["Data"] if c["visible"]]
    started = time.time()
    reply, _, _ = await page.request("reqCurrentProgramList", {"broadcastType": 1})
    took = time.time() - started
    check(reply["Result"] == "success" and took < 5, "programmes on air in %.1f s" % took)
    entries = reply["Data"]
    check([e["serviceInfo"]["serviceId"] for e in entries] == checked,
          "on air: %s" % [e["serviceInfo"]["serviceId"] for e in entries])
    for e in entries:
        check(e["objectId"] is None and isinstance(e["eventName"], str), "entry %s" % e)
        t = e["thumbnailInfo"]
        check(t is None or (t["mediaType"] == 0 and
                            base64.b64decode(t["thumbnail"])[:2] == b"\xff\xd8"),
              "picture of %s" % e["serviceInfo"]["serviceId"])
    check([e["serviceInfo"]["serviceId"] for e in entries if e["previewing"]] ==
          [red["serviceId"]], "on air: previewing")
    for api, data, result, want in (
            ("reqGetProgramList", {"broadcastType": 1, "dateSegment": 0}, "success", None),
            ("reqProgramInfo", {"objectId": 0x7777}, "failure", {"objectId": 0x7777}),
            ("reqCurrentRecordingProgramList", {"broadcastType": 1}, "success", []),
            ("reqGetReservationList", {"searchId": 1}, "success", []),
            ("reqProgramSearchConditions", None, "success", []),
            ("reqRegistProgramSearchCondition",
             {"key": "k", "genre": {"main": 255}, "broadcastType": 1, "keywords": []},
             "success", {"updateType": 1}),
            ("reqSearchProgramList", {"searchKey": "k"}, "success", None)):
        reply, _, _ = await page.request(api, data)
        check(reply["Result"] == result and isinstance(reply["Data"], (list, dict)) and
              (want is None or reply["Data"] == want), "%s: %s" % (api, reply))
    print("guide: %d programmes on air in %.2f s, lists, reference, reservations, search"
          % (len(entries), took), flush=True)

    # Visibility: the hidden channel reads false; the whole list is stored.
    blue = stations[1]
    hidden = (blue["networkId"] << 16) | blue["serviceId"]
    reply, _, _ = await page.request("reqSetServiceListVisibility",
                                     [{"objectId": hidden, "visible": False}])
    check(reply["Result"] == "success" and reply["Data"] == "0", "visibility")
    reply, _, _ = await page.request("reqServiceList", {"broadcastType": 1})
    check([c["visible"] for c in reply["Data"] if c["objectId"] == hidden] == [False], "hidden")
    await page.close()
    status = bridge.quit()
    check(status == 0, "exit status %d: %s" % (status, "".join(bridge.stderr[-30:])))
    stored = read_settings(settings)
    check(stored.get("UDKeyForSubtitleSetting") == 1, "subtitle stored")
    check(stored.get("UDKeyForMultiAudioEsSetting") == 1 and
          stored.get("UDKeyForDualMonoSetting") == 1, "audio stored")
    listed = stored["ChannelListWithAreaCode_%d" % AREA]
    ids = {c["channelRefId"]: c["checked"] for c in listed}
    check(ids.get(hidden) is False, "stored hidden")
    for c in SEEDED:
        check(((c["originalNetworkId"] << 16) | c["serviceId"]) in ids, "BS/CS kept %s" % c)
    check(len(listed) == len(terrestrial) + len(SEEDED), "whole list stored")
    print("visibility: stored whole, BS/CS kept", flush=True)
    return bridge, page


async def restart_run(config, settings):
    """A restart agrees; presets and locations; windows; the token nowhere; initialise."""
    bridge = BridgeRun(config, settings, ["--http-port", "0"])
    stations = config["stations"]
    blue = stations[1]
    hidden = (blue["networkId"] << 16) | blue["serviceId"]
    page = await Page.open(bridge)
    reply, _, _ = await page.request("reqServiceList", {"broadcastType": 1})
    check([c["visible"] for c in reply["Data"] if c["objectId"] == hidden] == [False],
          "hidden after a restart")
    reply, _, _ = await page.request("reqServiceList", {"broadcastType": 2})
    check(reply["Result"] == "success" and len(reply["Data"]) == 1, "BS after a restart")

    # Presets and locations against the table.
    # Without a guide service there is no ranking: the request's data with failure.
    reply, _, _ = await page.request("reqServiceListWithPreviewPoint", {"broadcastType": 1})
    check(reply["Result"] == "failure" and reply["Data"] == {"broadcastType": 1},
          "no guide service: %s" % reply)

    reply, _, _ = await page.request("reqGetPresetLocationTable")
    tree = preset_tree(config["presetTable"])
    check(reply["Data"] == tree_as_sent(tree), "preset table")
    areas = [a for r in tree["regions"] for p in r["prefectures"] for a in p["areas"]]
    last = areas[-1]["presetAreaId"]
    reply, _, _ = await page.request("reqSetPresetLocationId",
                                     {"presetLocationId": last + 1, "isSetPresetServiceList": False})
    check(reply["Result"] == "failure", "no such preset area")
    for a in areas:
        if a["code"] < 10 or not a["channels"]:
            reply, _, _ = await page.request(
                "reqSetPresetLocationId",
                {"presetLocationId": a["presetAreaId"], "isSetPresetServiceList": False})
            check((reply["Result"] == "success") == (a["code"] >= 1), "area %s" % a)
    # An area with a code and channels: its code, its location, its preset channels as the list.
    chosen = [a for a in areas if a["code"] >= 10 and a["channels"]][-1]
    reply, _, _ = await page.request("reqSetPresetLocationId",
                                     {"presetLocationId": chosen["presetAreaId"],
                                      "isSetPresetServiceList": True})
    check(reply["Result"] == "success", "preset area %s" % chosen["name"])
    reply, _, _ = await page.request("reqGetPresetLocationId")
    check(reply["Data"] == {"presetLocationId": chosen["presetAreaId"]}, "preset id back")
    reply, _, _ = await page.request("reqGetLocation")
    check(reply["Data"] == {"Data": location_of(chosen["code"])}, "location of area code")
    reply, _, _ = await page.request("reqServiceList", {"broadcastType": 255})
    got = sorted((c["objectId"], c["digitalNumber"], c["serviceName"]) for c in reply["Data"])
    want = sorted((c["objectId"], c["digitalNumber"], c["serviceName"]) for c in chosen["channels"])
    check(got == want, "preset channels %s != %s" % (got, want))
    for location, area in ((14, 23), (15, 23)):
        reply, _, _ = await page.request("reqSetLocation", {"locationId": location})
        check(reply["Result"] == "success", "location %d" % location)
        reply, _, _ = await page.request("reqGetLocation")
        check(reply["Data"] == {"Data": 14}, "location back: %s" % reply)
    for location in (0, 56):
        reply, _, _ = await page.request("reqSetLocation", {"locationId": location})
        check(reply["Result"] == "failure", "location %d refused" % location)
    print("presets: %d areas as the table; locations 14, 15 -> 23 -> 14" % (last + 1), flush=True)

    # The pages over HTTP, only from their folders; the WebSocket only for their origin.
    base = "http://127.0.0.1:%d" % bridge.http
    with urllib.request.urlopen(base + "/html_melk/setting/index.html") as r:
        check(r.status == 200 and r.headers["Content-Type"].startswith("text/html"), "a page")
    for path, code in (("/Constants.plist", 404), ("/html_melk/../Constants.plist", 400),
                       ("/html_melk/%2e%2e/Constants.plist", 400), ("/html/nothing.html", 404)):
        try:
            urllib.request.urlopen(base + path)
            fail("%s served" % path)
        except urllib.error.HTTPError as e:
            check(e.code == code, "%s: %d" % (path, e.code))
    other = await Page.open(bridge, origin=base)
    await other.close()
    try:
        await websockets.connect(bridge.url, origin="http://127.0.0.1:1", open_timeout=10)
        fail("another origin opened the WebSocket")
    except websockets.exceptions.InvalidStatusCode as e:
        check(e.status_code == 403, "other origin: %d" % e.status_code)
    print("pages: served from their folders; the WebSocket only for their origin", flush=True)

    # Windows: the reply, then the stand-in's line.
    for data, lines in (({"windowType": 4}, [{"ui": "showManagementWindow"},
                                             {"ui": "showWindow", "windowType": 4}]),
                        ({"windowType": 8}, [{"ui": "showWindow", "windowType": 8}])):
        reply, _, _ = await page.request("reqShowWindow", data)
        check(reply["Data"] == data and reply["Result"] == "success", "show window")
        for want in lines:
            bridge.line(lambda l: l == want)
    reply, _, before = await page.request("reqToggleWindow", {"windowType": 12})
    bridge.line(lambda l: l == {"ui": "toggleWindow", "windowType": 12})
    reply, _, before = await page.request("reqFullScreen")
    check(reply["Data"] == "0", "full screen")
    bridge.line(lambda l: l.get("ui") == "fullScreen" and l["fullscreen"] is True)
    await page.event("repPreviewWindowSizeChanging", after=before)
    before = len(page.events)
    bridge.command("fullscreen")
    await page.event("repPreviewWindowSizeChanging", after=before)
    print("windows: replies, then the stand-in's lines; full screen events", flush=True)

    # Initialise: "0", then the close; only the consent keys are left.
    reply, _, _ = await page.request("reqSetCognitiveSetting", {"isSendBehaviorHistory": True})
    check(reply["Result"] == "success", "consent")
    reply, _, _ = await page.request("reqInitializeSetting")
    check(reply["Data"] == "0" and reply["Result"] == "success", "initialise: %s" % reply)
    bridge.line(lambda l: l == {"ui": "initialize"})
    check(bridge.wait() == 0, "exit 0 after initialise")
    stored = read_settings(settings)
    check(stored and all(k.startswith("Persistent+") for k in stored), "left: %s" % list(stored))
    check(stored.get("Persistent+IsEnabledCollectLog") is True, "consent kept")
    try:
        await page.close()
    except Exception:
        pass
    print("initialise: only %s left, exit 0" % sorted(stored), flush=True)
    return bridge, page


def token_nowhere(bridge, pages):
    texts = [l for l in bridge.all_lines if not l.startswith("port ")] + bridge.stderr
    for page in pages:
        texts += page.messages
    for t in texts:
        check(bridge.token not in t, "the token in: %s" % t.replace(bridge.token, "<token>")[:300])


async def main(config):
    work = config["workDir"]
    settings = os.path.join(work, "settings")
    os.makedirs(settings, exist_ok=True)
    first, page = await scan_run(config, settings)
    token_nowhere(first, [page])
    # The stored list of the area gets BS and CS channels beside the scanned ones.
    stored = read_settings(settings)
    key = "ChannelListWithAreaCode_%d" % AREA
    check(key in stored, "scan stored under area %d" % AREA)
    scanned = {c["channelRefId"] for c in stored[key]}
    want = {c["objectId"] for c in expected_channels(config["stations"])}
    check(scanned == want, "scanned %s != generated %s" % (sorted(scanned), sorted(want)))
    stored[key] += [stored_form(c) for c in SEEDED]
    with open(os.path.join(settings, "settings.json"), "w", encoding="utf-8") as f:
        json.dump(stored, f, ensure_ascii=False)
    second, page = await lists_run(config, settings)
    token_nowhere(second, [page])
    third, page = await restart_run(config, settings)
    token_nowhere(third, [page])
    print("ok", flush=True)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        asyncio.run(main(json.load(f)))
