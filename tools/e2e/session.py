#!/usr/bin/env python3
"""A user's session with zeph-mobile on generated stations, checked from the outside.

Everything runs on the session's own: an X server (Xvfb, xcb), settings, data and runtime
folders, a PulseAudio server whose null sink takes the sound (its monitor recorded with
parecord), a loopback HTTPS server standing for the telemetry host (every connection logged)
and tuner-sim with --log and --control. The user works by keys first; clicks go where a user
clicks: the pages' buttons where the screen shows them (their places read from the page through
Qt WebEngine's remote debugging), the menu bar's titles where they are drawn, an alert's button
by the alert's place. Screenshots (import) are checked by region: the picture's colour, its bar
code, the caption band, windows by their titles.

usage: session.py --build DIR [--stations DIR] [--artifacts DIR] [--lang L] [--no-make]
Each check is printed as "ok" or "FAILED". Exit status 0 when no check failed.
"""
import argparse
import calendar
import json
import math
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools", "testsupport"))
sys.path.insert(0, os.path.join(TOP, "tools", "tsgen"))
import devtools  # noqa: E402
import station_set  # noqa: E402
import tones  # noqa: E402
from screen import Desktop, Failed, near, rgb  # noqa: E402

RATE = 48000


class Abort(Exception):
    """A step that cannot go on: the session stops there."""


def log(*a):
    print(*a, flush=True)


# --- Sound ----------------------------------------------------------------------------------

