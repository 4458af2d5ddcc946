#!/usr/bin/env python3
"""Outside checks for the crash reporter's foundation tests: Python's own zlib, zipfile, base64,
UTF-8 codec and the cryptography package's Blowfish judge what our code wrote.

  inflate-raw IN OUT              raw inflate (wbits -15) of IN into OUT
  deflate-raw IN OUT              raw deflate (level 9) of IN into OUT
  zipinfo ZIP                     one JSON line per entry, then "testzip None" when every CRC holds
  b64encode IN                    prints Base64 of IN
  utf8-decode IN OUT              decodes IN as UTF-8 ('replace') and writes UTF-16-LE to OUT
  bf-ecb KEYHEX IN OUT            Blowfish ECB encryption of IN (whole blocks) into OUT
  bf-ctr KEYHEX COUNTER IN OUT    the counter mode built on ECB: the counter's 8 little-endian
                                  bytes count up as one big-endian number before each block
  normpath IN OUT                 per line "folder TAB path" of IN, posixpath.normpath of the path
                                  (after the folder when it is relative), one line each in OUT
  textvars IN OUT                 per JSON case of IN (text, values, time), the text with the
                                  seventeen variables replaced in their order, ignoring case;
                                  one JSON string per line in OUT
"""
import posixpath
import base64
import json
import sys
import time
import warnings
import zipfile
import zlib


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def blowfish_ecb(key):
    warnings.simplefilter("ignore")
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    return Cipher(algorithms.Blowfish(key), modes.ECB()).encryptor()


def replace_ignoring_case(text, name, value):
    low, key, out, i = text.lower(), name.lower(), [], 0
    while True:
        j = low.find(key, i)
        if j < 0:
            return "".join(out) + text[i:]
        out += [text[i:j], value]
        i = j + len(key)


def expand_text_vars(case):
    v, t = case["values"], case["time"]
    date = "%04d-%02d-%02d" % tuple(t[:3])
    clock = "%02d:%02d:%02d, %dms" % tuple(t[3:])
    table = [
        ("%appname%", posixpath.basename(v["appfile"])),
        ("%modname%", posixpath.basename(v["modfile"])),
        ("%appversion%", v["appversion"] or "?"),
        ("%modversion%", v["modversion"] or "?"),
        ("%exceptClass%", v["exceptClass"]),
        ("%exceptMsg%", v["exceptMsg"] or "Unknown"),
        ("%bugReport%", v["bugReport"]),
        ("%LF%", "\r\n"),
        ("%date%", date),
        ("%time%", clock),
        ("%datetime%", date + ", " + clock),
        ("%computerName%", v["computerName"]),
        ("%os%", v["os"]),
        ("%errorDetails%", v["errorDetails"]),
        ("%desktop%", v["desktop"]),
        ("%userappdata%", v["userappdata"]),
        ("%commonappdata%", v["commonappdata"]),
    ]
    text = case["text"]
    for name, value in table:
        text = replace_ignoring_case(text, name, value)
    return text


def main(argv):
    cmd = argv[1]
    if cmd == "inflate-raw":
        d = zlib.decompressobj(-15)
        out = d.decompress(read(argv[2])) + d.flush()
        if not d.eof or d.unused_data:
            sys.exit("not one complete raw deflate stream")
        write(argv[3], out)
    elif cmd == "deflate-raw":
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        write(argv[3], c.compress(read(argv[2])) + c.flush())
    elif cmd == "zipinfo":
        with zipfile.ZipFile(argv[2]) as z:
            for i in z.infolist():
                print(json.dumps({
                    "name": i.filename, "crc": i.CRC, "size": i.file_size,
                    "packed": i.compress_size, "method": i.compress_type,
                    "date_time": list(i.date_time), "external": i.external_attr,
                    "system": i.create_system, "flags": i.flag_bits, "offset": i.header_offset,
                    "content_crc": zlib.crc32(z.read(i)) & 0xFFFFFFFF,
                }))
            print("testzip", z.testzip())
    elif cmd == "localtime":
        print(json.dumps(list(time.localtime(float(argv[2]))[:6])))
    elif cmd == "b64encode":
        print(base64.b64encode(read(argv[2])).decode("ascii"))
    elif cmd == "utf8-decode":
        write(argv[3], read(argv[2]).decode("utf-8", "replace").encode("utf-16-le"))
    elif cmd == "bf-ecb":
        data = read(argv[3])
        data = data[: len(data) // 8 * 8]
        write(argv[4], blowfish_ecb(bytes.fromhex(argv[2])).update(data))
    elif cmd == "bf-ctr":
        enc = blowfish_ecb(bytes.fromhex(argv[2]))
        counter = int(argv[3]).to_bytes(8, "little")
        value = int.from_bytes(counter, "big")
        data = bytearray(read(argv[4]))
        for b in range(len(data) // 8):
            value = (value + 1) % (1 << 64)
            stream = enc.update(value.to_bytes(8, "big"))
            for i in range(8):
                data[8 * b + i] ^= stream[i]
        write(argv[5], bytes(data))
    elif cmd == "normpath":
        with open(argv[2], encoding="utf-8") as f, open(argv[3], "w", encoding="utf-8") as out:
            for line in f.read().splitlines():
                folder, path = line.split("\t")
                out.write(posixpath.normpath(path if path.startswith("/") else folder + path) + "\n")
    elif cmd == "textvars":
        with open(argv[2], encoding="utf-8") as f, open(argv[3], "w", encoding="utf-8") as out:
            for line in f.read().splitlines():
                out.write(json.dumps(expand_text_vars(json.loads(line))) + "\n")
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
