#!/usr/bin/python3
"""Keeps the folders of src/ in their written layers.

The layer file lists the layers lowest first, one numbered line each: the
folders in backticks before the dash, then why they sit there.

    4. `config`, `models` — the settings record and the entry record.

A file belongs to the longest listed folder that holds it (`stt/cloud` before
`stt`). Every listed name is a folder: a file listed on its own would let the
layout and the layers part ways. A file may include its own folder, any folder
of a lower layer, and a folder of its own layer that does not include it back.

  layers.py check [ROOT]      exit 1 on any of these, one line each:
      FILE:LINE: folder A includes folder B (layer X above layer Y)
      FILE:LINE: folder A includes folder B (the two include each other in layer X)
      FILE:LINE: folder A includes folder B (cycle A -> B -> ... -> A in layer X)
      FILE: folder A is in no layer
      LAYERFILE:LINE: `NAME` is a file, not a folder
      FILE:LINE: registry installer NAME
      FILE:LINE: process-wide callback setter NAME
      FILE:LINE: "not present yet" log text
  layers.py summary [ROOT]    the same findings counted per folder pair, and
                              the lower files that open a higher folder's
                              namespace (a name declared ahead); exit 0
  layers.py graph [ROOT]      every include between two folders, counted; two
                              folders that include each other are marked <->
  layers.py self-test [DIR]   runs the table of fixture trees below DIR
                              (default: the fixtures beside this script)

ROOT is the tree that holds src/ (default: this checkout). The layer file is
ROOT/src/LAYERS.md; --layers FILE names another.

Registry installers: the five global registries (session hooks, action hooks,
later services, settings services, identity neighbours) are gone when no code
of src/ (comments and string literals aside) names
  - a function set_*_hooks, set_*_services, reset_*_services,
    install_*_hooks or install_*_services (an installer of a registry), or
  - the accessor session_hooks(), action_hooks(), later_services(),
    settings_services() or neighbours() (the global that hands the registry
    out).
Process-wide callback setters: a function at namespace scope (its name at the
start of a line) named set_* whose one parameter is a callable, a
std::function or a name declared as one (`using X = std::function<...>`
anywhere in src/). Such a setter installs a neighbour behind the composition
root's back; the neighbour is passed as a port instead.
"not present yet" log text: a string literal of src/ that contains those words
(any case); a start-up step that is not built is not a step.

Only quoted includes count; one that names no file or folder of src/ (a
system or generated header) is left out. The scan reads text, not the
preprocessor: an include inside `#if 0` still counts.
"""

from __future__ import annotations

import argparse
import re
import sys
from collections import defaultdict
from dataclasses import dataclass, field
from pathlib import Path

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hh", ".hpp", ".ipp", ".inc"}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"\n]+)"', re.M)
LAYER_LINE = re.compile(r"^\s*(\d+)\.\s+(.*)$")
BACKTICKED = re.compile(r"`([^`]+)`")
INSTALLER = re.compile(
    r"\b((?:re)?set_\w*_(?:hooks|services)|install_\w*_(?:hooks|services))\s*\("
    r"|\b(session_hooks|action_hooks|later_services|settings_services|neighbours)\s*\(\s*\)"
)
NOT_PRESENT = re.compile(r"not\s+present\s+yet", re.I)
SETTER = re.compile(r"^(?:void|bool)\s+(set_\w+)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)", re.M)
CALLABLE_ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*std::function\s*<")
# Namespaces follow folders, so a lower file that opens a higher folder's
# namespace is declaring one of its names ahead: a reach upward that no
# include shows. Counted in the summary only.
NAMESPACE = re.compile(r"\bnamespace\s+orvel::(\w+)")


# ---------------------------------------------------------------- reading


