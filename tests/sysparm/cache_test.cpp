#include "config_cache.h"
#include "paser_config.h"
#include "sysparm_fixture.h"

#include <vector>

using sysparm_test::StoreTest;

namespace {

class CacheTest : public StoreTest {
protected:
    std::string file(int i, const std::string& value) {
        return put("f" + std::to_string(i) + ".xml",
                   "<?xml version=\"1.0\"?>\n<device><v>" + value + "</v></device>\n");
    }
    std::string value(const std::string& p) {
        char out[32];
        if (get_node_value(p.c_str(), "device/v", out, sizeof out) != 0) return "<none>";
        return out;
    }
    // Slot index holding path, or -1.
    int slot_of(const std::string& p) {
        for (int i = 0; i < sysparm::kCacheSlots; i++)
            if (p == sysparm::cache_slot(i).filepath) return i;
        return -1;
    }
};

}  // namespace

TEST_F(CacheTest, FifthFileTakesTheLeastRecentlyUsedSlot) {
    std::vector<std::string> f;
    for (int i = 1; i <= 5; i++) f.push_back(file(i, "old" + std::to_string(i)));
    for (int i = 0; i < 4; i++) EXPECT_EQ("old" + std::to_string(i + 1), value(f[i]));
    EXPECT_EQ(4u, sysparm::cache_used_count());
    // f2 becomes the most recent; f1 stays the least recent.
    EXPECT_EQ("old2", value(f[1]));
    for (int i = 0; i < 4; i++) EXPECT_EQ(i, slot_of(f[i]));
    EXPECT_EQ(4u, sysparm::cache_slot(1).priority);
    EXPECT_EQ(1u, sysparm::cache_slot(0).priority);

    EXPECT_EQ("old5", value(f[4]));
    EXPECT_EQ(0, slot_of(f[4]));
    EXPECT_EQ(-1, slot_of(f[0]));
    EXPECT_EQ(4u, sysparm::cache_slot(0).priority);

    // Cached files answer from memory; the evicted one is parsed again.
    for (int i = 0; i < 5; i++) fxtest::write_file(f[i], "<?xml version=\"1.0\"?>\n<device><v>new</v></device>\n");
    EXPECT_EQ("old2", value(f[1]));
    EXPECT_EQ("new", value(f[0]));
    // Ranks before: f5=3, f2=4 (hit), f3=1, f4=2; the reload of f1 evicts f3.
    EXPECT_EQ(-1, slot_of(f[2]));
    EXPECT_EQ(2, slot_of(f[0]));
    EXPECT_EQ("new", value(f[2]));
    EXPECT_EQ(-1, slot_of(f[3]));
    EXPECT_EQ(4u, sysparm::cache_used_count());
}

TEST_F(CacheTest, SamePathGivesTheSameTreeUntilEvicted) {
    std::string p = file(1, "a");
    mxml_node_t* t1 = load_configs_file(p.c_str());
    ASSERT_NE(nullptr, t1);
    mymxmlDelete(t1);
    fxtest::write_file(p, "garbage that does not parse <");
    mxml_node_t* t2 = load_configs_file(p.c_str());
    EXPECT_EQ(t1, t2);
    mymxmlDelete(t2);
}

TEST_F(CacheTest, HeldTreeIsNeverEvicted) {
    std::vector<std::string> f;
    for (int i = 1; i <= 6; i++) f.push_back(file(i, "v" + std::to_string(i)));
    mxml_node_t* held = load_configs_file(f[0].c_str());
    ASSERT_NE(nullptr, held);
    // A second holder of the same tree releases; the first still holds it.
    mxml_node_t* again = load_configs_file(f[0].c_str());
    EXPECT_EQ(held, again);
    mymxmlDelete(again);
    EXPECT_EQ(1u, sysparm::cache_slot(0).holders);
    for (int i = 1; i < 6; i++) EXPECT_EQ("v" + std::to_string(i + 1), value(f[i]));
    EXPECT_EQ(0, slot_of(f[0]));
    // Still a live tree (the sanitizer build catches a use after free).
    EXPECT_STREQ("v1", mxmlGetText(mxmlFindPath(held, "device/v"), nullptr));
    mymxmlDelete(held);
    EXPECT_EQ(1u, sysparm::cache_slot(0).in_recycle_bin);
    EXPECT_EQ("v2", value(f[1]));
    EXPECT_EQ(-1, slot_of(f[0]));
}

