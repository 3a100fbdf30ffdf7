// Setting lookups and writes by slash path. Every operation that takes a
// file path loads through the cache and gives the tree back when done.
#include "paser_config.h"

#include "mxml_layer.h"
#include "txlog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Reads and changes single settings by loading a file's tree, finding an element in it and copying
// text out or putting text in. The exported readers check the output buffer and empty it, then
// leave the search to helpers that expect a usable buffer and write to it only on success. Copying
// comes before mymxmlDelete, because the text belongs to the tree and an uncached tree is deleted
// there. A write changes the shared cached tree itself and then saves it.
constexpr mode_t kNewConfigPerms = 0644;
constexpr std::size_t kNumberText = 64;
constexpr std::size_t kMaxElementName = 256;

// Copies at most len - 1 characters and a NUL; len must be at least 1.
void copy_cut(char* dst, const char* src, std::size_t len) {
    std::size_t n = std::strlen(src);
    // With len 4, "abcdef" is cut to "abc". A len of 0 would wrap around to a huge limit here.
    if (n > len - 1) n = len - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

int value_from_tree(mxml_node_t* tree, const char* path, char* out_val, std::size_t out_val_len) {
    mxml_node_t* node = fxml::find_path(tree, path);
    const char* text = node ? mxmlGetText(node, nullptr) : nullptr;
    if (!text || !*text) return -1;
    copy_cut(out_val, text, out_val_len);
    return 0;
}

int chipid_from_tree(mxml_node_t* tree, char* setstr, int length, const char* fn) {
    // The search covers the nodes below tree, not tree itself.
    mxml_node_t* dev = mxmlFindElement(tree, tree, "device", nullptr, nullptr, MXML_DESCEND);
    if (!dev) {
        TXLOG(TX_LOG_DEBUG, "%s[%d]: Find Element \"device\" failed\n", fn, __LINE__);
        return -1;
    }
    TXLOG(TX_LOG_DEBUG, "%s[%d]: Find Element \"device\" success\n", fn, __LINE__);
    const char* ver = mxmlElementGetAttr(dev, "dev_ver");
    if (!ver) return -1;
    copy_cut(setstr, ver, static_cast<std::size_t>(length));
    TXLOG(TX_LOG_DEBUG, "%s[%d]: Find Chip ID Set is: %s\n", fn, __LINE__, setstr);
    return 0;
}

// Finds each component below the current element, creating the missing
// ones (and everything after the first missing one) nested.
mxml_node_t* walk_or_create(mxml_node_t* tree, const char* path) {
    mxml_node_t* cur = tree;
    bool creating = false;
    char comp[kMaxElementName];
    for (const char* p = path; *p;) {
        const char* end = std::strchr(p, '/');
        std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (n >= sizeof comp) return nullptr;
        std::memcpy(comp, p, n);
        comp[n] = '\0';
        p += n + (end ? 1 : 0);
        // p has already moved past the slash, so a//b is walked like a/b and the loop still
        // advances.
        if (n == 0) continue;
        // MXML_DESCEND accepts a match at any depth below cur, not just a direct child. For a/b/c
        // with b missing, b is created under a and c under the new b, even if another c exists
        // elsewhere.
        mxml_node_t* found = creating ? nullptr : mxmlFindElement(cur, cur, comp, nullptr, nullptr, MXML_DESCEND);
        if (found) {
            cur = found;
        } else {
            creating = true;
            cur = mxmlNewElement(cur, comp);
            if (!cur) return nullptr;
        }
    }
    // An empty path, or one of slashes only, names no element, and the top node must not take the
    // text.
    return cur == tree ? nullptr : cur;
}

}  // namespace

extern "C" int get_node_value(const char* file_path, const char* path, char* out_val, size_t out_val_len) {
    if (!out_val || out_val_len == 0) return -1;
    out_val[0] = '\0';
    mxml_node_t* tree = load_configs_file(file_path);
    if (!tree) return -1;
    int rc = value_from_tree(tree, path, out_val, out_val_len);
    mymxmlDelete(tree);
    return rc;
}

