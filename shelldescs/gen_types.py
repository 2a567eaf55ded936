#!/usr/bin/env python3
"""Writes the registrations of the descriptor library's types from its data table."""

import re
import sys


class TableError(Exception):
    pass


def parse_param(line, where):
    text, desc, hints = line, None, None
    parts = [p.strip() for p in line.split('|', 2)]
    text = parts[0]
    # An empty field registers no text at all (null), as an omitted one does.
    if len(parts) > 1 and parts[1]:
        desc = parts[1]
    if len(parts) > 2 and parts[2]:
        hints = parts[2]
    default = None
    if '=' in text:
        text, default = [t.strip() for t in text.split('=', 1)]
    words = text.split()
    if len(words) < 2:
        raise TableError(f'{where}: expected NAME KIND')
    name, kind = words[0], words[1]
    count = -1
    if len(words) > 2:
        c = words[2]
        if c == 'list':
            count = 0
        elif re.fullmatch(r'\[\d+\]', c):
            count = int(c[1:-1])
        else:
            raise TableError(f'{where}: bad count {c}')
    return {'name': name, 'kind': kind, 'count': count, 'default': default, 'desc': desc, 'hints': hints}


def read_table(path):
    blocks, types, current = {}, [], None
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            where = f'{path}:{number}'
            line = raw.split('#', 1)[0].strip() if not raw.strip().startswith('#') else ''
            if not line:
                continue
            words = line.split()
            if words[0] == 'block' and current is None:
                current = {'block': words[1], 'params': []}
            elif words[0] == 'type' and current is None:
                if len(words) != 4:
                    raise TableError(f'{where}: expected type NAME ID INTERFACES')
                ifaces = [] if words[3] == 'none' else words[3].split(',')
                current = {'type': words[1], 'id': int(words[2]), 'ifaces': ifaces, 'params': []}
            elif words[0] == 'end' and current is not None:
                if 'block' in current:
                    blocks[current['block']] = current['params']
                else:
                    types.append(current)
                current = None
            elif words[0] == 'use' and current is not None:
                if words[1] not in blocks:
                    raise TableError(f'{where}: unknown block {words[1]}')
                overrides = dict(re.findall(r'(\w+)\s*=\s*(\S+)', line[len('use ' + words[1]):]))
                for p in blocks[words[1]]:
                    q = dict(p)
                    if 'alias' not in q and q['name'] in overrides:
                        q['default'] = overrides[q['name']]
                    current['params'].append(q)
            elif words[0] == 'alias' and current is not None:
                if len(words) != 3:
                    raise TableError(f'{where}: expected alias NAME ALIAS')
                if not any(p.get('name') == words[1] for p in current['params']):
                    raise TableError(f'{where}: alias of undeclared parameter {words[1]}')
                current['params'].append({'alias': words[2], 'name': words[1]})
            elif current is not None:
                current['params'].append(parse_param(line, where))
            else:
                raise TableError(f'{where}: unexpected line')
    if current is not None:
        raise TableError(f'{path}: missing end')
    return types


def cstr(text):
    if text is None:
        return 'nullptr'
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def floats(default, n, where):
    values = [v.strip() for v in default.strip('()').split(',')]
    if len(values) != n:
        raise TableError(f'{where}: expected {n} values in {default}')
    return ', '.join(f'{float(v)!r}f' for v in values)


def number(default, kind):
    if kind in ('int', 'texture_int'):
        return str(int(default))
    if kind == 'bool':
        return 'true' if int(default) else 'false'
    if kind == 'double':
        return repr(float(default))
    return repr(float(default)) + 'f'


IDENTITY_T = 'ZUtils::Transform{}'
IDENTITY_M = 'ZUtils::Matrix{}'


def add_call(p, where):
    if 'alias' in p:
        return f"d.setParamAliases({cstr(p['name'])}, {cstr(p['alias'])});"
    n, k, c, d = cstr(p['name']), p['kind'], p['count'], p['default']
    tail = f"{c}, {cstr(p['desc'])}, {cstr(p['hints'])}"
    if k in ('int', 'bool', 'float', 'double'):
        return f"d.addParam{k.capitalize()}({n}, {number(d, k)}, {tail});"
    if k == 'string':
        return f"d.addParamString({n}, {'nullptr' if d == 'null' else d}, {tail});"
    if k == 'color':
        return f"d.addParamColor({n}, ZUtils::Color{{{floats(d, 3, where)}}}, {tail});"
    if k == 'acolor':
        return f"d.addParamAColor({n}, ZUtils::AColor{{{floats(d, 4, where)}}}, {tail});"
    if k == 'vector':
        return f"d.addParamVector({n}, ZUtils::Vector{{{floats(d, 3, where)}}}, {tail});"
    if k == 'matrix':
        return f"d.addParamMatrix({n}, {IDENTITY_M}, {tail});"
    if k in ('transform', 'transform(1)'):
        flag = 1 if k == 'transform(1)' else 0
        return f"d.addParamTransform({n}, {flag}, {IDENTITY_T}, {tail});"
    m = re.fullmatch(r'plugin\((\w+)\)', k)
    if m:
        iface = '0' if m.group(1) == 'any' else m.group(1)
        return f"d.addParamPlugin({n}, {iface}, {tail});"
    if k == 'texture':
        if d is None:
            return f"d.addParamTexture({n}, {tail});"
        return f"d.addParamTexture({n}, ZUtils::AColor{{{floats(d, 4, where)}}}, {tail});"
    if k in ('texture_float', 'texture_int'):
        fn = 'addParamTextureFloat' if k == 'texture_float' else 'addParamTextureInt'
        if d is None:
            return f"d.{fn}({n}, {tail});"
        return f"d.{fn}({n}, {number(d, k)}, {tail});"
    if k == 'texture_vector':
        return f"d.addParamTextureVector({n}, ZUtils::Vector{{{floats(d or '(0, 0, 0)', 3, where)}}}, {tail});"
    if k == 'texture_matrix':
        return f"d.addParamTextureMatrix({n}, {IDENTITY_M}, {tail});"
    if k == 'texture_transform':
        return f"d.addParamTextureTransform({n}, {IDENTITY_T}, {tail});"
    m = re.fullmatch(r'output_texture(?:_(float|int|vector|transform))?', k)
    if m:
        suffix = (m.group(1) or '').capitalize()
        return f"d.addOutputParamTexture{suffix}({n}, {cstr(p['desc'])}, {cstr(p['hints'])});"
    if k == 'mixed':
        return f"d.addParam({n}, ZUtils::paramList, {tail});"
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
            f'void buildParams{name}(ZUtils::ZethParameterListDesc& d) {{',
        ]
        for i, p in enumerate(t['params']):
            out.append('  ' + add_call(p, f"{name} parameter {i + 1} ({p['name']})"))
        out += [
            '}',
            f'class {name}_DummyClassDesc : public DummyClassDesc {{',
            ' public:',
            f'  {name}_DummyClassDesc() {{ buildParams{name}(ownParamListDesc); finishRegistration(this); }}',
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
    if len(sys.argv) != 3:
        sys.exit('usage: gen_types.py TABLE OUTPUT')
    try:
        text = generate(read_table(sys.argv[1]))
    except (TableError, ValueError) as e:
        sys.exit(f'gen_types.py: {e}')
    with open(sys.argv[2], 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
