#!/usr/bin/env python3
"""Writes the registrations of the descriptor library's types from its data tables.

usage: gen_types.py --order ORDER --ids IDS --out DIR TABLE...

Each TABLE is one family file of shelldescs/types/ (the language is described in
shelldescs/types/README.md); ORDER is registration_order.txt, IDS the header that
defines the interface identifiers. Blocks, types and declared interfaces are seen
across all tables. DIR receives:
  types.cpp              the records of every type and parameter (table_records.h)
                         and every descriptor object, in registration order
  table_interfaces.h     the interfaces the tables declare themselves
Every problem is an error "<table>:<line>: <message>", and nothing is written.
"""

import argparse
import math
import os
import re
import struct
import sys


class TableError(Exception):
    pass


# Hint keys the descriptor texts use, each item written key=(value).
HINT_KEYS = {
    'gpuSupport', 'displayName', 'enable', 'hide', 'minValue', 'maxValue', 'softMinValue',
    'softMaxValue', 'spinStep', 'defaultValue', 'enum', 'string_enum', 'startRollout', 'startTab',
    'tier', 'attributes', 'quantityType', 'units', 'overrides', 'overridenBy', 'fileAsset',
    'fileAssetNames', 'fileAssetOp',
}

FLOAT3 = {'color', 'vector', 'texture_vector'}
FLOAT4 = {'acolor', 'texture'}
MATRIX = {'matrix', 'texture_matrix'}
TRANSFORM = {'transform', 'transform(1)', 'texture_transform'}
OUTPUTS = {'output_texture', 'output_texture_float', 'output_texture_int', 'output_texture_vector',
           'output_texture_transform'}
SIMPLE_KINDS = ({'int', 'float', 'double', 'bool', 'string', 'texture_float', 'texture_int', 'mixed'}
                | FLOAT3 | FLOAT4 | MATRIX | TRANSFORM | OUTPUTS)
# Registrations that take a value: the table must give one.
NEEDS_DEFAULT = ({'int', 'float', 'double', 'bool', 'string', 'color', 'acolor', 'vector', 'texture_vector'}
                 | MATRIX | TRANSFORM)
NO_DEFAULT = {'mixed'} | OUTPUTS
ORDER_FILE = 'registration_order.txt'


def is_kind(word):
    return word in SIMPLE_KINDS or re.fullmatch(r'plugin\(\w+\)', word) is not None


def is_count(word):
    return word == 'list' or re.fullmatch(r'\[\d+\]', word) is not None


# ---------------------------------------------------------------------------
# Texts and values


def quoted(text, i, where):
    """The quoted text starting at text[i] == '"' and the index after it. Inside,
    \\" is a quote, \\\\ a backslash and \\n a line break (a text of two lines);
    every other character stands as it is."""
    out, i, n = [], i + 1, len(text)
    while i < n:
        c = text[i]
        if c == '\\' and i + 1 < n and text[i + 1] in '"\\n':
            out.append('\n' if text[i + 1] == 'n' else text[i + 1])
            i += 2
        elif c == '"':
            return ''.join(out), i + 1
        else:
            out.append(c)
            i += 1
    raise TableError(f'{where}: unterminated quoted text')


def text_field(text, where):
    """A description or hint field: quoted (kept exactly, "" being the empty text),
    else the field as it stands without its outer blanks; empty means none (null)."""
    field = text.strip()
    if not field.startswith('"'):
        return field or None
    value, end = quoted(field, 0, where)
    if field[end:].strip():
        raise TableError(f'{where}: unexpected "{field[end:].strip()}" after a quoted text')
    return value


def split_fields(text, where):
    """The '|'-separated fields of a row, '|' inside quoted texts excepted."""
    fields, start, i, n = [], 0, 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' and text[start:i].strip() == '':
            _, i = quoted(text, i, where)
            continue
        if c == '|':
            fields.append(text[start:i])
            start = i + 1
        i += 1
    fields.append(text[start:])
    return fields


