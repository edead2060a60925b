#!/usr/bin/env python3
"""Keeps awaited values out of the places where g++ 12 miscompiles them.

g++ 12's coroutine lowering can resume into garbage when the result of a
`co_await` is used directly as the condition of `if`, `switch`, `while` or
`for`, or as an unnamed temporary inside a larger expression (a call's
argument, an operand of `!`, `==`, `&&`, ...). Every awaited value must first be
stored in a named variable. The allowed forms are:

    co_await e;                     auto v = co_await e;
    v = co_await e;                 co_return co_await e;
    (void)co_await e;               if (auto v = co_await e; v) ...

Usage: co_await_use.py <dir-or-file>...   Prints every offending use and exits 1.
       co_await_use.py --self-test <samples-dir>   Checks the checker: every line of
       flagged.cpp marked "// FLAG" is reported, and nothing in allowed.cpp.
"""
import os
import re
import sys

# Uses allowed as they are, by (file relative to the checked folder, line
# text). None today; an entry needs a reason beside it.
KNOWN: set = set()

OPEN = "([{"
CLOSE = ")]}"
CONDITION_KEYWORDS = ("if", "switch", "while", "for")
BINARY = re.compile(r"^(==|!=|<=|>=|&&|\|\||<<|>>|[-+*/%<>|^?,]|and\b|or\b)")


