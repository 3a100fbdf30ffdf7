#!/usr/bin/env python3
"""fpeval end to end on generated fingers, its refusals, and the error rates the trial helper computes."""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

LINE = re.compile(r"^(\S+) (\S+) (-1|\d+) ([01]) (\d+\.\d\d|-)$")
DECISION_SCORE = 17 * 256  # VerifyExpand's default level on the similarity scale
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
        # one genuine rejected of 2, one impostor accepted of 4: closest above 0 (FAR 1/4, FRR 1/2)
        ("a.1 a 100 1 1.00\nb.1 b 0 0 1.00\na.1 b 100 1 1.00\nb.1 a 0 0 1.00\nc.1 a 0 0 1.00\nc.1 b 0 0 1.00\n",
         1.0, 0.375),
        # most trials tied at 0: FAR 1/10 and FRR 1/3 above 0 give the mean, not the 0.27 at which a
        # line from accepting everything would cross
        ("".join(f"p.{k} a 0 0 1.00\n" for k in range(9)) + "q.1 a 200 0 1.00\n"
         "a.1 a 0 0 1.00\na.2 a 300 0 1.00\na.3 a 400 0 1.00\n", 1 / 3, (0.1 + 1 / 3) / 2),
        # a genuine probe of a finger that failed to enrol is a rejection; an impostor trial against
        # it never ran and is no trial (with it, FAR and FRR would meet at 0.5 above -1)
        ("a.1 a 100 1 1.00\nb.1 b 0 0 -\na.1 b 0 0 -\nb.1 a 0 0 1.00\n", 0.5, 0.75),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for i, (text, frr0, eer) in enumerate(cases):
            path = os.path.join(tmp, f"out{i}.txt")
            with open(path, "w") as f:
                f.write("# fpeval frame 96x96 algi 0 algi-fast 0\n" + text + "# fingers 2, enrolled 2\n")
            got = mod.error_rates(mod.read_results(path))
            check(abs(got[0] - frr0) < 1e-9 and abs(got[1] - eer) < 1e-9,
                  f"score case {i}: FRR at FAR 0 and EER {got}, expected {(frr0, eer)}")
    level_cases(mod)


def level_cases(mod):
    """Decision rates come from the adapter's answer, level rates from the similarity (strictly above
    the level's score); sets are told apart by the finger's name and the synthetic one kept apart."""
    lines = [
        # genuine: one accepted, one rejected although its similarity is high
        "c-DB1_B-1.6 c-DB1_B-1 5000 1 1.00", "c-DB1_B-2.6 c-DB1_B-2 4000 0 1.00",
        # impostors: at exactly level 6's score (not accepted there), just above it, above level 10
        "c-DB1_B-1.6 c-DB1_B-2 1536 0 1.00", "c-DB1_B-2.6 c-DB1_B-1 1537 0 1.00",
        "c-DB2_B-1.6 c-DB2_B-2 2561 1 1.00", "c-DB2_B-1.6 c-DB2_B-1 3000 1 1.00",
        "c-DB4_B-1.6 c-DB4_B-2 6000 1 1.00", "c-DB4_B-1.6 c-DB4_B-1 6000 1 1.00",
    ]
    results = mod.parse_lines("\n".join(lines))
    real = [r for title, rs in mod.groups(results) if title == "real sets" for r in rs]
    check(len(real) == 6 and all(not mod.is_synthetic(r[0]) for r in real), f"real sets group: {real}")
    fg = mod.figures(real)
    check((fg["genuine"], fg["impostor"], fg["false_rej"], fg["false_acc"]) == (3, 3, 1, 1),
          f"decision counts {fg}")
    check([fg["level_fa"][lv] for lv in (6, 7, 10, 11)] == [2, 1, 1, 0], f"false accepts by level {fg['level_fa']}")
    check(mod.far_cell(2, 3, 6) == "2/3 = 66.7", f"level cell {mod.far_cell(2, 3, 6)}")
    titles = [t for t, _ in mod.groups(results)]
    check(titles == ["real sets", "c-DB1_B", "c-DB2_B", "c-DB4_B"], f"groups {titles}")


def write_png(path, w, h, px):
    """8-bit greyscale PNG, rows alternating filter types 0 and 2 (up)."""
    import struct
    import zlib
    raw = bytearray()
    for y in range(h):
        row = px[y * w:(y + 1) * w]
        if y % 2:
            raw += bytes([2]) + bytes((row[x] - px[(y - 1) * w + x]) & 255 for x in range(w))
        else:
            raw += bytes([0]) + row
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


def crop_cases(helper, tmp):
    """Crops are W wide and H high from the image centre, of the chosen fingers only."""
    data = os.path.join(tmp, "coll")
    os.makedirs(os.path.join(data, "DB1_B"))
    w, h = 12, 9
    for finger in (101, 106, 107):
        for k in range(1, 9):
            px = bytes((x * 16 + y + finger + k) & 255 for y in range(h) for x in range(w))
            write_png(os.path.join(data, "DB1_B", f"{finger}_{k}.png"), w, h, px)
    out = os.path.join(tmp, "crops")
    rc, sout, err = run([sys.executable, helper, "crops", "--data", data, "--size", "4x6", out])
    check(rc == 0, f"crops: {rc} {err}")
    with open(os.path.join(out, "coll-DB1_B", "106_7.pgm"), "rb") as f:
        got = f.read()
    x0, y0 = (w - 4) // 2, (h - 6) // 2
    want = bytes((x * 16 + y + 106 + 7) & 255 for y in range(y0, y0 + 6) for x in range(x0, x0 + 4))
    check(got == b"P5\n4 6\n255\n" + want, f"crop of 106_7: {got[:20]!r}")
    with open(os.path.join(out, "trials.txt")) as f:
        steps = [l.split() for l in f if l.strip()]
    fingers = sorted({st[1] for st in steps if st[0] == "E"})
    check(fingers == ["coll-DB1_B-106", "coll-DB1_B-107"], f"check fingers only: {fingers}")
    probes = [st for st in steps if st[0] == "V"]
    check(len(probes) == 2 * 3 * 2 and probes[0][1] == "coll-DB1_B-106.6" and probes[0][3] == "coll-DB1_B-106",
          f"probes: {probes[:2]}")
    rc, sout, err = run([sys.executable, helper, "crops", "--data", data, "--size", "13x6", out])
    check(rc == 2 and "larger than the image" in err, f"crop larger than the image: {rc} {err}")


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
    check(all(0 <= int(m.group(3)) <= 6912 for m in results if m), "similarities on the level scale")
    check(all((m.group(4) == "1") == (int(m.group(3)) > DECISION_SCORE) for m in results if m),
          "the decision is the similarity above the default level")
    check("# similarity at QV_FAR_Inf, decision at level 17: 0 disagree with similarity > 4352, "
          "0 similarities failed" in lines, f"similarity summary: {lines[-7:]}")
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
    check(rc == 0 and "genuine 9, impostor 18" in sout and "on the similarity: EER " in sout,
          f"score: {rc} {sout} {err}")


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
        # a window too small for index 1's tables: the report counts it as refused
        (["--algi", "1", "--algi-fast", "1"], "E x a.pgm\n", r"TXALGADPATER_Init refused the settings"),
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
        crop_cases(a.helper, tmp)
        end_to_end(fpeval, fingergen, a.helper, tmp)
    print("failures:", len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
