// Chip identification and the choice of the chip's parameter directory.
#include "fphal_internal.h"
#include "fpparm.h"
#include "paser_config.h"
#include "sim_fixture.h"
#include "tx_hardware.h"

#include <cstdio>
#include <dirent.h>
#include <linux/spi/spidev.h>

namespace {

class ParmSelect : public fxsimtest::SimTest {
protected:
    // The lookup takes a non-const char*, hence the writable array. A null result becomes an empty
    // string, so a failed selection shows up as a plain mismatch in EXPECT_EQ.
    std::string selected() {
        char key[] = "PARM";
        const char* p = TXFP_GetFPParmFile(key);
        return p ? p : "";
    }
    std::string dir_of(const std::string& name) const { return root_path("/etc/tarnex/sysparms/" + name); }
    // SPI modes requested, in order.
    std::vector<int> modes_requested() {
        // Filters the simulator's event log for mode-setting ioctls and keeps their order, which
        // lets a test tell a repeated pass from a single try.
        std::vector<int> m;
        for (const auto& e : sim().log())
            if (e.type == fxsim::Event::Type::Ioctl && e.request == SPI_IOC_WR_MODE)
                m.push_back(static_cast<int>(e.arg));
        return m;
    }
};

TEST_F(ParmSelect, NothingIsSelectedBeforeTheFirstBringUp) {
    // The third key differs from the first in letter case alone and must give null, as the lookup
    // is case-sensitive.
    char parm[] = "PARM", cfg[] = "CFG", other[] = "parm";
    EXPECT_EQ(nullptr, TXFP_GetFPParmFile(parm));
    EXPECT_EQ(nullptr, TXFP_GetFPParmFile(cfg));
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_EQ(dir_of("sim6410") + "/tarnex_param.xml", selected());
    EXPECT_EQ(dir_of("sim6410") + "/tarnex_config.xml", std::string(TXFP_GetFPParmFile(cfg)));
    EXPECT_EQ(nullptr, TXFP_GetFPParmFile(other));
    EXPECT_STREQ("sim6410", TXFP_GetFPParmChipDirName());
    EXPECT_EQ(0x86400A64u, g_Init_ChipID);
}

TEST_F(ParmSelect, MaskedChipMatchesWhateverItsOtherIdsAre) {
    set_log_level(4);
    // sim6410's mask keeps the main id only: another auxiliary id still matches.
    fxtest::LogCapture log;
    // The simulated chip reports 00000c31 and 00000002 in its last two parts. The mask zeroes
    // both, so the string compared is 86400a64_00000000_00000000, the one the directory lists.
    ASSERT_EQ(0, TXFP_HWSysParamLoad());
    EXPECT_TRUE(log.contains("Final Chip ID = 86400a64_00000c31_00000002"));
    EXPECT_TRUE(log.contains("TXFP_TXMask ChipId = 86400a64_00000000_00000000"));
    EXPECT_EQ(std::vector<int>{0}, modes_requested()) << "found in mode 0";
}

TEST_F(ParmSelect, DirectoryWithoutMaskComparesTheFullString) {
    // The same chip listed without a mask: the full string must be listed.
    fxtest::make_dirs(dir_of("sim6410"));
    std::string xml = fxtest::read_file(parm_file());
    // sizeof counts the terminating null, so 1 is taken off to make b point just past the closing
    // tag; erasing b - a characters then removes the whole mask element.
    const auto a = xml.find("<TXMaskChipID>"), b = xml.find("</TXMaskChipID>") + sizeof "</TXMaskChipID>" - 1;
    xml.erase(a, b - a);
    // The 9 skips the characters of dev_ver=" so that v is the start of the value and the
    // replacement ends at its closing quote.
    const auto v = xml.find("dev_ver=\"") + 9;
    xml.replace(v, xml.find('"', v) - v, "86400a64_00000000_00000000");
    fxtest::write_file(parm_file(), xml);
    EXPECT_EQ(-1, TXFP_HWSysParamLoad()) << "aux and virtual ids are not zero";
    xml = fxtest::read_file(parm_file());
    // 26 is the length of a full id string: three groups of 8 hex digits and two underscores.
    xml.replace(xml.find("86400a64_00000000_00000000"), 26, "86400a64_00000c31_00000002");
    // A new directory with the full string: the store caches parsed files per
    // process (and may have dropped sim6410's), so only the new one may match.
    fxtest::make_dirs(dir_of("zz_full"));
    fxtest::write_file(dir_of("zz_full") + "/tarnex_param.xml", xml);
    EXPECT_EQ(0, TXFP_HWSysParamLoad());
    EXPECT_STREQ("zz_full", TXFP_GetFPParmChipDirName());
}

TEST_F(ParmSelect, FirstMatchingEntryInListingOrderWins) {
    fxtest::copy_tree(dir_of("sim6410"), dir_of("a_twin"));
    fxtest::copy_tree(dir_of("sim6410"), dir_of("z_twin"));
    std::string first;
    DIR* d = opendir(root_path("/etc/tarnex/sysparms").c_str());
    // The directory order depends on the file system and need not be alphabetical. The test
    // therefore takes the expected name from its own readdir pass over the same three candidates.
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (first.empty() && (n == "sim6410" || n == "a_twin" || n == "z_twin")) first = n;
    }
    closedir(d);
    ASSERT_EQ(0, TXFP_HWSysParamLoad());
    EXPECT_EQ(first, TXFP_GetFPParmChipDirName());
}

