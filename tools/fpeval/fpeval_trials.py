#!/usr/bin/env python3
"""Trial files for fpeval, the error rates of its output, and the real-print accuracy report.

  fpeval_trials.py generated --fingergen CMD --size WxH --fingers N OUTDIR
      N generated fingers (fingergen), 5 enrolment impressions and 3 probes each.
  fpeval_trials.py crops --data DIR [--data DIR ...] --size WxH [--fingers 106-110] OUTDIR
      centre crops W x H of every <finger>_<impression>.png under each DIR's DB*_B folders (or DIR
      itself), of the chosen fingers only: impressions 1-5 enrol, 6-8 are probes.
  fpeval_trials.py score FPEVAL_OUTPUT [FPEVAL_OUTPUT ...]
      at fpeval's decision: FRR and FAR; on the chain's similarity: EER, FRR at FAR 0 and the real
      FAR at levels 6 to 17 against the nominal one; per set, synthetic sets (DB4) apart.
  fpeval_trials.py report --fpeval CMD --fingergen CMD [-j N] [--out FILE]
      runs fpeval on crops of the real collections for every adapter index at its own window and at
      160x160 and 96x96, and on generated fingers at each index's window, and writes the report.

Both trial makers write OUTDIR/trials.txt: every finger's enrolment, then every probe against its own
finger (genuine) and against every other finger of its set (impostor). A probe is named
FINGER.IMPRESSION after the finger it was taken from, which is how score tells genuine from impostor;
a real finger is named COLLECTION-SET-FINGER, which is how score tells the sets apart.
"""
import argparse
import bisect
import concurrent.futures
import os
import shlex
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ENROL = 5
PROBES = 3
LEVEL_SCORE = 256      # the chain's similarity: 256 per false-accept level
DECISION_LEVEL = 17    # VerifyExpand's level at the default settings (1 in 500,000)
LEVELS = range(6, 18)
# 1 in N of the false-accept levels (qv_verifier.h), from level 6 on.
NOMINAL = {6: 100, 7: 200, 8: 500, 9: 1000, 10: 2000, 11: 5000, 12: 10000, 13: 20000, 14: 50000,
           15: 100000, 16: 200000, 17: 500000}
CHECK_FINGERS = "106-110"  # 101-105 are the fingers a calibration may fit on
SYNTHETIC_SETS = ("DB4_B",)


def parse_size(text):
    w, sep, h = text.partition("x")
    if not sep:
        h = w  # a lone S is S x S
    if not (w.isdigit() and h.isdigit()) or int(w) < 1 or int(h) < 1:
        raise argparse.ArgumentTypeError(f"not a size WxH: {text}")
    return int(w), int(h)


def parse_fingers(text):
    """'106-110' or '101,103-104' -> set of finger numbers."""
    out = set()
    for part in text.split(","):
        lo, sep, hi = part.strip().partition("-")
        if not lo.isdigit() or (sep and not hi.isdigit()):
            raise argparse.ArgumentTypeError(f"not a finger list: {text}")
        out.update(range(int(lo), int(hi if sep else lo) + 1))
    if not out:
        raise argparse.ArgumentTypeError(f"no fingers in: {text}")
    return out


