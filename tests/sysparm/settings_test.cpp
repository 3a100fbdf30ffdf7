/*
 * Covers single settings in the XML store: text and number lookups, the chip id attribute,
 * creating and changing elements, and how files are loaded. Most lookups take a file path and an
 * element path that starts at the root element, and report failure as -1, or as 0 in the numeric
 * forms. Loaded trees come from a cache keyed by file path, so a test that calls load_configs_file
 * itself must hand the tree back with mymxmlDelete. Several tests feed broken or unusual files to
 * fix what the loader accepts and what it prints.
 */
#include "paser_config.h"
#include "sysparm_fixture.h"

#include <cstring>
#include <thread>

using sysparm_test::StoreTest;

namespace {

// len is the size told to the lookup, not the size of the real buffer, which is 64 bytes, so no
// case may exceed that.
struct ValueCase {
    const char* path;
    std::size_t len;
    int rc;
    const char* text;
};

}  // namespace

TEST_F(StoreTest, NodeValueLookups) {
    const std::string p = param();
    // Cutting counts as success: long_text with len 5 gives "abcd" and 0, and len 1 leaves room
    // for the terminator only, giving "" and still 0. An element without text gives -1 and also
    // empties the output.
    const ValueCase cases[] = {
        {"device/SysParam/HardWare/sysparm_on", 64, 0, "1"},
        {"device/SysParam/HardWare/width", 64, 0, "96"},       // blanks around the word
        {"device/SysParam/HardWare/pair", 64, 0, "12"},        // first word only
        {"device/SysParam/HardWare/long_text", 5, 0, "abcd"},  // cut to len - 1
        {"device/SysParam/HardWare/long_text", 1, 0, ""},
        {"device/SysParam/HardWare/long_text", 9, 0, "abcdefgh"},
        {"device/SysParam/HardWare/empty", 64, -1, ""},
        {"device/SysParam/HardWare/blank", 64, -1, ""},  // whitespace only: no text at all
        {"device/SysParam/HardWare/missing", 64, -1, ""},
        {"device/SysParam/HardWare", 64, -1, ""},      // a group has no text
        {"SysParam/HardWare/sysparm_on", 64, -1, ""},  // paths start at the root element
    };
    for (const auto& c : cases) {
        char out[64];
        // The fill holds no terminator, so an expected "" can match only if the lookup wrote one
        // itself.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(c.rc, get_node_value(p.c_str(), c.path, out, c.len)) << c.path << " len " << c.len;
        EXPECT_STREQ(c.text, out) << c.path << " len " << c.len;
    }
}

TEST_F(StoreTest, NodeValueRefusesUnusableOutput) {
    const std::string p = param();
    char out[4] = {'k', 'e', 'e', 'p'};
    // A length of 0 would underflow the copy bound.
    EXPECT_EQ(-1, get_node_value(p.c_str(), "device/SysParam/HardWare/long_text", out, 0));
    // out has four characters and no terminator, so it is compared as raw bytes. With len 0 not
    // even an empty string fits, and nothing may be written.
    EXPECT_EQ(0, std::memcmp(out, "keep", 4));
    EXPECT_EQ(-1, get_node_value(p.c_str(), "device/SysParam/HardWare/long_text", nullptr, 8));
    char buf[8] = "x";
    EXPECT_EQ(-1, get_node_value((root_.path() + "/nope.xml").c_str(), "device/a", buf, sizeof buf));
    // The output is cleared even when the file cannot be loaded, so the old "x" must be gone.
    EXPECT_STREQ("", buf);
    EXPECT_EQ(-1, get_node_value(nullptr, "device/a", buf, sizeof buf));
    EXPECT_EQ(-1, get_node_value("", "device/a", buf, sizeof buf));
}

TEST_F(StoreTest, NumericLookups) {
    const std::string p = param();
    EXPECT_EQ(96, get_node_value_signed(p.c_str(), "device/SysParam/HardWare/width", 10));
    EXPECT_EQ(-42, get_node_value_signed(p.c_str(), "device/SysParam/HardWare/negative", 10));
    // The caller has to pass the base that fits the text: hexval is 31 (0x1F) in base 16 but 0 in
    // base 10. A missing element gives 0 as well, so 0 alone does not prove that a value was
    // found.
    EXPECT_EQ(31, get_node_value_signed(p.c_str(), "device/SysParam/HardWare/hexval", 16));
    EXPECT_EQ(0, get_node_value_signed(p.c_str(), "device/SysParam/HardWare/hexval", 10));
    EXPECT_EQ(0, get_node_value_signed(p.c_str(), "device/SysParam/HardWare/missing", 10));
    EXPECT_EQ(31u, get_node_value_unsigned(p.c_str(), "device/SysParam/HardWare/hexval", 16));
    EXPECT_EQ(0u, get_node_value_unsigned(p.c_str(), "device/SysParam/HardWare/missing", 16));
    // A negative text wraps modulo 2^32: 4294967296 - 42 is 0xFFFFFFD6.
    EXPECT_EQ(0xFFFFFFD6u, get_node_value_unsigned(p.c_str(), "device/SysParam/HardWare/negative", 10));
}

