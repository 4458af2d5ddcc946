#!/usr/bin/env python3
"""Independent writers of the debug-information formats the crash reporter reads, for its tests.
Each works from the format tables alone (and pyelftools for ELF files), never from our code.

  elf-to-map ELF OUT            a text .map of an ELF file: segment-class table, one detailed
                                segment per compile-unit range, publics by value (symbol names as
                                they stand), line-number blocks per unit, the entry point
  write-compact JSON OUT        the compact format; JSON: version, minimal, segments
                                [{start, length, unit, stripped}], publics [{name, offset}],
                                lines [{line, offset}], entry (offsets from the base of code)
  write-jdbg JSON OUT           a .jdbg file; JSON: sources [{offset, name}], symbols
                                [{offset, name, second}], lines [{offset, line}], checksum (bool)
  write-td32 JSON OUT           TD32 data; JSON: signature, names, modules [{name, segments
                                [[seg, flags, offset, size]]}], sources [{name, blocks [{segment,
                                pairs [[offset, line]]}]}], symbols [{type, name, offset}], loop
  write-td32-pe JSON OUT        the same TD32 data inside a PE32 file's last section, found
                                through its debug directory; JSON as above plus code_sections
"""
import json
import struct
import sys
import warnings
import zlib


def read_json(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# --- ELF to .map

def elf_to_map(elf_path, out_path):
    from elftools.elf.elffile import ELFFile
    import os

    with open(elf_path, "rb") as f:
        elf = ELFFile(f)
        loads = [s for s in elf.iter_segments() if s["p_type"] == "PT_LOAD"]
        code = [s for s in loads if s["p_flags"] & 1]
        data = [s for s in loads if s["p_flags"] & 2]
        code_start = min(s["p_vaddr"] for s in code)
        code_end = max(s["p_vaddr"] + s["p_memsz"] for s in code)
        data_start = min(s["p_vaddr"] for s in data) if data else code_end
        data_end = max(s["p_vaddr"] + s["p_memsz"] for s in data) if data else code_end

        def in_code(a):
            return code_start <= a < code_end

        lines_out = []
        lines_out.append("")
        lines_out.append(" Start         Length     Name                   Class")
        lines_out.append(" 0001:%08X %08XH %-23s CODE" % (code_start, code_end - code_start, ".text"))
        lines_out.append(" 0002:%08X %08XH %-23s DATA" % (data_start, data_end - data_start, ".data"))
        lines_out.append("")
        lines_out.append("")
        lines_out.append("Detailed map of segments")
        lines_out.append("")
        units = []  # (unit, rows)
        rows = []  # (address, line, end, cu index)
        if elf.has_dwarf_info():
            dwarf = elf.get_dwarf_info()
            range_lists = dwarf.range_lists()
            for cu in dwarf.iter_CUs():
                top = cu.get_top_DIE()
                name = top.attributes.get("DW_AT_name")
                unit = os.path.basename(name.value.decode("utf-8", "replace")) if name else ""
                ranges = []
                if "DW_AT_ranges" in top.attributes:
                    base = top.attributes["DW_AT_low_pc"].value if "DW_AT_low_pc" in top.attributes else 0
                    for r in range_lists.get_range_list_at_offset(top.attributes["DW_AT_ranges"].value, cu=cu):
                        kind = type(r).__name__
                        if kind == "BaseAddressEntry":
                            base = r.base_address
                            continue
                        begin, end = r.begin_offset, r.end_offset
                        if not getattr(r, "is_absolute", False):
                            begin += base
                            end += base
                        ranges.append((begin, end))
                elif "DW_AT_low_pc" in top.attributes and "DW_AT_high_pc" in top.attributes:
                    low = top.attributes["DW_AT_low_pc"].value
                    high = top.attributes["DW_AT_high_pc"]
                    hv = high.value if high.form == "DW_FORM_addr" else low + high.value
                    ranges.append((low, hv))
                for begin, end in ranges:
                    if end > begin and in_code(begin):
                        line = " 0001:%08X %08X C=CODE     S=.text    G=(none)   M=%s" % (
                            begin - code_start, end - begin, unit)
                        lines_out.append(line.ljust(74) + " ACBP=A9")
                index = len(units)
                units.append(unit)
                lp = dwarf.line_program_for_CU(cu)
                if lp is None:
                    continue
                for entry in lp.get_entries():
                    st = entry.state
                    if st is None:
                        continue
                    a = st.address
                    if not in_code(a) and not (st.end_sequence and a == code_end):
                        continue
                    rows.append((a, 0 if st.end_sequence else st.line, st.end_sequence, index))
        lines_out.append("")
        lines_out.append("")
        lines_out.append("  Address         Publics by Value")
        lines_out.append("")
        symtab = elf.get_section_by_name(".symtab") or elf.get_section_by_name(".dynsym")
        publics = []
        if symtab is not None:
            for sym in symtab.iter_symbols():
                t = sym["st_info"]["type"]
                shndx = sym["st_shndx"]
                a = sym["st_value"]
                if not sym.name or shndx in ("SHN_UNDEF", "SHN_ABS") or a == 0:
                    continue
                if t in ("STT_FUNC", "STT_LOOS") and in_code(a):
                    publics.append((a, "0001", a - code_start, sym.name))
                elif t == "STT_OBJECT" and not in_code(a) and data_start <= a:
                    publics.append((a, "0002", a - data_start, sym.name))
        publics.sort(key=lambda p: p[0])
        for _, seg, off, name in publics:
            lines_out.append(" %s:%08X       %s" % (seg, off, name))
        lines_out.append("")
        # One row per address: a sequence's end gives way to a row starting there; a row that
        # keeps the line of the row before adds nothing, unless it starts a sequence (whose unit
        # may be another).
        rows.sort(key=lambda r: (r[0], 0 if r[2] else 1))
        kept = []
        ended = False
        for i, r in enumerate(rows):
            ended = ended or r[2]
            if i + 1 < len(rows) and rows[i + 1][0] == r[0]:
                continue
            starts = ended and not r[2]
            ended = False
            if not starts and kept and kept[-1][1] == r[1]:
                continue
            kept.append(r)
        per_unit = {}
        for a, line, _, index in kept:
            per_unit.setdefault(index, []).append((a, line))
        for index in sorted(per_unit):
            lines_out.append("")
            lines_out.append("Line numbers for %s(%s) segment .text" % (units[index] or "unit", units[index] or "unit"))
            lines_out.append("")
            entries = ["%6d 0001:%08X" % (line, a - code_start) for a, line in per_unit[index]]
            for k in range(0, len(entries), 4):
                lines_out.append(" " + " ".join(entries[k:k + 4]))
            lines_out.append("")
        entry = elf.header["e_entry"]
        lines_out.append("")
        lines_out.append("Program entry point at 0001:%08X" % (entry - code_start))
        lines_out.append("")
    write(out_path, "\r\n".join(lines_out).encode("utf-8"))


# --- the compact format

SIGNATURE = b"TXDV-DebugInfo"
WORD = b"Vrakel"


def blowfish(key):
    warnings.simplefilter("ignore")
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    return Cipher(algorithms.Blowfish(key), modes.ECB()).encryptor()


def legacy_encrypt(data, key):
    """Blowfish in block mode; each block's halves are two little-endian words, the second being
    the left half. A tail shorter than a block stays as it is."""
    enc = blowfish(key)
    out = bytearray(data)
    for b in range(len(data) // 8):
        w0, w1 = struct.unpack_from("<II", data, 8 * b)
        left, right = struct.unpack(">II", enc.update(struct.pack(">II", w1, w0)))
        struct.pack_into("<II", out, 8 * b, right, left)
    return bytes(out)


def password(body_length):
    text = WORD + b"$" + ("%07X" % body_length).encode() + WORD + ("%08d" % body_length).encode()
    text = text + text
    return legacy_encrypt(text, text)


def packed_int(v):
    if -127 <= v <= 127:
        return struct.pack("<b", v)
    return b"\x80" + struct.pack("<i", v)


def packed_str(s):
    b = s.encode("utf-8")[:255]
    return bytes([len(b)]) + b


def s32(v):
    return ((v + 0x80000000) & 0xFFFFFFFF) - 0x80000000


def write_compact(desc, out_path):
    minimal = desc.get("minimal", False)
    body = bytearray()
    body += struct.pack("<i", len(desc["segments"]))
    for s in desc["segments"]:
        body += struct.pack("<II", s["start"] & 0xFFFFFFFF, s["length"] & 0xFFFFFFFF)
        body += bytes([1 if s.get("stripped") else 0]) if minimal else packed_str(s["unit"])
    body += struct.pack("<i", len(desc["publics"]))
    previous = 0
    for i, p in enumerate(desc["publics"]):
        if not minimal:
            body += packed_str(p["name"])
        body += struct.pack("<I", p["offset"]) if i == 0 else packed_int(s32(p["offset"] - previous))
        previous = p["offset"]
    body += struct.pack("<i", len(desc["lines"]))
    for i, l in enumerate(desc["lines"]):
        if i == 0:
            body += struct.pack("<iI", l["line"], l["offset"])
        else:
            prev = desc["lines"][i - 1]
            body += packed_int(s32(l["line"] - prev["line"])) + packed_int(s32(l["offset"] - prev["offset"]))
    if desc.get("entry"):
        body += struct.pack("<I", desc["entry"])
    body = bytes(body)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = struct.pack("<III", len(body), 0, zlib.crc32(body)) + c.compress(body) + c.flush()
    enciphered = legacy_encrypt(packed, password(len(packed)))
    version = desc.get("version", 3)
    header = SIGNATURE + struct.pack("<II", len(enciphered), version)
    if version == 3:
        header += struct.pack("<III", desc.get("check_a", 0x11111111), desc.get("check_b", 0x22222222),
                              1 if minimal else 0)
    write(out_path, header + enciphered)


# --- .jdbg

def varint(v):
    v &= 0xFFFFFFFF
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


END = varint(2147483647)
PACK = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_"


def pack_name(name):
    codes = [PACK.index(c) + 1 for c in name] + [0]
    while len(codes) % 4:
        codes.append(0)
    out = bytearray()
    for k in range(0, len(codes), 4):
        bits = codes[k] | codes[k + 1] << 6 | codes[k + 2] << 12 | codes[k + 3] << 18
        out += bytes([bits & 0xFF, bits >> 8 & 0xFF, bits >> 16 & 0xFF])
    return bytes(out)


def stored_name(name):
    """Packed when the name allows it, '@' + packed as kind 2, else scrambled as kind 1."""
    body = name[1:] if name.startswith("@") else name
    if body and all(c in PACK for c in body):
        packed = pack_name(body)
        if name.startswith("@"):
            return b"\x02" + packed
        if packed[0] not in (1, 2):
            return packed
    raw = name.encode("utf-8")
    return b"\x01" + bytes(b if b == 0xAA else b ^ 0xAA for b in raw) + b"\x00"


def write_jdbg(desc, out_path):
    names = bytearray()
    refs = {}

    def ref(name):
        if not name:
            return 0
        if name not in refs:
            refs[name] = len(names) + 1
            names.extend(stored_name(name))
        return refs[name]

    sources = bytearray()
    a = n = 0
    for s in desc["sources"]:
        r = ref(s["name"])
        sources += varint(s["offset"] - a) + varint(r - n)
        a, n = s["offset"], r
    sources += END
    symbols = bytearray()
    a = n1 = n2 = 0
    for s in desc["symbols"]:
        r1 = ref(s["name"])
        r2 = ref(s.get("second", ""))
        symbols += varint(s["offset"] - a) + varint(r1 - n1) + varint(r2 - n2)
        a, n1, n2 = s["offset"], r1, r2
    symbols += END
    lines = bytearray()
    a = ln = 0
    for l in desc["lines"]:
        lines += varint(l["offset"] - a) + varint(l["line"] - ln)
        a, ln = l["offset"], l["line"]
    lines += END
    body = bytearray(34)
    offsets = {}
    for key, table in (("sources", sources), ("symbols", symbols), ("lines", lines), ("names", names)):
        offsets[key] = len(body)
        body += table
    while len(body) % 4:
        body.append(0)
    body += b"\x00\x00\x00\x00"  # a free word that makes the checksum come out
    body[0:5] = b"JDBG\x01"
    struct.pack_into("<IIIIII", body, 5, 0, offsets["sources"], offsets["symbols"], offsets["lines"],
                     offsets["names"], 0)
    if desc.get("checksum"):
        cs = 0x5A17C0DE
        struct.pack_into("<I", body, 29, cs)
        body[33] = 1
        rest = sum(struct.unpack_from("<%dI" % (len(body) // 4), body)) & 0xFFFFFFFF
        # The words must add up to rotl(cs, 8) + cs, the checksum's own bytes included.
        need = (((cs << 8) | (cs >> 24)) + cs) & 0xFFFFFFFF
        struct.pack_into("<I", body, len(body) - 4, (need - rest) & 0xFFFFFFFF)
    write(out_path, bytes(body))


# --- TD32

def td32(desc):
    data = bytearray(desc.get("signature", "FB0A").encode() + b"\x00\x00\x00\x00")
    entries = []
    names = desc.get("names", [])
    index = {n: i + 1 for i, n in enumerate(names)}

    def add(kind, module, payload):
        while len(data) % 4:
            data.append(0)
        entries.append((kind, module, len(data), len(payload)))
        data.extend(payload)

    blob = struct.pack("<I", len(names))
    for n in names:
        b = n.encode("utf-8")
        blob += bytes([len(b)]) + b + b"\x00"
    add(0x130, 0, blob)
    for i, m in enumerate(desc.get("modules", [])):
        blob = struct.pack("<HHHHI", 0, 0, len(m["segments"]), 0, index.get(m["name"], 0)) + b"\x00" * 16
        for seg, flags, off, size in m["segments"]:
            blob += struct.pack("<HHII", seg, flags, off, size)
        add(0x120, i + 1, blob)
    for i, src in enumerate(desc.get("sources", [])):
        files = [src]
        header_size = 4 + 4 * len(files)
        blob = bytearray(struct.pack("<HH", len(files), 0) + b"\x00" * (4 * len(files)))
        for f, fe in enumerate(files):
            struct.pack_into("<I", blob, 4 + 4 * f, len(blob))
            entry_at = len(blob)
            blob += struct.pack("<HI", len(fe["blocks"]), index.get(fe["name"], 0)) + b"\x00" * (4 * len(fe["blocks"]))
            for k, block in enumerate(fe["blocks"]):
                struct.pack_into("<I", blob, entry_at + 6 + 4 * k, len(blob))
                pairs = block["pairs"]
                blob += struct.pack("<HH", block["segment"], len(pairs))
                blob += b"".join(struct.pack("<I", p[0]) for p in pairs)
                blob += b"".join(struct.pack("<H", p[1]) for p in pairs)
        assert header_size <= len(blob)
        add(0x127, i + 1, bytes(blob))
    symbols_kind = 0x129 if desc.get("signature", "FB0A") == "FB0A" else 0x125
    skip = 32 if symbols_kind == 0x129 else 4
    blob = bytearray(skip)
    for s in desc.get("symbols", []):
        t = s["type"]
        ni = index.get(s["name"], s.get("name_index", 0))
        if t in (0x204, 0x205):
            rec = bytearray(48)
            struct.pack_into("<HH", rec, 0, 46, t)
            struct.pack_into("<I", rec, 28, s["offset"])
            struct.pack_into("<I", rec, 40, ni)
        elif t in (0x201, 0x202):
            rec = bytearray(22)
            struct.pack_into("<HH", rec, 0, 20, t)
            struct.pack_into("<I", rec, 4, s["offset"])
            struct.pack_into("<I", rec, 16, ni)
        else:
            size = 26 if t == 0x20 else 24
            rec = bytearray(size + 2)
            struct.pack_into("<HH", rec, 0, size, t)
            struct.pack_into("<I", rec, 12, ni)
            struct.pack_into("<I", rec, 20, s["offset"])
        blob += rec
    add(symbols_kind, 0, bytes(blob))
    while len(data) % 4:
        data.append(0)
    directory = len(data)
    struct.pack_into("<I", data, 4, directory)
    nxt = directory if desc.get("loop") else 0
    data += struct.pack("<HHIII", 16, 12, len(entries), nxt, 0)
    for kind, module, off, size in entries:
        data += struct.pack("<HHII", kind, module, off, size)
    return bytes(data)


def write_td32_pe(desc, out_path):
    payload = td32(desc)
    two_code = desc.get("code_sections", 1) == 3
    sections = [(b".text", 0x1000, 0x2000, 0x60000020)]
    if two_code:
        sections.append((b".itext", 0x3000, 0x1000, 0x60000020))
    sections.append((b".data", 0x5000, 0x1000, 0xC0000040))
    debug_rva = 0x7000
    headers = 0x40 + 4 + 20 + 224 + 40 * (len(sections) + 1)
    file_align = 0x200
    raw_at = (headers + file_align - 1) // file_align * file_align
    debug_blob = bytearray(28)
    struct.pack_into("<I", debug_blob, 24, raw_at + 28)  # PointerToRawData: the TD32 data after the entry
    debug_blob += payload
    out = bytearray(raw_at)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 60, 0x40)
    out[0x40:0x44] = b"PE\x00\x00"
    coff = 0x44
    struct.pack_into("<HHIIIHH", out, coff, 0x14C, len(sections) + 1, 0, 0, 0, 224, 0x0102)
    opt = coff + 20
    struct.pack_into("<HBBIIIIII", out, opt, 0x10B, 1, 0, 0x2000, 0x1000, 0, 0x1000, 0x1000, 0x5000)
    struct.pack_into("<I", out, opt + 92, 16)
    struct.pack_into("<II", out, opt + 96 + 6 * 8, debug_rva, 28)
    sec = opt + 224
    for name, va, vsize, flags in sections:
        struct.pack_into("<8sIIIIIIHHI", out, sec, name, vsize, va, 0, 0, 0, 0, 0, 0, flags)
        sec += 40
    struct.pack_into("<8sIIIIIIHHI", out, sec, b".debug", len(debug_blob), debug_rva, len(debug_blob), raw_at,
                     0, 0, 0, 0, 0x42000040)
    out += debug_blob
    write(out_path, bytes(out))


def main(argv):
    cmd = argv[1]
    if cmd == "elf-to-map":
        elf_to_map(argv[2], argv[3])
    elif cmd == "write-compact":
        write_compact(read_json(argv[2]), argv[3])
    elif cmd == "write-jdbg":
        write_jdbg(read_json(argv[2]), argv[3])
    elif cmd == "write-td32":
        write(argv[3], td32(read_json(argv[2])))
    elif cmd == "write-td32-pe":
        write_td32_pe(read_json(argv[2]), argv[3])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
