#!/usr/bin/env python3
"""Independent reader of finger minutiae records, written from the published
layouts of the ISO record (2005 and 2011 editions) and the ANSI record (2004
and 2009 editions). It runs the record generator, parses every record it
writes and compares every field with the values the record was made from.

Extended data blocks follow the library's own form: a block's length field
counts its data only, and zonal quality levels are packed least significant
bit first."""

import argparse
import shlex
import subprocess
import sys
import tempfile
from fractions import Fraction
from pathlib import Path


class Bad(Exception):
    pass


class Cursor:
    def __init__(self, data, end=None):
        self.data = data
        self.pos = 0
        self.end = len(data) if end is None else end

    def take(self, n):
        if self.pos + n > self.end:
            raise Bad(f"read of {n} bytes at {self.pos} passes {self.end}")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u(self, n):
        return int.from_bytes(self.take(n), "big")


def minutia(c, field_len, angle_units):
    b = c.take(field_len)
    return {
        "type": b[0] >> 6,
        "x": ((b[0] & 0x3F) << 8) | b[1],
        "reserved": b[2] >> 6,
        "y": ((b[2] & 0x3F) << 8) | b[3],
        "angle": b[4],
        "quality": b[5] if field_len >= 6 else None,
        "angle_units": angle_units,
    }


def extended(c):
    """The extended data area: its length counts the blocks with headers."""
    total = c.u(2)
    blocks = {}
    start = c.pos
    while c.pos - start < total:
        btype = c.u(2)
        blen = c.u(2)
        blocks[btype] = c.take(blen)
    if c.pos - start != total:
        raise Bad("extended data length does not match its blocks")
    return blocks


def parse_iso2005(d):
    c = Cursor(d)
    if c.take(8) != b"FMR\x00 20\x00":
        raise Bad("identifier")
    length = c.u(4)
    if length != len(d):
        raise Bad("record length")
    r = {"equipment": c.u(2), "width": c.u(2), "height": c.u(2), "xres": c.u(2), "yres": c.u(2),
         "views": c.u(1), "reserved": c.u(1)}
    r["position"] = c.u(1)
    vi = c.u(1)
    r["view"], r["impression"] = vi >> 4, vi & 0x0F
    r["fquality"] = c.u(1)
    n = c.u(1)
    r["minutiae"] = [minutia(c, 6, 256) for _ in range(n)]
    r["blocks"] = extended(c)
    r["newer"] = False
    if c.pos != len(d):
        raise Bad("trailing bytes")
    return r


def parse_iso2011(d):
    c = Cursor(d)
    if c.take(8) != b"FMR\x00030\x00":
        raise Bad("identifier")
    length = c.u(4)
    if length != len(d):
        raise Bad("record length")
    reps = c.u(2)
    cert_flag = c.u(1)
    if reps != 1:
        raise Bad("representations")
    rep_start = c.pos
    rep_len = c.u(4)
    r = {"date": c.take(9), "technology": c.u(1), "dev_vendor": c.u(2), "dev_type": c.u(2)}
    qn = c.u(1)
    r["qualities"] = [(c.u(1), c.u(2), c.u(2)) for _ in range(qn)]
    if cert_flag:
        cn = c.u(1)
        c.take(3 * cn)
    r["position"] = c.u(1)
    r["rep_number"] = c.u(1)
    r["xres"] = c.u(2)
    r["yres"] = c.u(2)
    r["impression"] = c.u(1)
    r["width"] = c.u(2)
    r["height"] = c.u(2)
    fl = c.u(1)
    r["field_len"], r["ending_type"] = fl >> 4, fl & 0x0F
    n = c.u(1)
    r["minutiae"] = [minutia(c, r["field_len"], 256) for _ in range(n)]
    r["blocks"] = extended(c)
    if c.pos - rep_start != rep_len or c.pos != len(d):
        raise Bad("representation length")
    r["newer"] = True
    return r


