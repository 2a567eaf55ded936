#!/usr/bin/env python3
"""Checks documents the writer produced, with Python's own json module: each parses, its
bytes are exactly the writer's layout (four-space indents, one member per line, arrays on
one line, CR LF, nothing after the last brace), every number that is not an integer is a
single-precision value (colour channels: a 16-bit channel), and members come in the
writer's order (the settings sections in the order of the property table's rows).

usage: document_json_check.py TABLE DOCUMENT...   prints "ok" or the faults, one a line
"""

import json
import struct
import sys

ROOT = ["camera", "image_options", "options", "dirt", "additional_options", "denoiser", "root_filename",
        "cameras", "animation_tracks", "changes", "version"]
SLOT = ["use_fov", "hfov_deg", "transform", "roll_angle", "name", "film_gate", "focal_length", "zoom_factor",
        "focus_dist", "f_number", "ISO", "shutter_speed", "vert_tilt_correction", "vert_tilt", "hor_tilt",
        "vert_shift", "hor_shift", "exposure_mode", "exposure_value", "white_balance", "dof", "thumbnail",
        "keyframes"]
SLOT_DOF = ["enable", "aperture_override", "aperture_size_mm", "center_bias", "sides_on", "num_sides",
            "sides_rotation_deg", "aniso"]
KEYFRAME = ["time", "focal_length", "tm"]
TRACK = ["track_on", "track_items"]
ITEM = ["type", "duration", "trim_left", "trim_right", "cam_transient", "cam_name", "use_camera", "use_lights",
        "use_objects", "interpolation"]
CHANGES = ["imports", "transforms", "pivots", "visibility", "lights", "materials", "deleted"]
RECORDS = {
    "imports": ["filename", "transform"],
    "transforms": ["object", "scene_name", "transform"],
    "pivots": ["object", "scene_name", "pivot"],
    "visibility": ["object", "scene_name", "visible"],
    "lights": ["object", "scene_name", "enabled", "intensity", "color"],
    "materials": ["object", "scene_name", "mtl_index"],
    "deleted": ["object", "scene_name"],
}
COLOURS = {"white_balance", "env_color", "bg_color", "fog_color", "fog_color_2"}


class Number:
    """A number with the text it was written as."""

    def __init__(self, text):
        self.text = text
        self.value = float(text)


def section_orders(table):
    orders = {}
    with open(table, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\r\n").split("\t")
            if fields[0] != "member" or fields[5] == "never":
                continue
            section = fields[1]
            if section == "camera/dof":
                orders.setdefault("camera", [])
                if "dof" not in orders["camera"]:
                    orders["camera"].append("dof")
                orders.setdefault("dof", []).append(fields[2])
            elif section != "-":
                orders.setdefault(section, []).append(fields[2])
    return orders


def render(value, level):
    pad = "    "
    if isinstance(value, dict):
        if not value:
            return "{}"
        members = [pad * (level + 1) + json.dumps(k, ensure_ascii=False) + ": " + render(v, level + 1)
                   for k, v in value.items()]
        return "{\r\n" + ",\r\n".join(members) + "\r\n" + pad * level + "}"
    if isinstance(value, list):
        return "[" + ", ".join(render(v, level + 1) for v in value) + "]"
    if isinstance(value, Number):
        return value.text
    return json.dumps(value, ensure_ascii=False)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Checker:
    def __init__(self, table):
        self.orders = section_orders(table)
        self.faults = []

    def fault(self, where, text):
        self.faults.append(f"{where}: {text}")

    def order(self, obj, wanted, where):
        if not isinstance(obj, dict):
            return
        keys = list(obj)
        unknown = [k for k in keys if k not in wanted]
        if unknown:
            self.fault(where, f"members {unknown} are not written")
        if keys != [k for k in wanted if k in obj]:
            self.fault(where, f"members {keys} are not in the order {wanted}")

    def numbers(self, value, where, key=None):
        if isinstance(value, dict):
            for k, v in value.items():
                self.numbers(v, f"{where}/{k}", k)
        elif isinstance(value, list):
            for v in value:
                self.numbers(v, where, key)
        elif isinstance(value, Number) and ("." in value.text or "e" in value.text.lower()):
            if key in COLOURS:
                if round(value.value * 65535) / 65535 != value.value:
                    self.fault(where, f"{value.text} is no 16-bit colour channel")
            elif f32(value.value) != value.value:
                self.fault(where, f"{value.text} is no single-precision value")

    def check(self, path):
        with open(path, "rb") as f:
            data = f.read()
        text = data.decode("utf-8")
        try:
            root = json.loads(text, parse_float=Number, parse_int=Number, object_pairs_hook=dict)
            plain = json.loads(text)
        except ValueError as e:
            self.fault(path, f"does not parse: {e}")
            return
        if text.startswith("\ufeff"):
            self.fault(path, "starts with a byte-order mark")
        if render(root, 0) != text:
            self.fault(path, "is not in the writer's layout")
        self.numbers(root, path)
        self.order(plain, ROOT, path)
        for section, wanted in self.orders.items():
            if section in plain:
                self.order(plain[section], wanted, f"{path}/{section}")
        if isinstance(plain.get("camera"), dict) and "dof" in plain["camera"]:
            self.order(plain["camera"]["dof"], self.orders["dof"], f"{path}/camera/dof")
        for k, slot in enumerate(plain.get("cameras", [])):
            self.order(slot, SLOT, f"{path}/cameras/{k}")
            self.order(slot.get("dof", {}), SLOT_DOF, f"{path}/cameras/{k}/dof")
            for keyframe in slot.get("keyframes", []):
                self.order(keyframe, KEYFRAME, f"{path}/cameras/{k}/keyframes")
        for k, track in enumerate(plain.get("animation_tracks", [])):
            self.order(track, TRACK, f"{path}/animation_tracks/{k}")
            for item in track.get("track_items", []):
                self.order(item, ITEM, f"{path}/animation_tracks/{k}/track_items")
        changes = plain.get("changes", {})
        self.order(changes, CHANGES, f"{path}/changes")
        for kind, records in changes.items():
            for record in records:
                self.order(record, RECORDS.get(kind, []), f"{path}/changes/{kind}")


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    checker = Checker(argv[1])
    for path in argv[2:]:
        checker.check(path)
    print("\n".join(checker.faults) if checker.faults else "ok")
    return 1 if checker.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
