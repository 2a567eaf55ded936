#!/usr/bin/env python3
"""Builds an installer payload from a mkpayload manifest with nothing but Python's
zlib, hashlib and struct, as an independent check of the C++ writer: both must give
the same bytes. Usage: reference_payload.py MANIFEST OUT"""
import hashlib
import os
import struct
import sys
import zlib

ENTRY, END, DUPLICATE = 0x63280020, 0x63280013, 2
CONTROL = (0x321F72AB, 0x489EB1AD, 0x6BDAF312)
LEVEL = 6
MASK = (1 << 64) - 1


def random_bytes(alias, size):
    seed = 0xCBF29CE484222325
    for c in alias:
        seed = ((seed ^ c) * 0x100000001B3) & MASK
    out = bytearray()
    for k in range((size + 7) // 8):
        x = (seed + (k + 1) * 0x9E3779B97F4A7C15) & MASK
        x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & MASK
        out += struct.pack("<Q", x ^ (x >> 31))
    return bytes(out[:size])


def content(alias, source, folder):
    if source.startswith(b"zeros:"):
        return bytes(int(source[6:]))
    if source.startswith(b"random:"):
        return random_bytes(alias, int(source[7:]))
    with open(os.path.join(folder, source.decode()), "rb") as f:
        return f.read()


def field(text, width):
    assert len(text) <= width
    return text + bytes(width - len(text))


def header(alias, name, data, stored, duplicate):
    digest = bytes(16) if duplicate else hashlib.md5(data).digest()
    size = 0 if duplicate else len(data)
    return (struct.pack("<IqqI", ENTRY, size, 0 if duplicate else stored, DUPLICATE if duplicate else 0) +
            digest + field(name, 300) + field(alias, 276))


END_RECORD = struct.pack("<I", END) + bytes(612)


def plain_section(entries):
    out = b""
    for alias, name, data, duplicate in entries:
        packed = b"" if duplicate else zlib.compress(data, LEVEL)
        out += header(alias, name, data, len(packed), duplicate) + packed
    return out + END_RECORD


def solid_section(entries, n):
    unpacked = b"".join(header(a, nm, d, len(d), dup) + (b"" if dup else d) for a, nm, d, dup in entries)
    unpacked += END_RECORD
    cuts = [len(unpacked) * i // n for i in range(n + 1)]
    streams = [zlib.compress(unpacked[cuts[i]:cuts[i + 1]], LEVEL) for i in range(n)]
    table, at = b"", 20 + 32 * n
    for i in range(n):
        table += struct.pack("<qqqq", cuts[i], cuts[i + 1] - cuts[i], at, len(streams[i]))
        at += len(streams[i])
    return b"SolidHD\0" + struct.pack("<III", 100, 0x20121111, n) + table + b"".join(streams)


def unpacked_size(entries):
    return 616 + sum(616 + (0 if dup else len(d)) for _, _, d, dup in entries)


def main(manifest, out):
    folder = os.path.dirname(manifest)
    desc, arch, embeds = [], [], []
    stripes, trailer, pad = 0, b"md5", 0
    with open(manifest, "rb") as f:
        for line in f.read().split(b"\n"):
            line = line[:-1] if line.endswith(b"\r") else line
            if not line or line.startswith(b"#"):
                continue
            fields = line.split(b"\t") if b"\t" in line else line.split()
            kind = fields[0]
            if kind in (b"desc", b"arch"):
                entry = (fields[1], fields[2], content(fields[1], fields[3], folder), False)
                (desc if kind == b"desc" else arch).append(entry)
            elif kind == b"dup":
                arch.append((fields[1], fields[2], b"", True))
            elif kind == b"solid":
                stripes = int(fields[1])
            elif kind == b"embed":
                with open(os.path.join(folder, fields[2].decode()), "rb") as nested:
                    embeds.append((fields[1], nested.read()))
            elif kind == b"trailer":
                trailer = fields[1]
            elif kind == b"pad":
                pad = int(fields[1])
    d = plain_section(desc)
    a = solid_section(arch, stripes) if stripes else plain_section(arch)
    blob = b"".join(bytes(300) + field(alias, 260) + struct.pack("<q", len(data)) + data for alias, data in embeds)
    head = struct.pack("<III", *CONTROL) + struct.pack(
        "<qqIIIiIq", unpacked_size(arch), len(a), max(len(arch), 1), 1, unpacked_size(desc), len(d),
        max(len(desc), 1), 72 + len(d) + len(a)) + bytes(16)
    body = bytes(pad) + head + d + a + struct.pack("<iq", len(embeds), len(blob)) + bytes(32) + blob
    if trailer == b"md5":
        body += b"MD5SUM: " + hashlib.md5(body).digest()
    elif trailer == b"v2":
        body += b"v2sum: " + hashlib.md5(body[5000:]).digest()
    with open(out, "wb") as f:
        f.write(body)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
