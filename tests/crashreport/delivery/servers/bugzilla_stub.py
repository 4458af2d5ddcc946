#!/usr/bin/python3
"""The Bugzilla stub: Python's own XML-RPC server (a real XML-RPC decoder) at /xmlrpc.cgi with
Bugzilla-shaped answers. Listens on 127.0.0.1 port 0 and prints "PORT <n>".

--scenario names a JSON file whose keys replace the defaults below; --log gets one JSON line per
call: {"call": method, "params": the decoded struct}, base64 values as {"base64": text}.
--http-user/--http-password put HTTP Basic authentication in front of everything.
"""
import argparse
import base64
import json
import sys
import xmlrpc.client
import xmlrpc.server

DEFAULT = {
    "user": "reporter@example.org",
    "password": "secret",
    "version": "5.0.4",
    "enterable": [1, 2],
    "products": [
        {"id": 1, "name": "Editor", "components": ["Viewer", "Crash handler"], "versions": ["1.0", "1.2"]},
        {"id": 2, "name": "Tools", "components": ["Converter"], "versions": ["unspecified"]},
    ],
    "fields": {
        "priority": ["P1", "P2", "P3"],
        "bug_severity": ["critical", "normal", "minor"],
        "op_sys": ["Linux", "Windows", "Other"],
        "rep_platform": ["PC", "Macintosh"],
    },
    "bug_id": 321,
    "fault": {},
}


def plain(value):
    if isinstance(value, xmlrpc.client.Binary):
        return {"base64": base64.b64encode(value.data).decode()}
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value


class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
    rpc_paths = ("/xmlrpc.cgi",)

    def log_message(self, *args):
        pass

    def do_POST(self):
        opts = self.server.options
        if opts.http_user:
            expected = "Basic " + base64.b64encode(f"{opts.http_user}:{opts.http_password}".encode()).decode()
            if self.headers.get("Authorization") != expected:
                length = int(self.headers.get("Content-Length") or 0)
                self.rfile.read(length)
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="bugzilla"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        super().do_POST()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario")
    parser.add_argument("--log")
    parser.add_argument("--http-user")
    parser.add_argument("--http-password")
    options = parser.parse_args()
    s = dict(DEFAULT)
    if options.scenario:
        with open(options.scenario, encoding="utf-8") as f:
            s.update(json.load(f))

    def log(call, params):
        if options.log:
            with open(options.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"call": call, "params": plain(params)}, ensure_ascii=False) + "\n")

    def method(name, login=True):
        def decorator(fn):
            def run(params=None):
                params = params or {}
                log(name, params)
                if name in s["fault"]:
                    raise xmlrpc.client.Fault(100, s["fault"][name])
                if login or "Bugzilla_login" in params:
                    if params.get("Bugzilla_login") != s["user"] or params.get("Bugzilla_password") != s["password"]:
                        raise xmlrpc.client.Fault(300, "The username or password you entered is not valid.")
                return fn(params)

            server.register_function(run, name)
            return fn

        return decorator

    server = xmlrpc.server.SimpleXMLRPCServer(("127.0.0.1", 0), requestHandler=Handler, allow_none=True,
                                              logRequests=False)
    server.options = options
    attachments = [0]

    @method("Bugzilla.version", login=False)
    def version(params):
        return {"version": s["version"]}

    @method("Product.get_enterable_products")
    def enterable(params):
        return {"ids": s["enterable"]}

    @method("Product.get")
    def products(params):
        ids = params.get("ids", [])
        return {"products": [
            {"id": p["id"], "name": p["name"],
             "components": [{"id": i, "name": c, "is_active": True} for i, c in enumerate(p["components"])],
             "versions": [{"id": i, "name": v} for i, v in enumerate(p["versions"])]}
            for p in s["products"] if p["id"] in ids]}

    @method("Bug.fields")
    def fields(params):
        return {"fields": [{"id": i, "name": name, "values": [{"name": v, "sort_key": k} for k, v in enumerate(vals)]}
                           for i, (name, vals) in enumerate(s["fields"].items())]}

    @method("Bug.create")
    def create(params):
        return {"id": s["bug_id"]}

    @method("Bug.add_attachment")
    def add_attachment(params):
        attachments[0] += 1
        return {"ids": [1000 + attachments[0]]}

    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
