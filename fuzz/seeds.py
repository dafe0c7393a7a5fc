#!/usr/bin/env python3
"""Writes starting inputs for the fuzz targets into the given folders."""
import base64
import gzip
import io
import subprocess
import sys
import tarfile
import tempfile
import zipfile


def archive(entries, comment=b""):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name, data in entries:
            z.writestr(name, data)
        z.comment = comment
    return out.getvalue()


def mod_seeds(mod_dir, json5_dir):
    deflated = io.BytesIO()
    with zipfile.ZipFile(deflated, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("modinfo.json", '{modid: "demo", side: "Client", requiredOnServer: false,}')
        z.writestr("demo.dll", b"\0" * 300)
    zip64 = io.BytesIO()
    with zipfile.ZipFile(zip64, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        with z.open("MODINFO.JSON", "w", force_zip64=True) as f:
            f.write(b'{"ModId": "wide"}')
    mods = {
        "deflated": deflated.getvalue(),
        "stored": archive([("modinfo.json", b'{"modid":"s"}'), ("Mod/modinfo.json", b"{}")]),
        "zip64": zip64.getvalue(),
        "none": archive([("a.dll", b"x")]),
    }
    for name, data in mods.items():
        with open(f"{mod_dir}/{name}", "wb") as f:
            f.write(data)
    texts = {
        "plain": b'{"modid": "a", "name": "A", "version": "1.0", "side": "Client"}',
        "json5": b"\xef\xbb\xbf// c\n{modid: 'x', /* b */ ModId: \"y\", n: [0x1F, .5, +Infinity, NaN,],}",
        "escapes": b"['\\u00e9\\uD83D\\uDE00\\uD800', \"\\x41\\\n\", \\u0061b]",
        "nested": b"[" * 64 + b"]" * 64,
        "too_deep": b"{a:" + b"[" * 600,
    }
    for name, data in texts.items():
        with open(f"{json5_dir}/{name}", "wb") as f:
            f.write(data)


def tar(entries):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as t:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            if data is None:
                info.type, info.linkname = tarfile.SYMTYPE, "elsewhere"
            else:
                info.size = len(data)
            t.addfile(info, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def signature_files():
    """A key file and signatures in both algorithms, made by the minisign tool."""
    with tempfile.TemporaryDirectory() as d:
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", f"{d}/k.pub", "-s", f"{d}/k.sec"], **quiet)
        with open(f"{d}/pkg", "wb") as f:
            f.write(b"package")
        files = {"key": open(f"{d}/k.pub", "rb").read()}
        for name, extra in (("prehashed", []), ("legacy", ["-l"])):
            subprocess.run(["minisign", "-S", "-s", f"{d}/k.sec", "-m", f"{d}/pkg", "-x", f"{d}/s",
                            "-t", "timestamp:1\tversion:0.3.0"] + extra, **quiet)
            files[name] = open(f"{d}/s", "rb").read()
        return files


def update_seeds(manifest_dir, minisign_dir, package_dir):
    manifests = {
        "platforms": b'{"version":"v0.3.0","notes":"n","pub_date":"2026-12-12T18:00:00.5+03:00",'
                     b'"platforms":{"linux-x86_64":{"url":"https://h/p","signature":"cw=="}}}',
        "flat": b'{"name":"1.0.0-rc.1+b","url":"u","signature":"s"}',
        "date": b"2024-02-29T23:59:60Z",
    }
    for name, data in manifests.items():
        with open(f"{manifest_dir}/{name}", "wb") as f:
            f.write(data)
    for name, data in signature_files().items():
        mode = 3 if name == "key" else 1  # file bytes, encoded by the target
        with open(f"{minisign_dir}/{name}", "wb") as f:
            f.write(bytes([mode]) + data)
        with open(f"{minisign_dir}/{name}.b64", "wb") as f:
            f.write(bytes([mode - 1]) + base64.b64encode(data))
    # The first byte: 0 for a tar archive that the target compresses, 1 for the
    # package as it is.
    packages = {
        "one": b"\0" + tar([("README", b"r"), ("Corvane.AppImage", b"\x7fELF app")]),
        "two": b"\0" + tar([("a.AppImage", b"a"), ("b.AppImage", b"b")]),
        "link": b"\0" + tar([("Corvane.AppImage", None)]),
        "long-name": b"\0" + tar([("d/" * 60 + "x.AppImage", b"long")]),
        "gzip-only": b"\1" + gzip.compress(b"not a tar"),
        "plain": b"\1\x7fELF an AppImage itself",
    }
    for name, data in packages.items():
        with open(f"{package_dir}/{name}", "wb") as f:
            f.write(data)


def main(archive_dir, page_dir, mod_dir=None, json5_dir=None, manifest_dir=None, minisign_dir=None,
         package_dir=None):
    seeds = {
        "three": archive([("a.zip", b"alpha"), ("b.zip", b"bravo" * 9), ("c.zip", b"")]),
        "empty": archive([]),
        "comment": archive([("m.zip", b"x")], b"PK\x05\x06 inside the comment"),
        "unsafe": archive([("../e.zip", b"x")]),
        # An end record counting 0xFFFF entries, once after a ZIP64 locator.
        "count": b"PK\x05\x06" + bytes(4) + b"\xff\xff" * 2 + bytes(10),
        "locator": b"PK\x06\x07" + bytes(16) + b"PK\x05\x06" + bytes(4) + b"\xff\xff" * 2 + bytes(10),
    }
    for i, (name, data) in enumerate(seeds.items()):
        with open(f"{archive_dir}/{name}", "wb") as f:
            f.write(bytes([i]) + data)
    pages = {
        "page": b'<div id="entry-Ab_1-"><div class="flip-entry-title">A &amp; B.zip</div></div>'
                b'<div id="entry-x"><div class="flip-entry-title">x.zip</div></div>',
        "date1": b"Sun, 06 Nov 1994 08:49:37 GMT",
        "date2": b"Sunday, 06-Nov-94 08:49:37 GMT",
        "date3": b"Sun Nov  6 08:49:37 1994",
        "state": b'{"managed": ["a.zip", "b.zip"]}',
        "state2": b'[["a.zip"]]',
    }
    for name, data in pages.items():
        with open(f"{page_dir}/{name}", "wb") as f:
            f.write(data)


    if mod_dir and json5_dir:
        mod_seeds(mod_dir, json5_dir)
    if manifest_dir:
        update_seeds(manifest_dir, minisign_dir, package_dir)


if __name__ == "__main__":
    main(*sys.argv[1:8])
