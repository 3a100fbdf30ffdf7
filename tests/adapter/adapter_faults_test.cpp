// How the adapter meets bad slot numbers, short buffers, malformed packed
// templates, failed identifications and enrolments, and algorithm indices
// outside its tables.
#include <cstring>
#include <memory>

#include "adapter_rig.h"
#include "alloc_fail.h"
#include "fx_alloc.h"
#include "fx_reader.h"

namespace {

using adtest::Frame;

constexpr int kRows = 80, kCols = 64;  // the smallest geometry: cheap enrolments

struct Enrolled : ::testing::Test {
    std::vector<uint8_t> packed = std::vector<uint8_t>(adtest::kFeatureBytes);
    void SetUp() override {
        adtest::Settings s;
        s.algi_num = 7;
        s.algi_fast_num = 7;
        ASSERT_EQ(0, adtest::init(kRows, kCols, s));
        enrolled = adtest::enrol_verifying(5, 0, kRows, kCols, 9, packed);
        ASSERT_NE(adtest::kNoPress, enrolled.press) << "finger " << enrolled.finger;
    }
    // The finger in slot 0 and a press of it that slot 0 accepts.
    adtest::Verifying enrolled;
    Frame probe() const { return adtest::press(enrolled.finger, enrolled.press, kRows, kCols); }
    // -1 for a failed call, else the similarity.
    int verify(std::vector<int> slots, int count = -1) const {
        Frame f = probe();
        int similarity = -7;
        const int ret = TXALGADPATER_VerifyExpand(slots.data(), count < 0 ? int(slots.size()) : count, int(f.size()),
                                                  f.data(), &similarity, 0);
        if (ret < 0) {
            EXPECT_EQ(0, similarity);
            return -1;
        }
        return similarity;
    }
    uint32_t packed_size() const {
        fx::Reader r(packed.data(), 4);
        return r.be32() + 8;
    }
};

TEST_F(Enrolled, SlotNumbersOutsideTheSixSlotsAndEmptySlotsAreRefused) {
    ASSERT_EQ(100, verify({0}));
    for (int bad : {-1, 6, 1000}) {
        EXPECT_EQ(-1, verify({bad})) << bad;
        EXPECT_EQ(-1, verify({0, bad})) << bad;
        EXPECT_EQ(-1, TXALGADPATER_TemplateDelete(bad)) << bad;
        EXPECT_EQ(-1, TXALGADPATER_UnPack(bad, packed.data())) << bad;
        Frame f = probe();
        EXPECT_EQ(-1, TXALGADPATER_IdentifyImage(f.data(), int(f.size()), bad)) << bad;
        int score = -7;
        EXPECT_EQ(-1, TXALGADPATER_VerifyExpandCloud(nullptr, bad, int(f.size()), f.data(), &score)) << bad;
        EXPECT_EQ(0, score);
        EXPECT_EQ(-5, TXALGADPATER_FinishEnroll(nullptr, 0, bad));
    }
    // An empty slot among the candidates is left out, never a NULL
    // template; a list of empty slots only is refused.
    EXPECT_EQ(100, verify({0, 1}));
    EXPECT_EQ(100, verify({1, 0}));
    EXPECT_EQ(-1, verify({1}));
    EXPECT_EQ(-1, verify({1, 2}));
    EXPECT_EQ(-1, verify({0}, 0));
    Frame f = probe();
    EXPECT_EQ(-1, TXALGADPATER_IdentifyImage(f.data(), int(f.size()), 1));
    // Slot 0 is still what it was.
    EXPECT_EQ(100, verify({0}));
}

TEST_F(Enrolled, AListIsReadForAtMostFiveCandidates) {
    for (int s = 1; s < 5; ++s) ASSERT_EQ(0, TXALGADPATER_UnPack(s, packed.data()));
    // Exactly five entries on the heap: a read of a sixth is caught.
    std::unique_ptr<int[]> list(new int[5]{0, 1, 2, 3, 4});
    Frame f = probe();
    int similarity = -7;
    const int ret = TXALGADPATER_VerifyExpand(list.get(), 9, int(f.size()), f.data(), &similarity, 0);
    EXPECT_EQ(100, similarity);
    EXPECT_GE(ret, 0);
    EXPECT_LE(ret, 4);
}

TEST_F(Enrolled, FinishEnrollFinalisesFirstAndKeepsTheSlotOnFailure) {
    // No enrolment open: nothing to finalise.
    EXPECT_EQ(-1, TXALGADPATER_FinishEnroll(packed.data(), int(packed.size()), 0));
    EXPECT_EQ(100, verify({0}));

    // A buffer too small for the packed template: -5, buffer and slot untouched.
    const uint64_t other = enrolled.finger + 1;
    ASSERT_EQ(100, adtest::enrol(other, kRows, kCols));
    std::vector<uint8_t> small(64, 0xEE);
    EXPECT_EQ(-5, TXALGADPATER_FinishEnroll(small.data(), int(small.size()), 0));
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), small);
    EXPECT_EQ(100, verify({0}));
    // The enrolment ended with it: the next one starts from its first frame.
    Frame f = adtest::press(other, 100, kRows, kCols);
    int percent = -1, area = 0;
    ASSERT_EQ(0, TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 1, &percent, &area, nullptr));
    EXPECT_EQ(100 / 8, percent);
    EXPECT_EQ(0, area);
    EXPECT_EQ(0, TXALGADPATER_Reset());

    // No buffer at all.
    EXPECT_EQ(-5, TXALGADPATER_FinishEnroll(nullptr, 100, 0));
    EXPECT_EQ(-5, TXALGADPATER_FinishEnroll(packed.data(), 0, 0));
    EXPECT_EQ(100, verify({0}));

    // A packed template that just fits (of the finger verify() presses, so
    // that slot 2 must match it).
    ASSERT_EQ(100, adtest::enrol(enrolled.finger, kRows, kCols));
    std::vector<uint8_t> exact(adtest::kFeatureBytes);
    ASSERT_EQ(0, TXALGADPATER_FinishEnroll(exact.data(), int(exact.size()), 2));
    fx::Reader r(exact.data(), 8);
    const uint32_t size = r.be32() + 8;
    EXPECT_EQ(uint32_t(QV_TEMPLATE_QV_MULTIPLE), r.be32());
    ASSERT_EQ(100, adtest::enrol(enrolled.finger, kRows, kCols));
    std::vector<uint8_t> tight(size);
    EXPECT_EQ(0, TXALGADPATER_FinishEnroll(tight.data(), int(size), 2));
    EXPECT_EQ(100, verify({2}));
}

