#!/usr/bin/env python3
"""The field tables of the job records, read from the record headers themselves.

Reads include/scatter/*.h (the packed structs, their `#pragma pack` regions and the `using`
aliases) and the record column of include/scatter/export_table.inc, lays every record out the
way the compiler does, and writes:

  field_tables.cpp   the tables for C++ (tools/bake/field_tables.h declares them), with a
                     static_assert of every offset and size against offsetof and sizeof, so
                     the compiler checks this script on every build;
  field_tables.json  the same tables for Python.

Usage: field_tables.py INCLUDE_DIR OUT_CPP OUT_JSON
"""
import json
import re
import sys
from pathlib import Path

# Scalars: name -> (table name, size).
SCALARS = {
    "float": ("f32", 4), "double": ("f64", 8),
    "int8_t": ("i8", 1), "uint8_t": ("u8", 1), "int16_t": ("i16", 2), "uint16_t": ("u16", 2),
    "int32_t": ("i32", 4), "uint32_t": ("u32", 4), "int64_t": ("i64", 8), "uint64_t": ("u64", 8),
}
# The host containers of abi.h: a pointer and their own fields (asserted in abi.h).
CONTAINERS = {"ArrayView": ("view", 16, 8), "ListRef": ("list", 16, 8)}
POINTER = (8, 8)


class Error(Exception):
    pass


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def candidate_fields(include):
    """The record fields SCATTER_CANDIDATE_VIEWS and SCATTER_CANDIDATE_REFS stand for, from the
    one list of the fourteen per-candidate lists in candidates.h."""
    text = strip_comments((include / "scatter" / "candidates.h").read_text())
    m = re.search(r"#define\s+SCATTER_CANDIDATE_LISTS\(X,\s*\.\.\.\)((?:[^\n]*\\\n)*[^\n]*)", text)
    if not m:
        raise Error("candidates.h: no SCATTER_CANDIDATE_LISTS")
    lists = re.findall(r"X\(\s*(\w+)\s*,\s*([\w:]+)\s*,", m.group(1))
    lists = [(n, t.replace("::scatter::", "")) for n, t in lists]
    if not lists:
        raise Error("candidates.h: SCATTER_CANDIDATE_LISTS names no list")
    return {
        "SCATTER_CANDIDATE_VIEWS": " ".join(f"ArrayView<{t}> {n};" for n, t in lists),
        "SCATTER_CANDIDATE_REFS": " ".join(f"ListRef<{t}> {n};" for n, t in lists),
    }


