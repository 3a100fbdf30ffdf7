#!/usr/bin/env python3
"""Writes the simulated chips' configuration tree under config/ and the
simulator's chip table (sim/core/chips_gen.cpp) from tools/simchips/chips.json,
so the files the library reads and the sensor that answers stay in step.

    python3 tools/simchips/gen.py
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

MODES = [
    "data_interrupt_mode", "vkey_interrupt_mode", "normal_mode", "stop_mode",
    "start_frm_mode", "partial_read_mode", "full_read_mode", "finger_detect_mode",
    "nav_read_mode", "test_interrupt_mode1", "test_interrupt_mode2", "hg_nav_read_mode",
    "ds_nav_read_mode", "leave_interrupt_mode", "skip_irq_mode", "test_snr_mode",
    "test_deadpix_mode1", "test_deadpix_mode2", "test_deadpix_mode3", "hg_coverage_mode",
    "low_agc_interrupt_mode1", "low_agc_interrupt_mode2",
]

# Simulator-only register: every mode list ends by writing MODE_TAG | index here.
MODE_REG = 0xFF0FF000
MODE_TAG = 0x4D4F0000

TEST_REG1 = 0xFF000050
TEST_REG2 = 0xFF080080
ESD_REG = 0xFF080300
ESD_OK = 0x5A
OTP_DEFAULT = [0xFF040008, 0xFF04000C, 0xFF040000, 0xFF040004, 0xFF040010, 0xFF040014]


def h(v):
    return "0x%08x" % v


# Sensor response model (sim/core/response_model.h): built-in parameters,
# overridden by "response_defaults" in chips.json and then by a chip's own
# "response" object. The DC mode is the chip's pipeline DC mode, and the
# registers are those the parameter file's fine-tune keys name.
RESPONSE_FIELDS = ["top_ref", "dc_ref", "k_ref", "gain_ref", "contrast_code", "valley_drop", "ridge_depth",
                   "fixed_pattern", "noise", "dc_mode", "dac_regs", "ag20_reg", "ag2c_reg", "hw_agc_gain_reg"]
RESPONSE_BUILTIN = {"top_ref": 128, "dc_ref": 128, "k_ref": 374, "gain_ref": "0x2712", "contrast_code": "0x4336",
                    "valley_drop": 100, "ridge_depth": 140, "fixed_pattern": 3, "noise": 2,
                    "dac_regs": ["0xff080200", "0xff080204", "0xff080208"], "ag20_reg": "0xff000020",
                    "ag2c_reg": "0xff00002c", "hw_agc_gain_reg": "0xff000024"}


def response_of(desc, chip):
    r = dict(RESPONSE_BUILTIN)
    r["dc_mode"] = pipeline_of(chip)["dc_mode"]
    r.update({k: v for k, v in desc.get("response_defaults", {}).items() if k in RESPONSE_FIELDS})
    r.update(chip.get("response", {}))
    return r


def num(v):
    return int(v, 16) if isinstance(v, str) else int(v)


def response_init(r):
    vals = [str(num(r[k])) if k in ("top_ref", "dc_ref", "k_ref", "valley_drop", "ridge_depth", "fixed_pattern",
                                    "noise", "dc_mode") else
            "{%s}" % ", ".join(h(num(a)) + "u" for a in r[k]) if k == "dac_regs" else h(num(r[k])) + "u"
            for k in RESPONSE_FIELDS]
    return "            ResponseParams{%s}," % ", ".join(vals)


def mode_list(idx, chip_no):
    """Register writes of one mode: paged entries on two pages with a direct
    register between them, so every list exercises page changes."""
    salt = (chip_no + 1) << 12
    if MODES[idx] == "data_interrupt_mode":
        # Entries two and three are the interrupt zone's row and column registers.
        entries = [(0xFF080020, 0x00000001 | salt), (0xFF080128, 1 << 8), (0xFF080124, 1 << 2),
                   (0xB8, 0x00000011)]
    else:
        base = 0xFF080100 + 8 * (idx % 16)
        entries = [(base, idx | salt), (base + 4, (idx << 4) | salt), (0xB8, idx),
                   (base + 0x40, idx ^ 0x55), (0xFF000040 + 4 * (idx % 4), salt | 0x80)]
    entries.append((MODE_REG, MODE_TAG | idx))
    return entries


def otp_addrs(chip):
    return OTP_DEFAULT if chip["otp_bank"] == "0x00000000" else [a + 0x20 for a in OTP_DEFAULT]


def param_xml(chip, chip_no):
    w, h_ = chip["frame_w"], chip["frame_h"]
    start = 0x02000000 | (w * h_ * 4)
    L = ['<?xml version="1.0" encoding="UTF-8"?>',
         '<device dev_ver="%s">' % " ".join(chip["dev_ver"]),
         "  <SysParam>",
         "    <TXFpApi>",
         "      <frame_h>%d</frame_h>" % h_,
         "      <frame_w>%d</frame_w>" % w,
         "    </TXFpApi>",
         "    <HardWare>",
         "      <sysparm_on>1</sysparm_on>",
         "      <grayrevert>0</grayrevert>",
         "      <frame_average>0</frame_average>",
         "      <int_mode>0</int_mode>",
         "      <int_deadpixel>0</int_deadpixel>",
         "      <readbf_delay_large>20</readbf_delay_large>",
         "      <readbf_delay_small>10</readbf_delay_small>",
         "      <readbf_delay_nav>5</readbf_delay_nav>",
         "      <normal_mode_delay>2</normal_mode_delay>",
         "      <skip_normal_after_int>0</skip_normal_after_int>",
         "      <spi>",
         "        <spiPages>0</spiPages>",
         "        <spiOffset>0</spiOffset>",
         "        <spiSpeed>%d</spiSpeed>" % chip["spi_speed"],
         "        <spiResetGpio>0</spiResetGpio>",
         "        <spiMode>%d</spiMode>" % chip["spi_mode"],
         "        <spiSingleWrite_TZ_Enbale>0</spiSingleWrite_TZ_Enbale>",
         "        <spiSingleWrite_Enbale>%d</spiSingleWrite_Enbale>" % chip["single_write"],
         "        <spiiotrllength>%d</spiiotrllength>" % chip.get("lead_bytes", 8),
         "      </spi>",
         "    </HardWare>",
         "    <TXAlg>",
         "    </TXAlg>",
         "    <TXUEvt>",
         "      <sysparm_on>1</sysparm_on>",
         "      <UEvtTimeOut>500</UEvtTimeOut>",
         "    </TXUEvt>",
         "    <MorvakAlg>",
         "      <capture_max>15</capture_max>",
         "      <enroll_min_coverage_score>40</enroll_min_coverage_score>",
         "      <update_max>8</update_max>",
         "      <security>3</security>",
         "      <enroll_coverage_threshold>30</enroll_coverage_threshold>",
         "      <enroll_quality_threshold>40</enroll_quality_threshold>",
         "      <update_exc>1</update_exc>",
         "    </MorvakAlg>"]
    at = L.index("    </TXAlg>")
    L[at:at] = pipeline_xml(chip)
    if chip["mask"]:
        L += ["    <TXMaskChipID>", "      <TXMaskID>%s</TXMaskID>" % chip["mask"], "    </TXMaskChipID>"]
    L += ["  </SysParam>",
          "  <op_registers>",
          "    <chiptest_mode_regs_r>0xff080090</chiptest_mode_regs_r>",
          "    <chiptest_mode_regs_w>0xff080094</chiptest_mode_regs_w>",
          "    <check_int_mode_regs>0xff080098</check_int_mode_regs>",
          "    <start_frm_reg>0xff080024</start_frm_reg>",
          "    <start_frm_value>%s</start_frm_value>" % h(start),
          "    <idle_consumption_on>0</idle_consumption_on>",
          "    <idle_consumption_reg>0xff0800a0</idle_consumption_reg>",
          "    <idle_consumption_value1>0x00000001</idle_consumption_value1>",
          "    <idle_consumption_value2>0x00000000</idle_consumption_value2>",
          "    <otp_a0_val>%s</otp_a0_val>" % chip["otp_bank"]]
    for i, a in enumerate(otp_addrs(chip)):
        L.append("    <otp_reg_otp%d>%s</otp_reg_otp%d>" % (i, h(a), i))
    L += tune_regs_xml(chip)
    L += ["    <esd_irq_check>%d</esd_irq_check>" % (1 if chip_no == 0 else 0),
          "    <esd_irq_reg>%s</esd_irq_reg>" % h(ESD_REG),
          "    <esd_irq_val>%s</esd_irq_val>" % h(ESD_OK),
          "  </op_registers>",
          "  <registers>"]
    for idx, name in enumerate(MODES):
        L.append("    <%s>" % name)
        for a, v in mode_list(idx, chip_no):
            L.append('      <r v="%s">%s</r>' % (h(a), h(v)))
        L.append("    </%s>" % name)
    L.append("    <fine_tune_adc_regs>")
    for k in range(3):
        L.append('      <r v="%s">0x00000000</r>' % h(0xFF080200 + 4 * k))
    L += ["    </fine_tune_adc_regs>", "  </registers>", "</device>", ""]
    return "\n".join(L)


# ---- Frame pipeline settings and calibration arrays ----------------------
# Each chip may override any of these under "pipeline" in chips.json; the
# frame-dependent values (background size, coverage grid) follow the frame.

# Fine-tune settings A0..A126: the tuner's built-in values.
FINE_TUNE_A = ([128, 128, 374, 10002, 100, 180, 3, 230, 220, 250, 180, 220, 200, 254, 150, 250,
                50, 200, 50, 200, 100, 180, 10, 10, 15, 20, 1, 10, 3, 20, 97, 80, 99, 90, 75, 15,
                0, 254, 25, 4, 5, 15, 30]
               + [0x7737, 0x7637, 0x6637, 0x6537, 0x5537, 0x5437, 0x4437, 0x4436, 0x4336, 0x3336,
                  0x3335, 0x3236, 0x3235, 0x2236, 0x2235, 0x2226, 0x2225, 0x2224, 0x2223, 0x1226,
                  0x1225, 0x1224, 0x1223, 0x1214, 0x1213, 0x1212, 0x1204, 0x1211, 0x1202, 0x1201]
               + [1, 180, 40, 29, 0, 120, 3, 1, 0, 1, 5, 20, 0, 0, 0, 2, 0, 0, 0, 0, 50, 178, 50, 178]
               + [255] * 30)
assert len(FINE_TUNE_A) == 127

# Navigation settings N0..N77: a 40 x 40 normal-mode image of 5 x 5 blocks of
# 8 pixels, a 32 x 32 hg image, templates 16 x 8 inside 8-pixel borders.
NAVI_N = [0, 3, 8, 8, 4, 4, 100, 50, 2, 10, 32, 32, 3, 5, 0, 10, 0, 1, 128, 128,
          374, 10002, 180, 220, 150, 250, 60, 190, 40, 210, 10, 20, 40, 40, 8, 8,
          5, 5, 24, 24, 8, 8, 0, 0, 50, 30, 2, 2, 200, 16, 8, 5, 40, 5, 9, 150,
          20, 0, 0, 0, 5, 100, 30, 30, 0, 5, 10, 50, 50, 2, 3, 40, 10, 0, 0, 0,
          50, 0]
assert len(NAVI_N) == 78

PIPELINE = {
    "finger_detect_threshold": 3, "finger_detect_frame": 1, "finger_release_frame": 1,
    "FFTThreshold": 9, "ExpSize": 8, "FingerStateCount": 3, "IsPreSmooth": 1,
    "iIs7323_SMALL_INSERT": 0, "imagecut_control": "0x00000000", "amend": 0, "grey_stretch": 0,
    "imgBlockNumThreshold": 0, "imgnumThresholdSmall": 40, "coverageThreshold": 80, "BaseFlag": 1,
    "HWAGCFlag": 0, "HWCoverageWake": 20, "HWCoverageTune": 45, "HWblock_num": 8,
    "partial_read_w": 64, "partial_read_h": 64,
    "nav_read_w": 40, "nav_read_h": 40, "hg_nav_read_w": 32, "hg_nav_read_h": 32,
    "ds_nav_read_w": 40, "ds_nav_read_h": 40,
    "dc_mode": 456789, "dc": 128, "gain_code": "0x2236", "gain_default": 13,
}


def divisor(n):
    return next(d for d in (4, 3, 2, 1) if n % d == 0)


def pipeline_of(chip):
    p = dict(PIPELINE)
    p.update(chip.get("pipeline", {}))
    return p


def pipeline_xml(chip):
    p = pipeline_of(chip)
    w, h_ = chip["frame_w"], chip["frame_h"]
    keys = ["finger_detect_threshold", "finger_detect_frame", "finger_release_frame", "FFTThreshold",
            "ExpSize", "FingerStateCount", "IsPreSmooth", "iIs7323_SMALL_INSERT", "imagecut_control",
            "amend", "grey_stretch", "imgBlockNumThreshold", "imgnumThresholdSmall",
            "coverageThreshold", "BaseFlag", "HWAGCFlag", "HWCoverageWake", "HWCoverageTune",
            "HWblock_num", "partial_read_w", "partial_read_h", "nav_read_w", "nav_read_h",
            "hg_nav_read_w", "hg_nav_read_h", "ds_nav_read_w", "ds_nav_read_h"]
    L = ["      <sysparm_on>1</sysparm_on>"]
    L += ["      <%s>%s</%s>" % (k, p[k], k) for k in keys]
    base = [16, max(25600, w * h_), 5, 250, 5, 8, w, h_, p["gain_default"], 20, 1, 0]
    cover = [w, h_, divisor(w), divisor(h_), 10]
    arrays = [("A", FINE_TUNE_A), ("N", NAVI_N), ("B", base), ("C", cover)]
    for name, values in arrays:
        L.append("      <%s_num>%d</%s_num>" % (name, len(values), name))
    for name, values in arrays:
        L += ["      <%s%d>%d</%s%d>" % (name, i, v, name, i) for i, v in enumerate(values)]
    return L


def dac_word(p):
    d = p["dc"]
    if p["dc_mode"] == 987654:
        return 0xFF00FFFF - d + ((255 - d) << 16)
    return d


def tune_regs_xml(chip):
    p = pipeline_of(chip)
    g = int(p["gain_code"], 16)
    ag20 = ((g >> 12) & 0xF) << 16 | ((g >> 8) & 0xF) << 8
    ag2c = ((g >> 4) & 0xF) << 8 | (g & 0xF)
    regs = [("fine_tune_reg_dac", 0xFF080200), ("fine_tune_val_dac", dac_word(p)),
            ("fine_tune_reg_ag20", 0xFF000020), ("fine_tune_val_ag20", ag20),
            ("fine_tune_reg_ag2c", 0xFF00002C), ("fine_tune_val_ag2c", ag2c),
            ("navi_tune_val_dac", dac_word(p)), ("navi_ds_tune_val_dac", dac_word(p)),
            ("navi_tune_val_ag20", ag20), ("navi_tune_val_ag2c", ag2c),
            ("sleep_threshold_reg", 0xFF0800A4)]
    return ["    <%s>%s</%s>" % (k, h(v), k) for k, v in regs]


# ---------------------------------------------------------------------------


def config_xml():
    keys = [("iMaxEnrollNum", 12), ("iMaxTemplateNum", 12), ("finger_check", 1), ("fingerdetectThreshold", 30),
            ("deadpointhardThershold", 40), ("deadpointnormalThreashold", 25), ("scut", 2),
            ("detev_ww", 4), ("detev_hh", 4), ("deteline_h", 30), ("deteline_w", 30),
            ("deadpointmax", 10), ("badlinemax", 2), ("unpress_min", 0), ("unpress_max", 40),
            ("press_min", 60), ("press_max", 255), ("press_threshold_min", 45),
            ("press_threshold_max", 200)]
    L = ['<?xml version="1.0" encoding="UTF-8"?>', "<device>", "  <SysParam>", "    <TXAlg>"]
    L += ["      <%s>%d</%s>" % (k, v, k) for k, v in keys]
    L += ["    </TXAlg>", "  </SysParam>", "</device>", ""]
    return "\n".join(L)


def write(rel, text):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def sim_table(desc):
    L = ["// Generated by tools/simchips/gen.py from tools/simchips/chips.json; do not edit.",
         '#include "fxsim.h"', "", "namespace fxsim {", "",
         "const std::vector<ChipSpec>& chips() {",
         "    static const std::vector<ChipSpec> table = {"]
    for n, c in enumerate(desc["chips"]):
        mask = sum(1 << m for m in c["spi_modes"])
        regs = [(TEST_REG1, 0x00005A01 + n), (TEST_REG2, 0x000000C3 + 0x100 * n),
                (ESD_REG, ESD_OK), (0xFF100010, int(c["reg_ff100010"], 16))]
        L.append("        {")
        L.append('            "%s", %s, %s, 0x%02xu, %s,' % (c["name"], c["main_id"], c["aux_id"], mask,
                                                          c["otp_bank"]))
        L.append("            {%s}," % ", ".join(h(a) for a in otp_addrs(c)))
        L.append("            {%s}," % ", ".join(c["otp"]))
        L.append("            %d, %d," % (c["frame_w"], c["frame_h"]))
        L.append("            {%s}," % ", ".join("{%s, %s}" % (h(a), h(v)) for a, v in regs))
        L.append(response_init(response_of(desc, c)))
        # A hardware-AGC chip measures its statistics over the partial window.
        p = pipeline_of(c)
        agc = int(p["HWAGCFlag"]) != 0
        L.append("            %d, %d," % ((p["partial_read_h"], p["partial_read_w"]) if agc else (0, 0)))
        L.append("        },")
    L += ["    };", "    return table;", "}", "",
          'const char* default_chip_name() { return "%s"; }' % desc["default"], "",
          "}  // namespace fxsim", ""]
    return "\n".join(L)


def main():
    with open(os.path.join(HERE, "chips.json")) as f:
        desc = json.load(f)
    base = "config/etc/tarnex/sysparms"
    for n, c in enumerate(desc["chips"]):
        write("%s/%s/tarnex_param.xml" % (base, c["name"]), param_xml(c, n))
        write("%s/%s/tarnex_config.xml" % (base, c["name"]), config_xml())
    write(base + "/tx_common_cfg_hw.xml",
          '<?xml version="1.0" encoding="UTF-8"?>\n<device>\n  <SysParam>\n    <TXVirTualID>\n'
          "      <VirTualID>%s</VirTualID>\n    </TXVirTualID>\n  </SysParam>\n</device>\n"
          % desc["virtual_id"][2:])
    write(base + "/tx_common_cfg.xml",
          '<?xml version="1.0" encoding="UTF-8"?>\n<device>\n  <SysParam>\n    <EnrollCommon>\n'
          "      <EnrollSameAreaErrorsNum>3</EnrollSameAreaErrorsNum>\n"
          "      <EnrollSameAreaContinuousErrorsNum>2</EnrollSameAreaContinuousErrorsNum>\n"
          "      <EnrollSameAreaCheckMaskID>0</EnrollSameAreaCheckMaskID>\n"
          "    </EnrollCommon>\n  </SysParam>\n</device>\n")
    write("config/system/etc/tarnex/log_cfg.xml",
          '<?xml version="1.0" encoding="UTF-8"?>\n<tx_log>\n  <log_lvl>5</log_lvl>\n</tx_log>\n')
    write("sim/core/chips_gen.cpp", sim_table(desc))


if __name__ == "__main__":
    main()
