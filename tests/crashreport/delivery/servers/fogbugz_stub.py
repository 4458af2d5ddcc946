#!/usr/bin/python3
"""The FogBugz stub: api.xml, the GET commands of api.asp and the multipart "new", answered as
FogBugz's XML API does. Listens on 127.0.0.1 port 0 and prints "PORT <n>". Any path prefix
before api.xml and api.asp is accepted (the tracker may live below a base path).

--scenario names a JSON file whose keys replace the defaults below ("api_xml": a raw answer to
api.xml); --log gets one JSON line per
request: {"call": cmd or "api.xml", "path", "params"}; the "new" case logs its form fields in
order (as Python's email package reads them) and its files in base64.
"""
import argparse
import base64
import email
import email.policy
import http.server
import json
import sys
import urllib.parse
from xml.sax.saxutils import escape

DEFAULT = {
    "minversion": 1,
    "version": 8,
    "url": "api.asp?",
    "email": "reporter@example.org",
    "password": "secret",
    "token": "tok123",
    "projects": ["Inbox", "Editor"],
    "areas": [["Inbox", "Not Spam"], ["Inbox", "Crashes"], ["Editor", "Misc"], ["Editor", "Not Spam"]],
    "categories": ["Feature", "Bug", "Inquiry"],
    "priorities": ["Must Fix", "Should Fix"],
    "people": ["Anna Adams", "Bert Brown"],
    "case": 77,
    "error": {},
}


def cdata(text):
    return "<![CDATA[" + text.replace("]]>", "]]]]><![CDATA[>") + "]]>"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, xml):
        body = ('<?xml version="1.0" encoding="UTF-8"?>' + xml).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log(self, call, params):
        if self.server.options.log:
            with open(self.server.options.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"call": call, "path": self.path, "params": params}, ensure_ascii=False) + "\n")

    def do_GET(self):
        s = self.server.scenario
        url = urllib.parse.urlsplit(self.path)
        if url.path.endswith("/api.xml"):
            self.log("api.xml", {})
            if "api_xml" in s:
                body = s["api_xml"].encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            self.reply(f"<response><version>{s['version']}</version><minversion>{s['minversion']}</minversion>"
                       f"<url>{escape(s['url'])}</url></response>")
            return
        if not url.path.endswith("/api.asp"):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        params = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        cmd = params.get("cmd", "")
        self.log(cmd, params)
        if cmd in s["error"]:
            self.reply(f'<response><error code="9">{cdata(s["error"][cmd])}</error></response>')
        elif cmd == "logon":
            if params.get("email") == s["email"] and params.get("password") == s["password"]:
                self.reply(f"<response><token>{cdata(s['token'])}</token></response>")
            else:
                self.reply('<response><error code="1">Incorrect password or username</error></response>')
        elif params.get("token") != s["token"]:
            self.reply('<response><error code="3">Not logged in</error></response>')
        elif cmd == "listProjects":
            self.reply("<response><projects>" + "".join(
                f"<project><ixProject>{i}</ixProject><sProject>{cdata(p)}</sProject></project>"
                for i, p in enumerate(s["projects"])) + "</projects></response>")
        elif cmd == "listAreas":
            self.reply("<response><areas>" + "".join(
                f"<area><sArea>{cdata(a)}</sArea><sProject>{cdata(p)}</sProject></area>"
                for p, a in s["areas"]) + "</areas></response>")
        elif cmd == "listCategories":
            self.reply("<response><categories>" + "".join(
                f"<category><sCategory>{cdata(c)}</sCategory></category>" for c in s["categories"]) +
                "</categories></response>")
        elif cmd == "listPriorities":
            self.reply("<response><priorities>" + "".join(
                f"<priority><sPriority>{cdata(p)}</sPriority></priority>" for p in s["priorities"]) +
                "</priorities></response>")
        elif cmd == "listPeople":
            self.reply("<response><people>" + "".join(
                f"<person><sFullName>{cdata(p)}</sFullName></person>" for p in s["people"]) + "</people></response>")
        elif cmd == "logoff":
            self.reply("<response></response>")
        else:
            self.reply('<response><error code="0">Unknown command</error></response>')

    def do_POST(self):
        s = self.server.scenario
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        head = b"MIME-Version: 1.0\r\nContent-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n"
        message = email.message_from_bytes(head + body, policy=email.policy.HTTP)
        fields, order, files = {}, [], []
        for part in message.get_payload() if message.is_multipart() else []:
            name = part.get_param("name", header="content-disposition")
            data = part.get_payload(decode=True)
            if part.get_filename() is not None:
                files.append({"field": name, "filename": part.get_filename(),
                              "base64": base64.b64encode(data).decode()})
            else:
                order.append(name)
                fields[name] = data.decode(part.get_content_charset() or "ascii")
        self.log(fields.get("cmd", "?"), {"order": order, "fields": fields, "files": files,
                                          "defects": [str(d) for d in message.defects],
                                          "content_length": length, "body_len": len(body)})
        if "new" in s["error"]:
            self.reply(f'<response><error code="10">{cdata(s["error"]["new"])}</error></response>')
        elif fields.get("token") != s["token"]:
            self.reply('<response><error code="3">Not logged in</error></response>')
        else:
            self.reply(f'<response><case ixBug="{s["case"]}" operations="edit,assign"></case></response>')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario")
    parser.add_argument("--log")
    options = parser.parse_args()
    scenario = dict(DEFAULT)
    if options.scenario:
        with open(options.scenario, encoding="utf-8") as f:
            scenario.update(json.load(f))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.options = options
    server.scenario = scenario
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
