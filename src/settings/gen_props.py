#!/usr/bin/env python3
"""Writes the property classes and the property metadata from property_table.tsv.

usage: gen_props.py TABLE OUT_DIR

Writes OUT_DIR/settings/{app_props.h, app_props.cpp, scene_props.h, scene_props.cpp,
property_table_data.cpp, defaults.prosket}. Every check of the table runs before anything is written; a
failed check prints "TABLE:LINE: what is wrong" and exits with 1, so the build stops.
"""

import os
import re
import sys

# The property types, with their PropertyType enumerators.
TYPES = {
    "bool": "Bool",
    "int": "Int",
    "float": "Float",
    "double": "Double",
    "qlonglong": "LongLong",
    "QColor": "Color",
    "QSize": "Size",
    "QString": "String",
}

KINDS = {
    "integer flag": "Flag",
    "integer": "Integer",
    "number": "Number",
    "colour": "Colour",
    "array of 3 numbers": "Vec3",
    "transform": "Transform",
    "string": "String",
}

# Which property types a member of each kind can carry.
KIND_TYPES = {
    "Flag": {"bool"},
    "Integer": {"int", "qlonglong"},
    "Number": {"float", "double"},
    "Colour": {"QColor"},
    "Vec3": {"QColor"},
    "Transform": set(),
    "String": {"QString"},
}

WRITES = {"always": "Always", "document": "Document", "nonempty": "DocumentNonEmpty", "never": "Never"}

# Members that carry something other than a property, with the kinds they may have.
SPECIALS = {
    "@viewTransform": ("ViewTransform", {"Transform"}),
    "@viewRollAngle": ("ViewRollAngle", {"Number"}),
    "@animCurrentTime": ("AnimCurrentTime", {"Number"}),
    "@animPlaybackSpeed": ("AnimPlaybackSpeed", {"Number"}),
    "@version": ("Version", {"Integer"}),
}


# Members of the built-in defaults document that nothing reads, written at the end of
# their sections.
UNREAD_DEFAULTS = {
    "options": [("trace_strategy", "3"), ("adaptive_gi", "0"), ("num_gi_samples", "1"),
                ("num_refl_samples", "1"), ("num_refr_samples", "1")],
    "denoiser": [("enabled", "1"), ("debug_texture_id", "0")],
}
DEFAULTS_SECTIONS = ["camera", "image_options", "options", "dirt", "additional_options", "denoiser"]


class PropsClass:
    def __init__(self, name, count, stem, by_reference, empty_titles, doc, extra_public="", extra_private=""):
        self.name = name
        self.count = count  # the number of properties the class must have
        self.stem = stem  # file name stem of its header and source
        self.by_reference = by_reference  # types its setters take by constant reference
        self.empty_titles = empty_titles  # how many of its properties have no title; None: all
        self.doc = doc
        self.extra_public = extra_public
        self.extra_private = extra_private


CLASSES = [
    PropsClass(
        "AppProps", 61, "app_props", set(), None,
        "// The application's preferences and the little application-wide state the program\n"
        "// remembers between sessions. The main window keeps the properties marked ini in\n"
        "// prosket.ini; compactBLASes and numTestAASamples also travel in documents. No\n"
        "// property has a title, and no edit of one is undoable."),
    PropsClass(
        "SceneProps", 131, "scene_props", {"QColor"}, 22,
        "// The settings of the open scene: render switches and limits, lights, camera and\n"
        "// navigation, post-processing, environment, background, fog, ambient occlusion, and\n"
        "// the paths and load status of the scene, look-up table and images. Documents store\n"
        "// and restore them; the interface edits them by name through undoable changes.",
        extra_public=(
            "  // True while a document's settings are being read into this object, so that\n"
            "  // handlers can tell a document load from an edit.\n"
            "  bool isLoadingDocument() const { return loadingDocument_; }\n"
            "  void setLoadingDocument(bool loading) { loadingDocument_ = loading; }\n"),
        extra_private="  bool loadingDocument_ = false;\n"),
]
CLASS_BY_NAME = {c.name: c for c in CLASSES}


class TableError(Exception):
    def __init__(self, line, message):
        super().__init__(message)
        self.line = line


class Property:
    def __init__(self, line, cls, number, name, ctype, initial, ini, title):
        self.line, self.cls, self.number, self.name = line, cls, number, name
        self.ctype, self.initial, self.ini, self.title = ctype, initial, ini, title
        self.index = -1  # position in the whole table (AppProps first)
        self.document = -1  # index of the member that writes it

    @property
    def cap(self):
        return self.name[0].upper() + self.name[1:]


