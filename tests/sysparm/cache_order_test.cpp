// The configuration cache's eviction order against a plain model: four
// trees at most, a load makes its tree the most recent, a new tree takes the
// place of the least recent one no caller holds, and with every tree held
// the new one is not cached at all.
#include "config_cache.h"
#include "mxml_layer.h"
#include "paser_config.h"
#include "sysparm_fixture.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string path;
    int holders;
};

// Front: least recent.
class Model {
public:
    // Whether the load leaves the tree cached.
    bool load(const std::string& p) {
        auto it = find(p);
        if (it != lru_.end()) {
            Entry e = *it;
            lru_.erase(it);
            ++e.holders;
            lru_.push_back(e);
            return true;
        }
        if (lru_.size() == size_t(sysparm::kCacheSlots)) {
            auto victim = std::find_if(lru_.begin(), lru_.end(), [](const Entry& e) { return e.holders == 0; });
            if (victim == lru_.end()) return false;
            lru_.erase(victim);
        }
        lru_.push_back({p, 1});
        return true;
    }
    void release(const std::string& p) {
        auto it = find(p);
        if (it != lru_.end() && it->holders > 0) --it->holders;
    }
    // The cached paths, least recent first.
    std::vector<std::string> order() const {
        std::vector<std::string> o;
        for (const Entry& e : lru_) o.push_back(e.path);
        return o;
    }

private:
    std::vector<Entry>::iterator find(const std::string& p) {
        return std::find_if(lru_.begin(), lru_.end(), [&](const Entry& e) { return e.path == p; });
    }
    std::vector<Entry> lru_;
};

class CacheOrder : public sysparm_test::StoreTest {
protected:
    // The cached paths by rank, least recent first.
    static std::vector<std::string> order() {
        std::vector<std::pair<uint32_t, std::string>> ranked;
        for (int i = 0; i < sysparm::kCacheSlots; i++) {
            const auto& s = sysparm::cache_slot(i);
            if (s.filepath[0]) ranked.emplace_back(s.priority, s.filepath);
        }
        std::sort(ranked.begin(), ranked.end());
        std::vector<std::string> o;
        for (const auto& r : ranked) o.push_back(r.second);
        return o;
    }
};

TEST_F(CacheOrder, EvictionFollowsRecencyAndSparesHeldTrees) {
    std::vector<std::string> files;
    for (int i = 0; i < 7; i++)
        files.push_back(put("c" + std::to_string(i) + ".xml",
                            "<?xml version=\"1.0\"?>\n<device><v>" + std::to_string(i) + "</v></device>\n"));
    Model model;
    struct Held {
        std::string path;
        mxml_node_t* tree;
        bool cached;
    };
    std::vector<Held> held;
    std::mt19937 rng(7);
    for (int step = 0; step < 400; step++) {
        const std::string& p = files[rng() % files.size()];
        const unsigned op = rng() % 4;
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " " + p);
        if (op == 3 && !held.empty()) {
            // Release a held tree.
            const auto it = held.begin() + long(rng() % held.size());
            if (it->cached) model.release(it->path);
            mymxmlDelete(it->tree);
            held.erase(it);
        } else {
            mxml_node_t* t = load_configs_file(p.c_str());
            ASSERT_NE(nullptr, t);
            // Each file's own tree, whether it came from the cache or not.
            EXPECT_STREQ(std::to_string(&p - files.data()).c_str(), mxmlGetText(mxmlFindPath(t, "device/v"), nullptr));
            const bool cached = model.load(p);
            if (op == 0 && held.size() < 6) {
                held.push_back({p, t, cached});  // kept for a while
            } else {
                if (cached) model.release(p);
                mymxmlDelete(t);
            }
        }
        ASSERT_EQ(model.order(), order());
    }
    for (const Held& h : held) mymxmlDelete(h.tree);
}

}  // namespace
