"""A loopback HTTPS community site for the end-to-end tests.

``make_test_certificates(folder)`` makes a throwaway CA and a leaf for IP
127.0.0.1 with the openssl command-line tool. ``TlsSite`` is a ``Stub`` served
over HTTPS with that leaf; ``site.launcher_env()`` is the environment that makes
the test build trust it (libcurl: the CA; the web view: the leaf) and use it as
the community site.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Stub, wait_for  # noqa: E402


def make_test_certificates(folder):
    """Writes ca.pem, leaf.pem and leaf.key into folder; answers their paths."""
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, leaf = (os.path.join(folder, n) for n in ("leaf.key", "leaf.csr", "leaf.pem"))
    ext = os.path.join(folder, "leaf.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True)

    openssl("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Corvane test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-out", leaf, "-extfile", ext)
    return {"ca": ca, "leaf": leaf, "key": key}


def json_answer(value, status=200):
    return status, {"Content-Type": "application/json"}, json.dumps(value, ensure_ascii=False).encode()


def html_answer(text, status=200, headers=None):
    h = {"Content-Type": "text/html; charset=utf-8"}
    h.update(headers or {})
    return status, h, text.encode()


class TlsSite(Stub):
    """HTTPS on 127.0.0.1 with a fresh throwaway CA; unknown targets answer 404."""

    def __init__(self, routes=None):
        self.folder = tempfile.mkdtemp(prefix="corvane-site-")
        self.certs = make_test_certificates(self.folder)
        super().__init__(routes, tls=self.certs)

    def launcher_env(self):
        return {"CORVANE_TEST_SITE_ORIGIN": self.origin,
                "CORVANE_TEST_CA_FILE": self.certs["ca"],
                "CORVANE_TEST_TLS_LEAF_FILE": self.certs["leaf"]}

    def targets(self):
        """Every request target asked for, in order."""
        return [path for _, path, _ in self.requests]

    def wait_asked(self, target, timeout=10.0):
        return bool(wait_for(lambda: target in self.targets(), timeout))

    def close(self):
        super().close()
        shutil.rmtree(self.folder, ignore_errors=True)
