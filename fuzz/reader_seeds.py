#!/usr/bin/env python3
"""Writes starting inputs for the fuzz targets of the launcher's own files, the
master-server list, screenshots, the page's messages and the copy of archive
entries into the named folders below the given one."""
import io
import struct
import sys
import zipfile
import zlib

from PIL import Image

SETTINGS = {
    "defaults": b'{\n  "gamePath": null,\n  "selectedServer": "main",\n  "minimizeOnLaunch": true,\n'
                b'  "useProxy": false,\n  "launchArgs": "",\n  "embers": true,\n  "serverPasswords": {},\n'
                b'  "serverAddresses": {},\n  "serverAccess": {}\n}',
    "every": '{"gamePath": "/игры/game", "selectedServer": "test", "minimizeOnLaunch": false, '
             '"useProxy": true, "launchArgs": "--x \\"y\\"", "embers": false, '
             '"serverPasswords": {"test": "пароль", "main": "a", "main": "b"}, '
             '"serverAddresses": {"main": "10.0.0.1:42420"}, '
             '"serverAccess": {"test": true, "main": false}}'.encode(),
    "unknown": b'{"future": {"a": [1, -2.5e300, {"b": null}], "a": "again"}, "v": 3, "embers": true}',
    "escapes": b'{"launchArgs": "\\u00e9\\ud83d\\ude00\\n\\/\\b\\f\\r\\t", "gamePath": "\\u0000"}',
    "deep": b'{"x": ' + b"[" * 200 + b"]" * 200 + b"}",
}

CLIENT_SETTINGS = {
    "game": b'{\n  "intSettings": {"viewDistance": 256, "fieldOfView": 70, "maxFps": 241, '
            b'"vsyncMode": 1, "particleLevel": 100},\n  "floatSettings": {"ssaa": 1.0, '
            b'"gammaLevel": 2.2, "guiScale": 1.125},\n  "boolSettings": {"bloom": true, '
            b'"fxaa": false, "autoChat": true},\n  "stringSettings": {"playername": "p"},\n'
            b'  "stringListSettings": {"x": ["a", "b"]}\n}',
    "odd": b'{"intSettings": {"viewDistance": 1e9, "vsyncMode": 18446744073709551615, '
           b'"maxFps": -3.5, "ssaoQuality": "2"}, "floatSettings": {"ssaa": -0.0, "guiScale": 99}, '
           b'"boolSettings": 5}',
    "duplicates": b'{"intSettings": {"fieldOfView": 1, "fieldOfView": 150.5}, "intSettings": {}}',
    "not-object": b'[{"intSettings": {}}]',
}

MASTER_LISTS = {
    # first byte: piece length, second: the address cap
    "usual": b'\x03\x08{"status":"ok","data":[{"serverIP":"1.2.3.4:42420","players":3,'
             b'"maxPlayers":16,"name":"A","mods":[{"id":"x"}]},'
             b'{"serverIP":"host","players":"12","maxPlayers":"+7"}],"extra":{"data":1}}',
    "arrays": b'\x85\x02[[["a:1",5,6],[null,null,"9"]]]',
    "escapes": b'\x00\x1f{"d\\u0061ta":[{"serverIP":"\\u00e9\\ud83d\\ude00\xd0\x91\\n",'
               b'"players":1.5,"maxPlayers":4294967296}]}',
    "empty": b"\x0f\x00 \n{ \"data\" :\t[ { } , {\"serverIP\" : null } ]\r\n} \n",
    "numbers": b'\x01\x04{"data":[{"players":-0,"maxPlayers":1e2,"serverIP":"x"},'
               b'{"players":[1],"maxPlayers":{"a":true}}]}',
}

MESSAGES = {
    "invoke": b'{"s":"5ecret","k":"invoke","n":"set_client_setting",'
              b'"a":{"key":"bloom","value":true,"both":false}}',
    "ids": b'{"s":"5ecret","k":"invoke","n":"screenshot_thumbnail","a":{"id":4294967295,'
           b'"file":"a.png","proxy":null,"url":"https://h/","to":"\\u00e9"}}',
    "op": b'{"s":"5ecret","k":"op","n":"minimize"}',
    "no-args": b'{"s":"5ecret","k":"invoke","n":"get_state","a":null}',
    "wrong-secret": b'{"s":"other","k":"invoke","n":"launch","a":{}}',
    "kinds": b'{"a":{"id":-1,"both":"yes","value":[1.5e3,{"x":null}]},"n":7,"k":[],"s":"5ecret"}',
}


