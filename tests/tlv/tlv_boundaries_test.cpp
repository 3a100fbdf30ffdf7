// Where the tag forms change (one byte, two bytes, none), elements cut at
// the end of their parent, searches that must stay inside the element they
// descend into, and the trees a failed parse or write leaves behind.
#include <cstdlib>
#include <vector>

#include "alloc_fail.h"
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_returncodes.h"
#include "tlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes on the heap, exactly sized, so an over-read is caught under the sanitizer.
struct Heap {
    uint8_t* p;
    uint32_t n;
    explicit Heap(const Bytes& b) : p(static_cast<uint8_t*>(std::malloc(b.size() + !b.size()))), n(uint32_t(b.size())) {
        std::copy(b.begin(), b.end(), p);
    }
    ~Heap() { std::free(p); }
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;
};

TEST(TlvTagBoundaries, EachTagValueHasOneFormOrNone) {
    struct Case {
        uint16_t tag;
        int bytes, cls, constructed;
    } cases[] = {
        {0x00, 1, 0, 0},   {0x1E, 1, 0, 0},   {0x1F, 0, 3, 0},   {0x3E, 1, 0, 1},   {0x3F, 0, 3, 0},
        {0x7E, 1, 1, 1},   {0x7F, 0, 3, 0},   {0x80, 1, 2, 0},   {0xBE, 1, 2, 1},   {0xFE, 1, 3, 1},
        {0xFF, 0, 3, 0},   {0x100, 0, 3, 0},  {0x11F, 0, 3, 0},  {0x1F00, 0, 3, 0}, {0x1F01, 2, 0, 0},
        {0x1F7F, 2, 0, 0}, {0x1F80, 0, 3, 0}, {0x3F01, 2, 0, 1}, {0x5F7F, 2, 1, 0}, {0x5F80, 0, 3, 0},
        {0x7F7F, 2, 1, 1}, {0x7F80, 0, 3, 0}, {0x9F01, 2, 2, 0}, {0xBF2E, 2, 2, 1}, {0xDF7F, 2, 3, 0},
        {0xFF7F, 2, 3, 1}, {0xFF80, 0, 3, 0}, {0xFFFF, 0, 3, 0}, {0x1E01, 0, 3, 0}, {0x5E2E, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.tag));
        EXPECT_EQ(c.bytes, tlv_get_bytes_for_tag(c.tag));
        EXPECT_EQ(c.cls, tlv_get_tag_class(c.tag));
        EXPECT_EQ(c.constructed, tlv_is_constructed(c.tag) != 0);
        uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ASSERT_EQ(uint32_t(c.bytes), tlv_write_tag(buf, c.tag));
        if (c.bytes == 0) {
            EXPECT_EQ(0xEE, buf[0]);
            continue;
        }
        EXPECT_EQ(0xEE, buf[c.bytes]);
        // What was written reads back as the same tag, by both readers.
        buf[c.bytes] = 0x00;
        const Heap h(Bytes(buf, buf + c.bytes + 1));
        tlv_element_t e{};
        EXPECT_EQ(uint32_t(c.bytes + 1), tlv_read_validate(h.p, &e, h.n));
        EXPECT_EQ(c.tag, e.tag);
        tlv_element_t r{};
        EXPECT_EQ(uint32_t(c.bytes), tlv_read_tag(h.p, &r));
        EXPECT_EQ(c.tag, r.tag);
    }
}

TEST(TlvTagBoundaries, ASecondTagByteCarriesSevenBits) {
    struct Case {
        uint8_t second;
        bool valid;
    } cases[] = {{0x00, false}, {0x01, true}, {0x7F, true}, {0x80, false}, {0x81, false}, {0xFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.second));
        const Heap h(Bytes{0x5F, c.second, 0x00});
        tlv_element_t e{};
        EXPECT_EQ(c.valid ? 3u : 0u, tlv_read_validate(h.p, &e, h.n));
        EXPECT_EQ(c.valid ? 3u : 0u, tlv_read(h.p, &e));
        EXPECT_EQ(c.valid ? 0x5F00 + c.second : 0, e.tag);
        EXPECT_EQ(c.valid ? 2u : 0u, tlv_read_tag(h.p, &e));
    }
}

