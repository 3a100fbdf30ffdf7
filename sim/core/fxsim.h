// The software sensor behind the platform layer. It answers the device node
// at the level of the driver's calls: spidev messages made of the kernel's
// struct spi_ioc_transfer records, the spidev settings requests and the
// driver's own 'k' commands. Everything it sees is logged for tests, and
// faults can be injected. Time is virtual: a sleep advances the clock at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim_uevent.h"
#include "txplat.h"

struct timeval;

#include "response_model.h"
#include "sim_frames.h"

namespace fxsim {

inline constexpr char kDevicePath[] = "/dev/tarnex_fp_dev";

// Simulator-only register written by the mode lists in config/: kModeTag | index.
inline constexpr std::uint32_t kModeReg = 0xFF0FF000u;
inline constexpr std::uint32_t kModeTag = 0x4D4F0000u;
inline constexpr std::uint32_t kChipIdReg = 0xFCu;
inline constexpr std::uint32_t kPageReg = 0xF0u;
inline constexpr std::uint32_t kBankReg = 0xA0u;
inline constexpr std::uint32_t kVirtualBitReg = 0xFF100010u;

// The 22 operating-mode names in their table order (index = mode index).
const std::vector<std::string>& mode_names();

struct ChipSpec {
    const char* name;        // its parameter directory under /etc/tarnex/sysparms
    std::uint32_t main_id;   // 0xFC
    std::uint32_t aux_id;    // 0xFC while 0xA0 holds 1
    std::uint8_t spi_modes;  // bit m set: the chip answers in SPI mode m
    std::uint32_t otp_bank;  // 0xA0 value under which the OTP words read
    std::uint32_t otp_addr[6];
    std::uint32_t otp[6];
    int frame_w, frame_h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> power_on;  // registers besides 0

    // Response model of the capture modes (response_model.h).
    ResponseParams response{};

    // A chip with hardware AGC measures each statistics scan itself: eight
    // records over blocks of this many rows and columns of the frame. 0: the
    // statistics are whatever a test scripts.
    int stat_block_h = 0, stat_block_w = 0;
};

const std::vector<ChipSpec>& chips();
const char* default_chip_name();
const ChipSpec* find_chip(const std::string& name);  // nullptr when unknown
const ChipSpec& default_chip();

// How one chip-select frame was understood.
enum class Kind {
    Write,       // r, 0xFF, value (6 bytes)
    DirectRead,  // 0x80..0xFF, 6 bytes
    PagedFirst,  // paged read, 7-byte form
    PagedNext,   // paged read, 6-byte form, address = previous read + 4
    Separator,   // 0xFC 0x00 between list entries
    Misread,     // a read in the wrong form: the value on the wire is garbage
    Burst,       // longer data transfer (frame readout)
    Malformed,   // anything else
    NoAnswer,    // chip off, clock stopped, dead or wrong SPI mode
};
const char* kind_name(Kind k);

struct Transfer {
    std::vector<std::uint8_t> tx;  // what went out (zeros when tx_buf was null)
    std::vector<std::uint8_t> rx;  // what came back
    std::uint32_t len = 0;
    std::uint32_t speed_hz = 0;
    std::uint16_t delay_usecs = 0;
    std::uint8_t bits_per_word = 0;
    std::uint8_t cs_change = 0;
    // Decoded chip-select frame that this transfer ends (several transfers
    // without cs_change form one frame; the earlier ones carry Kind::Burst).
    Kind kind = Kind::Malformed;
    std::uint32_t addr = 0;
    std::uint32_t value = 0;
};

struct Event {
    enum class Type { Open, Close, Ioctl, Message };
    Type type = Type::Ioctl;
    int fd = -1;
    unsigned long request = 0;
    int result = 0;
    int error = 0;                // errno when result < 0
    std::uint64_t arg = 0;        // value passed or read for settings and commands
    std::string text;             // application version text, path of an open
    long message_no = 0;          // 1-based number of the SPI message
    std::vector<Transfer> xfers;  // for Type::Message
};

struct Faults {
    bool open_fails = false;     // the node does not open (ENOENT)
    long fail_message_from = 0;  // SPI messages number from..from+count-1 fail (EIO)
    long fail_message_count = 0;
    bool dead = false;  // the chip stops answering (MISO idle)
    enum class Id { Normal, Zero, Garbage, Flaky } id = Id::Normal;
    unsigned flaky_period = 97;   // Id::Flaky: every n-th chip-id read is garbage
    bool writes_ignored = false;  // register writes (but the page register) do not take
    bool reset_keeps_registers = false;
    bool command_fails = false;    // the driver's 'k' commands fail (EIO)
    long fail_after_id_reads = 0;  // once this many chip-id reads were answered, every message fails
    IrqFaults irq;                 // the interrupt line
};

// Named faults for hosts: "spi-broken", "no-device", "dead", "id-zero",
// "id-garbage", "writes-ignored", "reset-no-restore". False when unknown.
bool apply_named_fault(const std::string& name, Faults& f);
const std::vector<std::string>& fault_names();

class Sensor {
public:
    explicit Sensor(const ChipSpec& chip = default_chip(), std::uint64_t seed = 1);
    ~Sensor();
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    // The platform table of this sensor (device node, uevent socket, sleeps,
    // clock).
    txplat_ops_t ops();
    // Installs it in the library linked into this program.
    void install();
    void uninstall();

