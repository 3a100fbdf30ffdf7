#!/usr/bin/env python3
"""Writes the placeholder threshold tables and feature-model arrays of the
verifiers (matching/tables/verifier_tables.cpp, inc/qv_verifier_tables.h) until the
calibration replaces them. The placeholders keep the tables' structure: column
0 is 0, entries never fall along a row, nothing is 0xFFFF, [6][27] is set.
Arrays that no configuration reads are copies of a calibrated sibling of the
same shape once that sibling is calibrated (COPIES)."""
import sys, os

THRESHOLDS = """ehm_thresholds_swipe ehm_thresholds_rectangular_s ehm_thresholds_rectangular_m
ehm_thresholds_square_xxs ehm_thresholds_square_xs ehm_thresholds_square_s ehm_thresholds_square_m
ehm_thresholds_square_l ehm_thresholds_square_xl ehmhr_thresholds_rectangular_s ehmhr_thresholds_rectangular_m
ehmhr_thresholds_square_xs ehmhr_thresholds_square_s ehmhr_thresholds_square_m spectral_thresholds_square_s
spectral_thresholds_square_m spectral_thresholds_square_l spectral_thresholds_square_xl
spectralstr_thresholds_square_s spectralstr_thresholds_square_m spectralstr_thresholds_square_l
spectralstr_thresholds_square_xl zyn_thresholds_rectangular_s zyn_thresholds_rectangular_m
zyn_thresholds_square_xxs zyn_thresholds_square_xs zyn_thresholds_square_s zyn_thresholds_square_m
tavro_thresholds_rectangular_s tavro_thresholds_rectangular_m tavro_thresholds_square_xxs
tavro_thresholds_square_xs tavro_thresholds_square_s tavro_thresholds_square_m tavro_thresholds_square_l
tavro_zyn_highfar_thresholds_square_xs tavro_zyn_highfar_thresholds_rectangular_s
tavro_ehm_highfar_thresholds_square_xs tavro_ehm_highfar_thresholds_rectangular_s
multitemplate_coherence_thresholds_ehmhr_rectangular_s multitemplate_coherence_thresholds_ehmhr_square_xs
tarnex_re_m_ehm_nonhr_thresholds tarnex_re_m_zyn_thresholds tarnex_re_s_ehm_nonhr_thresholds
tarnex_re_s_zyn_thresholds tarnex_re_s_tavro_thresholds tarnex_sq_m_ehm_thresholds tarnex_sq_m_zyn_thresholds
tarnex_sq_m_tavro_thresholds tarnex_7329E_xs_ehm_nonhr_thresholds tarnex_7329E_xs_zyn_thresholds
tarnex_7329E_xs_tavro_thresholds""".split()

MODELS = {
    30: """ehm_rectangular_s_feature_models_square ehm_rectangular_m_feature_models_square
ehm_square_xxs_feature_models_square ehm_square_xs_feature_models_square ehm_square_s_feature_models_square
ehm_square_m_feature_models_square ehm_square_l_feature_models ehm_square_xl_feature_models
ehmhr_rectangular_s_feature_models_square ehmhr_rectangular_m_feature_models_square
ehmhr_square_xs_feature_models_square ehmhr_square_s_feature_models_square ehmhr_square_m_feature_models_square
high_far_ehm_nonhr_feature_model_rect_s high_far_ehm_nonhr_feature_model_square_xs
tarnex_re_s_ehm_nonhr_feature_model tarnex_re_m_ehm_nonhr_feature_model tarnex_sq_m_ehm_feature_model
tarnex_7329E_xs_ehm_nonhr_feature_model""",
    17: """spectral_s_feature_models spectral_m_feature_models spectral_l_feature_models spectral_xl_feature_models
spectral_default_feature_models""",
    24: """mt_coherence_ehmhr_rect_s_feature_models_square mt_coherence_ehmhr_square_xs_feature_models_square
mt_coherence_feature_models_default""",
    57: """zyn_feature_model_rect_s zyn_feature_model_rect_m zyn_feature_model_square_xxs zyn_feature_model_square_xs
zyn_feature_model_square_s zyn_feature_model_square_m high_far_zyn_feature_model_rect_s
high_far_zyn_feature_model_square_xs tarnex_re_s_zyn_feature_model tarnex_re_m_zyn_feature_model
tarnex_sq_m_zyn_feature_model tarnex_7329E_xs_zyn_feature_model""",
    61: """tavro_chained_feature_model_square_xxs tavro_chained_feature_model_square_xs
tavro_chained_feature_model_square_s tavro_chained_feature_model_square_m tavro_chained_feature_model_square_l
tavro_chained_feature_model_rect_s tavro_chained_feature_model_rect_m tarnex_re_s_tavro_feature_model
tarnex_sq_m_tavro_feature_model tarnex_7329E_xs_tavro_feature_model""",
    4: "tavro_feature_model_square_l",
}

