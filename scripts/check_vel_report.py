#!/usr/bin/python3
"""Outside checks of the crash reporter's bug report text.

  check_vel_report.py grammar <report>          the layout of the text
  check_vel_report.py header <report> <pid>     the header's values against the system's own tools

The report file holds the text in UTF-8. Prints one line per fault and exits 1 when there is one.
"""
import os
import re
import socket
import subprocess
import sys
import time

faults = []


def fault(text):
    faults.append(text)


def read_report(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def split_report(text):
    """Header lines and sections [(title, [lines])] of a text that passed the grammar check."""
    lines = text.split("\r\n")
    header = []
    i = 0
    while i < len(lines) and lines[i] != "":
        header.append(lines[i])
        i += 1
    sections = []
    while i < len(lines):
        i += 1  # the empty line
        title = lines[i]
        i += 1
        content = []
        while i < len(lines) and lines[i] != "":
            content.append(lines[i])
            i += 1
        sections.append((title, content))
    return header, sections


def header_values(header):
    width = len(header[0].split(": ", 1)[0]) if header else 0
    values = {}
    for line in header:
        values[line[:width].rstrip()] = line[width + 2:]
    return values


def check_grammar(text):
    if text.endswith("\r\n") or text.endswith("\n"):
        fault("the text ends with a line break")
    lines = text.split("\r\n")
    for n, line in enumerate(lines):
        if "\r" in line or "\n" in line:
            fault(f"line {n + 1}: a line break that is not CR LF")
        if any(ord(c) < 32 and c != "\t" for c in line):
            fault(f"line {n + 1}: a control character")
    # Header: every colon at the column of the longest name, one blank after it.
    header = []
    i = 0
    while i < len(lines) and lines[i] != "":
        header.append(lines[i])
        i += 1
    if not header:
        fault("no header lines")
        return
    width = max(len(l.split(": ", 1)[0].rstrip()) for l in header)
    if not any(len(l.split(": ", 1)[0]) == width and not l[:width].endswith(" ") for l in header):
        fault("no header name fills the name column")
    for line in header:
        name, value = line[:width], line[width + 2:]
        if line[width:width + 2] != ": ":
            fault(f"header line without ': ' at column {width}: {line!r}")
            continue
        if not name.strip() or name != name.strip().ljust(width) or name.startswith(" "):
            fault(f"header name not padded on the right: {line!r}")
        if not value or value != value.strip():
            fault(f"header value empty or with blanks at an end: {line!r}")
        if "  " in value:
            fault(f"header value with two blanks in a row: {line!r}")
    # Sections: one empty line, a title with a colon, at least one content line; no other empty line.
    while i < len(lines):
        if lines[i] != "":
            fault(f"line {i + 1}: expected the empty line before a section")
            return
        i += 1
        if i >= len(lines) or lines[i] == "":
            fault(f"line {i + 1}: two empty lines in a row, or an empty line at the end")
            return
        title = lines[i]
        if ":" not in title:
            fault(f"section title without a colon: {title!r}")
        if title.count(":") > 1 and title.endswith("::"):
            fault(f"section title with a second colon: {title!r}")
        i += 1
        count = 0
        while i < len(lines) and lines[i] != "":
            if lines[i] != lines[i].rstrip():
                fault(f"line {i + 1}: trailing blanks in a section")
            count += 1
            i += 1
        if count == 0:
            fault(f"section {title!r} without content lines")


# --- header values


def run(args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def size_text(size):
    """SizeTextW of the crash reporter, in the C locale."""
    if size < 1024:
        return f"{size} Bytes"
    if size < 1048576:
        h, unit = size * 100 // 1024, " KB"
    elif size < 1073741824:
        h, unit = (size // 1024) * 100 // 1024, " MB"
    else:
        h, unit = ((size // 1024) // 1024) * 100 // 1024, " GB"
    t = str(h).rjust(3, "0")
    return t[:-2] + "." + t[-2:] + unit


def size_value(text):
    m = re.fullmatch(r"(\d+)(?:\.(\d\d))? (Bytes|KB|MB|GB)", text)
    if not m:
        return None
    factor = {"Bytes": 1, "KB": 1024, "MB": 1024 ** 2, "GB": 1024 ** 3}[m.group(3)]
    return (int(m.group(1)) + int(m.group(2) or 0) / 100) * factor


def duration_text(s):
    s = max(s, 0)
    d, h = s // 86400, s // 3600 % 24

    def part(n, unit):
        return "" if n == 0 else f"1 {unit} " if n == 1 else f"{n} {unit}s "

    if d > 0:
        return part(d, "day") + part(h, "hour")
    m = s // 60 % 60
    if h > 0:
        return part(h, "hour") + part(m, "minute")
    return part(m, "minute") + part(s % 60, "second")


def command_line_text(args):
    out = []
    for a in args[1:]:
        if a and not any(c in a for c in ' \t"'):
            out.append(a)
        else:
            out.append('"' + a.replace('"', '""') + '"')
    return " ".join(out)


def check_header(values, pid):
    order = ["date/time", "computer name", "user name", "operating system", "system language", "system up time",
             "program up time", "processors", "processor", "physical memory", "free disk space", "display mode",
             "process id", "allocated memory", "largest free block", "command line", "executable",
             "exec. date/time", "version", "compiled with", "velExcept version", "callstack crc",
             "exception number", "exception class", "exception message"]
    known = [n for n in values if n in order]
    if known != sorted(known, key=order.index):
        fault(f"header fields out of order: {known}")

    stamp = values.get("date/time", "")
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d), (\d\d):(\d\d):(\d\d), (\d{1,3})ms", stamp)
    if not m:
        fault(f"date/time: {stamp!r}")
    else:
        made = time.mktime(tuple(int(g) for g in m.groups()[:6]) + (0, 0, -1))
        if abs(time.time() - made) > 120:
            fault(f"date/time {stamp!r} is not now")

    expect = {
        "computer name": socket.gethostname(),
        "user name": run(["id", "-un"]).strip() + (" <admin>" if os.geteuid() == 0 else ""),
        "process id": "$%x" % pid,
        "executable": os.path.basename(os.readlink(f"/proc/{pid}/exe")),
        "velExcept version": "4.0.18",
    }
    with open("/etc/os-release") as f:
        pretty = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l).get("PRETTY_NAME", "").strip('"')
    x64 = " x64" if os.uname().machine == "x86_64" else ""
    expect["operating system"] = pretty + x64 + " build " + os.uname().release
    lang = next((os.environ[k] for k in ("LC_ALL", "LC_MESSAGES", "LANG") if os.environ.get(k)), "C")
    expect["system language"] = lang
    expect["exec. date/time"] = run(["date", "-r", os.readlink(f"/proc/{pid}/exe"), "+%Y-%m-%d %H:%M"]).strip()
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        args = [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
    if len(args) > 1:
        expect["command line"] = command_line_text(args)
    elif "command line" in values:
        fault("a command line without arguments")
    for name, value in expect.items():
        if values.get(name) != value:
            fault(f"{name}: {values.get(name)!r}, expected {value!r}")

    # Processors: the count online and the model name as lscpu gives them (nproc when no
    # affinity mask narrows it).
    lscpu = dict(re.split(r":\s*", l, 1) for l in run(["lscpu"]).splitlines() if ":" in l)
    online = 0
    for part in lscpu.get("On-line CPU(s) list", "").split(","):
        a, _, b = part.partition("-")
        online += int(b or a) - int(a) + 1
    model = re.sub(" +", " ", lscpu.get("Model name", "")).strip()
    nproc = int(run(["nproc"]).strip())
    field = "processor" if online == 1 else "processors"
    wanted = model if online == 1 else f"{online}x {model}"
    if values.get(field) != wanted:
        fault(f"{field}: {values.get(field)!r}, expected {wanted!r} (lscpu)")
    if nproc == online and not values.get(field, "").startswith(model if online == 1 else f"{nproc}x "):
        fault(f"{field}: {values.get(field)!r} does not count {nproc} processors (nproc)")

    # Memory moves while we look: totals exactly, the free part within 256 MB.
    mem = run(["free", "-b"]).splitlines()[1].split()
    total, available = int(mem[1]), int(mem[6])
    m = re.fullmatch(r"(\d+)/(\d+) MB \(free/total\)", values.get("physical memory", ""))
    if not m:
        fault(f"physical memory: {values.get('physical memory')!r}")
    else:
        if int(m.group(2)) != (total + 524288) // 1048576:
            fault(f"physical memory total {m.group(2)} MB, free -b says {total} bytes")
        if abs(int(m.group(1)) - (available + 524288) // 1048576) > 256:
            fault(f"physical memory free {m.group(1)} MB, free -b says {available} bytes available")

    free_blocks, block = (int(x) for x in run(["stat", "-f", "-c", "%f %S", "/"]).split())
    m = re.match(r"\(/\) (\S+ \S+)", values.get("free disk space", ""))
    got = size_value(m.group(1)) if m else None
    if got is None or abs(got - free_blocks * block) > max(0.01 * free_blocks * block, 64 * 1024 * 1024):
        fault(f"free disk space: {values.get('free disk space')!r}, stat -f says {size_text(free_blocks * block)}")

    with open("/proc/uptime") as f:
        up = int(float(f.read().split()[0]))
    if values.get("system up time", "").strip() not in {duration_text(up - k).strip() for k in range(0, 120)}:
        fault(f"system up time: {values.get('system up time')!r}, /proc/uptime says {duration_text(up)!r}")

    for name in ("allocated memory", "largest free block"):
        if size_value(values.get(name, "")) is None:
            fault(f"{name}: {values.get(name)!r}")
    if not values.get("compiled with", "").startswith("GCC "):
        fault(f"compiled with: {values.get('compiled with')!r}")
    crc = values.get("callstack crc", "")
    if crc != "will be calculated soon" and not re.fullmatch(r"\$[0-9a-f]{8}, \$[0-9a-f]{8}, \$[0-9a-f]{8}", crc):
        fault(f"callstack crc: {crc!r}")
    if not values.get("exception number", "").isdigit():
        fault(f"exception number: {values.get('exception number')!r}")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    text = read_report(sys.argv[2])
    check_grammar(text)
    if sys.argv[1] == "header" and not faults:
        header, _ = split_report(text)
        check_header(header_values(header), int(sys.argv[3]))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
