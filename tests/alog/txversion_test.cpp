/*
 * Checks the texts that describe the build: the date copied into a caller's buffer, and the
 * strings returned by the getters. Formats are matched by pattern because the values change from
 * build to build.
 */
#include "txversion.h"

#include "fxtest.h"

#include <cstring>
#include <regex>
#include <unistd.h>

TEST(BuildInfo, BuildDateHasTheCompilerForm) {
    Int8 buf[16];
    // The fill pattern reveals stray writes: the date takes 11 characters and a terminator at
    // index 11, so bytes 12 to 15 must keep 0x55.
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(0, TXFP_SWBuildInfo(buf));
    EXPECT_EQ(0, buf[11]);
    for (int i = 12; i < 16; i++) EXPECT_EQ(0x55, buf[i]) << "byte " << i << " written";
    std::string date(reinterpret_cast<const char*>(buf));
    EXPECT_TRUE(std::regex_match(date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                  "([ 12][0-9]|3[01]) [0-9]{4}")))
        << date;
    EXPECT_NE('0', date[4]) << "the day is padded with a blank";
}

TEST(BuildInfo, GettersReturnTheBuildTexts) {
    EXPECT_EQ(svn4FTA, GetSVN());
    // EXPECT_EQ compares char pointers by address, so a getter that returned a copy would fail
    // here.
    EXPECT_EQ(static_cast<const char*>(linkSignature), GetLinkSignature());
    EXPECT_EQ(pPltRevision, GetPlatformRev());
    EXPECT_EQ(pProjName, GetProjName());
    EXPECT_TRUE(std::regex_match(GetSVN(), std::regex("[0-9]+")));
    EXPECT_TRUE(std::regex_match(GetPlatformRev(), std::regex("[0-9]+(\\.[0-9]+)*")));
    EXPECT_STRNE("", GetProjName());
}

TEST(BuildInfo, LinkSignatureCarriesNothingOfTheBuildMachine) {
    std::string sig = GetLinkSignature();
    EXPECT_LT(sig.size(), 100u);
    EXPECT_TRUE(std::regex_match(sig, std::regex("[0-9]{4}\\.[0-9]{2}\\.[0-9]{2}-[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}"
                                                 "\\.[A-Z]+-[a-z]+-[^-.]+\\.[^-]+-[0-9a-f]{40}")))
        << sig;
    char host[256] = "";
    gethostname(host, sizeof host);
    // Shorter names are skipped, since two or three letters could occur in the signature by
    // chance, for instance among its 40 hex digits.
    if (std::strlen(host) >= 4) {
        EXPECT_EQ(std::string::npos, sig.find(host)) << host;
    }
    const char* user = getenv("USER");
    if (user && std::strlen(user) >= 4) {
        EXPECT_EQ(std::string::npos, sig.find(user));
    }
    EXPECT_EQ(std::string::npos, sig.find(fxtest::source_dir()));
    // Without a slash the signature cannot hold any Unix path with directories.
    EXPECT_EQ(std::string::npos, sig.find('/'));
}
