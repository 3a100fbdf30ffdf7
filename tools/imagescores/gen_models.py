#!/usr/bin/env python3
"""Writes the image-score model arrays from the feature vectors of live fingers.

    python3 tools/imagescores/gen_models.py            # rewrites the generated source
    python3 tools/imagescores/gen_models.py --report   # margins only

Inputs (committed beside this script):
  live_features.csv  made by imagescores_features (generated fingers 1-40, four presses at
                     160x160, 112x88 and 100x64; the real images of ../shared/data/fvc2004-b whole
                     and as centre crops)
  given_records.csv  the records that are fixed by the models' definition

There are no artificial fingers to learn from, so nothing here is trained to tell one apart. Every
free record rewards a feature for lying where live fingers' values lie: its centre sits two spreads
below the fit split's mean (or at 0), its scale is the distance from there to the mean, and the
weights w1 = 2 M, w2 = -M (signs flipped for the falling mapping) make the term a parabola that
is 0 at the centre, peaks at the mean and is 0 again two scales up; the clamps keep every value
inside that span, so a free record never counts against a finger, and an atypical value simply
earns nothing. One magnitude M per array is chosen so that the smallest gate margin of the fit
split's live fingers is largest. Split by finger: generated fingers 1-20 and real fingers
101-105 fit, the others check.
"""
import csv
import math
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
OUT = os.path.join(ROOT, 'fpsvc/txfpauth/adapter/vendors/qv/lib/imaging/qv_image_models.cpp')
NF = 25
SKIN_GATE, ARTIFICIAL_GATE = 3220, 2414  # the adapter's default thresholds
QUALITY_GATE = 30
CENTRE_SPREADS = 2
MAGNITUDES = list(range(0, 16384, 256)) + [16383]

# name, mode, falling, kind, frame sizes the weights are chosen on (None: all)
MODELS = [
    ('other_model_sq_m', 1, True, 'artificial', None),
    ('skin_model_sq_m', 1, True, 'skin', None),
    ('other_model_sq_s', 2, False, 'artificial', None),
    ('skin_model_sq_s', 2, False, 'skin', None),
    ('other_model_sq_xs', 2, False, 'artificial', {(100, 64)}),
    ('skin_model_sq_xs', 2, False, 'skin', {(100, 64)}),
    ('other_model_re_m', 2, False, 'artificial', None),
    ('skin_model_re_m', 2, False, 'skin', None),
]
# The square small and extra small arrays share everything but their weights.
SHARED_COLUMNS = {'other_model_sq_xs': 'other_model_sq_s', 'skin_model_sq_xs': 'skin_model_sq_s'}


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def predict(f, model, mode):
    s = 0
    w = 0
    for v, (lo, hi, mean, scale, w1, w2) in zip(f, model):
        v = max(v, lo)
        v = min(v, hi)
        x = v * 65536
        below = x < mean
        d = abs(x - mean)
        if scale:
            t = tdiv(w1 * d, scale)
            s += -t if below else t
        w += abs(w1) if mode else w1
        if scale:
            q = d * d // scale
            s += tdiv(w2 * q, scale)
        w += abs(w2) if mode else w2
    div = w if mode in (0, 2) else tdiv(w, 8)
    dev = tdiv(s * 4096, div) if div else 0
    return min(max(dev + 4096, 0), 65535)


def mapped(raw, falling, kind):
    if falling:
        zero = 15000 if kind == 'artificial' else 22000
        return max(1, 1 - tdiv((raw - zero) * 9999, zero))
    if kind == 'skin':
        return min(10000, max(1, tdiv((raw - 500) * 9999, 9500) + 1))
    return min(10000, tdiv(raw * 9999, 15000) + 1)


def rejected(f):
    return f[24] < 4 or (f[12] <= 30 and f[14] == 0) or f[0] == 0


def load(path):
    rows = []
    with open(path, newline='') as fh:
        for r in csv.DictReader(fh):
            src = r['source']
            finger = int(r['finger'])
            fit = finger <= 20 if src == 'sim' else finger <= 105
            rows.append({'source': src, 'size': (int(r['rows']), int(r['cols'])), 'fit': fit,
                         'f': [int(r['f%d' % i]) for i in range(NF)]})
    return rows


def load_given(path):
    given = {}
    with open(path, newline='') as fh:
        for r in csv.DictReader(fh):
            rec = (int(r['min']), int(r['max']), round(float(r['mean']) * 65536), round(float(r['scale']) * 65536),
                   int(r['w1']), int(r['w2']))
            given[(r['model'], int(r['feature']))] = rec
    return given