def blank(text):
    """Comments, string and character literals become spaces (line ends kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2 : j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def enclosing(text, pos):
    """Open brackets around `pos`, innermost last, as (index, char)."""
    stack = []
    for i in range(pos):
        c = text[i]
        if c in OPEN:
            stack.append((i, c))
        elif c in CLOSE and stack:
            stack.pop()
    return stack


def keyword_before(text, paren):
    """The word before an opening parenthesis (skipping `constexpr`)."""
    head = text[:paren].rstrip()
    m = re.search(r"(\w+)$", head)
    if not m:
        return ""
    word = m.group(1)
    if word == "constexpr":
        m2 = re.search(r"(\w+)\s+constexpr$", head)
        return m2.group(1) if m2 else word
    return word


def matching(text, open_at):
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] in OPEN:
            depth += 1
        elif text[i] in CLOSE:
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def operand_end(text, start):
    """End of the operand of a `co_await` that starts at `start`."""
    i, n = start, len(text)
    while i < n and text[i].isspace():
        i += 1
    # Prefix operators and nested awaits bind to the operand.
    while True:
        m = re.match(r"(co_await\b|[*&!~-](?![=&])|::)\s*", text[i:])
        if not m:
            break
        i += m.end()
    while i < n:
        m = re.match(r"\s*(\w+|::|\.|->)", text[i:])
        if m:
            i += m.end()
            continue
        j = i
        while j < n and text[j].isspace():
            j += 1
        if j < n and text[j] in "([{":
            i = matching(text, j) + 1
            continue
        # Template arguments right after a name: name<...>( or name<...>::
        if j < n and text[j] == "<" and j == i and re.search(r"\w$", text[:i]):
            depth, k = 0, j
            while k < n:
                if text[k] == "<":
                    depth += 1
                elif text[k] == ">":
                    depth -= 1
                    if depth == 0:
                        break
                elif text[k] in ";{}":
                    k = n
                    break
                k += 1
            if k < n and re.match(r"\s*(\(|::|\{)", text[k + 1 :]):
                i = k + 1
                continue
        break
    return i


STATEMENT_PREFIX = re.compile(
    r"^(?:co_return|\(void\)|"
    r"(?:[\w:<>,&*\s]+?\s*[&*\s]\s*|auto\s*&{0,2}\s*)(?:\w+|\[[\w\s,]+\])\s*=(?!=)|"  # declaration
    r"[\w.\->\[\]*:]+\s*=(?!=))?\s*$"  # assignment to a name or member
)
DECLARATION_PREFIX = re.compile(
    r"^(?:[\w:<>,&*\s]+?\s*[&*\s]\s*|auto\s*&{0,2}\s*)(?:\w+|\[[\w\s,]+\])\s*=(?!=)\s*$"
)


def statement_start(text, pos, floor):
    """Start of the statement (or condition segment) holding `pos`."""
    i = pos - 1
    while i > floor:
        c = text[i]
        if c in ";{}":
            return i + 1
        if c == ":" and text[i - 1] != ":" and text[i + 1 : i + 2] != ":":
            # a label or `case X:`; a ternary's colon is caught later
            return i + 1
        if c in CLOSE:
            close = i
            depth = 0
            while i > floor:
                if text[i] in CLOSE:
                    depth += 1
                elif text[i] in OPEN:
                    depth -= 1
                    if depth == 0:
                        break
                i -= 1
            # `if (c) co_await e;`: the statement starts after the condition.
            if text[i] == "(" and keyword_before(text, i) in CONDITION_KEYWORDS:
                return close + 1
        i -= 1
    return floor + 1


def check(text):
    code = blank(text)
    problems = []
    for m in re.finditer(r"\bco_await\b", code):
        at = m.start()
        stack = enclosing(code, at)
        inner = stack[-1] if stack else (-1, "{")
        # A co_await directly after another co_await is part of one operand.
        if re.search(r"\bco_await\s*$", code[:at]):
            continue
        # Asks the coroutine for its executor or state: nothing is suspended.
        if re.match(r"co_await\s+(?:boost::)?asio::this_coro::", code[at:]):
            continue
        conditions = [
            s for s in stack if s[1] == "(" and keyword_before(code, s[0]) in CONDITION_KEYWORDS
        ]
        # Within the innermost statement: a lambda's body starts afresh.
        blocks = [s for s in stack if s[1] == "{"]
        if blocks:
            conditions = [s for s in conditions if s[0] > blocks[-1][0]]
        end = operand_end(code, m.end())
        tail = code[end:].lstrip()
        if conditions:
            cond = conditions[-1]
            ok = False
            if inner == cond:
                start = statement_start(code, at, cond[0])
                seg_end = code.find(";", end)
                close = matching(code, cond[0])
                in_init = 0 <= seg_end < close
                ok = (
                    in_init
                    and DECLARATION_PREFIX.match(code[start:at].strip())
                    and tail.startswith(";")
                )
            if not ok:
                problems.append((at, "awaited value used in a condition"))
            continue
        if inner[1] in "([":
            # A call's argument or a bracketed sub-expression.
            problems.append((at, "awaited value used as an unnamed temporary"))
            continue
        start = statement_start(code, at, inner[0])
        prefix = re.sub(r"^(?:else\b|do\b)", "", code[start:at].strip()).strip()
        if not STATEMENT_PREFIX.match(prefix) or BINARY.match(tail) or (
            not tail.startswith(";") and not tail.startswith("}")
        ):
            problems.append((at, "awaited value used as an unnamed temporary"))
    return problems


def files(args):
    for a in args:
        if os.path.isfile(a):
            yield a
            continue
        for root, _, names in os.walk(a):
            for name in sorted(names):
                if name.endswith((".cpp", ".hpp", ".h", ".cc", ".ipp")):
                    yield os.path.join(root, name)


def self_test(samples):
    failures = []
    flagged = os.path.join(samples, "flagged.cpp")
    with open(flagged, encoding="utf-8") as f:
        text = f.read()
    lines = text.splitlines()
    want = {i + 1 for i, l in enumerate(lines) if l.rstrip().endswith("// FLAG")}
    got = {text.count("\n", 0, at) + 1 for at, _ in check(text)}
    # A use split over lines is reported where its co_await stands; the
    # marker sits on the line that holds the keyword or its operand's end.
    for line in sorted(want):
        if not any(abs(line - g) <= 1 for g in got):
            failures.append(f"{flagged}:{line}: not reported: {lines[line - 1].strip()}")
    if len(got) != len(want):
        failures.append(f"{flagged}: {len(got)} reports for {len(want)} marked lines")
    allowed = os.path.join(samples, "allowed.cpp")
    with open(allowed, encoding="utf-8") as f:
        text = f.read()
    for at, why in check(text):
        line = text.count("\n", 0, at) + 1
        failures.append(f"{allowed}:{line}: wrongly reported ({why})")
    for f in failures:
        print(f)
    return 1 if failures else 0


def report(path, rel):
    """Prints the offending uses in one file; gives their number."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    lines = text.splitlines()
    found = 0
    for at, why in check(text):
        line = text.count("\n", 0, at) + 1
        snippet = lines[line - 1].strip()
        if (rel, snippet) in KNOWN:
            continue
        print(f"{path}:{line}: {why}: {snippet}")
        found += 1
    return found


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(argv[2])
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = 0
    for top in argv[1:]:
        for path in files([top]):
            found += report(path, os.path.relpath(path, top) if os.path.isdir(top) else path)
    if found:
        print(f"{found} co_await use(s) need the value stored in a named variable first",
              file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
