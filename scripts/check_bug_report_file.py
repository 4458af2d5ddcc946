#!/usr/bin/python3
"""Reads a bug report file the way an outside tool would and prints what it holds as JSON.

usage: check_bug_report_file.py <file> [--lenient]

The file must be UTF-8 without a byte-order mark (with --lenient, bytes that are not UTF-8 are
kept as escapes). Reports are split where an empty line is followed by a "date/time" header line;
every report must end with an empty line. For each report: its header lines in order (name and
value), its "count", its sections (title and text) and its size in bytes. Prints one line per
report, fields separated by tabs: "callstack crc" value, count, size in bytes, whether the header
colons line up, where the "count" line stands ("after-crc", "none" or "misplaced") and the titles
of its sections joined by "|". Exit 1 with a message when the file breaks one of these rules."""
import re
import sys


def fail(message):
    print(message)
    sys.exit(1)


def main():
    path = sys.argv[1]
    lenient = "--lenient" in sys.argv[2:]
    data = open(path, "rb").read()
    if data.startswith(b"\xef\xbb\xbf"):
        fail("byte-order mark at the start")
    try:
        text = data.decode("utf-8", errors="surrogateescape" if lenient else "strict")
    except UnicodeDecodeError as e:
        fail("not UTF-8: %s" % e)
    if text and not text.endswith("\r\n\r\n"):
        fail("the last report does not end with an empty line")
    starts = [0] if re.match(r"date/time *:", text) else []
    starts += [m.start() + 4 for m in re.finditer(r"\r\n\r\n(?=date/time *:)", text)]
    if text and (not starts or starts[0] != 0):
        fail("the file does not start with a report")
    for i, start in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(text)
        chunk = text[start:end]
        body = chunk[:-4] if chunk.endswith("\r\n\r\n") else chunk
        blocks = body.split("\r\n\r\n")
        headers = []
        for line in blocks[0].split("\r\n"):
            name, colon, value = line.partition(":")
            if not colon:
                fail("header line without a colon: %r" % line)
            headers.append([name.rstrip(" "), value.strip(" ")])
        colons = {line.index(":") for line in blocks[0].split("\r\n")}
        sections = []
        for block in blocks[1:]:
            title, _, rest = block.partition("\r\n")
            sections.append([title, rest])
        names = [h[0] for h in headers]
        values = dict(headers)
        if "count" not in values:
            place = "none"
        elif "callstack crc" in names and names.index("count") == names.index("callstack crc") + 1:
            place = "after-crc"
        else:
            place = "misplaced"
        print("\t".join([values.get("callstack crc", ""), values.get("count", "1"),
                         str(len(chunk.encode("utf-8", errors="surrogateescape"))),
                         "aligned" if len(colons) == 1 else "ragged", place,
                         "|".join(title for title, _ in sections)]))


if __name__ == "__main__":
    main()
