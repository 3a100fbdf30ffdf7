/*
 * Exercises the logger end to end: a test may write a level file under its own root, logs
 * messages, then inspects the captured liblog records and the captured standard output. A message
 * passes when its priority is at least the configured level, and then goes to both outputs. The
 * level is looked up on the first log call and kept, so a test has to write the file before it
 * logs anything.
 */
#include "alog.h"
#include "txlog.h"

#include "fxtest.h"

#include <android/log.h>

#include <regex>
#include <string>

namespace {

class LogTest : public fxtest::RootTest {
protected:
    void level_file(const std::string& text) {
        fxtest::write_file(root_path("/system/etc/tarnex/log_cfg.xml"),
                           "<?xml version=\"1.0\"?>\n<tx_log>\n  <log_lvl>" + text + "</log_lvl>\n</tx_log>\n");
    }
    // The lowest priority 0..9 that reaches liblog (10: none).
    int effective_level(fxtest::LogCapture& log) {
        // Each message carries its own priority as text, so the records show which ones passed.
        // Anything a test logs earlier into the same capture must be dropped by the level, or
        // std::stoi would fail on its text.
        for (int p = 0; p <= 9; p++) tx_log_printf(p, "T", "p%d", p);
        int lowest = 10;
        for (const auto& r : log.records()) {
            int p = std::stoi(r.msg.substr(1));
            if (p < lowest) lowest = p;
        }
        return lowest;
    }
};

struct LevelCase {
    const char* text;
    int level;
};

class LevelTest : public LogTest, public ::testing::WithParamInterface<LevelCase> {};

int g_evaluated;
// Counts its calls, which shows whether a macro evaluated its arguments.
int touch() { return ++g_evaluated; }

}  // namespace