// At most 63 characters are converted, and parsing stops at the first one that is no digit in
// base: 12xy in base 10 gives 12. Base 0 takes the base from the prefix, so 0x1f gives 31. A
// failed lookup and a stored 0 look alike.
extern "C" int get_node_value_signed(const char* file_path, const char* path, int base) {
    char buf[kNumberText];
    if (get_node_value(file_path, path, buf, sizeof buf) != 0) return 0;
    return static_cast<int>(std::strtol(buf, nullptr, base));
}

extern "C" unsigned int get_node_value_unsigned(const char* file_path, const char* path, int base) {
    char buf[kNumberText];
    if (get_node_value(file_path, path, buf, sizeof buf) != 0) return 0;
    return static_cast<unsigned int>(std::strtoul(buf, nullptr, base));
}

extern "C" int get_node_value_by_tree(void* tree, const char* path, char* out_val, size_t out_val_len) {
    auto* t = static_cast<mxml_node_t*>(tree);
    if (!t) {
        TXLOG(TX_LOG_DEBUG, "%s[%d]:load config file failed\n", __func__, __LINE__);
        return -1;
    }
    int rc = -1;
    if (out_val && out_val_len > 0) {
        out_val[0] = '\0';
        rc = value_from_tree(t, path, out_val, out_val_len);
    }
    // Released even when the output arguments were refused, so the caller must not use or release
    // the tree after this call.
    mymxmlDelete(t);
    return rc;
}

extern "C" int get_chipid_string(char* spath, char* setstr, int length) {
    // length has to be checked while still signed, as chipid_from_tree casts it to size_t.
    if (!setstr || length < 1) return -1;
    setstr[0] = '\0';
    mxml_node_t* tree = load_configs_file(spath);
    if (!tree) {
        TXLOG(TX_LOG_DEBUG, "%s[%d]:load config file failed\n", __func__, __LINE__);
        return -1;
    }
    TXLOG(TX_LOG_DEBUG, "%s[%d]:load config file success\n", __func__, __LINE__);
    int rc = chipid_from_tree(tree, setstr, length, __func__);
    mymxmlDelete(tree);
    return rc;
}

extern "C" int get_chipid_string_by_tree(void* tree, char* setstr, int length) {
    if (!setstr || length < 1) return -1;
    setstr[0] = '\0';
    auto* t = static_cast<mxml_node_t*>(tree);
    if (!t) {
        TXLOG(TX_LOG_DEBUG, "load config file failed ");
        return -1;
    }
    TXLOG(TX_LOG_DEBUG, "load config file success\n");
    return chipid_from_tree(t, setstr, length, __func__);
}

extern "C" int set_node_value(const char* file_path, const char* path, const char* val) {
    mxml_node_t* tree = load_configs_file(file_path);
    if (!tree) {
        TXLOG(TX_LOG_DEBUG, "%s[%d]:load config file failed\n", __func__, __LINE__);
        return -1;
    }
    mxml_node_t* node = (path && val) ? walk_or_create(tree, path) : nullptr;
    if (!node) {
        mymxmlDelete(tree);
        return -1;
    }
    // mxmlSetText replaces a text that is already there. An element without children, such as one
    // just created, needs a new text node instead.
    if (mxmlGetFirstChild(node)) mxmlSetText(node, 0, val);
    else mxmlNewText(node, 0, val);

    TXLOG(TX_LOG_DEBUG, "66666666, %s \n", file_path);
    int rc = 0;
    if (fxml::save_file(tree, file_path, kNewConfigPerms) != 0) {
        int e = errno;
        TXLOG(TX_LOG_DEBUG, "Open %s file failed(%d),%s\n", file_path, e, std::strerror(e));
        rc = -1;
    }
    mymxmlDelete(tree);
    return rc;
}
