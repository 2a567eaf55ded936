#!/usr/bin/env python3
"""Writes the session fuzzer's seeds into corpus/: one file per kind of exchange.
A record is [type][flag][session][a1: 4][a2: 4][length][payload]; a type byte
below 0x80 is an index into the message catalogue, others are negative numbers."""

import os
import re
import struct

# Catalogue indices, in the order of the message catalogue itself.
HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "..", "message_catalogue.def")) as definitions:
    CATALOGUE = re.findall(r"^FARMLINK_MESSAGE\(-?\d+, (\w+),", definitions.read(), re.M)
VERSION_WORD = 0x060A01 << 2


def record(name, flag=1, session=5, a1=0, a2=0, payload=b"", connection=0):
    type_byte = CATALOGUE.index(name) if isinstance(name, str) else name & 0xFF
    return struct.pack("<BBBIIB", type_byte, flag | (connection << 2), session, a1 & 0xFFFFFFFF, a2 & 0xFFFFFFFF,
                       len(payload)) + payload


STREAM_KINDS = ["BEGIN", "NEXT", "CHUNK", "END", "FAILED"]
STREAM_TYPES = [4096, 8192, 0x3000]


def stream(kind, stream_type, source=0xFFFF, sink=0, payload=b"", inline=True, session=0, connection=0):
    """A stream frame of a peer: flag bit 3, the kind by its index, inline data with flag bit 0."""
    flag = 8 | (1 if inline else 0) | (connection << 2)
    return struct.pack("<BBBIIB", STREAM_KINDS.index(kind), flag, session, STREAM_TYPES.index(stream_type),
                       (sink << 16) | source, len(payload)) + payload


def asset_request(name, path):
    name = name + b"\0" if name else b""
    path = path + b"\0" if path else b""
    return struct.pack("<III", 1, len(name), len(path)) + name + path


def start(session=5, word=VERSION_WORD):
    return record("TM_START_RENDER", session=session, a1=word & 0xFFFFFFFF, a2=word >> 32)


SEEDS = {
    "session": start() + record("TM_CAPABILITIES", a1=VERSION_WORD | 3) + record("TM_ASSETS_CACHE_LIMITS", a1=0x101,
                                                                                  a2=0x40200000)
    + record("TM_END_RENDER"),
    "busy": start() + start(session=9) + record("TM_END_RENDER", session=9, connection=1),
    "incompatible": start(word=(0x060A02 << 2)),
    "status": record("TM_SERVER_STATUS", flag=0) + record("TM_SERVER_STATUS", flag=1, session=7),
    "foreign_queued": start() + record("TM_RESULT_DATA", flag=0, session=8, payload=b"data"),
    "hash_answer": record("TM_GET_ASSET_HASH", flag=0, payload=struct.pack("<III", 20, 0, 8) + b"12345678")
    + record("TM_GET_ASSET_HASH", flag=0, payload=struct.pack("<III", 20, 0, 0xFFFFFFF0) + b"1")
    + record("TM_GET_ASSET_HASH", flag=0, payload=b"short"),
    "assets_list": record("TM_GET_ASSETS_LIST", flag=0, payload=b"a.png\nb.exr") +
    record("TM_GET_ASSETS_LIST", flag=0, payload=b"no terminator and then some"),
    "frame_state": record("TM_ABORT_FRAME") + record("TM_SET_FRAME_STATE", a1=5) + record("TM_SET_FRAME_STATE", a1=1),
    "internal": record("TM_STOP", flag=0) + record("TM_RECEIVE_SCENE") + record("TM_PROCESS_STREAM", payload=b"\x10" * 8)
    + record("TM_STREAM_ERROR", flag=0, payload=b"\x20" * 8) + record(0xF9)
    + record("TM_START_ASSET", payload=struct.pack("<III", 1, 2, 7) + b"a\0/tmp/x\0"),
    "find_host": record("TM_FIND_HOST", flag=2) + record("TM_PING"),
    # A peer's own asset request, naming a file and naming none, with and without a session.
    "foreign_stream": stream("BEGIN", 8192, payload=asset_request(b"whatever", b"/nonexistent/farmlink-fuzz/made/x.txt"))
    + stream("BEGIN", 8192, payload=asset_request(b"", b"")) + start()
    + stream("BEGIN", 8192, payload=asset_request(b"", b""), session=5, connection=1)
    + stream("BEGIN", 4096, inline=False, session=5) + stream("BEGIN", 0x3000, payload=b"\1\2\3\4")
    + record("TM_END_RENDER"),
    "unknown_slots": stream("NEXT", 8192, source=57) + stream("CHUNK", 4096, sink=57, payload=b"chunk")
    + stream("END", 8192, sink=57) + stream("FAILED", 4096, sink=0) + start() + stream("END", 8192, sink=0, session=5)
    + record("TM_END_RENDER"),
}

if __name__ == "__main__":
    here = os.path.join(HERE, "corpus")
    os.makedirs(here, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(here, name), "wb") as out:
            out.write(data)
