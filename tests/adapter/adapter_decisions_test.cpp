// The adapter's own decisions on what the algorithm answers: which answer
// is a match, which position and similarity it reports, which calls never
// reach the algorithm, and which slot a template update may then touch.
// The chain match is scripted, so each answer is exact; the slots hold a
// real multitemplate, so an allowed update really merges. Also the codes
// and outputs of an enrolment frame.
#include <cstring>
#include <functional>
#include <string>

#include "adapter_rig.h"
#include "adapter_state.h"
#include "alloc_fail.h"
#include "fx_reader.h"

namespace {

using adtest::Frame;

constexpr int kRows = 80, kCols = 64;
constexpr int kNone = -1;

// What the next chain match answers; every call is counted.
struct Script {
    int decision = 0;
    int index = 0;
    bool fail = false;
    int calls = 0;
} g_script;

qv_rc_t scripted_match(qv_algorithm_t*, qv_template_t**, uint8_t, const qv_template_t*, const qv_image_t*, qv_far_t,
                       qv_match_result_t* result) {
    ++g_script.calls;
    if (g_script.fail) return QV_RC_FATAL;
    result->decision = uint32_t(g_script.decision);
    result->matching_template_index = uint32_t(g_script.index);
    const uint8_t probe[4] = {1, 2, 3, 4};
    result->tmpl = qv_template_create(QV_TEMPLATE_QV_EHM, probe, sizeof probe);
    return QV_RC_OK;
}

struct Decisions : ::testing::Test {
    std::vector<uint8_t> packed = std::vector<uint8_t>(adtest::kFeatureBytes);
    Frame frame = adtest::press(5, 3, kRows, kCols);

    void SetUp() override {
        adtest::Settings s;
        s.algi_num = s.algi_fast_num = 7;
        ASSERT_EQ(0, adtest::init(kRows, kCols, s));
        ASSERT_EQ(100, adtest::enrol(5, kRows, kCols));
        ASSERT_EQ(0, TXALGADPATER_FinishEnroll(packed.data(), int(packed.size()), 0));
        for (int slot = 1; slot < 5; ++slot) ASSERT_EQ(0, TXALGADPATER_UnPack(slot, packed.data()));
        // Slot 5 stays empty.
        const qv_algorithm_override_t pair = {scripted_match, nullptr};
        qv_algorithm_override(txadapter::g_algorithm, &pair);
        qv_algorithm_override(txadapter::g_algorithm_fast, &pair);
        g_script = {};
    }
    void answer(int decision, int index, bool fail = false) { g_script = {decision, index, fail, 0}; }

    // A match on `slot` through VerifyExpand, with the right to update it.
    void match(int slot) {
        answer(1, 0);
        int similarity = -7, list[1] = {slot};
        Frame f = frame;
        ASSERT_EQ(0, TXALGADPATER_VerifyExpand(list, 1, int(f.size()), f.data(), &similarity, 0));
        ASSERT_EQ(100, similarity);
    }
    // The slots an update is allowed on now; each allowed one uses the right up.
    static std::vector<int> updatable() {
        std::vector<int> allowed;
        for (int slot = -1; slot <= 6; ++slot)
            if (TXALGADPATER_IdentifyUpdateTemp(slot) == 0) allowed.push_back(slot);
        return allowed;
    }
};

using ListCall = int (*)(int*, int, int, unsigned char*, int*, int);

struct ListEntry {
    const char* name;
    ListCall call;
    bool grants_update;
};
const ListEntry kListEntries[] = {
    {"VerifyExpand", TXALGADPATER_VerifyExpand, true},
    {"EnrollVerify", TXALGADPATER_EnrollVerify, false},  // the already-enrolled check is no identification
};

TEST_F(Decisions, ListedIdentificationReportsWhatTheAnswerDecided) {
    struct Case {
        const char* name;
        int decision, index;
        bool fail;
        std::vector<int> list;
        int ret, similarity, matched;  // matched: the slot an update may touch after VerifyExpand
    } cases[] = {
        {"reject", 0, 0, false, {2}, 0, 0, kNone},
        {"reject_naming_a_position", 0, 3, false, {0, 1, 2, 3, 4}, 0, 0, kNone},
        {"match_first", 1, 0, false, {2}, 0, 100, 2},
        {"match_follows_the_list", 1, 3, false, {4, 3, 2, 1, 0}, 3, 100, 1},
        {"match_last_of_five", 1, 4, false, {0, 1, 2, 3, 4}, 4, 100, 4},
        {"match_past_the_list", 1, 1, false, {2}, 1, 0, kNone},
        {"match_past_a_list_of_three", 1, 3, false, {0, 1, 2}, 3, 0, kNone},
        {"algorithm_failure", 1, 0, true, {2}, -1, 0, kNone},
    };
    for (const ListEntry& e : kListEntries) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(e.name) + " " + c.name);
            match(0);  // a right from before, which any identification ends
            answer(c.decision, c.index, c.fail);
            std::vector<int> list = c.list;
            Frame f = frame;
            int similarity = -7;
            EXPECT_EQ(c.ret, e.call(list.data(), int(list.size()), int(f.size()), f.data(), &similarity, 0));
            EXPECT_EQ(c.similarity, similarity);
            EXPECT_EQ(1, g_script.calls);
            const std::vector<int> expected =
                e.grants_update && c.matched != kNone ? std::vector<int>{c.matched} : std::vector<int>{};
            EXPECT_EQ(expected, updatable());
            EXPECT_EQ(std::vector<int>{}, updatable());  // once
        }
    }
}

