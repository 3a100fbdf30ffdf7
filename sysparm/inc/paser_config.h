/* XML configuration store: settings are element texts addressed by slash
 * paths ("device/SysParam/HardWare/sysparm_on"), register lists live under
 * "registers". Parsed files are kept in a four-slot cache; every tree got
 * from load_configs_file must be handed back with mymxmlDelete.
 * Results are 0 for success and -1 for failure unless stated. */
#ifndef PASER_CONFIG_H
#define PASER_CONFIG_H

#include <mxml.h>
#include <stddef.h>

#include "fx_export.h"
#include "sysparamtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Built-in tree, else cached tree, else the parsed file; NULL when the file
 * cannot be opened or parsed. */
FX_API mxml_node_t* load_configs_file(const char* file_path);
/* Gives a tree from load_configs_file back: built-in trees are left alone,
 * cached trees lose one holder, any other tree is deleted. */
FX_API void mymxmlDelete(mxml_node_t* tree);
/* Per-thread switch: while 1, loads drop the whitespace-only text nodes
 * between elements. Starts at 0 on every thread; load_configs_file sets it. */
FX_API void mxmlSetLoneWhitespaceOff(int off);

/* Copies the first word of the element's text, at most out_val_len - 1
 * characters and a NUL. -1 for a NULL out_val, out_val_len 0, an unloadable
 * file, a missing element or an empty text (out_val is then empty). */
FX_API int get_node_value(const char* file_path, const char* path, char* out_val, size_t out_val_len);
/* The text converted with strtol / strtoul in base; 0 when missing. */
FX_API int get_node_value_signed(const char* file_path, const char* path, int base);
FX_API unsigned int get_node_value_unsigned(const char* file_path, const char* path, int base);
/* get_node_value on a tree the caller holds; the tree is released. */
FX_API int get_node_value_by_tree(void* tree, const char* path, char* out_val, size_t out_val_len);

/* The dev_ver attribute of the first "device" element, at most length - 1
 * characters. -1 when setstr is NULL, length < 1, the file does not load or
 * there is no such element or attribute. */
FX_API int get_chipid_string(char* spath, char* setstr, int length);
/* The same on a tree the caller keeps (not released). */
FX_API int get_chipid_string_by_tree(void* tree, char* setstr, int length);

/* Reads the register list `mode` (NULL: "registers" itself) into config, at
 * most count entries; returns the number read. */
FX_API unsigned get_configs(struct configs* config, const char* inpath, unsigned count, const char* mode);
/* Rewrites the values of the listed registers in the list `mode` and saves
 * the whole tree as "/data/tarnex/tarnex_param.xml". 0, or (unsigned)-1 when
 * the file cannot be loaded or the save fails. */
FX_API unsigned set_configs(struct configs* config, const char* inpath, unsigned count, const char* mode);
/* Common body of the two above: is_set 0 reads, 1 writes. */
FX_API unsigned __paser_configs(struct configs* config, const char* file_path, unsigned count, int is_set,
                                const char* mode);
/* Number of child nodes of the list `mode` (of "registers" when NULL); 0 on
 * any failure. */
FX_API int get_config_length(const char* mode, const char* file_path);
/* Sets the text at path, creating missing elements, and saves the tree back
 * to file_path (temporary file, fsync, rename). 0, or -1 when the file does
 * not load or cannot be saved; the original file is then unchanged. */
FX_API int set_node_value(const char* file_path, const char* path, const char* val);
/* Formatting callback used for every save. */
FX_API const char* whitespace_cb(mxml_node_t* node, int where);

/* Name of the selected chip directory, at most 255 characters. */
FX_API void SYSPARM_SetFPParmUpperDirName(const char* inDirName);
FX_API mxml_node_t* SYSPARM_GetBuiltinTree(const char* sysUpperDirName, const char* sysFileName);
/* 1 when tree is a built-in tree, else 0 (also for NULL). */
FX_API int SYSPARM_IsBuiltInTree(mxml_node_t* tree);
/* 1 when built-in trees are linked in, else 0. */
FX_API int SYSPARM_IsBuiltInParm(void);

#ifdef __cplusplus
}
#endif
#endif
