// Register lists of the operating modes: registers/<mode>/r entries with
// the address in attribute v and the value as text, both hexadecimal.
#include "paser_config.h"

#include "mxml_layer.h"
#include "txlog.h"
#include "txplat_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Copies register address and value pairs between the caller's array and one list in a
// configuration tree, or counts the nodes of that list. Reading and writing share one walk: it
// finds registers, then the named list, then the first r below it, and goes on through that node's
// siblings. Reading fills the array in document order. Writing changes entry texts in the loaded
// tree and saves it to a fixed output file, not to the path it was loaded from. Each exit after a
// successful load gives the tree back.
constexpr const char* kOutDir = "/data/tarnex/";
constexpr const char* kOutFile = "/data/tarnex/tarnex_param.xml";
constexpr mode_t kOutDirPerms = 0755;
constexpr mode_t kNewConfigPerms = 0644;
// Returned for failed writes only. A failed read returns 0, the same as a list without entries.
constexpr unsigned kFailed = static_cast<unsigned>(-1);

// An entry counts only with an address attribute and a non-empty text.
bool entry_fields(mxml_node_t* e, const char** addr, const char** text) {
    *addr = mxmlElementGetAttr(e, "v");
    *text = mxmlGetText(e, nullptr);
    return *addr && *text && **text;
}

int save_rewritten(mxml_node_t* tree) {
    char dir[1024];
    char out[1024];
    if (!txplat_path(kOutDir, dir, sizeof dir) || !txplat_path(kOutFile, out, sizeof out)) {
        TXLOG(TX_LOG_DEBUG, "Open %s file failed(%d),%s\n", kOutFile, errno, std::strerror(errno));
        return -1;
    }
    // mkdir also fails when the directory already exists, so its result is not checked. If the
    // directory is really missing, save_file fails below.
    mkdir(dir, kOutDirPerms);
    if (fxml::save_file(tree, out, kNewConfigPerms) != 0) {
        int e = errno;
        TXLOG(TX_LOG_DEBUG, "Open %s file failed(%d),%s\n", out, e, std::strerror(e));
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" unsigned __paser_configs(struct configs* config, const char* file_path, unsigned count, int is_set,
                                    const char* mode) {
    // Without an array no config element is touched: reading stops at the first valid entry, and
    // writing saves the tree with its values as loaded.
    if (!config) count = 0;
    mxml_node_t* tree = load_configs_file(file_path);
    if (!tree) {
        TXLOG(TX_LOG_DEBUG, "%s[%d]:load config file failed\n", __func__, __LINE__);
        return is_set ? kFailed : 0;
    }
    mxml_node_t* regs = mxmlFindElement(tree, tree, "registers", nullptr, nullptr, MXML_DESCEND);
    if (!regs) {
        TXLOG(TX_LOG_DEBUG, "%s[%d]: Find Element \"registers\" failed\n", __func__, __LINE__);
        mymxmlDelete(tree);
        return is_set ? kFailed : 0;
    }
    mxml_node_t* list = regs;
    if (mode) {
        // Searched in the whole tree, so with a mode given the registers lookup above only checks
        // that the element exists.
        list = mxmlFindElement(tree, tree, mode, nullptr, nullptr, MXML_DESCEND);
        if (!list) {
            TXLOG(TX_LOG_DEBUG, "%s[%d]: Find Element \"%s\" failed\n", __func__, __LINE__, mode);
            mymxmlDelete(tree);
            return is_set ? kFailed : 0;
        }
    }
    TXLOG(TX_LOG_DEBUG, "curernt node name = %s\n", mxmlGetElement(list));

    mxml_node_t* first = mxmlFindElement(list, list, "r", nullptr, nullptr, MXML_DESCEND);
    unsigned stored = 0;
    for (mxml_node_t* e = first; e; e = mxmlGetNextSibling(e)) {
        const char* addr_txt;
        const char* val_txt;
        // Nodes that are not elements have no attribute v, so texts between the entries are passed
        // over here.
        if (!entry_fields(e, &addr_txt, &val_txt)) continue;
        if (!is_set) {
            // Tested before storing, so a list of exactly count entries ends normally. With count
            // 2 and three valid entries, the third ends the call and 2 is returned.
            if (stored == count) {
                TXLOG(TX_LOG_DEBUG, "%s[%d]: In Param config[] size is too small\n", __func__, __LINE__);
                mymxmlDelete(tree);
                return count;
            }
            config[stored].addr_32 = static_cast<UInt32>(std::strtoul(addr_txt, nullptr, 16));
            config[stored].val_32 = static_cast<UInt32>(std::strtoul(val_txt, nullptr, 16));
            stored++;
            continue;
        }
        auto addr = static_cast<UInt32>(std::strtoul(addr_txt, nullptr, 16));
        // The first config element with this address wins, and list entries sharing an address all
        // get its value. Addresses that are not in the list are ignored and add no entry.
        for (unsigned i = 0; i < count; i++) {
            if (config[i].addr_32 != addr) continue;
            TXLOG(TX_LOG_DEBUG, "add=0x%08x val=0x%08x 0x%08x\n", config[i].addr_32, config[i].val_32, addr);
            char buf[16];
            // A value of 0x1f becomes 0x0000001f, ten characters and the NUL.
            std::snprintf(buf, sizeof buf, "0x%08x", config[i].val_32);
            mxmlSetText(e, 0, buf);
            break;
        }
    }
    if (!is_set) {
        mymxmlDelete(tree);
        return stored;
    }
    int rc = save_rewritten(tree);
    mymxmlDelete(tree);
    return rc == 0 ? 0 : kFailed;
}

extern "C" unsigned get_configs(struct configs* config, const char* inpath, unsigned count, const char* mode) {
    return __paser_configs(config, inpath, count, 0, mode);
}

extern "C" unsigned set_configs(struct configs* config, const char* inpath, unsigned count, const char* mode) {
    return __paser_configs(config, inpath, count, 1, mode);
}

extern "C" int get_config_length(const char* mode, const char* file_path) {
    mxml_node_t* tree = load_configs_file(file_path);
    if (!tree) {
        TXLOG(TX_LOG_DEBUG, "%s[%d]:load config file failed\n", __func__, __LINE__);
        return 0;
    }
    mxml_node_t* regs = mxmlFindElement(tree, tree, "registers", nullptr, nullptr, MXML_DESCEND);
    if (!regs) {
        TXLOG(TX_LOG_DEBUG, "%s[%d]: Find Element \"registers\" failed\n", __func__, __LINE__);
        mymxmlDelete(tree);
        return 0;
    }
    mxml_node_t* list = regs;
    if (mode) {
        list = mxmlFindElement(regs, tree, mode, nullptr, nullptr, MXML_DESCEND);
        if (!list) {
            TXLOG(TX_LOG_DEBUG, "%s[%d]: Find Element \"%s\" failed\n", __func__, __LINE__, mode);
            mymxmlDelete(tree);
            return 0;
        }
    }
    TXLOG(TX_LOG_DEBUG, "curernt node name = %s\n", mxmlGetElement(list));
    TXLOG(TX_LOG_DEBUG, "Enter node length calculate!\n");
    int n = 0;
    // Counts child nodes of every kind, including those entry_fields refuses, so the number can
    // exceed what get_configs stores.
    for (mxml_node_t* c = mxmlGetFirstChild(list); c; c = mxmlGetNextSibling(c)) n++;
    mymxmlDelete(tree);
    return n;
}