TEST(TlvTagBoundaries, TagNumbersChangeFormAfterThirtyAndEndAfter127) {
    struct Case {
        int cls, constructed;
        uint8_t number;
        uint16_t tag;
    } cases[] = {
        {0, 0, 0, 0x00},     {0, 0, 30, 0x1E},    {0, 0, 31, 0x1F1F},  {0, 1, 31, 0x3F1F},
        {2, 0, 30, 0x9E},    {2, 0, 31, 0x9F1F},  {3, 1, 127, 0xFF7F}, {1, 0, 127, 0x5F7F},
        {1, 0, 128, 0},      {3, 1, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.number));
        const uint16_t tag = tlv_construct_tag(c.cls, c.constructed, c.number);
        EXPECT_EQ(c.tag, tag);
        if (tag == 0 && c.number != 0) continue;
        EXPECT_EQ(c.cls, tlv_get_tag_class(tag));
        EXPECT_EQ(c.constructed, tlv_is_constructed(tag) != 0);
    }
}

TEST(TlvCutElements, ATwoByteTagCutAfterItsLeadIsMalformedWhateverFollows) {
    // The second tag byte, and a length, lie after the end that was given.
    for (uint8_t lead : {0x1F, 0x5F, 0x7F, 0xDF, 0xFF}) {
        SCOPED_TRACE(int(lead));
        const Bytes whole = {lead, 0x2E, 0x00};
        const Heap h(whole);
        tlv_element_t e{};
        const Heap lead_only(Bytes{lead});
        EXPECT_EQ(0u, tlv_read_validate(lead_only.p, &e, 1));
        EXPECT_EQ(0u, tlv_read_validate(h.p, &e, 1));
        EXPECT_EQ(0u, tlv_read_validate(h.p, &e, 2));  // tag whole, length missing
        EXPECT_EQ(3u, tlv_read_validate(h.p, &e, 3));
        EXPECT_EQ(0, tlv_find_tag(h.p, 1, uint16_t(lead << 8 | 0x2E), &e));
        EXPECT_EQ(0, tlv_find_tag(h.p, 2, uint16_t(lead << 8 | 0x2E), &e));

        // Inside a parent whose value ends after the lead byte; the rest of
        // the tag follows in the buffer but not in the parent.
        const Bytes nested = {0xA1, 0x01, lead, 0x2E, 0x00};
        const Heap n(nested);
        tlv_node_t* root = reinterpret_cast<tlv_node_t*>(0x1);
        EXPECT_EQ(QVI_MALFORMED_ELEMENT, tlv_parse_buffer(n.p, n.n, &root));
        EXPECT_EQ(nullptr, root);
        EXPECT_EQ(QVI_MALFORMED, tlv_validate(n.p, 3));
        const uint16_t path[] = {0xA1, uint16_t(lead << 8 | 0x2E)};
        EXPECT_EQ(0, tlv_find_nested_tag(n.p, n.n, path, 2, &e));
    }
}

