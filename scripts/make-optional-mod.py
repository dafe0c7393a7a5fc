#!/usr/bin/env python3
"""Writes the placeholder optional mod archive that the launcher compiles in.

The real mod (its compiled library) is built outside this repository; put that
archive in place of the output, or name it with -DCORVANE_OPTIONAL_MOD_ZIP=...
This placeholder has the same form: two deflated entries, the library and the
description that the launcher reads.

Usage: scripts/make-optional-mod.py [OUTPUT]   (default resources/CorvaneHitchLog.zip)
"""
import json
import os
import sys
import zipfile

MODINFO = {
    "type": "code",
    "modid": "corvanehitchlog",
    "name": "Corvane Hitch Log",
    "version": "2.0.0",
    "side": "Client",
    "requiredOnServer": False,
}

LIBRARY = b"Placeholder for CorvaneHitchLog.dll: the real library is built elsewhere.\n"

# A fixed time stamp keeps the archive byte-for-byte reproducible.
STAMP = (2024, 1, 1, 0, 0, 0)


def entry(name):
    info = zipfile.ZipInfo(name, date_time=STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    return info


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "CorvaneHitchLog.zip")
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr(entry("CorvaneHitchLog.dll"), LIBRARY)
        archive.writestr(entry("modinfo.json"), json.dumps(MODINFO, indent=2) + "\n")


if __name__ == "__main__":
    main()
