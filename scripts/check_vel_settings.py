#!/usr/bin/env python3
"""An outside writer and model for the crash reporter's settings tests, written from the stream
layout and the list rules, not from our C++.

  stream SEED OUT EXPECT KEYS [damage]
      Writes a random settings stream to OUT: a header, properties of all ten value types (keys
      drawn from the file KEYS, one per line, and made up), and the final zero. With "damage" the
      stream is spoilt in one way: cut short, an unknown value type, or a wrong header.
      EXPECT gets one line per record the reader must make, in stream order:
          R <key hex> <type> <bool> <int> <text as UTF-16LE hex>
      and last the line the reader must print to stderr: "M <text>" or "M -" for none.
  lists SEED STEPS OUT EXPECT
      Writes a settings stream carrying random "AddFields" and "AddAttachs" texts to OUT, and to
      EXPECT a random run of operations on the field and attachment lists made from them, each
        followed by what the operation gives back ("V i <number>", "V t <text>", "V a <4 texts>",
      "V n" for no item; "D ..." for a duplicate, written as the lists are) and then what the
      lists hold ("F <count> <name> <content> ...", "I <add index>", "A <count> <4 texts> ...")
      and have published into the settings ("P <AddFields> <AddAttachs>").
Texts in EXPECT are hexadecimal UTF-16LE; "-" is the empty text.
"""
import random
import struct
import sys

HEADER = b"TPF0\x0aTVelExcept\x09velExcept"
VALUE_TYPES = (2, 3, 4, 6, 7, 8, 9, 12, 18, 20)
CP1252_UNDEFINED = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def hexw(text):
    return text.encode("utf-16-le", "surrogatepass").hex() if text else "-"


def cp1252(data):
    return "".join(chr(b) if b in CP1252_UNDEFINED else bytes([b]).decode("cp1252") for b in data)


def zero_terminated(text):
    return text.split("\0", 1)[0]


def units(text):
    """A str of UTF-16 code units (surrogates kept apart)."""
    return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


# --- random values

def random_ansi(rng, n):
    pool = [rng.randrange(1, 256) for _ in range(n)]
    if pool and rng.random() < 0.1:
        pool[rng.randrange(len(pool))] = 0
    return bytes(pool)


def random_units(rng, n):
    out = []
    for _ in range(n):
        r = rng.random()
        if r < 0.5:
            out.append(rng.randrange(0x20, 0x7F))
        elif r < 0.7:
            out.append(rng.randrange(0x80, 0xD800))
        elif r < 0.85:  # a well-formed pair
            cp = rng.randrange(0x10000, 0x110000) - 0x10000
            out += [0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)]
        elif r < 0.92:  # a lone surrogate
            out.append(rng.randrange(0xD800, 0xE000))
        elif r < 0.97:
            out.append(rng.randrange(0xE000, 0x10000))
        else:
            out.append(0)
    return out


def random_utf8(rng, n):
    """Bytes that are mostly UTF-8, sometimes not."""
    if rng.random() < 0.2:
        return bytes(rng.randrange(1, 256) for _ in range(n))
    text = "".join(chr(rng.choice([rng.randrange(0x20, 0x7F), rng.randrange(0xA0, 0xD800),
                                   rng.randrange(0xE000, 0x10000), rng.randrange(0x10000, 0x110000)]))
                   for _ in range(n))
    data = text.encode("utf-8")[:255]
    return data


def random_key(rng, keys):
    r = rng.random()
    if r < 0.5 and keys:
        return rng.choice(keys).encode("ascii")
    if r < 0.8:
        letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"
        return "".join(rng.choice(letters) for _ in range(rng.randrange(1, 20))).encode("ascii")
    return bytes(rng.randrange(0, 256) for _ in range(rng.randrange(1, 256)))


