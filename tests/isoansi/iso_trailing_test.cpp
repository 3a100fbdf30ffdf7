// A 2011 record's length covers its representations and nothing else:
// bytes after the last representation, even when the record's own length
// field counts them, make it malformed.
#include <gtest/gtest.h>

#include "qv_minutiae_record.h"
#include "qv_returncodes.h"
#include "records.h"

#include <cstdlib>

using namespace isoansi;

namespace {

constexpr size_t kGeneralHeader = 15;

Bytes record_2011() {
    const qv_minutiastruct_t ms = minutiae({{0x0123, 0x0456, 1, 128, 100}, {5, 7, 0, 2, 55}});
    uint8_t* rec = nullptr;
    EXPECT_EQ(QVI_OK, qv_minutiastruct_to_iso19794_2_v3(&ms, &rec));
    if (!rec) return {};
    const uint32_t size = get_be(Bytes(rec, rec + 12), 8, 4);
    Bytes b(rec, rec + size);
    std::free(rec);
    return b;
}

// The record with `count` copies of its representation, then `trailing`
// bytes, its length field and representation count set to match.
Bytes with(const Bytes& one, int count, int declared, const Bytes& trailing) {
    const Bytes rep(one.begin() + kGeneralHeader, one.end());
    Bytes b(one.begin(), one.begin() + kGeneralHeader);
    for (int i = 0; i < count; ++i) b.insert(b.end(), rep.begin(), rep.end());
    b.insert(b.end(), trailing.begin(), trailing.end());
    const uint32_t n = uint32_t(b.size());
    for (int i = 0; i < 4; ++i) b[8 + size_t(i)] = uint8_t(n >> (24 - 8 * i));
    b[12] = uint8_t(declared >> 8);
    b[13] = uint8_t(declared);
    return b;
}

TEST(IsoTrailingBytes, NothingMayFollowTheLastRepresentation) {
    const Bytes one = record_2011();
    ASSERT_GT(one.size(), kGeneralHeader + 34);
    const Bytes rep(one.begin() + kGeneralHeader, one.end());
    struct Case {
        const char* name;
        int count, declared;
        Bytes trailing;
        uint32_t rc;
    } cases[] = {
        {"one", 1, 1, {}, QVI_OK},
        {"two", 2, 2, {}, QVI_OK},
        {"one_then_a_zero_byte", 1, 1, {0}, QVI_MALFORMED},
        {"two_then_four_bytes", 2, 2, {0, 0, 0, 40}, QVI_MALFORMED},
        {"one_then_an_uncounted_representation", 1, 1, rep, QVI_MALFORMED},
        {"two_then_an_uncounted_representation", 2, 2, rep, QVI_MALFORMED},
        {"three_counted_as_three", 2, 3, rep, QVI_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = with(one, c.count, c.declared, c.trailing);
        Heap h(b);
        EXPECT_EQ(c.rc, qv_is_iso19794_2(h.p, uint32_t(b.size())));
    }
}

}  // namespace
