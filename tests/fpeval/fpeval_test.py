#!/usr/bin/env python3
"""fpeval end to end on generated fingers, its refusals, and the error rates the trial helper computes."""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

LINE = re.compile(r"^(\S+) (\S+) (0|100) ([01]) (\d+\.\d\d|-)$")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def write_pgm(path, w, h, seed=1):
    px = bytes((x * 7 + y * 13 + seed * 31) & 255 for y in range(h) for x in range(w))
    with open(path, "wb") as f:
        f.write(b"P5\n# a comment\n%d %d\n255\n" % (w, h) + px)


def score_cases(helper):
    sys.dont_write_bytecode = True  # keep the source tree clean
    sys.path.insert(0, os.path.dirname(os.path.abspath(helper)))
    import fpeval_trials as mod
    # (verification lines, FRR at FAR 0, EER)
    cases = [
        ("a.1 a 100 1 2.00\na.1 b 0 0 2.00\nb.1 b 100 1 2.00\nb.1 a 0 0 2.00\n", 0.0, 0.0),
        # one genuine rejected of 2, one impostor accepted of 4: the hull crosses at 0.4
        ("a.1 a 100 1 1.00\nb.1 b 0 0 1.00\na.1 b 100 1 1.00\nb.1 a 0 0 1.00\nc.1 a 0 0 1.00\nc.1 b 0 0 1.00\n",
         1.0, 0.4),
        # a genuine probe of a finger that failed to enrol is a rejection
        ("a.1 a 100 1 1.00\nb.1 b 0 0 -\na.1 b 0 0 -\nb.1 a 0 0 1.00\n", 0.5, 0.5),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for i, (text, frr0, eer) in enumerate(cases):
            path = os.path.join(tmp, f"out{i}.txt")
            with open(path, "w") as f:
                f.write("# fpeval frame 96x96 algi 0 algi-fast 0\n" + text + "# fingers 2, enrolled 2\n")
            got = mod.error_rates(mod.read_results(path))
            check(abs(got[0] - frr0) < 1e-9 and abs(got[1] - eer) < 1e-9,
                  f"score case {i}: FRR at FAR 0 and EER {got}, expected {(frr0, eer)}")


def run(cmd, timeout=900):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def end_to_end(fpeval, fingergen, helper, tmp):
    gen = os.path.join(tmp, "gen")
    # The 160x160 window of adapter index 1: there a generated finger's presses verify, so the
    # accept count below checks the decisions rather than the accuracy of a small window.
    rc, out, err = run([sys.executable, helper, "generated", "--fingergen", fingergen, "--size", "160x160",
                        "--fingers", "3", gen])
    check(rc == 0, f"trial maker: {rc} {err}")
    trials = os.path.join(gen, "trials.txt")
    with open(trials) as f:
        steps = [l.split() for l in f if l.strip()]
    vsteps = [s for s in steps if s[0] == "V"]
    check(sum(s[0] == "E" for s in steps) == 15 and len(vsteps) == 27, f"trial file: {len(steps)} steps")

    rc, out, err = run(fpeval + ["--algi", "1", "--algi-fast", "1", trials])
    check(rc == 0, f"fpeval on generated fingers: {rc} {err}")
    lines = out.splitlines()
    results = [LINE.match(l) for l in lines if not l.startswith("#")]
    check(all(results), f"verification lines: {[l for l in lines if not l.startswith('#')][:3]}")
    check([(m.group(1), m.group(2)) for m in results if m] == [(s[1], s[3]) for s in vsteps],
          "one line per verification, in trial order")
    check(all(m.group(3) == ("100" if m.group(4) == "1" else "0") for m in results if m),
          "accepted follows the similarity")
    check("# fingers 3, enrolled 3, failures to enrol 0" in lines, f"enrolment summary: {lines[-7:]}")
    check(any(l.startswith("# time per enrolment frame: 15, mean ") for l in lines), "enrolment frame times")
    check(any(l.startswith("# time per verification: 27, mean ") and "95th percentile" in l for l in lines),
          "verification times")
    genuine = [m for m in results if m and m.group(1).rpartition(".")[0] == m.group(2)]
    check(sum(m.group(4) == "1" for m in genuine) >= 5, f"genuine probes accepted: {[m.group(0) for m in genuine]}")

    res = os.path.join(tmp, "gen.out")
    with open(res, "w") as f:
        f.write(out)
    rc, sout, err = run([sys.executable, helper, "score", res])
    check(rc == 0 and "genuine 9, impostor 18" in sout and "EER: " in sout, f"score: {rc} {sout} {err}")


def refusals(fpeval, tmp):
    d = os.path.join(tmp, "bad")
    os.makedirs(d)
    write_pgm(os.path.join(d, "a.pgm"), 96, 96)
    write_pgm(os.path.join(d, "b.pgm"), 96, 96, seed=2)
    write_pgm(os.path.join(d, "small.pgm"), 64, 64)
    with open(os.path.join(d, "p2.pgm"), "w") as f:
        f.write("P2\n2 2\n255\n0 0 0 0\n")
    with open(os.path.join(d, "deep.pgm"), "wb") as f:
        f.write(b"P5\n2 2\n65535\n" + bytes(8))
    # (extra arguments, trial text, message)
    cases = [
        ([], "E x a.pgm\nE x small.pgm\n", r"small\.pgm is 64x64, but the frame is 96x96; refused"),
        (["--size", "160x160"], "E x a.pgm\n", r"a\.pgm is 96x96, but the frame is 160x160; refused"),
        ([], "E x a.pgm\nX y a.pgm\n", r"trials\.txt:2: expected 'E FINGER IMAGE' or 'V PROBE IMAGE FINGER'"),
        ([], "E x a.pgm\nV p b.pgm y\n", r"trials\.txt:2: finger y has no enrolment frames"),
        ([], "E x a.pgm\nV p b.pgm x\nE x b.pgm\n", r"trials\.txt:3: finger x was enrolled already"),
        ([], "E x p2.pgm\n", r"not a binary PGM"),
        ([], "E x deep.pgm\n", r"not 8-bit"),
        ([], "E x missing.pgm\n", r"missing\.pgm: cannot open"),
        (["--algi", "8"], "E x a.pgm\n", r"refused --algi 8"),
    ]
    for args, text, message in cases:
        trials = os.path.join(d, "trials.txt")
        with open(trials, "w") as f:
            f.write(text)
        rc, out, err = run(fpeval + args + [trials])
        check(rc == 2 and re.search(message, err), f"{text!r} {args}: {rc} {err.strip()}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fpeval", required=True)
    ap.add_argument("--fingergen", required=True)
    ap.add_argument("--helper", required=True)
    ap.add_argument("--emulator", default="")
    a = ap.parse_args()
    emu = shlex.split(a.emulator)
    fpeval = emu + [a.fpeval]
    fingergen = shlex.join(emu + [a.fingergen])
    score_cases(a.helper)
    with tempfile.TemporaryDirectory() as tmp:
        refusals(fpeval, tmp)
        end_to_end(fpeval, fingergen, a.helper, tmp)
    print("failures:", len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
