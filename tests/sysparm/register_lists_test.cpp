/*
 * Exercises reading register lists out of an XML parameter file with get_configs and changing them
 * with set_configs. A read picks a list by its mode name and copies address and value pairs into
 * the caller's array, returning how many it stored. A save takes its tree from the given source
 * path but writes the result to /data/tarnex/tarnex_param.xml under the test root. The source file
 * therefore stays as it was on disk, while its cached tree carries the new values. The save cases
 * depend on whether /data exists beforehand.
 */
#include "paser_config.h"
#include "sysparm_fixture.h"

#include <sys/stat.h>
#include <vector>

using sysparm_test::StoreTest;

namespace {

struct ReadCase {
    const char* mode;
    unsigned capacity;
    unsigned expected;
    bool too_small;
};

// The vector holds one record more than the capacity passed on, filled with 0xDEADBEEF. A write
// one past the end lands in that spare record, v[cap], where the caller can see it without
// touching foreign memory.
std::vector<configs> read_list(const std::string& p, const char* mode, unsigned cap, unsigned* n) {
    std::vector<configs> v(cap + 1, configs{0xDEADBEEF, 0xDEADBEEF});
    *n = get_configs(v.data(), p.c_str(), cap, mode);
    return v;
}

}  // namespace

TEST_F(StoreTest, RegisterListRead) {
    const std::string p = param();
    // normal_mode has three usable entries. Capacity 2 stores two and logs the size message, while
    // capacity 3 is an exact fit and must stay silent.
    const ReadCase cases[] = {
        {"normal_mode", 2, 2, true},   {"normal_mode", 3, 3, false},
        {"normal_mode", 8, 3, false},  {"sleep_mode", 8, 2, false},  // entries without v or text are skipped
        {nullptr, 8, 3, false},                                      // the first r below "registers" and its siblings
        {"no_such_mode", 8, 0, false},
    };
    for (const auto& c : cases) {
        fxtest::LogCapture log;
        unsigned n = 0;
        auto v = read_list(p, c.mode, c.capacity, &n);
        SCOPED_TRACE(c.mode ? c.mode : "(null)");
        EXPECT_EQ(c.expected, n);
        EXPECT_EQ(c.too_small, log.contains("In Param config[] size is too small"));
        EXPECT_EQ(0xDEADBEEFu, v[c.capacity].addr_32) << "wrote past the capacity";
    }
    unsigned n = 0;
    auto v = read_list(p, "normal_mode", 3, &n);
    ASSERT_EQ(3u, n);
    EXPECT_EQ(0x10u, v[0].addr_32);
    EXPECT_EQ(1u, v[0].val_32);
    EXPECT_EQ(0x11u, v[1].addr_32);
    EXPECT_EQ(2u, v[1].val_32);
    EXPECT_EQ(0x12u, v[2].addr_32);
    EXPECT_EQ(0xFFu, v[2].val_32);
    v = read_list(p, "sleep_mode", 4, &n);
    ASSERT_EQ(2u, n);
    EXPECT_EQ(0x20u, v[0].addr_32);
    EXPECT_EQ(5u, v[0].val_32);
    EXPECT_EQ(7u, v[1].val_32);
    // A null array, a missing file and a document without lists all give 0, so a caller cannot
    // tell them from an empty list.
    EXPECT_EQ(0u, get_configs(nullptr, p.c_str(), 4, "normal_mode"));
    EXPECT_EQ(0u, get_configs(v.data(), (root_.path() + "/none.xml").c_str(), 4, "normal_mode"));
    EXPECT_EQ(0u, get_configs(v.data(), put("x.xml", "<?xml version=\"1.0\"?>\n<device/>\n").c_str(), 4, nullptr));
}

TEST_F(StoreTest, RegisterListRewriteAndSaveRoundTrip) {
    const std::string p = param();
    const std::string original = fxtest::read_file(p);
    fxtest::make_dirs(root_.path() + "/data");
    // 0x99 matches no entry and the entry for 0x21 has no text to replace. Both are passed over
    // and the call still returns 0.
    configs recs[] = {{0x20, 0xABCD}, {0x99, 0x1}, {0x21, 0x5}};
    EXPECT_EQ(0u, set_configs(recs, p.c_str(), 3, "sleep_mode"));

    const std::string out = root_path("/data/tarnex/tarnex_param.xml");
    ASSERT_TRUE(fxtest::file_exists(out));
    struct stat st {};
    ASSERT_EQ(0, stat(out.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(original, fxtest::read_file(p)) << "the source file is not rewritten";

    // Both entries of 0x20 took the new value; the one without text was
    // skipped; the cached tree of the source shows the change too.
    for (const std::string& path : {out, p}) {
        configs got[4] = {};
        ASSERT_EQ(2u, get_configs(got, path.c_str(), 4, "sleep_mode")) << path;
        EXPECT_EQ(0xABCDu, got[0].val_32);
        EXPECT_EQ(0x20u, got[1].addr_32);
        EXPECT_EQ(0xABCDu, got[1].val_32);
    }
    const std::string saved = fxtest::read_file(out);
    // Values are saved as 0x and eight lower-case hex digits, so 0xABCD becomes 0x0000abcd.
    EXPECT_NE(std::string::npos, saved.find("\t\t\t<r v=\"0x20\">0x0000abcd</r>\n")) << saved;
    EXPECT_NE(std::string::npos, saved.find("\t\t\t<r v=\"0x21\" />\n")) << saved;
    EXPECT_NE(std::string::npos, saved.find("\t\t\t<r v=\"0x10\">0x00000001</r>\n")) << saved;
    // The other list is untouched.
    configs normal[4] = {};
    EXPECT_EQ(3u, get_configs(normal, out.c_str(), 4, "normal_mode"));
    EXPECT_EQ(2u, normal[1].val_32);

    // Saving again from the reloaded file gives the same bytes.
    EXPECT_EQ(0u, set_configs(recs, out.c_str(), 3, "sleep_mode"));
    EXPECT_EQ(saved, fxtest::read_file(out));
}

// set_configs returns unsigned, so failure is -1 converted to the largest unsigned value and 0 is
// success. For get_configs, 0 means that nothing was read.
TEST_F(StoreTest, RegisterListSaveFailureIsReported) {
    const std::string p = param();
    configs recs[] = {{0x10, 0x2}};
    // No /data under the root: the output folder cannot be made.
    EXPECT_EQ(static_cast<unsigned>(-1), set_configs(recs, p.c_str(), 1, "normal_mode"));
    // The output folder is a plain file.
    fxtest::write_file(root_path("/data/tarnex"), "not a folder");
    EXPECT_EQ(static_cast<unsigned>(-1), set_configs(recs, p.c_str(), 1, "normal_mode"));
    EXPECT_EQ(static_cast<unsigned>(-1), set_configs(recs, (root_.path() + "/none.xml").c_str(), 1, "normal_mode"));
    EXPECT_EQ(static_cast<unsigned>(-1), set_configs(recs, p.c_str(), 1, "no_such_mode"));
}