@dataclass
class Layers:
    path: Path
    order: dict[str, int] = field(default_factory=dict)  # unit -> layer number
    lines: dict[str, int] = field(default_factory=dict)  # unit -> line of the layer file
    names: dict[int, list[str]] = field(default_factory=dict)

    def unit_of(self, rel: str) -> str | None:
        """The longest listed unit that is `rel` or a folder above it."""
        parts = rel.split("/")
        for n in range(len(parts), 0, -1):
            candidate = "/".join(parts[:n])
            if candidate in self.order:
                return candidate
        return None


class LayerFileError(Exception):
    pass


def read_layers(path: Path) -> Layers:
    layers = Layers(path)
    seen_numbers: set[int] = set()
    for lineno, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        m = LAYER_LINE.match(line)
        if not m:
            continue
        number, rest = int(m.group(1)), m.group(2)
        head = rest.split("—", 1)[0]
        units = [u.strip().strip("/") for u in BACKTICKED.findall(head)]
        if not units:
            continue
        if number in seen_numbers:
            raise LayerFileError(f"{path}:{lineno}: layer {number} is written twice")
        seen_numbers.add(number)
        for u in units:
            if u in layers.order:
                raise LayerFileError(f"{path}:{lineno}: `{u}` already sits in layer {layers.order[u]}")
            layers.order[u] = number
            layers.lines[u] = lineno
        layers.names[number] = units
    if not layers.order:
        raise LayerFileError(f"{path}: no numbered layer lines")
    return layers


def lex(text: str) -> tuple[str, str, list[tuple[int, str]]]:
    """Three views of a source, line ends kept: `code` without comments,
    `bare` without comments or literal contents, and the string literals with
    their lines."""
    code: list[str] = []
    bare: list[str] = []
    strings: list[tuple[int, str]] = []
    i, n, line = 0, len(text), 1

    def blank(s: str) -> str:
        return re.sub(r"[^\n]", " ", s)

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            code.append(blank(text[i:j]))
            bare.append(blank(text[i:j]))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            code.append(blank(text[i:j]))
            bare.append(blank(text[i:j]))
            line += text.count("\n", i, j)
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) \
                and (m := re.match(r'R"([^()\\\s]{0,16})\(', text[i:])):
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            j = n if end < 0 else end + len(close)
            strings.append((line, text[i + m.end():end if end >= 0 else n]))
            code.append(text[i:j])
            bare.append('R"' + blank(text[i + 2:j - 1]) + '"')
            line += text.count("\n", i, j)
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            if c == '"':
                strings.append((line, text[i + 1:j - 1]))
            code.append(text[i:j])
            bare.append(c + blank(text[i + 1:j - 1]) + c)
            i = j
        else:
            if c == "\n":
                line += 1
            code.append(c)
            bare.append(c)
            i += 1
    return "".join(code), "".join(bare), strings


@dataclass
class Include:
    file: str  # relative to src/
    line: int
    target: str  # relative to src/
    src_unit: str | None
    dst_unit: str | None


@dataclass
class Finding:
    text: str
    pair: tuple[str, str] | None = None  # folder pair it counts under
    kind: str = ""


@dataclass
class Tree:
    root: Path
    src: Path
    files: list[str]
    includes: list[Include]
    installers: list[tuple[str, int, str]]
    setters: list[tuple[str, int, str]]
    absent_texts: list[tuple[str, int]]
    namespaces: list[tuple[str, int, str]]  # file, line, folder named by the namespace


def first_folder(rel: str) -> str:
    return rel.split("/", 1)[0] if "/" in rel else rel


def resolve(src: Path, includer: str, written: str) -> str | None:
    """The file of src/ a quoted include names: beside the includer first,
    then from src/; a missing file in a folder of src/ still counts."""
    for base in (Path(includer).parent, Path()):
        candidate = Path(*(base / written).parts)
        parts: list[str] = []
        for p in candidate.parts:
            if p == "..":
                if not parts:
                    break
                parts.pop()
            elif p != ".":
                parts.append(p)
        else:
            rel = "/".join(parts)
            if rel and (src / rel).is_file():
                return rel
    top = written.split("/", 1)[0]
    if "/" in written and top not in (".", "..") and (src / top).is_dir():
        return written
    return None


