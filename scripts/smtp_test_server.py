#!/usr/bin/python3
"""SMTP servers for the crash reporter's mail tests, all on 127.0.0.1 with ports the system picks.

Well-behaved servers run aiosmtpd's SMTP protocol from our own asyncio loop (its Controller cannot
take port 0); the misbehaving ones are small scripted protocols. Certificates come from trustme:
DIR/ca.pem is the CA the tests trust. Each received message is written to DIR as msg-N.eml with
msg-N.json (envelope, peer, TLS, login); every AUTH command received is logged to DIR/auth.log, the
scripted servers' commands to DIR/commands.log.
Prints "<mode> <port>" per mode, then "READY". Ends when killed or when its parent goes away.

usage: smtp_test_server.py DIR MODE... [--user U --password P] [--trickle-ms N]
"""
import argparse
import asyncio
import json
import os
import ssl
import sys

import trustme
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

counter = 0


class Saver:
    def __init__(self, folder, mode):
        self.folder = folder
        self.mode = mode

    async def handle_DATA(self, server, session, envelope):
        global counter
        counter += 1
        base = os.path.join(self.folder, "msg-%d" % counter)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        meta = {
            "mode": self.mode,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "peer_port": session.peer[1] if session.peer else 0,
            "tls": session.ssl is not None or server._tls_protocol is not None,
            "authenticated": bool(session.authenticated),
        }
        with open(base + ".json", "w") as f:
            json.dump(meta, f)
        return "250 OK"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode("utf-8")
        self.password = password.encode("utf-8")

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == self.user and \
            auth_data.password == self.password
        # A failure must be answered here (handled=False): aiosmtpd sends nothing otherwise.
        return AuthResult(success=ok, handled=False, auth_data=auth_data)


def make_logging_smtp(folder):
    class LoggingSMTP(SMTP):
        async def smtp_AUTH(self, arg):
            tls = self._tls_protocol is not None or self.transport.get_extra_info("sslcontext") is not None
            with open(os.path.join(folder, "auth.log"), "a") as f:
                f.write("AUTH tls=%d %s\n" % (1 if tls else 0, arg))
            return await super().smtp_AUTH(arg)
    return LoggingSMTP


class Scripted(asyncio.Protocol):
    """A misbehaving server: what it does is named by its mode."""

    def __init__(self, mode, args, folder):
        self.mode = mode
        self.args = args
        self.folder = folder
        self.buffer = b""
        self.in_data = False
        self.data = b""
        self.task = None

    def connection_made(self, transport):
        self.transport = transport
        m = self.mode
        if m == "no-greeting":
            return
        if m == "garbage-tls":
            transport.write(b"this is no TLS handshake at all\r\n" * 8)
            return
        if m == "huge-line":
            self.task = asyncio.ensure_future(self.huge())
            return
        if m == "trickle":
            self.task = asyncio.ensure_future(self.trickle())
            return
        if m == "close-mid-reply":
            transport.write(b"220-mail.test is starting\r\n220-and then")
            asyncio.get_event_loop().call_later(0.05, transport.close)
            return
        transport.write(b"220\r\n" if m == "bare-codes" else b"220 mail.test ESMTP\r\n")

    async def huge(self):
        chunk = b"2" * 65536
        for _ in range(160):  # 10 MB without a line end
            if self.transport.is_closing():
                return
            self.transport.write(chunk)
            await asyncio.sleep(0)

    async def trickle(self):
        # The code at once, so only the rest of the line depends on the clock.
        self.transport.write(b"220")
        for b in b" mail.test slowly\r\n":
            await asyncio.sleep(self.args.trickle_ms / 1000.0)
            if self.transport.is_closing():
                return
            self.transport.write(bytes([b]))

    async def endless(self):
        n = 0
        while not self.transport.is_closing() and n < 2000000:
            self.transport.write(b"250-feature %d\r\n" % n)
            n += 1
            if n % 64 == 0:
                await asyncio.sleep(0.001)

    def data_received(self, data):
        self.buffer += data
        while b"\r\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            self.line(line)

    def log(self, text):
        with open(os.path.join(self.folder, "commands.log"), "ab") as f:
            f.write(text + b"\n")

    def line(self, line):
        m = self.mode
        if self.in_data:
            if line == b".":
                self.log(b".")
                self.in_data = False
                global counter
                counter += 1
                with open(os.path.join(self.folder, "msg-%d.eml" % counter), "wb") as f:
                    f.write(self.data)
                self.transport.write(b"250\r\n")
            else:
                self.data += line + b"\r\n"
            return
        verb = line.split(b" ", 1)[0].upper()
        self.log(line)
        if m == "ehlo-500":
            self.transport.write(b"500 go away\r\n")
        elif m == "endless-250":
            if verb == b"EHLO" and self.task is None:
                self.task = asyncio.ensure_future(self.endless())
            else:
                self.transport.write(b"500 no\r\n")
        elif m == "bare-codes":
            if verb == b"DATA":
                self.in_data = True
                self.transport.write(b"354\r\n")
            elif verb == b"QUIT":
                self.transport.write(b"221\r\n")
                self.transport.close()
            else:
                self.transport.write(b"250\r\n")

    def connection_lost(self, exc):
        if self.task is not None:
            self.task.cancel()


