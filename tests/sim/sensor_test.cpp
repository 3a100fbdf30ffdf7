// The simulated sensor answers as the driver and the chip would: spidev's
// checks, the register protocol's read forms, reset and the injected faults.
#include "fxsim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

namespace {

using fxsim::Kind;
using fxsim::Sensor;

// Builds the request at run time, which SPI_IOC_MESSAGE cannot do for a variable n because it uses
// the size as an array bound.
unsigned long msg_request(unsigned n) { return _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, SPI_MSGSIZE(n)); }

class SensorTest : public ::testing::Test {
protected:
    void SetUp() override { fd_ = sim_.op_open(fxsim::kDevicePath, O_RDWR); }

    // One single-transfer message; rx receives the chip's answer.
    int xfer(std::vector<std::uint8_t> tx, std::vector<std::uint8_t>* rx = nullptr) {
        std::vector<std::uint8_t> in(tx.size());
        spi_ioc_transfer x{};
        x.tx_buf = reinterpret_cast<std::uintptr_t>(tx.data());
        x.rx_buf = reinterpret_cast<std::uintptr_t>(in.data());
        x.len = static_cast<std::uint32_t>(tx.size());
        x.bits_per_word = 8;
        const int r = sim_.op_ioctl(fd_, msg_request(1), &x);
        if (rx) *rx = in;
        return r;
    }
    // A write is the register byte, 0xFF, then the value least significant byte first: write(0x50,
    // 0xDEAD) sends 50 FF AD DE 00 00. A failed ASSERT_EQ leaves only this helper; the calling
    // test carries on.
    void write(std::uint8_t r, std::uint32_t v) {
        ASSERT_EQ(6,
                  xfer({r, 0xFF, std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}));
    }
    // The value a reader takes from the bytes of a read of len bytes.
    std::uint32_t read(std::uint8_t r, std::size_t len) {
        std::vector<std::uint8_t> tx(len, 0), rx;
        tx[0] = r;
        EXPECT_EQ(static_cast<int>(len), xfer(tx, &rx));
        // The 7-byte form has one more byte ahead of the value, so the value sits in bytes 3 to 6
        // rather than 2 to 5. Any other length takes offset 2 and so must be at least 6.
        const std::size_t off = len == 7 ? 3 : 2;
        return rx[off] | rx[off + 1] << 8 | rx[off + 2] << 16 | std::uint32_t(rx[off + 3]) << 24;
    }
    Kind last_kind() const { return sim_.transfers().back().kind; }

    Sensor sim_{*fxsim::find_chip("sim6410")};
    int fd_ = -1;
};

TEST_F(SensorTest, SpidevRefusesWhatTheDriverRefuses) {
    std::uint8_t buf[4096 + 8] = {};
    spi_ioc_transfer two[2] = {};
    for (auto& t : two) {
        t.tx_buf = reinterpret_cast<std::uintptr_t>(buf);
        t.len = 2048 + 1;  // rounded up to 2,056: the pair passes 4,096
    }
    // A record is 32 bytes, so a size of 40 is not a whole count. 512 records make 16,384 bytes,
    // too many for the size field; SPI_MSGSIZE then gives 0, an empty message that succeeds.
    struct Case {
        const char* what;
        unsigned long request;
        void* arg;
        int result;
        int err;
    } cases[] = {
        {"foreign type", _IOW('x', 0, int), two, -1, ENOTTY},
        {"unknown driver command", _IOW('k', 0x4A, int), nullptr, -1, ENOTTY},
        {"driver command of the wrong size", _IOW('k', 0x46, char), nullptr, -1, ENOTTY},
        {"size not whole records", _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, 40), two, -1, EINVAL},
        {"read direction", _IOC(_IOC_READ, SPI_IOC_MAGIC, 0, 32), two, -1, ENOTTY},
        {"buffer limit", msg_request(2), two, -1, EMSGSIZE},
        {"no records in the size field", msg_request(512), two, 0, 0},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(c.result, sim_.op_ioctl(fd_, c.request, c.arg)) << c.what;
        if (c.result < 0) {
            EXPECT_EQ(c.err, errno) << c.what;
        }
    }
    EXPECT_TRUE(sim_.transfers().empty()) << "nothing reached the chip";
    // 2,049 rounds up to 2,056 and 2,040 stays as it is, making exactly 4,096. The return value
    // counts the bytes before rounding, 4,089.
    two[1].len = 2040;
    EXPECT_EQ(2049 + 2040, sim_.op_ioctl(fd_, msg_request(2), two)) << "4,096 bytes after rounding pass";
}