TEST_F(LogTest, NoLogFileGivesLevelFive) {
    fxtest::LogCapture log;
    fxtest::StdoutCapture out;
    tx_log_printf(TX_LOG_DEBUG, "TXCODE", "dropped\n");
    int level = effective_level(log);
    std::string text = out.text();
    EXPECT_EQ(5, level);
    const std::string line =
        "Open " + root_path("/system/etc/tarnex/log_cfg.xml") + " file failed(2),No such file or directory\n";
    // Position 0 means the complaint about the missing file comes before any message.
    EXPECT_EQ(0u, text.find(line)) << text;
    EXPECT_EQ(std::string::npos, text.find("dropped"));
    // The file is looked for once per process.
    EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST_P(LevelTest, LevelFromTheConfigurationFile) {
    level_file(GetParam().text);
    fxtest::LogCapture log;
    EXPECT_EQ(GetParam().level, effective_level(log)) << "log_lvl \"" << GetParam().text << "\"";
}

// The leading number counts: blanks before it and text after it are ignored, so "3abc" gives 3. A
// number outside 1..8, or no number at all, gives the default 5.
INSTANTIATE_TEST_SUITE_P(Values, LevelTest,
                         ::testing::Values(LevelCase{"1", 1}, LevelCase{"2", 2}, LevelCase{"3", 3}, LevelCase{"4", 4},
                                           LevelCase{"5", 5}, LevelCase{"6", 6}, LevelCase{"7", 7}, LevelCase{"8", 8},
                                           LevelCase{"0", 5}, LevelCase{"9", 5}, LevelCase{"-1", 5},
                                           LevelCase{"word", 5}, LevelCase{"3abc", 3}, LevelCase{" 3 ", 3},
                                           LevelCase{"", 5}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(LogTest, LevelIsReadOnlyOnce) {
    level_file("7");
    fxtest::LogCapture log;
    tx_log_printf(TX_LOG_VERBOSE, "T", "first");
    // Changing the file after the first message has no effect: the level stays 7. The message
    // above is below 7 and leaves no record for effective_level to trip over.
    level_file("2");
    EXPECT_EQ(7, effective_level(log));
}

TEST_F(LogTest, UnparsableFileGivesLevelFive) {
    // log_lvl is never closed, so the whole file is rejected and its 2 must not take effect.
    fxtest::write_file(root_path("/system/etc/tarnex/log_cfg.xml"), "<tx_log><log_lvl>2</tx_log>");
    fxtest::LogCapture log;
    fxtest::StdoutCapture out;
    int level = effective_level(log);
    std::string text = out.text();
    EXPECT_EQ(5, level);
    EXPECT_NE(std::string::npos, text.find("mxml-private error:mxml: ")) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("get_log_tree\\[[0-9]+\\]:load config file failed\n"))) << text;
}

TEST_F(LogTest, PrioritiesMapOntoAndroidPriorities) {
    level_file("1");
    fxtest::LogCapture log;
    fxtest::StdoutCapture out;
    // Indexed by priority minus 1, so priority 3 maps to ANDROID_LOG_VERBOSE. Priorities 9 and 10
    // lie past the fatal one and map to the default.
    const int android[] = {ANDROID_LOG_UNKNOWN, ANDROID_LOG_DEFAULT, ANDROID_LOG_VERBOSE, ANDROID_LOG_DEBUG,
                           ANDROID_LOG_INFO,    ANDROID_LOG_WARN,    ANDROID_LOG_ERROR,   ANDROID_LOG_FATAL,
                           ANDROID_LOG_DEFAULT, ANDROID_LOG_DEFAULT};
    for (int p = 1; p <= 10; p++) EXPECT_EQ(0, tx_log_printf(p, "TXCODE", "m%d", p));
    ASSERT_EQ(10u, log.records().size());
    for (int p = 1; p <= 10; p++) {
        EXPECT_EQ(android[p - 1], log.records()[p - 1].prio) << "priority " << p;
        EXPECT_EQ("TXCODE", log.records()[p - 1].tag);
        EXPECT_EQ("m" + std::to_string(p), log.records()[p - 1].msg);
    }
    // Standard output shows the logger's own priority number, not the Android one it maps to.
    std::string text = out.text();
    EXPECT_NE(std::string::npos, text.find("<9>/TXCODE:m9\n")) << text;
    EXPECT_NE(std::string::npos, text.find("<1>/TXCODE:m1\n"));
}

TEST_F(LogTest, PriorityNineAtDefaultLevel) {
    fxtest::LogCapture log;
    fxtest::StdoutCapture out;
    // The level is compared with the priority before mapping: 9 passes level 5, although the
    // Android priority it becomes is lower than 5.
    tx_log_printf(TX_LOG_MAX, "TXCODE", "nine");
    ASSERT_EQ(1u, log.records().size());
    EXPECT_EQ(ANDROID_LOG_DEFAULT, log.records()[0].prio);
    EXPECT_NE(std::string::npos, out.text().find("<9>/TXCODE:nine\n"));
}

TEST_F(LogTest, LongMessageIsCutOnBothOutputs) {
    fxtest::LogCapture log;
    fxtest::StdoutCapture out;
    std::string msg(2000, 'q');
    // The cut leaves 1023 characters: index 1022 is the last one kept and index 1023 the first one
    // lost. The two marks make a limit that is off by one visible.
    msg[1022] = 'E';
    msg[1023] = '#';
    tx_log_printf(TX_LOG_ERROR, "TXCODE", "%s", msg.c_str());
    ASSERT_EQ(1u, log.records().size());
    const std::string cut = msg.substr(0, 1023);
    EXPECT_EQ(cut, log.records()[0].msg);
    std::string text = out.text();
    EXPECT_NE(std::string::npos, text.find("<7>/TXCODE:" + cut + "\n"));
    EXPECT_EQ(std::string::npos, text.find('#'));
}

TEST_F(LogTest, MacroFillsThePrefixAndTestsTheLevelFirst) {
    fxtest::LogCapture log;
    g_evaluated = 0;
    TXLOG(TX_LOG_DEBUG, "value %d\n", touch());
    EXPECT_EQ(0, g_evaluated) << "arguments of a dropped message were evaluated";
    EXPECT_TRUE(log.records().empty());

    // Has to stay directly above the TXLOG call, whose line number is expected in the prefix.
    int line = __LINE__ + 1;
    TXLOG(TX_LOG_ERROR, "value %d\n", touch());
    TXLOG_FN("get_node_value", TX_LOG_ERROR, "fixed\n");
    TXLOG(TX_LOG_ERROR, "no arguments\n");
    EXPECT_EQ(1, g_evaluated);
    ASSERT_EQ(3u, log.records().size());
    char expect[128];
    // The function name is padded to 15 columns and the line number to four digits.
    std::snprintf(expect, sizeof expect, "%-15s:%04d:pid=%d:ctid=%d => value 1\n", __func__, line, txlog_pid(),
                  txlog_tid());
    EXPECT_EQ(expect, log.records()[0].msg);
    EXPECT_EQ("TXCODE", log.records()[0].tag);
    // The name given to TXLOG_FN has 14 characters, so one blank of padding comes before the
    // colon.
    EXPECT_TRUE(std::regex_match(log.records()[1].msg,
                                 std::regex("get_node_value :[0-9]{4}:pid=[0-9]+:ctid=[0-9]+ => fixed\n")))
        << log.records()[1].msg;
    EXPECT_TRUE(std::regex_match(log.records()[2].msg, std::regex(".* => no arguments\n")));
}

TEST_F(LogTest, NoBuiltInConfiguration) { EXPECT_EQ(nullptr, ALOF_GetBuiltinTree()); }
