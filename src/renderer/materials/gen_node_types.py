#!/usr/bin/env python3
"""Writes the shading node-type registry's static arrays from its table.

usage: gen_node_types.py --callbacks HEADER --out DIR TABLE

TABLE is node_types.txt (its language is described at its top); HEADER declares
the callbacks the table may name (node_callbacks.h). DIR receives:
  node_types_table.cpp   the parameter and output templates of every type and the
                         type entries in id order (shading_node_type.h)
  node_params.h          the type ids and, per type, its parameter indices by name
Every problem is an error "<table>:<line>: <message>", and nothing is written.
"""

import argparse
import os
import re
import sys


class TableError(Exception):
    pass


# Value type codes with the words a value takes in the fixed part of a record.
CODES = {
    'int': (1, 1), 'float': (2, 1), 'bool': (3, 1), 'color': (4, 3), 'vector': (5, 3),
    'acolor': (6, 4), 'matrix': (7, 9), 'transform': (8, 12), 'tex_float': (9, 1),
    'tex_vector': (10, 3), 'tex_acolor': (11, 4), 'arr_int': (12, 2), 'arr_float': (13, 2),
    'arr_color': (14, 2), 'arr_vector': (15, 2), 'arr_tex_float': (16, 3), 'arr_tex_acolor': (17, 3),
}
TEXTURE_CODES = {'tex_float', 'tex_vector', 'tex_acolor'}
OUTPUT_WIDTH = {'tex_float': 1, 'tex_vector': 3, 'tex_acolor': 4}
CALLBACK_KINDS = {'prepare': 'prepareParams', 'init': 'initAdditionalParams', 'identity': 'isIdentity'}
# Names a parameter index constant cannot carry as they stand.
CXX_KEYWORDS = {
    'and', 'asm', 'auto', 'bool', 'break', 'case', 'catch', 'char', 'class', 'const', 'continue',
    'default', 'delete', 'do', 'double', 'else', 'enum', 'explicit', 'export', 'extern', 'false',
    'float', 'for', 'friend', 'goto', 'if', 'inline', 'int', 'long', 'mutable', 'namespace', 'new',
    'not', 'operator', 'or', 'private', 'protected', 'public', 'register', 'return', 'short',
    'signed', 'sizeof', 'static', 'struct', 'switch', 'template', 'this', 'throw', 'true', 'try',
    'typedef', 'typename', 'union', 'unsigned', 'using', 'virtual', 'void', 'volatile', 'while', 'xor',
}
NAME = re.compile(r'[A-Za-z_]\w*$')


class Param:
    def __init__(self, name, code, word, line):
        self.name, self.code, self.word, self.line = name, code, word, line
        self.link = (0, 0)
        self.isset = (0, 0)
        self.subgraph = False

    def words(self):
        return CODES[self.code][1]


class NodeType:
    def __init__(self, type_id, name, kind, size, line):
        self.type_id, self.name, self.kind, self.size, self.line = type_id, name, kind, size, line
        self.callbacks = {}
        self.params = []
        self.outputs = []  # (name, code, line)


def read_callbacks(path):
    """The callbacks HEADER declares, name -> kind, told apart by their signatures."""
    with open(path, encoding='utf-8') as f:
        text = re.sub(r'//[^\n]*', '', f.read())
    found = {}
    for ret, name, args in re.findall(r'\b(void|bool)\s+(\w+)\s*\(([^)]*)\)\s*;', text):
        count = len([a for a in args.split(',') if a.strip()])
        if ret == 'bool' and count == 5:
            found[name] = 'identity'
        elif ret == 'void' and count == 2:
            found[name] = 'prepare'
        elif ret == 'void' and count == 3:
            found[name] = 'init'
    return found


def integer(word, where, what):
    if not re.fullmatch(r'-?\d+', word):
        raise TableError(f'{where}: {what} "{word}" is not an integer')
    return int(word)


def flag(word, where, what):
    m = re.fullmatch(r'(\d+)/(\d+)', word)
    if not m:
        raise TableError(f'{where}: {what} flag "{word}" is not WORD/MASK')
    w, mask = int(m.group(1)), int(m.group(2))
    if mask <= 0 or mask & (mask - 1) or mask >= 1 << 31:
        raise TableError(f'{where}: {what} mask {mask} is not a single bit of a signed word')
    return w, mask