# Arrays no vermodel reads, and the calibrated sibling (nearest geometry of the
# same family and shape) each one copies.
COPIES = {
    "tavro_thresholds_square_s": "tavro_thresholds_square_xs",
    "tavro_thresholds_square_m": "tavro_thresholds_square_xs",
    "tavro_thresholds_rectangular_m": "tavro_thresholds_rectangular_s",
    "tarnex_7329E_xs_tavro_thresholds": "tavro_thresholds_square_xs",
    "tavro_chained_feature_model_square_s": "tavro_chained_feature_model_square_xs",
    "tavro_chained_feature_model_square_m": "tavro_chained_feature_model_square_xs",
    "tavro_chained_feature_model_rect_m": "tavro_chained_feature_model_rect_s",
    "tarnex_7329E_xs_tavro_feature_model": "tavro_chained_feature_model_square_xs",
}

# The main match scores of each vector layout carry the placeholder weight.
MAIN = {30: [0, 9], 17: [0], 24: [0], 57: [0, 9], 61: [0, 9, 57], 4: [0]}


def q16(x):
    return int(round(x * 65536))


def monotone(t):
    for r in range(7):
        for c in range(1, 28):
            t[r][c] = max(t[r][c], t[r][c - 1])
    for r in range(1, 7):
        for c in range(28):
            t[r][c] = max(t[r][c], t[r - 1][c])
    return t


def lerp(a, b, i, n):
    return a + (b - a) * i // n


def table(name, k):
    if name == "ehm_thresholds_square_m":
        row0 = [0, 2562, 3069, 3324] + [lerp(3324, 5492, c - 3, 17) for c in range(4, 21)] + [5492] * 7
        row6 = [0, 4048, 4457] + [lerp(4457, 7991, c - 2, 25) for c in range(3, 28)]
        t = [[lerp(row0[c], row6[c], r, 6) for c in range(28)] for r in range(7)]
        t[1][14], t[2][14] = 5779, 5893
        t = monotone(t)
        assert t[0][:4] == [0, 2562, 3069, 3324] and t[0][20:] == [5492] * 8
        assert t[6][:3] == [0, 4048, 4457] and t[6][27] == 7991 and (t[1][14], t[2][14]) == (5779, 5893)
        return t
    if name == "tavro_thresholds_square_l":
        return [[0] + [1000] * 27 for _ in range(7)]
    base = 2000 + 7 * k
    t = monotone([[0 if c == 0 else base + 150 * c + 100 * r for c in range(28)] for r in range(7)])
    if name == "multitemplate_coherence_thresholds_ehmhr_square_xs":
        for r in range(1, 5):
            t[r] = list(t[0])
        t[5] = list(t[4])
        for c in (9, 10, 11):
            t[5][c] -= 3  # the one table whose rows fall slightly
    return t


