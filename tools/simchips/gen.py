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
# "response" object. The DC mode follows the frame size as the pipeline's
# per-sensor table has it.
RESPONSE_FIELDS = ["top_ref", "dc_ref", "k_ref", "gain_ref", "contrast_code", "valley_drop", "ridge_depth",
                   "fixed_pattern", "noise", "dc_mode", "dac_regs", "ag20_reg", "ag2c_reg", "hw_agc_gain_reg"]
RESPONSE_BUILTIN = {"top_ref": 128, "dc_ref": 128, "k_ref": 374, "gain_ref": "0x2712", "contrast_code": "0x4336",
                    "valley_drop": 100, "ridge_depth": 140, "fixed_pattern": 3, "noise": 2,
                    "dac_regs": ["0xff080200", "0xff080204", "0xff080208"], "ag20_reg": "0xff080220",
                    "ag2c_reg": "0xff08022c", "hw_agc_gain_reg": "0xff000024"}
# Start gain: the middle of the table (code 0x2236), DC at the reference.
RESPONSE_START_AG20, RESPONSE_START_AG2C = 0x00020200, 0x00000306


def response_of(desc, chip):
    r = dict(RESPONSE_BUILTIN)
    r["dc_mode"] = 987654 if (chip["frame_w"], chip["frame_h"]) == (128, 109) else 456789
    r.update({k: v for k, v in desc.get("response_defaults", {}).items() if k in RESPONSE_FIELDS})
    r.update(chip.get("response", {}))
    return r


def num(v):
    return int(v, 16) if isinstance(v, str) else int(v)


def response_dac_word(r, dc):
    return 0xFF00FFFF - dc + ((255 - dc) << 16) if r["dc_mode"] == 987654 else dc


def response_registers(r):
    """The fine-tune register keys of the parameter file, pointing at the
    registers the simulated chip's response model listens to."""
    return ["    <fine_tune_reg_dac>%s</fine_tune_reg_dac>" % h(num(r["dac_regs"][0])),
            "    <fine_tune_val_dac>%s</fine_tune_val_dac>" % h(response_dac_word(r, num(r["dc_ref"]))),
            "    <fine_tune_reg_ag20>%s</fine_tune_reg_ag20>" % h(num(r["ag20_reg"])),
            "    <fine_tune_val_ag20>%s</fine_tune_val_ag20>" % h(RESPONSE_START_AG20),
            "    <fine_tune_reg_ag2c>%s</fine_tune_reg_ag2c>" % h(num(r["ag2c_reg"])),
            "    <fine_tune_val_ag2c>%s</fine_tune_val_ag2c>" % h(RESPONSE_START_AG2C)]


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


def param_xml(chip, chip_no, response=None):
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
         "        <spiiotrllength>%d</spiiotrllength>" % (8 if chip_no == 0 else 4),
         "      </spi>",
         "    </HardWare>",
         "    <TXAlg>",
         "      <N14>0</N14>",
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
    L += ["    <esd_irq_check>%d</esd_irq_check>" % (1 if chip_no == 0 else 0),
          "    <esd_irq_reg>%s</esd_irq_reg>" % h(ESD_REG),
          "    <esd_irq_val>%s</esd_irq_val>" % h(ESD_OK)]
    L += response_registers(response or response_of({}, chip))
    L += ["  </op_registers>",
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


def config_xml():
    keys = [("iMaxEnrollNum", 12), ("finger_check", 1), ("fingerdetectThreshold", 30),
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
        write("%s/%s/tarnex_param.xml" % (base, c["name"]), param_xml(c, n, response_of(desc, c)))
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
