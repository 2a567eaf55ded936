#!/usr/bin/env python3
"""The generator's table checks: the library's table passes, and each kind of fault in a
copy of it stops the generator with the table line and what is wrong, writing nothing.

usage: gen_props_test.py GEN_PROPS TABLE
"""

import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest

GEN, TABLE = sys.argv[1:3]
_spec = importlib.util.spec_from_file_location("gen_props", GEN)
gen_props = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen_props)
with open(TABLE, encoding="utf-8") as f:
    LINES = f.read().split("\n")


def row_index(*prefix):
    """The index of the line whose first columns are these."""
    for i, line in enumerate(LINES):
        if line.split("\t")[: len(prefix)] == list(prefix):
            return i
    raise KeyError(prefix)


def property_row(cls, number):
    return row_index("property", cls, str(number))


def member_row(section, key):
    return row_index("member", section, key)


def with_column(index, column, value):
    """The table with one column of one line replaced."""
    lines = list(LINES)
    fields = lines[index].split("\t")
    fields[column] = value
    lines[index] = "\t".join(fields)
    return lines


def without(index):
    return LINES[:index] + LINES[index + 1:]


def run(lines):
    """The generator's exit code, its message, and the files it wrote."""
    with tempfile.TemporaryDirectory() as d:
        table = os.path.join(d, "property_table.tsv")
        with open(table, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        out = os.path.join(d, "out")
        message = io.StringIO()
        with contextlib.redirect_stderr(message):
            code = gen_props.main(["gen_props.py", table, out])
        written = sorted(os.listdir(os.path.join(out, "settings"))) if os.path.isdir(out) else []
        return code, message.getvalue().replace(d + os.sep, ""), written


class TableChecks(unittest.TestCase):
    def test_library_table_generates_every_file(self):
        code, message, written = run(LINES)
        self.assertEqual((code, message), (0, ""))
        self.assertEqual(written, ["app_props.cpp", "app_props.h", "defaults.prosket", "property_table_data.cpp",
                                   "scene_props.cpp", "scene_props.h"])

    def fails(self, lines, line_index, text):
        code, message, written = run(lines)
        self.assertEqual(code, 1, message)
        self.assertIn(f"property_table.tsv:{line_index + 1}: ", message)
        self.assertIn(text, message)
        self.assertEqual(written, [])

    def test_a_gap_in_the_numbers(self):
        gap = property_row("SceneProps", 5)
        self.fails(without(gap), gap, "renderBumpMapping has number 6, expected 5")

    def test_a_number_out_of_order(self):
        row = property_row("AppProps", 3)
        self.fails(with_column(row, 2, "4"), row, "compactBLASes has number 4, expected 3")

    def test_counts_other_than_61_and_131(self):
        last = property_row("AppProps", 60)
        self.fails(without(last), last - 1, "AppProps has 60 properties, not 61")
        extra = list(LINES)
        extra.insert(property_row("SceneProps", 130) + 1,
                     "property\tSceneProps\t131\taoExtra\tint\t0\t-\t(empty)")
        self.fails(extra, property_row("SceneProps", 130) + 1, "SceneProps has 132 properties, not 131")

    def test_a_type_outside_the_property_types(self):
        row = property_row("SceneProps", 1)
        self.fails(with_column(row, 4, "unsigned"), row, "type 'unsigned' of renderGI")
        self.fails(with_column(row, 4, "QByteArray"), row, "type 'QByteArray' of renderGI")

    def test_other_than_22_empty_scene_titles(self):
        row = property_row("SceneProps", 122)
        self.fails(with_column(row, 7, '"AO Radius"'), property_row("SceneProps", 130),
                   "SceneProps has 21 empty titles, not 22")
        row = property_row("AppProps", 0)
        self.fails(with_column(row, 7, '"Tool"'), property_row("AppProps", 60), "AppProps has 60 empty titles, not 61")

    def test_an_initial_value_of_another_type(self):
        for number, initial in ((1, "yes"), (17, "1.5"), (86, "RGB 232, 244"), (86, "RGB 300, 0, 0"), (111, "x")):
            row = property_row("SceneProps", number)
            self.fails(with_column(row, 5, initial), row, f"initial value '{initial}'")

    def test_a_name_declared_twice(self):
        row = property_row("SceneProps", 2)
        self.fails(with_column(row, 3, "renderGI"), row, "property renderGI is already declared")

    def test_a_document_row_naming_no_property(self):
        row = member_row("options", "enable_gi")
        self.fails(with_column(row, 4, "renderGlobalIllumination"), row,
                   "member enable_gi names no property: 'renderGlobalIllumination'")
        self.fails(with_column(row, 4, "@sceneTime"), row, "unknown special @sceneTime")

    def test_a_member_kind_that_cannot_carry_its_property(self):
        row = member_row("options", "enable_gi")
        self.fails(with_column(row, 3, "colour"), row, "cannot carry renderGI (bool)")
        self.fails(with_column(row, 3, "boolean"), row, "member kind 'boolean'")

    def test_a_property_written_by_two_members(self):
        row = member_row("options", "fog_range_meters")
        self.fails(with_column(row, 5, "always"), row, "fogVisRangeInKm is already written")

    def test_a_malformed_row(self):
        row = property_row("SceneProps", 3)
        self.fails(with_column(row, 0, "prop"), row, "unknown row kind 'prop'")
        lines = list(LINES)
        lines[row] = lines[row] + "\textra"
        self.fails(lines, row, "property row has 9 columns, not 8")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
