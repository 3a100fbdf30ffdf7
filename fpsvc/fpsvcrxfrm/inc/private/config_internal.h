// Reading and checking a pipeline configuration.
#pragma once
#include <cstdint>

#include "pipeline_state.h"

namespace fpsvcrx {

// Outcome of reading the parameter file into a candidate configuration.
enum class ReadResult { Ok, NoSysparm, NoMemory, Invalid };

// Reads every key into cfg (which starts as the configuration in force; an
// absent key leaves its setting). Parameter arrays are read into fresh
// allocations only when all four counts are present and positive; *arrays_read
// tells whether they were, and their old pointers are then no longer in cfg.
ReadResult read_config(const char* parm_path, Settings& cfg, bool* arrays_read);

// Frees the arrays of cfg.
void free_arrays(Settings& cfg);

// What the configuration is checked against.
struct CheckInput {
    int32_t width, height;  // raw frame
    bool navigation;        // navigation enabled in this configuration
};

// Whole-configuration check: true when cfg may be made current; otherwise
// one error line naming the key has been logged.
bool check_config(const Settings& cfg, const CheckInput& in);

// Size of the navigation block buffer the configuration needs.
int64_t navi_block_bytes(const Settings& cfg);

}  // namespace fpsvcrx
