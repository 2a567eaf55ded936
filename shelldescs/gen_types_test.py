#!/usr/bin/env python3
"""The generator's table checks and what it writes, on small tables of their own.

usage: gen_types_test.py GEN_TYPES ORDER IDS
"""

import os
import subprocess
import sys
import tempfile
import unittest

GEN, ORDER, IDS = sys.argv[1:4]

# Types late in the registration order, so that each case can name a few.
NODE = 'type Node 2004101811 EXT_SCENE_NODE {count}\n'
LIGHT_BLOCK = '''block Common
  enabled bool = 1
  color acolor = (1, 1, 1, 1) | Color | enable=(::enabled!=0)
  shadows bool = 1
  radius float = 0
end
'''


def run(table):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'types.txt')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(table)
        out = os.path.join(d, 'out.cpp')
        r = subprocess.run([sys.executable, GEN, path, ORDER, IDS, out], capture_output=True, text=True)
        text = open(out, encoding='utf-8').read() if os.path.exists(out) else None
        return r.returncode, r.stderr.strip().replace(path, 'types.txt'), text


class TableErrors(unittest.TestCase):
    def test_each_problem_names_its_line(self):
        cases = [
            # The parameter count of the type line.
            (NODE.format(count=2) + '  visible bool = 1\nend\n',
             'types.txt:1: Node has 1 parameters, its type line says 2'),
            ('type Node 2004101811 EXT_SCENE_NODE\nend\n',
             'types.txt:1: expected type NAME ID INTERFACES COUNT'),
            # Duplicate names and ids, and the registration order.
            (NODE.format(count=0) + 'end\n' + NODE.format(count=0) + 'end\n',
             'types.txt:3: type Node is defined twice (first at types.txt:1)'),
            (NODE.format(count=0) + 'end\ntype LightOmni 2004101811 EXT_LIGHT 0\nend\n',
             'types.txt:3: id 2004101811 of LightOmni is the id of Node'),
            ('type LightOmni 2004102150 EXT_LIGHT 0\nend\n' + NODE.format(count=0) + 'end\n',
             'types.txt:3: Node registers before LightOmni, not after it'),
            ('type NoSuchType 1 none 0\nend\n', 'types.txt:1: NoSuchType is not in the registration order'),
            ('type Node 2004101811 EXT_NO_SUCH 0\nend\n', 'types.txt:1: unknown interface EXT_NO_SUCH'),
            # Hint grammar.
            (NODE.format(count=1) + '  visible bool = 1 | | colour=(red)\nend\n',
             'types.txt:2: hints: unknown key colour'),
            (NODE.format(count=1) + '  visible bool = 1 | | enum=(0:Off;1:On\nend\n',
             'types.txt:2: hints: unbalanced parentheses in enum'),
            (NODE.format(count=1) + '  visible bool = 1 | | enum=(0:Off) tier=(adv)\nend\n',
             'types.txt:2: hints: expected "," or ";" after enum=(...)'),
            (NODE.format(count=1) + '  visible bool = 1 | | displayName\nend\n',
             'types.txt:2: hints: expected key=(value) at "displayName"'),
            # Defaults: missing, malformed, of the wrong shape, not the identity.
            (NODE.format(count=1) + '  visible bool\nend\n', 'types.txt:2: bool needs a default'),
            (NODE.format(count=1) + '  visible bool = 2\nend\n', 'types.txt:2: a bool default is 0 or 1, got 2'),
            (NODE.format(count=1) + '  objectID int = 1.5\nend\n', 'types.txt:2: bad number 1.5'),
            (NODE.format(count=1) + '  objectID int = 3000000000\nend\n',
             'types.txt:2: 3000000000 does not fit an int'),
            (NODE.format(count=1) + '  decay float = 1e39\nend\n', 'types.txt:2: 1e+39 does not fit a float'),
            (NODE.format(count=1) + '  decay float = nan\nend\n', 'types.txt:2: bad number nan'),
            (NODE.format(count=1) + '  pivot vector = (0, 0)\nend\n', 'types.txt:2: expected 3 values in (0, 0)'),
            (NODE.format(count=1) + '  name string = text\nend\n',
             'types.txt:2: a string default is "text" or null, got text'),
            (NODE.format(count=1) + '  transform transform(1) = (1, 0, 0)\nend\n',
             'types.txt:2: only the identity is supported as a default, got (1, 0, 0)'),
            (NODE.format(count=1) + '  geometry plugin(EXT_GEOMETRY_SOURCE) = 0\nend\n',
             'types.txt:2: a plugin parameter takes no default'),
            (NODE.format(count=1) + '  out output_texture list\nend\n', 'types.txt:2: an output takes no count'),
            (NODE.format(count=1) + '  visible boolean = 1\nend\n', 'types.txt:2: unknown kind boolean'),
            # Overrides of a used block.
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common colour = 1\nend\n',
             'types.txt:8: block Common has no parameter colour to override'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common color = (1, 1, 1, 1)\nend\n',
             'types.txt:8: expected NAME = VALUE (a value without blanks; use a with row) at "1, 1, 1)"'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common enabled = 7\nend\n',
             'types.txt:8: a bool default is 0 or 1, got 7'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common\n  with colour color = (1, 1, 1)\nend\n',
             'types.txt:9: block Common has no parameter colour to replace'),
            (NODE.format(count=0) + '  with visible bool = 1\nend\n', 'types.txt:2: a with row follows a use line'),
            (LIGHT_BLOCK + NODE.format(count=2) + '  use Common radius..shadows\nend\n',
             'types.txt:8: radius comes after shadows in block Common'),
            (LIGHT_BLOCK + NODE.format(count=2) + '  use Common enabled..size\nend\n',
             'types.txt:8: block Common has no parameter size'),
            (NODE.format(count=0) + '  use Nothing\nend\n', 'types.txt:2: unknown block Nothing'),
            (NODE.format(count=0), 'types.txt:1: missing end'),
        ]
        for table, message in cases:
            with self.subTest(message=message):
                code, err, text = run(table)
                self.assertNotEqual(code, 0)
                self.assertEqual(err, message)
                self.assertIsNone(text)