class Member:
    def __init__(self, line, section, key, kind, carries, write, read, builtin):
        self.line, self.section, self.key, self.kind = line, section, key, kind
        self.carries, self.write, self.read, self.builtin = carries, write, read, builtin
        self.property = None


NUMBER = re.compile(r"^-?\d+$")
REAL = re.compile(r"^-?(\d+\.\d*|\d*\.\d+|\d+)([eE][-+]?\d+)?$")
RGB = re.compile(r"^RGB (\d+), (\d+), (\d+)$")
RGBA = re.compile(r"^\((\d+), (\d+), (\d+), (\d+)\)$")
SIZE = re.compile(r"^(\d+) by (\d+)$")
IDENT = re.compile(r"^[a-z][A-Za-z0-9]*$")
KEY = re.compile(r"^[A-Za-z0-9_]+$")
SECTION = re.compile(r"^[a-z_]+(/[a-z_]+)*$")


def initial_expression(ctype, text, line):
    """The C++ initializer of a member from the table's Initial text."""
    def fail():
        raise TableError(line, f"initial value '{text}' is not a {ctype}")

    if ctype == "bool":
        if text not in ("true", "false"):
            fail()
        return text
    if ctype in ("int", "qlonglong"):
        if not NUMBER.match(text):
            fail()
        value = int(text)
        if ctype == "int" and not -2**31 <= value < 2**31:
            fail()
        return text
    if ctype in ("float", "double"):
        if not REAL.match(text):
            fail()
        literal = text if ("." in text or "e" in text.lower()) else text + ".0"
        return literal + ("f" if ctype == "float" else "")
    if ctype == "QColor":
        m = RGB.match(text) or RGBA.match(text)
        if not m:
            fail()
        channels = [int(c) for c in m.groups()] + ([255] if len(m.groups()) == 3 else [])
        if any(c > 255 for c in channels):
            fail()
        return "QColor({}, {}, {}, {})".format(*channels)
    if ctype == "QSize":
        m = SIZE.match(text)
        if not m:
            fail()
        return f"QSize({m[1]}, {m[2]})"
    if ctype == "QString":
        if text != "empty":
            fail()
        return None
    fail()


def parse_title(text, line):
    if text == "(empty)":
        return ""
    if len(text) >= 3 and text[0] == '"' and text[-1] == '"' and '"' not in text[1:-1] and "\\" not in text:
        return text[1:-1]
    raise TableError(line, f"title {text} is neither a quoted text nor (empty)")


def read_table(path):
    """The property and member rows of the table, checked; raises TableError."""
    properties, members = [], []
    with open(path, encoding="utf-8") as f:
        for line_number, raw in enumerate(f, 1):
            text = raw.rstrip("\r\n")
            if not text.strip() or text.startswith("#"):
                continue
            fields = text.split("\t")
            if fields[0] not in ("property", "member"):
                raise TableError(line_number, f"unknown row kind '{fields[0]}'")
            if len(fields) != 8:
                raise TableError(line_number, f"{fields[0]} row has {len(fields)} columns, not 8")
            if fields[0] == "property":
                properties.append(read_property(line_number, fields[1:]))
            else:
                members.append(read_member(line_number, fields[1:]))
    check_properties(properties, path)
    check_members(members, properties)
    return properties, members


def read_property(line, fields):
    cls, number, name, ctype, initial, ini, title = fields
    if cls not in CLASS_BY_NAME:
        raise TableError(line, f"unknown class '{cls}'")
    if not NUMBER.match(number):
        raise TableError(line, f"property number '{number}' is not a number")
    if not IDENT.match(name):
        raise TableError(line, f"'{name}' is not a property name")
    if ctype not in TYPES:
        raise TableError(line, f"type '{ctype}' of {name} is not one of {', '.join(TYPES)}")
    initial_expression(ctype, initial, line)
    if cls == "AppProps":
        if ini not in ("yes", "no"):
            raise TableError(line, f"ini mark of {name} is '{ini}', not yes or no")
    elif ini != "-":
        raise TableError(line, f"{cls} keeps nothing in prosket.ini: the ini mark of {name} must be -")
    return Property(line, cls, int(number), name, ctype, initial, ini == "yes", parse_title(title, line))