def check_hints(hints, where):
    """Items key=(value) separated by ',' or ';' and blanks (a few texts put blanks
    around the '='); values keep balanced parentheses."""
    i, n = 0, len(hints)
    while True:
        while i < n and hints[i] == ' ':
            i += 1
        m = re.compile(r'(\w+) *= *\(').match(hints, i)
        if not m:
            raise TableError(f'{where}: hints: expected key=(value) at "{hints[i:]}"')
        if m.group(1) not in HINT_KEYS:
            raise TableError(f'{where}: hints: unknown key {m.group(1)}')
        i, depth = m.end(), 1
        while i < n and depth:
            depth += {'(': 1, ')': -1}.get(hints[i], 0)
            i += 1
        if depth:
            raise TableError(f'{where}: hints: unbalanced parentheses in {m.group(1)}')
        while i < n and hints[i] == ' ':
            i += 1
        if i == n:
            return
        if hints[i] not in ',;':
            raise TableError(f'{where}: hints: expected "," or ";" after {m.group(1)}=(...)')
        i += 1


NUMBER = re.compile(r'[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?')


def number(text, where, integer=False):
    if integer:
        if not re.fullmatch(r'[-+]?\d+', text):
            raise TableError(f'{where}: bad number {text}')
        return int(text)
    if not NUMBER.fullmatch(text):
        raise TableError(f'{where}: bad number {text}')
    return float(text)


def float_text(text, where):
    """A float literal of exactly the decimal the table gives (the compiler rounds it
    once); refused where it would round to an infinity or to zero."""
    value = number(text, where)
    try:
        stored = struct.unpack('f', struct.pack('f', value))[0]
    except OverflowError:
        stored = math.inf
    if math.isinf(stored) or (value != 0 and stored == 0):
        raise TableError(f'{where}: {text} does not fit a float')
    return literal_of(text) + 'f'


def double_text(text, where):
    value = number(text, where)
    if math.isinf(value) or (value != 0 and abs(value) < 5e-324):
        raise TableError(f'{where}: {text} does not fit a double')
    return literal_of(text)


def literal_of(text):
    text = text.lstrip('+')
    return text if re.search(r'[.eE]', text) else text + '.0'


def int_text(text, where):
    value = number(text, where, integer=True)
    if not -2**31 <= value < 2**31:
        raise TableError(f'{where}: {text} does not fit an int')
    return '-2147483647 - 1' if value == -2**31 else str(value)


def tuple_of(default, n, where, shape):
    if not (default.startswith('(') and default.endswith(')')):
        raise TableError(f'{where}: expected {shape} in parentheses, got {default}')
    values = [v.strip() for v in default[1:-1].split(',')]
    if len(values) != n:
        raise TableError(f'{where}: expected {shape} in {default}')
    return [float_text(v, where) for v in values]


def matrix_values(default, n, where):
    """identity, or the matrix columns (and for a transform its offset) as n numbers."""
    if default == 'identity':
        return None
    shape = '9 values (three columns)' if n == 9 else '12 values (three columns and the offset)'
    return tuple_of(default, n, where, shape)


def parse_default(text, where):
    """The default after '=' and the rest of the row after it."""
    text = text.lstrip()
    if not text:
        raise TableError(f'{where}: missing default after "="')
    if text[0] == '"':
        value, end = quoted(text, 0, where)
        return ('text', value), text[end:]
    if text[0] == '(':
        end = text.find(')')
        if end < 0:
            raise TableError(f'{where}: unbalanced parentheses in the default')
        return text[:end + 1], text[end + 1:]
    m = re.match(r'[^\s|]+', text)
    return m.group(0), text[m.end():]


def parse_row(line, where):
    """NAME KIND [COUNT] [= DEFAULT] [| DESCRIPTION [| HINTS]]"""
    m = re.match(r'[^=|"]*', line)
    head, rest = m.group(0), line[m.end():]
    default = None
    if rest.startswith('='):
        default, rest = parse_default(rest[1:], where)
        if rest.strip() and not rest.lstrip().startswith('|'):
            raise TableError(f'{where}: unexpected "{rest.strip()}" after the default')
        rest = rest.lstrip()
    elif rest and not rest.startswith('|'):
        raise TableError(f'{where}: unexpected "{rest.strip()}"')
    fields = split_fields(rest[1:], where) if rest.startswith('|') else []
    if len(fields) > 2:
        raise TableError(f'{where}: a row has at most a description and hints')
    words = head.split()
    if len(words) < 2:
        raise TableError(f'{where}: expected NAME KIND')
    if len(words) > 3:
        raise TableError(f'{where}: unexpected "{" ".join(words[3:])}"')
    name, kind = words[0], words[1]
    if not re.fullmatch(r'[A-Za-z_]\w*', name):
        raise TableError(f'{where}: bad parameter name {name}')
    count = -1
    if len(words) > 2:
        c = words[2]
        if c == 'list':
            count = 0
        elif re.fullmatch(r'\[[1-9]\d*\]', c):
            count = int(c[1:-1])
        else:
            raise TableError(f'{where}: bad count {c}')
    desc = text_field(fields[0], where) if fields else None
    hints = text_field(fields[1], where) if len(fields) > 1 else None
    if hints is not None:
        check_hints(hints, where)
    return {'name': name, 'kind': kind, 'count': count, 'default': default, 'desc': desc,
            'hints': hints, 'fields': 1 + len(fields), 'where': where, 'repeat': False}


