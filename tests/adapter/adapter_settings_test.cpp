// The settings Init passes on: false-accept rates mapped to levels, 16-bit
// settings cut, the enrolment size capped, and the table of operations.
#include <android/log.h>

#include <climits>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "adapter_rig.h"
#include "adapter_state.h"
#include "fxtest.h"
#include "qv_session.h"

namespace {

using txadapter::far_level_long;
using txadapter::far_level_short;
using txadapter::g_settings;

// Each level is tried at its lowest and highest rate, so a border moved by one fails here. For
// example 499999 still gives QV_FAR_100000 and 500000 gives QV_FAR_500000. Rates under 100000,
// zero and negative ones included, do not get the level nearest to them: they share QV_FAR_1000000
// with 1000000 to 4999999.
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
    // Here the ends clamp: below 10 gives QV_FAR_5, and 100 or more stays at QV_FAR_100 however
    // large the number.
    const std::pair<int, qv_far_t> short_rule[] = {
        {-1, QV_FAR_5},  {9, QV_FAR_5},   {10, QV_FAR_10},   {49, QV_FAR_10},
        {50, QV_FAR_50}, {99, QV_FAR_50}, {100, QV_FAR_100}, {INT_MAX, QV_FAR_100},
    };
    for (const auto& [n, level] : short_rule) EXPECT_EQ(level, far_level_short(n)) << n;
}

// The first three checks read g_settings as the process starts with it, so they hold only where no
// earlier test in the same process has called Init.
TEST(Settings, InitKeepsWhatEachSettingSays) {
    // Before any Init: the built-in values.
    EXPECT_EQ(8, g_settings.enroll_max);
    EXPECT_EQ(270000u, g_settings.max_template_size);
    EXPECT_EQ(QV_FAR_1000000, g_settings.verify_far_high);

    adtest::Settings s;
    // mt_size caps enrolNum: 20 against 12 is kept as 12, while the 5 passed to the next Init lies
    // under the cap and is kept as it is.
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
    // Read as a signed 16-bit number, 40000 would come back as -25536.
    EXPECT_EQ(40000, g_settings.skin_score_threshold);
    EXPECT_EQ(QV_FAR_100000, g_settings.verify_far_high);
    EXPECT_EQ(QV_FAR_50, g_settings.enroll_verify_far_low);
    EXPECT_EQ(270000u, g_settings.max_template_size);

    s.enrolNum = 5;
    s.max_template_size = 1000;
    ASSERT_EQ(0, adtest::init(160, 160, s));
    EXPECT_EQ(5, g_settings.enroll_max);
    EXPECT_EQ(1000u, g_settings.max_template_size);
    // A negative size is ignored like zero, and what stays is the 1000 of the Init before, not the
    // built-in 270000. Settings therefore carry over from one Init to the next.
    s.max_template_size = -3;
    ASSERT_EQ(0, adtest::init(160, 160, s));
    EXPECT_EQ(1000u, g_settings.max_template_size);
}

// enrolSet logs every kept setting after its label: five lines at the error
// level, then the three same-area settings alone at the debug level. Each
// setting has a value of its own, so a label on the wrong value shows.
class SettingsLog : public fxtest::RootTest {
protected:
    // The base SetUp runs first, and the log configuration is written before the test calls Init,
    // because the test expects debug lines as well as error lines.
    void SetUp() override {
        RootTest::SetUp();
        fxtest::write_file(root_path("/system/etc/tarnex/log_cfg.xml"),
                           "<?xml version=\"1.0\"?>\n<tx_log><log_lvl>4</log_lvl></tx_log>\n");
    }
};

