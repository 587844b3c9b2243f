#!/usr/bin/env python3
"""Echo check with the websockets package: texts of several byte lengths (Japanese
included) come back identical; a ping gets its pong; a close ends at once."""
import asyncio
import sys
import time

import websockets


def text_of(n):
    # U+3042 is three bytes in UTF-8; ASCII fills the rest.
    return "\u3042" * (n // 3) + "x" * (n % 3)


async def main(url):
    async with websockets.connect(url, max_size=None, open_timeout=5, close_timeout=2,
                                  ping_interval=None) as ws:
        sizes = [0, 1, 125, 126, 65535, 65536, 1 << 20]
        good = 0
        for n in sizes:
            text = text_of(n)
            assert len(text.encode()) == n
            await ws.send(text)
            back = await asyncio.wait_for(ws.recv(), 5)
            if back == text:
                good += 1
            else:
                print(f"echo differs at {n} bytes")
        print(f"echo ok {good}")
        waiter = await ws.ping(b"payload")
        await asyncio.wait_for(waiter, 5)
        print("pong ok")
        start = time.monotonic()
        await ws.close()
        took = time.monotonic() - start
        print(f"close ok {ws.close_code}" if took < 1.0 else f"close slow {took:.2f}")
    return 0 if good == len(sizes) else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(asyncio.wait_for(main(sys.argv[1]), 30)))