TEST_F(SensorTest, SettingsRequestsFollowSpidev) {
    std::uint32_t hz = 0;
    EXPECT_EQ(-1, sim_.op_ioctl(fd_, SPI_IOC_WR_MAX_SPEED_HZ, &hz));
    EXPECT_EQ(EINVAL, errno);
    hz = 6'000'000;
    EXPECT_EQ(0, sim_.op_ioctl(fd_, SPI_IOC_WR_MAX_SPEED_HZ, &hz));
    EXPECT_EQ(6'000'000u, sim_.max_speed_hz());
    std::uint8_t mode = 3, bits = 0;
    EXPECT_EQ(0, sim_.op_ioctl(fd_, SPI_IOC_WR_MODE, &mode));
    EXPECT_EQ(3, sim_.spi_mode());
    EXPECT_EQ(0, sim_.op_ioctl(fd_, SPI_IOC_RD_BITS_PER_WORD, &bits));
    EXPECT_EQ(8, bits);
    EXPECT_EQ(-1, sim_.op_ioctl(fd_ + 1, SPI_IOC_RD_BITS_PER_WORD, &bits));
    EXPECT_EQ(EBADF, errno);
}

// The correct read length depends on the read before it: a paged word directly after the last one
// read takes 6 bytes, another paged word takes 7. The page select and set_reg calls in between do
// not break the sequence.
TEST_F(SensorTest, ReadFormsOfTheRegisterProtocol) {
    const auto& chip = *fxsim::find_chip("sim6410");
    EXPECT_EQ(chip.main_id, read(0xFC, 6));
    EXPECT_EQ(Kind::DirectRead, last_kind());
    // 0x100 follows 0xFC by one word: after the page select the 6-byte form.
    write(0xF0, 0x100 >> 7);
    sim_.set_reg(0x100, 0x11223344);
    sim_.set_reg(0x104, 0x55667788);
    sim_.set_reg(0x120, 0x0BADF00D);
    EXPECT_EQ(0x11223344u, read(0x00, 6));
    EXPECT_EQ(Kind::PagedNext, last_kind());
    EXPECT_EQ(0x55667788u, read(0x04, 6));
    // 0x120 is offset 0x20 on page 2 and does not follow 0x104, so the 7-byte form is right.
    EXPECT_EQ(0x0BADF00Du, read(0x20, 7));
    EXPECT_EQ(Kind::PagedFirst, last_kind());
    // The wrong form in either direction reads a byte off.
    EXPECT_NE(0x11223344u, read(0x00, 6));
    EXPECT_EQ(Kind::Misread, last_kind());
    // The misread of 0x100 still counts as the previous read, so 0x104 follows it and 7 bytes is
    // the wrong length.
    EXPECT_NE(0x55667788u, read(0x04, 7));
    EXPECT_EQ(Kind::Misread, last_kind());
}

TEST_F(SensorTest, ResetRestoresRegistersAndForgetsTheReadPipeline) {
    // The address splits into page 0x1FE0000, written to 0xF0, and the low seven bits, 0x50.
    write(0xF0, 0xFF000050u >> 7);
    write(0x50, 0xDEAD);
    EXPECT_EQ(0xDEADu, sim_.reg(0xFF000050));
    EXPECT_EQ(0xDEADu, read(0x50, 7));
    int zero = 0;
    ASSERT_EQ(0, sim_.op_ioctl(fd_, _IOW('k', 0x46, int), &zero));
    EXPECT_EQ(0x00005A01u, sim_.reg(0xFF000050)) << "power-on value";
    EXPECT_EQ(0u, sim_.page());
    // The reset put the page back to 0, so it must be selected again. 0x54 would follow the
    // earlier read of 0x50 and suit 6 bytes; the misread shows that the reset dropped that
    // history.
    write(0xF0, 0xFF000054u >> 7);
    read(0x54, 6);
    EXPECT_EQ(Kind::Misread, last_kind()) << "no previous read after a reset";

    sim_.faults().reset_keeps_registers = true;
    write(0x50, 0xBEEF);
    ASSERT_EQ(0, sim_.op_ioctl(fd_, _IOW('k', 0x46, int), &zero));
    EXPECT_EQ(0xBEEFu, sim_.reg(0xFF000050));
}