TEST(TlvNestedSearch, EachLevelIsSearchedOnlyInsideTheElementFoundBefore) {
    // A1 { 90 01 07 } 91 01 08 A2 { 92 00 }
    const Bytes doc = {0xA1, 0x03, 0x90, 0x01, 0x07, 0x91, 0x01, 0x08, 0xA2, 0x02, 0x92, 0x00};
    // A1 02 { 90 01 | 07 }: the child's value runs past its parent.
    const Bytes overrun = {0xA1, 0x02, 0x90, 0x01, 0x07, 0x91, 0x00};
    struct Case {
        const char* name;
        const Bytes* bytes;
        std::vector<uint16_t> path;
        int found;
        uint32_t offset, length;  // of the value found
    } cases[] = {
        {"child", &doc, {0xA1, 0x90}, 1, 4, 1},
        {"sibling_after_the_parent", &doc, {0xA1, 0x91}, 0, 0, 0},
        {"child_of_a_later_sibling", &doc, {0xA1, 0x92}, 0, 0, 0},
        {"later_sibling", &doc, {0xA2, 0x92}, 1, 12, 0},
        {"top_level_only", &doc, {0x90}, 0, 0, 0},
        {"past_the_innermost", &doc, {0xA1, 0x90, 0x07}, 0, 0, 0},
        {"child_running_past_its_parent", &overrun, {0xA1, 0x90}, 0, 0, 0},
        {"sibling_after_a_short_parent", &overrun, {0xA1, 0x91}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Heap h(*c.bytes);
        tlv_element_t e{0x4242, 99, nullptr};
        EXPECT_EQ(c.found, tlv_find_nested_tag(h.p, h.n, c.path.data(), uint32_t(c.path.size()), &e));
        if (c.found) {
            EXPECT_EQ(c.path.back(), e.tag);
            EXPECT_EQ(h.p + c.offset, e.value);
            EXPECT_EQ(c.length, e.length);
        }
    }
    // A parse of the overrun refuses the whole tree.
    const Heap h(overrun);
    tlv_node_t* root = nullptr;
    EXPECT_EQ(QVI_MALFORMED_ELEMENT, tlv_parse_buffer(h.p, 5, &root));
    EXPECT_EQ(nullptr, root);
}

// A tree of some depth that fails only at its last element, so the parse
// has built most of it first; the sanitizer build's leak checker sees
// anything not freed.
TEST(TlvFailedParse, APartlyBuiltTreeIsFreedAndNothingIsReturned) {
    const Bytes cases[] = {
        // 7F2E { A1 { 90 01 07  A2 { 91 00 } } 92 01 (cut) }
        {0x7F, 0x2E, 0x0B, 0xA1, 0x07, 0x90, 0x01, 0x07, 0xA2, 0x02, 0x91, 0x00, 0x92, 0x01},
        // the same with a bad tag in the deepest level's second child
        {0x7F, 0x2E, 0x0C, 0xA1, 0x0A, 0x90, 0x01, 0x07, 0xA2, 0x05, 0x91, 0x00, 0x5F, 0x80, 0x00},
        // a constructed child with a four-byte length, after complete siblings
        {0xA1, 0x0C, 0x90, 0x00, 0xA2, 0x02, 0x91, 0x00, 0xA3, 0x84, 0x00, 0x00, 0x00, 0x00},
    };
    for (const Bytes& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        const Heap h(c);
        tlv_node_t* root = reinterpret_cast<tlv_node_t*>(0x1);
        EXPECT_EQ(QVI_MALFORMED_ELEMENT, tlv_parse_buffer(h.p, h.n, &root));
        EXPECT_EQ(nullptr, root);
        // The same bytes as children of a node the caller owns.
        tlv_node_t* parent = tlv_create(0xA5, 0, nullptr);
        EXPECT_EQ(QVI_MALFORMED_ELEMENT, tlv_parse_children(parent, h.p, h.n));
        EXPECT_EQ(nullptr, tlv_get_first_child(parent));
        EXPECT_EQ(0u, parent->num_children);
        tlv_delete(parent);
    }
}

TEST(TlvWrite, AFailedAllocationWritesNothingAndSaysSo) {
    const uint8_t v[3] = {1, 2, 3};
    tlv_node_t* root = tlv_create(0x7F2E, 0, nullptr);
    tlv_node_t* mid = tlv_create(0xA1, 0, nullptr);
    ASSERT_EQ(0u, tlv_append_child(root, mid));
    ASSERT_EQ(0u, tlv_append_child(mid, tlv_create(0x90, 3, v)));
    ASSERT_EQ(0u, tlv_append_child(root, tlv_create(0x5F7F, 0, nullptr)));
    const Bytes want = {0x7F, 0x2E, 0x0A, 0xA1, 0x05, 0x90, 0x03, 1, 2, 3, 0x5F, 0x7F, 0x00};
    const long runs = fxtest::for_each_alloc_failure([&] {
        uint8_t* out = reinterpret_cast<uint8_t*>(0x1);
        uint32_t length = 77;
        const uint32_t rc = tlv_write_tree(root, &out, &length);
        if (fxtest::alloc_failed()) {
            EXPECT_EQ(QVI_NO_MEMORY, rc);
            EXPECT_EQ(nullptr, out);
        } else {
            ASSERT_EQ(0u, rc);
            ASSERT_NE(nullptr, out);
            EXPECT_EQ(want, Bytes(out, out + length));
            std::free(out);
        }
    });
    EXPECT_EQ(1, runs);
    tlv_delete(root);
}

}  // namespace
