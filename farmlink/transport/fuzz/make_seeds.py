#!/usr/bin/env python3
"""Writes the frame fuzzer's seeds into corpus/: byte 0 seeds the cutting, byte 1
picks the connection (bit 0) and datagram mode (bit 1), the rest is the stream."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
MAGIC, TRAILER = 0x63270900, 0x63270901


def frame(kind, payload=b"", arg=0, version=291, trailer=TRAILER, length=None):
    n = len(payload) if length is None else length
    return struct.pack("<8I", MAGIC, 0, version, 7000, arg, kind, n, 0) + payload + struct.pack("<I", trailer)


def sub(session=0, type_=4098, a1=0, a2=0, a3=0, flag=0):
    return struct.pack("<7I", session, type_, a1, a2, a3, 0, flag)


def stream(session, type_, source, sink, position=0):
    return struct.pack("<6I", session, type_, source & 0xFFFFFFFF, sink & 0xFFFFFFFF, 0, position)


seeds = {
    "message": frame(1002, sub() + b"data!"),
    "message_empty": frame(1002, sub(type_=5)),
    "message_stop": frame(1002, sub(type_=1) + b"x"),
    "message_short": frame(1002, b"short"),
    "begin_source": frame(1004, stream(1, 0x3001, -1, 0) + struct.pack("<I", 3) + b"abc", arg=1),
    "begin_no_source": frame(1004, stream(1, 8192, -1, 0)),
    "begin_inline_past": frame(1004, stream(1, 0x3001, -1, 0) + struct.pack("<I", 99) + b"a", arg=1),
    "begin_then_next": frame(1004, stream(2, 0x3001, -1, 0) + struct.pack("<I", 1) + b"a", arg=1)
    + frame(1006, stream(2, 0x3001, 0, 0)) + frame(1006, stream(2, 0x3001, 0, 0)),
    "next_out_of_range": frame(1006, stream(0, 0x3000, 40, 0)),
    "chunk": frame(1007, stream(0, 0x3000, 0, 0) + bytes(range(200))),
    "chunk_other_slot": frame(1007, stream(1, 0x3000, 0, 1) + b"zz"),
    "end": frame(1005, stream(0, 0x3000, 0, 0)),
    "failed": frame(1010, stream(1, 0x3000, 0, 1)),
    "stream_short": frame(1005, b"tiny"),
    "get_host_name": frame(1008),
    "host_name": frame(1009, b"x" * 100),
    "host_name_empty": frame(1009, b""),
    "unknown_kind": frame(4242, b"?"),
    "garbage_then_frame": b"\x01\x02\x03" + frame(1008),
    "wrong_trailer": frame(1002, sub(), trailer=0x12345678) + frame(1002, sub()),
    "version_290": frame(1002, sub(), version=290) + frame(1008),
    "oversize": frame(1002, length=0x7FFFFFF0)[:32],
    "length_wraps": frame(1002, length=0xFFFFFFFF)[:32],
    "two_frames": frame(1002, sub() + b"one") + frame(1002, sub() + b"two"),
    "large_message_start": frame(1002, sub(), length=300000)[:32] + sub() + b"d" * 2000,
}

os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for i, (name, data) in enumerate(sorted(seeds.items())):
    flags = (i & 1) | (2 if name in ("message", "host_name", "two_frames") and i % 3 == 0 else 0)
    if name == "large_message_start":
        flags |= 4
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(bytes([i * 37 & 0xFF, flags]) + data)