TEST_F(StoreTest, ChipIdSet) {
    std::string p = param();
    char id[32] = "junk";
    EXPECT_EQ(0, get_chipid_string(p.data(), id, sizeof id));
    EXPECT_STREQ("0x5A01 0x5A02", id);
    // Seven bytes hold the six characters of the first id and the terminator.
    EXPECT_EQ(0, get_chipid_string(p.data(), id, 7));
    EXPECT_STREQ("0x5A01", id);
    EXPECT_EQ(-1, get_chipid_string(p.data(), id, 0));
    EXPECT_EQ(-1, get_chipid_string(p.data(), nullptr, 8));

    std::string noattr = put("b.xml", "<?xml version=\"1.0\"?>\n<device><a>1</a></device>\n");
    // The id comes from the dev_ver attribute of the device element. Here device lacks the
    // attribute; in the next file the attribute sits on another element. Both give -1.
    EXPECT_EQ(-1, get_chipid_string(noattr.data(), id, sizeof id));
    EXPECT_STREQ("", id);
    std::string nodev = put("c.xml", "<?xml version=\"1.0\"?>\n<other dev_ver=\"1\"/>\n");
    EXPECT_EQ(-1, get_chipid_string(nodev.data(), id, sizeof id));
    std::string missing = root_.path() + "/none.xml";
    EXPECT_EQ(-1, get_chipid_string(missing.data(), id, sizeof id));

    // The by-tree form leaves the caller's tree alone.
    mxml_node_t* tree = load_configs_file(p.c_str());
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(0, get_chipid_string_by_tree(tree, id, sizeof id));
    EXPECT_STREQ("0x5A01 0x5A02", id);
    // The second call works only because the first did not release the tree.
    // get_node_value_by_tree does give up the caller's hold, so the two are not interchangeable,
    // and here mymxmlDelete is still due.
    EXPECT_EQ(0, get_chipid_string_by_tree(tree, id, sizeof id));
    mymxmlDelete(tree);
    EXPECT_EQ(-1, get_chipid_string_by_tree(nullptr, id, sizeof id));
}

TEST_F(StoreTest, LoadDropsWhitespaceBetweenElements) {
    const std::string p = param();
    mxml_node_t* tree = load_configs_file(p.c_str());
    ASSERT_NE(nullptr, tree);
    int texts = 0;
    // The walk visits children before siblings and ends when it has covered everything below tree.
    // Mini-XML splits text into words, and blanks between elements would show up as text nodes
    // with an empty string.
    for (mxml_node_t* n = tree; n; n = mxmlWalkNext(n, tree, MXML_DESCEND)) {
        if (mxmlGetType(n) != MXML_TEXT) continue;
        texts++;
        const char* s = mxmlGetText(n, nullptr);
        ASSERT_NE(nullptr, s);
        EXPECT_STRNE("", s) << "whitespace-only text node under <" << mxmlGetElement(mxmlGetParent(n)) << ">";
    }
    // Without a minimum, a tree that had lost its text altogether would pass the loop unnoticed.
    EXPECT_GT(texts, 10);
    mymxmlDelete(tree);
    // Only the element and comment children of a list are counted.
    EXPECT_EQ(4, get_config_length("normal_mode", p.c_str()));
    EXPECT_EQ(4, get_config_length("sleep_mode", p.c_str()));
    EXPECT_EQ(2, get_config_length(nullptr, p.c_str()));
    EXPECT_EQ(0, get_config_length("no_such_mode", p.c_str()));
    EXPECT_EQ(0, get_config_length("normal_mode", (root_.path() + "/none.xml").c_str()));
}

TEST_F(StoreTest, ParseErrorsGoToStandardOutputOnEveryThread) {
    const std::string bad = put("bad.xml", "<?xml version=\"1.0\"?>\n<device><a>1</b></device>\n");
    // The two files break on different tags, so each message shows which thread reported it.
    // Mini-XML keeps its error callback per thread, so setting it on the first thread alone would
    // not cover the second.
    const std::string bad2 = put("bad2.xml", "<?xml version=\"1.0\"?>\n<device><c>1</d></device>\n");
    fxtest::StdoutCapture cap;
    EXPECT_EQ(nullptr, load_configs_file(bad.c_str()));
    std::thread t([&] { EXPECT_EQ(nullptr, load_configs_file(bad2.c_str())); });
    // The thread must be finished before the captured text is read, or its message could be
    // missing.
    t.join();
    std::string out = cap.text();
    EXPECT_NE(std::string::npos, out.find("mxml-private error:mxml: Mismatched close tag </b>")) << out;
    EXPECT_NE(std::string::npos, out.find("mxml-private error:mxml: Mismatched close tag </d>")) << out;
}