def parse(path, callbacks):
    types = []
    current = None
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for number, raw in enumerate(lines, 1):
        where = f'{path}:{number}'
        text = raw.split('#', 1)[0].strip()
        if not text:
            continue
        words = text.split()
        head = words[0]
        if head == 'type':
            if current:
                raise TableError(f'{where}: type {current.name} has no "end"')
            if len(words) != 7 or words[3] != 'kind' or words[5] != 'size':
                raise TableError(f'{where}: expected "type ID NAME kind K size S"')
            if not NAME.match(words[2]):
                raise TableError(f'{where}: "{words[2]}" is not a type name')
            kind = integer(words[4], where, 'kind')
            if kind not in (1, 2):
                raise TableError(f'{where}: kind {kind} is neither 1 nor 2')
            current = NodeType(integer(words[1], where, 'type id'), words[2], kind,
                               integer(words[6], where, 'size'), number)
        elif head == 'end':
            if not current or len(words) != 1:
                raise TableError(f'{where}: "end" without a type')
            types.append(current)
            current = None
        elif not current:
            raise TableError(f'{where}: "{head}" outside a type')
        elif head in CALLBACK_KINDS:
            if len(words) != 2:
                raise TableError(f'{where}: expected "{head} FUNCTION"')
            if head in current.callbacks:
                raise TableError(f'{where}: a second {head} callback for {current.name}')
            name = words[1]
            if name not in callbacks:
                raise TableError(f'{where}: unknown callback {name}')
            if callbacks[name] != head:
                raise TableError(f'{where}: {name} is not a {CALLBACK_KINDS[head]} callback')
            current.callbacks[head] = name
        elif head == 'param':
            if current.outputs:
                raise TableError(f'{where}: parameter after the outputs')
            if len(words) < 4:
                raise TableError(f'{where}: expected "param NAME CODE WORD ..."')
            name, code = words[1], words[2]
            if not NAME.match(name):
                raise TableError(f'{where}: "{name}" is not a parameter name')
            if code not in CODES:
                raise TableError(f'{where}: unknown value type {code}')
            p = Param(name, code, integer(words[3], where, 'word'), number)
            rest = words[4:]
            while rest:
                key = rest.pop(0)
                if key in ('link', 'set') and rest:
                    value = flag(rest.pop(0), where, key)
                    if key == 'link':
                        p.link = value
                    else:
                        p.isset = value
                elif key == 'subgraph':
                    p.subgraph = True
                else:
                    raise TableError(f'{where}: unexpected "{key}"')
            if p.code in TEXTURE_CODES and p.link == (0, 0):
                raise TableError(f'{where}: texture parameter {name} has no link flag')
            if p.code not in TEXTURE_CODES and (p.link != (0, 0) or p.isset != (0, 0) or p.subgraph):
                raise TableError(f'{where}: {code} parameter {name} cannot carry flags or a sub-graph')
            current.params.append(p)
        elif head == 'output':
            if len(words) != 3:
                raise TableError(f'{where}: expected "output NAME CODE"')
            name = '' if words[1] == '-' else words[1]
            if name and not NAME.match(name):
                raise TableError(f'{where}: "{name}" is not an output name')
            if words[2] not in OUTPUT_WIDTH:
                raise TableError(f'{where}: output type {words[2]} is not tex_float, tex_vector or tex_acolor')
            if not current.outputs and name:
                raise TableError(f'{where}: output 0 must be unnamed')
            current.outputs.append((name, words[2], number))
        else:
            raise TableError(f'{where}: unknown line "{head}"')
    if current:
        raise TableError(f'{path}:{len(lines)}: type {current.name} has no "end"')
    return types


def header_words(t):
    widths = [OUTPUT_WIDTH[code] for _, code, _ in t.outputs]
    differ = any(widths[i] != widths[i - 1] for i in range(1, len(widths)))
    return 3 + (len(widths) > 1) + differ + any(p.subgraph for p in t.params)


