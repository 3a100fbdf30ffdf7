#include "paser_config.h"
extern "C" {
mxml_node_t* load_configs_file(const char*) { return nullptr; }
void mymxmlDelete(mxml_node_t*) {}
int get_node_value(const char*, const char*, char*, size_t) { return -1; }
int get_node_value_signed(const char*, const char*, int) { return 0; }
unsigned int get_node_value_unsigned(const char*, const char*, int) { return 0; }
int get_node_value_by_tree(void*, const char*, char*, size_t) { return -1; }
int get_chipid_string(char*, char*, int) { return -1; }
int get_chipid_string_by_tree(void*, char*, int) { return -1; }
unsigned get_configs(struct configs*, const char*, unsigned, const char*) { return 0; }
unsigned set_configs(struct configs*, const char*, unsigned, const char*) { return 0; }
unsigned __paser_configs(struct configs*, const char*, unsigned, int, const char*) { return 0; }
int get_config_length(const char*, const char*) { return 0; }
int set_node_value(const char*, const char*, const char*) { return -1; }
const char* whitespace_cb(mxml_node_t*, int) { return nullptr; }
void SYSPARM_SetFPParmUpperDirName(const char*) {}
mxml_node_t* SYSPARM_GetBuiltinTree(const char*, const char*) { return nullptr; }
int SYSPARM_IsBuiltInTree(mxml_node_t*) { return 0; }
int SYSPARM_IsBuiltInParm(void) { return 0; }
}
