// Shared fixture of the configuration store tests: a temporary root and a
// small parameter file in the layout the device files use.
#pragma once
#include "fxtest.h"

#include <string>

namespace sysparm_test {

inline const char* kParamXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<device dev_ver=\"0x5A01 0x5A02\">\n"
    "  <SysParam>\n"
    "    <HardWare>\n"
    "      <sysparm_on>1</sysparm_on>\n"
    "      <width>  96  </width>\n"
    "      <pair>12 34</pair>\n"
    "      <long_text>abcdefgh</long_text>\n"
    "      <hexval>0x1F</hexval>\n"
    "      <negative>-42</negative>\n"
    "      <empty></empty>\n"
    "      <blank>   </blank>\n"
    "    </HardWare>\n"
    "  </SysParam>\n"
    "  <registers>\n"
    "    <normal_mode>\n"
    "      <r v=\"0x10\">0x00000001</r>\n"
    "      <!-- the clock divider -->\n"
    "      <r v=\"11\">2</r>\n"
    "      <r v=\"0x12\">ff</r>\n"
    "    </normal_mode>\n"
    "    <sleep_mode>\n"
    "      <r v=\"0x20\">5</r>\n"
    "      <r>6</r>\n"
    "      <r v=\"0x21\"></r>\n"
    "      <r v=\"0x20\">7</r>\n"
    "    </sleep_mode>\n"
    "  </registers>\n"
    "</device>\n";

class StoreTest : public fxtest::RootTest {
protected:
    // Level 4, so the store's trace lines reach the log.
    void SetUp() override {
        fxtest::RootTest::SetUp();
        fxtest::write_file(root_path("/system/etc/tarnex/log_cfg.xml"),
                           "<?xml version=\"1.0\"?>\n<tx_log><log_lvl>4</log_lvl></tx_log>\n");
    }
    // Writes a file under the temporary root and returns its full path.
    std::string put(const std::string& rel, const std::string& content, unsigned mode = 0644) {
        std::string p = root_.path() + "/" + rel;
        fxtest::write_file(p, content, mode);
        return p;
    }
    std::string param() { return put("etc/tarnex/sysparms/chip/tarnex_param.xml", kParamXml); }
};

}  // namespace sysparm_test
