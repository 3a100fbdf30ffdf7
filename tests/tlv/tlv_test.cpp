/*
 * Checks the TLV codec from the bottom up: tag and length encoding, flat reads and writes over a
 * byte buffer, the validator, then the node tree with its parser, writer and editing calls. The
 * numeric results differ by layer: the flat readers and writers return a byte count with 0 as
 * refusal, the validator returns 4 for malformed input, and the parser returns 5. Parsed elements
 * and nodes point into the caller's bytes, so a buffer has to outlive whatever was read from it.
 * Serialized output is a separate heap block that the test frees, and deleting a root frees its
 * attached descendants.
 */
#include "tlv.h"
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_returncodes.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The class goes into the top two bits, the constructed flag into 0x20, and numbers up to 30 into
// the low five bits. Number 0x2E is larger, so the low bits become 0x1F and a second byte follows:
// 0x40 + 0x20 + 0x1F = 0x7F, then 0x2E.
TEST(TlvTags, ConstructionAndClassification) {
    EXPECT_EQ(0x7F2E, tlv_construct_tag(1, 1, 0x2E));
    EXPECT_EQ(0xA1, tlv_construct_tag(2, 1, 1));
    EXPECT_EQ(0xC1, tlv_construct_tag(3, 0, 1));
    EXPECT_EQ(0x9E, tlv_construct_tag(2, 0, 30));
    EXPECT_EQ(0xDF1F, tlv_construct_tag(7, 0, 31));  // any other class is private
    // A number above 127 does not fit the seven bits of the second byte; 0 is the failure value.
    EXPECT_EQ(0, tlv_construct_tag(0, 0, 200));

    // An invalid tag takes 0 bytes and reports class 3 and primitive, so the byte count is what
    // tells it from a real private tag. 0x1234 is invalid because its lead byte 0x12 does not have
    // all five low bits set, which a two-byte tag needs.
    struct {
        uint16_t tag;
        int bytes, cls, constructed;
    } cases[] = {
        {0x1F, 0, 3, 0}, {0x7F00, 0, 3, 0}, {0x7F80, 0, 3, 0}, {0x7F2E, 2, 1, 1}, {0x90, 1, 2, 0},
        {0xA1, 1, 2, 1}, {0x30, 1, 0, 1},   {0x5F2E, 2, 1, 0}, {0x1234, 0, 3, 0},
    };
    for (auto c : cases) {
        EXPECT_EQ(c.bytes, tlv_get_bytes_for_tag(c.tag)) << std::hex << c.tag;
        EXPECT_EQ(c.cls, tlv_get_tag_class(c.tag)) << std::hex << c.tag;
        EXPECT_EQ(c.constructed, tlv_is_constructed(c.tag) != 0) << std::hex << c.tag;
        EXPECT_EQ(!c.constructed, tlv_is_primitive(c.tag) != 0) << std::hex << c.tag;
    }
}

TEST(TlvLengths, ShortestFormsAndRefusals) {
    // Up to 127 the length is its own single byte. Above that the lead byte is 0x80 plus the
    // number of big-endian bytes that follow, so 256 becomes 82 01 00.
    struct {
        uint32_t len;
        Bytes wire;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {65535, {0x82, 0xFF, 0xFF}},
        {65536, {0x83, 0x01, 0x00, 0x00}},
        {0xFFFFFF, {0x83, 0xFF, 0xFF, 0xFF}},
    };
    for (auto& c : cases) {
        // Four bytes hold the longest form, 0x83 and three length bytes.
        uint8_t buf[4] = {};
        ASSERT_EQ(c.wire.size(), tlv_write_length(buf, c.len)) << c.len;
        EXPECT_EQ(c.wire, Bytes(buf, buf + c.wire.size())) << c.len;
        // Starting at 99 shows that the reader stores the length even when it is 0.
        uint32_t back = 99;
        EXPECT_EQ(c.wire.size(), tlv_read_length(buf, &back));
        EXPECT_EQ(c.len, back);
    }
    // The 0xAA fill shows that a refused length leaves the output untouched.
    uint8_t buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(0u, tlv_write_length(buf, 0x1000000));  // no form carries it
    EXPECT_EQ(0xAA, buf[0]);
    // Lead bytes outside 0x00 to 0x7F and 0x81 to 0x83 are refused, and the refusal also sets the
    // length to 0, so a caller is not left with the old 7.
    for (uint8_t lead : {0x80, 0x84, 0xFF}) {
        uint8_t in[5] = {lead, 1, 2, 3, 4};
        uint32_t len = 7;
        EXPECT_EQ(0u, tlv_read_length(in, &len));
        EXPECT_EQ(0u, len);
    }
}

