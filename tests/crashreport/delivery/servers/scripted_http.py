#!/usr/bin/python3
"""A server that answers the n-th request with the n-th reply of a script, byte for byte, and
closes the connection after it: for replies no well-behaved server sends. A reply the client
should read whole says "Connection: close", or the client may send its next request on the
connection being closed. Listens on 127.0.0.1 port 0 and prints "PORT <n>".

--script names a JSON list of replies (texts, sent as Latin-1 bytes); requests past its end get
a 500. --log gets one JSON line per request: its request line and the first 2,000 bytes of its
body.
"""
import argparse
import json
import socketserver
import sys
import threading

LOCK = threading.Lock()
COUNTER = [0]


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.request.recv(65536)
            if not data:
                return
            head += data
        head, _, body = head.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(body) < length:
            data = self.request.recv(65536)
            if not data:
                break
            body += data
        with LOCK:
            n = COUNTER[0]
            COUNTER[0] += 1
            with open(self.server.options.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"request": lines[0], "body": body[:2000].decode("latin-1")}) + "\n")
        script = self.server.script
        reply = script[n] if n < len(script) else "HTTP/1.1 500 Out of script\r\nContent-Length: 0\r\n\r\n"
        self.request.sendall(reply.encode("latin-1"))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    options = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.options = options
    with open(options.script, encoding="utf-8") as f:
        server.script = json.load(f)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