def check_row(p, ids):
    """Validates kind, count and default of one row (at its own line)."""
    k, d, where = p['kind'], p['default'], p['where']
    m = re.fullmatch(r'plugin\((\w+)\)', k)
    if m:
        if m.group(1) != 'any' and m.group(1) not in ids:
            raise TableError(f'{where}: unknown interface {m.group(1)}')
        if d is not None:
            raise TableError(f'{where}: a plugin parameter takes no default')
        return
    if k not in SIMPLE_KINDS:
        raise TableError(f'{where}: unknown kind {k}')
    if k in NEEDS_DEFAULT and d is None:
        if k in ('texture_vector', 'texture_matrix', 'texture_transform'):
            raise TableError(f'{where}: {k} needs a default (it has no registration without one)')
        raise TableError(f'{where}: {k} needs a default')
    if k in NO_DEFAULT and d is not None:
        raise TableError(f'{where}: {k} takes no default')
    if k in OUTPUTS and p['count'] != -1:
        raise TableError(f'{where}: an output takes no count')
    if d is None:
        return
    if k == 'string':
        if d != 'null' and not isinstance(d, tuple):
            raise TableError(f'{where}: a string default is "text" or null, got {d}')
        return
    if isinstance(d, tuple):
        raise TableError(f'{where}: a {k} default is not a text')
    if k in ('int', 'texture_int'):
        int_text(d, where)
    elif k == 'bool':
        if d not in ('0', '1', 'false', 'true'):
            raise TableError(f'{where}: a bool default is 0 or 1, got {d}')
    elif k in ('float', 'texture_float'):
        float_text(d, where)
    elif k == 'double':
        double_text(d, where)
    elif k in FLOAT3:
        tuple_of(d, 3, where, '3 values')
    elif k in FLOAT4:
        tuple_of(d, 4, where, '4 values')
    elif k in MATRIX:
        matrix_values(d, 9, where)
    elif k in TRANSFORM:
        matrix_values(d, 12, where)


# ---------------------------------------------------------------------------
# Reading the tables


def read_ids(path):
    with open(path, encoding='utf-8') as f:
        return set(re.findall(r'constexpr\s+InterfaceID\s+(\w+)\s*=', f.read()))


def read_order(path):
    """The listed names in their order, each with its line."""
    order, seen = [], {}
    with open(path, encoding='utf-8') as f:
        for number_, raw in enumerate(f, 1):
            name = raw.strip()
            if not name or name.startswith('#'):
                continue
            if name in seen:
                raise TableError(f'{path}:{number_}: {name} is listed twice (first at line {seen[name]})')
            seen[name] = number_
            order.append((name, number_))
    return order


def table_lines(path):
    with open(path, encoding='utf-8') as f:
        for number_, raw in enumerate(f.read().splitlines(), 1):
            line = raw.strip()
            # Comments are whole lines: '#' inside a line is text ("Color #1").
            if line and not line.startswith('#'):
                yield f'{path}:{number_}', line


def id_value(text, where, what):
    if re.fullmatch(r'0[xX][0-9a-fA-F]+', text):
        value = int(text, 16)
    elif re.fullmatch(r'[1-9]\d*', text):
        value = int(text)
    else:
        raise TableError(f'{where}: bad {what} {text}')
    if not 0 < value < 2**64:
        raise TableError(f'{where}: bad {what} {text}')
    return value


