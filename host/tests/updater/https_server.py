#!/usr/bin/env python3
"""HTTPS test server for the updater tests, on 127.0.0.1 only.

Usage: https_server.py WORKDIR

Makes a throw-away CA and a server certificate for 127.0.0.1 in WORKDIR
(ca.pem is the file the tests trust), then serves routes that the tests write
as WORKDIR/routes/<path with "/" replaced by "__">.json:
  {"status": 200, "body": "text" | "body_file": "/abs/path",
   "headers": {"Name": "value"}, "omit_length": false, "delay": seconds,
   "stall_after": bytes, "trickle": seconds}
"stall_after" sends the headers and that many bytes of the body, then nothing.
"trickle" sends the body one byte at a time, that long apart.
Every request is appended to WORKDIR/requests.jsonl as {"path", "headers"}.
The same routes are served over plain http on a second port (an attacker's
server for the tests that must never reach it); its port is written to
WORKDIR/plain_port, then the https port to WORKDIR/port once both listen.
"""
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(workdir):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=workdir, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Falavia Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(workdir, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    workdir = "."

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(self.workdir, "requests.jsonl"), "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        name = self.path.split("?", 1)[0].strip("/").replace("/", "__")
        try:
            with open(os.path.join(self.workdir, "routes", name + ".json")) as f:
                route = json.load(f)
        except FileNotFoundError:
            route = {"status": 404, "body": "no such route"}
        time.sleep(route.get("delay", 0))
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        for key, value in route.get("headers", {}).items():
            self.send_header(key, value)
        if not route.get("omit_length"):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if "stall_after" in route:
            self.wfile.write(body[:route["stall_after"]])
            self.wfile.flush()
            time.sleep(3600)
            return
        if "trickle" in route:
            try:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(route["trickle"])
            except OSError:
                pass  # the client gave up, as it should
            return
        # In pieces, so that the client sees several of them.
        for start in range(0, len(body), 16384):
            self.wfile.write(body[start:start + 16384])
            self.wfile.flush()


def main():
    workdir = sys.argv[1]
    os.makedirs(os.path.join(workdir, "routes"), exist_ok=True)
    make_certificates(workdir)
    Handler.workdir = workdir
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(workdir, "server.pem"), os.path.join(workdir, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    with open(os.path.join(workdir, "plain_port"), "w") as f:
        f.write(str(plain.server_address[1]))
    tmp = os.path.join(workdir, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, os.path.join(workdir, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