class Layout:
    def __init__(self, macros=None):
        self.macros = macros or {}  # field-list macros used inside struct bodies
        self.structs = {}  # name -> {"body": text, "pack": int or None, "header": str}
        self.cache = {}
        self.aliases = {}  # name -> type text
        self.order = []

    def read(self, path):
        text = strip_comments(path.read_text())
        # Expand the field-list macros, but not in the lines that define them.
        lines = text.split("\n")
        for i, line in enumerate(lines):
            if line.lstrip().startswith("#"):
                continue
            for name, fields in self.macros.items():
                line = re.sub(rf"\b{name}\b", fields, line)
            lines[i] = line
        text = "\n".join(lines)
        pack = []
        token = re.compile(
            r"#pragma\s+pack\s*\(\s*(push\s*,\s*(\d+)|pop)\s*\)"
            r"|template\s*<[^>]*>\s*struct\s+\w+\s*\{"
            r"|\busing\s+(\w+)\s*=\s*([^;]+);"
            r"|\bstruct\s+(\w+)\s*\{")
        pos = 0
        while True:
            m = token.search(text, pos)
            if not m:
                break
            pos = m.end()
            if m.group(1):
                if m.group(1).startswith("push"):
                    pack.append(int(m.group(2)))
                else:
                    pack.pop()
            elif m.group(0).startswith("template"):
                pos = self.skip_body(text, pos)
            elif m.group(3):
                self.aliases[m.group(3)] = m.group(4).strip()
            elif m.group(5):
                end = self.skip_body(text, pos)
                body = text[pos:end - 1]
                name = m.group(5)
                self.structs[name] = {"body": body,
                                      "pack": pack[-1] if pack else None,
                                      "header": path.name}
                self.order.append(name)
                pos = end

    @staticmethod
    def skip_body(text, pos):
        depth = 1
        while depth:
            c = text[pos]
            depth += c == "{"
            depth -= c == "}"
            pos += 1
        return pos

    @staticmethod
    def fields(struct, body):
        out = []
        for statement in body.split(";"):
            s = " ".join(statement.split())
            if not s:
                continue
            if "(" in s or "=" in s or s.startswith(("static", "using", "friend")):
                raise Error(f"{struct}: cannot read member `{s}`")
            m = re.match(r"((?:\w+::)*\w+(?:\s*<\s*\w+\s*>)?\s*\**)\s*(.+)$", s)
            if not m:
                raise Error(f"{struct}: cannot read member `{s}`")
            base = m.group(1).replace(" ", "")
            for declarator in m.group(2).split(","):
                d = declarator.strip()
                stars = len(d) - len(d.lstrip("*"))
                d = d.lstrip("*").strip()
                a = re.match(r"(\w+)\s*(?:\[\s*(\d+)\s*\])?$", d)
                if not a:
                    raise Error(f"{struct}: cannot read declarator `{declarator}`")
                out.append({"name": a.group(1), "type": base + "*" * stars,
                            "count": int(a.group(2)) if a.group(2) else 1})
        return out

    def resolve(self, name):
        seen = set()
        while name in self.aliases:
            if name in seen:
                raise Error(f"alias loop at {name}")
            seen.add(name)
            name = self.aliases[name].replace(" ", "")
        return name

    def kind_of(self, type_text):
        """(shape, element) for a field type: shape value/view/list/pointer; element a scalar
        table name or a struct name."""
        t = self.resolve(type_text.replace("scatter::", ""))
        if t.endswith("*"):
            return "pointer", t[:-1]
        m = re.match(r"(\w+)<(\w+)>$", t)
        if m:
            if m.group(1) not in CONTAINERS:
                raise Error(f"unknown template {m.group(1)}")
            return CONTAINERS[m.group(1)][0], self.resolve(m.group(2))
        return "value", t

    def size_align(self, type_text):
        shape, element = self.kind_of(type_text)
        if shape in ("view", "list"):
            return 16, 8
        if shape == "pointer":
            return POINTER
        if element in SCALARS:
            size = SCALARS[element][1]
            return size, size
        return self.struct_layout(element)["size"], self.struct_layout(element)["align"]

    def struct_layout(self, name):
        cache = self.cache
        if name in cache:
            return cache[name]
        if name not in self.structs:
            raise Error(f"unknown type {name}")
        s = self.structs[name]
        offset, align, fields = 0, 1, []
        for f in self.fields(name, s["body"]):
            size, a = self.size_align(f["type"])
            if s["pack"] is not None:
                a = min(a, s["pack"])
            offset = (offset + a - 1) // a * a
            fields.append(dict(f, offset=offset, size=size * f["count"]))
            offset += size * f["count"]
            align = max(align, a)
        size = (offset + align - 1) // align * align
        cache[name] = {"fields": fields, "size": size, "align": align}
        return cache[name]


def export_records(table):
    jobs = []
    for m in re.finditer(r'SCATTER_EXPORT\("(\w+)",\s*(\w+),\s*(\w+),\s*(\w+)\)',
                         strip_comments(table.read_text())):
        jobs.append({"symbol": m.group(1), "job": m.group(2), "kind": m.group(3),
                     "record": m.group(4)})
    if not jobs:
        raise Error("no exports in the export table")
    return jobs


