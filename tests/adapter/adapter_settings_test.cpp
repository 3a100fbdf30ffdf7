// The settings Init passes on: false-accept rates mapped to levels, 16-bit
// settings cut, the enrolment size capped, and the table of operations.
#include <climits>

#include "adapter_rig.h"
#include "adapter_state.h"
#include "qv_session.h"

namespace {

using txadapter::far_level_long;
using txadapter::far_level_short;
using txadapter::g_settings;

TEST(Settings, FalseAcceptRatesBecomeLevels) {
    const std::pair<int, qv_far_t> long_rule[] = {
        {INT_MIN, QV_FAR_1000000}, {0, QV_FAR_1000000},      {99999, QV_FAR_1000000},  {100000, QV_FAR_100000},
        {499999, QV_FAR_100000},   {500000, QV_FAR_500000},  {999999, QV_FAR_500000},  {1000000, QV_FAR_1000000},
        {4999999, QV_FAR_1000000}, {5000000, QV_FAR_5M},     {9999999, QV_FAR_5M},     {10000000, QV_FAR_10M},
        {49999999, QV_FAR_10M},    {50000000, QV_FAR_50M},   {99999999, QV_FAR_50M},   {100000000, QV_FAR_100M},
        {499999999, QV_FAR_100M},  {500000000, QV_FAR_500M}, {999999999, QV_FAR_500M}, {1000000000, QV_FAR_1000M},
        {INT_MAX, QV_FAR_1000M},
    };
    for (const auto& [n, level] : long_rule) EXPECT_EQ(level, far_level_long(n)) << n;
    const std::pair<int, qv_far_t> short_rule[] = {
        {-1, QV_FAR_5},  {9, QV_FAR_5},   {10, QV_FAR_10},   {49, QV_FAR_10},
        {50, QV_FAR_50}, {99, QV_FAR_50}, {100, QV_FAR_100}, {INT_MAX, QV_FAR_100},
    };
    for (const auto& [n, level] : short_rule) EXPECT_EQ(level, far_level_short(n)) << n;
}

TEST(Settings, InitKeepsWhatEachSettingSays) {
    // Before any Init: the built-in values.
    EXPECT_EQ(8, g_settings.enroll_max);
    EXPECT_EQ(270000u, g_settings.max_template_size);
    EXPECT_EQ(QV_FAR_1000000, g_settings.verify_far_high);

    adtest::Settings s;
    s.enrolNum = 20;
    s.mt_size = 12;
    s.enroll_coverage_threshold = 70000;  // 16 bits: 4464
    s.skin_score_threshold = 40000;       // 16 bits, read unsigned
    s.verify_far_high = 100000;
    s.enroll_far_threshold_low = 50;
    s.max_template_size = 0;  // keeps the maximum
    ASSERT_EQ(0, adtest::init(160, 160, s));
    EXPECT_EQ(12, g_settings.enroll_max);
    EXPECT_EQ(12, g_settings.update_max);
    EXPECT_EQ(4464, g_settings.enroll_coverage_threshold);
    EXPECT_EQ(40000, g_settings.skin_score_threshold);
    EXPECT_EQ(QV_FAR_100000, g_settings.verify_far_high);
    EXPECT_EQ(QV_FAR_50, g_settings.enroll_verify_far_low);
    EXPECT_EQ(270000u, g_settings.max_template_size);

    s.enrolNum = 5;
    s.max_template_size = 1000;
    ASSERT_EQ(0, adtest::init(160, 160, s));
    EXPECT_EQ(5, g_settings.enroll_max);
    EXPECT_EQ(1000u, g_settings.max_template_size);
    s.max_template_size = -3;
    ASSERT_EQ(0, adtest::init(160, 160, s));
    EXPECT_EQ(1000u, g_settings.max_template_size);
}

TEST(Settings, TheOperationsTableAndTheRevision) {
    getIalgorithm(nullptr);  // logged, nothing else
    ialgorithm_t table = {};
    getIalgorithm(&table);
    const void* const slots[] = {
        reinterpret_cast<const void*>(table.enrolStart),
        reinterpret_cast<const void*>(table.judge_img_quality),
        reinterpret_cast<const void*>(table.enrolAddImage),
        reinterpret_cast<const void*>(table.enrolGetTemplate),
        reinterpret_cast<const void*>(table.enrolFinish),
        reinterpret_cast<const void*>(table.identifyImage),
        reinterpret_cast<const void*>(table.enroll_identifyImage),
        reinterpret_cast<const void*>(table.templateGetPackedSize),
        reinterpret_cast<const void*>(table.templatePack),
        reinterpret_cast<const void*>(table.templateUnPack),
        reinterpret_cast<const void*>(table.templateDelete),
        reinterpret_cast<const void*>(table.identifyUpdateTemplate),
        reinterpret_cast<const void*>(table.getEnrollImageInformation),
    };
    for (const void* p : slots) EXPECT_NE(nullptr, p);
    EXPECT_EQ(32187, getIalgorithmVersion());
    EXPECT_EQ(-3, enroll_test());
    struct tm a = {}, b = {};
    a.tm_year = 1;
    b.tm_mon = 12;  // 360 days against 365
    EXPECT_EQ(1, timecompare(a, b));
    EXPECT_EQ(0, timecompare(b, a));
    EXPECT_EQ(0, timecompare(a, a));
}

TEST(Settings, AnEndedEnrolmentClearsTheDefaultsAndInitWritesThemAgain) {
    adtest::Settings s;
    s.far_zyn_shift = 5;
    ASSERT_EQ(0, adtest::init(160, 160, s));
    EXPECT_EQ(5, qv_session_get_int(nullptr, "qv.tarnex.zyn.far.shift", -1));
    adtest::Frame f = adtest::press(1, 100, 160, 160);
    int percent = 0, area = 0;
    ASSERT_EQ(0, TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr));
    EXPECT_EQ(0, TXALGADPATER_Reset());
    EXPECT_EQ(-1, qv_session_get_int(nullptr, "qv.tarnex.zyn.far.shift", -1));
    ASSERT_EQ(0, adtest::init(160, 160, s));
    EXPECT_EQ(5, qv_session_get_int(nullptr, "qv.tarnex.zyn.far.shift", -1));
}

TEST(Settings, CallsBeforeInitFailCleanly) {
    adtest::Frame f(160 * 160, 128);
    int percent = -7, area = 0, similarity = -7, list[1] = {0};
    EXPECT_EQ(-1, TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr));
    EXPECT_EQ(-1, TXALGADPATER_VerifyExpand(list, 1, int(f.size()), f.data(), &similarity, 0));
    EXPECT_EQ(0, similarity);
    EXPECT_EQ(-1, TXALGADPATER_UnPack(0, f.data()));
    EXPECT_EQ(-1, TXALGADPATER_judgeimg(f.data(), int(f.size())));
    EXPECT_EQ(0, TXALGADPATER_Reset());
    EXPECT_EQ(0, TXALGADPATER_DeInit());
    EXPECT_EQ(-1, TXALGADPATER_Verify(f.data(), 0, nullptr, 0, 0));
}

}  // namespace
