#!/usr/bin/env python3
"""One page's connection to the application's WebSocket server, as the pages open it
(ws://127.0.0.1:P/?token=T from the page's "?port=P&token=T"), over python3-websockets.

  page_request.py PORT TOKEN API_NAME SESSION_ID

First checks that a wrong token is refused, then sends {"ApiName", "SessionId"} and prints
the reply (the first message with that SessionId) as one JSON line. Exits 1 on a failure."""
import asyncio
import json
import sys

import websockets


async def main(port, token, api, session):
    url = "ws://127.0.0.1:%d/?token=" % port
    try:
        async with websockets.connect(url + "0" * len(token), open_timeout=10):
            print("FAIL: a wrong token was accepted")
            return 1
    except websockets.exceptions.InvalidHandshake:
        pass
    async with websockets.connect(url + token, open_timeout=10) as ws:
        await ws.send(json.dumps({"ApiName": api, "SessionId": session}))
        while True:
            message = json.loads(await asyncio.wait_for(ws.recv(), 20))
            if message.get("SessionId") == session:
                print(json.dumps(message, ensure_ascii=False), flush=True)
                return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]))))
