#!/usr/bin/env python3
"""Load on the bridge's server: N clients each send M requests and K "bcast:" triggers,
interleaved. Checks that every reply comes back in order and that every client sees every
event, each sender's events in the order sent. Prints "replies R events E order ok"."""
import asyncio
import sys

import websockets


progress = {}


async def client(url, index, messages, triggers, clients, ready, go, result):
    async with websockets.connect(url, max_size=None, open_timeout=10, close_timeout=5,
                                  ping_interval=None, max_queue=None) as ws:
        ready.release()
        await go.wait()
        expected_events = clients * triggers
        replies = 0
        events = 0
        progress[index] = (0, 0)
        last_event = {}
        in_order = True

        async def send_all():
            step = max(1, messages // max(1, triggers))
            t = 0
            for i in range(messages):
                await ws.send(f"req:{index}:{i}")
                if (i + 1) % step == 0 and t < triggers:
                    await ws.send(f"bcast:{index}:{t}")
                    t += 1
            while t < triggers:
                await ws.send(f"bcast:{index}:{t}")
                t += 1

        sender = asyncio.ensure_future(send_all())
        while replies < messages or events < expected_events:
            text = await ws.recv()
            kind, who, n = text.split(":")
            who, n = int(who), int(n)
            if kind == "req":
                in_order = in_order and who == index and n == replies
                replies += 1
                progress[index] = (replies, events)
            elif kind == "event":
                in_order = in_order and n == last_event.get(who, -1) + 1
                last_event[who] = n
                events += 1
            progress[index] = (replies, events)
        await sender
        result.append((replies, events, in_order))


async def guarded(url, index, messages, triggers, clients, ready, go, result):
    try:
        await client(url, index, messages, triggers, clients, ready, go, result)
    except Exception as e:  # a client that fails must not leave the others waiting
        print(f"client {index} failed: {e!r}")
        ready.release()
        go.set()
        result.append((0, 0, False))


async def main(url, clients, messages, triggers):
    ready = asyncio.Semaphore(0)
    go = asyncio.Event()
    result = []
    tasks = [asyncio.ensure_future(guarded(url, i, messages, triggers, clients, ready, go, result))
             for i in range(clients)]
    for _ in range(clients):
        await ready.acquire()
    go.set()
    await asyncio.gather(*tasks)
    replies = sum(r[0] for r in result)
    events = sum(r[1] for r in result)
    order = all(r[2] for r in result)
    print(f"replies {replies} events {events} order {'ok' if order else 'broken'}")
    return 0 if order else 1


if __name__ == "__main__":
    url, clients, messages, triggers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    try:
        sys.exit(asyncio.run(asyncio.wait_for(main(url, clients, messages, triggers), 60)))
    except asyncio.TimeoutError:
        stuck = {i: p for i, p in progress.items() if p != (messages, clients * triggers)}
        print(f"timed out; clients short of (replies, events): {stuck}")
        sys.exit(1)
