#!/usr/bin/env python3
"""The generator's table checks and what it writes, on small tables of their own.

usage: gen_types_test.py GEN_TYPES ORDER IDS TABLE...

The TABLEs are the library's own, which must pass.
"""

import contextlib
import importlib.util
import io
import os
import re
import subprocess
import sys
import tempfile
import unittest

GEN, ORDER, IDS = sys.argv[1:4]
LIBRARY_TABLES = sys.argv[4:]
_spec = importlib.util.spec_from_file_location('gen_types', GEN)
gen_types = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen_types)

# Types late in the registration order (Node before LightOmni before BRDFGlass
# before FilterArea), so that each case can name a few.
NODE = 'type Node 2004101811 EXT_SCENE_NODE {count}\n'
LIGHT_BLOCK = '''block Common
  enabled bool = 1
  color acolor = (1, 1, 1, 1) | Color | enable=(::enabled!=0)
  shadows bool = 1
  radius float = 0
end
'''


def write_tables(d, files):
    """Writes the named table texts into d; their paths and the registration order
    they are checked against: the case's own registration_order.txt, else the
    library's list cut to the types the case defines (every listed name must have a
    table entry)."""
    paths = []
    for name, text in files.items():
        paths.append(os.path.join(d, name))
        with open(paths[-1], 'w', encoding='utf-8') as f:
            f.write(text)
    order = os.path.join(d, gen_types.ORDER_FILE)
    if gen_types.ORDER_FILE not in files:
        defined = set(re.findall(r'^type (\w+)', ''.join(files.values()), re.M))
        with open(ORDER, encoding='utf-8') as f, open(order, 'w', encoding='utf-8') as out:
            out.writelines(line for line in f if line.strip() in defined)
    return [p for p in paths if p != order], order


def run(files):
    """Runs the generator on the named table texts; its exit code, its message with
    the folder left out, and the files it wrote."""
    with tempfile.TemporaryDirectory() as d:
        paths, order = write_tables(d, files)
        out = os.path.join(d, 'out')
        # In process: a run per case would start an interpreter each.
        code, message = 0, ''
        with contextlib.redirect_stderr(io.StringIO()):
            try:
                gen_types.main(['--order', order, '--ids', IDS, '--out', out] + paths)
            except SystemExit as e:
                code, message = 1, str(e.code)
        written = {}
        if os.path.isdir(out):
            for name in os.listdir(out):
                with open(os.path.join(out, name), encoding='utf-8') as f:
                    written[name] = f.read()
        return code, message.strip().replace(d + os.sep, ''), written


def one(table):
    return run({'a.txt': table})


def one_row(row, message):
    """A case of a Node with one row, and the message its line gives."""
    return NODE.format(count=1) + '  ' + row + '\nend\n', 'a.txt:2: ' + message


