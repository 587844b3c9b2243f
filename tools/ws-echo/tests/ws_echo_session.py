#!/usr/bin/env python3
"""Starts ws-echo on a free port, reads its port and token, and checks an echo, a broadcast
to two pages and a refused connection without the token. Prints "ws-echo ok"."""
import asyncio
import subprocess
import sys

import websockets


async def session(port, token):
    url = f"ws://127.0.0.1:{port}/?token={token}"
    async with websockets.connect(url, ping_interval=None) as a, \
            websockets.connect(url, ping_interval=None) as b:
        await a.send("日本語 hello")
        assert await asyncio.wait_for(a.recv(), 5) == "日本語 hello"
        await a.send("bcast:news")
        assert await asyncio.wait_for(a.recv(), 5) == "event:news"
        assert await asyncio.wait_for(b.recv(), 5) == "event:news"
    try:
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=5):
            return "connected without the token"
    except websockets.exceptions.InvalidStatusCode as e:
        if e.status_code != 403:
            return f"status {e.status_code}"
    return None


def main(binary):
    proc = subprocess.Popen([binary, "--port", "0"], stdout=subprocess.PIPE, text=True)
    try:
        words = proc.stdout.readline().split()
        if len(words) != 4 or words[0] != "port" or words[2] != "token":
            print(f"unexpected first line: {words}")
            return 1
        problem = asyncio.run(asyncio.wait_for(session(int(words[1]), words[3]), 20))
        if problem:
            print(problem)
            return 1
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    print(f"ws-echo ok exit {proc.returncode}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