TEST_F(StoreTest, SetNodeValueCreatesMissingElementsNested) {
    const std::string p = put("cfg.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<device>\n  <SysParam>\n    <a>1</a>\n  </SysParam>\n</device>\n");
    EXPECT_EQ(0, set_node_value(p.c_str(), "device/TXAlg/Inner/Leaf", "77"));
    EXPECT_EQ(0, set_node_value(p.c_str(), "device/SysParam/a", "2"));
    // TXAlg, Inner and Leaf are created inside one another, and the new branch goes after the
    // existing SysParam. The second call changes a in place instead of adding another.
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<device>\n"
        "\t<SysParam>\n"
        "\t\t<a>2</a>\n"
        "\t</SysParam>\n"
        "\t<TXAlg>\n"
        "\t\t<Inner>\n"
        "\t\t\t<Leaf>77</Leaf>\n"
        "\t\t</Inner>\n"
        "\t</TXAlg>\n"
        "</device>\n",
        fxtest::read_file(p));
    char out[16];
    EXPECT_EQ(0, get_node_value(p.c_str(), "device/TXAlg/Inner/Leaf", out, sizeof out));
    EXPECT_STREQ("77", out);
    // A value on an empty element is added as its text.
    EXPECT_EQ(0, set_node_value(p.c_str(), "device/TXAlg/Inner", "x"));
    EXPECT_EQ(-1, set_node_value((root_.path() + "/none.xml").c_str(), "device/a", "1"));
    EXPECT_EQ(-1, set_node_value(p.c_str(), "device/a", nullptr));
}

TEST_F(StoreTest, BuiltInTreesAreAbsentInThisBuild) {
    EXPECT_EQ(0, SYSPARM_IsBuiltInParm());
    EXPECT_EQ(0, SYSPARM_IsBuiltInTree(nullptr));
    EXPECT_EQ(nullptr, SYSPARM_GetBuiltinTree("chip", "tarnex_param.xml"));
    EXPECT_EQ(nullptr, SYSPARM_GetBuiltinTree(nullptr, "tx_common_cfg.xml"));
    EXPECT_EQ(nullptr, SYSPARM_GetBuiltinTree("chip", nullptr));
    // An overlong folder name must not disturb later work: an ordinary file still loads afterwards
    // and is not taken for a built-in tree.
    SYSPARM_SetFPParmUpperDirName(std::string(400, 'd').c_str());
    const std::string p = param();
    mxml_node_t* tree = load_configs_file(p.c_str());
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(0, SYSPARM_IsBuiltInTree(tree));
    mymxmlDelete(tree);
}

// Files without a declaration keep their first top-level node as the tree;
// what follows it is freed, not lost (the sanitizer build checks the leak).
TEST_F(StoreTest, MalformedFilesLoadTheirFirstNodeAndLeakNothing) {
    // A null top marks a body that must fail to parse; otherwise it names the element expected as
    // the tree.
    struct {
        const char* body;
        const char* top;
    } cases[] = {
        {"<device><v>1</v></device>junk<more/>", "device"},
        {"<device><v>1</v></device><device><v>2</v></device>", "device"},
        {"<device x=", nullptr},
        {"<device a=\"1\" <v>1</v></device>", nullptr},
    };
    int i = 0;
    for (auto& c : cases) {
        // Each body gets a path of its own, since the cache would answer a repeated path with the
        // earlier tree.
        const std::string p = root_.path() + "/m" + std::to_string(i++) + ".xml";
        fxtest::write_file(p, c.body);
        // Parse errors are printed to standard output, and the capture keeps the expected ones out
        // of the test log.
        fxtest::StdoutCapture quiet;
        mxml_node_t* tree = load_configs_file(p.c_str());
        if (!c.top) {
            EXPECT_EQ(nullptr, tree) << c.body;
            continue;
        }
        ASSERT_NE(nullptr, tree) << c.body;
        EXPECT_STREQ(c.top, mxmlGetElement(tree));
        // Text or elements after the first node would hang on as siblings, so none may be left.
        EXPECT_EQ(nullptr, mxmlGetNextSibling(tree));
        mymxmlDelete(tree);
    }
    // With a declaration, everything hangs below it as before.
    const std::string p = root_.path() + "/decl.xml";
    // The declaration is the top node here and device and other are its children, yet the lookup
    // path still begins with device.
    fxtest::write_file(p, "<?xml version=\"1.0\"?>\n<device><v>3</v></device>\n<other/>\n");
    char out[8];
    EXPECT_EQ(0, get_node_value(p.c_str(), "device/v", out, sizeof out));
    EXPECT_STREQ("3", out);
}