def property_bytes(rng, key, value_type):
    """The bytes of one property and the record (type, bool, int, text) it must give."""
    out = bytes([len(key)]) + key + bytes([value_type])
    if value_type == 2:
        v = rng.choice([0xFF, 0x80, 0x7F, 0, rng.randrange(256)])
        return out + bytes([v]), (1, 0, struct.unpack("<b", bytes([v]))[0], "")
    if value_type == 3:
        v = rng.randrange(-32768, 32768)
        return out + struct.pack("<h", v), (1, 0, v, "")
    if value_type == 4:
        v = rng.choice([-2**31, 2**31 - 1, -1, rng.randrange(-2**31, 2**31)])
        return out + struct.pack("<i", v), (1, 0, v, "")
    if value_type in (8, 9):
        return out, (2, 1 if value_type == 9 else 0, 0, "")
    if value_type in (6, 12):
        data = random_ansi(rng, rng.randrange(0, 256 if value_type == 6 else 400))
        length = bytes([len(data)]) if value_type == 6 else struct.pack("<I", len(data))
        return out + length + data, (0, 0, 0, zero_terminated(cp1252(data)))
    if value_type in (7, 20):
        data = random_utf8(rng, rng.randrange(0, 120))
        length = bytes([len(data)]) if value_type == 7 else struct.pack("<I", len(data))
        return out + length + data, (0, 0, 0, zero_terminated(units(data.decode("utf-8", "replace"))))
    if value_type == 18:
        u = random_units(rng, rng.randrange(0, 200))
        data = b"".join(struct.pack("<H", x) for x in u)
        text = data.decode("utf-16-le", "surrogatepass")
        return out + struct.pack("<I", len(u)) + data, (0, 0, 0, zero_terminated(text))
    raise ValueError(value_type)


def emit_record(lines, key, record):
    t, b, i, text = record
    lines.append("R %s %d %d %d %s" % (key.split(b"\0", 1)[0].hex() or "-", t, b, i, hexw(text)))


def cmd_stream(seed, out_path, expect_path, keys_path, damage):
    rng = random.Random(seed)
    keys = [k for k in open(keys_path).read().split() if k]
    count = rng.choice([0, 1, 5, 40, 146, 147, 148, 200])
    props = []
    for _ in range(count):
        key = random_key(rng, keys)
        props.append((key, *property_bytes(rng, key, rng.choice(VALUE_TYPES))))
    stream = bytearray(HEADER)
    lines = []
    message = "-"
    kind = rng.choice(["cut", "type", "header"]) if damage else None
    bad_at = rng.randrange(count + 1) if kind == "type" else -1
    for index, (key, data, record) in enumerate(props):
        if index == bad_at:
            bad = rng.choice([0, 1, 5, 10, 11, 13, 17, 19, 21, 0x7F, 0xFF])
            stream += bytes([len(key)]) + key + bytes([bad])
            message = "Internal error: Invalid settings resource ($%x)." % bad
            break
        start = len(stream)
        stream += data
        emit_record(lines, key, record)
        lines[-1] += " %d" % (len(stream) - start)  # length, for cutting below
    else:
        if bad_at == count:
            stream += b"\x01k" + bytes([5])
            message = "Internal error: Invalid settings resource ($5)."
        else:
            stream += b"\0"
    if kind == "cut":
        cut = rng.randrange(len(HEADER), len(stream))  # always before the final zero
        stream = stream[:cut]
        kept, end = [], len(HEADER)
        for line in lines:
            end += int(line.split()[-1])
            if end > cut:
                break
            kept.append(line)
        lines = kept
        message = "Internal error: Invalid settings resource (the data ends early)."
    if kind == "header":
        i = rng.randrange(len(HEADER))
        stream[i] = stream[i] ^ rng.choice([0x20, 0x01, 0xFF])
        lines = []
        message = "Internal error: Invalid settings resource (no header)."
    lines = [" ".join(l.split()[:6]) for l in lines]
    with open(out_path, "wb") as f:
        f.write(bytes(stream))
    with open(expect_path, "w") as f:
        f.write("\n".join(lines + ["M " + message]) + "\n")


# --- the field and attachment lists

LOWER = list(range(256))
for c in range(ord("A"), ord("Z") + 1):
    LOWER[c] = c + 32
LOWER[138], LOWER[140], LOWER[142], LOWER[159] = 154, 156, 158, 255
for c in range(192, 223):
    if c != 215:
        LOWER[c] = c + 32


def equal_text(a, b):
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        x, y = ord(x), ord(y)
        if (x < 256) != (y < 256):
            return False
        if x < 256 and LOWER[x] != LOWER[y]:
            return False
        if x >= 256 and x != y:
            return False
    return True


def trim(text):
    i, j = 0, len(text)
    while i < j and ord(text[i]) <= 32:
        i += 1
    while j > i and ord(text[j - 1]) <= 32:
        j -= 1
    return text[i:j]


