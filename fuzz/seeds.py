#!/usr/bin/env python3
"""Writes starting inputs for the fuzz targets into the given folders."""
import io
import sys
import zipfile


def archive(entries, comment=b""):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name, data in entries:
            z.writestr(name, data)
        z.comment = comment
    return out.getvalue()


def main(archive_dir, page_dir):
    seeds = {
        "three": archive([("a.zip", b"alpha"), ("b.zip", b"bravo" * 9), ("c.zip", b"")]),
        "empty": archive([]),
        "comment": archive([("m.zip", b"x")], b"PK\x05\x06 inside the comment"),
        "unsafe": archive([("../e.zip", b"x")]),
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


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
