#!/usr/bin/env python3
"""Two pages on one bridge server (python3-websockets), each a process of its own as pages are:
the first sends a burst of requests at once, the second asks one request at a time meanwhile
(one every 20 ms) and times each answer.
Before the burst the second page's answers are timed alone. Prints one JSON line:

  {"burst": N, "seconds": S, "perSecond": R, "aloneMedianMs": A, "otherMedianMs": M,
   "otherWorstMs": W, "otherAnswers": K, "threadsBefore": T0, "threadsDuring": T1,
   "threadsAfter": T2}

  pages_fairness.py URL N [--request JSON] [--pid PID] [--settle S]

URL: ws://127.0.0.1:P/?token=T. --request: the request sent (its "SessionId" is replaced by a
number of each page's own); the default reads the model's current state. Replies are matched by
their "SessionId" (a server that echoes the request answers it too). --pid: the server's
process, whose threads are counted before the burst, at its end and after it (waiting up to S
seconds, default 5, for the count to come back)."""
import argparse
import asyncio
import json
import multiprocessing
import os
import statistics
import sys
import time

import websockets

DEFAULT_REQUEST = {"ApiName": "reqCurrentState", "SessionId": 0, "Data": {}}


def thread_count(pid):
    if not pid:
        return None
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return None


def make(request, prefix, n):
    r = dict(request)
    r["SessionId"] = f"{prefix}{n}"
    return json.dumps(r)


async def ask(ws, text):
    """One request and its answer; the answer time in ms."""
    start = time.perf_counter()
    await ws.send(text)
    want = json.loads(text)["SessionId"]
    while True:
        reply = json.loads(await ws.recv())
        if reply.get("SessionId") == want:
            return (time.perf_counter() - start) * 1000


OPTIONS = dict(max_size=None, open_timeout=10, close_timeout=5, ping_interval=None,
               max_queue=None)


def burst_page(url, request, count, ready, go, result):
    """The bursting page: connects, says so, sends every request at once on the go and reads
    every answer; puts the seconds from the first send to the last answer."""
    async def run():
        async with websockets.connect(url, **OPTIONS) as ws:
            ready.set()
            while not go.is_set():
                await asyncio.sleep(0.005)
            start = time.perf_counter()
            for i in range(count):
                await ws.send(make(request, "b", i))
            answered = 0
            while answered < count:
                reply = json.loads(await ws.recv())
                if str(reply.get("SessionId", "")).startswith("b"):
                    answered += 1
            result.put(time.perf_counter() - start)
    try:
        asyncio.run(run())
    except Exception as e:  # the waiting side must not wait forever
        result.put(f"burst failed: {e!r}")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("burst", type=int)
    parser.add_argument("--request", default=json.dumps(DEFAULT_REQUEST))
    parser.add_argument("--pid", type=int, default=0)
    parser.add_argument("--settle", type=float, default=5)
    args = parser.parse_args()
    request = json.loads(args.request)

    context = multiprocessing.get_context("spawn")
    ready, go, result = context.Event(), context.Event(), context.Queue()
    burster = context.Process(target=burst_page,
                              args=(args.url, request, args.burst, ready, go, result))
    burster.start()
    async with websockets.connect(args.url, **OPTIONS) as other:
        alone = [await ask(other, make(request, "o", i)) for i in range(200)]
        while not ready.is_set():
            await asyncio.sleep(0.01)
        threads_before = thread_count(args.pid)
        waits = []
        go.set()
        n = 0
        outcome = None
        while outcome is None:
            waits.append(await ask(other, make(request, "t", n)))
            n += 1
            await asyncio.sleep(0.02)
            if not result.empty():
                outcome = result.get()
                threads_during = thread_count(args.pid)
        burster.join()
        if isinstance(outcome, str):
            print(outcome, file=sys.stderr)
            return 1
        seconds = outcome

        threads_after = thread_count(args.pid)
        deadline = time.time() + args.settle
        while threads_after is not None and threads_before is not None and \
                threads_after > threads_before and time.time() < deadline:
            await asyncio.sleep(0.1)
            threads_after = thread_count(args.pid)

    print(json.dumps({
        "burst": args.burst,
        "seconds": round(seconds, 3),
        "perSecond": round(args.burst / seconds, 1),
        "aloneMedianMs": round(statistics.median(alone), 3),
        "otherMedianMs": round(statistics.median(waits), 3),
        "otherWorstMs": round(max(waits), 3),
        "otherAnswers": len(waits),
        "threadsBefore": threads_before,
        "threadsDuring": threads_during,
        "threadsAfter": threads_after,
    }), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