TEST(TlvFlat, BoundedReaderRefusesEveryShortOrBadInput) {
    // The wanted result is the whole element size: 90 04 and four value bytes give 1 + 1 + 4 = 6.
    // The reader does not insist on the shortest length form, so 90 81 01 EE is accepted with 1 +
    // 2 + 1 = 4.
    struct {
        Bytes in;
        uint32_t avail;
        uint32_t want;
    } cases[] = {
        {{0x90, 0x04, 1, 2, 3, 4}, 6, 6},
        {{0x90, 0x05, 1, 2, 3, 4}, 6, 0},  // value runs past the end
        {{0x90}, 0, 0},                    // nothing at all
        {{0x90}, 1, 0},                    // no length byte
        {{0x7F}, 1, 0},                    // second tag byte missing
        {{0x7F, 0x00, 0x00}, 3, 0},        // second tag byte 0
        {{0x7F, 0x80, 0x00}, 3, 0},        // second tag byte with bit 7
        {{0x7F, 0x2E, 0x00}, 3, 3},
        {{0x90, 0x81}, 2, 0},  // 0x81 without its byte
        {{0x90, 0x82, 0x00}, 3, 0},
        {{0x90, 0x83, 0x00, 0x00}, 4, 0},
        {{0x90, 0x80}, 2, 0},                 // indefinite form
        {{0x90, 0x84, 0, 0, 0, 1, 0}, 7, 0},  // four length bytes
        {{0x90, 0x81, 0x01, 0xEE}, 4, 4},
        {{0x90, 0x83, 0xFF, 0xFF, 0xFF}, 5, 0},  // lying length
    };
    for (auto& c : cases) {
        // Copy into an exactly sized heap buffer so the sanitizer sees any over-read.
        auto* p = static_cast<uint8_t*>(std::malloc(c.in.size()));
        std::copy(c.in.begin(), c.in.end(), p);
        // The element starts with non-zero fields so that the zero checks below prove the reader
        // clears it on refusal.
        tlv_element_t e{0x55, 9, p};
        // The limit passed is the row's own count, not the size of the block, which is how the
        // first 0x90 row can offer zero bytes.
        uint32_t got = tlv_read_validate(p, &e, c.avail);
        EXPECT_EQ(c.want, got) << ::testing::PrintToString(c.in);
        if (got == 0) {
            EXPECT_EQ(0, e.tag);
            EXPECT_EQ(0u, e.length);
            EXPECT_EQ(nullptr, e.value);
        }
        std::free(p);
    }
}

TEST(TlvFlat, WriteReadAndSearch) {
    const uint8_t value[3] = {1, 2, 3};
    tlv_element_t e{0x5F2E, 3, value};
    uint8_t buf[8] = {};
    // Two tag bytes, one length byte and three value bytes make 6.
    ASSERT_EQ(6u, tlv_write(buf, &e));
    EXPECT_EQ((Bytes{0x5F, 0x2E, 0x03, 1, 2, 3}), Bytes(buf, buf + 6));
    EXPECT_EQ(6u, tlv_get_buffer_length(buf));
    tlv_element_t r{};
    ASSERT_EQ(6u, tlv_read(buf, &r));
    EXPECT_EQ(0x5F2E, r.tag);
    // The value is a pointer into the buffer just behind the three header bytes, not a copy.
    EXPECT_EQ(buf + 3, r.value);
    // 0x1F announces a second tag byte that is absent, so the writer refuses it and returns 0.
    tlv_element_t bad{0x1F, 0, nullptr};
    EXPECT_EQ(0u, tlv_write(buf, &bad));

    // 7F2E { A1 { 90 01 07 } C5 00 } 91 00
    const Bytes doc = {0x7F, 0x2E, 0x07, 0xA1, 0x03, 0x90, 0x01, 0x07, 0xC5, 0x00, 0x91, 0x00};
    // The first element covers 2 + 1 + 7 = 10 bytes, so a flat search steps over it as a whole and
    // finds 91 at offset 10.
    tlv_element_t f{};
    EXPECT_EQ(1, tlv_find_tag(doc.data(), doc.size(), 0x91, &f));
    EXPECT_EQ(0, tlv_find_tag(doc.data(), doc.size(), 0xA1, &f));  // one level only
    // Each tag of the path is looked up only inside the value of the one before it, and the result
    // describes the last one.
    const uint16_t path[] = {0x7F2E, 0xA1, 0x90};
    ASSERT_EQ(1, tlv_find_nested_tag(doc.data(), doc.size(), path, 3, &f));
    EXPECT_EQ(1u, f.length);
    EXPECT_EQ(0x07, f.value[0]);
    // C5 does exist below 7F2E, but the search fails at the absent A2 and does not skip a step of
    // the path.
    const uint16_t missing[] = {0x7F2E, 0xA2, 0xC5};
    EXPECT_EQ(0, tlv_find_nested_tag(doc.data(), doc.size(), missing, 3, &f));
    // An empty path counts as found and leaves the element as it was; the odd tag 0x42 makes a
    // stray write visible.
    tlv_element_t untouched{0x42, 0, nullptr};
    EXPECT_EQ(1, tlv_find_nested_tag(doc.data(), doc.size(), path, 0, &untouched));
    EXPECT_EQ(0x42, untouched.tag);
    // A truncated level ends the search instead of reading past it.
    EXPECT_EQ(0, tlv_find_tag(doc.data(), 11, 0x91, &f));
}

