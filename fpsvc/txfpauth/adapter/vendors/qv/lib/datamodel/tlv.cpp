/*
 * Reads, searches, builds and writes tag-length-value data with one- or two-byte tags and lengths
 * of up to three bytes. The flat functions work on raw buffers, and tlv_read_validate is the
 * bounded reader on which the searches and the parser rest. The tree functions link nodes that own
 * their children but only borrow their value bytes, so a parsed buffer must outlive its tree.
 * Lengths of constructed nodes are not stored but summed from the children, and tlv_write_tree
 * checks and measures a tree before it writes.
 */
#include "tlv.h"

#include "fx_alloc.h"
#include "qv_returncodes.h"
#include "tlv_build.h"

#include <cstring>

namespace {

// Five low bits all set announce a second tag byte: true for 0x7F, false for 0xA2.
bool two_byte_lead(uint8_t b) { return (b & 0x1F) == 0x1F; }

// The byte that carries the class and constructed bits: 0x7F for tag 0x7F2E.
uint8_t first_byte(uint16_t tag) { return tag > 0xFF ? static_cast<uint8_t>(tag >> 8) : static_cast<uint8_t>(tag); }

// Encoded size of a node's content, 64 bits wide so a huge built tree
// cannot wrap into a small, wrong figure.
uint64_t content_length(const tlv_node_t* node);

uint64_t encoded_size(const tlv_node_t* node) {
    uint64_t content = content_length(node);
    // Clamping only affects the size of the length field, which is four bytes for anything that
    // large; the full content is still added.
    uint32_t clamp = content > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(content);
    return static_cast<uint64_t>(tlv_get_bytes_for_tag(node->tag)) + tlv_get_bytes_for_length(clamp) + content;
}

// A primitive node uses its stored length, a constructed one the encoded size of its children. An
// 0xC1 child with 3 value bytes encodes to 5, so an 0xA2 parent holding only that has content 5
// and encodes to 7.
uint64_t content_length(const tlv_node_t* node) {
    if (tlv_is_primitive(node->tag)) return node->length;
    uint64_t sum = 0;
    for (const tlv_node_t* c = node->first_child; c; c = c->next) sum += encoded_size(c);
    return sum;
}

// A tree the writer can encode: valid tags, every length within three bytes.
bool writable(const tlv_node_t* node) {
    if (tlv_get_bytes_for_tag(node->tag) == 0) return false;
    if (content_length(node) > TLV_MAX_LENGTH) return false;
    // A primitive node may lack a value pointer only when its length is zero, because the writer
    // copies from it.
    if (tlv_is_primitive(node->tag)) return node->length == 0 || node->value != nullptr;
    for (const tlv_node_t* c = node->first_child; c; c = c->next)
        if (!writable(c)) return false;
    return true;
}

uint32_t parse_children(tlv_node_t* node, const uint8_t* value, uint32_t length, int depth) {
    if (tlv_is_primitive(node->tag) || length == 0) return QVI_OK;
    // Bounds the recursion, so deeply nested input ends in an error instead of exhausting the
    // stack.
    if (depth > TLV_MAX_PARSE_DEPTH) return QVI_MALFORMED_ELEMENT;
    uint32_t off = 0;
    while (off < length) {
        tlv_element_t e;
        uint32_t n = tlv_read_validate(value + off, &e, length - off);
        if (n == 0) return QVI_MALFORMED_ELEMENT;
        tlv_node_t* child = tlv_create(e.tag, e.length, e.value);
        if (!child) return QVI_NO_MEMORY;
        // Attached before its own content is parsed, so after a failure the partly built subtree
        // can be reached and freed from the parent.
        tlv_append_child(node, child);
        if (tlv_is_constructed(e.tag) && e.length > 0) {
            uint32_t rc = parse_children(child, e.value, e.length, depth + 1);
            if (rc != QVI_OK) return rc;
        }
        off += n;
    }
    return QVI_OK;
}

}  // namespace

