#!/usr/bin/python3
"""Checks a tracker stub's call log (JSON lines {"call", "params"}) against a manifest. Prints
every difference; exit code 0 when there is none.

manifest: {"calls": [names in order],
           "expect": [{"call": name, "nth": k, "params": {subset}, "absent": [keys],
                       "first_keys": [keys the params start with], "files": {"a.b.c": file path}}]}
A subset matches when each of its keys matches in the logged value (lists element by element,
with equal lengths); "files" compares the base64 text at a dotted path with a file's bytes.
"""
import base64
import json
import sys


def subset(want, got, where, problems):
    if isinstance(want, dict):
        if not isinstance(got, dict):
            problems.append(f"{where}: {got!r} is no object")
            return
        for k, v in want.items():
            if k not in got:
                problems.append(f"{where}.{k}: missing")
            else:
                subset(v, got[k], f"{where}.{k}", problems)
    elif isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            problems.append(f"{where}: {got!r} != {want!r}")
            return
        for i, (w, g) in enumerate(zip(want, got)):
            subset(w, g, f"{where}[{i}]", problems)
    elif want != got:
        problems.append(f"{where}: {got!r} != {want!r}")


def at(value, path):
    for part in path.split("."):
        value = value[int(part)] if isinstance(value, list) else value[part]
    return value


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        log = [json.loads(line) for line in f if line.strip()]
    with open(sys.argv[2], encoding="utf-8") as f:
        manifest = json.load(f)
    problems = []
    calls = [entry["call"] for entry in log]
    if "calls" in manifest and calls != manifest["calls"]:
        problems.append(f"calls {calls!r}\n  expected {manifest['calls']!r}")
    for e in manifest.get("expect", []):
        matching = [entry for entry in log if entry["call"] == e["call"]]
        nth = e.get("nth", 0)
        if nth >= len(matching):
            problems.append(f"{e['call']}#{nth}: not called")
            continue
        params = matching[nth]["params"]
        where = f"{e['call']}#{nth}"
        subset(e.get("params", {}), params, where, problems)
        for key in e.get("absent", []):
            if key in params:
                problems.append(f"{where}.{key}: present ({params[key]!r})")
        keys = list(params.keys())[: len(e.get("first_keys", []))]
        if keys != e.get("first_keys", []):
            problems.append(f"{where}: keys start {keys!r}")
        for path, file in e.get("files", {}).items():
            with open(file, "rb") as f:
                data = f.read()
            try:
                got = base64.b64decode(at(params, path), validate=True)
            except Exception as error:  # noqa: BLE001 - any failure is a difference to report
                problems.append(f"{where}.{path}: {error}")
                continue
            if got != data:
                problems.append(f"{where}.{path}: {len(got)} bytes differ from {file} ({len(data)})")
    for p in problems:
        print(p)
    print("OK" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
