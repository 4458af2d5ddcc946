#!/usr/bin/python3
"""Reads a mail the crash reporter sent with Python's email parser (policy.default) and compares it
with expectations.

usage: check_mail.py EXPECTATIONS_JSON MESSAGE_EML

Always checked: no defect on the message, a part or a header; Date parses; Message-ID has the form
<16 hex digits@velExcept>. Optional expectations: from_name, from_addr, to_name, to_addr,
reply_to_addr, subject, text (line ends compared as LF, one final line end ignored), charset,
encoding, attachments ([{"name", "file", "type"}], in order, bytes compared with the file),
first_line_lengths ({"name": [n, ...]}: lengths of the first base64 lines of that attachment),
mail_from and rcpt_tos (the envelope, from the .json beside the message), raw_contains
and raw_lacks (lists of texts). Prints "ok ..." or "FAIL ..." per check; exit 1 on any failure.
"""
import email
import email.policy
import json
import os
import re
import sys

failures = 0


def check(what, good, detail=""):
    global failures
    print(("ok " if good else "FAIL ") + what + ("" if good else ": " + detail))
    if not good:
        failures += 1


def main():
    expect = json.load(open(sys.argv[1], encoding="utf-8"))
    path = sys.argv[2]
    raw = open(path, "rb").read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)

    defects = []
    for part in msg.walk():
        defects += [repr(d) for d in part.defects]
        for name, value in part.items():
            defects += ["%s: %r" % (name, d) for d in getattr(value, "defects", ())]
    check("no defects", not defects, "; ".join(defects))
    check("date parses", msg["date"] is not None and msg["date"].datetime is not None, str(msg["date"]))
    check("message-id form", re.fullmatch(r"<[0-9a-f]{16}@velExcept>", str(msg["message-id"])) is not None,
          str(msg["message-id"]))

    def address(header, key_name, key_addr):
        value = msg[header]
        if value is None or not value.addresses:
            check(header, key_name not in expect and key_addr not in expect, "missing")
            return
        a = value.addresses[0]
        if key_name in expect:
            check(header + " name", a.display_name == expect[key_name], repr(a.display_name))
        if key_addr in expect:
            check(header + " address", a.addr_spec == expect[key_addr], repr(a.addr_spec))
        check(header + " holds one address", len(value.addresses) == 1, str(value))

    address("from", "from_name", "from_addr")
    address("to", "to_name", "to_addr")
    address("reply-to", "reply_to_name", "reply_to_addr")
    if "subject" in expect:
        check("subject", str(msg["subject"]) == expect["subject"], repr(str(msg["subject"])))

    parts = list(msg.iter_parts())
    text = parts[0] if parts else None
    if "text" in expect:
        got = text.get_content().replace("\r\n", "\n") if text is not None else None
        want = expect["text"].replace("\r\n", "\n")
        if got is not None and got.endswith("\n") and not want.endswith("\n"):
            got = got[:-1]
        check("text", got == want, repr(got)[:400])
    if "charset" in expect:
        check("charset", text.get_content_charset() == expect["charset"], str(text.get_content_charset()))
    if "encoding" in expect:
        check("encoding", text["content-transfer-encoding"] == expect["encoding"],
              str(text["content-transfer-encoding"]))

    attachments = parts[1:]
    if "attachments" in expect:
        want = expect["attachments"]
        check("attachment count", len(attachments) == len(want), str(len(attachments)))
        for part, w in zip(attachments, want):
            check("name " + w["name"], part.get_filename() == w["name"], repr(part.get_filename()))
            if "type" in w:
                check("type " + w["name"], part.get_content_type() == w["type"], part.get_content_type())
            data = part.get_payload(decode=True) or b""
            check("bytes of " + w["name"], data == open(w["file"], "rb").read(), "%d bytes" % len(data))
    for name, lengths in expect.get("first_line_lengths", {}).items():
        part = [p for p in attachments if p.get_filename() == name]
        lines = [l for l in part[0].get_payload(decode=False).splitlines() if l] if part else []
        check("lines of " + name, [len(l) for l in lines[:len(lengths)]] == lengths and len(lines) == len(lengths),
              str([len(l) for l in lines][:10]))

    meta_path = path[:-4] + ".json"
    if os.path.exists(meta_path):
        meta = json.load(open(meta_path))
        if "mail_from" in expect:
            check("envelope sender", meta["mail_from"] == expect["mail_from"], meta["mail_from"])
        if "rcpt_tos" in expect:
            check("envelope recipients", meta["rcpt_tos"] == expect["rcpt_tos"], str(meta["rcpt_tos"]))
    for t in expect.get("raw_contains", []):
        check("raw holds %r" % t, t.encode("utf-8") in raw, "")
    for t in expect.get("raw_lacks", []):
        check("raw lacks %r" % t, t.encode("utf-8") not in raw, "")
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # the test prints what went wrong
        print("FAIL exception %r" % e)
        sys.exit(2)