def parse_ansi2004(d):
    c = Cursor(d)
    if c.take(8) != b"FMR\x00 20\x00":
        raise Bad("identifier")
    length = c.u(2)
    if length == 0:
        length = c.u(4)
    if length != len(d):
        raise Bad("record length")
    r = {"product": c.u(4), "equipment": c.u(2), "width": c.u(2), "height": c.u(2), "xres": c.u(2),
         "yres": c.u(2), "views": c.u(1), "reserved": c.u(1)}
    r["position"] = c.u(1)
    vi = c.u(1)
    r["view"], r["impression"] = vi >> 4, vi & 0x0F
    r["fquality"] = c.u(1)
    n = c.u(1)
    r["minutiae"] = [minutia(c, 6, 180) for _ in range(n)]
    r["blocks"] = extended(c)
    if c.pos != len(d):
        raise Bad("trailing bytes")
    return r


def parse_ansi2009(d):
    c = Cursor(d)
    if c.take(8) != b"FMR\x00030\x00":
        raise Bad("identifier")
    length = c.u(4)
    if length != len(d):
        raise Bad("record length")
    r = {"product": c.u(4), "equipment": c.u(1), "device_id": c.u(2), "views": c.u(1), "reserved": c.u(1)}
    r["position"] = c.u(1)
    r["view"] = c.u(1)
    r["impression"] = c.u(1)
    r["fquality"] = c.u(1)
    r["q_vendor"] = c.u(2)
    r["q_algorithm"] = c.u(2)
    r["width"] = c.u(2)
    r["height"] = c.u(2)
    r["xres"] = c.u(2)
    r["yres"] = c.u(2)
    n = c.u(1)
    r["minutiae"] = [minutia(c, 6, 180) for _ in range(n)]
    r["blocks"] = extended(c)
    if c.pos != len(d):
        raise Bad("trailing bytes")
    return r


PARSERS = {"iso2005": parse_iso2005, "iso2011": parse_iso2011, "ansi2004": parse_ansi2004,
           "ansi2009": parse_ansi2009}


def ansi_angle(stored):
    """Nearest two-degree step of an angle in 1/256 turn, halves up."""
    degrees = Fraction(stored * 360, 256)
    steps = degrees / 2
    return int(steps + Fraction(1, 2)) % 180


def ref_points(data):
    c = Cursor(data)
    out = {"core": [], "delta": []}
    for kind, angles in (("core", 1), ("delta", 3)):
        n = c.u(1)
        if n >> 4:
            raise Bad("reserved bits of the point count")
        for _ in range(n & 0x0F):
            b = c.take(4)
            info = b[0] >> 6
            point = [((b[0] & 0x3F) << 8) | b[1], ((b[2] & 0x3F) << 8) | b[3], 1 if info else 0]
            point += list(c.take(angles)) if info else []
            out[kind].append(point)
    if c.pos != len(data):
        raise Bad("core and delta block length")
    return out