TEST(TlvValidate, AcceptsWellFormedSequencesOnly) {
    // 0 means well formed and 4 means malformed. In the last row the two content bytes of A1 are
    // 90 01, which leaves the child's one value byte outside its parent although the buffer still
    // has it.
    struct {
        Bytes in;
        uint32_t want;
    } cases[] = {
        {{0xA1, 0x03, 0x90, 0x01, 0x00}, 0},
        {{0xA1, 0x00}, 4},                          // constructed with empty value
        {{0xA1, 0x03, 0x90, 0x01, 0x00, 0xFF}, 4},  // trailing byte
        {{0x90, 0x00, 0x91, 0x01, 0x05}, 0},        // several top-level elements
        {{}, 4},
        {{0xA1, 0x04, 0x90, 0x01, 0x00}, 4},  // content longer than the buffer
        {{0xA1, 0x02, 0x90, 0x01, 0x00}, 4},  // child runs past its parent
    };
    for (auto& c : cases) {
        // The extra byte keeps the request above zero for the empty row, since malloc(0) may
        // return null.
        auto* p = static_cast<uint8_t*>(std::malloc(c.in.size() + 1));
        std::copy(c.in.begin(), c.in.end(), p);
        EXPECT_EQ(c.want, tlv_validate(p, c.in.size())) << ::testing::PrintToString(c.in);
        std::free(p);
    }
}

namespace {
// n nested constructed elements; each keeps its parent's frame open with a
// trailing sibling, so each needs a validator frame of its own.
Bytes nested(int n) {
    // The core is an empty primitive. One round turns it into A1 04 90 00 91 00, and further
    // rounds wrap that again, so the nested element stays the first child at each level.
    Bytes inner = {0x90, 0x00};
    for (int i = 0; i < n; ++i) {
        // The old bytes are copied first because inner is rebuilt from its new tag onwards below.
        Bytes content = inner;
        content.push_back(0x91);
        content.push_back(0x00);
        uint8_t len[4];
        uint32_t l = tlv_write_length(len, static_cast<uint32_t>(content.size()));
        inner = {0xA1};
        inner.insert(inner.end(), len, len + l);
        inner.insert(inner.end(), content.begin(), content.end());
    }
    return inner;
}
}  // namespace

TEST(TlvValidate, NestingDeeperThanEightFramesIsMalformed) {
    // The builder adds one frame per round, so 8 and 9 sit on either side of the limit. The
    // validator's limit is separate from the parser's TLV_MAX_PARSE_DEPTH.
    Bytes ok = nested(8), deep = nested(9);
    EXPECT_EQ(0u, tlv_validate(ok.data(), ok.size()));
    EXPECT_EQ(4u, tlv_validate(deep.data(), deep.size()));
}

TEST(TlvTree, ParseAndWriteBackExactly) {
    const Bytes in = {0x7F, 0x2E, 0x05, 0xA1, 0x03, 0x90, 0x01, 0x07};
    tlv_node_t* root = nullptr;
    ASSERT_EQ(0u, tlv_parse_buffer(in.data(), in.size(), &root));
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(0x7F2E, tlv_get_tag(root));
    ASSERT_EQ(1u, root->num_children);
    tlv_node_t* a1 = tlv_get_first_child(root);
    EXPECT_EQ(0xA1, tlv_get_tag(a1));
    EXPECT_EQ(root, tlv_get_parent(a1));
    tlv_node_t* p = tlv_get_first_child(a1);
    EXPECT_EQ(0x90, tlv_get_tag(p));
    EXPECT_EQ(1u, tlv_get_length(p));
    // The node refers to the input itself: two headers of 3 and 2 bytes and the primitive's own 2
    // put its value at offset 7. The input must therefore stay alive as long as the tree.
    EXPECT_EQ(in.data() + 7, tlv_get_value(p));
    EXPECT_EQ(5u, tlv_get_length(root));
    // The tree search descends through all levels, while tlv_find_child looks at direct children
    // only and so misses the grandchild 90.
    EXPECT_EQ(p, tlv_find_tag_in_tree(root, 0x90));
    EXPECT_EQ(nullptr, tlv_find_child(root, 0x90));

    uint8_t* out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, tlv_write_tree(root, &out, &len));
    EXPECT_EQ(in, Bytes(out, out + len));
    // The writer allocates the output with the C allocator and hands it to the caller.
    std::free(out);
    uint32_t size_only = 0;
    // Without an output pointer the writer only computes the size, here 3 + 2 + 3 = 8.
    EXPECT_EQ(0u, tlv_write_tree(root, nullptr, &size_only));
    EXPECT_EQ(8u, size_only);
    tlv_delete(root);
}