def main():
    include, out_cpp, out_json = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    layout = Layout(candidate_fields(include))
    for header in sorted((include / "scatter").glob("*.h")):
        layout.read(header)

    # Every job once (the first export of a name, as the host looks jobs up), by its record.
    jobs, seen = [], set()
    for e in export_records(include / "scatter" / "export_table.inc"):
        if e["record"] == "NoRecord" or e["job"] in seen:
            continue
        seen.add(e["job"])
        jobs.append(e)

    # The records and every struct they reach, nested ones first.
    types = []

    def visit(name):
        name = layout.resolve(name)
        if name in types or name in SCALARS:
            return
        for f in layout.struct_layout(name)["fields"]:
            shape, element = layout.kind_of(f["type"])
            if element not in SCALARS and element != "void":
                visit(element)
        types.append(name)

    for j in jobs:
        visit(j["record"])

    def field_entry(f):
        shape, element = layout.kind_of(f["type"])
        scalar = SCALARS[element][0] if element in SCALARS else None
        return {"name": f["name"], "offset": f["offset"], "size": f["size"], "count": f["count"],
                "shape": shape, "scalar": scalar,
                "type": None if scalar or element == "void" else element,
                "element": element if element != "void" else "void"}

    tables = {
        "types": [{"name": t, "size": layout.struct_layout(t)["size"],
                   "align": layout.struct_layout(t)["align"],
                   "fields": [field_entry(f) for f in layout.struct_layout(t)["fields"]]}
                  for t in types],
        "jobs": [{"job": j["job"], "kind": j["kind"], "record": layout.resolve(j["record"]),
                  "recordAlias": j["record"]} for j in jobs],
    }
    out_json.write_text(json.dumps(tables, indent=1) + "\n")

    index = {t: k for k, t in enumerate(types)}
    lines = ["// Generated by scripts/field_tables.py from include/scatter/*.h: do not edit.",
             '#include "field_tables.h"', "", "#include <cstddef>", "",
             '#include "scatter/records.h"', "", "namespace scatter::fields {", "",
             "namespace {"]
    for t in tables["types"]:
        lines.append(f"constexpr Field k{t['name']}Fields[] = {{")
        for f in t["fields"]:
            scalar = f"Scalar::{f['scalar']}" if f["scalar"] else "Scalar::none"
            nested = index[f["type"]] if f["type"] else -1
            lines.append(f'    {{"{f["name"]}", {f["offset"]}, {f["size"]}, {f["count"]}, '
                         f'Shape::{f["shape"]}, {scalar}, {nested}, "{f["element"]}"}},')
        lines.append("};")
    lines += ["}  // namespace", "", "const Type kTypes[] = {"]
    for t in tables["types"]:
        lines.append(f'    {{"{t["name"]}", {t["size"]}, {t["align"]}, k{t["name"]}Fields, '
                     f'{len(t["fields"])}}},')
    lines += ["};", f"const size_t kTypeCount = {len(types)};", "", "const Job kJobs[] = {"]
    for j in tables["jobs"]:
        lines.append(f'    {{"{j["job"]}", ExportKind::{j["kind"]}, {index[j["record"]]}}},')
    lines += ["};", f"const size_t kJobCount = {len(jobs)};", "", "// The compiler checks the layout above.",
              "namespace {"]
    for t in tables["types"]:
        n = "::scatter::" + t["name"]
        lines.append(f"static_assert(sizeof({n}) == {t['size']} && alignof({n}) == {t['align']});")
        for f in t["fields"]:
            lines.append(f"static_assert(offsetof({n}, {f['name']}) == {f['offset']} && "
                         f"sizeof({n}::{f['name']}) == {f['size']});")
    for j in tables["jobs"]:
        lines.append(f"static_assert(sizeof(::scatter::{j['recordAlias']}) == {layout.struct_layout(j['record'])['size']});")
    lines += ["}  // namespace", "", "}  // namespace scatter::fields", ""]
    text = "\n".join(lines)
    if not out_cpp.exists() or out_cpp.read_text() != text:
        out_cpp.write_text(text)


if __name__ == "__main__":
    try:
        main()
    except Error as e:
        sys.exit(f"field_tables.py: {e}")
