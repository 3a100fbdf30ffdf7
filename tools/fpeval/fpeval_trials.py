#!/usr/bin/env python3
"""Trial files for fpeval, and the error rates of its output.

  fpeval_trials.py generated --fingergen CMD --size WxH --fingers N OUTDIR
      N generated fingers (fingergen), 5 enrolment impressions and 3 probes each.
  fpeval_trials.py crops --data DIR --size S OUTDIR
      centre crops S x S of every <finger>_<impression>.png under DIR's DB*_B folders (or DIR itself):
      impressions 1-5 enrol, 6-8 are probes.
  fpeval_trials.py score FPEVAL_OUTPUT
      FAR and FRR at fpeval's decision, FRR at FAR 0 and the equal error rate.

Both trial makers write OUTDIR/trials.txt: every finger's enrolment, then every probe against its own
finger (genuine) and against every other finger of its set (impostor). A probe is named
FINGER.IMPRESSION after the finger it was taken from, which is how score tells genuine from impostor.
"""
import argparse
import os
import shlex
import struct
import subprocess
import sys
import zlib

ENROL = 5
PROBES = 3


def parse_size(text):
    w, _, h = text.partition("x")
    if not (w.isdigit() and h.isdigit()) or int(w) < 1 or int(h) < 1:
        raise argparse.ArgumentTypeError(f"not a size WxH: {text}")
    return int(w), int(h)


def write_trials(outdir, sets):
    """sets: list of dicts finger -> list of image paths (enrolment first, then probes)."""
    lines = []
    for fingers in sets:
        for name, images in fingers.items():
            lines += [f"E {name} {os.path.relpath(p, outdir)}" for p in images[:ENROL]]
    for fingers in sets:
        for name, images in fingers.items():
            for k, p in enumerate(images[ENROL:ENROL + PROBES]):
                probe = f"{name}.{ENROL + k}"
                for other in fingers:  # own finger first
                    if other == name:
                        lines.append(f"V {probe} {os.path.relpath(p, outdir)} {other}")
                for other in fingers:
                    if other != name:
                        lines.append(f"V {probe} {os.path.relpath(p, outdir)} {other}")
    path = os.path.join(outdir, "trials.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def cmd_generated(args):
    w, h = args.size
    os.makedirs(args.outdir, exist_ok=True)
    fingers = {}
    for i in range(args.fingers):
        fid = args.first_id + i
        cmd = shlex.split(args.fingergen) + ["--finger", str(fid), "--size", f"{w}x{h}",
                                             "--count", str(ENROL + PROBES), args.outdir]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        fingers[f"g{fid}"] = [os.path.join(args.outdir, f"finger_{fid}_imp_{k}.pgm") for k in range(ENROL + PROBES)]
    print(write_trials(args.outdir, [fingers]))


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
        for x in range(w):
            a = line[x - 1] if x else 0
            b = prev[x]
            c = prev[x - 1] if x else 0
            if ft == 1:
                line[x] = (line[x] + a) & 255
            elif ft == 2:
                line[x] = (line[x] + b) & 255
            elif ft == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif ft == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif ft != 0:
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


def cmd_crops(args):
    s = args.size
    dbs = sorted(d for d in os.listdir(args.data) if d.startswith("DB") and os.path.isdir(os.path.join(args.data, d)))
    sources = [(d, os.path.join(args.data, d)) for d in dbs] or [("", args.data)]
    sets = []
    for db, folder in sources:
        outdir = os.path.join(args.outdir, db) if db else args.outdir
        os.makedirs(outdir, exist_ok=True)
        fingers = {}
        names = sorted({n.split("_")[0] for n in os.listdir(folder) if n.endswith(".png") and "_" in n})
        for finger in names:
            images = []
            for k in range(1, ENROL + PROBES + 1):
                src = os.path.join(folder, f"{finger}_{k}.png")
                if not os.path.exists(src):
                    break
                w, h, px = read_png_grey(src)
                dst = os.path.join(outdir, f"{finger}_{k}.pgm")
                write_pgm(dst, s, s, centre_crop(w, h, px, s, s))
                images.append(dst)
            if len(images) == ENROL + PROBES:
                fingers[f"{db}_{finger}" if db else finger] = images
        sets.append(fingers)
    print(write_trials(args.outdir, sets))


def read_results(path):
    """fpeval's verification lines -> list of (genuine, score); unenrolled fingers score below everything."""
    out = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 5 or line.startswith("#"):
                continue
            probe, finger, sim, _, ms = fields
            genuine = probe.rpartition(".")[0] == finger
            out.append((genuine, -1 if ms == "-" else int(sim)))
    return out


def error_rates(results):
    """(FRR at FAR 0, EER) over every threshold of the scores, both as fractions."""
    gen = [s for g, s in results if g]
    imp = [s for g, s in results if not g]
    if not gen or not imp:
        raise ValueError("need genuine and impostor verifications")
    # Accept when score >= t; from accept-all down to reject-all.
    points = []
    for t in sorted({s for _, s in results}) + [max(s for _, s in results) + 1]:
        far = sum(s >= t for s in imp) / len(imp)
        frr = sum(s < t for s in gen) / len(gen)
        points.append((far, frr))
    frr_far0 = min(frr for far, frr in points if far == 0)
    # FAR falls and FRR rises along the points: interpolate where they cross.
    eer = None
    for (f0, r0), (f1, r1) in zip(points, points[1:]):
        d0, d1 = f0 - r0, f1 - r1
        if d0 >= 0 >= d1:
            a = 0 if d0 == d1 else d0 / (d0 - d1)
            eer = f0 + a * (f1 - f0)
            break
    return frr_far0, eer


def cmd_score(args):
    results = read_results(args.output)
    gen = sum(g for g, _ in results)
    imp = len(results) - gen
    false_rej = sum(g and s < 100 for g, s in results)
    false_acc = sum(not g and s >= 100 for g, s in results)
    unenrolled = sum(s < 0 for _, s in results)
    frr_far0, eer = error_rates(results)
    print(f"genuine {gen}, impostor {imp}, against unenrolled fingers {unenrolled}")
    print(f"at the decision: FRR {100 * false_rej / gen:.2f} % ({false_rej}), "
          f"FAR {100 * false_acc / imp:.2f} % ({false_acc})")
    print(f"FRR at FAR 0: {100 * frr_far0:.2f} %")
    print(f"EER: {100 * eer:.2f} %")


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
    c.add_argument("--data", required=True)
    c.add_argument("--size", type=int, required=True)
    c.add_argument("outdir")
    s = sub.add_parser("score")
    s.add_argument("output")
    args = ap.parse_args()
    try:
        {"generated": cmd_generated, "crops": cmd_crops, "score": cmd_score}[args.cmd](args)
    except (OSError, ValueError, subprocess.CalledProcessError) as e:
        print(f"fpeval_trials: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