def read_interfaces(paths, sdk_ids):
    """The interfaces the tables declare (interface NAME VALUE), by name."""
    declared = {}
    for path in paths:
        depth = 0
        for where, line in table_lines(path):
            words = line.split()
            if depth == 0 and words[0] == 'interface':
                if len(words) != 3 or not re.fullmatch(r'[A-Za-z_]\w*', words[1]):
                    raise TableError(f'{where}: expected interface NAME VALUE')
                name = words[1]
                if name in sdk_ids:
                    raise TableError(f'{where}: interface {name} is already declared by the SDK header')
                if name in declared:
                    raise TableError(f'{where}: interface {name} is declared twice (first at '
                                     f'{declared[name]["where"]})')
                declared[name] = {'value': id_value(words[2], where, 'interface id'), 'where': where}
            elif depth == 0 and words[0] in ('block', 'type'):
                depth = 1
            elif depth and words == ['end']:
                depth = 0
    return declared


def directive(line):
    """The directive a line inside a block or type is, or None for a parameter row.
    A parameter may bear a keyword's name: the line's shape decides."""
    words = line.split()
    head = words[0]
    if words == ['end']:
        return 'end'
    if head in ('with', 'repeat') and len(words) >= 3 and is_kind(words[2].split('=')[0]):
        return head
    if head == 'use' and len(words) >= 2 and not is_kind(words[1]):
        return 'use'
    if head == 'set' and len(words) >= 3 and words[2] in ('default', 'desc', 'hints'):
        return 'set'
    if head == 'alias' and len(words) == 3 and not is_count(words[2]) and words[2][0] not in '=|':
        return 'alias'
    return None


def parse_use(line, where):
    """use NAME [first N | FROM..TO] [NAME = VALUE ...]"""
    m = re.fullmatch(r'use\s+(\w+)(?:\s+first\s+(\S+)|\s+(\w+)\.\.(\w+))?(.*)', line)
    if not m:
        raise TableError(f'{where}: expected use NAME [first N | FROM..TO] [NAME = VALUE ...]')
    first = None
    if m.group(2) is not None:
        if not re.fullmatch(r'[1-9]\d*', m.group(2)):
            raise TableError(f'{where}: bad row count {m.group(2)} after first')
        first = int(m.group(2))
    run = (m.group(3), m.group(4)) if m.group(3) else None
    overrides, rest, i = [], m.group(5), 0
    pattern = re.compile(r'\s*(\w+)\s*=\s*([^\s=]+)(?=\s|$)')
    while rest[i:].strip():
        o = pattern.match(rest, i)
        if not o:
            raise TableError(f'{where}: expected NAME = VALUE (a value without blanks; use a set line) '
                             f'at "{rest[i:].strip()}"')
        overrides.append(('default', o.group(1), o.group(2)))
        i = o.end()
    return {'op': 'use', 'source': m.group(1), 'first': first, 'run': run, 'changes': overrides,
            'where': where}


def parse_set(line, where):
    m = re.fullmatch(r'set\s+(\w+)\s+(default|desc|hints)(?:\s+(.*))?', line)
    name, field, value = m.group(1), m.group(2), (m.group(3) or '')
    if field == 'default':
        if not value.strip():
            raise TableError(f'{where}: missing default after "default"')
        default, rest = parse_default(value, where)
        if rest.strip():
            raise TableError(f'{where}: unexpected "{rest.strip()}" after the default')
        return ('default', name, default)
    text = text_field(value, where)
    if field == 'hints' and text is not None:
        check_hints(text, where)
    return (field, name, text)