def png(width, height, mode, rows, interlaced=False, palette=None):
    """A PNG file: mode is the colour type (0 grey, 2 RGB, 3 palette, 6 RGBA)."""
    channels = {0: 1, 2: 3, 3: 1, 6: 4}[mode]

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b""
    if interlaced:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                  (0, 1, 1, 2)]
        for x0, y0, dx, dy in passes:
            for y in range(y0, height, dy):
                line = b"".join(rows[y][x * channels:(x + 1) * channels] for x in range(x0, width, dx))
                if line:
                    raw += b"\0" + line
    else:
        raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, mode, 0, 0, 1 if interlaced else 0)
    body = chunk(b"IHDR", header)
    if palette:
        body += chunk(b"PLTE", palette)
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def picture(width, height):
    return Image.frombytes("RGB", (width, height),
                           bytes((x * 7 + y * 3) % 256 for y in range(height) for x in range(width)
                                 for _ in range(3)))


def encoded(image, kind, **options):
    out = io.BytesIO()
    image.save(out, kind, **options)
    return out.getvalue()


def screenshots():
    rgb_rows = [bytes((x * 20 + y * 5 + c * 60) % 256 for x in range(12) for c in range(3)) for y in range(9)]
    rgba_rows = [bytes((x * 20 + c * 60) % 256 for x in range(5) for c in range(4)) for y in range(3)]
    grey_rows = [bytes((x + y) * 16 % 256 for x in range(17)) for y in range(11)]
    palette_rows = [bytes(x % 2 for x in range(6)) for _ in range(4)]
    jpeg = encoded(picture(64, 40), "JPEG", quality=70)
    # Headers that claim a picture far over the limit over valid starts.
    huge_png = png(20000, 20000, 2, [])
    huge_jpeg = jpeg.replace(b"\xff\xc0\x00\x11\x08\x00\x28\x00\x40", b"\xff\xc0\x00\x11\x08\x75\x30\x75\x30", 1)
    huge_webp = b"RIFF" + struct.pack("<I", 18) + b"WEBPVP8L" + struct.pack("<I", 5) + b"\x2f" + \
        struct.pack("<I", 16383 | 16383 << 14) + b"\0"
    return {
        "rgb.png": b"\0" + png(12, 9, 2, rgb_rows),
        "rgba.png": b"\0" + png(5, 3, 6, rgba_rows),
        "grey-interlaced.png": b"\0" + png(17, 11, 0, grey_rows, interlaced=True),
        "palette.png": b"\0" + png(6, 4, 3, palette_rows, palette=b"\xff\0\0\0\0\xff"),
        "cut.png": b"\0" + png(12, 9, 2, rgb_rows)[:-30],
        "huge.png": b"\0" + huge_png,
        "baseline.jpg": b"\1" + jpeg,
        "progressive.jpg": b"\1" + encoded(picture(48, 30), "JPEG", progressive=True),
        "wide.jpg": b"\1" + encoded(picture(1000, 8), "JPEG", quality=30, subsampling=2),
        "cut.jpg": b"\1" + jpeg[:-2],
        "huge.jpg": b"\1" + huge_jpeg,
        "lossy.webp": b"\2" + encoded(picture(24, 16), "WEBP", quality=50),
        "lossless.webp": b"\2" + encoded(picture(9, 7), "WEBP", lossless=True),
        "alpha.webp": b"\2" + encoded(picture(8, 8).convert("RGBA"), "WEBP", quality=50),
        "huge.webp": b"\2" + huge_webp,
    }


def archive_seed(entries, crc_from_archive, extra=b""):
    """A stored archive and the target's header: choices, directory offset, and
    per entry its offset, size and CRC-32 as the directory gives them."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name)
            info.extra = extra
            z.writestr(info, data)
    data = out.getvalue()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = z.infolist()
        directory = z.start_dir
    choices = (len(infos) - 1) | (0x20 if crc_from_archive else 0) | (len(entries) % 8) << 2
    head = bytes([choices]) + struct.pack("<H", directory)
    for info in infos:
        head += struct.pack("<HHI", info.header_offset, info.file_size, info.CRC)
    return head + data


def group_copies():
    return {
        "two": archive_seed([("a.zip", b"alpha"), ("b.zip", b"bravo" * 30)], False),
        "four": archive_seed([("a", b"1"), ("b", b""), ("c", b"x" * 700), ("d", b"y" * 9)], True),
        "extra": archive_seed([("m.zip", b"mod" * 100)], False, extra=b"\x01\x99\x04\x00abcd"),
        "one": archive_seed([("z.zip", bytes(range(256)) * 3)], True),
    }


def main(folder):
    groups = {
        "settings": SETTINGS,
        "client": CLIENT_SETTINGS,
        "master": MASTER_LISTS,
        "message": MESSAGES,
        "screenshot": screenshots(),
        "group": group_copies(),
    }
    for group, seeds in groups.items():
        for name, data in seeds.items():
            with open(f"{folder}/{group}/{name}", "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
