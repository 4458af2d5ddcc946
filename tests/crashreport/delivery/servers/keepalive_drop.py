#!/usr/bin/python3
"""An HTTP/1.1 keep-alive server that drops a kept-alive connection when the next request arrives
on it, as a server does whose keep-alive time runs out just then: it reads the request's head,
sends nothing, shuts its side down and reads whatever else the client sends until the client
closes (a lingering close, so the client meets no reset). Listens on 127.0.0.1 port 0 and prints
"PORT <n>".

--serve <n>: requests answered on a connection before the next one is dropped (default 1, so
every request after the first on a connection is dropped). --upstream <port>: each answered
request is passed to the server on that loopback port and its reply returned (with a length of
its own, the connection kept); without it the answer is 200 "Thanks" and the body is stored as
req-<n>.body in --store. --log gets one JSON line per request: method, path, Content-Length,
the body bytes read (0 for a dropped one), the client's port and whether it was dropped.
"""
import argparse
import http.client
import json
import os
import socket
import socketserver
import sys
import threading

LOCK = threading.Lock()
COUNTER = [0]
HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "content-length"}


class Handler(socketserver.StreamRequestHandler):
    def read_head(self):
        line = self.rfile.readline(65537)
        if not line:
            return None
        method, path = (line.decode("latin-1").split(" ") + ["", ""])[:2]
        headers = []
        while True:
            h = self.rfile.readline(65537)
            if not h or h in (b"\r\n", b"\n"):
                break
            name, _, value = h.decode("latin-1").partition(":")
            headers.append((name.strip(), value.strip()))
        return method, path, headers

    def record(self, method, path, length, body_len, dropped):
        entry = {"method": method, "path": path, "content_length": length, "body_len": body_len,
                 "peer_port": self.client_address[1], "dropped": dropped}
        with LOCK:
            COUNTER[0] += 1
            n = COUNTER[0]
            with open(self.server.options.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
        return n

    def handle(self):
        options = self.server.options
        served = 0
        while True:
            head = self.read_head()
            if head is None:
                return
            method, path, headers = head
            length = next((int(v) for k, v in headers if k.lower() == "content-length"), 0)
            if served >= options.serve:
                self.drop(method, path, length)
                return
            body = self.rfile.read(length) if length else b""
            n = self.record(method, path, length, len(body), False)
            if options.upstream:
                status, reason, reply_headers, reply = self.relay(method, path, headers, body)
            else:
                if options.store:
                    with open(os.path.join(options.store, f"req-{n}.body"), "wb") as f:
                        f.write(body)
                status, reason, reply_headers, reply = 200, "OK", [("Content-Type", "text/plain")], b"Thanks"
            out = f"HTTP/1.1 {status} {reason}\r\n"
            for k, v in reply_headers:
                out += f"{k}: {v}\r\n"
            out += f"Content-Length: {len(reply)}\r\n\r\n"
            self.wfile.write(out.encode("latin-1") + reply)
            self.wfile.flush()
            served += 1

    # Logged before the client can know, so the request it sends again comes later in the log.
    def drop(self, method, path, length):
        self.record(method, path, length, 0, True)
        self.request.shutdown(socket.SHUT_WR)
        self.request.settimeout(30)
        try:
            while self.rfile.read1(1 << 16):
                pass
        except OSError:
            pass

    def relay(self, method, path, headers, body):
        upstream = http.client.HTTPConnection("127.0.0.1", self.server.options.upstream, timeout=60)
        try:
            upstream.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for k, v in headers:
                if k.lower() not in HOP_HEADERS:
                    upstream.putheader(k, v)
            upstream.putheader("Content-Length", str(len(body)))
            upstream.putheader("Connection", "close")
            upstream.endheaders(body)
            reply = upstream.getresponse()
            data = reply.read()
            kept = [(k, v) for k, v in reply.getheaders() if k.lower() not in HOP_HEADERS]
            return reply.status, reply.reason, kept, data
        finally:
            upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve", type=int, default=1)
    parser.add_argument("--upstream", type=int)
    parser.add_argument("--store")
    parser.add_argument("--log", required=True)
    options = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.options = options
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