class TableErrors(unittest.TestCase):
    def check(self, cases):
        for files, message in cases:
            with self.subTest(message=message):
                code, err, written = run(files) if isinstance(files, dict) else one(files)
                self.assertNotEqual(code, 0)
                self.assertEqual(err, message)
                self.assertEqual(written, {})

    def test_types_names_ids_and_the_registration_order(self):
        self.check([
            (NODE.format(count=2) + '  visible bool = 1\nend\n', 'a.txt:1: Node has 1 parameters, its type line says 2'),
            ('type Node 2004101811 EXT_SCENE_NODE\nend\n', 'a.txt:1: expected type NAME ID INTERFACES COUNT'),
            ('type NoSuchType 1 none 0\nend\n', 'a.txt:1: NoSuchType is not in the registration order '
             '(registration_order.txt)'),
            # Every listed name is a type of some table.
            ({'a.txt': NODE.format(count=0) + 'end\n', 'registration_order.txt': 'Node\nLightOmni\n'},
             'registration_order.txt:2: LightOmni has no table entry'),
            # A name or an id twice, in one file or across two.
            (NODE.format(count=0) + 'end\n' + NODE.format(count=0) + 'end\n',
             'a.txt:3: type Node is defined twice (first at a.txt:1)'),
            ({'a.txt': NODE.format(count=0) + 'end\n', 'b.txt': 'block Node\nend\n'},
             'b.txt:1: block Node is defined twice (first at a.txt:1, as a type)'),
            ({'a.txt': NODE.format(count=0) + 'end\n', 'b.txt': 'type LightOmni 2004101811 EXT_LIGHT 0\nend\n'},
             'b.txt:1: id 2004101811 of LightOmni is the id of Node (at a.txt:1)'),
            # Within a file the types follow the list; files may interleave.
            ('type LightOmni 2004102150 EXT_LIGHT 0\nend\n' + NODE.format(count=0) + 'end\n',
             'a.txt:3: Node registers before LightOmni, not after it'),
            ('type Node 0x77790001x none 0\nend\n', 'a.txt:1: bad plug-in id 0x77790001x'),
            ('type Node 18446744073709551616 none 0\nend\n', 'a.txt:1: bad plug-in id 18446744073709551616'),
            ('type Node 2004101811 EXT_NO_SUCH 0\nend\n', 'a.txt:1: unknown interface EXT_NO_SUCH'),
            ('type Node 2004101811 EXT_BRDF,EXT_BRDF 0\nend\n', 'a.txt:1: an interface is listed twice'),
            ('type Node 2004101811 EXT_BRDF,EXT_MATERIAL,EXT_LIGHT,EXT_VOLUME,EXT_SCENE_NODE,EXT_RENDER_VIEW,'
             'EXT_TEXTURE_INT 0\nend\n', 'a.txt:1: more than 6 interfaces'),
            (NODE.format(count=0), 'a.txt:1: missing end'),
        ])

    def test_interfaces_the_tables_declare(self):
        self.check([
            ('interface EXT_BRDF 0x1\n', 'a.txt:1: interface EXT_BRDF is already declared by the SDK header'),
            ({'a.txt': 'interface EXT_OWN 0x10\n', 'b.txt': 'interface EXT_OWN 0x11\n'},
             'b.txt:1: interface EXT_OWN is declared twice (first at a.txt:1)'),
            ('interface EXT_OWN 0\n', 'a.txt:1: bad interface id 0'),
            ('interface EXT_OWN\n', 'a.txt:1: expected interface NAME VALUE'),
            one_row('geometry plugin(EXT_NOT_DECLARED)', 'unknown interface EXT_NOT_DECLARED'),
        ])

    def test_rows_defaults_and_texts(self):
        self.check([
            one_row('visible bool = 1 | | colour=(red)', 'hints: unknown key colour'),
            one_row('visible bool = 1 | | enum=(0:Off;1:On', 'hints: unbalanced parentheses in enum'),
            one_row('visible bool = 1 | | enum=(0:Off) tier=(adv)', 'hints: expected "," or ";" after enum=(...)'),
            one_row('visible bool = 1 | | displayName', 'hints: expected key=(value) at "displayName"'),
            one_row('visible bool = 1 | a | b | c', 'a row has at most a description and hints'),
            one_row('name string = "x" | "open', 'unterminated quoted text'),
            one_row('name string = "x" | "a" b', 'unexpected "b" after a quoted text'),
            one_row('visible bool', 'bool needs a default'),
            one_row('visible bool = 2', 'a bool default is 0 or 1, got 2'),
            one_row('objectID int = 1.5', 'bad number 1.5'),
            one_row('objectID int = 3000000000', '3000000000 does not fit an int'),
            one_row('decay float = 1e39', '1e39 does not fit a float'),
            one_row('decay float = 1e-50', '1e-50 does not fit a float'),
            one_row('decay float = nan', 'bad number nan'),
            one_row('pivot vector = (0, 0)', 'expected 3 values in (0, 0)'),
            one_row('name string = text', 'a string default is "text" or null, got text'),
            one_row('decay float = "1"', 'a float default is not a text'),
            # Defaults the registration cannot carry are refused, not made up.
            one_row('transform transform(1) = (1, 0, 0)', 'expected 12 values (three columns and the offset) in (1, 0, 0)'),
            one_row('m matrix = zero', 'expected 9 values (three columns) in parentheses, got zero'),
            one_row('uvw texture_vector', 'texture_vector needs a default (it has no registration without one)'),
            one_row('m texture_matrix', 'texture_matrix needs a default (it has no registration without one)'),
            one_row('geometry plugin(EXT_GEOMETRY_SOURCE) = 0', 'a plugin parameter takes no default'),
            one_row('out output_texture list', 'an output takes no count'),
            one_row('visible boolean = 1', 'unknown kind boolean'),
            one_row('visible bool [0] = 1', 'bad count [0]'),
        ])

    def test_repeated_parameter_names_and_aliases(self):
        self.check([
            (NODE.format(count=2) + '  host string = ""\n  host string = ""\nend\n',
             'a.txt:3: Node registers host twice (first at a.txt:2); a row that means to is marked repeat'),
            (LIGHT_BLOCK + NODE.format(count=5) + '  use Common\n  radius float = 1\nend\n',
             'a.txt:9: Node registers radius twice (first at a.txt:5); a row that means to is marked repeat'),
            one_row('repeat host string = ""', 'repeat row host repeats no earlier parameter of Node'),
            one_row('alias visible shown', 'alias of undeclared parameter visible'),
            (NODE.format(count=2) + '  visible bool = 1\n  shown bool = 1\n  alias visible shown\nend\n',
             'a.txt:4: alias shown of Node is also the name at a.txt:3'),
        ])

    def test_uses_of_blocks_and_types(self):
        self.check([
            (NODE.format(count=0) + '  use Nothing\nend\n', 'a.txt:2: unknown block or type Nothing'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common first 5\nend\n',
             'a.txt:8: block Common has only 4 parameters'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common first 0\nend\n', 'a.txt:8: bad row count 0 after first'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common colour = 1\nend\n',
             'a.txt:8: block Common has no parameter colour to override'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common color = (1, 1, 1, 1)\nend\n',
             'a.txt:8: expected NAME = VALUE (a value without blanks; use a set line) at "1, 1, 1)"'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common enabled = 7\nend\n',
             'a.txt:8: a bool default is 0 or 1, got 7'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common first 2\n  set shadows default 0\nend\n',
             'a.txt:8: block Common has no parameter shadows to override'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common\n  set color hints size=(2)\nend\n',
             'a.txt:9: hints: unknown key size'),
            (LIGHT_BLOCK + NODE.format(count=4) + '  use Common\n  with colour color = (1, 1, 1)\nend\n',
             'a.txt:8: block Common has no parameter colour to replace'),
            (NODE.format(count=0) + '  with visible bool = 1\nend\n', 'a.txt:2: a with line follows a use line'),
            (NODE.format(count=0) + '  set visible default 1\nend\n', 'a.txt:2: a set line follows a use line'),
            (LIGHT_BLOCK + NODE.format(count=2) + '  use Common radius..shadows\nend\n',
             'a.txt:8: radius comes after shadows in block Common'),
            (LIGHT_BLOCK + NODE.format(count=2) + '  use Common enabled..size\nend\n',
             'a.txt:8: block Common has no parameter size'),
            # Types are used like blocks, from any file; a cycle is refused.
            ({'a.txt': NODE.format(count=1) + '  use LightOmni\nend\n',
              'b.txt': 'type LightOmni 2004102150 EXT_LIGHT 0\n  use Node\nend\n'}, 'a.txt:1: Node uses itself'),
            ({'a.txt': NODE.format(count=1) + '  use BRDFGlass first 2\nend\n',
              'b.txt': 'type BRDFGlass 2004110201 EXT_BRDF 1\n  ior float = 1.55\nend\n'},
             'a.txt:2: type BRDFGlass has only 1 parameters'),
        ])