TEST(TlvTree, MalformedInputGivesFiveAndNoTree) {
    // The second row gives A1 a length of 4 when only 3 bytes of its parent remain. The errors in
    // the last two rows sit one level down, so the parser has to drop nodes it has already built.
    const Bytes cases[] = {
        {},
        {0x7F, 0x2E, 0x05, 0xA1, 0x04, 0x90, 0x01, 0x07},  // child longer than parent
        {0x7F, 0x2E, 0x03, 0xA1, 0x01, 0x7F},              // bad tag inside
        {0x7F, 0x2E, 0x04, 0xA1, 0x02, 0x90, 0x80},        // indefinite length inside
    };
    for (auto& c : cases) {
        // A non-null start value shows that the parser itself sets the root to null on failure.
        tlv_node_t* root = reinterpret_cast<tlv_node_t*>(0x1);
        EXPECT_EQ(5u, tlv_parse_buffer(c.data(), c.size(), &root)) << ::testing::PrintToString(c);
        EXPECT_EQ(nullptr, root);
    }
}

TEST(TlvTree, DeepNestingIsRefusedNotRecursedInto) {
    // 100,000 levels of A1 80-free nesting would exhaust the stack unbounded.
    const int depth = 100000;
    Bytes buf;
    // An entry holds the full encoded size of the element at that level, so the content length of
    // level i is lens[i + 1].
    std::vector<uint32_t> lens(depth + 1);
    lens[depth] = 0;
    // Sizes are worked out from the inside to the outside, because the width of a length field
    // depends on the content it describes. The innermost element takes 2 bytes (A1 00), the next
    // one 4, the one around it 6.
    for (int i = depth - 1; i >= 0; --i) lens[i] = lens[i + 1] + 1 + tlv_get_bytes_for_length(lens[i + 1]);
    for (int i = 0; i < depth; ++i) {
        buf.push_back(0xA1);
        uint8_t l[4];
        uint32_t n = tlv_write_length(l, lens[i + 1]);
        buf.insert(buf.end(), l, l + n);
    }
    tlv_node_t* root = nullptr;
    EXPECT_EQ(5u, tlv_parse_buffer(buf.data(), buf.size(), &root));
    EXPECT_EQ(nullptr, root);

    Bytes ok = nested(TLV_MAX_PARSE_DEPTH - 1);
    ASSERT_EQ(0u, tlv_parse_buffer(ok.data(), ok.size(), &root));
    tlv_delete(root);
}

TEST(TlvTree, LinkingRules) {
    // The length and pointer given here describe no real value; a constructed tag must drop both.
    tlv_node_t* parent = tlv_create(0xA1, 5, reinterpret_cast<const uint8_t*>("x"));
    EXPECT_EQ(0u, parent->length);  // constructed: arguments ignored
    EXPECT_EQ(nullptr, parent->value);
    const uint8_t v[2] = {1, 2};
    tlv_node_t* prim = tlv_create(0x90, 2, v);
    tlv_node_t* other = tlv_create(0x91, 0, nullptr);
    // A primitive cannot take children. The refused node stays unlinked and still belongs to the
    // caller, which is why it can be inserted elsewhere below.
    EXPECT_EQ(14u, tlv_append_child(prim, other));
    EXPECT_EQ(nullptr, tlv_get_parent(other));
    EXPECT_EQ(9u, tlv_append_child(parent, nullptr));

    ASSERT_EQ(0u, tlv_append_child(parent, prim));
    // Insert puts the node at the front, append at the back.
    ASSERT_EQ(0u, tlv_insert_child(parent, other));
    EXPECT_EQ(other, tlv_get_first_child(parent));
    EXPECT_EQ(prim, tlv_get_last_child(parent));
    EXPECT_EQ(prim, tlv_get_next_sibling(other));
    EXPECT_EQ(other, tlv_get_previous_sibling(prim));
    EXPECT_EQ(2u, parent->num_children);
    // The length of a constructed node counts its children with their headers: 91 00 is 2 bytes
    // and 90 02 01 02 is 4.
    EXPECT_EQ(6u, tlv_get_length(parent));

    // Removing unlinks the node but does not free it, so it needs its own tlv_delete; deleting the
    // parent no longer reaches it.
    tlv_remove(other);
    EXPECT_EQ(1u, parent->num_children);
    EXPECT_EQ(prim, tlv_get_first_child(parent));
    EXPECT_EQ(nullptr, tlv_get_previous_sibling(prim));
    tlv_remove(other);  // already free: nothing happens
    tlv_delete(other);

    // The writer accepts a constructed node without children and gives it length 0, although
    // tlv_validate rejects that same form with 4.
    tlv_node_t* empty = tlv_create(0xA2, 0, nullptr);
    uint8_t* out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, tlv_write_tree(empty, &out, &len));
    EXPECT_EQ((Bytes{0xA2, 0x00}), Bytes(out, out + len));
    std::free(out);
    tlv_delete(empty);
    tlv_delete(parent);
    tlv_delete(nullptr);
}