def model(name, n):
    recs = [[0, 65535, 0, 0, 0, 0] for _ in range(n)]
    for i in MAIN[n]:
        recs[i] = [0, 65535, q16(1000), q16(1000), 8, 0]
    if name == "spectral_m_feature_models":
        recs[0] = [88, 21633, q16(5826.14), q16(8443.37), 15726, 32767]
    if name == "ehm_square_l_feature_models":
        recs[0] = [0, 5110, q16(31.71), q16(520.44), 18054, 0]
        recs[9] = [215, 22499, q16(6934.59), q16(7015.85), 32763, 0]
    if name == "tavro_feature_model_square_l":
        recs = [[0, 65535, q16(1000), q16(1000), 8, 0]] + [[0] * 6 for _ in range(3)]
    return recs


def calibrated(qv):
    """Arrays that a generated lib/matching/tables/verifier_tables_<target>.cpp defines:
    name -> (target file, rows of numbers)."""
    found = {}
    d = os.path.join(qv, "lib/matching/tables")
    for f in sorted(os.listdir(d)):
        if f.startswith("verifier_tables_") and f.endswith(".cpp"):
            name = None
            for line in open(os.path.join(d, f)):
                if line.startswith("const qv_"):
                    name = line.split()[2].split("[")[0]
                    found[name] = (f, [])
                elif name and line.startswith("    {"):
                    found[name][1].append([int(v.strip().rstrip("u")) for v in line.strip().strip("{},").split(",")])
                elif line.startswith("};"):
                    name = None
    return found


def main(root):
    qv = os.path.join(root, "fpsvc/txfpauth/adapter/vendors/qv")
    done = calibrated(qv)
    src = ["// Placeholder threshold tables and feature models of the verifiers, written by",
           "// tools/verifier_tables/placeholder.py; the calibration replaces them. The calibrated",
           "// ones live in verifier_tables_<target>.cpp (tools/calibrate) and are left out here;",
           "// arrays no configuration reads copy a calibrated sibling where one exists.",
           '#include "qv_verifier_tables.h"', "", 'extern "C" {', ""]
    hdr = ["/* Threshold tables and feature models of the verifiers. */", "#ifndef QV_VERIFIER_TABLES_H",
           "#define QV_VERIFIER_TABLES_H", "", '#include "qv_verifier.h"', "", "#ifdef __cplusplus",
           'extern "C" {', "#endif", ""]
    def copied(name):
        sib = COPIES.get(name)
        if sib in done:
            src.append("// No configuration reads it: a copy of %s (%s)." % (sib, done[sib][0]))
            return done[sib][1]
        return None

    for k, name in enumerate(THRESHOLDS):
        t = copied(name) or table(name, k)
        hdr.append("FX_API extern const qv_verifier_thresholds_t %s;" % name)
        if name in done:
            continue
        src.append("const qv_verifier_thresholds_t %s = {" % name)
        for row in t:
            src.append("    {" + ", ".join(str(v) for v in row) + "},")
        src += ["};", ""]
    hdr.append("")
    for n, names in MODELS.items():
        for name in names.split():
            hdr.append("FX_API extern const qv_ml_feature_model_t %s[%d];" % (name, n))
            if name in done:
                continue
            recs = copied(name) or model(name, n)
            assert len(recs) == n, name
            src.append("const qv_ml_feature_model_t %s[%d] = {" % (name, n))
            for r in recs:
                src.append("    {%d, %d, %du, %du, %d, %d}," % tuple(r))
            src += ["};", ""]
    src.append('}  // extern "C"')
    hdr += ["", "#ifdef __cplusplus", "}", "#endif", "#endif"]
    open(os.path.join(qv, "lib/matching/tables/verifier_tables.cpp"), "w").write("\n".join(src) + "\n")
    open(os.path.join(qv, "inc/qv_verifier_tables.h"), "w").write("\n".join(hdr) + "\n")
    with open(os.path.join(root, "exports/qv_verifier_tables.txt"), "w") as f:
        f.write("# algorithm library: verifier threshold tables and feature models\n")
        for name in THRESHOLDS:
            f.write(name + "\n")
        for names in MODELS.values():
            for name in names.split():
                f.write(name + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