class Monitor:
    """The null sink's monitor, recorded from the session's start (mono, 16 bits, 48 kHz)."""

    def __init__(self, path, env):
        self.path = path
        self.proc = subprocess.Popen(
            ["parecord", "--device=e2e.monitor", "--raw", "--format=s16le", "--rate=48000",
             "--channels=1", "--latency-msec=20", path], env=env)
        self.t0 = time.monotonic()

    def samples(self, start, seconds):
        """Samples of the span that began at the monotonic time start."""
        first = int((start - self.t0) * RATE)
        count = int(seconds * RATE)
        with open(self.path, "rb") as f:
            f.seek(max(first, 0) * 2)
            data = f.read(count * 2)
        return [v / 32768.0 for v in struct.unpack("<%dh" % (len(data) // 2), data)]

    def tone(self, start, seconds, candidates):
        """The loudest of the candidate tones over the span (None when silent), and the level."""
        s = self.samples(start, seconds)
        rms = math.sqrt(sum(x * x for x in s) / len(s)) if s else 0.0
        if rms < 0.005:
            return None, rms
        # Blocks of 100 ms without the beeps (1 kHz), the rest the station's tone.
        powers = {f: 0.0 for f in candidates}
        block = RATE // 10
        for i in range(0, len(s) - block + 1, block):
            b = s[i:i + block:2]
            for f in candidates:
                powers[f] += goertzel_decimated(b, f)
        best = max(powers, key=powers.get)
        return best, rms

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


def goertzel_decimated(samples, freq):
    """goertzel on every second sample (24 kHz is plenty below 1 kHz)."""
    return tones.goertzel(samples, freq, RATE / 2) / max(len(samples), 1) ** 2


# --- The telemetry host ---------------------------------------------------------------------

class TelemetryServer:
    """HTTPS on 127.0.0.1 with a certificate of its own; every connection logged."""

    def __init__(self, folder, log_path):
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.log_path = log_path
        self.connections = []
        open(log_path, "w").close()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, peer = self.sock.accept()
            except OSError:
                return
            entry = {"time": time.time(), "peer": peer[1]}
            try:
                conn.settimeout(5)
                tls = self.context.wrap_socket(conn, server_side=True)
                entry["request"] = tls.recv(4096).decode("latin-1").split("\r\n")[0]
                tls.sendall(b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")
                tls.close()
            except (OSError, ssl.SSLError) as e:
                entry["error"] = str(e)
                conn.close()
            self.connections.append(entry)
            with open(self.log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def stop(self):
        self.sock.close()


# --- The session ----------------------------------------------------------------------------

class Session:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.join(args.build, "bin")
        self.art = args.artifacts
        shutil.rmtree(self.art, ignore_errors=True)
        os.makedirs(self.art)
        self.tmp = tempfile.mkdtemp(prefix="zeph-e2e-")
        self.procs = []  # (name, Popen), stopped in reverse order
        self.failures = []
        self.step = 0
        self.shots = 0
        with open(os.path.join(args.stations, "stations.json")) as f:
            self.set = json.load(f)
        self.stations = self.set["stations"]
        self.devtools_port = devtools.free_port()

    # Checks and records.
    def check(self, ok, what, detail=""):
        text = what + (": " + detail if detail else "")
        log(("ok     " if ok else "FAILED ") + text)
        if not ok:
            self.failures.append(text)
        return ok

    def begin(self, step, what):
        self.step = step
        log("\n== step %d: %s" % (step, what))

    def started(self, name, proc):
        self.procs.append((name, proc))
        log("session: %s is process %d" % (name, proc.pid))
        return proc

    def stop_all(self):
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    log("session: %s did not stop; killed" % name)
                    proc.kill()
                    proc.wait()

    # The environment.
    def start(self):
        t = self.tmp
        for d in ("config", "data", "cache", "runtime", "home"):
            os.makedirs(os.path.join(t, d))
        os.chmod(os.path.join(t, "runtime"), 0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_MESSAGES",
                            "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(XDG_CONFIG_HOME=os.path.join(t, "config"), XDG_DATA_HOME=os.path.join(t, "data"),
                   XDG_CACHE_HOME=os.path.join(t, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(t, "runtime"), HOME=os.path.join(t, "home"),
                   QT_QPA_PLATFORM="xcb", LANG=self.args.lang,
                   # The pages read as the user's browser shows them (step 6).
                   QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:%d" % self.devtools_port,
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(t, "runtime", "no-bus"))
        self.env = env
        # The session's own tools read the titles as UTF-8 whatever the application's language.
        self.tool_env = dict(env, LANG="C.UTF-8")

        # The X server.
        rfd, wfd = os.pipe()
        # -noreset: zeph-play connects after the application, the last client, has quit; a
        # server resetting then (with GLX) now and then never answered its connection.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x720x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(wfd,),
                                stderr=open(os.path.join(self.art, "xvfb.log"), "w"))
        os.close(wfd)
        self.started("Xvfb", xvfb)
        # The number and its newline may come apart: read up to the newline.
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(rfd, 64)
            if not chunk:
                break
            display += chunk
        display = display.decode().strip()
        os.close(rfd)
        if not display:
            raise Abort("the X server did not start")
        env["DISPLAY"] = self.tool_env["DISPLAY"] = ":" + display

        # The sound server with its null sink.
        pulse = subprocess.Popen(
            # Without shared memory: the server aborted now and then importing a client's
            # shared block (memblock_replace_import), and every later sound check failed.
            ["pulseaudio", "-n", "--daemonize=no", "--disable-shm=yes", "--exit-idle-time=-1",
             "--disallow-exit",
             "--use-pid-file=no", "--log-target=stderr", "-L", "module-native-protocol-unix",
             "-L", "module-null-sink sink_name=e2e rate=48000"],
            env=env, stderr=open(os.path.join(self.art, "pulseaudio.log"), "w"))
        self.started("pulseaudio", pulse)
        for _ in range(100):
            if subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        subprocess.run(["pactl", "set-default-sink", "e2e"], env=env, check=True)
        self.monitor = Monitor(os.path.join(self.art, "sound.raw"), env)
        self.started("parecord", self.monitor.proc)

        # The telemetry host, named in the settings with a key.
        self.telemetry = TelemetryServer(t, os.path.join(self.art, "telemetry.log"))
        self.ud("set-string", "TelemetryEndpointHost", "127.0.0.1:%d" % self.telemetry.port)
        self.ud("set-string", "TelemetrySigningKey", "e2e-session-key")

        # The stick.
        self.fifo = os.path.join(t, "control")
        self.sim_log = os.path.join(self.art, "tuner-sim.commands")
        self.sim_out = os.path.join(self.art, "tuner-sim.out")
        cmd = [os.path.join(self.bin, "tuner-sim"), "--port", "0", "--keep", "--live-clock",
               "--bitrate", str(self.set.get("bitrate", 17000000)), "--log", self.sim_log,
               "--control", self.fifo]
        for s in self.stations:
            cmd += ["--station", "%d=%s" % (s["frequency"],
                                            os.path.join(self.args.stations, s["file"]))]
        self.sim = self.started("tuner-sim", subprocess.Popen(cmd, stdout=open(self.sim_out, "w"),
                                                              stderr=subprocess.STDOUT))
        port = None
        for _ in range(100):
            m = re.search(r":(\d+)\D*$", open(self.sim_out).readline())
            if m:
                port = m.group(1)
                break
            time.sleep(0.1)
        if not port:
            raise Abort("tuner-sim did not start")
        self.sim_port = int(port)

        # The pages' server on a port of the session's own.
        self.page_port = devtools.free_port()
        self.app_log = os.path.join(self.art, "zeph-mobile.log")
        self.app = self.started("zeph-mobile", subprocess.Popen(
            [os.path.join(self.bin, "zeph-mobile"), "--tuner-sim-port", port, "--page-port",
             str(self.page_port)], env=env,
            stdout=open(self.app_log, "w"), stderr=subprocess.STDOUT))
        self.desk = Desktop(self.tool_env, self.tmp, app=self.app,
                            devtools_port=self.devtools_port)

    def ud(self, *args):
        r = subprocess.run([os.path.join(self.bin, "ud"), "--config-home",
                            os.path.join(self.tmp, "config")] + list(args),
                           capture_output=True, text=True)
        return r.stdout.strip() if r.returncode == 0 else None

    def control(self, line):
        fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        os.write(fd, (line + "\n").encode())
        os.close(fd)
        log("session: tuner-sim told \"%s\"" % line)

    # The X side: the session's desktop (screen.py).
    def x(self, *args, check=False):
        return self.desk.x(*args, check=check)

    def alive(self):
        self.desk.alive()

    def all_windows(self):
        return self.desk.all_windows()

    def windows(self, name="."):
        return self.desk.windows(name)

    def window(self, title, seconds=30):
        """The visible window with that title, waited for: (x, y, width, height)."""
        try:
            return self.desk.window(title, seconds)
        except Failed as e:
            if e.shot:
                shutil.copy(e.shot.path, os.path.join(self.art, "%02d-s%d-no-window.png"
                                                      % (self.shots + 1, self.step)))
                self.shots += 1
            raise Abort(str(e))

    def key(self, *keys, delay=0.15):
        self.desk.key(*keys, delay=delay)

    def click(self, x, y):
        self.desk.click(x, y)

    def grab(self, path):
        return self.desk.grab(path)

    def shot(self, name, what):
        self.shots += 1
        path = os.path.join(self.art, "%02d-s%d-%s.png" % (self.shots, self.step, name))
        s = self.grab(path)
        log("%s: %s" % (path, what))
        return s

    def await_shot(self, name, what, test, seconds, point=None):
        """Screenshots until test(shot) holds; the last one kept. The pointer waits at point."""
        s, ok = self.desk.await_screen(test, seconds, point)
        return self.shot(name, what), ok

    # The main window's picture.
    def video_box(self, s, colour):
        """The picture's area in the main window: where its colour is (None when it is not)."""
        return s.box_of(colour, tol=48, step=6,
                        region=(self.main[0], self.main[1], self.main[0] + self.main[2],
                                self.main[1] + self.main[3]))

    def shows(self, colour, min_area=0.25):
        """A test: the station's colour fills a good part of the main window (that share of its
        pixels; the picture's box alone would grow from a few scattered pixels)."""
        x, y, w, h = self.main
        region = (x, y, x + w, y + h)
        samples = len(range(x, x + w, 8)) * len(range(y, y + h, 8))

        def test(s):
            return s.count(lambda p: near(p, colour, 48), region, 8) >= min_area * samples
        return test

    def toolbar_fades(self, colour):
        """The player page's toolbar shows when the pointer moves and fades with the native
        controls: 3 s after the pointer's last move the picture (the station's colour) shows
        where the toolbar lies, below the bar code of the picture's top quarter."""
        x, y, w, h = self.main
        self.x("mousemove", x + w // 2 + 10, y + h // 2 + 10)
        self.x("mousemove", x + w // 2, y + h // 2)
        # Under load the page shows the controls late: the pointer moves on while it is read.
        opacity, shown = self.desk.await_page(
            "/preview/", "getComputedStyle(document.querySelector('#toolbar')).opacity",
            lambda v: v == "1", 10, (x + w // 2, y + h // 2))
        self.check(shown, "the player page's toolbar shows when the pointer moves (its opacity "
                   "read last: %r)" % (opacity,))
        box = self.desk.element_box("/preview/", "#toolbar", "Zeph Mobile")
        if not box:
            self.check(False, "the toolbar's place in the page")
            return
        time.sleep(3)
        found = {}

        def faded(shot):
            # Where the toolbar lies, within the picture (below its bar code): the station's
            # colour. The white flash every 5 s hides it for a few pictures: read again.
            video = self.video_box(shot, colour)
            if not video:
                return False
            region = (int(box[0]), int(max(box[1], video[1] + 4)), int(box[2]),
                      int(min(box[3], video[3])))
            points = [(px, py) for py in range(region[1], region[3], 6)
                      for px in range(region[0], region[2], 6)]
            seen = sum(1 for px, py in points if near(shot.at(px, py), colour, 48))
            found["detail"] = "%d of %d points the station's colour in %s" % (
                seen, len(points), region)
            return bool(points) and seen >= 0.95 * len(points)
        _, ok = self.await_shot("toolbar-faded", "3 s after the pointer's last move: the picture "
                                "where the player page's toolbar lies", faded, 2)
        self.check(ok, "the toolbar faded: the picture shows where it lies 3 s after the last "
                   "move", found.get("detail", ""))

    def bar_code(self, s, colour):
        """The picture number read from the bar code at the picture's top (blocks the player
        page's buttons cover read as 0), or None without the picture."""
        b = self.video_box(s, colour)
        if not b:
            return None
        width = b[2] - b[0]
        y = max(b[1] - 12, 0)
        n = 0
        for bit in range(16):
            px = s.at(b[0] + (bit + 0.5) * width / 16, y)
            white = sum(px) > 3 * 170 and max(px) - min(px) < 40
            n = n * 2 + (1 if white else 0)
        return n

    def tone_of(self, seconds, candidates, settle=0.5):
        time.sleep(settle)
        start = time.monotonic()
        time.sleep(seconds)
        return self.monitor.tone(start, seconds, candidates)

    # ------------------------------------------------------------------------------------
    def run(self):
        st = self.stations
        all_tones = sorted({t for s in st for t in s["tones"]})

        self.begin(1, "starts with empty settings: the first-run window")
        x, y, w, h = self.window("かんたん接続設定", 90)
        self.first = (x, y, w, h)
        page_y = y + h - 600  # the page fills the window's last 600 pixels, below its menu bar
        self.x("mousemove", x + w // 2, y + h - 20)
        shot, ok = self.await_shot(
            "first-run", "the first-run window with the initial-setting page",
            lambda s: s.at(x + w // 2, y + h - 20)[0] < 60 and s.at(x + w // 2, y + h - 20)[2] < 80,
            60, point=(x + w // 2, y + h - 20))
        self.check(ok, "the first-run window shows its initial-setting page")
        if not ok:
            raise Abort("the initial-setting page did not load")

        self.begin(2, "consent off, the area, a scan, automatic reception, finish")
        self.key("Tab", "Down", "Tab", "Return")
        time.sleep(1)
        self.key("Tab", "Home", "Down", "Down", "Tab")
        self.shot("area", "the area: Kanto, Tokyo")
        self.key("Tab", "Tab", "Tab", "Return")
        time.sleep(1)
        self.key("Tab", "Return")
        shot, ok = self.await_shot(
            "scan", "the scan at 100 % with its Next button lit",
            lambda s: s.at(x + 744, page_y + 389)[2] > 200 and s.at(x + 744, page_y + 389)[0] < 140,
            240)
        self.check(ok, "the scan reaches its end")
        if not ok:
            raise Abort("the scan did not end")
        self.key("Tab", "Tab", "Return")
        self.shot("channels", "the channels found")
        for _ in range(2 * len(st) + 2):
            self.key("Tab", delay=0.05)
        self.key("Return")
        time.sleep(1)
        self.key("Tab", "space")
        self.shot("reception-mode", "the reception mode: automatic")
        self.key("Tab", "Tab", "Return")
        self.shot("finish", "the last step")
        self.key("Tab", "Tab", "Return")
        limit = time.monotonic() + 15
        while self.windows("^かんたん接続設定$") and time.monotonic() < limit:
            time.sleep(0.2)
        self.check(not self.windows("^かんたん接続設定$"), "the first-run window closes")
        done = self.ud("get-bool", "EasySettingIsDone")
        self.check(done in ("true", "YES"), "settings: EasySettingIsDone", str(done))
        channels = self.ud("get-object", "ChannelListWithAreaCode_%d" % self.set["area"]) or ""
        names = [s["name"] for s in st]
        self.check(all(n in channels for n in names), "settings: the stations' channels",
                   ", ".join(n for n in names if n not in channels) or "all found")

        self.begin(3, "watches the first station")
        self.main = self.window("Zeph Mobile", 30)
        self.x("mousemove", self.main[0] + self.main[2] // 2, self.main[1] + self.main[3] // 2)
        c1 = rgb(st[0]["colours"][0])
        shot, ok = self.await_shot("live", "the first station", self.shows(c1), 30)
        self.check(ok, "the first station's colour", str(self.video_box(shot, c1)))
        tone, level = self.tone_of(3, all_tones)
        self.check(tone == st[0]["tones"][0], "the first station's tone",
                   "%s Hz, rms %.3f" % (tone, level))
        self.toolbar_fades(c1)
        # Captions on (the settings menu's captions, first language): a statement each second,
        # text pixels in the picture's lower part.
        self.menu(3, 3, 1, "captions-on", "the settings menu: captions, first language")
        both = [c1, rgb(st[0]["colours"][1])]
        self.check(self.caption_seen(both, 5), "the caption band has text")
        # The signal is good: the full-segment service stays. The white flash every 5 s hides
        # the picture's colour for a few pictures: read again for up to 2 s.
        shot, stays = self.await_shot("still-full-segment", "the first station 15 s on, the signal "
                                      "good", self.shows(c1), 2)
        self.check(stays, "the full-segment service stays while the signal is good",
                   "the one-segment service shows" if self.shows(both[1])(shot) else "")
        self.menu(3, 3, 0, "captions-off", "the settings menu: captions, none")
        self.check(not self.caption_seen(both, 4), "no caption text once captions are off")

        self.begin(4, "the second station by its number, the third from the channel menu")
        self.key("ctrl+t")
        time.sleep(0.5)
        self.shot("channel-entry", "the channel entry")
        self.key(*str(st[1]["key"] * 10 + 1).zfill(3), "Return")
        self.watch(1, 0, "second-station", 20)
        # The channel menu's terrestrial list: "name (channel)" items, the third station's.
        self.menu(2, 0, 2, "channel-menu", "the channel menu's terrestrial channels")
        self.watch(2, 0, "third-station", 20)

        self.begin(5, "the signal weakens, then comes back")
        self.control("signal 100 10")
        self.watch(2, 1, "weak-signal", 40)
        self.control("signal 250 60")
        self.watch(2, 0, "signal-back", 40)

        self.begin(6, "the guide from the player page")
        self.page_button("more")
        self.shot("more-panel", "the player page's other windows")
        self.page_button("guide")
        mx, my, mw, mh = self.window("番組表・録画リスト", 30)
        time.sleep(3)
        self.guide_checks(mx, my, mw, mh)
        self.main_window_front()

        self.begin(7, "records 20 s from the live display, stops it")
        self.page_button("record")
        self.shot("record-panel", "the player page's record panel")
        self.page_button("record-this")
        rec_start = time.monotonic()
        self.check(bool(self.recordings(0)), "a recording file once recording starts")
        time.sleep(2)
        self.shot("recording", "recording")
        time.sleep(max(0, 20 - (time.monotonic() - rec_start)))
        self.shot("recording-20s", "20 s recorded")
        # Stopped from the record list (its row's stop button), confirmed by keys.
        self.page_button("more")
        self.page_button("record-list")
        self.window("番組表・録画リスト", 30)
        time.sleep(3)
        self.shot("record-list-recording", "the record list with the recording")
        self.record_list_button("#stop-recording")
        recorded = time.monotonic() - rec_start
        time.sleep(1)
        self.shot("stopped", "the recording stopped (%.1f s after its start)" % recorded)
        recs = self.recordings()
        self.check(bool(recs), "recording files in the folder", ", ".join(recs))
        if recs:
            self.recording = max(recs, key=os.path.getsize)
            kinds, dur = probe(self.recording)
            self.check("audio" in kinds and "video" in kinds, "ffprobe: video and audio",
                       ",".join(kinds))
            # 20 s, and the time the user took to stop it from the record list.
            self.check(abs(dur - recorded) <= 2, "ffprobe: the time recorded +- 2 s",
                       "%.2f s of %.2f s" % (dur, recorded))
            shutil.copy(self.recording, os.path.join(self.art, "recording.ts"))

        self.begin(8, "the record list, the recording played")
        self.record_list_button("#play")
        time.sleep(1)
        self.main_window_front()
        self.watch(2, 0, "playing", 20)

        self.begin(9, "pauses, seeks to the middle, resumes")
        x, y, w, h = self.main
        time.sleep(4)  # the programme banner over the bar code goes
        self.page_button("pause")
        time.sleep(1.5)
        a = self.shot("paused", "the recording paused")
        time.sleep(1.5)
        b = self.shot("still-paused", "1.5 s later")
        colour = rgb(st[2]["colours"][0])
        band = lambda s: [s.at(x + w * (i + 0.5) / 16, y + 30) for i in range(12)]
        self.check(band(a) == band(b) and self.bar_code(a, colour) is not None,
                   "the bar code stands still while paused")
        tone, level = self.tone_of(1.5, all_tones, settle=0)
        self.check(tone is None, "no sound while paused", "rms %.3f" % level)
        length = probe(self.recording)[1] if getattr(self, "recording", None) else 0
        middle = expected_picture(self.recording, length / 2) if length else None
        # The seek bar's middle.
        self.page_button("seek")
        time.sleep(2)
        # The white flash every 5 s hides the picture's colour for a few pictures: read again.
        limit = time.monotonic() + 3
        while True:
            c = self.shot("sought", "sought to the middle (picture %s of the recording's middle)"
                          % middle)
            seen = self.bar_code(c, colour)
            if seen is not None or time.monotonic() > limit:
                break
            time.sleep(0.3)
        self.check(middle is not None and seen is not None and abs(seen - middle) <= 90,
                   "the picture near the recording's middle", "%s, the middle's %s" % (seen, middle))
        time.sleep(1)
        d = self.grab(os.path.join(self.tmp, "probe.png"))
        moving = self.bar_code(d, colour) != seen
        log("session: after the seek the picture %s" % ("moves" if moving else "stands"))
        if not moving:
            self.page_button("pause")
        time.sleep(1)
        e = self.shot("resumed", "resumed")
        time.sleep(1)
        f = self.grab(os.path.join(self.tmp, "probe.png"))
        self.check(self.bar_code(e, colour) != self.bar_code(f, colour),
                   "the picture moves once resumed")
        tone, level = self.tone_of(3, all_tones, settle=0)
        self.check(tone == st[2]["tones"][0], "sound back once resumed",
                   "%s Hz, rms %.3f" % (tone, level))


        self.begin(10, "quits while recording, stops it, quits")
        self.page_button("stop")  # playback's stop: live television again
        time.sleep(3)
        self.page_button("record")
        self.page_button("record-this")
        time.sleep(3)
        self.x("mousemove", x + w // 3, y + h // 2)
        before = self.all_windows()
        self.key("ctrl+q")
        time.sleep(2)
        alerts = [wid for wid in self.all_windows() if wid not in before]
        self.shot("quit-refused", "Ctrl+Q while recording: the refusal")
        self.check(self.app.poll() is None and bool(alerts), "the quit refused while recording",
                   "%d new window(s)" % len(alerts))
        # The alert's button (OK, at its lower right corner), clicked.
        for wid in alerts:
            g = dict(re.findall(r"(\w+)=(\d+)", self.x("getwindowgeometry", "--shell", wid)))
            if int(g.get("WIDTH", 0)) > 100 and int(g.get("HEIGHT", 0)) > 50:
                self.click(int(g["X"]) + int(g["WIDTH"]) - 51, int(g["Y"]) + int(g["HEIGHT"]) - 24)
        time.sleep(1)
        self.check(self.app.poll() is None and not (set(alerts) & self.all_windows()),
                   "the refusal closed, zeph-mobile still runs")
        self.page_button("record-stop")
        time.sleep(2)
        self.shot("recording-stopped", "the second recording stopped from the record panel")
        # The newest recording's stream (its index is written again at the stop).
        files = self.recordings(0)
        newest = max([f for f in files if f.endswith(".bin")] or files, key=os.path.getmtime)
        size = os.path.getsize(newest)
        time.sleep(2)
        stopped = os.path.getsize(newest) == size
        self.check(stopped, "the player page's stop ends the recording",
                   "%s: %d then %d bytes" % (os.path.basename(newest), size,
                                             os.path.getsize(newest)))
        if not stopped:
            # Stopped from the record list instead (its newest row, selected first).
            self.page_button("more")
            self.page_button("record-list")
            self.window("番組表・録画リスト", 30)
            time.sleep(3)
            self.record_list_button("#stop-recording")
            time.sleep(2)
            self.shot("record-list-stop", "the second recording stopped from the record list")
            size = os.path.getsize(newest)
            time.sleep(2)
            self.check(os.path.getsize(newest) == size, "the second recording stopped",
                       "%d then %d bytes" % (size, os.path.getsize(newest)))
        self.main_window_front()
        quit_at = time.monotonic()
        self.key("ctrl+q")
        try:
            status = self.app.wait(10)
        except subprocess.TimeoutExpired:
            status = None
        self.check(status == 0, "zeph-mobile ends 0 within 10 s of Ctrl+Q",
                   "status %s after %.1f s" % (status, time.monotonic() - quit_at))
        if status is None:
            self.shot("not-quit", "10 s after Ctrl+Q")
            log("session: windows shown: %s" % [n for _, n in self.windows()])
            self.app.kill()
            self.app.wait(10)
        time.sleep(1)
        self.check(not web_processes(self.env["XDG_CONFIG_HOME"]), "no QtWebEngineProcess left",
                   str(web_processes(self.env["XDG_CONFIG_HOME"])))
        # Listeners of the session's own processes (another program may hold a port on a
        # shared machine): none but tuner-sim's.
        listening = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
        ours = {str(p.pid) for _, p in self.procs if p is not self.sim}
        left = [l.split()[3] for l in listening.splitlines()
                if set(re.findall(r"pid=(\d+)", l)) & ours
                or "pid=" not in l and ":%d" % self.page_port in l]
        self.check(not left, "no listener of the session's but tuner-sim's after the quit",
                   " ".join(left))
        clients = subprocess.run(["ss", "-tnH", "state", "established", "( sport = :%d )"
                                  % self.sim_port], capture_output=True, text=True).stdout
        self.check(not clients.strip(), "tuner-sim streams to no one after the quit", clients)
        self.sim.terminate()
        self.sim.wait(10)
        tunes = [int("".join(l.split()[1:5]), 16) for l in open(self.sim_log)
                 if l.startswith("0x0202")]
        freqs = [s["frequency"] for s in st]
        self.check(all(f in tunes for f in freqs), "tuner-sim tuned each station's frequency",
                   "%d tunes" % len(tunes))
        self.check(not self.telemetry.connections, "the telemetry host got nothing",
                   "%d connection(s)" % len(self.telemetry.connections))
        self.twice()

    def run_watched(self, argv, seconds):
        """Runs a program of ours; one still running after `seconds` fails the check with its
        output so far and every thread's stack (gdb), then is killed. None then."""
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            p = subprocess.Popen(argv, env=self.env, stdout=out, stderr=err, text=True)
            try:
                p.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                stacks = subprocess.run(["gdb", "-p", str(p.pid), "-batch", "-nx", "-ex",
                                         "thread apply all bt"], capture_output=True, text=True,
                                        timeout=120).stdout if shutil.which("gdb") else ""
                p.kill()
                p.wait()
                out.seek(0)
                err.seek(0)
                print(out.read()[-3000:], err.read()[-3000:], stacks[-20000:], sep="\n")
                self.check(False, "%s ends within %d s" % (os.path.basename(argv[0]), seconds))
                return None
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(argv, p.returncode, out.read(), err.read())

    def twice(self):
        """The first recording at twice the rate (no screen offers a rate: the player's own
        driver): the beeps keep 1 kHz within 0.5 % and come 2.5 s apart within 20 ms, less the
        time a starved machine held the sound device dry between them (zeph-play's underruns:
        the file places each sample at the time it played, a dry stretch as silence), but over
        the seam where the station's file loops."""
        self.begin(11, "the first recording at twice the rate, its pitch kept (zeph-play)")
        folder = os.path.dirname(getattr(self, "recording", "") or "")
        if not folder:
            self.check(False, "a recording to play")
            return
        # zeph-play plays a folder's recording by its place in the folder's listing, in no set
        # order: the first recording's files alone in a folder of their own (the second one
        # of step 10 came first in some listings).
        stem = os.path.splitext(os.path.basename(self.recording))[0] + "."
        alone = os.path.join(self.art, "twice-recording")
        shutil.rmtree(alone, ignore_errors=True)
        os.makedirs(alone)
        for f in os.listdir(folder):
            if f.startswith(stem):
                try:
                    os.link(os.path.join(folder, f), os.path.join(alone, f))
                except OSError:
                    shutil.copy(os.path.join(folder, f), alone)
        pcm = os.path.join(self.art, "twice.pcm")
        r = self.run_watched([os.path.join(self.bin, "zeph-play"), "--mode", "51", "--recording",
                              alone, "0", "--rate", "20", "--pcm", pcm], 120)
        if r is None:
            return
        with open(os.path.join(self.art, "twice.out"), "w") as f:
            f.write(r.stdout)
        rate = re.search(r"^rate 20 (\S+) (\S+)", r.stdout, re.M)
        self.check(r.returncode == 0 and rate is not None and int(rate.group(1), 16) == 0x40000,
                   "zeph-play takes the rate 20", rate.group(0) if rate else r.stderr[-300:])
        start = re.search(r"^pcm-start (\S+)", r.stdout, re.M)
        if not os.path.exists(pcm) or not start:
            self.check(False, "zeph-play wrote what was heard", r.stderr[-300:])
            return
        underruns = [(float(at) - float(start.group(1)), float(dry) / 1000,
                      min(float(dry), float(starved)) / 1000)
                     for at, dry, starved in re.findall(r"^underrun (\S+) (\S+) (\S+)",
                                                        r.stdout, re.M)]
        held = [(at, h) for at, _, h in underruns]
        # The silent stretches the dry device left in what was heard (each ends when the sound
        # began again).
        silent = [(at - dry, at) for at, dry, _ in underruns]
        data = open(pcm, "rb").read()
        left = struct.unpack("<%dh" % (len(data) // 4 * 2), data[:len(data) // 4 * 4])[::2]
        heard = tones.beep_onsets(left, RATE)
        # A beep the dry device cut in two begins once: its second part (less than a second
        # after the first, a silent stretch between them) is no beep of its own. Beeps come
        # 2.5 s apart, so nothing else is merged.
        onsets = heard[:1]
        for t in heard[1:]:
            if t - onsets[-1] < 1 and any(onsets[-1] < b and e <= t + 0.01 for b, e in silent):
                continue
            onsets.append(t)
        # The beeps heard once the rate was taken.
        taken = float(rate.group(2)) - float(start.group(1)) if rate else 0
        onsets = [t for t in onsets if t > taken]
        # The station's file loops every 60.06 s: its sound across the seam (where the clock
        # goes back) holds the encoder's padding and priming, so the beeps either side of it
        # lie a few tens of milliseconds further apart in the file itself. The gap heard over
        # a seam (within a second after the player met it) is no measure of the rate.
        seams = [float(at) - float(start.group(1))
                 for at in re.findall(r"^clock-back \S+ (\S+)", r.stdout, re.M)]
        gaps = [(b - a, sum(h for at, h in held if a < at <= b))
                for a, b in zip(onsets, onsets[1:])
                if not any(a < t + 1 and b > t for t in seams)]
        self.check(len(gaps) >= 2 and all(abs(g - h - 2.5025) <= 0.020 for g, h in gaps),
                   "beeps 2.5 s apart within 20 ms, less the sound's starved dry time",
                   " ".join("%.3f-%.3f" % (g, h) for g, h in gaps))
        pitches = []
        for t in onsets:
            # The pitch is read on the beep's first 40 ms, when no silent stretch cuts them.
            if any(b < t + 0.04 and e > t for b, e in silent):
                continue
            start = int((t + 0.01) * RATE)
            up = [i for i in range(start + 1, min(start + 1440, len(left)))
                  if left[i - 1] < 0 <= left[i]]
            if len(up) > 2:
                pitches.append((len(up) - 1) * RATE / (up[-1] - up[0]))
        self.check(len(pitches) >= 2 and all(abs(f - 1000) <= 5 for f in pitches),
                   "each beep 1 kHz within 0.5 %", " ".join("%.1f" % f for f in pitches))

    def recordings(self, least=100000):
        found = []
        for root, _, files in os.walk(os.path.join(self.tmp, "data")):
            for f in files:
                path = os.path.join(root, f)
                if f.startswith("rec") and os.path.getsize(path) > least:
                    found.append(path)
        return found

    # The player page's buttons: its toolbar's, its side panels' and its playback bar's.
    PAGE = {"more": "#t-windows", "record": "#t-record",
            "guide": "#p-windows [data-window=\"6\"]",
            "record-list": "#p-windows [data-window=\"4\"]", "record-this": "#rec-this",
            "record-stop": "#rec-stop", "pause": "#pb-pause", "stop": "#pb-stop",
            "seek": "#pb-seek"}

    # The side panels the toolbar's buttons open.
    PANELS = {"more": "p-windows", "record": "p-record"}

    def page_button(self, name):
        """Clicks the player page's button where the main window shows it (a toolbar button
        again until its panel shows)."""
        if name in self.PANELS:
            self.desk.click_until("/preview/", self.PAGE[name], "Zeph Mobile",
                                  "!document.getElementById('%s').hidden" % self.PANELS[name])
        else:
            self.desk.click_element("/preview/", self.PAGE[name], "Zeph Mobile")
        time.sleep(0.7)

    def record_list_button(self, selector):
        """The record list's newest recording chosen (its first row) and its button clicked."""
        self.desk.click_element("/recordList/", "#list li", "番組表・録画リスト")
        time.sleep(0.5)
        self.desk.click_element("/recordList/", selector, "番組表・録画リスト")

    # The guide page's columns: the channel's name, the now line's height and each programme's
    # label, name, box and background, as the page lays them out.
    GUIDE_COLUMNS = """JSON.stringify([...document.querySelectorAll('[role=row]')].map((c) => {
      const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width,
                                                                      r.height]; };
      const line = c.querySelector('.now-line');
      // The cell's first line not covered (the column heads stay over a scrolled guide).
      const shownTop = (e) => {
        const r = e.getBoundingClientRect();
        for (let y = Math.ceil(r.top); y < r.bottom; y += 2)
          if (e.contains(document.elementFromPoint(r.left + r.width / 2, y))) return y;
        return null;
      };
      return { name: c.getAttribute('aria-label'), now: line ? box(line)[1] : null,
               cells: [...c.querySelectorAll('[role=gridcell]')].map((e) => ({
                 label: e.getAttribute('aria-label'), box: box(e), shownTop: shownTop(e),
                 name: (e.querySelector('.name') || {}).textContent || '',
                 background: getComputedStyle(e).backgroundColor,
                 layer: getComputedStyle(e, '::before').backgroundColor,
                 layerOpacity: getComputedStyle(e, '::before').opacity })) };
    }).concat([{ view: [innerWidth, innerHeight] }]))"""

    def on_air_title(self, station, at):
        """The generator's programme on the air at a time (seconds): one an hour in turn from
        the hour of making (Japan time)."""
        hour = calendar.timegm(time.strptime(self.set["made"][:13], "%Y-%m-%dT%H")) - 9 * 3600
        n = int((at - hour) // 3600)
        return station_set.PROGRAMMES[(n + station["index"]) % len(station_set.PROGRAMMES)][0]

    def guide_checks(self, mx, my, mw, mh):
        """The guide as the page shows it: a column per station, the programme under the now
        line the generator's on-air programme, and that cell's colour where the page draws it."""
        def read():
            page = [p for p in devtools.pages(self.devtools_port)
                    if "/programList/" in p.get("url", "")]
            return json.loads(devtools.evaluate(page[0], self.GUIDE_COLUMNS)) if page else []

        # Under load the page draws the guide late (a minute and more on a busy machine).
        started = time.monotonic()
        layout, limit, shot = [], started + 120, None
        self.shots += 1
        guide_path = os.path.join(self.art, "%02d-s%d-guide.png" % (self.shots, self.step))
        while time.monotonic() < limit:
            try:
                before = time.time()
                layout = read()
                after = time.time()
            except (OSError, ValueError) as e:
                log("session: the guide page not read yet (%s)" % e)
                layout = []
            columns = [c for c in layout if "cells" in c]
            filled = sum(1 for c in columns if c["cells"])
            # The station tuned last may still be sending its schedule: after 20 s the others'
            # are enough.
            if len(columns) >= len(self.stations) and filled >= len(columns) - (
                    time.monotonic() > started + 20):
                # A schedule coming in moves the cells: the screenshot holds the layout read
                # only when a read after it finds the same.
                shot = self.grab(guide_path)
                try:
                    if read() == layout:
                        break
                except (OSError, ValueError):
                    pass
                log("session: the guide's layout changed around its screenshot, read again")
            time.sleep(1)
        if shot is None:
            shot = self.grab(guide_path)
        log("%s: the management window with the guide" % guide_path)
        columns = [c for c in layout if "cells" in c]
        view = next((c["view"] for c in layout if "view" in c), [mw, mh])
        # The page's view lies at the window's lower left, below its menu bar.
        mx, my = mx + (mw - int(view[0])), my + (mh - int(view[1]))
        with open(os.path.join(self.art, "guide-columns.json"), "w") as f:
            json.dump(columns, f, ensure_ascii=False, indent=1)
        names = [c["name"] or "" for c in columns]
        missing = [s["name"] for s in self.stations if not any(s["name"] in n for n in names)]
        self.check(columns and not missing, "the guide's columns: every station",
                   ", ".join(missing) or " / ".join(names))
        for s in self.stations:
            column = next((c for c in columns if s["name"] in (c["name"] or "")), None)
            if column is None:
                continue
            if not column["cells"] and s is self.stations[-1]:
                # Tuned last, its schedule still coming in when the page read the guide.
                log("session: %s has no programmes yet" % s["name"])
                continue
            line = column["now"]
            cell = next((c for c in column["cells"] if line is not None
                         and c["box"][1] <= line < c["box"][1] + c["box"][3]), None)
            # The page moves its now line once a minute: it may stand up to a minute behind.
            titles = {self.on_air_title(s, t) for t in (before - 61, before, after)}
            self.check(cell is not None and cell["name"] in titles,
                       "%s: the programme on the air" % s["name"],
                       "%s against %s" % (cell and cell["label"], " or ".join(sorted(titles))))
            if s is not self.stations[0] or cell is None:
                continue
            # The first station's on-air cell on the screen: mostly the page's background for it.
            x, y, w, h = (int(v) for v in cell["box"])
            # Only the part of the cell the page shows.
            top = int(cell.get("shownTop") or y)
            y, h = top, max(1, h - (top - y))
            crop = os.path.join(self.art, "guide-on-air-cell.png")
            subprocess.run(["convert", shot.path, "-crop", "%dx%d+%d+%d" % (w, h, mx + x, my + y),
                            "+repage", crop], check=True)
            # The cell's background with the genre's layer over it at the layer's opacity.
            colours = [re.match(r"rgba?\((\d+), (\d+), (\d+)", cell[k]) for k in ("background",
                                                                                 "layer")]
            alpha = float(cell["layerOpacity"] or 0)
            colour = (tuple(round(int(b) * (1 - alpha) + int(f) * alpha)
                            for b, f in zip(colours[0].groups(), colours[1].groups()))
                      if all(colours) else None)
            region = (mx + x, my + y, mx + x + w, my + y + h)
            share = (shot.count(lambda p: near(p, colour, 24), region)
                     / max(1, len(range(region[0], region[2], 2)) * len(range(region[1], region[3], 2)))
                     if colour else 0)
            self.check(share > 0.5, "the on-air cell's crop shows its colour",
                       "%s: %.0f %% of %s" % (colour, 100 * share, crop))

    def main_window_front(self):
        x, y, w, h = self.main
        ids = self.x("search", "--onlyvisible", "--name", "^Zeph Mobile$").split()
        if ids:
            self.x("windowraise", ids[0])
            self.x("windowfocus", ids[0])
        self.x("mousemove", x + w // 3, y + h // 2)
        time.sleep(0.5)

    def watch(self, index, seg, name, seconds):
        """The station's service (0 full, 1 one segment) on screen and in the sink."""
        s = self.stations[index]
        colour = rgb(s["colours"][seg])
        what = "station %d's %s service" % (index + 1, ("full-segment", "one-segment")[seg])
        shot, ok = self.await_shot(name, what, self.shows(colour, 0.1), seconds)
        self.check(ok, what + ": its colour", str(self.video_box(shot, colour)))
        tones = sorted({t for st in self.stations for t in st["tones"]})
        tone, level = self.tone_of(3, tones)
        self.check(tone == s["tones"][seg], what + ": its tone", "%s Hz, rms %.3f" % (tone, level))
        return ok

    def menu(self, title, item, sub, name, what):
        """The main window's menu bar: the title'th title clicked, then by keys its item'th
        item (separators skipped), that item's submenu and its sub'th item."""
        titles = self.desk.menu_titles(self.main)
        if len(titles) <= title:
            raise Abort("the menu bar shows %d titles" % len(titles))
        self.click(titles[title], self.main[1] + 10)
        time.sleep(0.5)
        self.key(*(["Down"] * (item + 1)), "Right", delay=0.3)
        self.key(*(["Down"] * sub), delay=0.3)
        self.shot(name, what)
        self.key("Return")
        time.sleep(1)

    def caption_seen(self, colours, seconds):
        """Caption text on the picture (of one of the colours) in any of a second's screenshots:
        white strokes with the picture's colour beside them, which the on-screen displays' text
        on its dark panels has not. The stations' captions carry no position, so they are drawn
        from the caption plane's top."""
        limit = time.monotonic() + seconds
        probe = os.path.join(self.tmp, "caption.png")
        while time.monotonic() < limit:
            s = self.grab(probe)
            colour = next((c for c in colours if self.shows(c, 0.1)(s)), colours[0])
            b = self.video_box(s, colour)
            if b:
                # Left of the player page's toolbar on the right.
                region = (b[0] + 8, b[1], b[0] + 3 * (b[2] - b[0]) // 4, b[3])
                bright = s.count(lambda p: min(p) > 200, region, 2)
                colour_px = s.count(lambda p: near(p, colour, 48), region, 2)
                on_picture = sum(
                    1 for y in range(region[1], region[3], 2)
                    for x in range(region[0], region[2], 2)
                    if min(s.at(x, y)) > 200 and any(
                        near(s.at(x + dx, y + dy), colour, 48)
                        for dx, dy in ((-4, 0), (4, 0), (0, -4), (0, 4))))
                # Text: white strokes on the picture, its colour still around them (not a flash).
                if 20 < on_picture and colour_px > 4 * bright:
                    shutil.copy(probe, os.path.join(self.art, "%02d-s%d-caption.png" %
                                                    (self.shots + 1, self.step)))
                    self.shots += 1
                    return True
            time.sleep(0.5)
        shutil.copy(probe, os.path.join(self.art, "%02d-s%d-no-caption.png" %
                                        (self.shots + 1, self.step)))
        self.shots += 1
        return False


def probe(path):
    """The kinds of the file's streams and the length in seconds of its first MPEG-2 (else
    first) video stream (ffprobe)."""
    r = subprocess.run(["ffprobe", "-v", "quiet", "-show_entries", "stream=index,codec_type,"
                        "codec_name", "-of", "json", path], capture_output=True, text=True)
    streams = json.loads(r.stdout or "{}").get("streams", [])
    kinds = sorted({st.get("codec_type") for st in streams if st.get("codec_type")})
    video = [st for st in streams if st.get("codec_type") == "video"]
    video.sort(key=lambda st: st.get("codec_name") != "mpeg2video")
    if not video:
        return kinds, 0.0
    r = subprocess.run(["ffprobe", "-v", "quiet", "-select_streams", str(video[0]["index"]),
                        "-show_entries", "packet=pts_time", "-of", "csv=p=0", path],
                       capture_output=True, text=True)
    times = []
    for t in r.stdout.split():
        try:
            times.append(float(t.strip(",")))
        except ValueError:
            pass
    # The stations loop (their clocks start again): the steps between pictures, summed.
    times.sort()
    steps = [b - a for a, b in zip(times, times[1:]) if 0 < b - a < 1]
    frame = min(steps) if steps else 0.0
    return kinds, frame * len(set(times))


def expected_picture(path, seconds):
    """The picture number in the bar code of the recording's picture at that time (ffmpeg)."""
    r = subprocess.run(["ffprobe", "-v", "quiet", "-show_entries", "stream=index,codec_name,"
                        "start_time", "-of", "json", path], capture_output=True, text=True)
    mpeg2 = [st for st in json.loads(r.stdout or "{}").get("streams", [])
             if st.get("codec_name") == "mpeg2video"]
    if not mpeg2:
        return None
    # The picture by its count (the stations' clocks start again at each loop).
    r = subprocess.run(["ffmpeg", "-v", "quiet", "-i", path, "-map", "0:%d" % mpeg2[0]["index"],
                        "-vf", "select=eq(n\\,%d)" % int(seconds * 30000 / 1001), "-frames:v",
                        "1", "-f", "image2pipe", "-vcodec", "ppm", "-"], capture_output=True)
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", r.stdout)
    if not m:
        return None
    w, h, px = int(m.group(1)), int(m.group(2)), r.stdout[m.end():]
    n = 0
    for bit in range(16):
        x = int((bit + 0.5) * w / 16)
        i = 3 * (8 * w + x)
        n = n * 2 + (1 if sum(px[i:i + 3]) > 3 * 128 else 0)
    return n


def web_processes(config_home):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            env = open("/proc/%s/environ" % pid, "rb").read().split(b"\0")
            name = open("/proc/%s/comm" % pid).read().strip()
        except OSError:
            continue
        if ("XDG_CONFIG_HOME=" + config_home).encode() in env and (
                "QtWebEngine" in name or "zeph-mobile" in name):
            found.append("%s %s" % (pid, name))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--stations")
    ap.add_argument("--artifacts")
    ap.add_argument("--lang")
    ap.add_argument("--no-make", dest="make", action="store_false",
                    help="the stations as they are (not made again at a new hour)")
    args = ap.parse_args()
    if not args.lang:
        # Japanese; without that locale on the machine C.UTF-8, whose texts are Japanese too (a
        # locale the C library lacks leaves X window titles in Latin-1).
        have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        args.lang = next((l for l in have if l.lower() in ("ja_jp.utf8", "ja_jp.utf-8")),
                         "C.UTF-8")
    args.build = os.path.abspath(args.build)
    args.artifacts = os.path.abspath(args.artifacts or os.path.join(args.build, "test-artifacts",
                                                                    "e2e", "session"))
    # The light stations (made again each hour, else kept).
    if not args.stations:
        args.stations = os.path.join(args.build, "stations-e2e")
    if not os.path.exists(os.path.join(args.stations, "stations.json")) or args.make:
        subprocess.run([sys.executable, os.path.join(TOP, "tools/tsgen/make_station.py"), "--set",
                        args.stations, "--profile", "light", "--count", "3"], check=True)
    session = Session(args)
    status = 1
    try:
        session.start()
        session.run()
        status = 0 if not session.failures else 1
    except (Abort, Failed) as e:
        session.check(False, "step %d" % session.step, str(e))
    finally:
        session.stop_all()
        shutil.rmtree(session.tmp, ignore_errors=True)
    log("\nsession: %d failed check(s)%s" % (len(session.failures), "".join(
        "\n  " + f for f in session.failures)))
    return status


if __name__ == "__main__":
    sys.exit(main())