class Tables:
    def __init__(self, ids):
        self.ids = ids
        self.blocks, self.types = {}, {}
        self.type_list = []  # in table order

    def read(self, path):
        family = os.path.splitext(os.path.basename(path))[0]
        current = None
        for where, line in table_lines(path):
            words = line.split()
            head = words[0]
            if current is None:
                if head == 'interface':
                    continue  # read beforehand
                if head == 'block':
                    if len(words) != 2:
                        raise TableError(f'{where}: expected block NAME')
                    current = self.new_entity('block', words[1], where)
                    current.update(params=[], family=family)
                elif head == 'type':
                    current = self.read_type_line(words, where)
                    current['family'] = family
                else:
                    raise TableError(f'{where}: unexpected line')
                continue
            kind = directive(line)
            if kind == 'end':
                (self.blocks if 'block' in current else self.types)[current['name']] = current
                if 'type' in current:
                    self.type_list.append(current)
                current = None
            elif kind == 'use':
                current['items'].append(parse_use(line, where))
            elif kind in ('with', 'set'):
                last = current['items'][-1] if current['items'] else None
                if not last or last['op'] != 'use':
                    raise TableError(f'{where}: a {kind} line follows a use line')
                if kind == 'with':
                    row = parse_row(line[len('with'):].strip(), where)
                    check_row(row, self.ids)
                    last['changes'].append(('row', row['name'], row))
                else:
                    last['changes'].append(parse_set(line, where))
            elif kind == 'alias':
                current['items'].append({'op': 'alias', 'name': words[1], 'alias': words[2], 'where': where})
            else:
                repeat = kind == 'repeat'
                row = parse_row(line[len('repeat'):].strip() if repeat else line, where)
                row['repeat'] = repeat
                check_row(row, self.ids)
                current['items'].append({'op': 'row', 'row': row})
        if current is not None:
            raise TableError(f"{current['where']}: missing end")

    def new_entity(self, what, name, where):
        if not re.fullmatch(r'[A-Za-z_]\w*', name) or is_kind(name):
            raise TableError(f'{where}: bad {what} name {name}')
        for table, label in ((self.blocks, 'block'), (self.types, 'type')):
            if name in table:
                raise TableError(f'{where}: {what} {name} is defined twice (first at {table[name]["where"]}'
                                 f'{", as a " + label if label != what else ""})')
        return {what: name, 'name': name, 'items': [], 'where': where}

    def read_type_line(self, words, where):
        if len(words) != 5:
            raise TableError(f'{where}: expected type NAME ID INTERFACES COUNT')
        entity = self.new_entity('type', words[1], where)
        ifaces = [] if words[3] == 'none' else words[3].split(',')
        for i in ifaces:
            if i not in self.ids:
                raise TableError(f'{where}: unknown interface {i}')
        if len(set(ifaces)) != len(ifaces):
            raise TableError(f'{where}: an interface is listed twice')
        if not re.fullmatch(r'\d+', words[4]):
            raise TableError(f'{where}: bad parameter count {words[4]}')
        entity.update(id=id_value(words[2], where, 'plug-in id'), ifaces=ifaces, count=int(words[4]))
        return entity

    # -- resolving uses -----------------------------------------------------

    def rows_of(self, entity, stack=()):
        if 'rows' in entity:
            return entity['rows']
        if entity['name'] in stack:
            raise TableError(f"{entity['where']}: {entity['name']} uses itself")
        rows = []
        for item in entity['items']:
            if item['op'] == 'row':
                rows.append(dict(item['row']))
            elif item['op'] == 'alias':
                if not any(r['name'] == item['name'] and 'alias' not in r for r in rows):
                    raise TableError(f"{item['where']}: alias of undeclared parameter {item['name']}")
                rows.append({'alias': item['alias'], 'name': item['name'], 'where': item['where']})
            else:
                rows += self.used_rows(item, stack + (entity['name'],))
        entity['rows'] = rows
        return rows

    def used_rows(self, use, stack):
        where, name = use['where'], use['source']
        source = self.blocks.get(name) or self.types.get(name)
        if source is None:
            raise TableError(f'{where}: unknown block or type {name}')
        what = 'block' if 'block' in source else 'type'
        rows = [dict(r) for r in self.rows_of(source, stack)]
        values = [r for r in rows if 'alias' not in r]
        if use['first'] is not None:
            if use['first'] > len(values):
                raise TableError(f'{where}: {what} {name} has only {len(values)} parameters')
            kept = values[:use['first']]
        elif use['run'] is not None:
            first, last = use['run']
            names = [r['name'] for r in values]
            for n in (first, last):
                if n not in names:
                    raise TableError(f'{where}: {what} {name} has no parameter {n}')
            a, b = names.index(first), names.index(last)
            if a > b:
                raise TableError(f'{where}: {first} comes after {last} in {what} {name}')
            kept = values[a:b + 1]
        else:
            kept = values
        keep = {id(r) for r in kept}
        names = {r['name'] for r in kept}
        chosen = [r for r in rows if id(r) in keep or ('alias' in r and r['name'] in names)]
        for field, target, value in use['changes']:
            hits = [r for r in chosen if 'alias' not in r and r['name'] == target]
            if not hits:
                verb = 'replace' if field == 'row' else 'override'
                raise TableError(f'{where}: {what} {name} has no parameter {target} to {verb}')
            for r in hits:
                if field == 'row':
                    r.update(kind=value['kind'], count=value['count'], default=value['default'],
                             where=value['where'])
                    if value['fields'] > 1:
                        r['desc'] = value['desc']
                    if value['fields'] > 2:
                        r['hints'] = value['hints']
                elif field == 'default':
                    r['default'] = value
                    r['where'] = where
                else:
                    r[field] = value
                check_row(r, self.ids)
        return chosen

    def resolve(self):
        for entity in list(self.blocks.values()) + self.type_list:
            self.rows_of(entity)
        for t in self.type_list:
            check_names(t)


