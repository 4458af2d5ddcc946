"""Fetches the error page of a CGI program over loopback and checks it with a real HTML parser.

check_error_page.py <url> <expected report file (UTF-8)> <expected message text>
Prints "OK" when the answer is an HTML page whose text area holds the report unchanged (an HTML
parser reads line breaks as LF), whose message paragraph reads as expected, and which carries no
script element; else what differs.
"""
import sys
import urllib.request

import html5lib


def main():
    url, report_file, message = sys.argv[1], sys.argv[2], sys.argv[3]
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=30) as reply:
        content_type = reply.headers.get("Content-Type", "")
        body = reply.read().decode("utf-8")
    problems = []
    if not content_type.startswith("text/html"):
        problems.append("content type %r" % content_type)
    if not body.startswith("<html>"):
        problems.append("body starts %r" % body[:40])
    doc = html5lib.parse(body, namespaceHTMLElements=False)
    areas = doc.findall(".//textarea")
    if len(areas) != 1:
        problems.append("%d text areas" % len(areas))
    else:
        expected = open(report_file, encoding="utf-8", newline="").read().replace("\r\n", "\n")
        got = areas[0].text or ""
        # The standard drops a line feed right after <textarea>; html5lib 1.1 keeps it when the
        # text area stands in a table cell, as here.
        if got.startswith("\n"):
            got = got[1:]
        if got != expected:
            at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
            problems.append("report differs at %d: %r / %r" % (at, got[at:at + 60], expected[at:at + 60]))
    scripts = doc.findall(".//script")
    if scripts:
        problems.append("%d script elements" % len(scripts))
    paragraph = doc.find(".//p")
    text = "".join(paragraph.itertext()) if paragraph is not None else ""
    if text.replace("\n", "") != message:
        problems.append("message %r" % text)
    print("OK" if not problems else "; ".join(problems))


if __name__ == "__main__":
    main()
