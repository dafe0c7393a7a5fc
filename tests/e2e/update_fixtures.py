"""Fixtures for the self-update tests of the real window: the loopback HTTPS
site serving the release manifest and the package, and minisign keys and
signatures (the minisign tool), all in temporary folders."""

import base64
import json
import os
import shutil
import subprocess
import tempfile

from tls_site import TlsSite

QUIET = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}


class MinisignKeys:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-keys-")
        self.pub = os.path.join(self.dir, "key.pub")
        self.sec = os.path.join(self.dir, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", self.pub, "-s", self.sec], **QUIET)

    def public_key(self):
        """The launcher's form: the public-key file in base64."""
        with open(self.pub, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def sign(self, data, trusted_comment="timestamp:1765500000"):
        package = os.path.join(self.dir, "package")
        with open(package, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", self.sec, "-m", package, "-x", package + ".minisig",
                        "-t", trusted_comment], **QUIET)
        with open(package + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class SigningKeysTest:
    """A test case mixin: one pair of signing keys (`cls.keys`) for the class."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.keys = MinisignKeys()

    @classmethod
    def tearDownClass(cls):
        cls.keys.close()
        super().tearDownClass()


class UpdateSite:
    """The community site over HTTPS with a release manifest and its package."""

    def __init__(self):
        self.stub = TlsSite()
        self.origin = self.stub.origin
        self.manifest_delay = 0.0

    def publish(self, version, package, signature):
        import time
        manifest = json.dumps({"version": version, "pub_date": "2026-12-12T18:00:00Z",
                               "platforms": {"linux-x86_64": {"url": self.origin + "/files/Corvane.AppImage",
                                                               "signature": signature}}}).encode()

        def manifest_route(_handler):
            time.sleep(self.manifest_delay)
            return 200, {"Content-Type": "application/json"}, manifest
        self.stub.routes["/launcher/latest.json"] = manifest_route
        self.stub.routes["/files/Corvane.AppImage"] = lambda _h: (200, {}, package)

    def requests(self, path):
        return [r for r in self.stub.requests if r[1] == path]

    def close(self):
        self.stub.close()


def stand_in_appimage(marker_dir):
    """The new release: a script that records its arguments and leaves a marker."""
    return ('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/args"\necho started > "%s/marker"\n'
            % (marker_dir, marker_dir)).encode()


def offering_site(test, version, keys):
    """A loopback update site offering `version`, signed with `keys`, to a launcher
    installed as an AppImage in a temporary folder; both go with the test.
    Answers the site and the launcher's environment."""
    site = UpdateSite()
    test.addCleanup(site.close)
    folder = tempfile.mkdtemp(prefix="corvane-appimage-")
    test.addCleanup(shutil.rmtree, folder, True)
    appimage = os.path.join(folder, "Corvane.AppImage")
    with open(appimage, "wb") as f:
        f.write(b"old launcher")
    release = stand_in_appimage(folder)
    site.publish(version, release, keys.sign(release))
    env = dict(site.stub.launcher_env(), CORVANE_TEST_UPDATE_PUBKEY=keys.public_key(), APPIMAGE=appimage)
    return site, env
