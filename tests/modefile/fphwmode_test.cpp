/*
 * Checks the record file that tells processes who holds the sensor: two int32 values, mode and
 * then pid. Tests either plant bytes in the file directly or let FPHWMODE_SetMode write it, then
 * compare what FPHWMODE_GetMode reads with what check_mode concludes, where 1 means held by
 * another process. The last test passes the record between a parent and its forked child, with
 * pipes fixing the order of the steps.
 */
#include "fphwmode_internal.h"
#include "tx_fphwmode.h"

#include "fxtest.h"
#include "txplat.h"

#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ModeFileTest : public fxtest::RootTest {
protected:
    void SetUp() override {
        fxtest::RootTest::SetUp();
        fxtest::make_dirs(root_path("/mnt/tarnex/tmp"));
    }
    std::string path() const { return root_path("/mnt/tarnex/tmp/fphwmode.txt"); }
    void put_record(int32_t mode, int32_t pid) {
        int32_t rec[2] = {mode, pid};
        fxtest::write_file(path(), std::string(reinterpret_cast<const char*>(rec), sizeof rec), 0666);
    }
};

struct OwnerCase {
    int mode;
    bool own_pid;
    int held;
};

// Waits for a byte on fd (the other process's "go").
void wait_for(int fd) {
    char c;
    while (read(fd, &c, 1) < 0 && errno == EINTR) {}
}

}  // namespace

TEST_F(ModeFileTest, NoFileIsNoRecordAndAFreeSensor) {
    int mode = 7, pid = 7;
    EXPECT_EQ(-1, FPHWMODE_GetMode(&mode, &pid));
    EXPECT_EQ(0, mode);
    EXPECT_EQ(-1, pid);
    EXPECT_EQ(-1, FPHWMODE_GetMode(nullptr, nullptr));
    EXPECT_EQ(0, check_mode());
}

TEST_F(ModeFileTest, OwnershipRule) {
    // A nonzero mode under a foreign pid counts as held; the -2 case shows that this goes for
    // negative modes too.
    const OwnerCase cases[] = {
        {3, true, 0},
        {3, false, 1},
        {0, false, 0},
        {-2, false, 1},
    };
    for (const auto& c : cases) {
        // The other pid need only differ from ours; nothing ensures that such a process exists.
        int32_t pid = c.own_pid ? getpid() : getpid() + 1;
        put_record(c.mode, pid);
        int mode = -9, got_pid = -9;
        EXPECT_EQ(0, FPHWMODE_GetMode(&mode, &got_pid));
        EXPECT_EQ(c.mode, mode);
        EXPECT_EQ(pid, got_pid);
        EXPECT_EQ(c.held, check_mode()) << "mode " << c.mode << (c.own_pid ? " own pid" : " other pid");
    }
}

TEST_F(ModeFileTest, ShortFileIsNoRecord) {
    // Five bytes hold a whole mode, 0x03030303, but only part of the pid, and must still read as
    // mode 0.
    for (std::size_t len : {0u, 5u, 7u}) {
        fxtest::write_file(path(), std::string(len, '\x03'), 0666);
        int mode = 9, pid = 9;
        EXPECT_EQ(-1, FPHWMODE_GetMode(&mode, &pid)) << len << " bytes";
        EXPECT_EQ(0, mode);
        EXPECT_EQ(-1, pid);
        EXPECT_EQ(0, check_mode());
    }
}

TEST_F(ModeFileTest, RewriteKeepsTheTailOfALongerFile) {
    std::string content;
    for (int i = 0; i < 16; i++) content.push_back(static_cast<char>(0xA0 + i));
    fxtest::write_file(path(), content, 0666);
    ASSERT_EQ(0, FPHWMODE_SetMode(4));
    std::string after = fxtest::read_file(path());
    ASSERT_EQ(16u, after.size());
    int32_t rec[2];
    std::memcpy(rec, after.data(), sizeof rec);
    EXPECT_EQ(4, rec[0]);
    EXPECT_EQ(getpid(), rec[1]);
    // Bytes 0xA8 to 0xAF must survive, so the write replaces eight bytes and does not truncate.
    EXPECT_EQ(content.substr(8), after.substr(8));
}

TEST_F(ModeFileTest, CreationLeavesTheProcessUmaskAndSharesTheFile) {
    mode_t before = umask(027);
    ASSERT_EQ(0, FPHWMODE_SetMode(2));
    // umask can only be read by setting it, so this call also restores the old value. A mask of
    // 027 would have cut 0666 to 0640.
    mode_t now = umask(before);
    EXPECT_EQ(027u, now) << "the host's umask was changed";
    struct stat st {};
    ASSERT_EQ(0, stat(path().c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 07777);
    EXPECT_EQ(8, st.st_size);
    // A read does not touch the umask either.
    umask(027);
    int mode = 0;
    EXPECT_EQ(0, FPHWMODE_GetMode(&mode, nullptr));
    EXPECT_EQ(2, mode);
    EXPECT_EQ(027u, umask(before));
}

TEST_F(ModeFileTest, NoMountNoRecord) {
    // The new root lacks the directory that SetUp made, so SetMode has to fail.
    fxtest::TempDir other;
    ASSERT_EQ(0, txplat_set_root(other.path().c_str()));
    EXPECT_EQ(-1, FPHWMODE_SetMode(1));
    EXPECT_EQ(0, check_mode());
}

TEST_F(ModeFileTest, TwoProcessesShareTheSensorThroughTheFile) {
    int to_child[2], to_parent[2];
    ASSERT_EQ(0, pipe(to_child));
    ASSERT_EQ(0, pipe(to_parent));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports by exit code and leaves through _exit, so it does not run the test
    // framework's own teardown.
    if (child == 0) {
        // Child: take the sensor, wait, then check the parent's claim.
        if (FPHWMODE_SetMode(3) != 0) _exit(10);
        if (write(to_parent[1], "1", 1) != 1) _exit(11);
        wait_for(to_child[0]);
        int code = check_mode() == 1 ? 0 : 12;  // the parent holds mode 5 now
        int mode = 0, pid = 0;
        if (FPHWMODE_GetMode(&mode, &pid) != 0 || mode != 5 || pid != getppid()) code = 13;
        _exit(code);
    }
    // Reading before the child's byte arrives could find no record yet.
    wait_for(to_parent[0]);
    int mode = 0, pid = 0;
    EXPECT_EQ(0, FPHWMODE_GetMode(&mode, &pid));
    EXPECT_EQ(3, mode);
    EXPECT_EQ(child, pid);
    EXPECT_EQ(1, check_mode()) << "another process holds mode 3";
    // Setting a mode succeeds although the child holds the sensor: the new record simply replaces
    // the old one.
    ASSERT_EQ(0, FPHWMODE_SetMode(5));
    EXPECT_EQ(0, check_mode()) << "our own record";
    ASSERT_EQ(1, write(to_child[1], "2", 1));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // Releasing with mode 0 frees the sensor for everyone.
    ASSERT_EQ(0, FPHWMODE_SetMode(0));
    EXPECT_EQ(0, check_mode());
}