TEST_F(Decisions, SingleSlotIdentificationReportsWhatTheAnswerDecided) {
    struct Case {
        const char* name;
        int decision, index;
        bool fail;
        int image_ret;  // IdentifyImage
        int cloud_ret, cloud_score;
    } cases[] = {
        {"reject", 0, 0, false, 0, 0, 0},
        {"reject_naming_a_position", 0, 2, false, 0, 0, 0},
        {"match", 1, 0, false, 100, 1, 100},
        {"algorithm_failure", 1, 0, true, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        match(1);
        answer(c.decision, c.index, c.fail);
        Frame f = frame;
        EXPECT_EQ(c.image_ret, TXALGADPATER_IdentifyImage(f.data(), int(f.size()), 3));
        EXPECT_EQ(1, g_script.calls);
        EXPECT_EQ(c.image_ret == 100 ? std::vector<int>{3} : std::vector<int>{}, updatable());

        // The cloud road updates a match itself and leaves no right behind.
        match(1);
        answer(c.decision, c.index, c.fail);
        f = frame;
        int score = -7;
        EXPECT_EQ(c.cloud_ret, TXALGADPATER_VerifyExpandCloud(nullptr, 3, int(f.size()), f.data(), &score));
        EXPECT_EQ(c.cloud_score, score);
        EXPECT_EQ(1, g_script.calls);
        EXPECT_EQ(std::vector<int>{}, updatable());
    }
}

TEST_F(Decisions, BadListsAndSlotsNeverReachTheAlgorithm) {
    struct Case {
        const char* name;
        std::vector<int> list;
        int count;  // -2: the list's own size
        bool no_list, no_frame;
    } cases[] = {
        {"count_zero", {0}, 0, false, false},
        {"count_negative", {0}, -1, false, false},
        {"count_very_negative", {0}, -100000, false, false},
        {"empty_slot_alone", {5}, -2, false, false},
        {"slot_below_range", {0, -1}, -2, false, false},
        {"slot_above_range", {6, 0}, -2, false, false},
        {"slot_far_above_range", {0, 1, 2, 1000}, -2, false, false},
        {"no_list", {}, 1, true, false},
        {"no_frame", {0}, -2, false, true},
    };
    for (const ListEntry& e : kListEntries) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(e.name) + " " + c.name);
            match(0);
            answer(1, 0);
            std::vector<int> list = c.list;
            Frame f = frame;
            int similarity = -7;
            EXPECT_EQ(-1, e.call(c.no_list ? nullptr : list.data(), c.count == -2 ? int(list.size()) : c.count,
                                 int(f.size()), c.no_frame ? nullptr : f.data(), &similarity, 0));
            EXPECT_EQ(0, similarity);
            EXPECT_EQ(0, g_script.calls);
            EXPECT_EQ(frame, f);  // the frame is altered only by an identification
            EXPECT_EQ(std::vector<int>{}, updatable());
        }
    }
    for (int slot : {-1, 5, 6, 1000}) {
        for (bool no_frame : {false, true}) {
            SCOPED_TRACE("slot " + std::to_string(slot) + (no_frame ? " no frame" : ""));
            match(0);
            answer(1, 0);
            Frame f = frame;
            EXPECT_EQ(-1, TXALGADPATER_IdentifyImage(no_frame ? nullptr : f.data(), int(f.size()), slot));
            EXPECT_EQ(std::vector<int>{}, updatable());
            match(0);
            answer(1, 0);
            int score = -7;
            EXPECT_EQ(-1, TXALGADPATER_VerifyExpandCloud(nullptr, slot, int(f.size()), no_frame ? nullptr : f.data(),
                                                         &score));
            EXPECT_EQ(0, score);
            EXPECT_EQ(0, g_script.calls);
            EXPECT_EQ(frame, f);
            EXPECT_EQ(std::vector<int>{}, updatable());
        }
    }
    // A valid slot still works afterwards.
    match(0);
    EXPECT_EQ(std::vector<int>{0}, updatable());
}

