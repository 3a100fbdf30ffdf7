#!/usr/bin/env python3
"""Runs the pinned-output tests (gtest suite "Pinned") and, with --write,
writes the values the build gives now in place of the pinned ones.

Each failing pinned check prints a line
    pinned-changed: <test file>: <pinned text> -> <text now>
(tests/common/pinned.h). Without --write the changes are only listed. A
pinned text is replaced only where it occurs once in its file; anything else
is listed to be done by hand. Pinned outputs that changed without meaning to
are a fault to find, not to re-record.

    tools/pinned/rerecord.py [--build build/default] [--write]

Exit status: 0 every pinned output holds (or all were written), 1 changes
listed but not written, 2 some left to do by hand.
"""
import argparse
import os
import re
import subprocess
import sys

LINE = re.compile(r"^pinned-changed: (?P<file>.+?): (?P<old>\S.*?) -> (?P<new>\S.*?)\s*$")


def parse(output):
    """The distinct (file, old, new) changes in a test run's output, in order."""
    seen, out = set(), []
    for line in output.splitlines():
        m = LINE.match(line.strip())
        if m:
            key = (m["file"], m["old"], m["new"])
            if key not in seen:
                seen.add(key)
                out.append(key)
    return out


def source_path(root, compiled):
    """The test file in root, from the path the compiler saw (absolute, or
    relative to some build folder when a compiler cache rewrote it)."""
    p = compiled.replace("\\", "/")
    i = p.rfind("/tests/")
    rel = p[i + 1:] if i >= 0 else p.lstrip("./")
    if not rel.startswith("tests/"):
        return None
    full = os.path.join(root, rel)
    return full if os.path.isfile(full) else None


def pattern(old):
    """A regex for the pinned text as the source writes it: a hex digest in
    any case, or a word table with any spacing."""
    if old.startswith("{"):
        nums = [n.strip() for n in old.strip("{}").split(",")]
        return re.compile(r"\{\s*" + r"\s*,\s*".join(re.escape(n) for n in nums) + r"\s*\}")
    if re.fullmatch(r"0x[0-9a-fA-F]+", old):
        return re.compile(r"(?<![0-9a-fA-Fx])" + re.escape(old) + r"(?![0-9a-fA-F])", re.IGNORECASE)
    return None


def rewrite(root, changes, write):
    """Applies (or only checks) each change; returns the ones left to do by hand."""
    by_hand = []
    for compiled, old, new in changes:
        path = source_path(root, compiled)
        rx = pattern(old) if path else None
        if rx is None:
            by_hand.append((compiled, old, new, "file or value form not recognised"))
            continue
        text = open(path, encoding="utf-8").read()
        hits = rx.findall(text)
        if len(hits) != 1:
            by_hand.append((compiled, old, new, f"{len(hits)} places hold the pinned text"))
            continue
        rel = os.path.relpath(path, root)
        print(f"{rel}: {old} -> {new}")
        if write:
            repl = new.lower() if new.startswith("0x") else new
            text = rx.sub(lambda m: repl, text, count=1)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    return by_hand


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build/default", help="the configured build folder")
    ap.add_argument("--write", action="store_true", help="write the new values into the test files")
    ap.add_argument("--output", help="read this saved ctest output instead of running ctest")
    ap.add_argument("--root", help="the source tree (default: the one this script is in)")
    a = ap.parse_args()
    root = a.root or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    if a.output:
        output = open(a.output, encoding="utf-8").read()
    else:
        run = subprocess.run(["ctest", "--test-dir", a.build, "-R", r"^Pinned\.", "--output-on-failure",
                              "-j", str(os.cpu_count() or 2)], capture_output=True, text=True)
        output = run.stdout + run.stderr
        if re.search(r"No tests were found", output):
            sys.exit("no pinned tests found: is the build folder configured and built?")
    changes = parse(output)
    if not changes:
        m = re.search(r"(\d+) tests? failed out of", output)
        failed = m is not None and int(m.group(1)) > 0
        print("pinned tests failed without a pinned-changed line" if failed else "every pinned output holds")
        return 1 if failed else 0
    by_hand = rewrite(root, changes, a.write)
    for compiled, old, new, why in by_hand:
        print(f"by hand ({why}): {compiled}: {old} -> {new}")
    if by_hand:
        return 2
    if not a.write:
        print("(listed only; --write writes them)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