TEST(TlvTree, WriterRefusesWhatItCannotEncode) {
    // One real byte stands behind huge declared lengths, so the writer has to refuse on the sizes
    // alone, before it copies a value.
    static uint8_t big[1];
    tlv_node_t* root = tlv_create(0xA1, 0, nullptr);
    tlv_append_child(root, tlv_create(0x90, 0x1000000, big));  // length beyond three bytes
    // The bogus start value shows that a refusal sets the output pointer to null.
    uint8_t* out = reinterpret_cast<uint8_t*>(0x1);
    EXPECT_EQ(14u, tlv_write_tree(root, &out, nullptr));
    EXPECT_EQ(nullptr, out);
    tlv_delete(root);

    root = tlv_create(0xA1, 0, nullptr);
    // Each child fits on its own. With headers they take 0xFFFFF0 + 5 and 0x20 + 2 bytes, together
    // 0x1000017, which is more than the root's three length bytes can express.
    tlv_append_child(root, tlv_create(0x90, 0xFFFFF0, big));
    tlv_append_child(root, tlv_create(0x91, 0x20, big));  // the sum no longer fits
    // The checks also run when neither output nor size is asked for.
    EXPECT_EQ(14u, tlv_write_tree(root, nullptr, nullptr));
    tlv_delete(root);

    // Creating a node does not check its tag; the writer does.
    tlv_node_t* bad = tlv_create(0x1F, 0, nullptr);
    EXPECT_EQ(14u, tlv_write_tree(bad, nullptr, nullptr));
    tlv_delete(bad);
}

TEST(TlvTree, AllocationFailureLeavesNothing) {
    const Bytes in = {0x7F, 0x2E, 0x08, 0xA1, 0x03, 0x90, 0x01, 0x07, 0x91, 0x01, 0x02};
    // Each round makes a later allocation fail until the parse gets through without reaching it.
    // The input has four elements, so at least four rounds must fail before one succeeds.
    for (long nth = 1;; ++nth) {
        fx_alloc_fail_at(nth);
        tlv_node_t* root = nullptr;
        uint32_t rc = tlv_parse_buffer(in.data(), in.size(), &root);
        // Injection is switched off before the checks, so that their own allocations do not fail.
        fx_alloc_fail_at(0);
        if (rc == 0) {
            tlv_delete(root);
            EXPECT_GT(nth, 4);
            break;
        }
        EXPECT_EQ(9u, rc);
        EXPECT_EQ(nullptr, root);
    }
}

namespace {
// The root has depth 0 and nodes at depth 4 are forced to be primitive, so the recursion ends.
// Value bytes live in store, which the caller has to keep until the tree is deleted.
tlv_node_t* random_tree(std::mt19937& rng, int depth, std::vector<Bytes>& store) {
    bool constructed = depth < 4 && (rng() % 3 != 0);
    // The number runs from 1 to 127. Leaving out 0 avoids tag 0, which tlv_construct_tag uses for
    // failure.
    uint8_t number = static_cast<uint8_t>(rng() % 127 + 1);
    if (number == 0x1F) number = 5;
    uint16_t tag = tlv_construct_tag(rng() % 4, constructed, number);
    if (!constructed) {
        // About a third of the values may reach 299 bytes, which covers the one, two and three
        // byte length forms; the rest stay below 8.
        uint32_t n = rng() % 3 == 0 ? rng() % 300 : rng() % 8;
        Bytes v(n);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        store.push_back(std::move(v));
        return tlv_create(tag, n, store.back().data());
    }
    tlv_node_t* node = tlv_create(tag, 0, nullptr);
    int kids = static_cast<int>(rng() % 4);
    for (int i = 0; i < kids; ++i) tlv_append_child(node, random_tree(rng, depth + 1, store));
    return node;
}
bool same_tree(const tlv_node_t* a, const tlv_node_t* b) {
    // Equal child counts are settled here, so the loop below needs to test only x: y cannot run
    // out first.
    if (a->tag != b->tag || a->num_children != b->num_children) return false;
    // The lengths are compared before the bytes because std::equal reads as many bytes from the
    // second value as from the first.
    if (tlv_is_primitive(a->tag)) return a->length == b->length && std::equal(a->value, a->value + a->length, b->value);
    for (auto *x = a->first_child, *y = b->first_child; x; x = x->next, y = y->next)
        if (!same_tree(x, y)) return false;
    return true;
}
}  // namespace

