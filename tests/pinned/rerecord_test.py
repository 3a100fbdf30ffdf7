#!/usr/bin/env python3
"""The re-record tool on a small source tree: it writes a changed digest and a
changed word table in place, whatever the path form the compiler saw, and
leaves a pinned text that occurs twice to be done by hand."""
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]

SOURCE = """TEST(Pinned, A) {
    FX_EXPECT_PINNED_DIGEST(0x00AB12CD34EF5678ull, digest());
    const uint16_t words[3] = { 27047,18,  -4 };
    const int twice[2] = {1, 2}, again[2] = {1, 2};
    const uint64_t near = 0x00ab12cd34ef56789ull;  // a longer literal is another value
}
"""


def run(root, output, write):
    out = os.path.join(root, "ctest.out")
    with open(out, "w") as f:
        f.write(output)
    args = [sys.executable, TOOL, "--root", root, "--output", out] + (["--write"] if write else [])
    return subprocess.run(args, capture_output=True, text=True)


def main():
    fails = []
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "tests", "x"))
        path = os.path.join(root, "tests", "x", "a_test.cpp")
        with open(path, "w") as f:
            f.write(SOURCE)
        output = "\n".join([
            "Value of: ::fxpin::digest(...)",
            "pinned-changed: /elsewhere/repo/tests/x/a_test.cpp: 0x00ab12cd34ef5678 -> 0x00ab12cd34ef0000",
            "pinned-changed: ../../../tests/x/a_test.cpp: {27047, 18, -4} -> {27047, 19, -4}",
            "pinned-changed: ../../../tests/x/a_test.cpp: {27047, 18, -4} -> {27047, 19, -4}",
            "pinned-changed: tests/x/a_test.cpp: {1, 2} -> {1, 3}",
        ])
        listed = run(root, output, False)
        if listed.returncode != 2 or open(path).read() != SOURCE:
            fails.append(f"listing changed the file or exit {listed.returncode}: {listed.stdout}")
        written = run(root, output, True)
        text = open(path).read()
        want = (SOURCE.replace("0x00AB12CD34EF5678ull", "0x00ab12cd34ef0000ull")
                .replace("{ 27047,18,  -4 }", "{27047, 19, -4}"))
        if text != want:
            fails.append("written file:\n" + text)
        if written.returncode != 2 or "by hand (2 places" not in written.stdout:
            fails.append(f"the twice-held table is not left by hand: {written.returncode} {written.stdout}")
        held = run(root, "100% tests passed, 0 tests failed out of 9\n", True)
        if held.returncode != 0 or "every pinned output holds" not in held.stdout:
            fails.append(f"a clean run: {held.returncode} {held.stdout}")
    for f in fails:
        print("FAIL:", f)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