TEST_F(Enrolled, MalformedPackedTemplatesLeaveTheSlotEmpty) {
    auto header = [](uint32_t size, uint32_t type, size_t data) {
        std::vector<uint8_t> b(8 + data, 0x11);
        fx::put_be32(fx::put_be32(b.data(), size), type);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no_data", header(0, 80, 0)},
        {"type_beyond_any", header(4, 0x100, 4)},
    };
    for (auto& c : cases) {
        ASSERT_EQ(0, TXALGADPATER_UnPack(1, packed.data()));
        ASSERT_EQ(100, verify({1}));
        EXPECT_EQ(-1, TXALGADPATER_UnPack(1, c.bytes.data())) << c.name;
        EXPECT_EQ(-1, verify({1})) << c.name;  // empty
    }
    EXPECT_EQ(-1, TXALGADPATER_UnPack(1, nullptr));

    // With a length, what the bytes cannot hold is refused.
    morvak_template_t* t = reinterpret_cast<morvak_template_t*>(this);
    const uint32_t n = packed_size();
    for (uint32_t length : {0u, 7u, 8u, n - 1}) {
        EXPECT_EQ(-1, templateUnPack(packed.data(), length, &t)) << length;
        EXPECT_EQ(nullptr, t);
    }
    ASSERT_EQ(0, templateUnPack(packed.data(), n, &t));
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(n, templateGetPackedSize(t));
    std::vector<uint8_t> again(n);
    EXPECT_EQ(0, templatePack(t, again.data()));
    EXPECT_TRUE(std::equal(again.begin(), again.end(), packed.begin()));
    templateDelete(t);
}