def read_member(line, fields):
    section, key, kind, carries, write, read, builtin = fields
    if section != "-" and not SECTION.match(section):
        raise TableError(line, f"'{section}' is not a section path")
    if not KEY.match(key):
        raise TableError(line, f"'{key}' is not a member key")
    if kind not in KINDS:
        raise TableError(line, f"member kind '{kind}' is not one of {', '.join(KINDS)}")
    if write not in WRITES:
        raise TableError(line, f"written '{write}' is not one of {', '.join(WRITES)}")
    if read not in ("yes", "no"):
        raise TableError(line, f"read '{read}' is not yes or no")
    if write == "never" and read == "no":
        raise TableError(line, f"member {key} is neither written nor read")
    return Member(line, "" if section == "-" else section, key, KINDS[kind], carries, WRITES[write],
                  read == "yes", None if builtin == "-" else builtin)


def check_properties(properties, path):
    seen = {}
    index = 0
    for cls in CLASSES:
        rows = [p for p in properties if p.cls == cls.name]
        for expected, p in enumerate(rows):
            if p.number != expected:
                raise TableError(p.line, f"{cls.name} property {p.name} has number {p.number}, expected {expected}")
            p.index = index
            index += 1
        if len(rows) != cls.count:
            line = rows[-1].line if rows else 0
            raise TableError(line, f"{cls.name} has {len(rows)} properties, not {cls.count}")
        empty = sum(1 for p in rows if not p.title)
        wanted = cls.count if cls.empty_titles is None else cls.empty_titles
        if empty != wanted:
            raise TableError(rows[-1].line, f"{cls.name} has {empty} empty titles, not {wanted}")
    for p in properties:
        if p.name in seen:
            raise TableError(p.line, f"property {p.name} is already declared on line {seen[p.name]}")
        seen[p.name] = p.line
    # The classes come one after the other, in the order of CLASSES.
    order = [c.name for c in CLASSES]
    ranks = [order.index(p.cls) for p in properties]
    if ranks != sorted(ranks):
        bad = next(p for p, r, q in zip(properties[1:], ranks[1:], ranks) if r < q)
        raise TableError(bad.line, f"{bad.cls} rows must come before those of {order[order.index(bad.cls) + 1]}")


def check_members(members, properties):
    by_name = {p.name: p for p in properties}
    paths = set()
    for index, m in enumerate(members):
        if m.carries.startswith("@"):
            if m.carries not in SPECIALS:
                raise TableError(m.line, f"member {m.key} carries unknown special {m.carries}")
            if m.kind not in SPECIALS[m.carries][1]:
                raise TableError(m.line, f"{m.carries} cannot be written as {m.kind}")
        else:
            p = by_name.get(m.carries)
            if p is None:
                raise TableError(m.line, f"member {m.key} names no property: '{m.carries}'")
            if p.ctype not in KIND_TYPES[m.kind]:
                raise TableError(m.line, f"member {m.key} of kind {m.kind} cannot carry {p.name} ({p.ctype})")
            m.property = p
            if m.write != "Never":
                if p.document >= 0:
                    raise TableError(m.line, f"property {p.name} is already written by another member")
                p.document = index
        path = (m.section, m.key, m.write == "Never")
        if path in paths:
            raise TableError(m.line, f"member {m.section}/{m.key} appears twice")
        paths.add(path)


def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


GENERATED = "// Generated by src/settings/gen_props.py from src/settings/property_table.tsv; do not edit.\n"


def param_type(cls, p):
    return f"const {p.ctype}&" if p.ctype in cls.by_reference else p.ctype


def write_header(cls, rows):
    out = [GENERATED, "#pragma once\n\n",
           "#include <QColor>\n#include <QObject>\n#include <QSize>\n#include <QString>\n\n",
           '#include "settings/tesmor_props_base.h"\n\n', cls.doc, "\n",
           f"class {cls.name} : public TesmorPropsBase {{\n  Q_OBJECT\n"]
    for p in rows:
        out.append(f"  Q_PROPERTY({p.ctype} {p.name} READ {p.name} WRITE set{p.cap} NOTIFY {p.name}Changed)\n")
    out.append("\n public:\n")
    out.append("  // The property numbers, as isUpdating() and the metadata count them.\n")
    out.append("  enum PropertyNumber : int {\n")
    for p in rows:
        out.append(f"    k{p.cap} = {p.number},\n")
    out.append(f"    kPropertyCount = {len(rows)}\n  }};\n\n")
    out.append(f"  explicit {cls.name}(QObject* parent = nullptr);\n  ~{cls.name}() override;\n\n")
    if cls.extra_public:
        out.append(cls.extra_public + "\n")
    out.append("  // Each getter registers the property's title on its first read.\n")
    for p in rows:
        out.append(f"  {p.ctype} {p.name}() const;\n")
    out.append("\n  // Each setter: nothing while the property's own signal is out or when the value is\n"
               "  // unchanged; else store, emit the change signal, return.\n")
    for p in rows:
        out.append(f"  void set{p.cap}({param_type(cls, p)} value);\n")
    out.append("\n signals:\n")
    for p in rows:
        out.append(f"  void {p.name}Changed({p.ctype} value);\n")
    out.append("\n private:\n")
    for p in rows:
        init = initial_expression(p.ctype, p.initial, p.line)
        out.append(f"  {p.ctype} {p.name}_" + (f" = {init};\n" if init is not None else ";\n"))
    if cls.extra_private:
        out.append(cls.extra_private)
    out.append("};\n")
    return "".join(out)