def check_names(t):
    """Counts, and names registered twice only where a row says so."""
    seen = {}
    for r in t['rows']:
        if 'alias' in r:
            if r['alias'] in seen:
                raise TableError(f"{r['where']}: alias {r['alias']} of {t['name']} is also the name at "
                                 f"{seen[r['alias']]}")
            seen[r['alias']] = r['where']
            continue
        if r['name'] in seen and not r['repeat']:
            raise TableError(f"{r['where']}: {t['name']} registers {r['name']} twice (first at "
                             f"{seen[r['name']]}); a row that means to is marked repeat")
        if r['repeat'] and r['name'] not in seen:
            raise TableError(f"{r['where']}: repeat row {r['name']} repeats no earlier parameter of {t['name']}")
        seen.setdefault(r['name'], r['where'])
    n = sum(1 for r in t['rows'] if 'alias' not in r)
    if n != t['count']:
        raise TableError(f"{t['where']}: {t['name']} has {n} parameters, its type line says {t['count']}")


def check_types(types, order, order_path):
    """Names and ids once each; every type listed and every listed name a type; each
    file in list order."""
    position = {n: i for i, (n, _) in enumerate(order)}
    ids, previous = {}, {}
    for t in types:
        where = t['where']
        if t['id'] in ids:
            raise TableError(f"{where}: id {t['id']} of {t['name']} is the id of {ids[t['id']]['name']} "
                             f"(at {ids[t['id']]['where']})")
        ids[t['id']] = t
        if t['name'] not in position:
            raise TableError(f"{where}: {t['name']} is not in the registration order ({order_path})")
        before = previous.get(t['family'])
        if before and position[t['name']] < position[before['name']]:
            raise TableError(f"{where}: {t['name']} registers before {before['name']}, not after it")
        previous[t['family']] = t
    defined = {t['name'] for t in types}
    for name, line in order:
        if name not in defined:
            raise TableError(f'{order_path}:{line}: {name} has no table entry')
    return sorted(types, key=lambda t: position[t['name']])


# ---------------------------------------------------------------------------
# Writing the registrations: records in read-only data (table_records.h)


RECORD_KINDS = {
    'int': 'Int', 'bool': 'Bool', 'float': 'Float', 'double': 'Double', 'string': 'String', 'color': 'Color',
    'acolor': 'AColor', 'vector': 'Vector', 'matrix': 'Matrix', 'transform': 'Transform',
    'transform(1)': 'Transform', 'texture': 'Texture', 'texture_float': 'TextureFloat',
    'texture_int': 'TextureInt', 'texture_vector': 'TextureVector', 'texture_matrix': 'TextureMatrix',
    'texture_transform': 'TextureTransform', 'mixed': 'Mixed', 'output_texture': 'OutputTexture',
    'output_texture_float': 'OutputTextureFloat', 'output_texture_int': 'OutputTextureInt',
    'output_texture_vector': 'OutputTextureVector', 'output_texture_transform': 'OutputTextureTransform',
}
HAS_DEFAULT, HAS_DESCRIPTION, HAS_HINTS, PLACEMENT_FLAG = 1, 2, 4, 8
NULL_TEXT = 0xFFFFFFFF
IDENTITY = ['1.0f', '0.0f', '0.0f', '0.0f', '1.0f', '0.0f', '0.0f', '0.0f', '1.0f']
SET_WIDTH = 8


def cstr(text):
    out = []
    for ch in text:
        if ch == '\\':
            out.append('\\\\')
        elif ch == '"':
            out.append('\\"')
        elif ch == '\n':
            out.append('\\n')
        elif ch == '\t':
            out.append('\\t')
        elif ord(ch) < 32 or ord(ch) == 127:
            out.append(f'\\{ord(ch):03o}')
        else:
            out.append(ch)
    return '"' + ''.join(out) + '"'