    const ChipSpec& chip() const { return chip_; }
    // Frames and scans (sim_frames.h).
    Scene& scene() { return *scene_; }

    // Register file.
    std::uint32_t reg(std::uint32_t addr) const;
    void set_reg(std::uint32_t addr, std::uint32_t value);
    void set_power_on(std::uint32_t addr, std::uint32_t value);
    std::uint32_t page() const { return page_; }

    // Driver and spidev state.
    bool powered() const { return powered_; }
    int spi_mode() const { return spi_mode_; }
    std::uint32_t max_speed_hz() const { return speed_hz_; }
    int irq_enabled() const { return irq_enabled_; }
    int finger_state() const { return finger_state_; }
    int nav_key() const { return nav_key_; }
    const std::string& app_version() const { return app_version_; }
    int resets() const { return resets_; }
    int open_fds() const { return static_cast<int>(fds_.size()); }
    int opens() const { return next_fd_ - kFirstFd; }  // successful opens so far
    long messages() const { return message_no_; }
    unsigned id_reads() const { return id_reads_; }  // main chip-id reads answered

    // Operating mode learnt from the mode register; -1 before any.
    int mode_index() const { return mode_index_; }
    std::string mode_name() const;
    const std::vector<int>& mode_history() const { return mode_history_; }

    // Transfer and ioctl log.
    const std::vector<Event>& log() const { return log_; }
    std::vector<Transfer> transfers() const;  // every SPI transfer in order
    void clear_log() { log_.clear(); }

    Faults& faults() { return faults_; }
    // The uevent socket and the interrupts the line sends through it.
    Uevents& uevents() { return *uevents_; }
    // Makes the n-th SPI message from now on fail (1 = the next one).
    void fail_next_message(long n = 1, long count = 1);

    // Spidev's per-message buffer limit and its length alignment.
    std::size_t bufsiz = 4096;
    std::size_t buf_align = 8;

    // Virtual clock.
    std::uint64_t now_us() const { return now_us_; }
    std::uint64_t slept_us() const { return slept_us_; }
    void advance(std::uint64_t us) { now_us_ += us; }

    // Hook for longer data transfers (frame bursts): fills rx for the bytes
    // clocked out in tx. Without one the chip answers zeros.
    std::function<void(Sensor&, const std::uint8_t* tx, std::uint8_t* rx, std::size_t n)> burst_hook;
    // Hook called after every register write that took.
    std::function<void(Sensor&, std::uint32_t addr, std::uint32_t value)> write_hook;
    // Hook that may answer a register read itself (status bits that change
    // with virtual time, statistics): true when it set value.
    std::function<bool(Sensor&, std::uint32_t addr, std::uint32_t& value)> read_hook;

    // The platform operations (public so tests may call them directly).
    int op_open(const char* path, int flags);
    int op_close(int fd);
    int op_ioctl(int fd, unsigned long request, void* arg);
    int op_sleep(unsigned int usec);
    int op_time(struct timeval* tv);

private:
    int fail(Event& e, int err);
    int spi_message(Event& e, unsigned long request, void* arg);
    int settings_request(Event& e, unsigned long request, void* arg);
    int driver_command(Event& e, unsigned nr, void* arg);
    void frame(const std::vector<std::uint8_t>& tx, std::vector<std::uint8_t>& rx, Transfer& t);
    bool answering() const;
    void power_on_reset(bool restore_registers);
    void forget_protocol_state();
    void write_reg(std::uint32_t addr, std::uint32_t value);
    std::uint32_t read_reg(std::uint32_t addr);
    std::uint32_t garbage();
    void irq_line_enabled();

    ChipSpec chip_;
    std::uint64_t rng_;
    std::map<std::uint32_t, std::uint32_t> power_on_;
    std::map<std::uint32_t, std::uint32_t> regs_;
    std::uint32_t page_ = 0;
    bool have_last_read_ = false;
    std::uint32_t last_read_ = 0;
    bool powered_ = true;
    bool clock_on_ = true;
    bool shut_down_ = false;
    int spi_mode_ = 0;
    std::uint32_t speed_hz_ = 1000000;
    int irq_enabled_ = 0;
    int finger_state_ = 0;
    int nav_key_ = 0;
    std::string app_version_;
    int resets_ = 0;
    long message_no_ = 0;
    unsigned id_reads_ = 0;
    int mode_index_ = -1;
    std::vector<int> mode_history_;
    std::vector<int> fds_;
    static constexpr int kFirstFd = 1000;
    int next_fd_ = kFirstFd;
    std::vector<Event> log_;
    Faults faults_;
    std::uint64_t now_us_ = 1'700'000'000ull * 1'000'000ull;
    std::uint64_t slept_us_ = 0;
    void (*uninstall_)(Sensor*) = nullptr;
    std::unique_ptr<Scene> scene_;
    std::shared_ptr<Uevents> uevents_;
};

}  // namespace fxsim