TEST_F(SettingsLog, EnrolSetLogsEveryKeptSettingAfterItsLabel) {
    adtest::Settings s;
    s.enrolNum = 9;
    s.enroll_coverage_threshold = 70000;  // 16 bits: 4464
    s.enroll_quality_threshold = 31;
    s.verify_coverage_threshold = 76;
    s.verify_quality_threshold = 32;
    s.frame_coverage_threshold = 77;
    s.frame_quality_threshold = 33;
    // Being above enrolNum, 12 leaves enroll_max at 9, so the log must show 9 for enroll_max and
    // 12 for update_max.
    s.mt_size = 12;
    s.fullsearch = 2;
    // Rates are logged as the number of their level, not as the rate: 50 prints as 5 and 100000 as
    // 15. The trailing comments give the number expected in the log.
    s.verify_far_low = 50;                    // level 5
    s.verify_far_high = 100000;               // 15
    s.verify_uptem_threshold = 10000000;      // 21
    s.samearea_verify_threshold = 500000;     // 17
    s.verifyStart = 3;
    s.same_area_check_num = 4;
    s.filter_len = 5;
    s.enroll_far_threshold_high = 100000000;  // 24
    s.enroll_far_threshold_low = 10;          // 3
    s.far_zyn_shift = 6;
    s.skin_score_threshold = 40000;  // 16 bits, read unsigned
    s.artificial_score_threshold = 2500;
    s.samearea_dist = 61;
    s.same_area_errors_num = 7;
    s.same_area_conti_errors_num = 8;
    // The mask is logged in hexadecimal, so the line ends in 5a and not in 90.
    s.same_area_check_mask = 0x5a;
    s.max_template_size = 123456;
    s.dyupdatefast_set = 9;
    s.segment_set = 1;
    s.update_success_count_threshold = 10;
    s.verify_success_count_threshold = 11;
    s.verify_failed_count_threshold = 12;
    s.run_update_verify_flag = 1;
    s.verify_threshold_decrease = 5000000;   // 20
    s.verify_threshold_increase = 50000000;  // 23
    s.smart_enroll_flag = 1;
    // Capturing starts just before Init, so the settings lines compared below come from this call.
    fxtest::LogCapture logs;
    ASSERT_EQ(0, adtest::init(160, 160, s));
    std::vector<std::pair<int, std::string>> lines;
    // Only messages that start with "enrolSet " and contain " => " are kept, cut to what follows
    // the arrow. The text between the two may change without failing the test; the final newline
    // is part of the comparison.
    for (const auto& r : logs.records()) {
        const size_t text = r.msg.find(" => ");
        if (r.msg.rfind("enrolSet ", 0) == 0 && text != std::string::npos)
            lines.push_back({r.prio, r.msg.substr(text + 4)});
    }
    // The order counts too. enroll_same_area 1, algi_num 0 and algi_fast_num 1 are not set above:
    // they come from the defaults of Settings, so a changed default changes this text.
    const std::pair<int, std::string> want[] = {
        {ANDROID_LOG_ERROR, "enrolSet enter!!!\n"},
        {ANDROID_LOG_ERROR,
         "enroll_max 9 enroll_coverage 4464 enroll_quality 31 verify_coverage 76 verify_quality 32 frame_coverage 77 "
         "frame_quality 33\n"},
        {ANDROID_LOG_ERROR, "update_max 12 enroll_same_area 1 fullsearch 2 verify_far_low 5 verify_far_high 15\n"},
        {ANDROID_LOG_ERROR,
         "verify_uptem 21 samearea_verify 17 verifyStart 3 same_area_check_num 4 algi_num 0 algi_fast_num 1 "
         "filter_len 5\n"},
        {ANDROID_LOG_ERROR,
         "enroll_far_high 24 enroll_far_low 3 far_zyn_shift 6 skin 40000 artificial 2500 samearea_dist 61 "
         "max_template_size 123456\n"},
        {ANDROID_LOG_ERROR,
         "dyupdatefast 9 segment 1 update_success 10 verify_success 11 verify_failed 12 run_update_verify 1 "
         "decrease 20 increase 23 smart_enroll 1\n"},
        {ANDROID_LOG_DEBUG, "same_area_errors_num 7\n"},
        {ANDROID_LOG_DEBUG, "same_area_conti_errors_num 8\n"},
        {ANDROID_LOG_DEBUG, "same_area_check_mask 5a\n"},
    };
    // Nine lines: the entry line, five with settings and three at the debug level. A different
    // count must stop the test here, since the loop indexes lines by the size of want.
    ASSERT_EQ(std::size(want), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(want[i].second, lines[i].second);
        EXPECT_EQ(want[i].first, lines[i].first) << want[i].second;
    }
}

TEST(Settings, TheOperationsTableAndTheRevision) {
    getIalgorithm(nullptr);  // logged, nothing else
    // Zeroed first, so an operation that getIalgorithm leaves out stays null and is caught by the
    // loop below.
    ialgorithm_t table = {};
    getIalgorithm(&table);
    // The casts let function pointers of different types share one array. An operation added to
    // the table is checked only once it is listed here too.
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
    // timecompare gives 1 only when the first time is later, and 0 for earlier or equal. Month 12
    // lies outside the usual 0 to 11: normalised as mktime does, it would become the next year and
    // tie with a, but counted as 12 months of 30 days it stays five days short.
    struct tm a = {}, b = {};
    a.tm_year = 1;
    b.tm_mon = 12;  // 360 days against 365
    EXPECT_EQ(1, timecompare(a, b));
    EXPECT_EQ(0, timecompare(b, a));
    EXPECT_EQ(0, timecompare(a, a));
}

// The null session reads the defaults, and the fallback -1 shows that a key is absent. One
// accepted frame opens an enrolment for Reset to end; afterwards the shift is gone until another
// Init writes it.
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

// Like the check of built-in values, this needs a process in which no Init has run.
TEST(Settings, CallsBeforeInitFailCleanly) {
    adtest::Frame f(160 * 160, 128);
    // Starting similarity at -7 shows that VerifyExpand writes the 0 itself, even when it fails.
    int percent = -7, area = 0, similarity = -7, list[1] = {0};
    EXPECT_EQ(-1, TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr));
    EXPECT_EQ(-1, TXALGADPATER_VerifyExpand(list, 1, int(f.size()), f.data(), &similarity, 0));
    EXPECT_EQ(0, similarity);
    EXPECT_EQ(-1, TXALGADPATER_UnPack(0, f.data()));
    EXPECT_EQ(-1, TXALGADPATER_judgeimg(f.data(), int(f.size())));
    // With nothing set up, Reset and DeInit still report success, so a caller may clean up without
    // knowing whether Init ran. Verify is tried after them and still fails.
    EXPECT_EQ(0, TXALGADPATER_Reset());
    EXPECT_EQ(0, TXALGADPATER_DeInit());
    EXPECT_EQ(-1, TXALGADPATER_Verify(f.data(), 0, nullptr, 0, 0));
}

}  // namespace
