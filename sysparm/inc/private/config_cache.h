// The parsed-tree cache behind load_configs_file: four slots ranked by last
// use. A slot counts its holders; a tree is deleted only when no caller
// holds it and its slot is needed for another file.
#pragma once
#include <cstdint>
#include <mxml.h>

namespace sysparm {

constexpr int kCacheSlots = 4;
constexpr int kCacheKeyMax = 511;

struct CONFTreeCache_t {
    std::uint32_t priority;        // 1 = least recently used
    std::uint32_t in_recycle_bin;  // 1 while no caller holds the tree
    std::uint32_t holders;
    char filepath[kCacheKeyMax + 2];  // empty: free slot
    mxml_node_t* tree;
};

// Read-only views for tests.
const CONFTreeCache_t& cache_slot(int i);
std::uint32_t cache_used_count();

}  // namespace sysparm