TEST_F(Enrolled, NoUpdateFromAFailedIdentification) {
    morvak_template_t* candidate = nullptr;
    ASSERT_EQ(0, templateUnPack(packed.data(), packed_size(), &candidate));
    // A frame the preprocessor refuses (below 64 x 64) fails identification.
    std::vector<uint8_t> small(32 * 32, 128);
    morvak_image_t img = {{32, 32, 508, 8, 1, 0}, 0, small.data(), 0};
    morvak_image_quality_t q = {};
    int32_t result = -7, score = -7, *update = nullptr;
    EXPECT_EQ(-1, identifyImage(&img, &candidate, 1, &result, &score, &q, &update));
    uint8_t replaced = 7;
    morvak_template_t* before = candidate;
    EXPECT_EQ(-1, identifyUpdateTemplate(&replaced, &candidate));
    EXPECT_EQ(0, replaced);
    EXPECT_EQ(before, candidate);
    templateDelete(candidate);
}

TEST(EnrolmentObject, AFailedCreationIsReportedAndTheNextFrameTriesAgain) {
    ASSERT_EQ(0, adtest::init(kRows, kCols, [] {
                  adtest::Settings s;
                  s.algi_num = s.algi_fast_num = 7;
                  return s;
              }()));
    Frame f = adtest::press(5, 100, kRows, kCols);
    int percent = -1, area = 0;
    {
        fxtest::AllocFailure failure(1);  // the enrolment object's first allocation
        EXPECT_EQ(-1, TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr));
        EXPECT_TRUE(failure.refused());
    }
    EXPECT_EQ(-1, percent);
    EXPECT_EQ(0, TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr));
    EXPECT_EQ(100 / 8, percent);
}

TEST_F(Enrolled, IdentificationAltersOnlyTheFrameItIsGiven) {
    // A 64 x 64 frame exactly: the bytes at 0, 16, ... 4080 change, 4096
    // lies outside it.
    ASSERT_EQ(0, adtest::init(64, 64, [] {
                  adtest::Settings s;
                  s.algi_num = s.algi_fast_num = 7;
                  return s;
              }()));
    const Frame original = adtest::press(5, 9, 64, 64);
    std::unique_ptr<uint8_t[]> frame(new uint8_t[original.size()]);
    std::memcpy(frame.get(), original.data(), original.size());
    int similarity = -7, list[1] = {0};
    TXALGADPATER_VerifyExpand(list, 1, int(original.size()), frame.get(), &similarity, 0);
    int changed = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        if (frame[i] != original[i]) {
            ++changed;
            EXPECT_EQ(0u, i % 16) << i;
        }
    }
    EXPECT_EQ(256, changed);
    // The same buffer identified again comes back as it was.
    TXALGADPATER_VerifyExpand(list, 1, int(original.size()), frame.get(), &similarity, 0);
    EXPECT_EQ(0, std::memcmp(frame.get(), original.data(), original.size()));

    // A caller's length shorter than the frame bounds what is touched and
    // refuses the frame.
    std::unique_ptr<uint8_t[]> part(new uint8_t[100]);
    std::memcpy(part.get(), original.data(), 100);
    EXPECT_EQ(-1, TXALGADPATER_VerifyExpand(list, 1, 100, part.get(), &similarity, 0));
    EXPECT_EQ(0, similarity);
}

TEST(AlgorithmChoice, IndicesOutsideTheTablesAreRefusedAndTheLastChoiceKept) {
    adtest::Settings s;
    s.algi_num = 1;
    s.algi_fast_num = 1;
    ASSERT_EQ(0, adtest::init(160, 160, s));
    ASSERT_EQ(qv_tarnex_compute_image_scores_all_Array[1], qv_tarnex_compute_image_scores_all);
    struct Case {
        int algi, algi_fast;
        QV_PTRFUN scores;
    } cases[] = {
        {8, 1, qv_tarnex_compute_image_scores_all_Array[1]},
        {-1, 1, qv_tarnex_compute_image_scores_all_Array[1]},
        {3, 8, qv_tarnex_compute_image_scores_all_Array[3]},  // the valid one of the pair is taken
        {1, -5, qv_tarnex_compute_image_scores_all_Array[1]},
    };
    for (const Case& c : cases) {
        s.algi_num = c.algi;
        s.algi_fast_num = c.algi_fast;
        EXPECT_EQ(-1, adtest::init(160, 160, s)) << c.algi << " " << c.algi_fast;
        EXPECT_EQ(c.scores, qv_tarnex_compute_image_scores_all) << c.algi;
    }
    // The adapter still works on its instances.
    s.algi_num = s.algi_fast_num = 1;
    ASSERT_EQ(0, adtest::init(160, 160, s));
    EXPECT_EQ(100, adtest::enrol(1, 160, 160));
}

}  // namespace