def registrations(files):
    """Each type's registrations decoded from the records the generator writes:
    (name, kind, count, default, description, hints), or ('alias', name, alias)."""
    with tempfile.TemporaryDirectory() as d:
        types, _ = gen_types.resolve(*write_tables(d, files), IDS)
    r = gen_types.build_records(types)
    blob = b''.join(s.encode('utf-8') + b'\0' for s in r.strings)

    def text(offset):
        return blob[offset:blob.index(b'\0', offset)].decode('utf-8')

    out = {}
    for t in types:
        rows = []
        for kind, flags, count, name, desc, hints, value in r.params[t['first']:t['first'] + t['records']]:
            if kind == 'Alias':
                rows.append(('alias', text(name), text(value)))
                continue
            default = None
            if flags & gen_types.HAS_DEFAULT:
                n = {'Float': 1, 'TextureFloat': 1, 'Color': 3, 'Vector': 3, 'TextureVector': 3, 'AColor': 4,
                     'Texture': 4, 'Matrix': 9, 'TextureMatrix': 9, 'Transform': 12, 'TextureTransform': 12}.get(kind)
                if n:
                    default = tuple(r.floats[value:value + n])
                elif kind == 'Double':
                    default = r.doubles[value]
                elif kind == 'String':
                    default = None if value == gen_types.NULL_TEXT else text(value)
                else:
                    default = value - 2**32 if value >= 2**31 else value
            if kind == 'Plugin':
                default = r.interfaces[value]
            if flags & gen_types.PLACEMENT_FLAG:
                kind += '(1)'
            rows.append((text(name), kind, count, default, text(desc) if flags & gen_types.HAS_DESCRIPTION else None,
                         text(hints) if flags & gen_types.HAS_HINTS else None))
        out[t['name']] = rows
    return out, r, types