class Records:
    """The strings block, the value pools and the records of every type."""

    def __init__(self):
        self.strings, self.offsets, self.size = [], {}, 0
        self.floats, self.doubles, self.params = [], [], []
        self.float_runs = {}
        self.interfaces, self.interface_index = [], {}
        self.sets, self.set_index = [], {}

    def text(self, value, where):
        if '\0' in value:
            raise TableError(f'{where}: a text holds a NUL character')
        if value not in self.offsets:
            self.offsets[value] = self.size
            self.strings.append(value)
            self.size += len(value.encode('utf-8')) + 1
        return self.offsets[value]

    def pool(self, values):
        # Equal values share their floats, so that equal rows make equal records.
        key = tuple(values)
        if key not in self.float_runs:
            self.float_runs[key] = len(self.floats)
            self.floats += values
        return self.float_runs[key]

    def interface(self, name):
        if name not in self.interface_index:
            self.interface_index[name] = len(self.interfaces)
            self.interfaces.append(name)
        return self.interface_index[name]

    def interface_set(self, ifaces, where):
        key = tuple(ifaces)
        if key not in self.set_index:
            if len(ifaces) + 2 > SET_WIDTH:
                raise TableError(f'{where}: more than {SET_WIDTH - 2} interfaces')
            self.set_index[key] = len(self.sets)
            self.sets.append(['EXT_ZETH_PLUGIN'] + (list(ifaces) or ['EXT_ZETH_PLUGIN']) + ['0'])
        return self.set_index[key]

    def record(self, p):
        """The C++ initializer of one registration."""
        where = p['where']
        if 'alias' in p:
            return ('Alias', 0, -1, self.text(p['name'], where), 0, 0, self.text(p['alias'], where))
        k, d, flags, value = p['kind'], p['default'], 0, 0
        if p['desc'] is not None:
            flags |= HAS_DESCRIPTION
        if p['hints'] is not None:
            flags |= HAS_HINTS
        if d is not None:
            flags |= HAS_DEFAULT
        m = re.fullmatch(r'plugin\((\w+)\)', k)
        if m:
            kind, value = 'Plugin', self.interface('0' if m.group(1) == 'any' else m.group(1))
        else:
            kind = RECORD_KINDS[k]
            if k == 'transform(1)':
                flags |= PLACEMENT_FLAG
            if d is None:
                pass
            elif k in ('int', 'texture_int'):
                int_text(d, where)
                value = number(d, where, integer=True) & 0xFFFFFFFF
            elif k == 'bool':
                value = 1 if bool_text(d) == 'true' else 0
            elif k in ('float', 'texture_float'):
                value = self.pool([float_text(d, where)])
            elif k == 'double':
                text = double_text(d, where)
                if text not in self.doubles:
                    self.doubles.append(text)
                value = self.doubles.index(text)
            elif k == 'string':
                value = NULL_TEXT if d == 'null' else self.text(d[1], where)
            elif k in FLOAT3:
                value = self.pool(tuple_of(d, 3, where, 'values'))
            elif k in FLOAT4:
                value = self.pool(tuple_of(d, 4, where, 'values'))
            elif k in MATRIX:
                value = self.pool(matrix_values(d, 9, where) or IDENTITY)
            elif k in TRANSFORM:
                value = self.pool(matrix_values(d, 12, where) or IDENTITY + ['0.0f'] * 3)
        desc = self.text(p['desc'], where) if p['desc'] is not None else 0
        hints = self.text(p['hints'], where) if p['hints'] is not None else 0
        return (kind, flags, p['count'], self.text(p['name'], where), desc, hints, value)


def bool_text(d):
    return 'true' if d in ('1', 'true') else 'false'


def place_lists(types, records):
    """Every type's records: a list equal to, or a prefix of, an earlier list shares
    its records (one builder for several types)."""
    placed = []  # (records, first)
    for t in types:
        own = [records.record(p) for p in t['rows']]
        t['records'] = len(own)
        for earlier, first in placed:
            if earlier[:len(own)] == own:
                t['first'] = first
                break
        else:
            t['first'] = len(records.params)
            records.params += own
            placed.append((own, t['first']))


HEADER = '// Generated from the tables of shelldescs/types by gen_types.py; edit the tables, not this file.'


def build_records(types):
    r = Records()
    for t in types:
        t['set'] = r.interface_set(t['ifaces'], t['where'])
        t['name_offset'] = r.text(t['name'], t['where'])
    place_lists(types, r)
    return r


