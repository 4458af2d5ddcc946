#!/usr/bin/python3
"""Scripted DNS servers for the crash reporter's mail-server lookup tests (python3-dnslib).

usage: dns_test_server.py LOG CONFIG_JSON

CONFIG maps listen addresses (all in 127.0.0.0/8) to behaviours per query type ("MX", "NS" or "*"):
  {"answer": [[pref, "host"], ...]}          MX records in this order (NS: host names, pref ignored)
  {"referral": [["ns.name", "127.0.0.2"]]}   no answer, NS authorities with glue A records
  {"silent": true}                           no reply at all
  {"refused": true}                          response code REFUSED
  {"bad": "self-pointer" | "forward-pointer" | "bad-label" | "count-too-large" | "cname" |
          "wrong-id" | "other-port" | "truncated"}
  {"delay_ms": N}                            added to any of the above
The first address binds port 0; the others bind the same port. Every query received is parsed by
dnslib and logged to LOG as one line ("<address> id=.. rd=.. qd=.. an=.. ns=.. ar=.. name=.. type=..",
or "<address> unparseable"). Prints the port, then "READY". Ends when killed or its parent goes away.
"""
import json
import os
import socket
import struct
import sys
import threading
import time

from dnslib import A, CNAME, DNSRecord, MX, NS, QTYPE, RCODE, RR


def header(reply_id, flags, qd, an, ns, ar):
    return struct.pack(">HHHHHH", reply_id, flags, qd, an, ns, ar)


def question_bytes(request):
    return DNSRecord(q=request.q).pack()[12:]


def bad_reply(kind, request):
    qid = request.header.id
    q = question_bytes(request)
    if kind == "wrong-id":
        return header((qid + 1) & 0xFFFF, 0x8180, 1, 1, 0, 0) + q + good_mx_rr(request)
    if kind == "self-pointer":
        # The answer's owner is a pointer to itself.
        off = 12 + len(q)
        return header(qid, 0x8180, 1, 1, 0, 0) + q + struct.pack(">H", 0xC000 | off) + \
            struct.pack(">HHIH", 15, 1, 60, 4) + b"\x00\x0a\xc0\x0c"
    if kind == "forward-pointer":
        return header(qid, 0x8180, 1, 1, 0, 0) + q + b"\xc0\x0c" + struct.pack(">HHIH", 15, 1, 60, 4) + \
            b"\x00\x0a\xff\xf0"
    if kind == "bad-label":
        return header(qid, 0x8180, 1, 1, 0, 0) + q + b"\xc0\x0c" + struct.pack(">HHIH", 15, 1, 60, 8) + \
            b"\x00\x0a\x45abcde\x00"
    if kind == "count-too-large":
        return header(qid, 0x8180, 1, 40, 0, 0) + q + good_mx_rr(request)
    if kind == "cname":
        r = request.reply()
        r.add_answer(RR(request.q.qname, QTYPE.CNAME, rdata=CNAME("alias.test"), ttl=60))
        return r.pack()
    if kind == "truncated":
        packed = bytearray(request.reply().pack())
        packed[2] |= 0x02
        return bytes(packed)
    raise ValueError(kind)


def good_mx_rr(request):
    # Owner: a pointer to the question's name; MX 10 "mx.good.test".
    target = b"\x02mx\x04good\x04test\x00"
    return b"\xc0\x0c" + struct.pack(">HHIH", 15, 1, 60, 2 + len(target)) + b"\x00\x0a" + target


def respond(behaviour, request):
    if behaviour.get("refused"):
        r = request.reply()
        r.header.rcode = RCODE.REFUSED
        return r.pack()
    if behaviour.get("bad", "other-port") != "other-port":
        return bad_reply(behaviour["bad"], request)
    r = request.reply()
    qname = request.q.qname
    for pref, host in behaviour.get("answer", []):
        if request.q.qtype == QTYPE.NS:
            r.add_answer(RR(qname, QTYPE.NS, rdata=NS(host), ttl=60))
        else:
            r.add_answer(RR(qname, QTYPE.MX, rdata=MX(host, pref), ttl=60))
    for host, address in behaviour.get("glue", []):
        r.add_ar(RR(host, QTYPE.A, rdata=A(address), ttl=60))
    for host, address in behaviour.get("referral", []):
        r.add_auth(RR(qname, QTYPE.NS, rdata=NS(host), ttl=60))
        r.add_ar(RR(host, QTYPE.A, rdata=A(address), ttl=60))
    return r.pack()


def serve(sock, address, config, log, lock, other):
    while True:
        data, peer = sock.recvfrom(4096)
        try:
            request = DNSRecord.parse(data)
            h = request.header
            line = "%s id=%d rd=%d qr=%d opcode=%d qd=%d an=%d ns=%d ar=%d name=%s type=%s" % (
                address, h.id, h.rd, h.qr, h.opcode, h.q, h.a, h.auth, h.ar, str(request.q.qname),
                QTYPE[request.q.qtype])
        except Exception:
            with lock:
                log.write("%s unparseable\n" % address)
                log.flush()
            continue
        with lock:
            log.write(line + "\n")
            log.flush()
        per_type = config.get(address, {})
        behaviour = per_type.get(QTYPE[request.q.qtype], per_type.get("*", {"refused": True}))
        if behaviour.get("delay_ms"):
            time.sleep(behaviour["delay_ms"] / 1000.0)
        if behaviour.get("silent"):
            continue
        reply = respond(behaviour, request)
        (other if behaviour.get("bad") == "other-port" else sock).sendto(reply, peer)


def main():
    log = open(sys.argv[1], "a")
    config = json.loads(sys.argv[2])
    for behaviours in config.values():
        for b in behaviours.values():
            if b.get("bad") == "other-port":
                b["answer"] = [[10, "mx.spoofed.test"]]
    lock = threading.Lock()
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    port = 0
    for address in config:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, port))
        port = s.getsockname()[1]
        threading.Thread(target=serve, args=(s, address, config, log, lock, other), daemon=True).start()
    print(port, flush=True)
    print("READY", flush=True)
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
