#!/usr/bin/env python3
"""bridge-run with its main thread kept busy as the application's is (25 ms of every 33 ms):
one page (a python3-websockets process) sends a burst of requests for the model's state while a
second page's requests are timed (tools/bench/pages_fairness.py). Checks, with bounds that hold
on a loaded machine, that the second page is not held up behind the burst, that the burst is
answered, and that bridge-run's threads come back to their count. Prints the figures and "ok".

  bridge_run_fairness.py BRIDGE_RUN WORK_DIR BURST"""
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", "..", ".."))


def main():
    bridge_run, work, burst = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(os.path.join(work, "settings"), exist_ok=True)
    os.makedirs(os.path.join(work, "rec"), exist_ok=True)
    proc = subprocess.Popen([bridge_run, "--settings", os.path.join(work, "settings"),
                             "--record-dir", os.path.join(work, "rec")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        url = None
        for line in proc.stdout:
            m = re.match(r"port (\d+) token (\w+)", line)
            if m:
                url = f"ws://127.0.0.1:{m.group(1)}/?token={m.group(2)}"
                break
        if not url:
            print("FAIL: bridge-run printed no port")
            return 1
        proc.stdin.write("main-load 25 33\n")
        proc.stdin.flush()
        run = subprocess.run([sys.executable, os.path.join(TOP, "tools/bench/pages_fairness.py"),
                              url, str(burst), "--pid", str(proc.pid), "--settle", "20"],
                             capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            print("FAIL: the pages failed:", run.stdout, run.stderr)
            return 1
        figures = json.loads(run.stdout.strip().splitlines()[-1])
        print(json.dumps(figures))
        failures = []
        # A burst of requests that each waited for the busy main thread took 30 ms apiece, and
        # the second page waited behind all of them.
        if figures["otherWorstMs"] > 1000:
            failures.append("the second page waited %.0f ms" % figures["otherWorstMs"])
        if figures["seconds"] > burst * 0.010:
            failures.append("the burst took %.1f s" % figures["seconds"])
        if figures["threadsAfter"] > figures["threadsBefore"]:
            failures.append("threads %d before, %d after" % (figures["threadsBefore"],
                                                             figures["threadsAfter"]))
        for f in failures:
            print("FAIL:", f)
        if failures:
            return 1
        print("ok")
        return 0
    finally:
        try:
            proc.stdin.write("quit\n")
            proc.stdin.close()
        except OSError:
            pass
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    sys.exit(main())
