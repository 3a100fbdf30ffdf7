// Loading and releasing configuration trees. A tree changed in memory by a
// writer stays changed for later readers of the same path while cached.
#include "config_cache.h"

#include "mxml_layer.h"
#include "paser_config.h"
#include "txlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sysparm {
namespace {

// Hands out parsed XML trees by file path and takes them back, parsing a file only when neither
// the built-in table nor the cache has its tree. Each load through the cache adds a holder, and
// the matching mymxmlDelete removes one. Used slots carry the ranks 1 to g_TreeCacheUsedCnt
// without gaps, and hits, insertions and evictions have to keep it so. A tree without holders
// stays cached until its slot is needed.
CONFTreeCache_t gtreeCache[kCacheSlots];
std::uint32_t g_TreeCacheUsedCnt = 0;
char g_ParmUpperDirName[256];

struct ZNODETreeFileMap_t {
    const char* name;
    mxml_node_t* tree;
};
// This build links no trees in: the one empty row answers every lookup
// with no tree, so every file is read from storage.
ZNODETreeFileMap_t nodetreeFileMap[] = {{"", nullptr}};
constexpr int nodetreeFileMapSize = sizeof nodetreeFileMap / sizeof nodetreeFileMap[0];

bool slot_used(const CONFTreeCache_t& s) { return s.filepath[0] != '\0'; }

// Closes the gap left when the slot of this rank moves to the top or is emptied. With ranks 1, 2,
// 3, 4 and a hit on rank 2, ranks 3 and 4 become 2 and 3, and cache_hit then gives the hit slot
// rank 4.
void lower_ranks_above(std::uint32_t rank) {
    for (auto& s : gtreeCache)
        if (slot_used(s) && s.priority > rank) s.priority--;
}

mxml_node_t* cache_hit(const char* path) {
    for (auto& s : gtreeCache) {
        if (!slot_used(s) || std::strcmp(s.filepath, path) != 0) continue;
        lower_ranks_above(s.priority);
        s.priority = g_TreeCacheUsedCnt;
        s.holders++;
        s.in_recycle_bin = 0;
        return s.tree;
    }
    return nullptr;
}

void evict_one() {
    int victim = -1;
    for (int i = 0; i < kCacheSlots; i++) {
        const auto& s = gtreeCache[i];
        // A held tree is no candidate, as its caller still has the pointer.
        if (!slot_used(s) || s.holders != 0 || s.priority > kCacheSlots) continue;
        if (victim < 0 || s.priority < gtreeCache[victim].priority) victim = i;
    }
    if (victim < 0) return;
    auto& s = gtreeCache[victim];
    // Kept aside because clearing the slot wipes it, and the ranks above still have to move down.
    std::uint32_t rank = s.priority;
    mxmlDelete(s.tree);
    s = CONFTreeCache_t{};
    g_TreeCacheUsedCnt--;
    lower_ranks_above(rank);
}

mxml_node_t* parse_file(const char* path) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        // Saved first, since later calls may overwrite errno.
        int e = errno;
        TXLOG(TX_LOG_DEBUG, "Open %s file failed(%d),%s\n", path, e, std::strerror(e));
        return nullptr;
    }
    mxml_node_t* tree = fxml::load_fd(fd);
    ::close(fd);
    return tree;
}

mxml_node_t* cache_insert(const char* path, mxml_node_t* tree) {
    bool all_used = true;
    for (const auto& s : gtreeCache) all_used = all_used && slot_used(s);
    if (all_used) evict_one();
    for (auto& s : gtreeCache) {
        if (slot_used(s)) continue;
        if (s.tree) mxmlDelete(s.tree);
        g_TreeCacheUsedCnt++;
        s.priority = g_TreeCacheUsedCnt;
        s.in_recycle_bin = 0;
        s.holders = 1;
        std::strncpy(s.filepath, path, kCacheKeyMax);
        s.filepath[kCacheKeyMax] = '\0';
        s.tree = tree;
        return tree;
    }
    // Four trees held: the caller's release deletes this one.
    return tree;
}

const char* file_name_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : nullptr;
}

}  // namespace

const CONFTreeCache_t& cache_slot(int i) { return gtreeCache[i]; }
std::uint32_t cache_used_count() { return g_TreeCacheUsedCnt; }

}  // namespace sysparm

using namespace sysparm;

extern "C" mxml_node_t* load_configs_file(const char* file_path) {
    // Has to be set before parse_file runs, because load_fd reads this per-thread switch. It stays
    // on for the thread afterwards.
    mxmlSetLoneWhitespaceOff(1);
    if (!file_path || !*file_path) return nullptr;
    if (mxml_node_t* t = SYSPARM_GetBuiltinTree(g_ParmUpperDirName, file_name_of(file_path))) return t;
    if (mxml_node_t* t = cache_hit(file_path)) return t;
    mxml_node_t* tree = parse_file(file_path);
    if (!tree) return nullptr;
    return cache_insert(file_path, tree);
}

extern "C" void mymxmlDelete(mxml_node_t* tree) {
    if (!tree || SYSPARM_IsBuiltInTree(tree)) return;
    for (auto& s : gtreeCache) {
        // Matched by pointer, not by path: a tree that is in no slot falls through to the deletion
        // at the end.
        if (slot_used(s) && s.tree == tree) {
            if (s.holders > 0) s.holders--;
            s.in_recycle_bin = s.holders == 0 ? 1 : 0;
            return;
        }
    }
    mxmlDelete(tree);
}

extern "C" void SYSPARM_SetFPParmUpperDirName(const char* inDirName) {
    if (!inDirName) inDirName = "";
    std::strncpy(g_ParmUpperDirName, inDirName, sizeof g_ParmUpperDirName - 1);
    g_ParmUpperDirName[sizeof g_ParmUpperDirName - 1] = '\0';
}

extern "C" mxml_node_t* SYSPARM_GetBuiltinTree(const char* sysUpperDirName, const char* sysFileName) {
    if (!sysFileName) return nullptr;
    char name[256];
    if (std::strncmp(sysFileName, "tx_common_cfg", 13) == 0) {
        std::strncpy(name, sysFileName, sizeof name - 1);
        name[sizeof name - 1] = '\0';
    } else {
        if (!sysUpperDirName || !*sysUpperDirName) return nullptr;
        // Directory chipa and file param.xml are looked up as chipa_param.xml, while names
        // starting with tx_common_cfg are looked up without a directory.
        std::snprintf(name, sizeof name, "%s_%s", sysUpperDirName, sysFileName);
    }
    // A row matches when its whole name is a prefix of the name built above.
    for (const auto& row : nodetreeFileMap)
        if (std::strncmp(row.name, name, std::strlen(row.name)) == 0) return row.tree;
    return nullptr;
}

extern "C" int SYSPARM_IsBuiltInTree(mxml_node_t* tree) {
    // Must come before the loop: a row may hold a null tree, and NULL would then count as built
    // in.
    if (!tree) return 0;
    for (const auto& row : nodetreeFileMap)
        if (row.tree == tree) return 1;
    return 0;
}

extern "C" int SYSPARM_IsBuiltInParm(void) { return nodetreeFileMapSize > 1 ? 1 : 0; }