TEST(TlvTree, RandomTreesRoundTripAndValidate) {
    // The fixed seed gives the same trees on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int iter = 0; iter < 300; ++iter) {
        std::vector<Bytes> store;
        // With at most 3 children per node and 4 levels below the root there are at most 81
        // values, so store does not grow past this reserve.
        store.reserve(1000);
        tlv_node_t* tree = random_tree(rng, 0, store);
        uint8_t* out = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(0u, tlv_write_tree(tree, &out, &len));
        tlv_node_t* back = nullptr;
        ASSERT_EQ(0u, tlv_parse_buffer(out, len, &back));
        EXPECT_TRUE(same_tree(tree, back));
        // The parsed tree points into the output, so it is deleted before that block is freed.
        tlv_delete(back);
        std::free(out);
        tlv_delete(tree);
    }
}

#ifdef FX_OPENSSL
TEST(TlvTree, IndependentParserReadsOurOutput) {
    // 30 { 04 "abc" A1 { 02 01 05 } 7F2E { 81 00 } }
    const uint8_t abc[] = {'a', 'b', 'c'};
    const uint8_t five[] = {5};
    // Once appended, the nodes belong to the sequence, and the single delete further down frees
    // them all.
    tlv_node_t* seq = tlv_create(0x30, 0, nullptr);
    tlv_append_child(seq, tlv_create(0x04, 3, abc));
    tlv_node_t* a1 = tlv_create(0xA1, 0, nullptr);
    tlv_append_child(a1, tlv_create(0x02, 1, five));
    tlv_append_child(seq, a1);
    tlv_node_t* app = tlv_create(0x7F2E, 0, nullptr);
    // 300 bytes force the form 82 01 2C. The element takes 4 + 300 = 304 bytes, its 7F2E wrapper 5
    // + 304 = 309, and the sequence content is 5 + 5 + 309 = 319.
    static uint8_t big[300];
    tlv_append_child(app, tlv_create(0x81, 300, big));
    tlv_append_child(seq, app);
    uint8_t* out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, tlv_write_tree(seq, &out, &len));
    fxtest::TempDir dir;
    std::string der = dir / "t.der";
    fxtest::write_file(der, std::string(reinterpret_cast<char*>(out), len));
    std::free(out);
    tlv_delete(seq);
    // Error output is merged into the pipe so that a rejected file shows the reason in the failure
    // message.
    std::string cmd = std::string(FX_OPENSSL) + " asn1parse -inform DER -in " + der + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string text;
    char line[512];
    while (fgets(line, sizeof line, p)) text += line;
    // A non-zero exit status means that the other parser did not accept the encoding.
    ASSERT_EQ(0, pclose(p)) << text;
    // Offsets, depths, header and content lengths as an independent DER reader sees them.
    for (const char* want : {"0:d=0  hl=4 l= 319 cons: SEQUENCE", "4:d=1  hl=2 l=   3 prim: OCTET STRING      :abc",
                             "9:d=1  hl=2 l=   3 cons: cont [ 1 ]", "11:d=2  hl=2 l=   1 prim: INTEGER           :05",
                             "14:d=1  hl=5 l= 304 cons: appl [ 46 ]", "19:d=2  hl=4 l= 300 prim: cont [ 1 ]"})
        EXPECT_NE(std::string::npos, text.find(want)) << want << "\n" << text;
}
#endif

namespace {
// Every link of a parent's child list agrees with every other: forward and
// backward walks, first and last, count and parent pointers.
void expect_consistent(const tlv_node_t* parent, const std::vector<const tlv_node_t*>& want) {
    std::vector<const tlv_node_t*> fwd, back;
    // The walk stops one node past the expected count, so a list linked into a ring fails the
    // comparison instead of looping forever.
    for (const tlv_node_t* c = tlv_get_first_child(parent); c && fwd.size() <= want.size(); c = c->next) {
        fwd.push_back(c);
        EXPECT_EQ(parent, tlv_get_parent(c));
    }
    for (const tlv_node_t* c = tlv_get_last_child(parent); c && back.size() <= want.size(); c = c->previous)
        back.insert(back.begin(), c);
    EXPECT_EQ(want, fwd);
    EXPECT_EQ(want, back);
    EXPECT_EQ(want.size(), parent->num_children);
    if (!want.empty()) {
        EXPECT_EQ(nullptr, want.front()->previous);
        EXPECT_EQ(nullptr, want.back()->next);
    }
}
}  // namespace

