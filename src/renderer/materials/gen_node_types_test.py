#!/usr/bin/env python3
"""The node-type generator's table checks and what it writes, on small tables.

usage: gen_node_types_test.py GEN CALLBACKS TABLE

TABLE is the registry's own, which must pass.
"""

import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest

GEN, CALLBACKS, TABLE = sys.argv[1:4]
_spec = importlib.util.spec_from_file_location('gen_node_types', GEN)
gen = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen)


def run(table, callbacks=CALLBACKS):
    """Runs the generator on a table text: its exit code, its message with the
    folder left out, and the files it wrote."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'a.txt')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(table)
        out = os.path.join(d, 'out')
        code, message = 0, ''
        with contextlib.redirect_stderr(io.StringIO()):
            try:
                gen.main(['--callbacks', callbacks, '--out', out, path])
            except SystemExit as e:
                code, message = 1, str(e.code)
        written = {}
        if os.path.isdir(out):
            for name in os.listdir(out):
                with open(os.path.join(out, name), encoding='utf-8') as f:
                    written[name] = f.read()
        return code, message.replace(d + os.sep, ''), written


# A valid type of one texture parameter and one plain one, and one more after it.
FIRST = '''type 0 First kind 2 size 9
  init initTexTiles
  param input tex_acolor 4 link 3/1 set 3/2
  param amount float 8
  output - tex_acolor
end
'''
SECOND = '''type 1 Second kind 1 size 10
  param uvw tex_vector 6 link 5/1
  param flag bool 9
  output - tex_vector
  output other tex_float
end
'''


class TableErrors(unittest.TestCase):
    def check(self, cases):
        for table, message in cases:
            with self.subTest(message=message):
                code, err, written = run(table)
                self.assertEqual((code, err), (1, 'error: a.txt:' + message))
                self.assertEqual(written, {})

    def test_layout(self):
        self.check([
            (FIRST.replace('amount float 8', 'amount vector 7'), '4: amount overlaps input at word 7'),
            (FIRST.replace('size 9', 'size 10'), '1: size 10 of First is not 9, the end of its last parameter'),
            (FIRST.replace('amount float 8', 'amount float 3'),
             '4: amount at word 3 overlaps the flag word (parameters start at 4)'),
            (FIRST.replace('amount float 8', 'amount float 2'),
             '4: amount at word 2 overlaps the header (parameters start at 4)'),
            (FIRST.replace('set 3/2', 'set 4/2'), '3: flag word 4 of input is not 3, the first word after the header'),
            # Two outputs of different widths take header words 3 and 4: flags move to 5.
            (FIRST.replace('  output - tex_acolor\n', '  output - tex_acolor\n  output x tex_float\n'),
             '3: flag word 3 of input is not 5, the first word after the header'),
            (FIRST.replace('set 3/2', 'set 3/1'), '3: mask 1 of input is taken by input'),
            (FIRST.replace('set 3/2', 'set 3/3'), '3: set mask 3 is not a single bit of a signed word'),
        ])

    def test_ids_names_and_callbacks(self):
        self.check([
            (FIRST + SECOND.replace('type 1', 'type 2'), '7: type Second has id 2, expected 1'),
            (FIRST.replace('type 0', 'type 1'), '1: type First has id 1, expected 0'),
            (FIRST + SECOND.replace('Second', 'First'), '7: type First repeats line 1'),
            (FIRST.replace('  param amount float 8', '  param input float 8'), '4: parameter input repeats line 3'),
            (SECOND.replace('type 1', 'type 0').replace('other tex_float\n', 'other tex_float\n  output other tex_float\n'),
             '6: output other repeats line 5'),
            (FIRST.replace('initTexTiles', 'initNoSuchType'), '2: unknown callback initNoSuchType'),
            (FIRST.replace('init initTexTiles', 'identity initTexTiles'),
             '2: initTexTiles is not a isIdentity callback'),
        ])

    def test_rows(self):
        self.check([
            (FIRST.replace('float 8', 'real 8'), '4: unknown value type real'),
            (FIRST.replace('amount float 8', 'amount float 8 link 3/4'),
             '4: float parameter amount cannot carry flags or a sub-graph'),
            (FIRST.replace(' link 3/1 set 3/2', ''), '3: texture parameter input has no link flag'),
            (FIRST.replace('output - tex_acolor', 'output named tex_acolor'), '5: output 0 must be unnamed'),
            (FIRST.replace('output - tex_acolor', 'output - acolor'),
             '5: output type acolor is not tex_float, tex_vector or tex_acolor'),
            (FIRST.replace('end\n', ''), '6: type First has no "end"'),
            (FIRST.replace('kind 2', 'kind 3'), '1: kind 3 is neither 1 nor 2'),
        ])


class Output(unittest.TestCase):
    def test_templates_ids_and_parameter_indices(self):
        code, err, written = run(FIRST + SECOND)
        self.assertEqual((code, err), (0, ''))
        cpp, h = written['node_types_table.cpp'], written['node_params.h']
        self.assertIn('{"input", 11, 4, 3, 1, 3, 2, 0},', cpp)
        self.assertIn('{"other", 1, 1, 9},', cpp)
        self.assertIn('{0, 2, "First", 9, nullptr, initTexTiles, nullptr, 2, kParams0, 1, kOutputs0},', cpp)
        self.assertIn('const int32_t kShadingNodeTypeEntryCount = 2;', cpp)
        self.assertIn('  Second = 1,', h)
        self.assertIn('namespace First { enum : int32_t { input = 0, amount = 1 }; }', h)

    def test_keywords_get_an_underscore(self):
        code, _, written = run(FIRST.replace('param amount', 'param operator'))
        self.assertEqual(code, 0)
        self.assertIn('operator_ = 1', written['node_params.h'])

    def test_the_registry_table_passes(self):
        types = gen.parse(TABLE, gen.read_callbacks(CALLBACKS))
        gen.check(TABLE, types)
        self.assertEqual((len(types), sum(len(t.params) for t in types), sum(len(t.outputs) for t in types)),
                         (96, 787, 221))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
