/*
 * Checks what a save leaves on disk, both when writing fails half way and when it succeeds.
 * Failures are provoked with a process-wide file size limit, after which the original must be
 * unchanged and no partial file may remain. The success cases pin down the file mode and the exact
 * text layout: one tab per level, one element per line, no wrapping. Edits go through
 * set_node_value, which rewrites the file it was given, or set_configs, which writes below /data.
 */
#include "paser_config.h"
#include "sysparm_fixture.h"

#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

using sysparm_test::StoreTest;

namespace {

// Names starting with a dot, "." and ".." among them, are not counted. The folder must exist,
// because the stream is used without a check.
int count_entries(const std::string& dir) {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

// The mask drops the file type bits, leaving a number that compares directly with an octal mode.
// If stat fails, the zeroed struct gives 0.
mode_t perms(const std::string& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(StoreTest, FailedSaveLeavesTheOriginalIntact) {
    const std::string p = param();
    const std::string before = fxtest::read_file(p);
    // Writes beyond a few bytes fail: the temporary copy cannot be completed.
    std::signal(SIGXFSZ, SIG_IGN);
    // By default, passing this limit ends the process with SIGXFSZ; with the signal ignored, the
    // write returns an error instead. The limit hits each file the process writes, so param() has
    // to create its file first.
    struct rlimit lim {
        16, 16
    };
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lim));
    EXPECT_EQ(-1, set_node_value(p.c_str(), "device/SysParam/HardWare/sysparm_on", "0"));
    fxtest::make_dirs(root_.path() + "/data");
    configs recs[] = {{0x10, 0x2}};
    EXPECT_EQ(static_cast<unsigned>(-1), set_configs(recs, p.c_str(), 1, "normal_mode"));
    lim = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &lim);

    EXPECT_EQ(before, fxtest::read_file(p));
    // The one entry is the parameter file itself, so a second would be a leftover from the failed
    // save.
    EXPECT_EQ(1, count_entries(root_.path() + "/etc/tarnex/sysparms/chip")) << "temporary file left behind";
    EXPECT_EQ(0, count_entries(root_.path() + "/data/tarnex"));
    // The tree stays changed in memory for later readers.
    char out[8];
    EXPECT_EQ(0, get_node_value(p.c_str(), "device/SysParam/HardWare/sysparm_on", out, sizeof out));
    EXPECT_STREQ("0", out);
}

TEST_F(StoreTest, SaveKeepsPermissionsOfAnExistingFile) {
    // 0600 differs from the 0644 that a newly created output gets, so a save that ignored the old
    // mode would show up here.
    const std::string p = put("private.xml", "<?xml version=\"1.0\"?>\n<device><a>1</a></device>\n", 0600);
    EXPECT_EQ(0, set_node_value(p.c_str(), "device/a", "2"));
    EXPECT_EQ(0600u, perms(p));
}

TEST_F(StoreTest, SavedLayoutIsStable) {
    const std::string p = put("layout.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<device dev_ver=\"1\">\n"
                              "    <SysParam><HardWare><w>1</w><pair>1 2</pair></HardWare></SysParam>\n"
                              "<registers>\n"
                              "  <normal_mode>\n"
                              "  <!-- note -->\n"
                              "      <r v=\"0x10\">0x1</r>\n"
                              "  </normal_mode>\n"
                              "  <empty_mode />\n"
                              "</registers>\n"
                              "</device>\n");
    ASSERT_EQ(0, set_node_value(p.c_str(), "device/SysParam/HardWare/w", "5"));
    // The mixed two, four and six space indents of the input all turn into tabs, and elements
    // sharing a line are split up. The two words of pair stay together on one line, and the
    // comment is indented like an element.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<device dev_ver=\"1\">\n"
        "\t<SysParam>\n"
        "\t\t<HardWare>\n"
        "\t\t\t<w>5</w>\n"
        "\t\t\t<pair>1 2</pair>\n"
        "\t\t</HardWare>\n"
        "\t</SysParam>\n"
        "\t<registers>\n"
        "\t\t<normal_mode>\n"
        "\t\t\t<!-- note -->\n"
        "\t\t\t<r v=\"0x10\">0x1</r>\n"
        "\t\t</normal_mode>\n"
        "\t\t<empty_mode />\n"
        "\t</registers>\n"
        "</device>\n";
    EXPECT_EQ(expected, fxtest::read_file(p));
    // A long line is never wrapped.
    const std::string longval(300, 'z');
    ASSERT_EQ(0, set_node_value(p.c_str(), "device/SysParam/HardWare/w", longval.c_str()));
    EXPECT_NE(std::string::npos, fxtest::read_file(p).find("\t\t\t<w>" + longval + "</w>\n"));
}

// device has no indent and l1 has one tab, so l8 reaches eight. l9 and l10 would need nine and ten
// but stay at eight. The newline at the start of each search string makes an extra tab fail the
// match.
TEST_F(StoreTest, DeepNestingIndentsAtMostEightTabs) {
    const std::string p = put("deep.xml", "<?xml version=\"1.0\"?>\n<device><a>1</a></device>\n");
    ASSERT_EQ(0, set_node_value(p.c_str(), "device/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10", "v"));
    const std::string s = fxtest::read_file(p);
    EXPECT_NE(std::string::npos, s.find("\n\t\t\t\t\t\t\t\t<l9>\n")) << s;
    EXPECT_NE(std::string::npos, s.find("\n\t\t\t\t\t\t\t\t<l10>v</l10>\n")) << s;
}
