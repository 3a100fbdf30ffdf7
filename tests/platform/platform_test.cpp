/*
 * Checks that the platform layer maps absolute paths under a settable root and sends device and
 * time calls to an installed table, going to the real system where the table has no entry.
 */
#include "fxtest.h"
#include "txplat.h"
#include "txplat_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/time.h>

TEST(Platform, FixedPathsResolveUnderRoot) {
    char out[64];
    EXPECT_STREQ("/etc/tarnex/sysparms", txplat_path("/etc/tarnex/sysparms", out, sizeof out));
    // Trailing slashes are dropped, so the joined path has a single slash after r.
    ASSERT_EQ(0, txplat_set_root("/tmp/r//"));
    EXPECT_STREQ("/tmp/r/etc/tarnex/sysparms", txplat_path("/etc/tarnex/sysparms", out, sizeof out));
    char tiny[8];
    EXPECT_EQ(nullptr, txplat_path("/etc/tarnex/sysparms", tiny, sizeof tiny));
    EXPECT_EQ(ENAMETOOLONG, errno);
    EXPECT_EQ(0, txplat_set_root(nullptr));
    EXPECT_STREQ("", txplat_get_root());
}

TEST(Platform, RootThatDoesNotFitIsRefused) {
    std::string longroot(600, 'a');
    EXPECT_EQ(-1, txplat_set_root(longroot.c_str()));
}

namespace {
int g_opened;
int fake_open(void*, const char*, int) { return ++g_opened + 100; }
}  // namespace

TEST(Platform, InstalledTableIsUsedAndMissingMembersFallBack) {
    fxtest::VirtualClock clock(5'000'000);
    timeval tv{};
    txplat_usleep(250'000);
    // The clock starts at 5,000,000 us and the sleep adds 250,000, which reads back as 5 s and
    // 250,000 us.
    txplat_gettimeofday(&tv);
    EXPECT_EQ(5, tv.tv_sec);
    EXPECT_EQ(250'000, tv.tv_usec);
    EXPECT_EQ(250'000u, clock.slept_us());

    txplat_ops_t ops{};
    ops.dev_open = fake_open;
    txplat_set_ops(&ops);
    EXPECT_EQ(101, txplat_dev_open("/dev/x", O_RDWR));
    // Not overridden: the real close reports a bad descriptor.
    EXPECT_EQ(-1, txplat_dev_close(-5));
    txplat_set_ops(nullptr);
    EXPECT_EQ(-1, txplat_dev_open("/nonexistent/dev", O_RDWR));
}