// An empty slot among others is left out of the search (and logged); a match is
// reported at its position in the caller's list.
TEST_F(Decisions, AnEmptyListedSlotIsLeftOutAndAMatchKeepsItsListPosition) {
    struct Case {
        const char* name;
        std::vector<int> list;
        int decision, index;  // the answer, index among the searched (non-empty) slots
        int ret, similarity, matched;
    } cases[] = {
        {"empty_first_match", {5, 0}, 1, 0, 1, 100, 0},
        {"empty_last_match", {0, 1, 2, 3, 5}, 1, 3, 3, 100, 3},
        {"empty_between_match", {1, 5, 2}, 1, 1, 2, 100, 2},
        {"empty_first_reject", {5, 2}, 0, 0, 0, 0, kNone},
    };
    for (const ListEntry& e : kListEntries) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(e.name) + " " + c.name);
            answer(c.decision, c.index);
            std::vector<int> list = c.list;
            Frame f = frame;
            int similarity = -7;
            EXPECT_EQ(c.ret, e.call(list.data(), int(list.size()), int(f.size()), f.data(), &similarity, 0));
            EXPECT_EQ(c.similarity, similarity);
            EXPECT_EQ(1, g_script.calls);
            const std::vector<int> expected =
                e.grants_update && c.matched != kNone ? std::vector<int>{c.matched} : std::vector<int>{};
            EXPECT_EQ(expected, updatable());
        }
    }
}

TEST_F(Decisions, ChangingTheMatchedSlotEndsTheRightToUpdate) {
    std::vector<uint8_t> malformed(16, 0);
    fx::put_be32(fx::put_be32(malformed.data(), 0), QV_TEMPLATE_QV_MULTIPLE);
    struct Case {
        const char* name;
        std::function<void(Decisions&)> change;
    } cases[] = {
        {"deleted", [](Decisions&) { EXPECT_EQ(0, TXALGADPATER_TemplateDelete(2)); }},
        {"unpacked_over", [](Decisions& d) { EXPECT_EQ(0, TXALGADPATER_UnPack(2, d.packed.data())); }},
        {"unpack_refused", [&](Decisions&) { EXPECT_EQ(-1, TXALGADPATER_UnPack(2, malformed.data())); }},
        {"unpack_of_nothing", [](Decisions&) { EXPECT_EQ(-1, TXALGADPATER_UnPack(2, nullptr)); }},
        {"enrolled_over",
         [](Decisions& d) {
             d.answer(0, 0);  // the same-area check sees no earlier image
             ASSERT_EQ(100, adtest::enrol(5, kRows, kCols));
             EXPECT_EQ(0, TXALGADPATER_FinishEnroll(d.packed.data(), int(d.packed.size()), 2));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        match(2);
        c.change(*this);
        EXPECT_EQ(std::vector<int>{}, updatable());
        ASSERT_EQ(0, TXALGADPATER_UnPack(2, packed.data()));
    }
}

// What an enrolment frame reports: the progress on an accepted frame, the
// enrolled area only once the progress reaches 100, -3 for a frame the
// quality gate refuses and -4 for one the enrolment step fails on; a refused
// frame leaves both outputs as they were.
TEST(EnrolmentCodes, ProgressAreaAndRefusals) {
    g_script = {};  // a scripted chain, if installed, sees no earlier image
    adtest::Settings s;
    s.algi_num = s.algi_fast_num = 7;
    ASSERT_EQ(0, adtest::init(kRows, kCols, s));
    ASSERT_EQ(0, TXALGADPATER_Reset());
    auto enrol_frame = [](Frame f, int* percent, int* area) {
        return TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, percent, area, nullptr);
    };
    constexpr int kUntouched = -77;
    int percent = kUntouched, area = kUntouched;
    // A blank frame: no finger for the quality gate.
    EXPECT_EQ(-3, enrol_frame(Frame(size_t(kRows * kCols), 200), &percent, &area));
    EXPECT_EQ(kUntouched, percent);
    EXPECT_EQ(kUntouched, area);

    ASSERT_EQ(0, enrol_frame(adtest::press(5, 100, kRows, kCols), &percent, &area));
    EXPECT_EQ(100 / 8, percent);
    EXPECT_EQ(kUntouched, area);
    {
        // The step cannot make the frame's image.
        fxtest::AllocFailure failure(1);
        int p = kUntouched, a = kUntouched;
        EXPECT_EQ(-4, enrol_frame(adtest::press(5, 101, kRows, kCols), &p, &a));
        EXPECT_TRUE(failure.refused());
        EXPECT_EQ(kUntouched, p);
        EXPECT_EQ(kUntouched, a);
    }
    int last = percent;
    for (uint64_t k = 101; k < 140 && last < 100; ++k) {
        int p = kUntouched, a = kUntouched;
        const int rc = enrol_frame(adtest::press(5, k, kRows, kCols), &p, &a);
        SCOPED_TRACE(testing::Message() << "press " << k << " rc " << rc << " progress " << p);
        if (rc != 0) {
            EXPECT_TRUE(rc == -3 || rc == -4);
            EXPECT_EQ(kUntouched, p);
            continue;
        }
        EXPECT_GE(p, last);
        EXPECT_EQ(p >= 100 ? 0x3FFF : kUntouched, a);
        last = p;
    }
    EXPECT_EQ(100, last);
    EXPECT_EQ(0, TXALGADPATER_Reset());
}

}  // namespace
