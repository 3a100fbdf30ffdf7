/*
 * Checks the generic template, a container of typed parts, against bytes that build assembles on
 * its own from the layout. Tests create templates from such bytes, run insert, extract, remove,
 * merge and the integrity check on them, and compare the result byte for byte. Insert, remove and
 * merge return a template that the caller must delete, while extract and remove also hand out
 * views into the source template's bytes. The last test makes allocations fail one after another
 * during a merge.
 */
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_generic_template.h"
#include "qv_template.h"

#include <zlib.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytes_of(const qv_template_t* t) {
    const uint8_t* d = qv_template_get_data(t);
    return Bytes(d, d + qv_template_get_data_size(t));
}

// Takes the type as a plain number so that tests can use the wire values, such as 84 for the
// container and 67 or 83 for single parts.
qv_template_t* make(int type, const Bytes& b) {
    return qv_template_create(static_cast<qv_template_type_t>(type), b.data(), b.size());
}

uint32_t zcrc(const uint8_t* p, std::size_t n) { return static_cast<uint32_t>(crc32(0, p, n)); }

// Appends the low n bytes of v, most significant first: be(b, 67, 2) shifts by 8 and then 0 and
// pushes 0x00, 0x43.
void be(Bytes& b, uint32_t v, int n) {
    for (int s = 8 * (n - 1); s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A generic template built from the layout, with an independent CRC.
Bytes build(uint8_t count_field, const std::vector<std::pair<uint16_t, Bytes>>& parts) {
    // The header CRC covers this zero-padded block of 114 bytes, not the file's own bytes. It
    // holds the two leading fields and the part headers, so part data enters only through the CRC
    // inside each part header.
    Bytes summary(114, 0);
    summary[0] = 1;
    summary[1] = count_field;
    Bytes body;
    std::size_t at = 2;
    for (auto& [type, data] : parts) {
        Bytes h;
        be(h, type, 2);
        be(h, data.size(), 4);
        be(h, zcrc(data.data(), data.size()), 4);
        // Eleven headers fill bytes 2 to 111; a twelfth would end at 122, past the block, and is
        // left out.
        if (at + 10 <= summary.size()) std::copy(h.begin(), h.end(), summary.begin() + at);
        at += 10;
        body.insert(body.end(), h.begin(), h.end());
        body.insert(body.end(), data.begin(), data.end());
    }
    // The count is written as given, not taken from parts, and must match the one in the summary
    // for the CRC to hold.
    Bytes out = {'K', 'A', 'L', 'V', 'O', 'R', 'N', 0, 1, count_field};
    be(out, zcrc(summary.data(), summary.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), {'F', 'O', 'O', 'F'});
    return out;
}

// Probes a fixed list in ascending order, so the result is sorted whatever the order of the parts,
// and a type outside the list goes unseen.
std::vector<uint16_t> part_types(qv_template_t* t) {
    std::vector<uint16_t> types;
    for (uint16_t type : {1, 2, 3, 66, 67, 77, 79, 81, 83})
        if (qv_template_generic_has_data(t, type)) types.push_back(type);
    return types;
}

}  // namespace

TEST(GenericTemplate, InsertIntoNothingMatchesTheLayout) {
    const Bytes data = {9, 8, 7, 6, 5};
    qv_template_t* t = qv_template_generic_insert(nullptr, 67, data.data(), data.size());
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(QV_TEMPLATE_QV_GENERIC, qv_template_get_type(t));
    EXPECT_EQ(build(1, {{67, data}}), bytes_of(t));
    // The fixed 18 bytes are 14 ahead of the parts and 4 of trailer; each part adds a 10-byte
    // header.
    EXPECT_EQ(18u + 10u + data.size(), qv_template_get_data_size(t));
    for (int level : {-1, 0, 1, 2, 5}) EXPECT_EQ(1, qv_template_generic_verify_integrity(t, level)) << level;
    const uint8_t* view = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(QV_RC_OK, qv_template_generic_extract(t, 67, &view, &len));
    // The first part's data starts at 14 + 10 = 24. The equal pointer shows that extract copies
    // nothing, so the view lasts only as long as t.
    EXPECT_EQ(qv_template_get_data(t) + 24, view);
    EXPECT_EQ(5u, len);
    EXPECT_EQ(QV_RC_NOT_FOUND, qv_template_generic_extract(t, 83, &view, &len));
    EXPECT_EQ(nullptr, view);
    qv_template_delete(t);
}

TEST(GenericTemplate, IntegrityLevels) {
    // This is 42 bytes: part 67 has its data at 24 to 26, part 83 at 37, and the trailer starts at
    // 38.
    const Bytes good = build(2, {{67, {1, 2, 3}}, {83, {4}}});
    struct {
        std::size_t at;
        // Expected results for levels 0, 1 and 2. Level 0 notices a damaged magic or trailer,
        // level 1 also the header CRC, and level 2 also the CRC of the part data.
        int l0, l1, l2;
    } cases[] = {
        {25, 1, 1, 0},               // a part's data byte
        {11, 1, 0, 0},               // the header CRC
        {good.size() - 1, 0, 0, 0},  // the trailer
        {2, 0, 0, 0},                // the magic
    };
    for (auto c : cases) {
        Bytes b = good;
        b[c.at] ^= 0x40;
        qv_template_t* t = make(84, b);
        EXPECT_EQ(c.l0, qv_template_generic_verify_integrity(t, 0)) << c.at;
        EXPECT_EQ(c.l1, qv_template_generic_verify_integrity(t, 1)) << c.at;
        EXPECT_EQ(c.l2, qv_template_generic_verify_integrity(t, 2)) << c.at;
        qv_template_delete(t);
    }
    qv_template_t* shorty = make(84, {'K', 'A', 'L'});
    EXPECT_EQ(0, qv_template_generic_verify_integrity(shorty, 0));
    qv_template_delete(shorty);
}

TEST(GenericTemplate, EmptyAndUnreadableForms) {
    qv_template_t* empty = make(84, build(0, {}));
    ASSERT_EQ(18u, qv_template_get_data_size(empty));
    // An empty container and an unreadable one both report 1 here; extract tells them apart, with
    // NOT_FOUND for the first and WRONG_DATA_FORMAT for the second.
    EXPECT_EQ(1, qv_template_generic_is_empty(empty));
    EXPECT_EQ(QV_RC_NOT_FOUND, qv_template_generic_extract(empty, 67, nullptr, nullptr));
    EXPECT_EQ(nullptr, qv_template_generic_remove(empty, 67, nullptr, nullptr));
    qv_template_delete(empty);

    // Ten parts are the limit, so eleven are refused although their CRCs are right.
    std::vector<std::pair<uint16_t, Bytes>> eleven;
    for (uint16_t i = 1; i <= 11; ++i) eleven.push_back({i, {uint8_t(i)}});
    Bytes trailing = build(1, {{67, {1}}});
    trailing.push_back(0);
    Bytes short_part = build(1, {{67, {1, 2, 3}}});
    // The part header starts at 14 and its length at 16, so this turns length 3 into 0x400003.
    short_part[17] = 0x40;  // length runs past the data
    const Bytes unreadable[] = {build(11, eleven), build(1, {{0, {1}}}), trailing, short_part,
                                Bytes{'K', 'A', 'L', 'V', 'O', 'R', 'N', 0, 1}};
    for (auto& b : unreadable) {
        qv_template_t* t = make(84, b);
        EXPECT_EQ(1, qv_template_generic_is_empty(t));
        EXPECT_EQ(0, qv_template_generic_has_data(t, 67));
        EXPECT_EQ(QV_RC_WRONG_DATA_FORMAT, qv_template_generic_extract(t, 67, nullptr, nullptr));
        EXPECT_EQ(0, qv_template_generic_verify_integrity(t, 1));
        EXPECT_EQ(nullptr, qv_template_generic_insert(t, 83, b.data(), 1));
        qv_template_delete(t);
    }
    qv_template_t* ehm = make(67, {1, 2});
    EXPECT_EQ(1, qv_template_generic_is_empty(ehm));
    EXPECT_EQ(nullptr, qv_template_remove_data_of_type(ehm, 67));
    qv_template_delete(ehm);
}

TEST(GenericTemplate, MergeRules) {
    qv_template_t* ehm = make(67, {1, 1, 1});
    qv_template_t* gen = make(84, build(2, {{67, {2}}, {83, {3, 3}}}));
    qv_template_t* m = qv_template_merge(ehm, gen);
    ASSERT_NE(nullptr, m);
    // Both inputs hold type 67, and the bytes from the first argument win; type 83 is taken over
    // from the second.
    EXPECT_EQ(build(2, {{67, {1, 1, 1}}, {83, {3, 3}}}), bytes_of(m));
    EXPECT_EQ(1, qv_template_generic_verify_integrity(m, 2));
    qv_template_delete(m);

    EXPECT_EQ(nullptr, qv_template_merge(nullptr, nullptr));
    qv_template_t* same = qv_template_merge(nullptr, ehm);
    EXPECT_EQ(ehm, same);
    // With only one input, merge returns that same object with one more reference, which needs its
    // own delete.
    EXPECT_EQ(2u, qv_template_get_num_refs(ehm));
    qv_template_delete(same);

    // The types do not overlap, so the merge would need twelve parts. It is refused as a whole
    // rather than cut to ten.
    std::vector<std::pair<uint16_t, Bytes>> six_a, six_b;
    for (uint16_t i = 1; i <= 6; ++i) six_a.push_back({i, {uint8_t(i)}});
    for (uint16_t i = 11; i <= 16; ++i) six_b.push_back({i, {uint8_t(i)}});
    qv_template_t* a = make(84, build(6, six_a));
    qv_template_t* b = make(84, build(6, six_b));
    EXPECT_EQ(nullptr, qv_template_merge(a, b));
    qv_template_t* bad = make(84, Bytes{1, 2, 3});
    EXPECT_EQ(nullptr, qv_template_merge(a, bad));
    for (qv_template_t* t : {a, b, bad, gen, ehm}) qv_template_delete(t);
}

TEST(GenericTemplate, InsertReplacesAndRemoveMovesTheLastPart) {
    qv_template_t* t = make(84, build(3, {{66, {1}}, {67, {2}}, {83, {3}}}));
    const uint8_t* view = nullptr;
    uint32_t len = 0;
    qv_template_t* r = qv_template_generic_remove(t, 66, &view, &len);
    ASSERT_NE(nullptr, r);
    // Part 83, the last, fills the gap that 66 leaves, so the order changes from 66, 67, 83 to 83,
    // 67.
    EXPECT_EQ(build(2, {{83, {3}}, {67, {2}}}), bytes_of(r));
    // The view of the removed part points into t, not into r, so t must outlive it.
    EXPECT_EQ(qv_template_get_data(t) + 24, view);
    EXPECT_EQ(1u, len);
    EXPECT_EQ(nullptr, qv_template_generic_remove(r, 66, nullptr, nullptr));

    const uint8_t nine[2] = {9, 9};
    qv_template_t* ins = qv_template_generic_insert(r, 67, nine, 2);
    // A replaced part keeps its position, even when its length changes from 1 to 2.
    EXPECT_EQ(build(2, {{83, {3}}, {67, {9, 9}}}), bytes_of(ins));
    EXPECT_EQ((std::vector<uint16_t>{67, 83}), part_types(ins));
    qv_template_t* removed = qv_template_remove_data_of_type(ins, 83);
    EXPECT_EQ(build(1, {{67, {9, 9}}}), bytes_of(removed));

    std::vector<std::pair<uint16_t, Bytes>> ten;
    for (uint16_t i = 1; i <= 10; ++i) ten.push_back({i, {uint8_t(i)}});
    qv_template_t* full = make(84, build(10, ten));
    EXPECT_EQ(1, qv_template_generic_verify_integrity(full, 2));
    EXPECT_EQ(nullptr, qv_template_generic_insert(full, 3, nine, 2));  // full even when present
    for (qv_template_t* x : {t, r, ins, removed, full}) qv_template_delete(x);
}

TEST(GenericTemplate, AllocationFailureGivesNull) {
    qv_template_t* a = make(67, {1, 2});
    qv_template_t* b = make(83, {3});
    // Each pass lets a later allocation fail, until nth exceeds what merge needs and it succeeds.
    // The bound of 20 ends the loop if that never happens.
    for (long nth = 1;; ++nth) {
        fx_alloc_fail_at(nth);
        qv_template_t* m = qv_template_merge(a, b);
        // Failure is switched off before the assertions, which may allocate themselves.
        fx_alloc_fail_at(0);
        if (m) {
            qv_template_delete(m);
            break;
        }
        ASSERT_LT(nth, 20);
    }
    qv_template_delete(a);
    qv_template_delete(b);
}