async def watch_parent():
    parent = os.getppid()
    while os.getppid() == parent:
        await asyncio.sleep(0.5)
    os._exit(0)


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("folder")
    p.add_argument("modes", nargs="+")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--trickle-ms", type=int, default=6000)
    args = p.parse_args()

    ca = trustme.CA()
    ca.cert_pem.write_to_path(os.path.join(args.folder, "ca.pem"))
    other_ca = trustme.CA()

    def context(issuer, *names):
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        issuer.issue_cert(*names).configure_cert(ctx)
        return ctx

    good = context(ca, "localhost", "127.0.0.1")
    auth = Authenticator(args.user, args.password)
    loop = asyncio.get_running_loop()
    SMTPClass = make_logging_smtp(args.folder)
    for mode in args.modes:
        tls = None
        if mode == "plain":
            factory = lambda m=mode: SMTPClass(Saver(args.folder, m), hostname="mail.test")
        elif mode == "starttls":
            factory = lambda m=mode: SMTPClass(Saver(args.folder, m), hostname="mail.test", tls_context=good,
                                               require_starttls=True, authenticator=auth, auth_require_tls=True)
        elif mode == "smtps":
            tls = good
            factory = lambda m=mode: SMTPClass(Saver(args.folder, m), hostname="mail.test", authenticator=auth,
                                               auth_require_tls=False)
        elif mode == "starttls-auth-listed":
            factory = lambda m=mode: SMTPClass(Saver(args.folder, m), hostname="mail.test", tls_context=good,
                                               authenticator=auth, auth_require_tls=False)
        elif mode == "auth-no-tls":
            factory = lambda m=mode: SMTPClass(Saver(args.folder, m), hostname="mail.test", authenticator=auth,
                                               auth_require_tls=False)
        elif mode in ("wrong-name", "unknown-ca"):
            tls = context(ca, "other.example") if mode == "wrong-name" else context(other_ca, "localhost")
            factory = lambda m=mode: SMTPClass(Saver(args.folder, m), hostname="mail.test")
        elif mode == "starttls-wrong-name":
            bad = context(ca, "other.example")
            factory = lambda m=mode, c=bad: SMTPClass(Saver(args.folder, m), hostname="mail.test", tls_context=c,
                                                      authenticator=auth, auth_require_tls=True)
        else:
            factory = lambda m=mode: Scripted(m, args, args.folder)
        server = await loop.create_server(factory, "127.0.0.1", 0, ssl=tls)
        print(mode, server.sockets[0].getsockname()[1], flush=True)
    print("READY", flush=True)
    await watch_parent()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
