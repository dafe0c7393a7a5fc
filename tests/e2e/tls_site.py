"""A loopback HTTPS community site for the end-to-end tests.

``make_test_certificates(folder)`` makes a throwaway CA and a leaf for IP
127.0.0.1 with the openssl command-line tool. ``TlsSite`` serves routes over
HTTPS with that leaf and records every request; ``site.launcher_env()`` is the
environment that makes the test build trust it (libcurl: the CA; the web view:
the leaf) and use it as the community site.
"""

import http.server
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time


def make_test_certificates(folder):
    """Writes ca.pem, leaf.pem and leaf.key into folder; answers their paths."""
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, leaf = (os.path.join(folder, n) for n in ("leaf.key", "leaf.csr", "leaf.pem"))
    ext = os.path.join(folder, "leaf.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *a: subprocess.run(["openssl"] + list(a), check=True, capture_output=True)
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Corvane test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
        "-out", leaf, "-extfile", ext)
    return {"ca": ca, "leaf": leaf, "key": key}


def json_answer(value, status=200):
    return status, {"Content-Type": "application/json"}, json.dumps(value, ensure_ascii=False).encode()


def html_answer(text, status=200, headers=None):
    h = {"Content-Type": "text/html; charset=utf-8"}
    h.update(headers or {})
    return status, h, text.encode()


class TlsSite:
    """HTTPS on 127.0.0.1. ``routes`` maps a request target (path and query) or a
    bare path to an answer (status, headers, body) or to a function
    (handler) -> answer. Unknown targets answer 404. ``requests`` lists every
    target asked for."""

    def __init__(self, routes=None):
        self.routes = dict(routes or {})
        self.requests = []
        self.folder = tempfile.mkdtemp(prefix="corvane-site-")
        self.certs = make_test_certificates(self.folder)
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                site.requests.append(self.path)
                route = site.routes.get(self.path, site.routes.get(self.path.split("?")[0]))
                if route is None:
                    answer = (404, {"Content-Type": "text/plain"}, b"not here")
                else:
                    answer = route(self) if callable(route) else route
                status, headers, body = answer
                self.send_response(status)
                for name, value in (headers.items() if isinstance(headers, dict) else headers):
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certs["leaf"], self.certs["key"])
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.origin = "https://127.0.0.1:%d" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def launcher_env(self):
        return {"CORVANE_TEST_SITE_ORIGIN": self.origin,
                "CORVANE_TEST_CA_FILE": self.certs["ca"],
                "CORVANE_TEST_TLS_LEAF_FILE": self.certs["leaf"]}

    def asked(self, target):
        return target in self.requests

    def wait_asked(self, target, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.asked(target):
                return True
            time.sleep(0.05)
        return False

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.folder, ignore_errors=True)
