#!/usr/bin/env python3
"""Writes the registrations of the descriptor library's types from its data table.

usage: gen_types.py TABLE ORDER IDS OUTPUT

TABLE is types.txt, ORDER the list of the library's type names in registration
order, IDS the header that defines the interface identifiers. Every problem of
the table is an error "TABLE:<line>: <message>", and no output is written.
"""

import math
import re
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

SIMPLE_KINDS = {'int', 'float', 'double', 'bool', 'string', 'color', 'acolor', 'vector', 'matrix',
                'transform', 'transform(1)', 'texture', 'texture_float', 'texture_int',
                'texture_vector', 'texture_matrix', 'texture_transform', 'output_texture',
                'output_texture_float', 'output_texture_int', 'output_texture_vector',
                'output_texture_transform', 'mixed'}
NEEDS_DEFAULT = {'int', 'float', 'double', 'bool', 'string', 'color', 'acolor', 'vector', 'matrix',
                 'transform', 'transform(1)'}
NO_DEFAULT = {'mixed', 'output_texture', 'output_texture_float', 'output_texture_int',
              'output_texture_vector', 'output_texture_transform'}


def check_hints(hints, where):
    """Items key=(value) separated by ',' or ';' and blanks; values keep balanced parentheses."""
    i, n = 0, len(hints)
    while True:
        while i < n and hints[i] == ' ':
            i += 1
        m = re.compile(r'(\w+)=\(').match(hints, i)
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


def parse_param(line, where):
    parts = [p.strip() for p in line.split('|', 2)]
    text = parts[0]
    # An empty field registers no text at all (null); a missing one too, except in
    # a with row, where it keeps the block's text.
    desc = parts[1] or None if len(parts) > 1 else None
    hints = parts[2] or None if len(parts) > 2 else None
    default = None
    if '=' in text:
        text, default = [t.strip() for t in text.split('=', 1)]
        if not default:
            raise TableError(f'{where}: missing default after "="')
    words = text.split()
    if len(words) < 2:
        raise TableError(f'{where}: expected NAME KIND')
    if len(words) > 3:
        raise TableError(f'{where}: unexpected "{" ".join(words[3:])}"')
    name, kind = words[0], words[1]
    count = -1
    if len(words) > 2:
        c = words[2]
        if c == 'list':
            count = 0
        elif re.fullmatch(r'\[[1-9]\d*\]', c):
            count = int(c[1:-1])
        else:
            raise TableError(f'{where}: bad count {c}')
    if hints is not None:
        check_hints(hints, where)
    return {'name': name, 'kind': kind, 'count': count, 'default': default, 'desc': desc,
            'hints': hints, 'fields': len(parts), 'where': where}


def number(text, where, integer=False):
    try:
        value = int(text, 10) if integer else float(text)
    except ValueError:
        raise TableError(f'{where}: bad number {text}') from None
    if not integer and not math.isfinite(value):
        raise TableError(f'{where}: bad number {text}')
    return value


def tuple_of(default, n, where):
    if not (default.startswith('(') and default.endswith(')')):
        raise TableError(f'{where}: expected {n} values in parentheses, got {default}')
    values = [v.strip() for v in default[1:-1].split(',')]
    if len(values) != n:
        raise TableError(f'{where}: expected {n} values in {default}')
    return [number(v, where) for v in values]


# At and above this a value rounds to an infinite float.
FLOAT_LIMIT = 2.0**128 - 2.0**103


def float_literal(value, where):
    if abs(value) >= FLOAT_LIMIT:
        raise TableError(f'{where}: {value} does not fit a float')
    return f'{value!r}f'


def check_param(p, ids):
    """Validates kind, count and default of one row (with its own line)."""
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
        raise TableError(f'{where}: {k} needs a default')
    if k in NO_DEFAULT and d is not None:
        raise TableError(f'{where}: {k} takes no default')
    if k.startswith('output_') and p['count'] != -1:
        raise TableError(f'{where}: an output takes no count')
    if d is None:
        return
    if k in ('int', 'texture_int'):
        v = number(d, where, integer=True)
        if not -2**31 <= v < 2**31:
            raise TableError(f'{where}: {d} does not fit an int')
    elif k == 'bool':
        if d not in ('0', '1'):
            raise TableError(f'{where}: a bool default is 0 or 1, got {d}')
    elif k in ('float', 'texture_float'):
        float_literal(number(d, where), where)
    elif k == 'double':
        number(d, where)
    elif k == 'string':
        if d != 'null' and not (len(d) >= 2 and d[0] == '"' and d[-1] == '"'):
            raise TableError(f'{where}: a string default is "text" or null, got {d}')
    elif k in ('color', 'vector', 'texture_vector'):
        for v in tuple_of(d, 3, where):
            float_literal(v, where)
    elif k in ('acolor', 'texture'):
        for v in tuple_of(d, 4, where):
            float_literal(v, where)
    elif k in ('matrix', 'transform', 'transform(1)', 'texture_matrix', 'texture_transform'):
        if d != 'identity':
            raise TableError(f'{where}: only the identity is supported as a default, got {d}')


