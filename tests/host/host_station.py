#!/usr/bin/env python3
"""fixturehost as a test station sees it: set-up errors, the verdict table, the JSON report."""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

VERDICT = re.compile(r"^\S+ +-?\d+  (PASS|FAIL)  \S.*$")
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed$")
CHIP_DIR = "etc/tarnex/sysparms/sim6410"
CLEAN_TESTS = ["spi_test", "reset_test", "interrupt_test", "interrupt_binary_test", "deadpixel_test"]

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(cmd, args):
    p = subprocess.run(cmd + args, capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def make_root(base, config, name, mutate=None):
    root = os.path.join(base, name)
    shutil.copytree(config, root, ignore=shutil.ignore_patterns("data"))
    if mutate:
        mutate(root)
    return root


def setup_cases(base, config):
    param = os.path.join(CHIP_DIR, "tarnex_param.xml")
    cfg = os.path.join(CHIP_DIR, "tarnex_config.xml")

    def remove(rel):
        return lambda r: os.remove(os.path.join(r, rel))

    def directory(rel):
        def f(r):
            os.remove(os.path.join(r, rel))
            os.mkdir(os.path.join(r, rel))
        return f

    def truncate(rel, n):
        def f(r):
            p = os.path.join(r, rel)
            with open(p, "rb") as src:
                data = src.read()[:n]
            with open(p, "wb") as dst:
                dst.write(data)
        return f

    def no_parameters(rel):
        def f(r):
            with open(os.path.join(r, rel), "w") as dst:
                dst.write('<?xml version="1.0" encoding="UTF-8"?>\n<device/>\n')
        return f

    plain_file = os.path.join(base, "plain-file")
    open(plain_file, "w").close()
    yield "missing root", os.path.join(base, "no-such-root"), os.path.join(base, "no-such-root"), "does not exist"
    yield "root is a file", plain_file, plain_file, "not a directory"
    for label, rel, mutate, words in [
        ("parameter file missing", param, remove(param), "missing"),
        ("parameter file is a directory", param, directory(param), "not a regular file"),
        ("parameter file truncated", param, truncate(param, 300), "not well-formed XML"),
        ("parameter file without parameters", param, no_parameters(param), "no usable parameters: "),
        ("configuration file missing", cfg, remove(cfg), "missing"),
        ("configuration file empty", cfg, truncate(cfg, 0), "not well-formed XML"),
    ]:
        root = make_root(base, config, label.replace(" ", "-"), mutate)
        yield label, root, os.path.join(root, rel), words


def usage_cases(base, root):
    """Usage errors and set-up errors of the command line: (label, args, words of the one line)."""
    out = os.path.join(base, "out")
    json_path = os.path.join(out, "report.json")
    log = os.path.join(out, "host.log")
    pgm = os.path.join(out, "frame.pgm")
    r = ["--root", root]
    return [
        ("no command", r, "no command"),
        ("unknown option", r + ["--bogus", "run"], "unknown option --bogus"),
        ("option without value", r + ["--json"], "option --json needs a value"),
        ("empty finger", r + ["--finger", "", "run"], "option --finger given an empty value"),
        ("finger not a number", r + ["--finger", "abc", "run"], "--finger wants SEED or SEED:IMPRESSION: abc"),
        ("root twice", r + ["--root", root, "run"], "option --root given twice"),
        ("chip twice", r + ["--chip", "sim6410", "--chip", "sim88112", "run"], "option --chip given twice"),
        ("chip before and after capture", r + ["--chip", "sim6410", "capture", "--out", pgm, "--chip", "sim88112"],
         "option --chip given twice"),
        ("log twice", r + ["--log", log, "--log", log, "run"], "option --log given twice"),
        ("json with capture", r + ["--json", json_path, "capture", "--out", pgm], "--json goes with run"),
        ("capture without out", r + ["capture"], "capture needs --out"),
        ("capture unknown argument", r + ["capture", "--out", pgm, "--size", "3"], "capture: unknown argument --size"),
        ("unknown command", r + ["start"], "unknown command start"),
        ("config arguments", r + ["config", "only-one"], "config wants FILE PATH"),
        ("unknown test", r + ["--log", log, "run", "spi_test", "no_such_test"], "no factory test no_such_test"),
        ("unknown chip", r + ["--chip", "sim1", "run"], "no simulated chip sim1"),
        ("unknown fault", r + ["--fault", "melted", "run"], "no fault melted"),
        ("second finger without a first", r + ["--fault", "wrong-finger", "run"], "needs --finger"),
        ("device with a chip", r + ["--device", "--chip", "sim6410", "run"], "need the simulated sensor"),
        ("json unwritable", r + ["--log", log, "--json", os.path.join(out, "no-such-dir", "r.json"), "run"],
         "cannot write the JSON report: " + os.path.join(out, "no-such-dir", "r.json")),
        ("json fine, log unwritable", r + ["--log", os.path.join(out, "no-such-dir", "l.log"), "--json", json_path,
                                           "run"], "cannot open the log file"),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--config", required=True)
    ap.add_argument("--emulator", default="")
    a = ap.parse_args()
    host = shlex.split(a.emulator) + [a.host]

    with tempfile.TemporaryDirectory() as base:
        # Set-up errors: exit 2, one line naming the path, nothing of the library on standard output.
        for label, root, path, words in setup_cases(base, a.config):
            rc, out, err = run(host, ["--root", root, "run"])
            lines = err.strip().splitlines()
            check(rc == 2, f"{label}: exit {rc}, expected 2")
            check(len(lines) == 1, f"{label}: {len(lines)} lines on standard error: {err!r}")
            check(bool(lines) and path in lines[0] and words in lines[0], f"{label}: unclear line {lines!r}")
            check(out == "", f"{label}: standard output not empty: {out[:200]!r}")

        # Usage and set-up errors of the command line: exit 2, one line naming the problem,
        # nothing run and nothing written (no log, no report, no picture).
        root = make_root(base, a.config, "clean")
        out = os.path.join(base, "out")
        for label, args, words in usage_cases(base, root):
            os.makedirs(out, exist_ok=True)
            rc, stdout, err = run(host, args)
            lines = err.strip().splitlines()
            check(rc == 2, f"{label}: exit {rc}, expected 2")
            check(len(lines) == 1 and words in lines[0], f"{label}: expected one line with {words!r}: {err!r}")
            check(stdout == "", f"{label}: standard output not empty: {stdout[:200]!r}")
            check(os.listdir(out) == [], f"{label}: wrote {os.listdir(out)}")
            check(not os.path.exists(os.path.join(root, "data")), f"{label}: wrote the default log")
            shutil.rmtree(out)

        # A set-up error after the report was checked leaves an earlier report as it was.
        os.makedirs(out)
        earlier = os.path.join(out, "report.json")
        with open(earlier, "w") as f:
            f.write("{}\n")
        rc, _, _ = run(host, ["--root", root, "--log", os.path.join(out, "no-such-dir", "l.log"),
                              "--json", earlier, "run"])
        with open(earlier) as f:
            check(rc == 2 and f.read() == "{}\n", "an earlier report was changed by a run that did not start")
        shutil.rmtree(out)

        # A clean run: the verdict table and the summary alone on standard output; the log in its file.
        log = os.path.join(base, "clean.log")
        rc, out, err = run(host, ["--root", root, "--log", log, "run", *CLEAN_TESTS])
        lines = out.splitlines()
        check(rc == 0, f"clean run: exit {rc}")
        check(len(lines) >= 2 and all(VERDICT.match(l) for l in lines[:-1]), f"clean run: stray lines {lines!r}")
        m = SUMMARY.match(lines[-1]) if lines else None
        check(bool(m) and int(m.group(1)) == len(lines) - 1 and m.group(2) == "0", f"clean run: summary {lines[-1:]!r}")
        with open(log) as f:
            text = f.read()
            check("deadpixel test result -- PASS" in text, "clean run: the library's log is not in the log file")
            # The sink writes to the system log and to standard output; both may not land here.
            check(text.count("deadpixel test result -- PASS") == 1, "clean run: the log holds a message twice")
        check(err == "", f"clean run: standard error not empty: {err[:200]!r}")

        # The default log file lies under the root's data folder.
        rc, out, _ = run(host, ["--root", root, "run", "spi_test"])
        check(rc == 0 and os.path.getsize(os.path.join(root, "data/tarnex/fixturehost.log")) > 0,
              "default log file missing or empty")

        # A failing run's JSON report.
        report = os.path.join(base, "report.json")
        rc, out, _ = run(host, ["--root", root, "--fault", "bad-line", "--json", report,
                                "run", "spi_test", "deadpixel_test"])
        check(rc == 1, f"failing run: exit {rc}, expected 1")
        with open(report) as f:
            doc = json.load(f)
        tests = {t["test"]: t for t in doc["tests"]}
        check(list(tests) == ["spi_test", "deadpixel_test"], f"report tests {list(tests)}")
        dp = tests.get("deadpixel_test", {})
        check(dp.get("code") == -4 and dp.get("verdict") == "FAIL", f"deadpixel verdict {dp}")
        check("dead points" in dp.get("detail", ""), f"deadpixel detail {dp.get('detail')!r}")
        check(tests.get("spi_test", {}).get("verdict") == "PASS", "spi_test verdict")
        for t in doc["tests"]:
            check(t.get("chip") == "sim6410" and t.get("faults") == ["bad-line"], f"context of {t}")
            check(isinstance(t.get("duration_ms"), int) and t["duration_ms"] >= 0, f"duration of {t}")
        check(doc.get("passed") == 1 and doc.get("failed") == 1, f"report summary {doc}")
        table = [l for l in out.splitlines() if VERDICT.match(l)]
        check(len(table) == 2 and "(dead points" in table[1], f"table {table}")

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
