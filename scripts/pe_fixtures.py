#!/usr/bin/env python3
"""PE fixtures for the crash reporter's PE readers, and the outside view of them.

  build OUTDIR   builds velfix.dll and velfix2.dll with the mingw-w64 i686 tools: exports with
                 NONAME ordinals, holes in the ordinal range, forwarders (one to KERNEL32, a loop
                 between the two DLLs, one to itself, one into the other DLL), a decorated name,
                 and version resources (velfix: fixed version 0.0.0.0 and a padded FileVersion text
                 in the table its first translation names; velfix2: fixed version 1.2.3.4)
  dump DLL       prints what python3-pefile reads from DLL, one item a line:
                   export ORDINAL RVA NAME FORWARDER   (decimal; "-" for no name or forwarder)
                   fixed MS LS                         (the fixed file version's two dwords)
                   translation LANGUAGE CODEPAGE       (in the order stored)
                   string KEY NAME=VALUE               (each string of each table)
                   version TEXT                        (fixed version, else the first
                                                        translation's FileVersion, trimmed)

Run it with /usr/bin/python3: Debian's pefile is not on a user-level Python's path.
"""
import os
import struct
import subprocess
import sys

SOURCES = {
    "velfix.c": """
int alpha(int x) { return x + 1; }
int beta(int x) { return x + 2; }
int gamma_(int x) { return x + 3; }
int hidden(int x) { return x + 4; }
int counter = 5;
""",
    "velfix.def": """LIBRARY velfix.dll
EXPORTS
  alpha @1
  beta @2 NONAME
  gamma = gamma_ @5
  hidden @7 NONAME
  counter @8 DATA
  SleepAlias = KERNEL32.Sleep @3
  LoopA = velfix2.LoopB @9
  SelfLoop = velfix.SelfLoop @10
  "@Velunit@TThing@$bctr$qqrv" = gamma_ @11
""",
    "velfix.rc": """1 VERSIONINFO
FILEVERSION 0,0,0,0
PRODUCTVERSION 1,0,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040704B0"
    BEGIN
      VALUE "FileVersion", "9.9 from the wrong table"
    END
    BLOCK "040904E4"
    BEGIN
      VALUE "ProductName", "velfix"
      VALUE "FileVersion", "  2.5.0 build 7\\t "
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1252, 0x407, 1200
  END
END
""",
    "velfix2.c": """
int target(int x) { return x * 2; }
int other(int x) { return x * 3; }
""",
    "velfix2.def": """LIBRARY velfix2.dll
EXPORTS
  other @1
  target @2 NONAME
  LoopB = velfix.LoopA @3
  Twin = velfix.alpha @4
""",
    "velfix2.rc": """1 VERSIONINFO
FILEVERSION 1,2,3,4
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileVersion", "not this one"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
""",
}


def build(out):
    os.makedirs(out, exist_ok=True)
    for name, text in SOURCES.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(text)
    for dll in ("velfix", "velfix2"):
        p = lambda ext: os.path.join(out, dll + ext)
        subprocess.run(["i686-w64-mingw32-windres", p(".rc"), "-O", "coff", "-o", p(".res.o")], check=True)
        subprocess.run(["i686-w64-mingw32-gcc", "-O1", "-shared", "-s", "-o", p(".dll"), p(".c"), p(".def"),
                        p(".res.o")], check=True)


def text(b):
    return b.decode("latin-1") if isinstance(b, bytes) else b


def dump(path):
    import pefile
    pe = pefile.PE(path)
    out = {"exports": [], "fixed": None, "translations": [], "strings": {}, "version_text": ""}
    for e in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        out["exports"].append({"ordinal": e.ordinal, "rva": e.address, "name": text(e.name or b""),
                               "forwarder": text(e.forwarder or b"")})
    if getattr(pe, "VS_FIXEDFILEINFO", None):
        f = pe.VS_FIXEDFILEINFO[0]
        out["fixed"] = [f.FileVersionMS, f.FileVersionLS]
    data = pe.__data__
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                out["strings"][text(table.LangID)] = {text(k): text(v) for k, v in table.entries.items()}
        if info.Key == b"VarFileInfo":
            for var in info.Var:
                # pefile keeps only one pair of the list: read them all after the key (32 bytes
                # into the node: header, "Translation" and its zero, padding).
                at = var.get_file_offset() + 32
                for i in range(var.ValueLength // 4):
                    lang, cp = struct.unpack_from("<HH", data, at + 4 * i)
                    out["translations"].append([lang, cp])
    if out["fixed"] and any(out["fixed"]):
        ms, ls = out["fixed"]
        out["version_text"] = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    elif out["translations"]:
        key = "%04x%04x" % tuple(out["translations"][0])
        for lang, table in out["strings"].items():
            if lang.lower() == key:
                out["version_text"] = table.get("FileVersion", "").strip(" \t\r\n")
    for e in out["exports"]:
        print("export %d %d %s %s" % (e["ordinal"], e["rva"], e["name"] or "-", e["forwarder"] or "-"))
    if out["fixed"]:
        print("fixed %d %d" % tuple(out["fixed"]))
    for lang, cp in out["translations"]:
        print("translation %d %d" % (lang, cp))
    for key, table in out["strings"].items():
        for name, value in table.items():
            print("string %s %s=%s" % (key, name, value))
    print("version " + out["version_text"])


def main(argv):
    if len(argv) == 3 and argv[1] == "build":
        build(argv[2])
    elif len(argv) == 3 and argv[1] == "dump":
        dump(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