def check(path, types):
    names = {}
    for expected, t in enumerate(types):
        where = f'{path}:{t.line}'
        if t.type_id != expected:
            raise TableError(f'{where}: type {t.name} has id {t.type_id}, expected {expected}')
        if t.name in names:
            raise TableError(f'{where}: type {t.name} repeats line {names[t.name]}')
        names[t.name] = t.line
        if not t.outputs:
            raise TableError(f'{where}: type {t.name} has no outputs')
        seen = {}
        for p in t.params:
            if p.name in seen:
                raise TableError(f'{path}:{p.line}: parameter {p.name} repeats line {seen[p.name]}')
            seen[p.name] = p.line
        outputs = {}
        for name, _, line in t.outputs:
            if name and name in outputs:
                raise TableError(f'{path}:{line}: output {name} repeats line {outputs[name]}')
            outputs[name] = line
        header = header_words(t)
        flags = [p for p in t.params if p.link != (0, 0) or p.isset != (0, 0)]
        bits = {}
        for p in flags:
            for w, mask in (p.link, p.isset):
                if (w, mask) == (0, 0):
                    continue
                if w != header:
                    raise TableError(f'{path}:{p.line}: flag word {w} of {p.name} is not {header}, '
                                     f'the first word after the header')
                if mask in bits:
                    raise TableError(f'{path}:{p.line}: mask {mask} of {p.name} is taken by {bits[mask]}')
                bits[mask] = p.name
        first = header + (1 if flags else 0)
        owner = {}
        for p in t.params:
            if p.word < first:
                what = 'the flag word' if flags and p.word == header else 'the header'
                raise TableError(f'{path}:{p.line}: {p.name} at word {p.word} overlaps {what} '
                                 f'(parameters start at {first})')
            for w in range(p.word, p.word + p.words()):
                if w in owner:
                    raise TableError(f'{path}:{p.line}: {p.name} overlaps {owner[w]} at word {w}')
                owner[w] = p.name
        end = max((p.word + p.words() for p in t.params), default=first)
        if t.size != end:
            raise TableError(f'{where}: size {t.size} of {t.name} is not {end}, the end of its last parameter')


def ident(name):
    return name + '_' if name in CXX_KEYWORDS else name


def write(out, types):
    cpp = ['// Generated by gen_node_types.py from node_types.txt; do not edit.',
           '#include "renderer/materials/node_callbacks.h"',
           '#include "renderer/materials/shading_node_type.h"', '', 'namespace {', '']
    for t in types:
        if t.params:
            cpp.append(f'const ShadingNodeParamTemplate kParams{t.type_id}[] = {{  // {t.name}')
            for p in t.params:
                cpp.append(f'    {{"{p.name}", {CODES[p.code][0]}, {p.word}, {p.link[0]}, {p.link[1]}, '
                           f'{p.isset[0]}, {p.isset[1]}, {int(p.subgraph)}}},')
            cpp.append('};')
        cpp.append(f'const ShadingNodeOutputTemplate kOutputs{t.type_id}[] = {{')
        for i, (name, code, _) in enumerate(t.outputs):
            cpp.append(f'    {{"{name}", {i}, {OUTPUT_WIDTH[code]}, {CODES[code][0]}}},')
        cpp.append('};')
    cpp += ['', '}  // namespace', '', 'const ShadingNodeTypeEntry kShadingNodeTypeEntries[] = {']
    for t in types:
        cb = [t.callbacks.get(k, 'nullptr') for k in ('prepare', 'init', 'identity')]
        params = f'kParams{t.type_id}' if t.params else 'nullptr'
        cpp.append(f'    {{{t.type_id}, {t.kind}, "{t.name}", {t.size}, {cb[0]}, {cb[1]}, {cb[2]}, '
                   f'{len(t.params)}, {params}, {len(t.outputs)}, kOutputs{t.type_id}}},')
    cpp += ['};', f'const int32_t kShadingNodeTypeEntryCount = {len(types)};', '']

    h = ['// Generated by gen_node_types.py from node_types.txt; do not edit.',
         '// Type ids, and each type\'s parameter indices by name.', '#pragma once', '',
         '#include <cstdint>', '', 'namespace NodeTypeId {', 'enum : int32_t {']
    h += [f'  {t.name} = {t.type_id},' for t in types]
    h += ['};', '}  // namespace NodeTypeId', '', 'namespace NodeParam {']
    for t in types:
        if t.params:
            entries = ', '.join(f'{ident(p.name)} = {i}' for i, p in enumerate(t.params))
            h.append(f'namespace {t.name} {{ enum : int32_t {{ {entries} }}; }}')
    h += ['}  // namespace NodeParam', '']

    os.makedirs(out, exist_ok=True)
    for name, lines in (('node_types_table.cpp', cpp), ('node_params.h', h)):
        target = os.path.join(out, name)
        text = '\n'.join(lines)
        # Unchanged output keeps its time, so that dependants do not rebuild.
        if os.path.exists(target):
            with open(target, encoding='utf-8') as f:
                if f.read() == text:
                    continue
        with open(target + '.tmp', 'w', encoding='utf-8') as f:
            f.write(text)
        os.replace(target + '.tmp', target)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--callbacks', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('table')
    args = parser.parse_args(argv)
    try:
        types = parse(args.table, read_callbacks(args.callbacks))
        check(args.table, types)
    except TableError as e:
        sys.exit(f'error: {e}')
    write(args.out, types)


if __name__ == '__main__':
    main()