TEST_F(CacheTest, FourHeldTreesLeaveTheFifthUncached) {
    std::vector<std::string> f;
    std::vector<mxml_node_t*> held;
    for (int i = 1; i <= 5; i++) f.push_back(file(i, "v" + std::to_string(i)));
    for (int i = 0; i < 4; i++) held.push_back(load_configs_file(f[i].c_str()));
    mxml_node_t* fifth = load_configs_file(f[4].c_str());
    ASSERT_NE(nullptr, fifth);
    EXPECT_EQ(-1, slot_of(f[4]));
    mymxmlDelete(fifth);  // deleted at once: not a cache tree
    EXPECT_EQ("v5", value(f[4]));
    for (auto* t : held) mymxmlDelete(t);
    EXPECT_EQ("v5", value(f[4]));
    EXPECT_EQ(0, slot_of(f[4]));
}

TEST_F(CacheTest, ByTreeLookupReleasesTheTree) {
    std::string p = file(1, "x");
    mxml_node_t* t = load_configs_file(p.c_str());
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(1u, sysparm::cache_slot(0).holders);
    char out[8];
    EXPECT_EQ(0, get_node_value_by_tree(t, "device/v", out, sizeof out));
    EXPECT_STREQ("x", out);
    EXPECT_EQ(0u, sysparm::cache_slot(0).holders);
    EXPECT_EQ(-1, get_node_value_by_tree(nullptr, "device/v", out, sizeof out));
}

TEST_F(CacheTest, OverlongPathIsCachedUnderItsCutKey) {
    std::string dir =
        root_.path() + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c');
    std::string p = dir + "/f.xml";
    fxtest::write_file(p, "<?xml version=\"1.0\"?>\n<device><v>1</v></device>\n");
    mxml_node_t* t1 = load_configs_file(p.c_str());
    ASSERT_NE(nullptr, t1);
    mymxmlDelete(t1);
    EXPECT_EQ(511u, std::string(sysparm::cache_slot(0).filepath).size());
    mxml_node_t* t2 = load_configs_file(p.c_str());
    EXPECT_NE(t1, t2);
    mymxmlDelete(t2);
}

// A tree edited in memory and used again is the most recent: the fifth file
// takes the least recently used slot instead, and the edit survives.
TEST_F(CacheTest, RecentlyUsedEditedTreeIsNotEvicted) {
    std::vector<std::string> f;
    for (int i = 1; i <= 5; i++) f.push_back(file(i, "v" + std::to_string(i)));
    for (int i = 0; i < 4; i++) EXPECT_EQ("v" + std::to_string(i + 1), value(f[i]));
    mxml_node_t* t = load_configs_file(f[0].c_str());
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, mxmlSetText(mxmlFindPath(t, "device/v"), 0, "edited"));
    mymxmlDelete(t);
    EXPECT_EQ("edited", value(f[0]));
    EXPECT_EQ(4u, sysparm::cache_slot(0).priority);
    EXPECT_EQ("v5", value(f[4]));
    EXPECT_EQ(0, slot_of(f[0]));
    EXPECT_EQ(1, slot_of(f[4]));
    EXPECT_EQ(-1, slot_of(f[1]));
    EXPECT_EQ("edited", value(f[0]));
    // Ranks stay a permutation of 1..4.
    std::vector<bool> seen(5, false);
    for (int i = 0; i < sysparm::kCacheSlots; i++) {
        const auto r = sysparm::cache_slot(i).priority;
        ASSERT_TRUE(r >= 1 && r <= 4) << r;
        EXPECT_FALSE(seen[r]) << r;
        seen[r] = true;
    }
}

