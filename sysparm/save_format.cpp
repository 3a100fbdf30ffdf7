// Layout of saved configuration files: tab indentation below the root
// element, one line per register entry, a newline after the declaration.
#include "paser_config.h"

#include <cstring>

namespace {

constexpr int kMaxTabs = 8;
constexpr const char kTabs[] = "\t\t\t\t\t\t\t\t";

bool is_declaration(mxml_node_t* n) {
    const char* name = mxmlGetType(n) == MXML_ELEMENT ? mxmlGetElement(n) : nullptr;
    return name && std::strncmp(name, "?xml", 4) == 0;
}

// Levels below the document's root element; the declaration does not count.
const char* indent(mxml_node_t* node) {
    int level = 0;
    for (mxml_node_t* p = mxmlGetParent(node); p; p = mxmlGetParent(p))
        if (!is_declaration(p)) level++;
    if (level > kMaxTabs) level = kMaxTabs;
    return kTabs + (kMaxTabs - level);
}

bool has_children(mxml_node_t* n) { return n && mxmlGetFirstChild(n) != nullptr; }

}  // namespace

extern "C" const char* whitespace_cb(mxml_node_t* node, int where) {
    if (!node) return nullptr;
    if (is_declaration(node)) return where == MXML_WS_AFTER_OPEN ? "\n" : nullptr;
    mxml_node_t* first = mxmlGetFirstChild(node);
    switch (where) {
        case MXML_WS_BEFORE_OPEN: return mxmlGetParent(node) ? indent(node) : nullptr;
        case MXML_WS_AFTER_OPEN:
            // A text alone (or followed by a childless sibling) stays on the line.
            if (first && mxmlGetType(first) != MXML_ELEMENT && !has_children(first) &&
                !has_children(mxmlGetNextSibling(first)))
                return nullptr;
            return "\n";
        case MXML_WS_BEFORE_CLOSE:
            if (first && (has_children(first) || has_children(mxmlGetNextSibling(first)))) return indent(node);
            return nullptr;
        case MXML_WS_AFTER_CLOSE: return "\n";
        default: return nullptr;
    }
}
