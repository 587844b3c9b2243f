#!/usr/bin/env python3
"""A local HTTP(S) server for tests: answers each path as a JSON routes file says and logs
every request as one JSON line.

routes file (read again for every request, so a test may change it between requests):
  {"/path": {"status": 200, "headers": {"K": "V"}, "body": "text" | "body_b64": "..." |
             "body_size": N, "delay": seconds, "silent": true, "drop": true}}
  "silent": the request is read and never answered; "drop": the connection is closed unanswered.
Unknown paths answer 404. The port (bound on 127.0.0.1, port 0) is printed as "PORT n".
"""
import argparse
import base64
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            entry = {"method": self.command, "path": self.path,
                     "headers": {k: v for k, v in self.headers.items()},
                     "body": body.decode("utf-8", "replace")}
            with log_lock, open(args.log, "a") as f:
                f.write(json.dumps(entry) + "\n")
            try:
                with open(args.routes) as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path.split("?")[0]) or routes.get(self.path)
            if route is None:
                route = {"status": 404, "body": "not found"}
            if route.get("silent"):
                time.sleep(route.get("delay", 30))
                self.close_connection = True
                return
            if route.get("drop"):
                self.close_connection = True
                return
            if route.get("delay"):
                time.sleep(route["delay"])
            if "body_b64" in route:
                data = base64.b64decode(route["body_b64"])
            elif "body_size" in route:
                data = bytes(i % 251 for i in range(route["body_size"]))
            else:
                data = route.get("body", "").encode("utf-8")
            self.send_response(route.get("status", 200))
            for k, v in route.get("headers", {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)
            self.close_connection = True

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

    class Server(ThreadingHTTPServer):
        daemon_threads = True
        request_queue_size = 128

        def handle_error(self, request, client_address):
            pass  # clients that give up (time-outs, refused certificates) are expected

    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends when the test closes our standard input (or dies).
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