TEST_F(SensorTest, BankAndWrongSpiModeChangeWhatTheChipIdReads) {
    write(0xA0, 1);
    EXPECT_EQ(0x00000C31u, read(0xFC, 6)) << "auxiliary id";
    // The bank goes back to 0 so that the all-ones id below comes from the SPI mode alone.
    write(0xA0, 0);
    std::uint8_t mode = 1;
    ASSERT_EQ(0, sim_.op_ioctl(fd_, SPI_IOC_WR_MODE, &mode));
    EXPECT_EQ(0xFFFFFFFFu, read(0xFC, 6));
    EXPECT_EQ(Kind::NoAnswer, last_kind());
}

TEST_F(SensorTest, ModeListsNameTheModeThroughTheModeRegister) {
    EXPECT_EQ(-1, sim_.mode_index());
    write(0xF0, fxsim::kModeReg >> 7);
    write(fxsim::kModeReg & 0x7F, fxsim::kModeTag | 6);
    EXPECT_EQ("full_read_mode", sim_.mode_name());
    write(fxsim::kModeReg & 0x7F, 6);  // no tag: not a mode
    // Both writes carry 6, but only the tagged one enters the history.
    EXPECT_EQ(std::vector<int>{6}, sim_.mode_history());
}

TEST_F(SensorTest, InjectedFaults) {
    // The count picks the second message from here; the ones before and after it go through.
    sim_.fail_next_message(2);
    EXPECT_EQ(6, xfer({0xFC, 0, 0, 0, 0, 0}));
    EXPECT_EQ(-1, xfer({0xFC, 0, 0, 0, 0, 0}));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(6, xfer({0xFC, 0, 0, 0, 0, 0}));

    sim_.faults().writes_ignored = true;
    // The helper still sees all 6 bytes sent, so it is the register that shows the write was lost.
    write(0xB8, 7);
    EXPECT_EQ(0u, sim_.reg(0xB8));
    sim_.faults().writes_ignored = false;

    sim_.faults().id = fxsim::Faults::Id::Zero;
    EXPECT_EQ(0u, read(0xFC, 6));
    sim_.faults().id = fxsim::Faults::Id::Flaky;
    sim_.faults().flaky_period = 3;
    int bad = 0;
    for (int i = 0; i < 9; ++i) bad += read(0xFC, 6) != sim_.chip().main_id;
    EXPECT_EQ(3, bad);
    sim_.faults().id = fxsim::Faults::Id::Normal;

    sim_.faults().dead = true;
    // A dead chip does not fail the ioctl: the read still gets its 6 bytes, with zeros where the
    // value sits.
    EXPECT_EQ(0u, read(0xFC, 6));
    EXPECT_EQ(Kind::NoAnswer, last_kind());

    sim_.faults().open_fails = true;
    EXPECT_EQ(-1, sim_.op_open(fxsim::kDevicePath, O_RDWR));
    EXPECT_EQ(-1, sim_.op_open("/dev/other", O_RDWR));
}

TEST_F(SensorTest, ShutdownSilencesTheChipUntilReset) {
    ASSERT_EQ(0, sim_.op_ioctl(fd_, _IOW('k', 0x47, int), nullptr));
    EXPECT_EQ(0u, read(0xFC, 6));
    int zero = 0;
    ASSERT_EQ(0, sim_.op_ioctl(fd_, _IOW('k', 0x46, int), &zero));
    EXPECT_EQ(sim_.chip().main_id, read(0xFC, 6));
    const char text[] = "Dec 26 2026 | Dec 26 2026";
    ASSERT_EQ(0, sim_.op_ioctl(fd_, _IOW('k', 0x4D, int), const_cast<char*>(text)));
    EXPECT_EQ(text, sim_.app_version());
}

TEST(SensorClock, SleepsAdvanceVirtualTimeAtOnce) {
    Sensor s;
    const auto t0 = s.now_us();
    EXPECT_EQ(0, s.op_sleep(50'000));
    EXPECT_EQ(t0 + 50'000, s.now_us());
    EXPECT_EQ(50'000u, s.slept_us());
}

}  // namespace