def file_name(path):
    cut = max(path.rfind("\\"), path.rfind("/"))
    return path[cut + 1:]


def without_ext(name):
    dot = name.rfind(".")
    return name if dot < 0 else name[:dot]


def items(text, delimiter):
    return text.split(delimiter) if text else []


def item(text, n, delimiter):
    parts = items(text, delimiter)
    return parts[n - 1] if 1 <= n <= len(parts) else ""


class Settings:
    """The two settings texts the lists publish into."""
    def __init__(self, fields, attachs):
        self.texts = {"AddFields": fields, "AddAttachs": attachs}


class Fields:
    def __init__(self, settings=None):
        self.items = []  # [name, content]
        self.add_index = 0
        self.accepting = False
        self.settings = settings

    def index_of(self, name):
        for i, (n, _) in enumerate(self.items):
            if equal_text(n, name):
                return i
        return -1

    def publish(self):
        if self.settings:
            self.settings.texts["AddFields"] = "|".join(n + "=" + c for n, c in self.items)

    def set_value(self, name, content):
        if not self.accepting:
            return
        content = trim(content)
        i = self.index_of(name)
        if not content:
            self.delete_at(i)
        elif i < 0:
            self.insert(self.add_index if self.add_index >= 1 else len(self.items), name, content)
        elif self.items[i] != [name, content]:
            self.items[i] = [name, content]
            self.publish()

    def insert(self, index, name, content):
        content = trim(content)
        if not content or not self.accepting:
            return
        index = max(0, min(index, len(self.items)))
        present = self.index_of(name)
        if present >= 0:
            if present == index and self.items[present][1] == content:
                return
            self.delete_at(present)
            if present < index:
                index -= 1
        self.items.insert(index, [name, content])
        if self.add_index >= 1 and self.add_index >= index:
            self.add_index += 1
        self.publish()

    def delete_at(self, index):
        if 0 <= index < len(self.items):
            del self.items[index]
            if self.add_index >= 1 and self.add_index > index:
                self.add_index -= 1
            self.publish()

    def set_name_at(self, index, name):
        if 0 <= index < len(self.items) and self.items[index][0] != name:
            self.items[index][0] = name
            self.publish()

    def duplicate(self):
        copy = Fields()
        copy.accepting = True
        for n, c in self.items:
            copy.set_value(n, c)
        return copy


class Attachments:
    def __init__(self, settings=None):
        self.items = []
        self.settings = settings

    def publish(self):
        if self.settings:
            self.settings.texts["AddAttachs"] = "|".join(">".join(a) for a in self.items)

    def add(self, f, s, z, d):
        if not f:
            return
        s = s or file_name(f)
        d = d or without_ext(s)
        self.items.append([f, s, z, d])
        self.publish()

    def remove(self, f):
        for i, a in enumerate(self.items):
            if equal_text(a[0], f):
                del self.items[i]
                self.publish()
                return True
        return False

    def remove_all(self):
        if self.items:
            self.items = []
            self.publish()


NAMES = ["a", "A", "b", "B", "Name", "name", "NAME", "x y", "\u00e9", "\u00c9", "\u00e4", "\u00c4", "\u0101",
         "\u0100", "", "\u00ff", "\u0178", "k=v", "k"]
CONTENTS = ["", " ", "\t", " v ", "v", "V", "x\u0001", "\u00a0y", "long text with = and > in it", "\r\n z \r\n",
            "\u4e2d\u6587", "a|b"]
FILES = ["dir/file.txt", "C:\\dir\\File.TXT", "noext", ".hidden", "a.b.c", "dir.d/file", "", "FILE.TXT", "x/y.z"]


def emit_fields(lines, tag, fields):
    lines.append(" ".join([tag, str(len(fields.items))] + [hexw(x) for f in fields.items for x in f]))


def emit_attachs(lines, tag, attachs):
    lines.append(" ".join([tag, str(len(attachs.items))] + [hexw(x) for a in attachs.items for x in a]))


def emit_state(lines, settings, fields, attachs):
    emit_fields(lines, "F", fields)
    lines.append("I %d" % fields.add_index)
    emit_attachs(lines, "A", attachs)
    lines.append("P %s %s" % (hexw(settings.texts["AddFields"]), hexw(settings.texts["AddAttachs"])))


def random_list_text(rng, parts, sep):
    n = rng.randrange(0, 6)
    return "|".join(sep.join(rng.choice(parts) for _ in range(rng.randrange(1, 5))) for _ in range(n))


