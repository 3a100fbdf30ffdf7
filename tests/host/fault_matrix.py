#!/usr/bin/env python3
"""Every factory test of one simulated chip under every fault the simulator offers, with and
without a finger on the sensor: the verdicts a station would record, against the table below."""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

TESTS = ["spi_test", "reset_test", "interrupt_test", "interrupt_binary_test",
         "deadpixel_test", "finger_detect", "bubble_test", "X_test"]

# Codes of the eight tests in the order above: without a finger, then with one. None: that
# combination is not a run (the second finger needs a first). The same on every chip but for
# CHIP_VERDICTS.
NO_FINGER = (-3, -1, -9)  # finger_detect, bubble_test, X_test with nothing to capture
DOWN = (-1,) * 8          # no sensor to bring up
VERDICTS = {
    "none":             ((0, 0, 0, 0, 0) + NO_FINGER, (0, 0, 0, 0, 0, 0, 0, 0)),
    "spi-broken":       ((-2, 0, 0, 0, 0) + NO_FINGER, (-2, 0, 0, 0, 0, 0, 0, 0)),
    "no-device":        (DOWN, DOWN),
    "dead":             (DOWN, DOWN),
    "id-zero":          (DOWN, DOWN),
    "id-garbage":       (DOWN, DOWN),
    # Nothing the library writes takes: no mode, no interrupt, no frame.
    "writes-ignored":   ((0, -6, -7, -7, -1) + NO_FINGER, (0, -6, -7, -7, -1) + NO_FINGER),
    "reset-no-restore": ((0, -6, 0, 0, 0) + NO_FINGER, (0, -6, 0, 0, 0, 0, 0, 0)),
    "no-irq":           ((0, 0, -7, -7, 0) + NO_FINGER, (0, 0, -7, -7, 0, 0, 0, 0)),
    "irq-in-quiet":     ((0, 0, -7, 0, 0) + NO_FINGER, (0, 0, -7, 0, 0, 0, 0, 0)),
    "irq-levels-close": ((0, 0, 0, -7, 0) + NO_FINGER, (0, 0, 0, -7, 0, 0, 0, 0)),
    "irq-user-space":   ((0, 0, -7, -7, 0) + NO_FINGER, (0, 0, -7, -7, 0, 0, 0, 0)),
    # The interrupt test takes any event in its firing window; only the binary test needs a real one.
    "irq-forged":       ((0, 0, 0, -7, 0) + NO_FINGER, (0, 0, 0, -7, 0, 0, 0, 0)),
    "stuck-pixels":     ((0, 0, 0, 0, -4) + NO_FINGER, (0, 0, 0, 0, -4, 0, 0, 0)),
    # Under a finger the dead-pixel test judges each pixel alone and cannot see a bad line.
    "bad-line":         ((0, 0, 0, 0, -4) + NO_FINGER, (0, 0, 0, 0, 0, 0, 0, 0)),
    # Something dark on the sensor, but no finger the capture tests would accept.
    "finger":           ((0, 0, 0, 0, 0) + NO_FINGER, (0, 0, 0, 0, 0, 0, 0, 0)),
    "never-ready":      ((0, 0, 0, 0, -1) + NO_FINGER, (0, 0, 0, 0, -1) + NO_FINGER),
    "bubble":           ((0, 0, 0, 0, 0) + NO_FINGER, (0, 0, 0, 0, 0, 0, -5, 0)),
    "wrong-finger":     (None, (0, 0, 0, 0, 0, 0, 0, 0)),
}

# Where a chip differs: (chip, fault, with a finger) -> codes.
CHIP_VERDICTS = {
    # Its chip id includes the auxiliary id, read behind a bank-register write: with writes
    # ignored no parameter file matches and nothing comes up.
    ("sim88112", "writes-ignored", 0): DOWN,
    ("sim88112", "writes-ignored", 1): DOWN,
    # The scene's striped stand-in for a finger passes these chips' finger check. sim128109's
    # enrolment cannot use it; sim118110's enrols it, but the chain does not take even the
    # frame it enrolled last for a finger.
    ("sim118110", "finger", 0): (0, 0, 0, 0, 0, 0, -5, -8),
    ("sim128109", "finger", 0): (0, 0, 0, 0, 0, 0, -1, -9),
}

# Dead points the verdict reports: an exact count, "some" (more than none), or None when the
# test reached no verdict and so counted nothing. Faults not listed count none.
STUCK = 12  # the simulator's stuck-pixels fault
DEAD_POINTS = {
    "stuck-pixels": (STUCK, STUCK),
    "bad-line": ("some", 0),
    "no-device": (None, None), "dead": (None, None), "id-zero": (None, None), "id-garbage": (None, None),
    "writes-ignored": (None, None), "never-ready": (None, None),
}

VERDICT = re.compile(r"^(\S+) +(-?\d+)  (PASS|FAIL)  (.*)$")
DEAD = re.compile(r"\(dead points (-?\d+)\)")


def help_list(host, label):
    out = subprocess.run(host + ["--help"], capture_output=True, text=True, timeout=60).stdout
    for line in out.splitlines():
        if line.startswith(label + ":"):
            return line.split(":", 1)[1].split()
    return []


def run_one(host, config, log, chip, fault, finger):
    args = ["--root", config, "--log", log, "--chip", chip]
    if fault != "none":
        args += ["--fault", fault]
    if finger:
        args += ["--finger", "3"]
    p = subprocess.run(host + args + ["run"], capture_output=True, text=True, timeout=300)
    codes, dead = {}, None
    for line in p.stdout.splitlines():
        m = VERDICT.match(line)
        if m:
            codes[m.group(1)] = int(m.group(2))
            if m.group(1) == "deadpixel_test":
                d = DEAD.search(m.group(4))
                dead = int(d.group(1)) if d else None
    return p.returncode, tuple(codes.get(t) for t in TESTS), dead


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--config", required=True)
    ap.add_argument("--chip", required=True)
    ap.add_argument("--emulator", default="")
    a = ap.parse_args()
    host = shlex.split(a.emulator) + [a.host]

    failures = []
    chips = help_list(host, "Simulated chips")
    if a.chip not in chips:
        failures.append(f"{a.chip} is not among the host's chips {chips}")
    # A fault the table does not know, or one the host no longer offers, is a gap in the matrix.
    offered = set(help_list(host, "Faults")) | {"none"}
    if offered != set(VERDICTS):
        failures.append(f"faults without verdicts: {sorted(offered - set(VERDICTS))}, "
                        f"verdicts without a fault: {sorted(set(VERDICTS) - offered)}")
    with tempfile.TemporaryDirectory() as base:
        log = os.path.join(base, "host.log")
        for fault, rows in VERDICTS.items():
            if fault not in offered:
                continue
            for finger, want in enumerate(rows):
                if want is None:
                    continue
                want = CHIP_VERDICTS.get((a.chip, fault, finger), want)
                what = f"{a.chip} {fault} {'with' if finger else 'without'} a finger"
                rc, got, dead = run_one(host, a.config, log, a.chip, fault, finger)
                want_rc = 1 if any(want) else 0
                if got != want or rc != want_rc:
                    failures.append(f"{what}: codes {got} exit {rc}, expected {want} exit {want_rc}")
                want_dead = DEAD_POINTS.get(fault, (0, 0))[finger]
                ok = dead is not None and dead > 0 if want_dead == "some" else dead == want_dead
                if not ok:
                    failures.append(f"{what}: dead points {dead}, expected {want_dead}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
