#!/usr/bin/python3
"""The HTTP(S) server the crash reporter's HTTP client tests talk to. Listens on 127.0.0.1 port 0,
prints "PORT <n>" and serves until it is ended. Every request is logged as one JSON line
(method, path, Authorization, Proxy-Authorization, From, Content-Length, body length, the client's
port); the bodies
of /upload and /auth requests are stored as req-<n>.body with their headers in req-<n>.json.

Paths:
  /upload...          reads the body, answers 200 with a text holding entities
  /auth...            Basic authentication (--user, --password), then as /upload
  /digest...          the same with Digest authentication (MD5, qop auth)
  /redirect?to=URL    302 with that Location (percent-decoded)
  /status/<code>      that status
  /huge               200, chunked, 64 KB chunks up to 2 GB
  /trickle            200 announcing 1 MB, one byte every 100 ms
  /noread             takes no body and answers nothing for 30 s
  /early401           401 at once, without reading the body, unless authenticated
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()
COUNTER = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "stub"

    def log_message(self, *args):
        pass

    def record(self, body_len):
        entry = {
            "method": self.command,
            "path": self.path,
            "authorization": self.headers.get("Authorization"),
            "proxy_authorization": self.headers.get("Proxy-Authorization"),
            "from": self.headers.get("From"),
            "agent": self.headers.get("User-Agent"),
            "via": self.headers.get("Via"),
            "expect": self.headers.get("Expect"),
            "content_length": self.headers.get("Content-Length"),
            "body_len": body_len,
            "peer_port": self.client_address[1],
        }
        with LOCK:
            COUNTER[0] += 1
            n = COUNTER[0]
            if self.server.options.log:
                with open(self.server.options.log, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")
        return n

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        chunks, left = [], length
        while left > 0:
            data = self.rfile.read(min(left, 1 << 20))
            if not data:
                break
            chunks.append(data)
            left -= len(data)
        return b"".join(chunks)

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    # The body an early answer did not wait for is read and dropped until the client stops sending
    # (a lingering close, as real servers do): closing with unread data resets the connection, and
    # the reset may reach the client before it has read the answer.
    def drain(self):
        left = int(self.headers.get("Content-Length") or 0)
        self.connection.settimeout(30)
        try:
            while left > 0:
                chunk = self.rfile.read1(min(left, 1 << 16))
                if not chunk:
                    break
                left -= len(chunk)
        except OSError:
            pass

    def store(self, n, body):
        folder = self.server.options.store
        if not folder:
            return
        with open(os.path.join(folder, f"req-{n}.body"), "wb") as f:
            f.write(body)
        with open(os.path.join(folder, f"req-{n}.json"), "w", encoding="utf-8") as f:
            json.dump({k: v for k, v in self.headers.items()}, f)

    def authorised(self):
        opts = self.server.options
        expected = "Basic " + base64.b64encode(f"{opts.user}:{opts.password}".encode()).decode()
        return self.headers.get("Authorization") == expected

    def digest_ok(self):
        opts = self.server.options
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        params = {}
        for piece in header[7:].split(","):
            key, _, value = piece.strip().partition("=")
            params[key] = value.strip('"')

        def md5(text):
            return hashlib.md5(text.encode()).hexdigest()

        ha1 = md5(f"{opts.user}:stub:{opts.password}")
        ha2 = md5(f"{self.command}:{params.get('uri', '')}")
        want = md5(f"{ha1}:{params.get('nonce')}:{params.get('nc')}:{params.get('cnonce')}:auth:{ha2}")
        return params.get("username") == opts.user and params.get("response") == want

    def handle_any(self):
        path = urllib.parse.urlsplit(self.path)
        if path.path == "/noread":
            self.record(0)
            time.sleep(30)
            self.close_connection = True
            return
        if path.path == "/early401" and not self.authorised():
            self.record(0)
            self.answer(401, b"no", [("WWW-Authenticate", 'Basic realm="stub"'), ("Connection", "close")])
            self.close_connection = True
            self.drain()
            return
        body = self.read_body() if self.command == "POST" else b""
        n = self.record(len(body))
        if path.path.startswith("/digest"):
            if not self.digest_ok():
                self.answer(401, b"who are you",
                            [("WWW-Authenticate", 'Digest realm="stub", qop="auth", nonce="n0nce", algorithm=MD5')])
                return
            self.store(n, body)
            self.answer(200, b"Thanks")
        elif path.path.startswith("/auth"):
            if not self.authorised():
                self.answer(401, b"who are you", [("WWW-Authenticate", 'Basic realm="velExcept, test"')])
                return
            self.store(n, body)
            self.answer(200, b"Thanks &amp;lt;you&gt; &quot;ok&quot;")
        elif path.path.startswith("/upload") or path.path == "/early401":
            self.store(n, body)
            self.answer(200, b"Thanks &amp;lt;you&gt; &quot;ok&quot;")
        elif path.path == "/redirect":
            target = urllib.parse.parse_qs(path.query).get("to", [""])[0]
            self.answer(302, b"moved", [("Location", target)])
        elif path.path.startswith("/status/"):
            self.answer(int(path.path[8:]), b"status body")
        elif path.path == "/huge":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(32768):
                    self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
            self.close_connection = True
        elif path.path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                for _ in range(1000000):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass
            self.close_connection = True
        else:
            self.answer(404, b"not here")

    do_GET = handle_any
    do_POST = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--log")
    parser.add_argument("--store")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="pass")
    options = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.options = options
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
