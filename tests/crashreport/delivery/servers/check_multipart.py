#!/usr/bin/python3
"""Checks a multipart/form-data body against a manifest with two outside parsers: Python's email
package (which also decodes Content-Transfer-Encoding) and werkzeug's form parser. Names are
compared as the parsers hand them to an application, encoded words and all. Prints every
difference; exit code 0 when there is none.

manifest: {"content_type": ... (or "headers_file": a JSON object of the request's headers),
           "werkzeug": bool,
           "fields": [{"name", "value", "charset"}], "files": [{"field", "filename", "path"}]}
"""
import email
import email.errors
import email.policy
import io
import json
import sys

from werkzeug.formparser import parse_form_data


def header_defects(part):
    """The defects of the part's Content-Disposition, less the one every UTF-8 name gets: the
    package reads raw UTF-8 in a header right but still calls it undecodable."""
    header = part.get("content-disposition")
    return [d for d in getattr(header, "defects", ())
            if not isinstance(d, email.errors.UndecodableBytesDefect)]


def check_email(body, manifest, problems):
    head = b"MIME-Version: 1.0\r\nContent-Type: " + manifest["content_type"].encode() + b"\r\n\r\n"
    message = email.message_from_bytes(head + body, policy=email.policy.HTTP)
    if message.defects:
        problems.append(f"email: message defects {message.defects}")
    parts = message.get_payload()
    expected = [("field", f) for f in manifest["fields"]] + [("file", f) for f in manifest["files"]]
    if not isinstance(parts, list) or len(parts) != len(expected):
        problems.append(f"email: {len(parts) if isinstance(parts, list) else 'no'} parts, {len(expected)} expected")
        return
    for part, (kind, want) in zip(parts, expected):
        if part.defects or header_defects(part):
            problems.append(f"email: part defects {part.defects + header_defects(part)}")
        name = part.get_param("name", header="content-disposition") or ""
        payload = part.get_payload(decode=True)
        if kind == "field":
            charset = part.get_content_charset()
            if name != want["name"]:
                problems.append(f"email: field name {name!r} != {want['name']!r}")
            if charset != want["charset"]:
                problems.append(f"email: {want['name']!r} charset {charset!r} != {want['charset']!r}")
            value = payload.decode(charset or "ascii")
            if value != want["value"]:
                problems.append(f"email: {want['name']!r} value {value!r} != {want['value']!r}")
        else:
            filename = part.get_filename() or ""
            if name != want["field"]:
                problems.append(f"email: file field {name!r} != {want['field']!r}")
            if filename != want["filename"]:
                problems.append(f"email: file name {filename!r} != {want['filename']!r}")
            with open(want["path"], "rb") as f:
                data = f.read()
            if payload != data:
                problems.append(f"email: bytes of {want['filename']!r} differ ({len(payload)} != {len(data)})")


def check_werkzeug(body, manifest, problems):
    environ = {
        "REQUEST_METHOD": "POST",
        "CONTENT_TYPE": manifest["content_type"],
        "CONTENT_LENGTH": str(len(body)),
        "wsgi.input": io.BytesIO(body),
    }
    _, form, files = parse_form_data(environ, silent=False)
    names = list(form.keys())
    if names != [f["name"] for f in manifest["fields"]]:
        problems.append(f"werkzeug: fields {names!r}")
    for want in manifest["fields"]:
        values = [v for k, v in form.items(multi=True) if k == want["name"]]
        if values != [want["value"]]:
            problems.append(f"werkzeug: {want['name']!r} values {values!r} != {[want['value']]!r}")
    got = [(k, v.filename, v.read()) for k, v in files.items(multi=True)]
    wanted = []
    for want in manifest["files"]:
        with open(want["path"], "rb") as f:
            wanted.append((want["field"], want["filename"], f.read()))
    if [(a, b) for a, b, _ in got] != [(a, b) for a, b, _ in wanted]:
        problems.append(f"werkzeug: files {[(a, b) for a, b, _ in got]!r}")
    for (_, name, data), (_, _, want) in zip(got, wanted):
        if data != want:
            problems.append(f"werkzeug: bytes of {name!r} differ ({len(data)} != {len(want)})")


def main():
    with open(sys.argv[1], "rb") as f:
        body = f.read()
    with open(sys.argv[2], encoding="utf-8") as f:
        manifest = json.load(f)
    if "headers_file" in manifest:
        with open(manifest["headers_file"], encoding="utf-8") as f:
            manifest["content_type"] = json.load(f)["Content-Type"]
    problems = []
    check_email(body, manifest, problems)
    if manifest.get("werkzeug", True):
        check_werkzeug(body, manifest, problems)
    for p in problems:
        print(p)
    print("OK" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
