#!/usr/bin/env python3
"""File-local names that keep source files out of unity batches, or that two
files of one batch share.

A unity batch compiles up to ORVEL_UNITY_BATCH_SIZE files (16) as one
translation unit, so what a file keeps to itself (names in an anonymous
namespace, static functions, namespace-scope constants, type aliases,
using-declarations, macros) is seen by every file after it in the batch.
Two such names in one scope either fail
to compile or, worse, overload each other and change which function a call
picks without any error. This script reads the batches CMake wrote into a
build directory (ORVEL_UNITY_BUILD=ON) and scans the sources.

  unity_names.py check BUILD_DIR     every batch: names defined in two of its
                                     files, macros an earlier file leaves to a
                                     later one (exit 1 if any), and earlier
                                     files' local names that a later file
                                     uses (listed for a look)
  unity_names.py self-test SAMPLES   checks the checker on SAMPLES/earlier.cpp
                                     and later.cpp
  unity_names.py list BUILD_DIR [FILE...]
                                     for each FILE given (or each file
                                     compiled alone): the local names it
                                     shares with the other files of its
                                     target, wherever their batches fall
  --macros                           also run the preprocessor on every file
                                     to catch macros that system headers
                                     (Xlib's None, Bool, Status...) leak

The scan is a tokenizer, not a compiler: it knows the shapes this code base
uses (clang-formatted declarations at namespace scope) and errs on the side of
reporting.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

# ---------------------------------------------------------------- tokenizer

_ident = re.compile(r"[A-Za-z_]\w*")
_number = re.compile(r"\.?\d(?:[eEpP][+-]|['\w.])*")
_raw = re.compile(r'(?:u8|u|U|L)?R"([^ ()\\\t\n]*)\(')
_string = re.compile(r'(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"')
_char = re.compile(r"(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*'")
_puncts = ("::", "->", "...", "<=>", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "++", "--")


@dataclass
class Tok:
    kind: str  # id, num, str, p (punctuator)
    text: str
    line: int


@dataclass
class Directive:
    line: int
    text: str


def tokenize(src: str) -> tuple[list[Tok], list[Directive]]:
    toks: list[Tok] = []
    dirs: list[Directive] = []
    i, n, line = 0, len(src), 1
    at_line_start = True
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and i + 1 < n and src[i + 1] == "\n":
            i += 2
            line += 1
            continue
        if src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
            continue
        if src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += src.count("\n", i, j)
            i = j
            continue
        if c == "#" and at_line_start:
            start_line = line
            j = i
            text = []
            while j < n:
                k = src.find("\n", j)
                k = n if k < 0 else k
                seg = src[j:k]
                if seg.endswith("\\"):
                    text.append(seg[:-1])
                    j = k + 1
                    line += 1
                    continue
                text.append(seg)
                j = k
                break
            body = " ".join(text)
            body = re.sub(r"/\*.*?\*/", " ", body)
            body = re.sub(r"//.*", "", body)
            dirs.append(Directive(start_line, body.strip()))
            i = j
            continue
        at_line_start = False
        m = _raw.match(src, i)
        if m:
            end = src.find(")" + m.group(1) + '"', m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            line += src.count("\n", i, end)
            toks.append(Tok("str", "<raw>", line))
            i = end
            continue
        m = _string.match(src, i) or _char.match(src, i)
        if m:
            toks.append(Tok("str", m.group(0), line))
            i = m.end()
            continue
        m = _number.match(src, i)
        if m and (c.isdigit() or (c == "." and i + 1 < n and src[i + 1].isdigit())):
            toks.append(Tok("num", m.group(0), line))
            i = m.end()
            continue
        m = _ident.match(src, i)
        if m:
            toks.append(Tok("id", m.group(0), line))
            i = m.end()
            continue
        for p in _puncts:
            if src.startswith(p, i):
                toks.append(Tok("p", p, line))
                i += len(p)
                break
        else:
            toks.append(Tok("p", c, line))
            i += 1
    return toks, dirs


# ------------------------------------------------------------------ scanner

CLASS_KEYS = {"struct", "class", "union", "enum"}
SPECIFIERS = {
    "static", "inline", "constexpr", "consteval", "constinit", "const", "volatile", "extern",
    "thread_local", "mutable", "virtual", "explicit", "friend", "typename", "unsigned", "signed",
    "noexcept", "override", "final", "auto", "register",
}


@dataclass
class Name:
    name: str
    kind: str  # function, variable, type, alias, using, enumerator, macro
    scope: tuple[str, ...]  # enclosing named namespaces, anonymous ones dropped
    line: int
    text: str  # for aliases and macros: what it stands for


@dataclass
class FileScan:
    path: str
    names: list[Name] = field(default_factory=list)
    macros_left: dict[str, Name] = field(default_factory=dict)  # defined and not undefined
    undefs: set[str] = field(default_factory=set)
    uses: set[str] = field(default_factory=set)  # identifiers looked up unqualified
    scope_uses: set[str] = field(default_factory=set)  # unqualified names before '::'
    tokens: set[str] = field(default_factory=set)  # every identifier, for macros
    scopes: set[tuple[str, ...]] = field(default_factory=set)  # namespaces it has code in
    directives: list[tuple[tuple[str, ...], str]] = field(default_factory=list)


def _skip_balanced(toks: list[Tok], i: int, open_: str, close: str) -> int:
    """toks[i] is open_; returns the index after its matching close."""
    depth = 0
    while i < len(toks):
        t = toks[i].text if toks[i].kind == "p" else None
        if t == open_:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def _skip_angles(toks: list[Tok], i: int) -> int:
    """toks[i] is '<' of a template parameter or argument list."""
    depth = 0
    while i < len(toks):
        t = toks[i]
        if t.kind == "p":
            if t.text in "([{":
                i = _skip_balanced(toks, i, t.text, {"(": ")", "[": "]", "{": "}"}[t.text])
                continue
            if t.text == "<":
                depth += 1
            elif t.text == ">":
                depth -= 1
            elif t.text == ">>":
                depth -= 2
            if depth <= 0:
                return i + 1
        i += 1
    return i


def _is_macro_call_name(s: str) -> bool:
    return bool(re.fullmatch(r"[A-Z][A-Z0-9_]*", s)) and len(s) > 2


class Scanner:
    def __init__(self, path: str, src: str):
        self.path = path
        self.toks, self.dirs = tokenize(src)
        self.out = FileScan(path)

    def scan(self) -> FileScan:
        self._directives()
        self._uses()
        self._namespace_body(0, [], False)
        return self.out

    def _directives(self):
        for d in self.dirs:
            m = re.match(r"#\s*define\s+([A-Za-z_]\w*)(.*)", d.text)
            if m:
                nm = Name(m.group(1), "macro", (), d.line, re.sub(r"\s+", " ", m.group(2)).strip())
                self.out.macros_left[nm.name] = nm
                continue
            m = re.match(r"#\s*undef\s+([A-Za-z_]\w*)", d.text)
            if m:
                self.out.undefs.add(m.group(1))
                self.out.macros_left.pop(m.group(1), None)

    def _uses(self):
        toks = self.toks
        for k, t in enumerate(toks):
            if t.kind != "id":
                continue
            self.out.tokens.add(t.text)
            if k > 0 and toks[k - 1].text in (".", "->", "::"):
                continue
            # a name before '::' is looked up among namespaces and types only
            if k + 1 < len(toks) and toks[k + 1].text == "::":
                self.out.scope_uses.add(t.text)
            else:
                self.out.uses.add(t.text)
        for d in self.dirs:
            if re.match(r"#\s*(if|ifdef|ifndef|elif)\b", d.text):
                for w in _ident.findall(d.text):
                    self.out.tokens.add(w)

    # Walks declarations at namespace scope from toks[i]; returns the index
    # after the closing brace (or the end).
    def _namespace_body(self, i: int, scope: list[str], anon: bool) -> int:
        toks = self.toks
        self.out.scopes.add(tuple(scope))
        while i < len(toks):
            t = toks[i]
            if t.kind == "p" and t.text == "}":
                return i + 1
            if t.kind == "p" and t.text == ";":
                i += 1
                continue
            if t.kind == "id" and t.text == "namespace":
                j = i + 1
                parts = []
                while j < len(toks) and (toks[j].kind == "id" or toks[j].text == "::"):
                    if toks[j].kind == "id" and toks[j].text != "inline":
                        parts.append(toks[j].text)
                    j += 1
                if j < len(toks) and toks[j].text == "{":
                    if parts:
                        i = self._namespace_body(j + 1, scope + parts, anon)
                    else:
                        i = self._namespace_body(j + 1, scope, True)
                    continue
                if j < len(toks) and toks[j].text == "=":
                    k = j
                    while k < len(toks) and toks[k].text != ";":
                        k += 1
                    self._record(parts[-1], "alias", scope, anon, t.line,
                                 " ".join(x.text for x in toks[j + 1:k]))
                    i = k + 1
                    continue
            if t.kind == "id" and t.text == "extern" and i + 2 < len(toks) and toks[i + 1].kind == "str" \
                    and toks[i + 2].text == "{":
                i = self._namespace_body(i + 3, scope, anon)
                continue
            i = self._declaration(i, scope, anon)
        return i

    def _record(self, name, kind, scope, anon, line, text=""):
        self.out.names.append(Name(name, kind, tuple(scope), line, text))

    def _declaration(self, i: int, scope: list[str], anon: bool) -> int:
        """One declaration or definition at namespace scope starting at toks[i]."""
        toks = self.toks
        start = i
        head: list[Tok] = []  # tokens outside any brackets, up to '=' or a body
        is_template = False
        class_key = None
        class_name = None
        enum_scoped = False
        enum_body = None
        seen_eq = False
        seen_paren = False
        ctor_init = False
        decl_heads: list[list[Tok]] = []
        while i < len(toks):
            t = toks[i]
            if t.kind == "p" and t.text == ";":
                decl_heads.append(head)
                i += 1
                break
            if t.kind == "p" and t.text == "}":
                # stray closing brace: leave it to the namespace walker
                decl_heads.append(head)
                break
            if t.kind == "id" and t.text == "template" and not head and i + 1 < len(toks) and toks[i + 1].text == "<":
                is_template = True
                i = _skip_angles(toks, i + 1)
                continue
            if t.kind == "p" and t.text == "[" and i + 1 < len(toks) and toks[i + 1].text == "[":
                i = _skip_balanced(toks, i, "[", "]")
                continue
            if t.kind == "id" and t.text in ("__attribute__", "alignas", "__declspec", "decltype", "requires") \
                    and i + 1 < len(toks) and toks[i + 1].text == "(":
                head.append(t)
                i = _skip_balanced(toks, i + 1, "(", ")")
                continue
            if t.kind == "p" and t.text == "<" and not seen_eq:
                i = _skip_angles(toks, i)
                continue
            if t.kind == "p" and t.text == "=" and not seen_eq:
                seen_eq = True
                head.append(t)
                i += 1
                continue
            if t.kind == "p" and t.text == "," and not seen_eq and class_key is None and not seen_paren:
                decl_heads.append(head)
                head = [h for h in head if h.kind == "id" and h.text in SPECIFIERS] + \
                    [h for h in head[:1] if h.kind == "id" and h.text not in SPECIFIERS]
                i += 1
                continue
            if t.kind == "p" and t.text == "," and seen_eq and not seen_paren:
                decl_heads.append(head)
                head = [h for h in head if h.kind == "id" and h.text in SPECIFIERS]
                seen_eq = False
                i += 1
                continue
            if t.kind == "id" and t.text in CLASS_KEYS and class_key is None and not seen_eq and not seen_paren:
                class_key = t.text
                j = i + 1
                if t.text == "enum" and j < len(toks) and toks[j].text in ("class", "struct"):
                    enum_scoped = True
                    j += 1
                while j < len(toks) and toks[j].text == "[":
                    j = _skip_balanced(toks, j, "[", "]")
                if j < len(toks) and toks[j].kind == "id" and toks[j].text not in ("final",):
                    # a qualified name (struct a::B {...}) defines nothing new here
                    k = j
                    while k + 2 < len(toks) and toks[k + 1].text == "::" and toks[k + 2].kind == "id":
                        k += 2
                    if k == j:
                        class_name = toks[j]
                    else:
                        class_name = Tok("qualified", toks[k].text, toks[k].line)
                    j = k + 1
                head.append(t)
                i = j
                continue
            if t.kind == "p" and t.text == "(":
                if not seen_eq and not seen_paren:
                    seen_paren = True
                    head.append(t)
                i = _skip_balanced(toks, i, "(", ")")
                if seen_paren and not seen_eq and i < len(toks) and toks[i].text == ":":
                    ctor_init = True
                continue
            if t.kind == "p" and t.text == "[":
                head.append(t)
                i = _skip_balanced(toks, i, "[", "]")
                continue
            if t.kind == "p" and t.text == "{":
                prev = toks[i - 1] if i > start else None
                if class_key is not None and not seen_eq and not seen_paren and class_name is not None \
                        and all(h.text not in ("(",) for h in head):
                    end = _skip_balanced(toks, i, "{", "}")
                    if class_key == "enum":
                        enum_body = toks[i + 1:end - 1]
                    i = end
                    # struct X {...} x; declares x too: keep going to ';'
                    head.append(Tok("p", "{}", t.line))
                    continue
                if class_key is not None and class_name is None and not seen_eq and not seen_paren:
                    end = _skip_balanced(toks, i, "{", "}")
                    if class_key == "enum":
                        enum_body = toks[i + 1:end - 1]
                    head.append(Tok("p", "{}", t.line))
                    i = end
                    continue
                if seen_eq:
                    i = _skip_balanced(toks, i, "{", "}")
                    continue
                if ctor_init and prev is not None and (prev.kind == "id" or prev.text == ">"):
                    i = _skip_balanced(toks, i, "{", "}")
                    continue
                if seen_paren:
                    # function body: the definition ends here
                    i = _skip_balanced(toks, i, "{", "}")
                    decl_heads.append(head + [Tok("p", "body", t.line)])
                    break
                # brace initialiser of a variable
                head.append(Tok("p", "{init}", t.line))
                i = _skip_balanced(toks, i, "{", "}")
                continue
            head.append(t)
            i += 1
        else:
            decl_heads.append(head)
        if i == start:
            i += 1
        self._analyse(decl_heads, scope, anon, is_template, class_key, class_name, enum_scoped, enum_body)
        return i

    def _analyse(self, heads, scope, anon, is_template, class_key, class_name, enum_scoped, enum_body):
        if not heads or not heads[0]:
            return
        first = heads[0]
        words = [t.text for t in first]
        if words[0] == "static_assert" or words[0] == "friend":
            return
        if words[0] == "using":
            if len(words) > 2 and words[1] == "namespace":
                self.out.directives.append((tuple(scope), " ".join(words[2:])))
                return
            if len(words) > 2 and words[2] == "=":
                self._record(words[1], "alias", scope, True, first[0].line, " ".join(words[3:]))
                return
            if len(words) > 1 and words[1] == "enum":
                return
            # using a::b::c;
            last = [t for t in first if t.kind == "id"]
            if last:
                self._record(last[-1].text, "using", scope, True, first[0].line, " ".join(words[1:]))
            return
        if words[0] == "typedef":
            ids = [t for t in first if t.kind == "id" and t.text not in SPECIFIERS]
            if ids:
                self._record(ids[-1].text, "alias", scope, True, first[0].line, " ".join(words[1:]))
            return
        if words[0] == "extern" and len(words) > 1 and words[1] == "template":
            return
        if class_key is not None:
            local = anon
            if class_name is not None and class_name.kind == "id":
                is_def = any(t.text == "{}" for t in first)
                if is_def and local:
                    self._record(class_name.text, "type", scope, True, class_name.line)
            if class_key == "enum" and not enum_scoped and enum_body is not None:
                self._enumerators(enum_body, scope, anon or class_name is None)
            # variables declared after the body
            for h in heads:
                k = [x.text for x in h].index("{}") if any(x.text == "{}" for x in h) else None
                if k is not None:
                    rest = h[k + 1:]
                    if any(x.kind == "id" for x in rest):
                        self._declarator(rest, h, scope, anon, is_template, after_class=True)
            return
        for h in heads:
            self._declarator(h, heads[0], scope, anon, is_template)

    def _enumerators(self, body, scope, local):
        if not local:
            return
        expect = True
        depth = 0
        for t in body:
            if t.text in "([{":
                depth += 1
            elif t.text in ")]}":
                depth -= 1
            elif depth == 0 and t.text == ",":
                expect = True
            elif depth == 0 and expect and t.kind == "id":
                self._record(t.text, "enumerator", scope, True, t.line)
                expect = False
            elif depth == 0 and t.text == "=":
                expect = False

    def _declarator(self, head, first_head, scope, anon, is_template, after_class=False):
        if not head:
            return
        words = [t.text for t in head]
        specs = set(t.text for t in first_head if t.kind == "id" and t.text in SPECIFIERS)
        # the declarator ends at '=', '(', '[', '{init}', 'body'
        cut = len(head)
        for k, t in enumerate(head):
            if t.kind == "p" and t.text in ("=", "(", "[", "{init}", "body", ":"):
                cut = k
                break
        pre = head[:cut]
        is_function = cut < len(head) and head[cut].text == "("
        if not pre:
            return
        # operator names
        for k, t in enumerate(pre):
            if t.text == "operator":
                qualified = k > 0 and pre[k - 1].text == "::"
                if qualified:
                    return
                name = "operator" + "".join(x.text for x in head[k + 1:cut + 1])
                name = name.rstrip("(") if name != "operator(" else name
                if anon or "static" in specs:
                    self._record(name, "function", scope, True, t.line)
                return
        last = pre[-1]
        if last.kind != "id" or last.text in SPECIFIERS:
            return
        if len(pre) >= 2 and pre[-2].text == "::":
            return  # defines a member or an entity declared elsewhere
        if len(pre) >= 2 and pre[-2].text == "~":
            return
        name = last.text
        if is_function and len(pre) == 1 and _is_macro_call_name(name):
            return  # a macro call such as TEST(Suite, Case) { ... }
        if len(pre) == 1 and not after_class:
            return  # a bare call or expression, not a declaration
        kind = "function" if is_function else "variable"
        local = anon or "static" in specs
        if not local and kind == "variable" and "extern" not in specs and "inline" not in specs:
            if "constexpr" in specs:
                local = True
            elif "const" in [t.text for t in pre]:
                ws = [t.text for t in pre]
                k = len(ws) - 1 - ws[::-1].index("const")
                if not any(x in ("*", "&", "&&") for x in ws[k:]):
                    local = True
        if not local:
            return
        self._record(name, kind, scope, True, last.line)


def scan_file(path: str) -> FileScan:
    src = Path(path).read_text(encoding="utf-8", errors="replace")
    return Scanner(path, src).scan()


# ---------------------------------------------------------------- the build

@dataclass
class Target:
    name: str
    batches: list[list[str]] = field(default_factory=list)
    alone: list[str] = field(default_factory=list)
    command: str | None = None  # one compile command of the target, for --macros
    directory: str | None = None


def read_build(build: Path) -> dict[str, Target]:
    targets: dict[str, Target] = {}
    for unity in sorted(build.rglob("CMakeFiles/*.dir/Unity/unity_*_cxx.cxx"),
                        key=lambda p: (str(p.parent), int(re.search(r"unity_(\d+)_", p.name).group(1)))):
        tname = unity.parent.parent.name[:-len(".dir")]
        files = re.findall(r'#include "([^"]+)"', unity.read_text())
        targets.setdefault(tname, Target(tname)).batches.append(files)
    cc = build / "compile_commands.json"
    entries = json.loads(cc.read_text()) if cc.exists() else []
    for e in entries:
        out = e.get("output") or (re.search(r"\s-o\s+(\S+)", e["command"]) or [None, ""])[1]
        m = re.search(r"CMakeFiles/([^/ ]+)\.dir/", out)
        if not m:
            continue
        tname = m.group(1)
        t = targets.setdefault(tname, Target(tname))
        f = e["file"]
        if "/Unity/unity_" in f:
            t.command = e["command"]
            t.directory = e["directory"]
            continue
        if f.endswith(".cpp") and "/generated/" not in f and "cmake_pch" not in f:
            t.alone.append(f)
            if t.command is None:
                t.command = e["command"]
                t.directory = e["directory"]
    return targets


# --------------------------------------------------------------- macros (-E)

def _dm(command: str, directory: str, source: str) -> dict[str, str]:
    args = shlex.split(command)
    out = []
    skip = False
    for k, a in enumerate(args):
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.endswith(".cxx") or a.endswith(".cpp") or a.endswith(".c"):
            continue
        if a == args[0] and "ccache" in a:
            continue
        out.append(a)
    out += ["-E", "-dM", "-w", source]
    r = subprocess.run(out, cwd=directory, capture_output=True, text=True)
    macros = {}
    for line in r.stdout.splitlines():
        m = re.match(r"#define ([A-Za-z_]\w*)(\(.*?\))?\s?(.*)", line)
        if m:
            macros[m.group(1)] = (m.group(2) or "") + m.group(3)
    return macros


class MacroCache:
    def __init__(self, targets: dict[str, Target], jobs: int):
        self.targets = targets
        self.jobs = jobs
        self.base: dict[str, dict[str, str]] = {}
        self.extra: dict[str, dict[str, str]] = {}
        self.all: dict[str, dict[str, str]] = {}

    def fill(self, wanted: dict[str, str]):
        """wanted: file -> target name"""
        empty = Path("/tmp/unity_names_empty.cpp")
        empty.write_text("\n")
        jobs = []
        for tname in sorted(set(wanted.values())):
            t = self.targets[tname]
            if t.command and tname not in self.base:
                jobs.append(("base", tname, str(empty)))
        for f, tname in wanted.items():
            if f not in self.all and self.targets[tname].command:
                jobs.append(("file", tname, f))

        def run(job):
            kind, tname, f = job
            t = self.targets[tname]
            return job, _dm(t.command, t.directory, f)

        with ThreadPoolExecutor(self.jobs) as ex:
            results = list(ex.map(run, jobs))
        for (kind, tname, f), macros in results:
            if kind == "base":
                self.base[tname] = macros
        for (kind, tname, f), macros in results:
            if kind == "file":
                self.all[f] = macros
                base = self.base.get(tname, {})
                self.extra[f] = {k: v for k, v in macros.items() if base.get(k) != v}


# ------------------------------------------------------------------ checks

def overlap(a: tuple[str, ...], b: tuple[str, ...]) -> bool:
    n = min(len(a), len(b))
    return a[:n] == b[:n]


def within(inner: tuple[str, ...], outer: tuple[str, ...]) -> bool:
    return inner[:len(outer)] == outer


def clash(a: Name, a_scan: FileScan, b: Name, b_scan: FileScan) -> bool:
    """Whether two local names of one spelling in one translation unit can
    meet: in the same namespace, or where the file declaring the outer one
    also has code inside the inner namespace (where the inner one hides it)."""
    if a.name != b.name or same_meaning(a, b):
        return False
    if a.scope == b.scope:
        return True
    if within(b.scope, a.scope):
        outer, inner = a_scan, b.scope
    elif within(a.scope, b.scope):
        outer, inner = b_scan, a.scope
    else:
        return False
    return any(within(s, inner) for s in outer.scopes)


def looked_up(n: Name, scan: FileScan) -> bool:
    """Whether the file names `n` where unqualified lookup could find it."""
    if n.name in scan.uses:
        return True
    return n.kind in ("type", "alias", "using") and n.name in scan.scope_uses


def same_meaning(a: Name, b: Name) -> bool:
    """Two declarations of one spelling that name the same thing: identical
    macros, or aliases and using-declarations of one type or function."""
    if a.kind == "macro" or b.kind == "macro":
        return a.kind == b.kind and a.text == b.text
    aliases = ("alias", "using")
    return a.kind in aliases and b.kind in aliases and a.text.lstrip(": ") == b.text.lstrip(": ")


def rel(path: str, root: Path) -> str:
    try:
        return str(Path(path).resolve().relative_to(root))
    except ValueError:
        return path


@dataclass
class Finding:
    kind: str  # twice, use, macro
    where: str
    name: str
    detail: str
    line: int = 0  # in the later file, where known


def batch_findings(files: list[str], scans: dict[str, FileScan], root: Path,
                   macros: MacroCache | None) -> list[Finding]:
    found: list[Finding] = []
    for li, later in enumerate(files):
        ls = scans[later]
        for earlier in files[:li]:
            es = scans[earlier]
            # names defined by both
            for en in es.names:
                for ln in ls.names:
                    if clash(en, es, ln, ls):
                        found.append(Finding("twice", rel(later, root), en.name,
                                             f"{rel(earlier, root)}:{en.line} ({en.kind} in {'::'.join(en.scope) or '::'}) "
                                             f"and {rel(later, root)}:{ln.line} ({ln.kind} in {'::'.join(ln.scope) or '::'})",
                                             ln.line))
            # an earlier local name that a later file looks up without defining it
            later_defs = {n.name for n in ls.names}
            for en in es.names:
                if en.name in later_defs or not looked_up(en, ls):
                    continue
                if en.kind in ("alias", "using") and any(
                        n.name == en.name and same_meaning(n, en) for n in ls.names):
                    continue
                if any(within(s, en.scope) for s in ls.scopes if s):
                    found.append(Finding("use", rel(later, root), en.name,
                                         f"{rel(earlier, root)}:{en.line} defines {en.kind} {en.name} in "
                                         f"{'::'.join(en.scope) or '::'}; {rel(later, root)} uses the name there"))
            # macros the earlier file leaves defined
            for m in es.macros_left.values():
                if m.name in ls.tokens and m.name not in ls.macros_left and m.name not in ls.undefs:
                    found.append(Finding("macro", rel(later, root), m.name,
                                         f"{rel(earlier, root)}:{m.line} defines macro {m.name}; {rel(later, root)} uses the name"))
                elif m.name in ls.macros_left and ls.macros_left[m.name].text != m.text:
                    found.append(Finding("macro", rel(later, root), m.name,
                                         f"macro {m.name} defined differently in {rel(earlier, root)}:{m.line} and "
                                         f"{rel(later, root)}:{ls.macros_left[m.name].line}",
                                         ls.macros_left[m.name].line))
            if macros is not None:
                extra = macros.extra.get(earlier, {})
                own = macros.all.get(later, {})
                for name in sorted(extra):
                    if name in es.macros_left or name.startswith("_"):
                        continue
                    if name in ls.tokens and own.get(name) != extra[name]:
                        found.append(Finding("macro", rel(later, root), name,
                                             f"a header of {rel(earlier, root)} defines macro {name}; "
                                             f"{rel(later, root)} uses the name"))
    return found


def shared_names(f: str, others: list[str], scans: dict[str, FileScan], root: Path,
                 macros: MacroCache | None) -> list[str]:
    """What would stand in the way if f sat after, or before, any other file."""
    lines = []
    fs = scans[f]
    for n in fs.names:
        clashes = [o for o in others if any(clash(n, fs, m, scans[o]) for m in scans[o].names)]
        users = [o for o in others if o not in clashes and looked_up(n, scans[o])
                 and n.name not in {m.name for m in scans[o].names}
                 and any(within(s, n.scope) for s in scans[o].scopes if s)]
        if clashes:
            lines.append(f"  {n.name} ({n.kind}, line {n.line}) also defined in: "
                         + ", ".join(rel(o, root) for o in clashes))
        if users:
            lines.append(f"  {n.name} ({n.kind}, line {n.line}) looked up by: "
                         + ", ".join(rel(o, root) for o in users[:6]) + (" ..." if len(users) > 6 else ""))
    for m in fs.macros_left.values():
        users = [o for o in others if m.name in scans[o].tokens and m.name not in scans[o].macros_left]
        diff = [o for o in others if m.name in scans[o].macros_left and scans[o].macros_left[m.name].text != m.text]
        if users or diff:
            lines.append(f"  macro {m.name} (line {m.line}) named in: "
                         + ", ".join(rel(o, root) for o in users + diff))
    if macros is not None:
        extra = macros.extra.get(f, {})
        hit: dict[str, list[str]] = {}
        for name in extra:
            if name in fs.macros_left or name.startswith("_"):
                continue
            for o in others:
                if name in scans[o].tokens and macros.all.get(o, {}).get(name) != extra[name]:
                    hit.setdefault(name, []).append(rel(o, root))
        for name in sorted(hit):
            users = hit[name]
            lines.append(f"  header macro {name} named in: " + ", ".join(users[:6])
                         + (f" ... ({len(users)} files)" if len(users) > 6 else ""))
    for scope, ns in fs.directives:
        if ns.endswith("literals"):
            continue
        lines.append(f"  note: using namespace {ns} in {'::'.join(scope) or '::'} reaches the files after it")
    return lines


def self_test(samples: Path) -> int:
    """earlier.cpp then later.cpp as one batch: every line of later.cpp marked
    TWICE or MACRO is reported, and nothing else."""
    files = [str(samples / "earlier.cpp"), str(samples / "later.cpp")]
    scans = {f: scan_file(f) for f in files}
    lines = Path(files[1]).read_text().splitlines()
    want = {i + 1 for i, l in enumerate(lines) if re.search(r"// (TWICE|MACRO)\b", l)}
    found = batch_findings(files, scans, samples, None)
    got = {fd.line for fd in found if fd.kind in ("twice", "macro")}
    failures = [f"later.cpp:{n}: not reported: {lines[n - 1].strip()}" for n in sorted(want - got)]
    failures += [f"wrongly reported: {fd.kind}: {fd.name}: {fd.detail}" for fd in found
                 if fd.kind == "use" or fd.line not in want]
    for f in failures:
        print(f)
    print(f"self-test: {len(want)} marked lines, {len(failures)} failures")
    return 1 if failures else 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=("check", "list", "self-test"))
    ap.add_argument("build", type=Path, help="the build directory (self-test: the samples directory)")
    ap.add_argument("files", nargs="*")
    ap.add_argument("--macros", action="store_true", help="also look at macros from system headers")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--root", type=Path, default=Path(__file__).resolve().parents[2])
    a = ap.parse_args()
    root = a.root.resolve()
    if a.mode == "self-test":
        return self_test(a.build)
    targets = read_build(a.build)
    if not any(t.batches for t in targets.values()):
        print(f"{a.build}: no unity batches (configure with ORVEL_UNITY_BUILD=ON)", file=sys.stderr)
        return 2
    scans: dict[str, FileScan] = {}
    members: dict[str, list[str]] = {}
    for t in targets.values():
        members[t.name] = [f for b in t.batches for f in b] + t.alone
        for f in members[t.name]:
            if f not in scans:
                scans[f] = scan_file(f)
    macros = None
    if a.macros:
        macros = MacroCache(targets, a.jobs)
        wanted = {f: t for t, fs in members.items() for f in fs}
        macros.fill(wanted)

    if a.mode == "check":
        found = []
        for t in sorted(targets.values(), key=lambda t: t.name):
            for k, b in enumerate(t.batches):
                for fd in batch_findings(b, scans, root, macros):
                    found.append((t.name, k, fd))
        for tname, k, fd in found:
            print(f"{tname} batch {k}: {fd.kind}: {fd.name}: {fd.detail}")
        twice = sum(1 for *_, fd in found if fd.kind == "twice")
        macro = sum(1 for *_, fd in found if fd.kind == "macro")
        print(f"{sum(len(t.batches) for t in targets.values())} batches: {twice} names defined twice, "
              f"{macro} macros reaching a later file, {len(found) - twice - macro} uses to look at")
        # A use is often a local variable or a member of the same spelling:
        # it is listed for a look, the other two fail the check.
        return 1 if twice or macro else 0

    wanted = [str(Path(f).resolve()) for f in a.files]
    for t in sorted(targets.values(), key=lambda t: t.name):
        pick = t.alone if not wanted else [f for f in members[t.name] if str(Path(f).resolve()) in wanted]
        for f in pick:
            others = [o for o in members[t.name] if o != f]
            lines = shared_names(f, others, scans, root, macros)
            print(f"{t.name}: {rel(f, root)}" + ("" if lines else ": nothing shared"))
            for line in lines:
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
