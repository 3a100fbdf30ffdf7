// Thin layer over the XML library: what the store and the log sink need on
// top of it (lone-whitespace removal, errors on standard output, byte-stable
// saves, element-returning path lookup, atomic file replacement).
#pragma once
#include <mxml.h>
#include <sys/types.h>

#include "paser_config.h"

// The per-thread lone-whitespace switch (set with mxmlSetLoneWhitespaceOff).
int mxmlGetLoneWhitespaceOff();

namespace fxml {

// Loads a whole descriptor (no parent, every value as text words). Installs
// the standard-output error printer on the calling thread first.
mxml_node_t* load_fd(int fd);
// The element at the slash path below top, or nullptr. Never a text node.
mxml_node_t* find_path(mxml_node_t* top, const char* path);
// Writes tree to fd with whitespace_cb and no line wrapping; 0 or -1.
int save_fd(mxml_node_t* tree, int fd);
// Saves tree over path through a temporary file in the same folder, fsync
// and rename. An existing file keeps its permission bits, a new one gets
// new_mode. 0, or -1 with the original file untouched.
int save_file(mxml_node_t* tree, const char* path, mode_t new_mode);

}  // namespace fxml