extern "C" {

// Builds the tag from its parts. Class 1, constructed, number 0x2E gives the lead 0x60; numbers
// above 30 need the second byte, so the result is 0x7F2E. Numbers from 128 up would need a third
// byte and return 0.
uint16_t tlv_construct_tag(int tag_class, int constructed, uint8_t number) {
    if (number >= 128) return 0;
    unsigned cls = tag_class == 0 ? 0u : tag_class == 1 ? 1u : tag_class == 2 ? 2u : 3u;
    unsigned lead = cls * 64u + (constructed ? 0x20u : 0u);
    if (number <= 30) return static_cast<uint16_t>(lead + number);
    return static_cast<uint16_t>(((lead + 0x1Fu) << 8) | number);
}

int tlv_get_bytes_for_tag(uint16_t tag) {
    if (tag < 256 && (tag & 0x1F) != 0x1F) return 1;
    // Checks two bytes in one mask: the five low bits of the first must be set and the top bit of
    // the second clear. The second byte must not be zero either. An unusable tag has size 0, which
    // callers treat as invalid.
    if ((tag & 0x1F80) == 0x1F00 && (tag & 0x7F) != 0) return 2;
    return 0;
}

int tlv_get_tag_class(uint16_t tag) {
    // An invalid tag reports class 3, the same as a genuine class 3 tag, so this cannot serve as a
    // validity test.
    if (tlv_get_bytes_for_tag(tag) == 0) return 3;
    return first_byte(tag) >> 6;
}

int tlv_is_constructed(uint16_t tag) {
    if (tlv_get_bytes_for_tag(tag) == 0) return 0;
    return (first_byte(tag) & 0x20) != 0;
}

// Also true for invalid tags, so a node with such a tag is handled as a leaf and cannot take
// children.
int tlv_is_primitive(uint16_t tag) { return !tlv_is_constructed(tag); }

// Counts the lead byte too: 127 takes one byte, 128 two, 256 three and 65536 four. It does not
// reject lengths beyond the maximum; tlv_write_length does.
int tlv_get_bytes_for_length(uint32_t length) {
    if (length < 128) return 1;
    if (length < 256) return 2;
    if (length < 65536) return 3;
    return 4;
}

uint32_t tlv_write_tag(uint8_t* buffer, uint16_t tag) {
    int n = tlv_get_bytes_for_tag(tag);
    if (n == 1) buffer[0] = static_cast<uint8_t>(tag);
    if (n == 2) {
        buffer[0] = static_cast<uint8_t>(tag >> 8);
        buffer[1] = static_cast<uint8_t>(tag);
    }
    return static_cast<uint32_t>(n);
}

uint32_t tlv_write_length(uint8_t* buffer, uint32_t length) {
    // The three-byte form is the longest there is; refuse rather than truncate.
    if (length > TLV_MAX_LENGTH) return 0;
    int n = tlv_get_bytes_for_length(length);
    if (n == 1) {
        buffer[0] = static_cast<uint8_t>(length);
        return 1;
    }
    // The lead byte holds 0x80 plus the number of length bytes, which follow high byte first.
    // Length 300 becomes 0x82 0x01 0x2C.
    buffer[0] = static_cast<uint8_t>(0x80 + n - 1);
    for (int i = 1; i < n; ++i) buffer[i] = static_cast<uint8_t>(length >> (8 * (n - 1 - i)));
    return static_cast<uint32_t>(n);
}

// No buffer size is passed, so the caller must know that the bytes are present. tlv_read_validate
// is the form that checks.
uint32_t tlv_read_tag(const uint8_t* buffer, tlv_element_t* element) {
    uint8_t b0 = buffer[0];
    if (!two_byte_lead(b0)) {
        element->tag = b0;
        return 1;
    }
    uint8_t b1 = buffer[1];
    // A zero second byte, or one with its top bit set to continue the tag, is not supported.
    if (b1 == 0 || b1 >= 0x80) {
        element->tag = 0;
        return 0;
    }
    element->tag = static_cast<uint16_t>((b0 << 8) | b1);
    return 2;
}

uint32_t tlv_read_length(const uint8_t* buffer, uint32_t* length) {
    uint8_t b = buffer[0];
    if (b < 0x80) {
        *length = b;
        return 1;
    }
    unsigned n = b - 0x80u;
    // Refuses 0x80, which gives no length at all, and lengths of more than three bytes.
    if (n < 1 || n > 3) {
        *length = 0;
        return 0;
    }
    uint32_t v = 0;
    for (unsigned i = 1; i <= n; ++i) v = (v << 8) | buffer[i];
    *length = v;
    return n + 1;
}

// Returns the bytes written, or 0 for an invalid tag or too large a length. The buffer's capacity
// is not checked, so the caller must size it for header and value.
uint32_t tlv_write(uint8_t* buffer, const tlv_element_t* element) {
    uint32_t t = tlv_write_tag(buffer, element->tag);
    if (t == 0) return 0;
    uint32_t l = tlv_write_length(buffer + t, element->length);
    if (l == 0) return 0;
    if (element->length) std::memmove(buffer + t + l, element->value, element->length);
    return t + l + element->length;
}

uint32_t tlv_read(const uint8_t* buffer, tlv_element_t* element) {
    uint32_t t = tlv_read_tag(buffer, element);
    if (t == 0) {
        *element = tlv_element_t{};
        return 0;
    }
    uint32_t len = 0;
    uint32_t l = tlv_read_length(buffer + t, &len);
    element->length = len;
    element->value = buffer + t + l;
    return t + l + len;
}

uint32_t tlv_get_buffer_length(const uint8_t* buffer) {
    tlv_element_t e{};
    uint32_t t = tlv_read_tag(buffer, &e);
    if (t == 0) return 0;
    uint32_t len = 0;
    tlv_read_length(buffer + t, &len);
    return t + static_cast<uint32_t>(tlv_get_bytes_for_length(len)) + len;
}

// Reads one element without going past available and returns its full size, or 0 with a zeroed
// element on failure. The value is not copied.
uint32_t tlv_read_validate(const uint8_t* buffer, tlv_element_t* element, uint32_t available) {
    *element = tlv_element_t{};
    if (!buffer || available < 1) return 0;
    uint64_t pos = 0;
    uint16_t tag = buffer[0];
    pos = 1;
    if (two_byte_lead(buffer[0])) {
        if (available < 2) return 0;
        uint8_t b1 = buffer[1];
        if (b1 == 0 || b1 >= 0x80) return 0;
        tag = static_cast<uint16_t>((buffer[0] << 8) | b1);
        pos = 2;
    }
    // A tag with no length byte after it is incomplete.
    if (pos >= available) return 0;
    uint8_t lb = buffer[pos++];
    uint32_t len = lb;
    if (lb >= 0x80) {
        unsigned n = lb - 0x80u;
        if (n < 1 || n > 3) return 0;
        if (pos + n > available) return 0;
        len = 0;
        for (unsigned i = 0; i < n; ++i) len = (len << 8) | buffer[pos + i];
        pos += n;
    }
    // pos never exceeds available here, so the subtraction cannot wrap. For 0xC1 0x03 with 4 bytes
    // available, 3 is more than the 2 left and the element is refused.
    if (static_cast<uint64_t>(len) > available - pos) return 0;
    element->tag = tag;
    element->length = len;
    element->value = buffer + pos;
    return static_cast<uint32_t>(pos + len);
}

// Walks nested elements with an explicit stack of eight frames instead of recursion. An empty
// constructed element is malformed here because its frame has nothing to read, whereas
// tlv_parse_buffer accepts one.
uint32_t tlv_validate(const uint8_t* buffer, uint32_t length) {
    struct Frame {
        const uint8_t* start;
        uint32_t length;
        uint32_t offset;
    } frames[8];
    int sp = 0;
    frames[sp++] = {buffer, length, 0};
    for (;;) {
        Frame& top = frames[sp - 1];
        tlv_element_t e;
        uint32_t n = tlv_read_validate(top.start + top.offset, &e, top.length - top.offset);
        if (n == 0) return QVI_MALFORMED;
        top.offset += n;
        // A finished frame is popped before the child is pushed, so a chain of last children does
        // not use up the stack. The child may take over the slot of top, which is not used after
        // this.
        if (top.offset == top.length) --sp;
        if (tlv_is_constructed(e.tag)) {
            if (sp == 8) return QVI_MALFORMED;
            frames[sp++] = {e.value, e.length, 0};
        } else if (sp == 0) {
            return QVI_OK;
        }
    }
}

// Searches one level only and returns the first match. Malformed data before the match ends the
// search with 0, and element is then left unwritten.
int tlv_find_tag(const uint8_t* buffer, uint32_t length, uint16_t tag, tlv_element_t* element) {
    uint32_t off = 0;
    while (off < length) {
        tlv_element_t e;
        uint32_t n = tlv_read_validate(buffer + off, &e, length - off);
        if (n == 0) return 0;
        if (e.tag == tag) {
            *element = e;
            return 1;
        }
        off += n;
    }
    return 0;
}

int tlv_find_nested_tag(const uint8_t* buffer, uint32_t length, const uint16_t* path, uint32_t count,
                        tlv_element_t* element) {
    if (count == 0) return 1;
    const uint8_t* cur = buffer;
    uint32_t curlen = length;
    tlv_element_t e{};
    for (uint32_t i = 0; i < count; ++i) {
        // Each step searches the content of the previous match. Only the first match per level is
        // followed: if the first 0xA2 lacks the next tag, a second 0xA2 is not tried. An empty
        // path succeeds without writing element.
        if (!tlv_find_tag(cur, curlen, path[i], &e)) return 0;
        cur = e.value;
        curlen = e.length;
    }
    *element = e;
    return 1;
}

tlv_node_t* tlv_create(uint16_t tag, uint32_t length, const uint8_t* value) {
    auto* n = static_cast<tlv_node_t*>(fx_calloc(1, sizeof(tlv_node_t)));
    if (!n) return nullptr;
    n->tag = tag;
    // A constructed node ignores length and value, because its content comes from the children
    // added later.
    if (tlv_is_primitive(tag)) {
        n->length = length;
        n->value = value;
    }
    return n;
}

uint16_t tlv_get_tag(const tlv_node_t* node) { return node->tag; }
const uint8_t* tlv_get_value(const tlv_node_t* node) { return node->value; }
tlv_node_t* tlv_get_parent(const tlv_node_t* node) { return node->parent; }
tlv_node_t* tlv_get_next_sibling(const tlv_node_t* node) { return node->next; }
tlv_node_t* tlv_get_previous_sibling(const tlv_node_t* node) { return node->previous; }
tlv_node_t* tlv_get_first_child(const tlv_node_t* node) { return node->first_child; }
tlv_node_t* tlv_get_last_child(const tlv_node_t* node) { return node->last_child; }

uint32_t tlv_compute_length(const tlv_node_t* node) {
    uint64_t n = content_length(node);
    // Saturates instead of wrapping, so an oversized tree still exceeds the writer's limit.
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

uint32_t tlv_get_length(const tlv_node_t* node) {
    return tlv_is_primitive(node->tag) ? node->length : tlv_compute_length(node);
}

// On success the parent owns the child; on failure it stays with the caller. The child must not be
// linked elsewhere, since its old links are overwritten. A null child reports no memory, so the
// result of tlv_create can be passed in directly.
uint32_t tlv_insert_child(tlv_node_t* parent, tlv_node_t* child) {
    if (!child) return QVI_NO_MEMORY;
    if (!parent || tlv_is_primitive(parent->tag)) return QVI_INVALID_PARAMETER;
    child->parent = parent;
    child->previous = nullptr;
    child->next = parent->first_child;
    if (parent->first_child) parent->first_child->previous = child;
    else parent->last_child = child;
    parent->first_child = child;
    ++parent->num_children;
    return QVI_OK;
}

uint32_t tlv_append_child(tlv_node_t* parent, tlv_node_t* child) {
    if (!child) return QVI_NO_MEMORY;
    if (!parent || tlv_is_primitive(parent->tag)) return QVI_INVALID_PARAMETER;
    child->parent = parent;
    child->next = nullptr;
    child->previous = parent->last_child;
    if (parent->last_child) parent->last_child->next = child;
    else parent->first_child = child;
    parent->last_child = child;
    ++parent->num_children;
    return QVI_OK;
}

// Only unlinks. The node and its subtree stay allocated and now belong to the caller.
void tlv_remove(tlv_node_t* node) {
    if (!node || !node->parent) return;
    tlv_node_t* p = node->parent;
    if (node->previous) node->previous->next = node->next;
    else p->first_child = node->next;
    if (node->next) node->next->previous = node->previous;
    else p->last_child = node->previous;
    --p->num_children;
    node->parent = node->next = node->previous = nullptr;
}

// Frees the subtree but not the borrowed values, and does not unlink the node from its own parent;
// call tlv_remove first for an attached node.
void tlv_delete(tlv_node_t* node) {
    if (!node) return;
    while (tlv_node_t* c = node->first_child) {
        // Unlinking moves first_child on, which is what makes the loop end.
        tlv_remove(c);
        tlv_delete(c);
    }
    fx_free(node);
}

tlv_node_t* tlv_find_child(const tlv_node_t* node, uint16_t tag) {
    if (!node) return nullptr;
    for (tlv_node_t* c = node->first_child; c; c = c->next)
        if (c->tag == tag) return c;
    return nullptr;
}

// Depth first, each node before its children. It also continues through the later siblings of the
// starting node, so the search is not confined to that node's subtree.
tlv_node_t* tlv_find_tag_in_tree(const tlv_node_t* node, uint16_t tag) {
    for (const tlv_node_t* n = node; n; n = n->next) {
        if (n->tag == tag) return const_cast<tlv_node_t*>(n);
        if (tlv_node_t* r = tlv_find_tag_in_tree(n->first_child, tag)) return r;
    }
    return nullptr;
}

tlv_node_t* tlv_find_tag_amongst_children(const tlv_node_t* node, uint16_t tag) {
    return tlv_find_tag_in_tree(node, tag);
}

uint32_t tlv_parse_buffer(const uint8_t* buffer, uint32_t length, tlv_node_t** tree) {
    if (tree) *tree = nullptr;
    if (!tree) return QVI_INVALID_PARAMETER;
    tlv_element_t e;
    // Only the first element becomes the tree; bytes after it are ignored.
    if (tlv_read_validate(buffer, &e, length) == 0) return QVI_MALFORMED_ELEMENT;
    tlv_node_t* root = tlv_create(e.tag, e.length, e.value);
    if (!root) return QVI_NO_MEMORY;
    if (tlv_is_constructed(e.tag) && e.length > 0) {
        uint32_t rc = parse_children(root, e.value, e.length, 1);
        if (rc != QVI_OK) {
            tlv_delete(root);
            return rc;
        }
    }
    *tree = root;
    return QVI_OK;
}

uint32_t tlv_parse_children(tlv_node_t* node, const uint8_t* value, uint32_t length) {
    if (!node) return QVI_INVALID_PARAMETER;
    // New children are only ever appended, so on failure everything after this node came from this
    // call.
    tlv_node_t* before = node->last_child;
    uint32_t rc = parse_children(node, value, length, 1);
    if (rc != QVI_OK) {
        // Leave the node as it was: drop what this call added.
        tlv_node_t* c = before ? before->next : node->first_child;
        while (c) {
            // Read before the removal, which clears the links.
            tlv_node_t* next = c->next;
            tlv_remove(c);
            tlv_delete(c);
            c = next;
        }
    }
    return rc;
}

// Writes the header from the computed length, then the value or each child in turn. There is no
// capacity check; tlv_write_tree calls writable and allocates the exact size beforehand.
uint32_t tlv_write_tlv(uint8_t* buffer, const tlv_node_t* node) {
    uint32_t pos = tlv_write_tag(buffer, node->tag);
    if (pos == 0) return 0;
    uint32_t len = tlv_get_length(node);
    uint32_t l = tlv_write_length(buffer + pos, len);
    if (l == 0) return 0;
    pos += l;
    if (tlv_is_primitive(node->tag)) {
        if (len) std::memmove(buffer + pos, node->value, len);
        return pos + len;
    }
    for (const tlv_node_t* c = node->first_child; c; c = c->next) pos += tlv_write_tlv(buffer + pos, c);
    return pos;
}

uint32_t tlv_write_tree(const tlv_node_t* root, uint8_t** buffer, uint32_t* length) {
    if (buffer) *buffer = nullptr;
    if (!root || !writable(root)) return QVI_INVALID_PARAMETER;
    uint64_t size = encoded_size(root);
    // The content limit alone does not replace this check of the total, header included, before it
    // is narrowed to 32 bits.
    if (size > 0xFFFFFFFFull) return QVI_INVALID_PARAMETER;
    // With a null buffer the tree is only checked and measured. Otherwise the caller receives a
    // block from the fx allocator and must free it.
    if (buffer) {
        auto* out = static_cast<uint8_t*>(fx_malloc(static_cast<std::size_t>(size)));
        if (!out) return QVI_NO_MEMORY;
        tlv_write_tlv(out, root);
        *buffer = out;
    }
    if (length) *length = static_cast<uint32_t>(size);
    return QVI_OK;
}

}  // extern "C"

uint32_t tlv_append_new(tlv_node_t* parent, uint16_t tag, uint32_t length, const uint8_t* value) {
    tlv_node_t* n = tlv_create(tag, length, value);
    if (!n) return QVI_NO_MEMORY;
    uint32_t rc = tlv_append_child(parent, n);
    // A node the parent refused has no other owner, so it is freed here.
    if (rc != QVI_OK) tlv_delete(n);
    return rc;
}