def scan(root: Path, layers: Layers | None) -> Tree:
    src = root / "src"
    if not src.is_dir():
        raise LayerFileError(f"{root}: no src/ folder")
    files = sorted(
        p.relative_to(src).as_posix()
        for p in src.rglob("*")
        if p.is_file() and p.suffix in SOURCE_SUFFIXES
    )
    includes: list[Include] = []
    installers: list[tuple[str, int, str]] = []
    setter_candidates: list[tuple[str, int, str, str]] = []  # file, line, name, parameter
    callable_names: set[str] = set()
    absent: list[tuple[str, int]] = []
    namespaces: list[tuple[str, int, str]] = []
    unit = (lambda rel: layers.unit_of(rel)) if layers else first_folder
    for rel in files:
        text = (src / rel).read_text(encoding="utf-8", errors="replace")
        code, bare, strings = lex(text)
        for m in INCLUDE.finditer(code):
            target = resolve(src, rel, m.group(1))
            if target is None:
                continue
            line = code.count("\n", 0, m.start()) + 1
            includes.append(Include(rel, line, target, unit(rel), unit(target)))
        for m in INSTALLER.finditer(bare):
            name = m.group(1) or (m.group(2) + "()")
            installers.append((rel, bare.count("\n", 0, m.start()) + 1, name))
        for m in SETTER.finditer(bare):
            setter_candidates.append((rel, bare.count("\n", 0, m.start()) + 1, m.group(1), m.group(2)))
        callable_names.update(CALLABLE_ALIAS.findall(bare))
        for line, s in strings:
            if NOT_PRESENT.search(s):
                absent.append((rel, line))
        for m in NAMESPACE.finditer(bare):
            namespaces.append((rel, bare.count("\n", 0, m.start()) + 1, m.group(1)))
    setters = [
        (rel, line, name)
        for rel, line, name, param in setter_candidates
        if "," not in param
        and ("std::function" in param or set(re.findall(r"\w+", param)) & callable_names)
    ]
    return Tree(root, src, files, includes, installers, setters, absent, namespaces)


# ---------------------------------------------------------------- judging


def folder_edges(includes: list[Include]) -> dict[tuple[str, str], list[Include]]:
    edges: dict[tuple[str, str], list[Include]] = defaultdict(list)
    for inc in includes:
        if inc.src_unit and inc.dst_unit and inc.src_unit != inc.dst_unit:
            edges[(inc.src_unit, inc.dst_unit)].append(inc)
    return edges