def write_source(cls, rows):
    out = [GENERATED, f'#include "settings/{cls.stem}.h"\n\n', '#include "settings/property_table.h"\n\n',
           f"{cls.name}::{cls.name}(QObject* parent)\n"
           f"    : TesmorPropsBase(parent, settings::propertyTable(\"{cls.name}\")) {{}}\n\n",
           f"{cls.name}::~{cls.name}() = default;\n"]
    for p in rows:
        out.append(f"\n{p.ctype} {cls.name}::{p.name}() const {{\n"
                   f"  registerTitle(k{p.cap});\n  return {p.name}_;\n}}\n")
        out.append(f"\nvoid {cls.name}::set{p.cap}({param_type(cls, p)} value) {{\n"
                   f"  if (!beginChange(k{p.cap}, {p.name}_, value)) return;\n"
                   f"  emit {p.name}Changed(value);\n  endChange(k{p.cap});\n}}\n")
    return "".join(out)


def write_data(properties, members):
    out = [GENERATED, "#include <QtGlobal>\n\n", '#include "settings/property_table.h"\n\n',
           "namespace settings::detail {\nnamespace {\n\nconstexpr PropertyInfo kProperties[] = {\n"]
    for p in properties:
        title = f"QT_TRANSLATE_NOOP({cxx_string(p.cls)}, {cxx_string(p.title)})" if p.title else '""'
        out.append(f"    {{{cxx_string(p.cls)}, {p.number}, {cxx_string(p.name)}, PropertyType::{TYPES[p.ctype]}, "
                   f"{cxx_string(p.ctype)}, {cxx_string(p.initial)}, {'true' if p.ini else 'false'}, {title}, "
                   f"{p.document}}},\n")
    out.append("};\n\nconstexpr DocumentMember kDocumentMembers[] = {\n")
    for m in members:
        special = SPECIALS[m.carries][0] if m.property is None else "None"
        builtin = cxx_string(m.builtin) if m.builtin is not None else "nullptr"
        index = m.property.index if m.property is not None else -1
        out.append(f"    {{{cxx_string(m.section)}, {cxx_string(m.key)}, JsonKind::{m.kind}, DocumentWrite::{m.write}, "
                   f"{'true' if m.read else 'false'}, {index}, DocumentSpecial::{special}, {builtin}}},\n")
    out.append("};\n\n}  // namespace\n\n"
               "std::span<const PropertyInfo> propertyRows() { return kProperties; }\n"
               "std::span<const DocumentMember> documentRows() { return kDocumentMembers; }\n\n"
               "}  // namespace settings::detail\n")
    return "".join(out)


def write_defaults(members):
    """The built-in defaults document: the Built-in column's texts as they stand, in the
    writer's layout (four-space indents, CR LF, nothing after the last brace)."""
    sections = []
    for section in DEFAULTS_SECTIONS:
        rows = [(m.key, m.builtin) for m in members if m.section == section and m.builtin is not None]
        rows += UNREAD_DEFAULTS.get(section, [])
        body = ",\r\n".join(f'        "{key}": {value}' for key, value in rows)
        sections.append(f'    "{section}": {{\r\n{body}\r\n    }}')
    return "{\r\n" + ",\r\n".join(sections) + "\r\n}"


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    table, out_dir = argv[1], argv[2]
    try:
        properties, members = read_table(table)
    except TableError as e:
        print(f"{table}:{e.line}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"{table}: {e.strerror}", file=sys.stderr)
        return 1
    files = {}
    for cls in CLASSES:
        rows = [p for p in properties if p.cls == cls.name]
        files[f"{cls.stem}.h"] = write_header(cls, rows)
        files[f"{cls.stem}.cpp"] = write_source(cls, rows)
    files["property_table_data.cpp"] = write_data(properties, members)
    files["defaults.prosket"] = write_defaults(members)
    folder = os.path.join(out_dir, "settings")
    os.makedirs(folder, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
