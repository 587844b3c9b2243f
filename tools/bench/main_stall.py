#!/usr/bin/env python3
"""Drives ui-run's main window on an X server of its own (openbox as the window manager, Mesa's
software renderer) over two stations streamed at their rate, and prints the main thread's
longest stall: the longest gap between two ticks of its 5 ms timer (ui-run's watch-main and
stall) while the picture plays alone and while the channel changes and the receiver asks for
segment changes every half second, each with the window shown and minimised (no picture drawn),
and the receiver requests the main thread waited on meanwhile.

usage: DISPLAY=:N [MAIN_STALL_PERF=FILE] main_stall.py BUILD_DIR STATIONS_JSON WORK_DIR ROUNDS
    MAIN_STALL_PERF: perf records the main thread's samples into FILE meanwhile.
"""

import json
import os
import queue
import statistics
import subprocess
import sys
import threading
import time

CHANGES = 8  # channel changes a phase, each followed by a segment change


class UiRun:
    def __init__(self, argv, env, log):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=log, env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for text in self.proc.stdout:
            self.lines.put(text)
        self.lines.put(None)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def result(self, line, timeout):
        """The value of the command's result line; raises when none comes in time."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                text = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                text = None
            if text is None:
                raise RuntimeError("ui-run gave no result for %r" % line)
            try:
                message = json.loads(text)
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("result") == line:
                return message.get("value")

    def close(self):
        try:
            self.send("quit")
            self.proc.wait(timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def wait_for(check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return False


def main():
    build, manifest, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with open(manifest, encoding="utf-8") as f:
        description = json.load(f)
    folder = os.path.dirname(manifest)
    stations = description["stations"][:2]
    station_args = []
    for st in stations:
        station_args += ["--station", "%d=%s" % (st["frequency"], os.path.join(folder, st["file"]))]
    ui_run = os.path.join(build, "bin", "ui-run")
    config = os.path.join(work, "config")
    base = dict(os.environ)
    for sub in ("run", "cache", "data"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    os.chmod(os.path.join(work, "run"), 0o700)
    base.update({"XDG_RUNTIME_DIR": os.path.join(work, "run"),
                 "XDG_CACHE_HOME": os.path.join(work, "cache"),
                 "XDG_DATA_HOME": os.path.join(work, "data")})

    # The channels: ui-run's scan of the area, offscreen.
    scan = subprocess.run([ui_run, "--window", "scan", "--config-home", config] + station_args,
                          input="wait-connected 30\nchoose areaButton %d\nclick startCanncelButton\n"
                                "wait-state 2 240\nclose\n" % description["area"],
                          env=dict(base, QT_QPA_PLATFORM="offscreen"), text=True,
                          capture_output=True, timeout=400)
    if '"result":"wait-state 2 240","value":true' not in scan.stdout:
        sys.exit("main-stall: the scan found no channels")

    display = os.environ["DISPLAY"]  # the script's own X server
    procs = []
    ui = None
    try:
        env = dict(base, DISPLAY=display)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        procs.append(wm)
        wait_for(lambda: b"window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
            capture_output=True).stdout, 15)
        ui = UiRun([ui_run, "--window", "main", "--config-home", config, "--bit-rate",
                    str(description["bitrate"])] + station_args,
                   dict(env, QT_QPA_PLATFORM="xcb", LIBGL_ALWAYS_SOFTWARE="1"),
                   open(os.path.join(work, "ui-run.log"), "w"))
        if os.environ.get("MAIN_STALL_PERF"):
            # The main thread's samples (its id is the process's), for perf report.
            procs.append(subprocess.Popen(
                ["perf", "record", "-q", "-F", "499", "-g", "-t", str(ui.proc.pid), "-o",
                 os.environ["MAIN_STALL_PERF"]], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
        ui.send("wait-connected 30")
        if ui.result("wait-connected 30", 60) is not True:
            raise RuntimeError("the stick did not connect")
        wait_for(lambda: bool(subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(ui.proc.pid)], env=env,
            capture_output=True, text=True).stdout.split()), 20)
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(ui.proc.pid)],
                                 env=env, capture_output=True, text=True).stdout.split()
        window = windows[-1] if windows else ""

        def play(i):
            st = stations[i % 2]
            return "play live %d %d" % (st["network_id"], st["service_id"])

        def measure(changes):
            ui.send("watch-main")
            if changes:
                for i in range(CHANGES):
                    ui.send(play(i + 1))
                    ui.send("wait 0.5")
                    ui.send("segment 0 0" if i % 2 else "segment 1 1")
                    ui.send("wait 0.5")
            else:
                ui.send("wait %d" % CHANGES)
            ui.send("stall")
            return ui.result("stall", 120)

        ui.send(play(0))
        ui.send("wait 6")
        ui.result("wait 6", 60)
        figures = {key: [] for key in ("alone", "changes", "alone, minimised",
                                       "changes, minimised")}
        waits = []
        for _ in range(rounds):
            for minimised in (False, True):
                if window:
                    action = "windowminimize" if minimised else "windowactivate"
                    subprocess.run(["xdotool", action, window], env=env, capture_output=True)
                    ui.send("wait 2")
                    ui.result("wait 2", 30)
                suffix = ", minimised" if minimised else ""
                alone = measure(False)
                during = measure(True)
                figures["alone" + suffix].append((alone["longestMs"], alone["longestCpuMs"],
                                                    alone["longestRunWaitMs"]))
                figures["changes" + suffix].append((during["longestMs"], during["longestCpuMs"],
                                                      during["longestRunWaitMs"]))
                waits.append((during["receiverWaits"], during["longestReceiverWaitMs"]))
        print("main thread's longest gap of its 5 ms timer, ms (%d rounds, %s stations at %.1f "
              "Mbit/s, %d channel and %d segment changes a phase):" %
              (rounds, description["profile"], description["bitrate"] / 1e6, CHANGES, CHANGES))
        print("  (each: the gap, and in brackets the main thread's processor time within it and its "
              "wait for a processor; the rest it slept)")
        for key, values in figures.items():
            gaps = [v[0] for v in values]
            print("  %-20s median %7.1f  max %7.1f   %s" % (
                key, statistics.median(gaps), max(gaps),
                " ".join("%.1f (%.1f, %.1f)" % v for v in values)))
        print("receiver requests the main thread waited on during the changes: %d (longest %.1f ms)"
              % (sum(w[0] for w in waits), max(w[1] for w in waits)))
    finally:
        if ui:
            ui.close()
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()


if __name__ == "__main__":
    main()
