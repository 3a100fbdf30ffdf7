#!/usr/bin/env python3
"""The tools refuse a bad argument before they write anything: exit 2 and one line naming it."""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile


def cases(inputs):
    """(tool, arguments, words of the one line). Outputs are relative: they would land in the
    empty folder each case runs in."""
    missing = os.path.join(inputs, "no-such-folder")
    empty = os.path.join(inputs, "empty-folder")
    trials = os.path.join(inputs, "trials.txt")
    return [
        ("fingergen", ["--size", "3000x3000", "out"], "refused --size 3000x3000"),
        ("fingergen", ["--size", "0x10", "out"], "refused --size 0x10"),
        ("fingergen", ["--master", "10x10", "out"], "refused --master 10x10"),
        ("fingergen", ["--finger", "abc", "out"], "refused --finger abc"),
        ("fingergen", ["--finger", "-3", "out"], "refused --finger -3"),
        ("fingergen", ["--count", "1001", "out"], "refused --count 1001"),
        ("fingergen", ["--class", "spiral", "out"], "refused --class spiral"),
        ("fingergen", ["--bogus", "out"], "refused --bogus"),
        ("fingergen", ["out", "out2"], "refused out2"),
        ("fingergen", ["out", "--count"], "refused --count: needs a value"),
        ("fingergen", [], "refused OUTDIR"),
        ("minutiae_draw", ["--noise", "nan", "out.ppm"], "refused --noise nan"),
        ("minutiae_draw", ["--noise", "inf", "out.ppm"], "refused --noise inf"),
        ("minutiae_draw", ["--noise", "-1", "out.ppm"], "refused --noise -1"),
        ("minutiae_draw", ["--finger", "abc", "out.ppm"], "refused --finger abc"),
        ("minutiae_draw", ["--press", "2x", "out.ppm"], "refused --press 2x"),
        ("minutiae_draw", ["--size", "20", "out.ppm"], "refused --size 20"),
        ("minutiae_draw", ["--scale", "9", "out.ppm"], "refused --scale 9"),
        ("minutiae_draw", ["--pgm", missing, "out.ppm"], "refused --pgm " + missing),
        ("minutiae_draw", [], "refused OUT.ppm"),
        ("imagescores_features", ["--fingers", "abc"], "refused --fingers abc"),
        ("imagescores_features", ["--fingers", "-1"], "refused --fingers -1"),
        ("imagescores_features", ["--impressions", "1x"], "refused --impressions 1x"),
        ("imagescores_features", ["--real", missing], "refused --real " + missing),
        ("imagescores_features", ["--real", empty], "refused --real " + empty),
        ("imagescores_features", ["--fingers"], "refused --fingers: needs a value"),
        ("imagescores_features", ["--bogus"], "refused --bogus"),
        ("fpeval", ["--algi", "9", trials], "refused --algi 9"),
        ("fpeval", ["--algi-fast", "x", trials], "refused --algi-fast x"),
        ("fpeval", ["--size", "0x5", trials], "refused --size 0x5"),
        ("fpeval", ["--bogus", trials], "refused --bogus"),
        ("fpeval", [trials, trials], "refused " + trials),
        ("fpeval", [], "refused TRIALS"),
        ("calibrate", ["--target", "no_such_target"], "refused --target no_such_target"),
        ("calibrate", ["--target", "hybrid_square_xl", "--fingers", "abc"], "refused --fingers abc"),
        ("calibrate", ["--target", "hybrid_square_xl", "--jobs"], "refused --jobs: needs a value"),
        ("calibrate", ["--target", "hybrid_square_xl", "--real", missing], "refused --real " + missing),
        ("calibrate", ["--target", "hybrid_square_xl", "--real", empty], "refused --real " + empty),
        ("calibrate", ["--target", "hybrid_square_xl", "--impressions", "4", "--enrol", "4"], "refused --enrol 4"),
        ("calibrate", ["--bogus"], "refused --bogus"),
        ("calibrate", [], "refused --target"),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", action="append", required=True, help="NAME=PATH")
    ap.add_argument("--emulator", default="")
    a = ap.parse_args()
    emulator = shlex.split(a.emulator)
    tools = dict(t.split("=", 1) for t in a.tool)
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)
            print("FAIL:", what)

    with tempfile.TemporaryDirectory() as base:
        inputs = os.path.join(base, "inputs")
        os.makedirs(os.path.join(inputs, "empty-folder"))
        with open(os.path.join(inputs, "trials.txt"), "w") as f:
            f.write("E 1 missing.pgm\n")
        for tool, args, words in cases(inputs):
            what = f"{tool} {' '.join(args)}"
            cwd = tempfile.mkdtemp(dir=base)
            p = subprocess.run(emulator + [tools[tool]] + args, cwd=cwd, capture_output=True, text=True,
                               timeout=120)
            lines = p.stderr.strip().splitlines()
            check(p.returncode == 2, f"{what}: exit {p.returncode}, expected 2")
            check(len(lines) == 1 and words in lines[0], f"{what}: expected one line with {words!r}: {p.stderr!r}")
            check(p.stdout == "", f"{what}: wrote to standard output: {p.stdout[:200]!r}")
            check(os.listdir(cwd) == [], f"{what}: wrote {os.listdir(cwd)}")

        # The usage names every target, the keypoint ones too.
        p = subprocess.run(emulator + [tools["calibrate"], "--help"], capture_output=True, text=True, timeout=120)
        check(p.returncode == 0 and "tavro_square_xs" in p.stderr and "hybrid_square_xl" in p.stderr,
              f"calibrate --help: exit {p.returncode}, targets {p.stderr[-300:]!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
