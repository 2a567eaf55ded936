#!/usr/bin/env python3
"""Writes the change-block fuzzer's seeds: well-formed blocks of every code, in the
value layouts of each parameter kind, and appends of the files the fuzzer makes."""
import os
import struct
import sys

NODE, MESH, VIEW = 2004101811, 2004101812, 2004090101


def record(code, instance, type_id=0, payload=b""):
    return struct.pack("<IiQQII", 0, len(payload), type_id, instance, code, 0) + payload


def block(end, records):
    return struct.pack("<4sIQ", b"ZETH", len(records), end) + b"".join(records)


def param(instance, name, kind, value):
    return record(3, instance, 0, name + b"\0" + struct.pack("<I", kind) + value)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    identity = struct.pack("<12f", 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)
    seeds = {
        "scene": block(1, [record(2, 1, MESH, b"mesh\0"), record(2, 2, NODE, b"node\0"),
                           param(2, b"geometry", 10, struct.pack("<IQ", 0, 1)), param(2, b"transform", 8, identity),
                           record(6, 0), record(8, 0)]),
        "values": block(2, [record(2, 2, NODE, b"node\0"), param(2, b"nsamples", 0, struct.pack("<i", 3)),
                            param(2, b"visible", 3, struct.pack("<i", 0)),
                            param(2, b"time_for_geometry", 1, struct.pack("<f", 0.5)),
                            param(2, b"user_attributes", 9, b"a=1\0"), param(2, b"geometry", 10, struct.pack("<I", 1))]),
        "rename": block(3, [record(2, 5, NODE, b"n\0"), record(0, 5), record(2, 6, NODE, b"n\0"),
                            record(7, 9, 0, struct.pack("<Q", 6))]),
        "camera": block(4, [record(2, 7, VIEW, b"view\0"), param(7, b"fov", 1, struct.pack("<f", 1.0)),
                            record(0, 7), record(5, 0)]),
        "append": block(5, [record(10, 0, 0, b"/nonexistent/scene.zescene\0"), record(9, 0), record(11, 0)]),
        "empty": block(6, []),
    }
    # Appends of the fuzzer's temporary folder ("@/" stands for it): each file alone, then all
    # of them in one block after a scene.
    appended = ["plain", "link", "outside", "notes", "vialink", "inside", "fifo", "missing"]
    for name in appended:
        seeds["append_" + name] = block(7, [record(10, 0, 0, b"@/scenes/" + name.encode() + b".zescene\0"),
                                            record(8, 0)])
    seeds["append_all"] = block(8, [record(2, 1, MESH, b"mesh\0"), record(2, 2, NODE, b"node\0")] +
                                [record(10, 0, 0, b"@/scenes/" + n.encode() + b".zescene\0") for n in appended] +
                                [record(10, 0, 0, b"@/secret/stolen.zescene\0"), record(10, 0, 0, b"@/scenes/notes.txt\0"),
                                 record(6, 0), record(8, 0)])
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "change_blocks"))