TEST(TlvTree, EditingKeepsEveryLinkConsistent) {
    tlv_node_t* parent = tlv_create(0xA1, 0, nullptr);
    tlv_node_t* a = tlv_create(0x90, 0, nullptr);
    tlv_node_t* b = tlv_create(0x91, 0, nullptr);
    tlv_node_t* c = tlv_create(0x92, 0, nullptr);
    tlv_node_t* d = tlv_create(0x93, 0, nullptr);
    ASSERT_EQ(0u, tlv_insert_child(parent, b));  // into an empty parent
    expect_consistent(parent, {b});
    ASSERT_EQ(0u, tlv_insert_child(parent, a));
    ASSERT_EQ(0u, tlv_append_child(parent, c));
    expect_consistent(parent, {a, b, c});
    // The removed node stays alive and is linked in again further down.
    tlv_remove(c);  // the last child
    expect_consistent(parent, {a, b});
    EXPECT_EQ(nullptr, tlv_get_parent(c));
    ASSERT_EQ(0u, tlv_append_child(parent, d));  // after the removed last
    expect_consistent(parent, {a, b, d});
    tlv_remove(b);  // a middle child
    expect_consistent(parent, {a, d});
    tlv_remove(a);  // the first child
    expect_consistent(parent, {d});
    tlv_remove(d);  // the only child
    expect_consistent(parent, {});
    EXPECT_EQ(nullptr, tlv_get_last_child(parent));
    ASSERT_EQ(0u, tlv_append_child(parent, c));  // an emptied parent takes children again
    ASSERT_EQ(0u, tlv_insert_child(parent, a));
    expect_consistent(parent, {a, c});
    uint8_t* out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, tlv_write_tree(parent, &out, &len));
    // The two remaining children are 2 bytes each, hence the length 4.
    EXPECT_EQ((Bytes{0xA1, 0x04, 0x90, 0x00, 0x92, 0x00}), Bytes(out, out + len));
    std::free(out);
    // Nodes still detached at the end are freed one by one; a and c go with the parent.
    tlv_delete(b);
    tlv_delete(d);
    tlv_delete(parent);
}

TEST(TlvTree, ParseChildrenAppendsOrLeavesTheNodeAsItWas) {
    const uint8_t v[1] = {7};
    // The count covers direct children only, so 94 inside A3 is not included. A failed call adds
    // nothing, even if its first child was good. Empty input succeeds here, while tlv_parse_buffer
    // refuses it with 5.
    struct {
        Bytes in;
        uint32_t rc;
        size_t added;
    } cases[] = {
        {{0x92, 0x01, 0x05, 0xA3, 0x02, 0x94, 0x00}, 0, 2},
        {{0x92, 0x01, 0x05, 0x93}, 5, 0},                          // second child cut short
        {{0x92, 0x01, 0x05, 0xA3, 0x03, 0x94, 0x00, 0x1F}, 5, 0},  // bad grandchild after a good one
        {{}, 0, 0},
    };
    for (bool empty_parent : {false, true}) {
        for (auto& c : cases) {
            tlv_node_t* parent = tlv_create(0xA1, 0, nullptr);
            std::vector<const tlv_node_t*> before;
            if (!empty_parent) {
                for (uint16_t tag : {0x90, 0x91}) {
                    tlv_node_t* n = tlv_create(tag, 1, v);
                    tlv_append_child(parent, n);
                    before.push_back(n);
                }
            }
            auto* p = static_cast<uint8_t*>(std::malloc(c.in.size() + 1));
            std::copy(c.in.begin(), c.in.end(), p);
            EXPECT_EQ(c.rc, tlv_parse_children(parent, p, static_cast<uint32_t>(c.in.size())))
                << ::testing::PrintToString(c.in);
            std::vector<const tlv_node_t*> now = before;
            // The walk starts behind the last original child, so new nodes are collected without
            // assuming how many there are.
            for (const tlv_node_t* n = before.empty() ? tlv_get_first_child(parent) : before.back()->next; n;
                 n = n->next)
                now.push_back(n);
            EXPECT_EQ(before.size() + c.added, now.size()) << ::testing::PrintToString(c.in);
            expect_consistent(parent, now);
            // New children may point into the input block, so the parent goes first.
            tlv_delete(parent);
            std::free(p);
        }
    }
    EXPECT_EQ(14u, tlv_parse_children(nullptr, v, 1));
}