def parse_overrides(rest, where):
    """NAME = VALUE pairs of a use line; a value is one word without blanks."""
    overrides, i = {}, 0
    pattern = re.compile(r'\s*(\w+)\s*=\s*([^\s=]+)(?=\s|$)')
    while rest[i:].strip():
        m = pattern.match(rest, i)
        if not m:
            raise TableError(f'{where}: expected NAME = VALUE (a value without blanks; use a with row) '
                             f'at "{rest[i:].strip()}"')
        overrides[m.group(1)] = m.group(2)
        i = m.end()
    return overrides


def select_run(rows, block, run, where):
    if run is None:
        return [dict(r) for r in rows]
    first, last = run
    names = [r.get('name') if 'alias' not in r else None for r in rows]
    for n in (first, last):
        if n not in names:
            raise TableError(f'{where}: block {block} has no parameter {n}')
    a, b = names.index(first), names.index(last)
    if a > b:
        raise TableError(f'{where}: {first} comes after {last} in block {block}')
    chosen = [dict(r) for r in rows[a:b + 1] if 'alias' not in r]
    kept = {r['name'] for r in chosen}
    chosen += [dict(r) for r in rows[b + 1:] if 'alias' in r and r['name'] in kept]
    return chosen


def read_table(path, ids):
    blocks, types, current, last_use = {}, [], None, None
    with open(path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    for number_, raw in enumerate(lines, 1):
        where = f'{path}:{number_}'
        line = raw.strip()
        # Comments are whole lines: '#' inside a line is text ("Color #1").
        if not line or line.startswith('#'):
            continue
        words = line.split()
        head = words[0]
        if head == 'block' and current is None:
            if len(words) != 2:
                raise TableError(f'{where}: expected block NAME')
            if words[1] in blocks:
                raise TableError(f'{where}: block {words[1]} is defined twice')
            current = {'block': words[1], 'params': [], 'where': where}
        elif head == 'type' and current is None:
            if len(words) != 5:
                raise TableError(f'{where}: expected type NAME ID INTERFACES COUNT')
            ifaces = [] if words[3] == 'none' else words[3].split(',')
            for i in ifaces:
                if i not in ids:
                    raise TableError(f'{where}: unknown interface {i}')
            if not re.fullmatch(r'[1-9]\d*', words[2]) or int(words[2]) >= 2**64:
                raise TableError(f'{where}: bad plug-in id {words[2]}')
            if not re.fullmatch(r'\d+', words[4]):
                raise TableError(f'{where}: bad parameter count {words[4]}')
            current = {'type': words[1], 'id': int(words[2]), 'ifaces': ifaces, 'params': [],
                       'count': int(words[4]), 'where': where}
        elif head == 'end' and current is not None:
            if len(words) != 1:
                raise TableError(f'{where}: expected end')
            if 'block' in current:
                blocks[current['block']] = current['params']
            else:
                n = sum(1 for p in current['params'] if 'alias' not in p)
                if n != current['count']:
                    raise TableError(f"{current['where']}: {current['type']} has {n} parameters, "
                                     f"its type line says {current['count']}")
                types.append(current)
            current, last_use = None, None
        elif head == 'use' and current is not None:
            m = re.fullmatch(r'use\s+(\w+)(?:\s+(\w+)\.\.(\w+))?(.*)', line)
            if not m or m.group(1) not in blocks:
                raise TableError(f'{where}: unknown block {words[1] if len(words) > 1 else ""}')
            block = m.group(1)
            run = (m.group(2), m.group(3)) if m.group(2) else None
            rows = select_run(blocks[block], block, run, where)
            for name, value in parse_overrides(m.group(4), where).items():
                target = [r for r in rows if 'alias' not in r and r['name'] == name]
                if not target:
                    raise TableError(f'{where}: block {block} has no parameter {name} to override')
                for r in target:
                    r['default'] = value
                    r['where'] = where
                    check_param(r, ids)
            last_use = {'block': block, 'rows': rows}
            current['params'] += rows
        elif head == 'with' and current is not None:
            if last_use is None:
                raise TableError(f'{where}: a with row follows a use line')
            p = parse_param(line[len('with'):].strip(), where)
            target = [r for r in last_use['rows'] if 'alias' not in r and r['name'] == p['name']]
            if not target:
                raise TableError(f"{where}: block {last_use['block']} has no parameter {p['name']} to replace")
            for r in target:
                r.update(kind=p['kind'], count=p['count'], default=p['default'], where=where)
                if p['fields'] > 1:
                    r['desc'] = p['desc']
                if p['fields'] > 2:
                    r['hints'] = p['hints']
                check_param(r, ids)
        elif head == 'alias' and current is not None:
            if len(words) != 3:
                raise TableError(f'{where}: expected alias NAME ALIAS')
            if not any(p.get('name') == words[1] and 'alias' not in p for p in current['params']):
                raise TableError(f'{where}: alias of undeclared parameter {words[1]}')
            current['params'].append({'alias': words[2], 'name': words[1], 'where': where})
            last_use = None
        elif current is not None:
            p = parse_param(line, where)
            check_param(p, ids)
            current['params'].append(p)
            last_use = None
        else:
            raise TableError(f'{where}: unexpected line')
    if current is not None:
        raise TableError(f"{current['where']}: missing end")
    return types


def check_types(types, order):
    names, ids, position = {}, {}, {n: i for i, n in enumerate(order)}
    previous = None
    for t in types:
        where = t['where']
        if t['type'] in names:
            raise TableError(f"{where}: type {t['type']} is defined twice (first at {names[t['type']]})")
        if t['id'] in ids:
            raise TableError(f"{where}: id {t['id']} of {t['type']} is the id of {ids[t['id']]}")
        names[t['type']], ids[t['id']] = where, t['type']
        if t['type'] not in position:
            raise TableError(f"{where}: {t['type']} is not in the registration order")
        if previous and position[t['type']] < position[previous]:
            raise TableError(f"{where}: {t['type']} registers before {previous}, not after it")
        previous = t['type']


def read_order(path):
    with open(path, encoding='utf-8') as f:
        return [l.strip() for l in f if l.strip() and not l.lstrip().startswith('#')]


def read_ids(path):
    with open(path, encoding='utf-8') as f:
        return set(re.findall(r'constexpr\s+InterfaceID\s+(\w+)\s*=', f.read()))


def cstr(text):
    if text is None:
        return 'nullptr'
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
        elif ord(ch) < 32:
            out.append(f'\\{ord(ch):03o}')
        else:
            out.append(ch)
    return '"' + ''.join(out) + '"'


def string_default(d):
    return 'nullptr' if d == 'null' else cstr(d[1:-1])


def floats(default, n, where):
    return ', '.join(float_literal(v, where) for v in tuple_of(default, n, where))


def literal(default, kind, where):
    if kind in ('int', 'texture_int'):
        return str(int(default))
    if kind == 'bool':
        return 'true' if int(default) else 'false'
    if kind == 'double':
        return repr(float(default))
    return float_literal(float(default), where)


IDENTITY_T = 'ZUtils::Transform{}'
IDENTITY_M = 'ZUtils::Matrix{}'


def add_call(p):
    if 'alias' in p:
        return f"d.setParamAliases({cstr(p['name'])}, {cstr(p['alias'])})"
    n, k, c, d, where = cstr(p['name']), p['kind'], p['count'], p['default'], p['where']
    tail = f"{c}, {cstr(p['desc'])}, {cstr(p['hints'])}"
    if k in ('int', 'bool', 'float', 'double'):
        return f"d.addParam{k.capitalize()}({n}, {literal(d, k, where)}, {tail})"
    if k == 'string':
        return f"d.addParamString({n}, {string_default(d)}, {tail})"
    if k == 'color':
        return f"d.addParamColor({n}, ZUtils::Color{{{floats(d, 3, where)}}}, {tail})"
    if k == 'acolor':
        return f"d.addParamAColor({n}, ZUtils::AColor{{{floats(d, 4, where)}}}, {tail})"
    if k == 'vector':
        return f"d.addParamVector({n}, ZUtils::Vector{{{floats(d, 3, where)}}}, {tail})"
    if k == 'matrix':
        return f"d.addParamMatrix({n}, {IDENTITY_M}, {tail})"
    if k in ('transform', 'transform(1)'):
        flag = 1 if k == 'transform(1)' else 0
        return f"d.addParamTransform({n}, {flag}, {IDENTITY_T}, {tail})"
    m = re.fullmatch(r'plugin\((\w+)\)', k)
    if m:
        iface = '0' if m.group(1) == 'any' else m.group(1)
        return f"d.addParamPlugin({n}, {iface}, {tail})"
    if k == 'texture':
        if d is None:
            return f"d.addParamTexture({n}, {tail})"
        return f"d.addParamTexture({n}, ZUtils::AColor{{{floats(d, 4, where)}}}, {tail})"
    if k in ('texture_float', 'texture_int'):
        fn = 'addParamTextureFloat' if k == 'texture_float' else 'addParamTextureInt'
        if d is None:
            return f"d.{fn}({n}, {tail})"
        return f"d.{fn}({n}, {literal(d, k, where)}, {tail})"
    if k == 'texture_vector':
        return f"d.addParamTextureVector({n}, ZUtils::Vector{{{floats(d or '(0, 0, 0)', 3, where)}}}, {tail})"
    if k == 'texture_matrix':
        return f"d.addParamTextureMatrix({n}, {IDENTITY_M}, {tail})"
    if k == 'texture_transform':
        return f"d.addParamTextureTransform({n}, {IDENTITY_T}, {tail})"
    m = re.fullmatch(r'output_texture(?:_(float|int|vector|transform))?', k)
    if m:
        suffix = (m.group(1) or '').capitalize()
        return f"d.addOutputParamTexture{suffix}({n}, {cstr(p['desc'])}, {cstr(p['hints'])})"
    if k == 'mixed':
        return f"d.addParam({n}, ZUtils::paramList, {tail})"
    raise TableError(f'{where}: unknown kind {k}')


def generate(types):
    out = ['// Generated from types.txt by gen_types.py; edit the table, not this file.',
           '#include "descriptor_framework.h"', '', 'namespace {', '']
    for t in types:
        name = t['type']
        ids = ', '.join(['EXT_ZETH_PLUGIN'] + (t['ifaces'] or ['EXT_ZETH_PLUGIN']) + ['0'])
        extra = ', '.join(t['ifaces'] + ['0'])
        out += [
            f'constexpr InterfaceID k{name}Ids[] = {{{ids}}};',
            f'constexpr InterfaceID k{name}Extra[] = {{{extra}}};',
            f'class {name}_DummyClass : public ZUtils::ZethPlugin {{',
            ' public:',
            '  using ZethPlugin::ZethPlugin;',
            f'  PluginInterface* newInterface(InterfaceID id) override {{ return dummyInterface(this, id, k{name}Extra); }}',
            '};',
            f'// True when every parameter was added.',
            f'bool buildParams{name}(ZUtils::ZethParameterListDesc& d) {{',
            '  int added = 1;',
        ]
        for p in t['params']:
            out.append(f'  added &= {add_call(p)};')
        out += [
            '  return added == 1;',
            '}',
            f'class {name}_DummyClassDesc : public DummyClassDesc {{',
            ' public:',
            f'  {name}_DummyClassDesc() {{ finishRegistration(this, buildParams{name}(ownParamListDesc)); }}',
            f'  PluginID getPluginID() override {{ return {t["id"]}ULL; }}',
            f'  Plugin* newPlugin(void*) override {{ return newDummy<{name}_DummyClass>(this); }}',
            f'  bool supportsInterface(InterfaceID id) override {{ return isInIdList(k{name}Ids, id); }}',
            f'  const char* getName() override {{ return "{name}"; }}',
            '};',
            f'{name}_DummyClassDesc the{name}Desc;',
            '',
        ]
    out += ['}  // namespace', '', '// Built after every type, so that it is destroyed first.',
            'LibDesc theLibDesc;', '']
    return '\n'.join(out)


def main():
    if len(sys.argv) != 5:
        sys.exit('usage: gen_types.py TABLE ORDER IDS OUTPUT')
    try:
        types = read_table(sys.argv[1], read_ids(sys.argv[3]))
        check_types(types, read_order(sys.argv[2]))
        text = generate(types)
    except (TableError, OSError) as e:
        sys.exit(str(e))
    with open(sys.argv[4], 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