def stats(rows):
    out = []
    n = len(rows)
    for i in range(NF):
        v = [r['f'][i] for r in rows]
        m = sum(v) / n
        sd = (sum((x - m) ** 2 for x in v) / n) ** 0.5
        out.append((min(v), max(v), m, max(sd, 1.0)))
    return out


def free_record(st, sign, magnitude):
    _, _, m, sd = st
    centre = max(0.0, m - CENTRE_SPREADS * sd)
    reach = max(m - centre, 1.0)
    lo = int(math.ceil(centre))
    hi = min(65535, int(math.floor(centre + 2 * reach)))
    return (lo, hi, round(centre * 65536), round(reach * 65536), -2 * sign * magnitude, sign * magnitude)


def build(name, kind, falling, given, st, magnitude):
    # Near the live mean the raw score must rise for rising mappings and fall for falling ones.
    sign = 1 if falling else -1
    recs, origin = [], []
    for i in range(NF):
        if (name, i) in given:
            recs.append(given[(name, i)])
            origin.append('given')
        else:
            recs.append(free_record(st[i], sign, magnitude))
            origin.append('live-likeness')
    return recs, origin


def margins(rows, recs, mode, falling, kind):
    gate = SKIN_GATE if kind == 'skin' else ARTIFICIAL_GATE
    return [mapped(predict(r['f'], recs, mode), falling, kind) - gate for r in rows]


def gated(rows):
    return [r for r in rows if not rejected(r['f']) and r['f'][0] > QUALITY_GATE]


def main():
    report_only = '--report' in sys.argv
    feat_path = os.path.join(HERE, 'live_features.csv')
    given_path = os.path.join(HERE, 'given_records.csv')
    rows = load(feat_path)
    given = load_given(given_path)
    fit = [r for r in rows if r['fit']]
    st = stats(fit)
    chosen = {}
    lines = []
    for name, mode, falling, kind, sizes in MODELS:
        pool = gated([r for r in fit if sizes is None or r['size'] in sizes])
        best = None
        for mag in MAGNITUDES:
            recs, _ = build(name, kind, falling, given, st, mag)
            worst = min(margins(pool, recs, mode, falling, kind))
            if best is None or worst > best[0]:
                best = (worst, mag)
        chosen[name] = best[1]
        recs, origin = build(name, kind, falling, given, st, best[1])
        report = []
        for label, part in (('fit', [r for r in rows if r['fit']]), ('check', [r for r in rows if not r['fit']])):
            for src in ('sim', 'real'):
                sel = gated([r for r in part if (r['source'] == 'sim') == (src == 'sim')])
                if sel:
                    m = margins(sel, recs, mode, falling, kind)
                    report.append('%s %s: %d images, smallest margin %d, median %d' %
                                  (label, src, len(sel), min(m), sorted(m)[len(m) // 2]))
        lines.append((name, kind, best[1], recs, origin, report))
    for name, kind, mag, _, _, report in lines:
        print('%s (%s gate, free weight %d)' % (name, kind, mag))
        for r in report:
            print('  ' + r)
    if report_only:
        return
    digest = hashlib.sha256(open(feat_path, 'rb').read() + open(given_path, 'rb').read()).hexdigest()
    out = ['// Generated by tools/imagescores/gen_models.py; do not edit.',
           '// Inputs: tools/imagescores/live_features.csv and given_records.csv, sha256 %s.' % digest,
           '// Artificial-finger detection is not trained (no such images were at hand): each free record',
           '// rewards its feature for lying where live fingers\' values lie (fitted on generated fingers',
           '// 1-20 and real fingers 101-105) and never counts against a finger; one weight per array is',
           '// chosen for the live fingers\' gate margins.',
           '// Record: {min, max, mean 16.16, scale 16.16, w1, w2}.',
           '#include "qv_tarnex_compute_image_scores.h"', '', 'extern "C" {', '']
    for name, kind, mag, recs, origin, report in lines:
        out.append('// %s: free quadratic weight %d. Live gate margins:' % (name, mag))
        out += ['//   ' + r for r in report]
        out.append('const qv_ml_feature_model_t %s[25] = {' % name)
        for i, (rec, org) in enumerate(zip(recs, origin)):
            out.append('    {%d, %d, %d, %d, %d, %d},  // f%d %s' % (rec + (i, org)))
        out.append('};')
        out.append('')
    out.append('}  // extern "C"')
    with open(OUT, 'w') as fh:
        fh.write('\n'.join(out) + '\n')
    # The shared columns are a property of the data, checked here and by the tests.
    by_name = {n: r for n, _, _, r, _, _ in lines}
    for a, b in SHARED_COLUMNS.items():
        for ra, rb in zip(by_name[a], by_name[b]):
            assert ra[:4] == rb[:4], (a, b)


if __name__ == '__main__':
    main()