def write_types(types):
    r = build_records(types)
    out = [HEADER, '#include "table_interfaces.h"', '#include "table_types.h"', '', 'namespace {', '']
    out.append('constexpr char kStrings[] =')
    out += [f'    {cstr(text)[:-1]}\\0"' for text in r.strings] or ['    ""']
    out[-1] += ';'
    out.append('constexpr float kFloats[] = {' + ', '.join(r.floats or ['0.0f']) + '};')
    out.append('constexpr double kDoubles[] = {' + ', '.join(r.doubles or ['0.0']) + '};')
    out.append('constexpr InterfaceID kInterfaces[] = {' + ', '.join(r.interfaces or ['0']) + '};')
    out.append(f'constexpr InterfaceID kInterfaceSets[][kInterfaceSetWidth] = {{')
    out += [f"    {{{', '.join(s)}}}," for s in r.sets]
    out.append('};')
    out.append('constexpr ParamRecord kParams[] = {')
    for kind, flags, count, name, desc, hints, value in r.params or [('Int', 0, -1, 0, 0, 0, 0)]:
        out.append(f'    {{RecordKind::{kind}, {flags}, 0, {count}, {name}, {desc}, {hints}, {value:#x}u}},')
    out.append('};')
    out.append('constexpr TypeRecord kTypes[] = {')
    for t in types:
        out.append(f"    {{{t['id']}ULL, {t['name_offset']}, {t['set']}, {t['first']}, {t['records']}}},  // {t['name']}")
    out.append('};')
    out += ['constexpr TableData kData = {kStrings, kParams, kFloats, kDoubles, kInterfaces, kInterfaceSets, kTypes};',
            '', '}  // namespace', '', '#ifndef SHELLDESCS_DATA_ONLY',
            '// One descriptor per type, constructed (and so registered) in registration order.']
    if types:
        out.append('TableDescriptor theDescriptors[] = {')
        out += [f"    {{kData, {i}}},  // {t['name']}" for i, t in enumerate(types)]
        out.append('};')
    out += ['', '// Built after every type, so that it is destroyed first.', 'LibDesc theLibDesc;',
            '#else',
            '// The tables without the types, for measuring what mapping them costs: loading',
            '// reads every byte of them, as registering the types does.',
            'unsigned tableBytesRead = sumTableBytes(kData, sizeof kStrings, sizeof kParams, sizeof kFloats);',
            '#endif', '']
    return '\n'.join(out)


def write_interfaces(declared):
    out = [HEADER, '#pragma once', '', '#include "zeth/plugin_ids.h"', '',
           '// Interfaces that only the tables name (required by parameters, claimed by types).']
    for name, d in declared.items():
        out.append(f"constexpr InterfaceID {name} = {d['value']:#x}ULL;")
    out += ['', 'struct TableInterface {', '  const char* name;', '  InterfaceID id;', '};',
            'inline constexpr TableInterface kTableInterfaces[] = {']
    out += [f'    {{"{name}", {name}}},' for name in declared]
    out += ['    {nullptr, 0},', '};', '']
    return '\n'.join(out)


def resolve(tables, order_path, ids_path):
    """The types of the tables in registration order, each with its rows."""
    sdk_ids = read_ids(ids_path)
    declared = read_interfaces(tables, sdk_ids)
    t = Tables(sdk_ids | set(declared))
    for path in tables:
        t.read(path)
    t.resolve()
    return check_types(t.type_list, read_order(order_path), order_path), declared


def generate(tables, order_path, ids_path):
    types, declared = resolve(tables, order_path, ids_path)
    return {'types.cpp': write_types(types), 'table_interfaces.h': write_interfaces(declared)}


def main(argv=None):
    parser = argparse.ArgumentParser(description='Writes the descriptor registrations from the type tables.')
    parser.add_argument('--order', required=True)
    parser.add_argument('--ids', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('tables', nargs='+')
    args = parser.parse_args(argv)
    tables = [p for p in args.tables if os.path.basename(p) != ORDER_FILE]
    families = [os.path.splitext(os.path.basename(p))[0] for p in tables]
    if len(set(families)) != len(families):
        sys.exit('gen_types.py: two tables have the same file name')
    try:
        files = generate(tables, args.order, args.ids)
    except (TableError, OSError) as e:
        sys.exit(str(e))
    os.makedirs(args.out, exist_ok=True)
    for name, text in files.items():
        path = os.path.join(args.out, name)
        # Unchanged files keep their time, so that only what changed compiles again.
        try:
            with open(path, encoding='utf-8') as f:
                if f.read() == text:
                    continue
        except OSError:
            pass
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)


if __name__ == '__main__':
    main()