// With every other tree held, the one just released is the only candidate.
TEST_F(CacheTest, JustReleasedTreeIsTheOneEvicted) {
    std::vector<std::string> f;
    std::vector<mxml_node_t*> held;
    for (int i = 1; i <= 5; i++) f.push_back(file(i, "v" + std::to_string(i)));
    for (int i = 0; i < 4; i++) held.push_back(load_configs_file(f[i].c_str()));
    mymxmlDelete(held[2]);
    EXPECT_EQ(1u, sysparm::cache_slot(2).in_recycle_bin);
    EXPECT_EQ(0u, sysparm::cache_slot(2).holders);
    EXPECT_EQ(0u, sysparm::cache_slot(0).in_recycle_bin);
    EXPECT_EQ("v5", value(f[4]));
    EXPECT_EQ(2, slot_of(f[4]));
    EXPECT_EQ(-1, slot_of(f[2]));
    for (int i : {0, 1, 3})
        EXPECT_STREQ(("v" + std::to_string(i + 1)).c_str(), mxmlGetText(mxmlFindPath(held[i], "device/v"), nullptr));
    for (int i : {0, 1, 3}) mymxmlDelete(held[i]);
}

// Releasing twice leaves the tree released once: it stays cached, readable,
// and evictable in its turn.
TEST_F(CacheTest, DoubleReleaseKeepsTheCountAtZero) {
    std::vector<std::string> f;
    for (int i = 1; i <= 5; i++) f.push_back(file(i, "v" + std::to_string(i)));
    mxml_node_t* t = load_configs_file(f[0].c_str());
    ASSERT_NE(nullptr, t);
    mymxmlDelete(t);
    mymxmlDelete(t);
    EXPECT_EQ(0u, sysparm::cache_slot(0).holders);
    EXPECT_EQ(1u, sysparm::cache_slot(0).in_recycle_bin);
    EXPECT_EQ("v1", value(f[0]));
    for (int i = 1; i < 5; i++) EXPECT_EQ("v" + std::to_string(i + 1), value(f[i]));
    EXPECT_EQ(-1, slot_of(f[0]));
    EXPECT_EQ(0, slot_of(f[4]));
}

// A tree the cache never held is deleted at once (the leak checker of the
// sanitizer build sees it otherwise) and the cache is untouched.
TEST_F(CacheTest, ReleaseOfAnUncachedTreeDeletesIt) {
    std::string p = file(1, "a");
    EXPECT_EQ("a", value(p));
    mxml_node_t* other = mxmlLoadString(nullptr, "<device><v>b</v></device>", MXML_NO_CALLBACK);
    ASSERT_NE(nullptr, other);
    mymxmlDelete(other);
    EXPECT_EQ(1u, sysparm::cache_used_count());
    EXPECT_EQ(0, slot_of(p));
    EXPECT_EQ(1u, sysparm::cache_slot(0).in_recycle_bin);
}

TEST_F(CacheTest, FailedParseIsNeverCached) {
    std::string p = put("bad.xml", "<device><v>1</v");
    EXPECT_EQ(nullptr, load_configs_file(p.c_str()));
    EXPECT_EQ(nullptr, load_configs_file((root_.path() + "/missing.xml").c_str()));
    EXPECT_EQ(0u, sysparm::cache_used_count());
    EXPECT_EQ(-1, slot_of(p));
    fxtest::write_file(p, "<?xml version=\"1.0\"?>\n<device><v>fixed</v></device>\n");
    EXPECT_EQ("fixed", value(p));
    EXPECT_EQ(1u, sysparm::cache_used_count());
}