class Output(unittest.TestCase):
    def test_hash_inside_a_line_is_text_and_defaults_are_escaped(self):
        code, err, text = run(NODE.format(count=2) +
                              '# a comment line\n'
                              '  user_attributes string = "C:\\temp\\"x" | Where # it lives | displayName=(Color #1 (map))\n'
                              '  objectID int = 0 | a "quoted" word\n'
                              'end\n')
        self.assertEqual(code, 0, err)
        self.assertIn('d.addParamString("user_attributes", "C:\\\\temp\\\\\\"x", -1, "Where # it lives", '
                      '"displayName=(Color #1 (map))")', text)
        self.assertIn('"a \\"quoted\\" word"', text)

    def test_with_rows_and_named_runs_of_a_block(self):
        code, err, text = run(LIGHT_BLOCK + NODE.format(count=5) +
                              '  use Common enabled..color enabled = 0\n'
                              '  with color color = (1, 0, 0)\n'
                              '  use Common shadows..radius\n'
                              '  with radius double = 2 | Size\n'
                              '  size float = 1\n'
                              'end\n')
        self.assertEqual(code, 0, err)
        self.assertIn('d.addParamBool("enabled", false, -1, nullptr, nullptr)', text)
        # The replaced row keeps the block's texts where it gives none.
        self.assertIn('d.addParamColor("color", ZUtils::Color{1.0f, 0.0f, 0.0f}, -1, "Color", '
                      '"enable=(::enabled!=0)")', text)
        self.assertIn('d.addParamDouble("radius", 2.0, -1, "Size", nullptr)', text)
        self.assertLess(text.index('"shadows"'), text.index('"radius"'))
        self.assertLess(text.index('"radius"'), text.index('"size"'))

    def test_the_library_table_passes(self):
        here = os.path.dirname(os.path.abspath(GEN))
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, 'out.cpp')
            r = subprocess.run([sys.executable, GEN, os.path.join(here, 'types.txt'), ORDER, IDS, out],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