TEST_F(ParmSelect, NoMatchingDirectoryFailsAndTriesAgainNextTime) {
    sim().faults().id = fxsim::Faults::Id::Zero;
    EXPECT_EQ(-1, TXFP_HWInit());
    char key[] = "PARM";
    EXPECT_EQ(nullptr, TXFP_GetFPParmFile(key));
    // Three passes with two modes each make the six requests. Mode 0 comes first in each pass, and
    // mode 1 follows when it finds no match.
    EXPECT_EQ(std::vector<int>({0, 1, 0, 1, 0, 1}), modes_requested()) << "three passes, modes 0 and 1";
    sim().faults().id = fxsim::Faults::Id::Normal;
    // The failure is not remembered: once the chip reports its normal id, the same call searches
    // again and succeeds.
    EXPECT_EQ(0, TXFP_HWInit());
}

TEST_F(ParmSelect, FailedAuxiliaryReadPutsTheBankBack) {
    // Resets keep the registers, so a bank left at 1 would stay.
    sim().faults().reset_keeps_registers = true;
    // First bring-up: main id read (1), bank write (2), four auxiliary reads fail (3 to 6).
    sim().fail_next_message(3, 4);
    set_log_level(4);
    fxtest::LogCapture log;
    // The auxiliary id is taken as 0 after the failed reads. The bring-up still succeeds, because
    // sim6410's mask clears that part before comparing.
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_TRUE(log.contains("Main Chip ID = 86400a64 - Aux Chip ID = 00000000"));
    // Had the bank stayed at 1, later reads of the chip-id register would return something other
    // than the main id, and the next check would report a dead chip.
    EXPECT_EQ(0u, sim().reg(0xA0));
    EXPECT_EQ(0, TXFP_IsChipDied()) << "the chip-id register reads the main id again";
}

TEST_F(ParmSelect, MaskFromAFileOrATree) {
    struct Case {
        const char* id;
        const char* masked;
    } cases[] = {
        {"86400a64_00000c31_00000002", "86400a64_00000000_00000000"},
        {"86400a64", "86400a64_00000000_00000000"},
        {"", "00000000_00000000_00000000"},
    };
    for (const auto& c : cases) {
        char id[32];
        // The id is masked in place, so it has to be written afresh before the second call. 32
        // bytes leave room for the 26 characters and the terminator.
        std::snprintf(id, sizeof id, "%s", c.id);
        const std::string file = parm_file();
        EXPECT_EQ(0, TXFP_TXMaskChipId(const_cast<char*>(file.c_str()), nullptr, id));
        EXPECT_STREQ(c.masked, id) << c.id;
        std::snprintf(id, sizeof id, "%s", c.id);
        // The same mask must result when an already parsed tree is passed in place of a file name;
        // the unused argument is null.
        EXPECT_EQ(0, TXFP_TXMaskChipId(nullptr, load_configs_file(file.c_str()), id));
        EXPECT_STREQ(c.masked, id) << c.id << " by tree";
    }
    // Without a mask the string keeps every part; a short mask leaves the rest all ones.
    char id[32] = "12345678_9abcdef0_0fedcba9";
    const std::string none = root_path("/etc/tarnex/sysparms/sim88112/tarnex_param.xml");
    EXPECT_EQ(0, TXFP_TXMaskChipId(const_cast<char*>(none.c_str()), nullptr, id));
    EXPECT_STREQ("12345678_9abcdef0_0fedcba9", id);
    const std::string short_mask = root_path("/etc/tarnex/sysparms/short/tarnex_param.xml");
    fxtest::write_file(short_mask,
                       "<?xml version=\"1.0\"?>\n<device><SysParam><TXMaskChipID><TXMaskID>ffff0000"
                       "</TXMaskID></TXMaskChipID></SysParam></device>\n");
    EXPECT_EQ(0, TXFP_TXMaskChipId(const_cast<char*>(short_mask.c_str()), nullptr, id));
    // The id carries over unchanged from the call above. 12345678 and ffff0000 give 12340000, and
    // the two parts the mask does not mention are kept whole.
    EXPECT_STREQ("12340000_9abcdef0_0fedcba9", id);
}

class ModeOneChip : public ParmSelect {
protected:
    // The name is set in the constructor because GoogleTest runs it before SetUp.
    ModeOneChip() { chip_name_ = "sim88112"; }
};

TEST_F(ModeOneChip, SelectsInModeOneWithTheVirtualId) {
    set_log_level(4);
    fxtest::LogCapture log;
    ASSERT_EQ(0, TXFP_HWInit());
    EXPECT_STREQ("sim88112", TXFP_GetFPParmChipDirName());
    EXPECT_TRUE(log.contains("TXFP_SysParam_VirID VirTualID = 01000002"));
    const auto m = modes_requested();
    // Checked with ASSERT because the lines below index the first three requests.
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(0, m[0]) << "the first try is mode 0";
    EXPECT_EQ(1, m[1]);
    EXPECT_EQ(1, m[2]) << "the bring-up sets the configured mode";
}

TEST_F(ModeOneChip, WithoutTheVirtualBitTheChipIsNotFound) {
    sim().set_power_on(0xFF100010, 0);
    // No mask hides part of this chip's id, so a changed part is enough to lose the match in both
    // modes.
    EXPECT_EQ(-1, TXFP_HWInit());
}

}  // namespace