def cmd_lists(seed, steps, out_path, expect_path):
    rng = random.Random(seed)
    field_text = random_list_text(rng, NAMES + CONTENTS, "=")
    attach_text = random_list_text(rng, FILES + NAMES, ">")
    stream = bytearray(HEADER)
    for key, text in (("AddFields", field_text), ("AddAttachs", attach_text)):
        data = text.encode("utf-16-le")
        stream += bytes([len(key)]) + key.encode() + bytes([18]) + struct.pack("<I", len(data) // 2) + data
    stream += b"\0"
    with open(out_path, "wb") as f:
        f.write(bytes(stream))

    settings = Settings(field_text, attach_text)
    # The field list is linked before it is filled, the attachment list after.
    fields = Fields(settings)
    fields.accepting = True
    for it in items(field_text, "|"):
        name, _, content = it.partition("=")
        fields.set_value(name, content)
    attachs = Attachments()
    for it in items(attach_text, "|"):
        attachs.add(*(item(it, n, ">") for n in range(1, 5)))
    attachs.settings = settings

    lines = []
    emit_state(lines, settings, fields, attachs)
    for _ in range(steps):
        op = rng.choice(["setvalue", "setvalue", "insert", "insert", "deleteat", "deletebyname", "setnameat",
                         "setaddindex", "indexofname", "valueof", "nameat", "duplicate", "addfile", "addfile",
                         "removefile", "removeall", "itemat", "duplicateattachs"])
        name, content = rng.choice(NAMES), rng.choice(CONTENTS)
        index = rng.randrange(-2, len(fields.items) + 3)
        line = "O " + op
        result = None
        if op == "setvalue":
            line += " %s %s" % (hexw(name), hexw(content))
            fields.set_value(name, content)
        elif op == "insert":
            line += " %d %s %s" % (index, hexw(name), hexw(content))
            fields.insert(index, name, content)
        elif op == "deleteat":
            line += " %d" % index
            fields.delete_at(index)
        elif op == "deletebyname":
            line += " " + hexw(name)
            fields.delete_at(fields.index_of(name))
        elif op == "setnameat":
            line += " %d %s" % (index, hexw(name))
            fields.set_name_at(index, name)
        elif op == "setaddindex":
            fields.add_index = rng.randrange(0, len(fields.items) + 2)
            line += " %d" % fields.add_index
        elif op == "indexofname":
            line += " " + hexw(name)
            result = "V i %d" % fields.index_of(name)
        elif op == "valueof":
            line += " " + hexw(name)
            i = fields.index_of(name)
            result = "V t " + hexw(fields.items[i][1] if i >= 0 else "")
        elif op == "nameat":
            line += " %d" % index
            result = "V t " + hexw(fields.items[index][0] if 0 <= index < len(fields.items) else "")
        elif op == "duplicate":
            dup = []
            emit_fields(dup, "D", fields.duplicate())
            result = dup[0]
        elif op == "addfile":
            args = [rng.choice(FILES), rng.choice(FILES + [""] * 4), rng.choice(["", "", "z.zip"]),
                    rng.choice(NAMES + [""] * 4)]
            line += " " + " ".join(hexw(a) for a in args)
            attachs.add(*args)
        elif op == "removefile":
            f = rng.choice(FILES + [x.upper() for x in FILES])
            line += " " + hexw(f)
            result = "V i %d" % attachs.remove(f)
        elif op == "removeall":
            attachs.remove_all()
        elif op == "itemat":
            i = rng.randrange(-1, len(attachs.items) + 2)
            line += " %d" % i
            result = "V " + ("a " + " ".join(hexw(x) for x in attachs.items[i]) if 0 <= i < len(attachs.items) else "n")
        elif op == "duplicateattachs":
            copy = Attachments()
            for a in attachs.items:
                copy.add(*a)
            dup = []
            emit_attachs(dup, "D", copy)
            result = dup[0]
        lines.append(line)
        if result is not None:
            lines.append(result)
        emit_state(lines, settings, fields, attachs)
    with open(expect_path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    if argv[1] == "stream":
        cmd_stream(int(argv[2]), argv[3], argv[4], argv[5], len(argv) > 6 and argv[6] == "damage")
    elif argv[1] == "lists":
        cmd_lists(int(argv[2]), int(argv[3]), argv[4], argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
