// fingergen writes viewable images and their ground truth, and refuses what it cannot make.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "fxtest.h"

namespace {

// The arguments go through the shell unquoted, so spaces separate them. Returns the exit code, or
// -1 when the program did not exit normally, so a crash cannot pass for the usage code 2.
int run(const std::string& args) {
    std::string cmd = std::string(FINGERGEN_PATH) + " " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Width and height of a binary PGM whose pixel bytes are all present.
bool pgm_size(const std::string& data, int& w, int& h) {
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> w >> h >> maxval) || magic != "P5" || maxval != 255) return false;
    // Exactly one whitespace byte separates the header from the pixels. After it, the rest of the
    // file must be w * h bytes, so both a cut-off file and one with extra bytes fail.
    in.get();
    return data.size() - static_cast<size_t>(in.tellg()) == static_cast<size_t>(w) * h;
}

int count_lines(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    int n = 0;
    // A match counts only at the start of a line. The callers end the prefix with a space so that
    // a longer keyword does not match.
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

TEST(Fingergen, WritesMasterAndImpressionsWithTheirGroundTruth) {
    fxtest::TempDir dir;
    ASSERT_EQ(run("--finger 5 --class whorl --master 160x200 --size 64x100 --count 2 " + dir.path()), 0);
    int w = 0, h = 0;
    ASSERT_TRUE(pgm_size(fxtest::read_file(dir / "finger_5_master.pgm"), w, h));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 200);
    std::string truth = fxtest::read_file(dir / "finger_5_master.txt");
    EXPECT_NE(truth.find("class whorl\n"), std::string::npos);
    EXPECT_EQ(count_lines(truth, "core "), 2);
    EXPECT_EQ(count_lines(truth, "delta "), 2);
    EXPECT_GT(count_lines(truth, "minutia "), 5);
    for (const char* k : {"0", "1"}) {
        std::string base = dir / (std::string("finger_5_imp_") + k);
        ASSERT_TRUE(pgm_size(fxtest::read_file(base + ".pgm"), w, h)) << k;
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 100);
        std::string t = fxtest::read_file(base + ".txt");
        EXPECT_EQ(count_lines(t, "rotation_deg "), 1);
        EXPECT_EQ(count_lines(t, "impression "), 1);
    }
    // Impressions are numbered from 0, so a count of 2 ends at imp_1.
    EXPECT_FALSE(fxtest::file_exists(dir / "finger_5_imp_2.pgm"));
}

TEST(Fingergen, RefusesBadArgumentsWithUsageCode) {
    fxtest::TempDir dir;
    EXPECT_EQ(run(""), 2) << "no output folder";
    const char* bad[] = {"--finger -3", "--finger 12x",   "--class spiral", "--master 10x10", "--master 200",
                         "--size 0x10", "--size 3000x10", "--count 1001",   "--unknown",      "--count"};
    // A valid folder follows each bad option, so a missing folder is not the reason for the
    // refusal. The bare --count is the exception: the path lands where its number belongs.
    for (const char* b : bad) EXPECT_EQ(run(std::string(b) + " " + dir.path()), 2) << b;
}

}  // namespace