TEST(TlvTree, WriterChecksEveryDescendantAndTakesNoLengthPointer) {
    static uint8_t big[1];
    const uint8_t v[2] = {1, 2};
    // Every leaf hangs two levels below the root beside a good sibling, so a refusal shows that
    // the writer checks more than the root and first children. A null value is fine only with
    // length 0.
    struct {
        uint16_t tag;
        uint32_t len;
        const uint8_t* value;
        uint32_t rc;
    } leaves[] = {
        {0x90, 2, v, 0},          {0x90, 2, nullptr, 14},  // a value missing deep in the tree
        {0x1F, 0, nullptr, 14},                            // an invalid tag deep in the tree
        {0x5F80, 0, nullptr, 14},                          // two-byte tag with bit 7 in its number
        {0x5F7F, 0, nullptr, 0},                           // the highest two-byte number
        {0x90, 0, nullptr, 0},
    };
    for (auto& l : leaves) {
        tlv_node_t* root = tlv_create(0x7F2E, 0, nullptr);
        tlv_node_t* mid = tlv_create(0xA1, 0, nullptr);
        tlv_append_child(root, mid);
        tlv_append_child(mid, tlv_create(0x91, 1, v));
        tlv_append_child(mid, tlv_create(l.tag, l.len, l.value));
        uint8_t* out = nullptr;
        EXPECT_EQ(l.rc, tlv_write_tree(root, &out, nullptr)) << std::hex << l.tag;
        if (l.rc == 0) {
            ASSERT_NE(nullptr, out);
            uint32_t size = 0;
            // The first call gave no length, so a sizing call supplies it for the parser.
            ASSERT_EQ(0u, tlv_write_tree(root, nullptr, &size));
            tlv_node_t* back = nullptr;
            ASSERT_EQ(0u, tlv_parse_buffer(out, size, &back));
            EXPECT_EQ(l.tag, tlv_get_tag(tlv_get_last_child(tlv_get_first_child(back))));
            tlv_delete(back);
        } else {
            EXPECT_EQ(nullptr, out);
        }
        std::free(out);
        tlv_delete(root);
    }
    // The longest length there is: sized, not refused.
    tlv_node_t* huge = tlv_create(0x90, 0xFFFFFF, big);
    uint32_t size = 0;
    EXPECT_EQ(0u, tlv_write_tree(huge, nullptr, &size));
    // The three-byte limit applies to the length field, not to the total, which is 5 bytes larger
    // here. Sizing does not read the value, so one real byte is enough.
    EXPECT_EQ(1u + 4u + 0xFFFFFFu, size);
    tlv_delete(huge);
}

TEST(TlvLimits, TagNumbersDepthAndLengthsAtTheEdge) {
    // 127 is the highest number and 128 yields 0. Number 31 is the first to need a second byte,
    // while 30 still fits as 0x40 + 30 = 0x5E.
    EXPECT_EQ(0x5F7F, tlv_construct_tag(1, 0, 127));
    EXPECT_EQ(0, tlv_construct_tag(1, 0, 128));
    EXPECT_EQ(0x5F, tlv_construct_tag(1, 0, 31) >> 8);
    EXPECT_EQ(0x5E, tlv_construct_tag(1, 0, 30));

    // Depth: the last accepted nesting and the first refused one.
    tlv_node_t* root = nullptr;
    Bytes at = nested(TLV_MAX_PARSE_DEPTH), over = nested(TLV_MAX_PARSE_DEPTH + 1);
    EXPECT_EQ(0u, tlv_parse_buffer(at.data(), at.size(), &root));
    int levels = 0;
    // Following first children goes straight down the nested chain. The innermost primitive adds
    // one level to the constructed ones.
    for (tlv_node_t* n = root; n; n = tlv_get_first_child(n)) ++levels;
    EXPECT_EQ(TLV_MAX_PARSE_DEPTH + 1, levels);
    tlv_delete(root);
    EXPECT_EQ(5u, tlv_parse_buffer(over.data(), over.size(), &root));
    EXPECT_EQ(nullptr, root);

    // Long-form lengths that end exactly at the end of the bytes given.
    struct {
        // Padded lengths are accepted: 90 82 00 01 AA is 1 + 3 + 1 = 5 bytes with a value of 1.
        // The last two rows stop inside the length field and are refused.
        Bytes in;
        uint32_t want;
        uint32_t len;
    } cases[] = {
        {{0x90, 0x81, 0x00}, 3, 0},
        {{0x90, 0x82, 0x00, 0x01, 0xAA}, 5, 1},
        {{0x5F, 0x7F, 0x83, 0x00, 0x00, 0x01, 0xAA}, 7, 1},
        {{0x90, 0x82, 0x00}, 0, 0},
        {{0x5F, 0x7F, 0x83, 0x00, 0x00}, 0, 0},
    };
    for (auto& c : cases) {
        auto* p = static_cast<uint8_t*>(std::malloc(c.in.size()));
        std::copy(c.in.begin(), c.in.end(), p);
        tlv_element_t e{};
        EXPECT_EQ(c.want, tlv_read_validate(p, &e, static_cast<uint32_t>(c.in.size())))
            << ::testing::PrintToString(c.in);
        EXPECT_EQ(c.len, e.length);
        std::free(p);
    }
}