def write_trials(outdir, sets):
    """sets: list of dicts finger -> list of image paths (enrolment first, then probes)."""
    lines = []
    for fingers in sets:
        for name, images in fingers.items():
            lines += [f"E {name} {os.path.relpath(p, outdir)}" for p in images[:ENROL]]
    for fingers in sets:
        for name, images in fingers.items():
            for k, p in enumerate(images[ENROL:ENROL + PROBES]):
                probe = f"{name}.{ENROL + k + 1}"
                rel = os.path.relpath(p, outdir)
                lines.append(f"V {probe} {rel} {name}")  # own finger first
                lines += [f"V {probe} {rel} {other}" for other in fingers if other != name]
    path = os.path.join(outdir, "trials.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def make_generated(fingergen, size, count, first_id, outdir):
    w, h = size
    os.makedirs(outdir, exist_ok=True)
    fingers = {}
    for i in range(count):
        fid = first_id + i
        cmd = shlex.split(fingergen) + ["--finger", str(fid), "--size", f"{w}x{h}",
                                        "--count", str(ENROL + PROBES), outdir]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        fingers[f"g{fid}"] = [os.path.join(outdir, f"finger_{fid}_imp_{k}.pgm") for k in range(ENROL + PROBES)]
    return write_trials(outdir, [fingers])


def cmd_generated(args):
    print(make_generated(args.fingergen, args.size, args.fingers, args.first_id, args.outdir))


def read_png_grey(path):
    """8-bit greyscale, non-interlaced PNG -> (width, height, bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, hdr = 8, [], None
    while pos + 8 <= len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            hdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if not hdr:
        raise ValueError(f"{path}: no IHDR")
    w, h, depth, colour, _, _, interlace = hdr
    if depth != 8 or colour != 0 or interlace != 0:
        raise ValueError(f"{path}: only 8-bit greyscale, non-interlaced PNG is read here")
    raw = zlib.decompress(b"".join(idat))
    if len(raw) < h * (w + 1):
        raise ValueError(f"{path}: pixel data is short")
    out = bytearray(w * h)
    prev = bytearray(w)
    for y in range(h):
        ft = raw[y * (w + 1)]
        line = bytearray(raw[y * (w + 1) + 1:(y + 1) * (w + 1)])
        if ft == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif ft != 0:
            for x in range(w):
                a = line[x - 1] if x else 0
                b = prev[x]
                c = prev[x - 1] if x else 0
                if ft == 1:
                    line[x] = (line[x] + a) & 255
                elif ft == 3:
                    line[x] = (line[x] + (a + b) // 2) & 255
                elif ft == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
                else:
                    raise ValueError(f"{path}: bad filter type {ft}")
        out[y * w:(y + 1) * w] = line
        prev = line
    return w, h, bytes(out)


def centre_crop(w, h, px, cw, ch):
    if cw > w or ch > h:
        raise ValueError(f"crop {cw}x{ch} is larger than the image {w}x{h}")
    x0, y0 = (w - cw) // 2, (h - ch) // 2
    return b"".join(px[(y0 + y) * w + x0:(y0 + y) * w + x0 + cw] for y in range(ch))


def write_pgm(path, w, h, px):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h) + px)


def collection_sets(data):
    """[(set name, folder)] of a collection: its DB* folders, or the folder itself."""
    base = os.path.basename(os.path.normpath(data))
    dbs = sorted(d for d in os.listdir(data) if d.startswith("DB") and os.path.isdir(os.path.join(data, d)))
    return [(f"{base}-{d}", os.path.join(data, d)) for d in dbs] or [(base, data)]


def real_fingers(folder, chosen):
    """finger number -> its 8 image paths, for the chosen fingers that have all 8."""
    out = {}
    names = {n.split("_")[0] for n in os.listdir(folder) if n.endswith(".png") and "_" in n}
    for finger in sorted(n for n in names if n.isdigit() and int(n) in chosen):
        paths = [os.path.join(folder, f"{finger}_{k}.png") for k in range(1, ENROL + PROBES + 1)]
        if all(os.path.exists(p) for p in paths):
            out[finger] = paths
    return out


class Decoded:
    """Each source image decoded once, whatever the number of windows cut from it."""

    def __init__(self):
        self.images = {}

    def get(self, path):
        if path not in self.images:
            self.images[path] = read_png_grey(path)
        return self.images[path]

    def preload(self, paths, jobs):
        todo = sorted(set(paths) - set(self.images))
        with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
            for p, img in zip(todo, pool.map(read_png_grey, todo, chunksize=8)):
                self.images[p] = img


def make_crops(datas, size, chosen, outdir, decoded, sets_wanted=None):
    """Crops of every set of the collections; one trial file per set when per_set, else one."""
    cw, ch = size
    sets = []
    for data in datas:
        for name, folder in collection_sets(data):
            if sets_wanted is not None and not sets_wanted(name):
                continue
            setdir = os.path.join(outdir, name)
            os.makedirs(setdir, exist_ok=True)
            fingers = {}
            for finger, paths in real_fingers(folder, chosen).items():
                images = []
                for k, src in enumerate(paths, 1):
                    w, h, px = decoded.get(src)
                    dst = os.path.join(setdir, f"{finger}_{k}.pgm")
                    write_pgm(dst, cw, ch, centre_crop(w, h, px, cw, ch))
                    images.append(dst)
                fingers[f"{name}-{finger}"] = images
            if fingers:
                sets.append(fingers)
    return sets


def cmd_crops(args):
    sets = make_crops(args.data, args.size, args.fingers, args.outdir, Decoded())
    if not sets:
        raise ValueError("no set holds the chosen fingers")
    print(write_trials(args.outdir, sets))


def parse_lines(text):
    """fpeval's verification lines -> list of (set, genuine, similarity, accepted). A genuine probe of a
    finger that failed to enrol scores below everything and is never accepted; an impostor trial
    against such a finger never ran and is no trial (the chain check counts them the same way)."""
    out = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) != 5 or line.startswith("#"):
            continue
        probe, finger, sim, accepted, ms = fields
        genuine = probe.rpartition(".")[0] == finger
        if ms == "-" and not genuine:
            continue
        sset = finger.rpartition("-")[0]
        out.append((sset, genuine, -1 if ms == "-" else int(sim), ms != "-" and accepted == "1"))
    return out


def read_results(path):
    with open(path) as f:
        return parse_lines(f.read())


def error_rates(results):
    """(FRR at FAR 0, EER) over every threshold of the similarities, both as fractions.

    A trial is accepted above a threshold. The EER is the mean of FAR and FRR at the threshold where
    they lie closest, the first such of the genuine similarities, then the impostor ones (each in
    ascending order), then -1, which rejects every trial without a similarity (a finger that failed
    to enrol, a failed match): the rule calibrate's chain check uses, so that both give
    the same figure on the same similarities. Most similarities here sit on a few values (a third of
    the genuine and most impostor trials at 0 on small windows), so FAR and FRR seldom meet, and a
    line drawn between two thresholds would cross them at an EER no threshold gives."""
    gen = sorted(s for _, g, s, _ in results if g)
    imp = sorted(s for _, g, s, _ in results if not g)
    if not gen or not imp:
        raise ValueError("need genuine and impostor verifications")
    frr = lambda t: bisect.bisect_right(gen, t) / len(gen)
    far = lambda t: (len(imp) - bisect.bisect_right(imp, t)) / len(imp)
    best, eer = 2, None
    for t in gen + imp + [-1]:
        f, r = far(t), frr(t)
        if abs(f - r) < best:
            best, eer = abs(f - r), (f + r) / 2
    return frr(imp[-1]), eer


def figures(results):
    """Everything the score and the report print, from one group of verifications."""
    gen = [r for r in results if r[1]]
    imp = [r for r in results if not r[1]]
    frr_far0, eer = error_rates(results)
    # A level accepts a similarity above its score (the decision agrees, fpeval counts it).
    level_fa = {lv: sum(s > lv * LEVEL_SCORE for _, _, s, _ in imp) for lv in LEVELS}
    return {
        "genuine": len(gen), "impostor": len(imp),
        "unenrolled": sum(s < 0 for _, g, s, _ in results if g),
        "false_rej": sum(not a for *_, a in gen), "false_acc": sum(a for *_, a in imp),
        "frr_far0": frr_far0, "eer": eer, "level_fa": level_fa,
    }


def far_cell(fa, impostors, level):
    """'false accepts/impostors = measured over nominal'"""
    ratio = fa / impostors * NOMINAL[level] if impostors else 0
    return f"{fa}/{impostors} = {ratio:.1f}"


def print_figures(title, fg):
    print(f"{title}: genuine {fg['genuine']}, impostor {fg['impostor']}, "
          f"genuine probes of fingers that failed to enrol {fg['unenrolled']}")
    print(f"  at the decision: FRR {100 * fg['false_rej'] / fg['genuine']:.2f} % ({fg['false_rej']}), "
          f"FAR {100 * fg['false_acc'] / fg['impostor']:.2f} % ({fg['false_acc']})")
    print(f"  on the similarity: EER {100 * fg['eer']:.2f} %, FRR at FAR 0 {100 * fg['frr_far0']:.2f} %")
    print("  real FAR by level (false accepts / impostor trials, nominal 1 in N, measured over nominal):")
    for lv in LEVELS:
        fa = fg["level_fa"][lv]
        print(f"    level {lv:2d}: {fa}/{fg['impostor']}, nominal 1/{NOMINAL[lv]}, "
              f"ratio {fa / fg['impostor'] * NOMINAL[lv]:.2f}")


def is_synthetic(sset):
    return sset.rpartition("-")[2] in SYNTHETIC_SETS


def groups(results):
    """[(title, results)]: the real sets together, each set, the synthetic ones together."""
    sets = sorted({r[0] for r in results})
    real = [r for r in results if not is_synthetic(r[0])]
    synth = [r for r in results if is_synthetic(r[0])]
    out = []
    if len(sets) > 1 and real:
        out.append(("real sets", real))
    out += [(s or "all", [r for r in results if r[0] == s]) for s in sets]
    if len(sets) > 1 and synth and len({r[0] for r in synth}) > 1:
        out.append(("synthetic sets", synth))
    return out


def cmd_score(args):
    results = [r for path in args.output for r in read_results(path)]
    for title, rs in groups(results):
        try:
            print_figures(title, figures(rs))
        except ValueError as e:
            print(f"{title}: {e}")


# The report ---------------------------------------------------------------

# Each adapter index's own sensor window, cols x rows (the simulated chips and the sensor tables), and the
# window its tables were calibrated at (tools/calibrate, cols x rows).
INDEXES = [
    # index, own window, calibrated window, main descriptor
    (0, (80, 194), (160, 96), "zyn_tarnex_re_m_speed"),
    (1, (160, 160), (128, 128), "zyn_tarnex_sq_m_speed"),
    (2, (118, 110), (128, 128), "zyn_tarnex_sq_m_speed"),
    (3, (96, 96), (96, 96), "zyn_7329E_xs"),
    (4, (96, 96), (96, 96), "tavro_tarnex_sq_xs"),
    (5, (64, 176), (64, 176), "tavro_tarnex_re_s"),
    (6, (64, 176), (64, 176), "tavro_tarnex_re_s_speed"),
    (7, (64, 80), (64, 80), "tavro_square_xxs"),
]
COMMON_WINDOWS = [(160, 160), (96, 96)]
REPORT_LEVELS = range(6, 11)


def run_fpeval(fpeval, algi, trials):
    """(exit status, standard output, standard error) of one fpeval run."""
    cmd = shlex.split(fpeval) + ["--algi", str(algi), "--algi-fast", str(algi), trials]
    p = subprocess.run(cmd, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def git_commit(path):
    try:
        head = subprocess.run(["git", "-C", path, "rev-parse", "--short=12", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", path, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, check=True).stdout.strip()
        return head + (" with uncommitted changes" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def pct(n, d):
    return f"{100 * n / d:.1f} %" if d else "-"


def report_row(label, fg):
    cells = [label, str(fg["genuine"]), str(fg["impostor"]), pct(fg["eer"], 1), pct(fg["frr_far0"], 1),
             f"{pct(fg['false_rej'], fg['genuine'])} / {fg['false_acc']}"]
    cells += [far_cell(fg["level_fa"][lv], fg["impostor"], lv) for lv in REPORT_LEVELS]
    return "| " + " | ".join(cells) + " |"


def cmd_report(args):
    started = time.time()
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.normpath(os.path.join(here, "..", ".."))
    args.commit = git_commit(repo)  # the library measured is the one built from this
    out_path = args.out or os.path.join(repo, "tools", "calibrate", "reports", "real_accuracy.md")
    chosen = args.fingers
    wanted = (lambda s: True) if args.with_synthetic else (lambda s: not is_synthetic(s))
    runs = []  # (index, window, kind, set, trials)
    with tempfile.TemporaryDirectory(prefix="real_accuracy_") as tmp:
        decoded = Decoded()
        srcs = [p for data in args.data for _, folder in collection_sets(data)
                for paths in real_fingers(folder, chosen).values() for p in paths]
        decoded.preload(srcs, args.jobs)
        configs = []
        for index, own, _, _ in INDEXES:
            for window in [own] + [w for w in COMMON_WINDOWS if w != own]:
                configs.append((index, window))
        for window in sorted({w for _, w in configs}):
            wdir = os.path.join(tmp, "real", f"{window[0]}x{window[1]}")
            for fingers in make_crops(args.data, window, chosen, wdir, decoded, wanted):
                sset = next(iter(fingers)).rpartition("-")[0]
                sdir = os.path.join(wdir, sset)
                trials = write_trials(sdir, [fingers])
                for index, w in configs:
                    if w == window:
                        runs.append((index, window, "real", sset, trials))
        for index, own, _, _ in INDEXES:
            gdir = os.path.join(tmp, "gen", f"{own[0]}x{own[1]}")
            if not os.path.exists(os.path.join(gdir, "trials.txt")):
                make_generated(args.fingergen, own, args.gen_fingers, args.gen_first_id, gdir)
            runs.append((index, own, "generated", "generated", os.path.join(gdir, "trials.txt")))

        outputs = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(run_fpeval, args.fpeval, r[0], r[4]): r for r in runs}
            for fut in concurrent.futures.as_completed(futures):
                outputs[futures[fut]] = fut.result()

    refused, failed, disagree = {}, [], 0
    results = {}  # (index, window, kind) -> list
    for (index, window, kind, sset, _), (rc, out, err) in outputs.items():
        key = (index, window, kind)
        if rc != 0:
            if "TXALGADPATER_Init refused" in err:
                refused[key] = err.strip().splitlines()[-1]
            else:
                failed.append(f"index {index} at {window[0]}x{window[1]} {sset}: {err.strip()}")
            continue
        for line in out.splitlines():
            if line.startswith("# similarity at"):
                disagree += int(line.split(":")[1].split()[0])
        results.setdefault(key, []).extend(parse_lines(out))
    if failed:
        raise ValueError("fpeval failed:\n" + "\n".join(failed))
    minutes = (time.time() - started) / 60
    write_report(out_path, args, results, refused, disagree, repo, minutes)
    print(f"{out_path}: {len(runs)} fpeval runs in {minutes:.1f} min")



def write_report(path, args, results, refused, disagree, repo, minutes):
    lv = ", ".join(str(x) for x in REPORT_LEVELS)
    head = ("| window | genuine | impostor | EER | FRR at FAR 0 | decision: FRR / impostors accepted | "
            + " | ".join(f"level {x}" for x in REPORT_LEVELS) + " |")
    rule = "|---" * (6 + len(REPORT_LEVELS)) + "|"
    sets = sorted({r[0] for (_, _, kind), rs in results.items() if kind == "real" for r in rs})
    lines = [
        "# Accuracy of the adapter on real prints",
        "",
        "Measured through the exported adapter as a phone's service calls it (tools/fpeval), default",
        "settings, main and fast index the same. Each finger enrolled from impressions 1-5, impressions 6-8",
        "probed against every finger of the same set. The decision is VerifyExpand's at the default level",
        f"({DECISION_LEVEL}, 1 in 500,000); EER, FRR at FAR 0 and the FAR by level are on the chain's own",
        "similarity (the same identification at QV_FAR_Inf, the best level reached; a level accepts a",
        f"similarity above level x {LEVEL_SCORE}). Level cells: false accepts / impostor trials = measured",
        "FAR over nominal. \"refused at Init\": the adapter does not take that window for the index",
        "(its area is too small for the window the index's tables were measured at).",
        "",
        "The EER is the mean of FAR and FRR at the threshold where they lie closest, as calibrate's chain",
        "check computes it; an impostor trial against a finger that failed to enrol is no trial, a genuine",
        "one a rejection. On the same crops the chain check (tools/calibrate/reports/*_chain.md) differs",
        "by the adapter's image path: every frame through the maker's preprocessor at 508 ppi, the probe's",
        "altered bytes, and enrolment frames of quality 30 or below refused (a finger whose five frames",
        "are all refused does not enrol). With --adapter-frames the chain check takes the same frames and",
        "the same enrolment gate, so only the probe's altered bytes remain.",
        "",
        f"- Real prints: centre crops of the check fingers {args.fingers_text} (the fingers outside them are",
        "  the ones a calibration may fit on) of the sets " + ", ".join(sets) + "; synthetic sets",
        "  (DB4) are left out unless --with-synthetic.",
        f"- Generated fingers: fingergen fingers {args.gen_first_id}-{args.gen_first_id + args.gen_fingers - 1}"
        " at each index's own window.",
        f"- Library commit {args.commit}; fpeval found every decision equal to similarity > "
        f"{DECISION_LEVEL * LEVEL_SCORE} ({disagree} disagreements).",
        f"- Command: `{args.command}` ({args.jobs} parallel fpeval runs, {minutes:.0f} min).",
        "",
    ]
    for index, own, calib, desc in INDEXES:
        lines += [f"## Index {index}: {desc}, own window {own[0]}x{own[1]}, tables calibrated at "
                  f"{calib[0]}x{calib[1]}", "", head, rule]
        for window in [own] + [w for w in COMMON_WINDOWS if w != own]:
            key = (index, window, "real")
            label = f"{window[0]}x{window[1]} real" + (" (own)" if window == own else "")
            if key in refused:
                lines.append(f"| {label} | refused at Init | | | | | " + " | ".join("" for _ in REPORT_LEVELS) + " |")
            elif key in results:
                lines.append(report_row(label, figures(results[key])))
        gkey = (index, own, "generated")
        if gkey in results:
            lines.append(report_row(f"{own[0]}x{own[1]} generated", figures(results[gkey])))
        elif gkey in refused:
            lines.append(f"| {own[0]}x{own[1]} generated | refused at Init | | | | | "
                         + " | ".join("" for _ in REPORT_LEVELS) + " |")
        lines.append("")
        per_set = [(s, [r for r in results.get((index, own, "real"), []) if r[0] == s]) for s in sets]
        per_set = [(s, rs) for s, rs in per_set if rs]
        if per_set:
            lines += [f"Per set at {own[0]}x{own[1]}: " + "; ".join(
                f"{s} EER {pct(f['eer'], 1)}, decision FRR {pct(f['false_rej'], f['genuine'])}, "
                f"{f['false_acc']} impostors accepted" for s, f in ((s, figures(rs)) for s, rs in per_set)), ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    g = sub.add_parser("generated")
    g.add_argument("--fingergen", required=True, help="the fingergen command (an emulator may lead it)")
    g.add_argument("--size", type=parse_size, required=True)
    g.add_argument("--fingers", type=int, default=10)
    g.add_argument("--first-id", type=int, default=1)
    g.add_argument("outdir")
    c = sub.add_parser("crops")
    c.add_argument("--data", required=True, action="append", help="a collection (repeat for more)")
    c.add_argument("--size", type=parse_size, required=True, help="WxH, or S for S x S")
    c.add_argument("--fingers", type=parse_fingers, default=parse_fingers(CHECK_FINGERS),
                   help=f"finger numbers (default {CHECK_FINGERS}, the check fingers)")
    c.add_argument("outdir")
    s = sub.add_parser("score")
    s.add_argument("output", nargs="+")
    r = sub.add_parser("report")
    r.add_argument("--fpeval", required=True, help="the fpeval command (an emulator may lead it)")
    r.add_argument("--fingergen", required=True)
    r.add_argument("--data", action="append", help="a collection (repeat; default the two in ../shared/data)")
    r.add_argument("--fingers", default=CHECK_FINGERS)
    r.add_argument("--gen-fingers", type=int, default=12)
    r.add_argument("--gen-first-id", type=int, default=9001)
    r.add_argument("--with-synthetic", action="store_true", help="also the synthetic sets (DB4)")
    r.add_argument("-j", "--jobs", type=int, default=6)
    r.add_argument("--out", help="default tools/calibrate/reports/real_accuracy.md")
    args = ap.parse_args()
    try:
        if args.cmd == "report":
            args.command = "tools/fpeval/fpeval_trials.py " + " ".join(shlex.quote(a) for a in sys.argv[1:])
            args.fingers_text = args.fingers
            args.fingers = parse_fingers(args.fingers)
            if not args.data:
                here = os.path.dirname(os.path.abspath(__file__))
                shared = os.path.normpath(os.path.join(here, "..", "..", "..", "shared", "data"))
                args.data = [os.path.join(shared, "fvc2004-b"), os.path.join(shared, "fvc2000-b")]
            if args.jobs < 1:
                raise ValueError("-j wants at least 1")
        {"generated": cmd_generated, "crops": cmd_crops, "score": cmd_score, "report": cmd_report}[args.cmd](args)
    except (OSError, ValueError, subprocess.CalledProcessError, argparse.ArgumentTypeError) as e:
        print(f"fpeval_trials: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