def cycles(nodes: set[str], edges: set[tuple[str, str]]) -> list[list[str]]:
    """Strongly connected groups of more than one folder (Tarjan)."""
    succ: dict[str, list[str]] = defaultdict(list)
    for a, b in sorted(edges):
        succ[a].append(b)
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on: set[str] = set()
    out: list[list[str]] = []
    counter = [0]

    def visit(v: str) -> None:
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in succ[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return out


def way_back(edges: set[tuple[str, str]], start: str, second: str) -> list[str]:
    """start -> second, then a shortest way from second back to start."""
    prev: dict[str, str | None] = {second: None}
    queue = [second]
    while queue and start not in prev:
        v = queue.pop(0)
        for a, b in sorted(edges):
            if a == v and b not in prev:
                prev[b] = v
                queue.append(b)
    way = [start]
    v: str | None = start
    while v != second:
        v = prev[v]
        way.append(v)
    return [start] + list(reversed(way))


def listed_files(tree: Tree, layers: Layers) -> list[str]:
    """Listed names that are a file of src/, or name one that is not there
    yet (a source suffix), rather than a folder."""
    return [u for u in layers.order
            if (tree.src / u).is_file() or (not (tree.src / u).is_dir() and Path(u).suffix in SOURCE_SUFFIXES)]


def judge(tree: Tree, layers: Layers) -> tuple[list[Finding], list[tuple[str, str]]]:
    """Every finding, and the folder pairs that include each other."""
    findings: list[Finding] = []
    shown = layers.path.relative_to(tree.root) if layers.path.is_relative_to(tree.root) else layers.path
    for u in listed_files(tree, layers):
        findings.append(Finding(f"{shown.as_posix()}:{layers.lines[u]}: `{u}` is a file, not a folder",
                                None, "file"))
    for rel in tree.files:
        if layers.unit_of(rel) is None:
            findings.append(Finding(f"src/{rel}: folder {first_folder(rel)} is in no layer",
                                    (first_folder(rel), ""), "unplaced"))
    edges = folder_edges(tree.includes)
    edge_set = set(edges)
    two_way = sorted({tuple(sorted(p)) for p in edge_set if (p[1], p[0]) in edge_set})
    # Across layers a cycle always holds an upward include; inside one layer
    # only the cycle itself shows the fault.
    sideways = {(a, b) for a, b in edge_set if layers.order[a] == layers.order[b]}
    in_cycle: dict[tuple[str, str], str] = {}
    for group in cycles({u for e in sideways for u in e}, sideways):
        inner = {(a, b) for a, b in sideways if a in group and b in group}
        for a, b in inner:
            layer = layers.order[a]
            if (b, a) in inner:
                in_cycle[(a, b)] = f"the two include each other in layer {layer}"
            else:
                in_cycle[(a, b)] = f"cycle {' -> '.join(way_back(inner, a, b))} in layer {layer}"
    for (a, b), incs in sorted(edges.items()):
        la, lb = layers.order[a], layers.order[b]
        if lb > la:
            why = f"layer {lb} above layer {la}"
            kind = "up"
        elif (a, b) in in_cycle:
            why = in_cycle[(a, b)]
            kind = "cycle"
        else:
            continue
        for inc in incs:
            findings.append(Finding(f"src/{inc.file}:{inc.line}: folder {a} includes folder {b} ({why})",
                                    (a, b), kind))
    for rel, line, name in tree.installers:
        findings.append(Finding(f"src/{rel}:{line}: registry installer {name}", None, "installer"))
    for rel, line, name in tree.setters:
        findings.append(Finding(f"src/{rel}:{line}: process-wide callback setter {name}", None,
                                "setter"))
    for rel, line in tree.absent_texts:
        findings.append(Finding(f'src/{rel}:{line}: "not present yet" log text', None, "absent"))
    return findings, two_way


# ---------------------------------------------------------------- modes


def layer_file(root: Path, given: Path | None) -> Path:
    if given:
        return given
    return root / "src" / "LAYERS.md"


def run_check(root: Path, layers_path: Path | None, out) -> int:
    layers = read_layers(layer_file(root, layers_path))
    tree = scan(root, layers)
    findings, two_way = judge(tree, layers)
    for f in findings:
        print(f.text, file=out)
    for a, b in two_way:
        print(f"folders {a} and {b} include each other", file=out)
    return 1 if findings or two_way else 0


def run_summary(root: Path, layers_path: Path | None, out) -> int:
    path = layer_file(root, layers_path)
    layers = read_layers(path)
    tree = scan(root, layers)
    findings, two_way = judge(tree, layers)
    edges = folder_edges(tree.includes)

    def count(a: str, b: str) -> str:
        incs = edges.get((a, b), [])
        return f"{len(incs)} in {len({i.file for i in incs})} files"

    print(f"layer file: {path.relative_to(root) if path.is_relative_to(root) else path}", file=out)
    up = [f for f in findings if f.kind == "up"]
    pairs = sorted({f.pair for f in up}, key=lambda p: (-layers.order[p[1]] + layers.order[p[0]], p))
    print(f"upward includes: {len(up)} in {len(pairs)} folder pairs", file=out)
    for a, b in pairs:
        print(f"  {a} -> {b}  (layer {layers.order[a]} -> {layers.order[b]}): {count(a, b)}", file=out)
    side = [f for f in findings if f.kind == "cycle"]
    side_pairs = sorted({f.pair for f in side})
    print(f"includes in a cycle inside one layer: {len(side)} in {len(side_pairs)} folder pairs", file=out)
    for a, b in side_pairs:
        print(f"  {a} -> {b}  (layer {layers.order[a]}): {count(a, b)}", file=out)
    print(f"folder pairs that include each other: {len(two_way)}", file=out)
    for a, b in two_way:
        print(f"  {a} <-> {b}: {count(a, b)} / {count(b, a)}", file=out)
    unplaced = defaultdict(int)
    for f in findings:
        if f.kind == "unplaced":
            unplaced[f.pair[0]] += 1
    files = [f for f in findings if f.kind == "file"]
    print(f"listed files (a layer lists folders only): {len(files)}", file=out)
    for f in files:
        print(f"  {f.text}", file=out)
    print(f"folders in no layer: {len(unplaced)}", file=out)
    for folder, n in sorted(unplaced.items()):
        print(f"  {folder}: {n} files", file=out)
    per_file: dict[str, list[str]] = defaultdict(list)
    for rel, line, name in tree.installers:
        per_file[rel].append(f"{line} {name}")
    print(f"registry installers and accessors: {len(tree.installers)} in {len(per_file)} files", file=out)
    for rel, names in sorted(per_file.items()):
        print(f"  src/{rel}: {', '.join(names)}", file=out)
    print(f'"not present yet" log texts: {len(tree.absent_texts)}', file=out)
    for rel, line in tree.absent_texts:
        print(f"  src/{rel}:{line}", file=out)
    ahead: dict[tuple[str, str], list[str]] = defaultdict(list)
    for rel, line, folder in tree.namespaces:
        own = layers.unit_of(rel)
        inside = rel.startswith(folder + "/")  # a listed file of that very folder
        if own and not inside and folder in layers.order and layers.order[folder] > layers.order[own]:
            ahead[(own, folder)].append(f"src/{rel}:{line}")
    print(f"higher folders' names declared ahead (namespace orvel::X in a lower file): "
          f"{sum(len(v) for v in ahead.values())}", file=out)
    for (a, b), places in sorted(ahead.items()):
        print(f"  {a} -> {b}: {', '.join(places)}", file=out)
    listed_missing = [u for u in layers.order if not (tree.src / u).exists()]
    if listed_missing:
        print(f"listed, not built yet: {', '.join(sorted(listed_missing))}", file=out)
    return 0


def run_graph(root: Path, out) -> int:
    tree = scan(root, None)
    edges = folder_edges(tree.includes)
    for (a, b), incs in sorted(edges.items()):
        mark = "<->" if (b, a) in edges else "->"
        print(f"{a} {mark} {b}: {len(incs)} in {len({i.file for i in incs})} files", file=out)
    return 0


# ---------------------------------------------------------------- self-test

# Each fixture tree holds src/ with its own LAYERS.md. `want` lines must all
# appear in the output; with `exact` nothing else may.
SELF_TESTS = [
    {"tree": "clean", "mode": "check", "exit": 0, "want": [], "exact": True},
    {"tree": "upward", "mode": "check", "exit": 1, "exact": True, "want": [
        "src/db/store.cpp:2: folder db includes folder app (layer 3 above layer 2)",
        "src/db/store.cpp:3: folder db includes folder app (layer 3 above layer 2)",
        "src/stt/engine.hpp:2: folder stt includes folder stt/cloud (layer 2 above layer 1)",
        "folders app and db include each other",
        "folders stt and stt/cloud include each other",
    ]},
    {"tree": "upward", "mode": "summary", "exit": 0, "exact": False, "want": [
        "upward includes: 3 in 2 folder pairs",
        "  db -> app  (layer 2 -> 3): 2 in 1 files",
        "folder pairs that include each other: 2",
        "  app <-> db: 1 in 1 files / 2 in 1 files",
    ]},
    {"tree": "cycle", "mode": "check", "exit": 1, "exact": True, "want": [
        "src/focus/window.cpp:1: folder focus includes folder identity "
        "(the two include each other in layer 2)",
        "src/identity/app.cpp:2: folder identity includes folder focus "
        "(the two include each other in layer 2)",
        "src/hotkey/keys.hpp:1: folder hotkey includes folder injection "
        "(cycle hotkey -> injection -> audio -> hotkey in layer 2)",
        "src/injection/type.cpp:1: folder injection includes folder audio "
        "(cycle injection -> audio -> hotkey -> injection in layer 2)",
        "src/audio/cue.cpp:1: folder audio includes folder hotkey "
        "(cycle audio -> hotkey -> injection -> audio in layer 2)",
        "folders focus and identity include each other",
    ]},
    # Each listed file is refused, also one written ahead of its file
    # (`pipeline/gate.cpp`); the includes between them and their folders
    # pass, so only the listing shows the fault.
    {"tree": "listed_file", "mode": "check", "exit": 1, "exact": True, "want": [
        "src/LAYERS.md:4: `overlay/event.hpp` is a file, not a folder",
        "src/LAYERS.md:4: `pipeline/readings.hpp` is a file, not a folder",
        "src/LAYERS.md:4: `pipeline/gate.cpp` is a file, not a folder",
        "src/LAYERS.md:6: `main.cpp` is a file, not a folder",
    ]},
    {"tree": "listed_file", "mode": "summary", "exit": 0, "exact": False, "want": [
        "listed files (a layer lists folders only): 4",
        "folder pairs that include each other: 0",
    ]},
    {"tree": "leftovers", "mode": "check", "exit": 1, "exact": True, "want": [
        "src/extra/tool.cpp: folder extra is in no layer",
        "src/app/setup.cpp:5: registry installer set_session_hooks",
        "src/app/setup.cpp:6: registry installer later_services()",
        "src/app/setup.cpp:7: registry installer reset_settings_services",
        "src/app/setup.cpp:12: registry installer neighbours()",
        'src/app/setup.cpp:9: "not present yet" log text',
        "src/app/ports.hpp:8: process-wide callback setter set_chords_publisher",
        "src/app/ports.hpp:10: process-wide callback setter set_window_query",
    ]},
]


def self_test(fixtures: Path) -> int:
    import io

    failures = 0
    for case in SELF_TESTS:
        buf = io.StringIO()
        root = fixtures / case["tree"]
        try:
            if case["mode"] == "check":
                code = run_check(root, None, buf)
            else:
                code = run_summary(root, None, buf)
        except LayerFileError as e:
            code, buf = 2, io.StringIO(str(e))
        got = buf.getvalue().splitlines()
        name = f"{case['tree']} ({case['mode']})"
        problems = []
        if code != case["exit"]:
            problems.append(f"exit {code}, wanted {case['exit']}")
        problems += [f"missing: {w}" for w in case["want"] if w not in got]
        if case["exact"]:
            problems += [f"unexpected: {g}" for g in got if g not in case["want"]]
        for p in problems:
            print(f"{name}: {p}")
        if problems:
            failures += 1
            print(f"{name}: output was:\n  " + "\n  ".join(got))
    print(f"self-test: {len(SELF_TESTS) - failures} of {len(SELF_TESTS)} fixture cases pass")
    return 1 if failures else 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=("check", "summary", "graph", "self-test"))
    ap.add_argument("root", type=Path, nargs="?", help="the tree that holds src/ (self-test: the fixtures)")
    ap.add_argument("--layers", type=Path, help="the layer file to read")
    a = ap.parse_args()
    here = Path(__file__).resolve().parent
    if a.mode == "self-test":
        return self_test((a.root or here / "fixtures").resolve())
    root = (a.root or here.parents[1]).resolve()
    try:
        if a.mode == "check":
            return run_check(root, a.layers, sys.stdout)
        if a.mode == "summary":
            return run_summary(root, a.layers, sys.stdout)
        return run_graph(root, sys.stdout)
    except LayerFileError as e:
        print(e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