class Output(unittest.TestCase):
    def test_texts_are_kept_exactly_and_null_is_not_empty(self):
        rows, r, _ = registrations({'a.txt': NODE.format(count=5) +
                                    '# a comment line\n'
                                    '  user_attributes string = "C:\\temp\\"x|y" | Where # it lives | displayName=(Color #1 (map))\n'
                                    '  objectID int = 0 | "a | \\"quoted\\" word"\n'
                                    '  empty string = "" | ""\n'
                                    '  none string = null |\n'
                                    '  tab string = "\t" | " two  blanks "\n'
                                    'end\n'})
        self.assertEqual(rows['Node'], [
            ('user_attributes', 'String', -1, 'C:\\temp"x|y', 'Where # it lives', 'displayName=(Color #1 (map))'),
            ('objectID', 'Int', -1, 0, 'a | "quoted" word', None),
            ('empty', 'String', -1, '', '', None),
            ('none', 'String', -1, None, None, None),
            ('tab', 'String', -1, '\t', ' two  blanks ', None),
        ])
        # In the C++ text, backslashes, quotes and control characters are escaped.
        text = gen_types.write_types(_types_of({'a.txt': NODE.format(count=2) +
                                                '  p string = "C:\\temp\\"x|y"\n  t string = "\t"\nend\n'}))
        self.assertIn('"C:\\\\temp\\"x|y\\0"', text)
        self.assertIn('"\\t\\0"', text)

    def test_a_text_of_two_lines_and_hints_with_blanks_around_the_equals_sign(self):
        rows, _, _ = registrations({'a.txt': NODE.format(count=2) +
                                    '  mode int = 2 | "Which output\\n0=Sum; 1=Ratio" | enum = (0:Sum; 1:Ratio)\n'
                                    '  path string = "C:\\temp\\\\n"\nend\n'})
        self.assertEqual(rows['Node'], [
            ('mode', 'Int', -1, 2, 'Which output\n0=Sum; 1=Ratio', 'enum = (0:Sum; 1:Ratio)'),
            # \\ before the n: a backslash and the letter, not a line break.
            ('path', 'String', -1, 'C:\\temp\\n', None, None),
        ])
        text = gen_types.write_types(_types_of({'a.txt': NODE.format(count=1) + '  p string = "a\\nb"\nend\n'}))
        self.assertIn('"a\\nb\\0"', text)

    def test_numbers_keep_the_tables_decimal_and_ids_their_width(self):
        files = {'a.txt': NODE.replace('2004101811', '0x20120502').format(count=6) +
                 '  a float = 0.333333\n  b float = 1e18\n  c double = 1e18\n  d int = -2147483648\n'
                 '  e texture_float = -1\n  f bool = true\nend\n'}
        rows, r, types = registrations(files)
        self.assertEqual([(row[0], row[3]) for row in rows['Node']],
                         [('a', ('0.333333f',)), ('b', ('1e18f',)), ('c', '1e18'), ('d', -2147483648),
                          ('e', ('-1.0f',)), ('f', 1)])
        self.assertEqual(types[0]['id'], 0x20120502)
        text = gen_types.write_types(_types_of(files))
        self.assertIn('{538051842ULL,', text)
        self.assertIn('{201802191551ULL,', gen_types.write_types(_types_of({'a.txt': 'type Node 201802191551 none 0\nend\n'})))

    def test_matrix_and_transform_defaults_other_than_the_identity(self):
        rows, _, _ = registrations({'a.txt': NODE.format(count=4) +
                                    '  t transform = (1, 0, 0, 0, 2, 0, 0, 0, 3, 4, 5, 6)\n'
                                    '  p transform(1) = identity\n'
                                    '  m texture_matrix = identity\n'
                                    '  uvw texture_vector = (0, 0, 1)\nend\n'})
        one, zero = '1.0f', '0.0f'
        self.assertEqual(rows['Node'][0][3], ('1.0f', '0.0f', '0.0f', '0.0f', '2.0f', '0.0f', '0.0f', '0.0f', '3.0f',
                                              '4.0f', '5.0f', '6.0f'))
        self.assertEqual(rows['Node'][1][:4], ('p', 'Transform(1)', -1, (one, zero, zero, zero, one, zero, zero, zero,
                                                                         one, zero, zero, zero)))
        self.assertEqual(rows['Node'][2][3], (one, zero, zero, zero, one, zero, zero, zero, one))
        self.assertEqual(rows['Node'][3][3], (zero, zero, one))

    def test_uses_with_prefixes_overrides_replaced_rows_and_repeats(self):
        rows, _, _ = registrations({
            'a.txt': LIGHT_BLOCK + NODE.format(count=6) +
            '  use Common enabled..color enabled = 0\n'
            '  with color color = (1, 0, 0)\n'
            '  use Common shadows..radius\n'
            '  set radius default 2\n'
            '  set radius desc Size\n'
            '  set shadows hints\n'
            '  repeat enabled bool = 1\n'
            '  use BRDFGlass first 1\n'
            '  with ior bool = 1\n'
            'end\n',
            'b.txt': 'type BRDFGlass 2004110201 EXT_BRDF 2\n  ior float = 1.55 | IOR\n  alias ior eta\n  x int = 0\nend\n'})
        self.assertEqual(rows['Node'], [
            ('enabled', 'Bool', -1, 0, None, None),
            # A replaced row keeps the block's texts where it gives none.
            ('color', 'Color', -1, ('1.0f', '0.0f', '0.0f'), 'Color', 'enable=(::enabled!=0)'),
            ('shadows', 'Bool', -1, 1, None, None),
            ('radius', 'Float', -1, ('2.0f',), 'Size', None),
            ('enabled', 'Bool', -1, 1, None, None),
            # The prefix of another type carries that type's alias of a kept row.
            ('ior', 'Bool', -1, 1, 'IOR', None),
            ('alias', 'ior', 'eta'),
        ])

    def test_parameters_named_like_keywords(self):
        rows, _, _ = registrations({'a.txt': NODE.format(count=5) +
                                    '  alias int = 158\n  type int = 0\n  use bool = 1\n  end string = ""\n'
                                    '  set int = 1\nend\n'})
        self.assertEqual([row[:2] for row in rows['Node']],
                         [('alias', 'Int'), ('type', 'Int'), ('use', 'Bool'), ('end', 'String'), ('set', 'Int')])

    def test_equal_lists_and_prefixes_share_their_records(self):
        files = {'filters.txt': 'block G\n  size float = 1.5\n  width float = 2\nend\n'
                                'type FilterBox 2005052602 none 2\n  use G\nend\n'
                                'type FilterArea 2005052601 none 1\n  use G first 1\nend\n',
                 'views.txt': 'type RenderView 2004090101 EXT_RENDER_VIEW 0\nend\n'}
        _, r, types = registrations(files)
        by_name = {t['name']: t for t in types}
        self.assertEqual(len(r.params), 2)
        self.assertEqual((by_name['FilterArea']['first'], by_name['FilterArea']['records']), (0, 1))
        self.assertEqual(by_name['RenderView']['records'], 0)
        # Descriptors are constructed in registration order whatever the file order.
        self.assertEqual([t['name'] for t in types], ['RenderView', 'FilterBox', 'FilterArea'])
        text = gen_types.write_types(_types_of(files))
        self.assertLess(text.index('{kData, 0},  // RenderView'), text.index('{kData, 2},  // FilterArea'))
        self.assertIn('{EXT_ZETH_PLUGIN, EXT_ZETH_PLUGIN, 0}', text)  # a set without ids of its own

    def test_declared_interfaces_are_written_for_the_tables_and_the_tools(self):
        code, err, w = run({'a.txt': NODE.format(count=1) + '  sim plugin(EXT_OWN_SIM)\nend\n',
                            'b.txt': 'interface EXT_OWN_SIM 0x2005072410AB\n'})
        self.assertEqual(code, 0, err)
        self.assertIn('constexpr InterfaceID EXT_OWN_SIM = 0x2005072410abULL;', w['table_interfaces.h'])
        self.assertIn('{"EXT_OWN_SIM", EXT_OWN_SIM},', w['table_interfaces.h'])
        self.assertIn('constexpr InterfaceID kInterfaces[] = {EXT_OWN_SIM};', w['types.cpp'])

    def test_the_library_tables_pass_the_program(self):
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run([sys.executable, GEN, '--order', ORDER, '--ids', IDS, '--out', d] + LIBRARY_TABLES,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(d)), ['table_interfaces.h', 'types.cpp'])


def _types_of(files):
    with tempfile.TemporaryDirectory() as d:
        return gen_types.resolve(*write_tables(d, files), IDS)[0]


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