def zonal(data, newer):
    c = Cursor(data)
    ids = (c.u(2), c.u(2)) if newer else None
    cw, ch, bits = c.u(1), c.u(1), c.u(1)
    rest = c.take(len(data) - c.pos)
    levels = []
    bitpos = 0
    while bitpos + bits <= len(rest) * 8:
        v = 0
        for k in range(bits):
            v |= ((rest[(bitpos + k) // 8] >> ((bitpos + k) % 8)) & 1) << k
        levels.append(v)
        bitpos += bits
    return ids, cw, ch, bits, levels, rest


def expected_level(v, bits):
    top = (1 << bits) - 1
    step = (top + 99) // top
    q = v - 1
    return (abs(q) // step) * (1 if q >= 0 else -1) + 1  # the division truncates toward zero


def field_block(data):
    c = Cursor(data)
    bs, co, ro, cols, rows = c.u(1), c.u(2), c.u(2), c.u(1), c.u(1)
    values = list(c.take(rows * cols))
    if c.pos != len(data):
        raise Bad("field block length")
    return bs, co, ro, rows, cols, values


def check(name, rec, want, fail):
    def eq(what, got, exp):
        if got != exp:
            fail(f"{name}: {what}: record has {got}, made from {exp}")

    ed = want["edition"]
    eq("width", rec["width"], want["cols"])
    eq("height", rec["height"], want["rows"])
    eq("horizontal resolution", rec["xres"], 197)
    eq("vertical resolution", rec["yres"], 197)
    eq("finger position", rec["position"], want["position"])
    if ed == "iso2011":
        eq("impression", rec["impression"], want["impression"])
        eq("quality blocks", len(rec["qualities"]), 1)
        eq("finger quality", rec["qualities"][0][0], want["fquality"])
        eq("device vendor and type", (rec["dev_vendor"] << 16) | rec["dev_type"], want["product"])
        eq("capture date", rec["date"], b"\xff" * 9)
        eq("minutia field length", rec["field_len"], 6)
    else:
        eq("finger quality", rec["fquality"], want["fquality"])
        eq("impression", rec["impression"], want["impression"] & 0x0F)
        eq("finger views", rec["views"], 1)
    if ed.startswith("ansi"):
        eq("product", rec["product"], want["product"])
    if ed == "ansi2009":
        eq("quality algorithm vendor", rec["q_vendor"] != 0, True)
    eq("minutiae", len(rec["minutiae"]), len(want["m"]))
    for i, (m, w) in enumerate(zip(rec["minutiae"], want["m"])):
        x, y, t, a, q = w
        eq(f"minutia {i} x", m["x"], x)
        eq(f"minutia {i} y", m["y"], y)
        eq(f"minutia {i} type", m["type"], t)
        eq(f"minutia {i} reserved bits", m["reserved"], 0)
        eq(f"minutia {i} quality", m["quality"], q)
        eq(f"minutia {i} angle", m["angle"], ansi_angle(a) if m["angle_units"] == 180 else a)
    blocks = rec["blocks"]
    if ed.startswith("ansi"):
        eq("extended data", blocks, {})
        return
    if want["core"] or want["delta"]:
        pts = ref_points(blocks.get(2, b""))
        for kind in ("core", "delta"):
            exp = [[p[0], p[1], p[2]] + (p[3:3 + (1 if kind == "core" else 3)] if p[2] else []) for p in want[kind]]
            eq(kind + "s", pts[kind], exp)
    else:
        eq("core and delta block present", 2 in blocks, False)
    ids, cw, ch, bits, levels, rest = zonal(blocks[3], rec["newer"])
    zw = want["zq"]
    eq("zonal cell size", (cw, ch, bits), (zw[0], zw[1], zw[2]))
    cells = zw[5:]
    eq("zonal packed bytes", len(rest), (len(cells) * bits + 7) // 8)
    eq("zonal cell layout", (-(-rec["width"] // cw), -(-rec["height"] // ch)), (zw[4], zw[3]))
    eq("zonal levels", levels[:len(cells)], [expected_level(v, bits) for v in cells])
    eq("zonal padding", levels[len(cells):], [0] * len(levels[len(cells):]))
    if rec["newer"]:
        eq("zonal algorithm identifier", ids[1], 0)
    for btype, key, mapping in ((0xED0F, "orient", lambda v: 128 if v == 0 else (191 - v) % 256),
                                (0xEDFF, "freq", lambda v: min(v, 32))):
        bs, co, ro, rows, cols, values = field_block(blocks[btype])
        w = want[key]
        eq(key + " block size", bs, w[0])
        eq(key + " offsets", (co, ro), (max(w[1], 0), max(w[2], 0)))
        eq(key + " grid", (rows, cols), (w[3], w[4]))
        eq(key + " values", values, [mapping(v) for v in w[5:]])


def load_expected(path):
    want = {"m": [], "core": [], "delta": []}
    for line in path.read_text().splitlines():
        key, *vals = line.split()
        if key == "edition":
            want[key] = vals[0]
        elif key in ("m", "core", "delta"):
            want[key].append([int(v) for v in vals])
        elif key in ("zq", "orient", "freq"):
            want[key] = [int(v) for v in vals]
        else:
            want[key] = int(vals[0])
    return want


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--generator", required=True)
    ap.add_argument("--emulator", default="", help="command a cross-built generator runs under")
    ap.add_argument("--sets", type=int, default=40)
    args = ap.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([*shlex.split(args.emulator), args.generator, tmp, str(args.sets)], check=True)
        files = sorted(Path(tmp).glob("*.bin"))
        if len(files) != 4 * args.sets:
            failures.append(f"expected {4 * args.sets} records, found {len(files)}")
        for f in files:
            want = load_expected(f.with_suffix(".txt"))
            try:
                rec = PARSERS[want["edition"]](f.read_bytes())
                check(f.name, rec, want, failures.append)
            except Bad as e:
                failures.append(f"{f.name}: {e}")
    for line in failures[:50]:
        print(line)
    print(f"{len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
