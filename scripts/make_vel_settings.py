#!/usr/bin/env python3
"""Writes a crash reporter settings stream for embedding into a program (the CMake option
TXDV_SETTINGS_STREAM) or into a test program.

  make_vel_settings.py OUT KEY=VALUE ...

A VALUE of "true" or "false" becomes a boolean, a decimal number a 32-bit integer, anything else a
UTF-8 text. Keys not given keep their built-in defaults (with "Enabled" false the reporter stays
off). Example: make_vel_settings.py velexcept.bin Enabled=true CheckFreeze=true FreezeTimeout=60
"""
import re
import struct
import sys

HEADER = b"TPF0\x0aTVelExcept\x09velExcept"


def value_bytes(text):
    if text in ("true", "false"):
        return bytes([9 if text == "true" else 8])
    if re.fullmatch(r"-?[0-9]+", text) and -2**31 <= int(text) < 2**31:
        return bytes([4]) + struct.pack("<i", int(text))
    data = text.encode("utf-8")
    return bytes([20]) + struct.pack("<I", len(data)) + data


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    out = bytearray(HEADER)
    for item in argv[2:]:
        key, sep, value = item.partition("=")
        name = key.encode("ascii")
        if not sep or not 0 < len(name) < 256:
            sys.exit("make_vel_settings.py: not KEY=VALUE: %r" % item)
        out += bytes([len(name)]) + name + value_bytes(value)
    out += b"\0"
    with open(argv[1], "wb") as f:
        f.write(bytes(out))


if __name__ == "__main__":
    main(sys.argv)
