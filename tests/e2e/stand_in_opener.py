"""A stand-in for the desktop's default browser and file manager: a desktop
entry registered for http, https and folders that records every address it is
given, one per line. ``opener.env()`` points the launcher's XDG data folders at
it (the system's folders stay after it). With ``missing=True`` nothing is
registered, so the desktop opener fails."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corvane_e2e import wait_for  # noqa: E402

MIME = ("x-scheme-handler/http", "x-scheme-handler/https", "inode/directory")


class StandInOpener:
    def __init__(self, missing=False):
        self.folder = tempfile.mkdtemp(prefix="corvane-opener-")
        self.record = os.path.join(self.folder, "opened.txt")
        apps = os.path.join(self.folder, "share", "applications")
        os.makedirs(apps)
        if missing:
            return
        script = os.path.join(self.folder, "open.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.record)
        os.chmod(script, 0o755)
        with open(os.path.join(apps, "corvane-test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test opener\nExec=%s %%u\n"
                    "MimeType=%s;\nNoDisplay=true\n" % (script, ";".join(MIME)))
        with open(os.path.join(apps, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for m in MIME:
                f.write("%s=corvane-test-opener.desktop\n" % m)

    def env(self):
        return {"XDG_DATA_DIRS": os.path.join(self.folder, "share") + ":/usr/local/share:/usr/share"}

    def opened(self):
        try:
            with open(self.record) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def wait_opened(self, address, timeout=10.0):
        return bool(wait_for(lambda: address in self.opened(), timeout))

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)
