#!/usr/bin/env python3
"""Writes starting inputs for the site-answer fuzz target into the given folder."""
import sys

SEEDS = {
    "envelope": b'{"ok":true,"articles":[{"id":1,"title":"\xd0\x91","category":"","created":1700000000}]}',
    "refusal": b'{"ok":"true"}',
    "array": b'[{"ok":true}]',
    "escapes": b'{"ok":true,"s":"\\u0041\\ud83d\\ude00\\"[{"}',
    "deep": b"[" * 600 + b"]" * 600,
    "invalid": b'{"ok":true,"s":"\xff\xc3("}',
    "csp": b"default-src 'self'; frame-ancestors 'self' http://corvane.localhost",
    "csp2": b"frame-ancestors  *;frame-ancestors\tcorvane://localhost",
    "url": b"https://127.0.0.1:8443/map?x=1",
    "blob": b"blob:https://127.0.0.1/abc",
}


def main(folder):
    for name, data in SEEDS.items():
        with open(f"{folder}/{name}", "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
