"""Reads the application's pages as a user's browser shows them, through Qt WebEngine's remote
debugging (QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:PORT in the application's environment): the
pages listed by the debugging server, and an expression evaluated in one of them over the
DevTools protocol (a WebSocket of its own, python3's standard library only)."""
import base64
import json
import os
import socket
import struct
import urllib.parse
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pages(port, timeout=5):
    """The debugging server's pages: dicts with "url" and "webSocketDebuggerUrl"."""
    with urllib.request.urlopen("http://127.0.0.1:%d/json" % port, timeout=timeout) as r:
        return [p for p in json.load(r) if p.get("type") == "page"]


class _Socket:
    """One WebSocket client connection (RFC 6455): text frames out, masked; frames in."""

    def __init__(self, url, timeout):
        u = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n"
                           % (u.path, u.hostname, u.port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise OSError("the debugging server closed the connection")
            head += chunk
        head, self.rest = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise OSError("no WebSocket: " + head.split(b"\r\n")[0].decode(errors="replace"))

    def _read(self, n):
        while len(self.rest) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("the debugging server closed the connection")
            self.rest += chunk
        out, self.rest = self.rest[:n], self.rest[n:]
        return out

    def send(self, text):
        data = text.encode()
        head = bytearray([0x81])
        if len(data) < 126:
            head.append(0x80 | len(data))
        elif len(data) < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        mask = os.urandom(4)
        self.sock.sendall(bytes(head) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        """The next whole text message (continuations joined; pings and others skipped)."""
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            data = self._read(n)
            if mask:
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise OSError("the debugging server closed the WebSocket")
            if opcode in (0x1, 0x0):
                message += data
                if b0 & 0x80:
                    return message.decode()

    def close(self):
        self.sock.close()


def evaluate(page, expression, timeout=10):
    """The value of a JavaScript expression in the page (JSON-like), or raises OSError."""
    ws = _Socket(page["webSocketDebuggerUrl"], timeout)
    try:
        ws.send(json.dumps({"id": 1, "method": "Runtime.evaluate",
                            "params": {"expression": expression, "returnByValue": True}}))
        while True:
            reply = json.loads(ws.receive())
            if reply.get("id") == 1:
                break
    finally:
        ws.close()
    result = reply.get("result", {})
    if "exceptionDetails" in result or "error" in reply:
        raise OSError("the page refused the expression: %s" % json.dumps(reply)[:300])
    return result.get("result", {}).get("value")
