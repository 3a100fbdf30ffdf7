/*
 * Enrols cards into the fixed-layout store, verifies probes against it, and checks return codes,
 * outputs and the bytes written. Enrolment sends a 258-byte header and then 33-byte web records
 * through a write callback, in batches set by the work buffer. Verification reads those bytes in
 * place and refuses a store whose counts and neighbour sets disagree. Further cases cover the
 * decision levels, the origin template, allocation failure and the in-memory writer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fx_alloc.h"
#include "moc_fixture.h"
#include "moc_layout.h"
#include "qv_origin_template.h"

using namespace moc_test;

namespace {

struct Write {
    uint16_t offset, size;
};

// A store behind a callback that records every write and can refuse one.
struct RecordingStore {
    qv_moc_persistent_mem_t mem{};
    std::vector<Write> writes;
    // Index of the write to refuse; -1 never equals a count, so nothing is refused.
    int fail_at = -1;

    // A refused write is not recorded, so after a failure the number of writes equals fail_at. A
    // write past the end is recorded first and then turned down before the copy.
    static uint8_t write(void* ctx, uint16_t offset, const uint8_t* data, uint16_t size) {
        auto* self = static_cast<RecordingStore*>(ctx);
        if (static_cast<int>(self->writes.size()) == self->fail_at) return 1;
        self->writes.push_back({offset, size});
        if (offset + size > QV_MOC_STORE_SIZE) return 1;
        std::memcpy(self->mem.bytes + offset, data, size);
        return 0;
    }
};

// The work buffer has exactly work_size bytes, which sets the batch size. store_size is only what
// the engine is told; the recorder's memory keeps its full size.
uint32_t enrol_into(RecordingStore& st, const std::vector<uint8_t>& c, uint16_t work_size, uint16_t* written,
                    uint16_t store_size = QV_MOC_STORE_SIZE) {
    std::vector<uint8_t> work(work_size);
    return qv_moc_enroll(work.data(), work_size, c.data(), static_cast<uint32_t>(c.size()), &st, store_size, written,
                         RecordingStore::write);
}

uint32_t verify(const qv_moc_persistent_mem_t& st, const std::vector<uint8_t>& probe, uint16_t* score,
                uint8_t level = 0, uint32_t* decision = nullptr, uint16_t work_size = QV_MOC_VERIFY_WORK_MIN) {
    std::vector<uint8_t> work(work_size);
    return qv_moc_verify(work.data(), work_size, &st, probe.data(), static_cast<uint32_t>(probe.size()), score, level,
                         decision, nullptr, 0);
}

TEST(MocStoreTest, EnrolmentWritesHeaderThenWholeBatches) {
    const auto f = finger(21, 64, 8);
    ASSERT_EQ(f.size(), 64u);
    const auto c = card(f, true);
    // Each batch is a whole number of 33-byte records: (1026 - 258) / 33 gives 23, so 64 records
    // go as 23, 23 and 18. Header and records fill the store exactly, 258 + 64 * 33 = 2370.
    struct Case {
        uint16_t work;
        std::vector<Write> writes;
    } cases[] = {
        {1026, {{0, 258}, {258, 759}, {1017, 759}, {1776, 594}}},  // 23 records a batch
        {2064, {{0, 258}, {258, 1782}, {2040, 330}}},              // 54
        {4000, {{0, 258}, {258, 2112}}},                           // all 64
    };
    qv_moc_persistent_mem_t first{};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.work);
        RecordingStore st;
        uint16_t written = 0;
        ASSERT_EQ(enrol_into(st, c, cs.work, &written), 0u);
        EXPECT_EQ(written, QV_MOC_STORE_SIZE);
        ASSERT_EQ(st.writes.size(), cs.writes.size());
        for (size_t i = 0; i < cs.writes.size(); ++i) {
            EXPECT_EQ(st.writes[i].offset, cs.writes[i].offset);
            EXPECT_EQ(st.writes[i].size, cs.writes[i].size);
        }
        // The 1026 case must stay first in the table, since its store is the reference that the
        // other batch sizes have to match byte for byte.
        if (cs.work == 1026) first = st.mem;
        EXPECT_EQ(std::memcmp(first.bytes, st.mem.bytes, QV_MOC_STORE_SIZE), 0);
        EXPECT_EQ(st.mem.bytes[0], 64);
        EXPECT_EQ(st.mem.bytes[257], 1);

        // The store verifies in place: the same finger moved matches, another
        // does not.
        uint16_t score = 0;
        uint32_t decision = 2;
        ASSERT_EQ(verify(st.mem, card(moved(f, 4, -6, 5), true), &score, 12, &decision), 0u);
        EXPECT_EQ(decision, 1u);
        ASSERT_EQ(verify(st.mem, card(finger(99, 64, 8), true), &score, 6, &decision), 0u);
        EXPECT_EQ(decision, 0u);
    }
}

TEST(MocStoreTest, WebRecordsMatchTheirMinutiae) {
    // Minutia 3 has nobody within 11 mm; 0..2 see each other only.
    const std::vector<Minutia> f = {{50, 50, 0, 0}, {60, 50, 64, 0}, {50, 62, 128, 0}, {200, 200, 0, 0}};
    RecordingStore st;
    uint16_t written = 0;
    ASSERT_EQ(enrol_into(st, card(f), 1026, &written), 0u);
    EXPECT_EQ(written, 258 + 4 * 33);
    // A web record is a count, 24 relative directions and, from byte 25, a 64-bit neighbour set.
    // The 0x06 below sets bits 1 and 2, the neighbours of minutia 0, whose own bit stays clear.
    const uint8_t* web = st.mem.bytes + 258;
    EXPECT_EQ(web[0], 2);
    EXPECT_EQ(web[25], 0x06);
    // Relative direction of neighbour 1 of minutia 0: 0 - atan2f(-10, 0).
    EXPECT_EQ(web[1], static_cast<uint8_t>(0 - lc_atan2f_(-10, 0)));
    // The x difference is the first argument and the y difference, 50 - 62 = -12, the second. That
    // direction is 128, and 0 - 128 is 128 again in a byte.
    EXPECT_EQ(web[2], static_cast<uint8_t>(0 - lc_atan2f_(0, -12)));
    const uint8_t* lone = web + 3 * 33;
    for (int i = 0; i < 33; ++i) EXPECT_EQ(lone[i], 0) << i;
}

TEST(MocStoreTest, EnrolmentRefusals) {
    const auto c = card(finger(4, 30));
    {
        RecordingStore st;
        uint16_t written = 0;
        // The full store size is demanded although 30 minutiae would fill only 258 + 30 * 33 =
        // 1248 bytes, and written reports the size needed.
        EXPECT_EQ(enrol_into(st, c, 4000, &written, QV_MOC_STORE_SIZE - 1), 26u);
        EXPECT_EQ(written, QV_MOC_STORE_SIZE);
        EXPECT_TRUE(st.writes.empty());
    }
    {
        RecordingStore st;
        uint16_t written = 7;
        EXPECT_EQ(enrol_into(st, c, 1025, &written), 25u);
        EXPECT_TRUE(st.writes.empty());
    }
    // Thirty minutiae at 23 a batch make three writes: the header, 23 records and 7 records.
    // Refusing the last leaves the first two in the store, and written counts just their 1017
    // bytes.
    for (int fail_at : {0, 2}) {
        SCOPED_TRACE(fail_at);
        RecordingStore st;
        st.fail_at = fail_at;
        uint16_t written = 0;
        EXPECT_EQ(enrol_into(st, c, 1026, &written), 27u);
        EXPECT_EQ(st.writes.size(), static_cast<size_t>(fail_at));
        EXPECT_EQ(written, fail_at == 0 ? 0 : 258 + 23 * 33);
    }
    {
        RecordingStore st;
        uint16_t written = 0;
        const std::vector<uint8_t> no_minutiae = card_from({}, nullptr, 0x83);
        EXPECT_EQ(enrol_into(st, no_minutiae, 1026, &written), 4u);
        EXPECT_TRUE(st.writes.empty());
    }
}

TEST(MocStoreTest, InconsistentStoresAreRefused) {
    qv_moc_persistent_mem_t good{};
    ASSERT_EQ(enrol(card(finger(8, 20)), good), 0u);
    ASSERT_GT(good.bytes[258], 1);
    struct Case {
        const char* what;
        void (*spoil)(uint8_t*);
    } cases[] = {
        {"count above 64", [](uint8_t* s) { s[0] = 65; }},
        {"web count above 24",
         [](uint8_t* s) {
             // Sets 25 bits to go with the count of 25, so the limit of 24 is exceeded without a
             // mismatch between count and set.
             s[258] = 25;
             std::memset(s + 258 + 25, 0xFF, 3);
             s[258 + 28] = 0x01;
         }},
        {"count differs from the neighbour set", [](uint8_t* s) { s[258] += 1; }},
        {"neighbour past the stored minutiae",
         [](uint8_t* s) {
             s[258 + 25] &= static_cast<uint8_t>(s[258 + 25] - 1);  // drop the lowest bit
             s[258 + 32] |= 0x80;                                   // minutia 63
         }},
    };
    const auto probe = card(finger(8, 20));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qv_moc_persistent_mem_t bad = good;
        c.spoil(bad.bytes);
        // A refused store must leave both outputs as they are set here.
        uint16_t score = 0x1234;
        uint32_t decision = 7;
        EXPECT_EQ(verify(bad, probe, &score, 3, &decision), 28u);
        EXPECT_EQ(score, 0x1234);
        EXPECT_EQ(decision, 7u);
    }
    uint16_t score = 0;
    EXPECT_EQ(verify(good, probe, &score), 0u);
}

// Levels run from 1 to 12 and matter only when a decision is asked for. Score and decision may
// each be null while the other is given.
TEST(MocStoreTest, VerifyArgumentRules) {
    qv_moc_persistent_mem_t st{};
    const auto c = card(finger(12, 30));
    ASSERT_EQ(enrol(c, st), 0u);
    uint16_t score = 0;
    uint32_t decision = 5;
    EXPECT_EQ(verify(st, c, &score, 0, &decision), 14u);
    EXPECT_EQ(verify(st, c, &score, 13, &decision), 14u);
    EXPECT_EQ(decision, 5u);
    EXPECT_EQ(verify(st, c, &score, 0, nullptr, QV_MOC_VERIFY_WORK_MIN - 1), 25u);
    EXPECT_EQ(verify(st, c, &score, 0, nullptr), 0u);  // level unused without a decision
    EXPECT_EQ(verify(st, card_from({}, nullptr, 0x83), &score), 4u);
    EXPECT_EQ(verify(st, c, nullptr, 12, &decision), 0u);
    EXPECT_EQ(decision, 1u);
}

TEST(MocStoreTest, DecisionThresholds) {
    // A score equal to the threshold accepts: 96 passes level 3 and 95 does not. Levels 0 and 13
    // return 14 and leave the decision at 9, and both entry points must agree.
    struct Case {
        uint16_t score;
        uint8_t level;
        uint32_t rc, decision;
    } cases[] = {{96, 3, 0, 1},   {95, 3, 0, 0},     {3, 1, 0, 1},    {2, 1, 0, 0},    {496, 12, 0, 1},
                 {495, 12, 0, 0}, {65535, 12, 0, 1}, {500, 0, 14, 9}, {500, 13, 14, 9}};
    for (const auto& c : cases) {
        uint32_t d = 9;
        EXPECT_EQ(qv_moc_decision_from_score(c.score, c.level, &d), c.rc) << c.score << "/" << int(c.level);
        EXPECT_EQ(d, c.decision);
        d = 9;
        EXPECT_EQ(linked_cluster_decision_from_score(c.score, c.level, &d), c.rc);
        EXPECT_EQ(d, c.decision);
    }
    EXPECT_EQ(qv_moc_decision_from_score(100, 3, nullptr), 14u);
}

TEST(MocStoreTest, OriginTemplateNeverMatches) {
    // The same 96 bytes, 32 minutiae, are wrapped in two ways, under 0x90 inside 0xA1 and directly
    // under 0x81, and both must be recognised.
    std::vector<uint8_t> grouped_inner, inner, origin;
    put_tlv(grouped_inner, 0x90, std::vector<uint8_t>(qv::kOriginMinutiae, qv::kOriginMinutiae + 96));
    put_tlv(inner, 0xA1, grouped_inner);
    put_tlv(origin, 0x7F2E, inner);
    EXPECT_EQ(lc_origin_is_dummy(origin.data(), static_cast<uint16_t>(origin.size())), 1);
    const auto direct = card_from(std::vector<uint8_t>(qv::kOriginMinutiae, qv::kOriginMinutiae + 96), nullptr);
    EXPECT_EQ(lc_origin_is_dummy(direct.data(), static_cast<uint16_t>(direct.size())), 1);
    auto other = std::vector<uint8_t>(qv::kOriginMinutiae, qv::kOriginMinutiae + 96);
    other[95] ^= 1;
    const auto near = card_from(other, nullptr);
    EXPECT_EQ(lc_origin_is_dummy(near.data(), static_cast<uint16_t>(near.size())), 0);

    qv_moc_persistent_mem_t st{};
    ASSERT_EQ(enrol(origin, st), 0u);
    uint16_t score = 0xFFFF;
    uint32_t decision = 1;
    // Enrolment accepts the template, but as a probe it scores 0 even against itself, below the 3
    // that level 1 asks. The code is still 0, since this is a mismatch and not an error.
    EXPECT_EQ(verify(st, origin, &score, 1, &decision), 0u);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(decision, 0u);
    // The near copy is an ordinary card and matches the origin's enrolment.
    EXPECT_EQ(verify(st, near, &score, 12, &decision), 0u);
    EXPECT_EQ(decision, 1u);
}

TEST(MocStoreTest, AllocationFailureReleasesBoth) {
    const auto c = card(finger(2, 20));
    for (long nth : {1L, 2L}) {
        fx_alloc_fail_at(nth);
        uint16_t score = 0;
        EXPECT_EQ(linked_cluster_match_iso_compact_card_score(c.data(), c.size(), c.data(), c.size(), &score), 9u);
    }
    // Must come before the last call, which needs its allocations to succeed.
    fx_alloc_fail_at(0);
    uint16_t score = 0;
    EXPECT_EQ(linked_cluster_match_iso_compact_card_score(c.data(), c.size(), c.data(), c.size(), &score), 0u);
    EXPECT_GE(score, lc_far_thresholds[11]);
}

// The store ends at 2370, so four bytes fit at 2366 but not at 2367. In 16 bits 65535 + 4 would
// wrap to 3 and look in range, so the last case needs the sum taken wider.
TEST(MocStoreTest, InMemoryWriterBounds) {
    qv_moc_persistent_mem_t st{};
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(write_persistent_mem(st.bytes, 2366, data, 4), 0);
    EXPECT_EQ(st.bytes[2369], 4);
    EXPECT_EQ(write_persistent_mem(st.bytes, 2367, data, 4), 1);
    EXPECT_EQ(write_persistent_mem(st.bytes, 65535, data, 4), 1);
}

}  // namespace
