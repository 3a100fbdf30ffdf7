// The simulated sensor's device node: spidev's decoding rules, the driver's
// commands, the log, the virtual clock and the platform table.
#include "fxsim.h"

#include "txplat.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <thread>

namespace fxsim {

namespace {

// The driver's own commands: _IOW('k', nr, int).
constexpr unsigned kCmdReset = 0x46, kCmdShutdown = 0x47, kCmdClockOff = 0x48, kCmdClockOn = 0x49, kCmdPowerOff = 0x4B,
                   kCmdPowerOn = 0x4C, kCmdAppVersion = 0x4D, kCmdIrqEnable = 0x50, kCmdFingerState = 0x51,
                   kCmdNavKey = 0x52;
// The limit counts the terminating zero, so at most 255 characters of a version string are kept.
constexpr std::size_t kAppVersionMax = 256;

Sensor* ctx_sensor(void* ctx) { return static_cast<Sensor*>(ctx); }

}  // namespace

// The chip spec must be stored first, since the scene's constructor reads the name and frame size
// through the sensor reference it gets. The scene keeps that reference, so the sensor must stay at
// one address. The added 1 keeps the generator's start state from being zero for seed 0.
Sensor::Sensor(const ChipSpec& chip, std::uint64_t seed) : chip_(chip), rng_(seed * 0x9E3779B97F4A7C15ull + 1) {
    for (const auto& [a, v] : chip_.power_on) power_on_[a] = v;
    scene_ = std::make_unique<Scene>(*this, seed);
    power_on_reset(true);
    uevents_ = std::make_shared<Uevents>(std::this_thread::get_id(), now_us_);
    register_uevents(this, uevents_);
}

Sensor::~Sensor() {
    if (uninstall_) uninstall_(this);
    unregister_uevents(this);
    uevents_->close_all();
}

// Captureless lambdas convert to the plain function pointers the table needs, and ctx carries the
// sensor back into them. The table therefore must not be used after the sensor is gone.
txplat_ops_t Sensor::ops() {
    txplat_ops_t t{};
    t.ctx = this;
    t.dev_open = [](void* c, const char* p, int f) { return ctx_sensor(c)->op_open(p, f); };
    t.dev_close = [](void* c, int fd) { return ctx_sensor(c)->op_close(fd); };
    t.dev_ioctl = [](void* c, int fd, unsigned long r, void* a) { return ctx_sensor(c)->op_ioctl(fd, r, a); };
    t.sleep_us = [](void* c, unsigned int us) { return ctx_sensor(c)->op_sleep(us); };
    t.get_time = [](void* c, struct timeval* tv) { return ctx_sensor(c)->op_time(tv); };
    add_uevent_ops(t);
    return t;
}

// A negative index means no recognised mode. The empty name makes the scene fall back to its
// default grey levels and keeps the response model out.
std::string Sensor::mode_name() const {
    return mode_index_ < 0 ? std::string() : mode_names()[static_cast<std::size_t>(mode_index_)];
}

// Refused messages add nothing here, because spi_message makes every check before it records its
// first transfer.
std::vector<Transfer> Sensor::transfers() const {
    std::vector<Transfer> out;
    for (const auto& e : log_)
        for (const auto& t : e.xfers) out.push_back(t);
    return out;
}

// n counts from the last message seen, so 1 means the next one. With message_no_ at 5, n = 1 and
// count = 2, messages 6 and 7 fail.
void Sensor::fail_next_message(long n, long count) {
    faults_.fail_message_from = message_no_ + n;
    faults_.fail_message_count = count;
}

// Logs the event and ends the call the way a system call does. Callers return its result at once,
// otherwise the event would be logged twice. errno is set last so that the allocation in push_back
// cannot overwrite it.
int Sensor::fail(Event& e, int err) {
    e.result = -1;
    e.error = err;
    log_.push_back(e);
    errno = err;
    return -1;
}

int Sensor::op_open(const char* path, int) {
    Event e;
    e.type = Event::Type::Open;
    e.text = path ? path : "";
    if (!path || std::strcmp(path, kDevicePath) != 0 || faults_.open_fails) return fail(e, ENOENT);
    // Numbers rise instead of being reused, so a descriptor that was closed keeps answering EBADF
    // even after a new open.
    const int fd = next_fd_++;
    fds_.push_back(fd);
    // The driver's open and release leave the chip's read pipeline and page
    // register unknown, as the device layer assumes.
    forget_protocol_state();
    e.fd = e.result = fd;
    log_.push_back(e);
    return fd;
}

int Sensor::op_close(int fd) {
    Event e;
    e.type = Event::Type::Close;
    e.fd = fd;
    auto it = std::find(fds_.begin(), fds_.end(), fd);
    if (it == fds_.end()) return fail(e, EBADF);
    fds_.erase(it);
    forget_protocol_state();
    log_.push_back(e);
    return 0;
}

int Sensor::op_ioctl(int fd, unsigned long request, void* arg) {
    Event e;
    e.type = Event::Type::Ioctl;
    e.fd = fd;
    e.request = request;
    if (std::find(fds_.begin(), fds_.end(), fd) == fds_.end()) return fail(e, EBADF);
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC) return fail(e, ENOTTY);
    const unsigned nr = _IOC_NR(request);
    // The driver's commands share spidev's magic 'k', so the number alone separates them. Gaps in
    // the range, such as 0x4A, pass here and are refused by driver_command's default case.
    if (nr >= kCmdReset && nr <= kCmdNavKey) {
        // Comparing the whole request also checks the direction and argument size packed into it.
        if (request != static_cast<unsigned long>(_IOW('k', nr, int))) return fail(e, ENOTTY);
        return driver_command(e, nr, arg);
    }
    if (nr == 0) return spi_message(e, request, arg);
    return settings_request(e, request, arg);
}

// The argument is a pointer for reset and the version string, but the value itself for the
// interrupt, finger and key commands. Only the first kind is checked for null, as 0 is a valid
// value for the others.
int Sensor::driver_command(Event& e, unsigned nr, void* arg) {
    const std::uint64_t raw = reinterpret_cast<std::uintptr_t>(arg);
    e.arg = raw;
    // Every command toggles the chip's lines: its read pipeline starts afresh.
    if (nr <= kCmdPowerOn) forget_protocol_state();
    // Comes after the read pipeline state was dropped, so a failed reset or power command still
    // loses that state but leaves the power, clock and shutdown flags as they were.
    if (faults_.command_fails) return fail(e, EIO);
    switch (nr) {
        case kCmdReset:
            if (!arg) return fail(e, EFAULT);  // the driver reads an int through the pointer
            e.arg = static_cast<std::uint64_t>(*static_cast<const int*>(arg));
            ++resets_;
            shut_down_ = false;
            power_on_reset(!faults_.reset_keeps_registers);
            break;
        case kCmdShutdown:
            shut_down_ = true;
            forget_protocol_state();
            break;
        case kCmdClockOff:
            clock_on_ = false;
            forget_protocol_state();
            break;
        case kCmdClockOn:
            clock_on_ = true;
            forget_protocol_state();
            break;
        case kCmdPowerOff:
            powered_ = false;
            forget_protocol_state();
            break;
        case kCmdPowerOn:
            // Only a change from off to on resets the chip; switching on a powered chip merely
            // ends a shutdown.
            if (!powered_) power_on_reset(true);
            powered_ = true;
            shut_down_ = false;
            break;
        case kCmdAppVersion: {
            if (!arg) return fail(e, EFAULT);
            const char* s = static_cast<const char*>(arg);
            app_version_.assign(s, strnlen(s, kAppVersionMax - 1));
            e.text = app_version_;
            break;
        }
        case kCmdIrqEnable:
            irq_enabled_ = static_cast<int>(raw);
            irq_line_enabled();
            break;
        case kCmdFingerState: finger_state_ = static_cast<int>(raw); break;
        case kCmdNavKey: nav_key_ = static_cast<int>(raw); break;
        default: return fail(e, ENOTTY);
    }
    e.result = 0;
    log_.push_back(e);
    return 0;
}

int Sensor::settings_request(Event& e, unsigned long request, void* arg) {
    if (!arg) return fail(e, EFAULT);
    switch (request) {
        case SPI_IOC_WR_MODE: {
            const std::uint8_t m = *static_cast<const std::uint8_t*>(arg);
            e.arg = m;
            // Bits above 0x3F are refused, and of the rest only the two that select clock polarity
            // and phase are kept: writing 0x07 succeeds and reads back as 3.
            if (m & ~0x3Fu) return fail(e, EINVAL);
            spi_mode_ = m & 3;
            break;
        }
        case SPI_IOC_RD_MODE: *static_cast<std::uint8_t*>(arg) = static_cast<std::uint8_t>(spi_mode_); break;
        case SPI_IOC_RD_LSB_FIRST: *static_cast<std::uint8_t*>(arg) = 0; break;
        case SPI_IOC_RD_BITS_PER_WORD: *static_cast<std::uint8_t*>(arg) = 8; break;
        case SPI_IOC_WR_MAX_SPEED_HZ: {
            const std::uint32_t hz = *static_cast<const std::uint32_t*>(arg);
            e.arg = hz;
            if (hz == 0) return fail(e, EINVAL);  // spidev refuses a speed of 0
            speed_hz_ = hz;
            break;
        }
        case SPI_IOC_RD_MAX_SPEED_HZ: *static_cast<std::uint32_t*>(arg) = speed_hz_; break;
        case SPI_IOC_RD_MODE32: *static_cast<std::uint32_t*>(arg) = static_cast<std::uint32_t>(spi_mode_); break;
        case SPI_IOC_WR_MODE32: {
            const std::uint32_t m = *static_cast<const std::uint32_t*>(arg);
            e.arg = m;
            if (m & ~0x3Fu) return fail(e, EINVAL);
            spi_mode_ = static_cast<int>(m & 3);
            break;
        }
        // The controller shifts 8-bit words, most significant bit first.
        case SPI_IOC_WR_LSB_FIRST:
            e.arg = *static_cast<const std::uint8_t*>(arg);
            if (e.arg != 0) return fail(e, EINVAL);
            break;
        case SPI_IOC_WR_BITS_PER_WORD:
            e.arg = *static_cast<const std::uint8_t*>(arg);
            // 0 is spidev's way of asking for the default of 8 bits.
            if (e.arg != 0 && e.arg != 8) return fail(e, EINVAL);
            break;
        default: return fail(e, ENOTTY);
    }
    e.result = 0;
    log_.push_back(e);
    return 0;
}

int Sensor::spi_message(Event& e, unsigned long request, void* arg) {
    if (_IOC_DIR(request) != _IOC_WRITE) return fail(e, ENOTTY);
    const std::size_t size = _IOC_SIZE(request);
    // The request's size field carries the transfer count: with 32-byte records, 64 means two
    // transfers and 65 is invalid.
    if (size % sizeof(spi_ioc_transfer) != 0) return fail(e, EINVAL);
    e.type = Event::Type::Message;
    // Counted before the remaining checks, so empty and refused messages also use up a number that
    // fail_next_message relies on.
    e.message_no = ++message_no_;
    const std::size_t count = size / sizeof(spi_ioc_transfer);
    if (count == 0) {  // spidev does nothing and reports 0 bytes
        e.result = 0;
        log_.push_back(e);
        return 0;
    }
    if (!arg) return fail(e, EFAULT);
    const auto* x = static_cast<const spi_ioc_transfer*>(arg);
    // Spidev checks the whole message before it sends a byte.
    std::uint64_t total = 0, tx_total = 0, rx_total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Buffer space is charged in whole alignment units: at an alignment of 64, 65 bytes cost
        // 128. Sending and receiving have separate budgets, and a transfer without a buffer on one
        // side costs nothing there.
        const std::uint64_t aligned = (x[i].len + buf_align - 1) / buf_align * buf_align;
        total += x[i].len;
        if (total > INT_MAX) return fail(e, EMSGSIZE);
        if (x[i].rx_buf && (rx_total += aligned) > bufsiz) return fail(e, EMSGSIZE);
        if (x[i].tx_buf && (tx_total += aligned) > bufsiz) return fail(e, EMSGSIZE);
        if (x[i].bits_per_word != 0 && x[i].bits_per_word != 8) return fail(e, EINVAL);
    }
    // Injected failures come after validation, so a malformed message still reports its own error,
    // and before any byte reaches the chip.
    if (faults_.fail_message_count > 0 && e.message_no >= faults_.fail_message_from &&
        e.message_no < faults_.fail_message_from + faults_.fail_message_count)
        return fail(e, EIO);
    if (faults_.fail_after_id_reads > 0 && id_reads_ >= static_cast<unsigned long>(faults_.fail_after_id_reads))
        return fail(e, EIO);
    // Transfers without cs_change run into the next one under one chip select:
    // the chip sees their bytes as one frame, and each gets its share of rx.
    std::vector<std::uint8_t> tx, rx;
    std::size_t group = 0;  // first transfer of the current frame
    for (std::size_t i = 0; i < count; ++i) {
        Transfer t;
        t.len = x[i].len;
        t.speed_hz = x[i].speed_hz;
        t.delay_usecs = x[i].delay_usecs;
        t.bits_per_word = x[i].bits_per_word;
        t.cs_change = x[i].cs_change;
        t.kind = Kind::Burst;
        const auto* src = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(x[i].tx_buf));
        // A transfer without a send buffer clocks out zeros, so the chip still sees its full
        // length.
        t.tx.assign(t.len, 0);
        if (src && t.len) std::memcpy(t.tx.data(), src, t.len);
        t.rx.assign(t.len, 0);
        tx.insert(tx.end(), t.tx.begin(), t.tx.end());
        // The delays of all transfers in a frame pass before the frame is handled, so a status
        // read in it can already find the scan ready.
        now_us_ += x[i].delay_usecs;
        e.xfers.push_back(std::move(t));
        // The last transfer closes the frame whatever its cs_change says, so no bytes are left
        // over.
        if (!x[i].cs_change && i + 1 != count) continue;
        rx.assign(tx.size(), 0);
        // Only the closing transfer's record is handed over; earlier ones in the same frame keep
        // Kind::Burst.
        frame(tx, rx, e.xfers[i]);
        std::size_t off = 0;
        // Splits the answer by length: for transfers of 4 and 8 bytes in one frame, the first gets
        // bytes 0 to 3 and the second 4 to 11. The log keeps each share even when the caller gave
        // no receive buffer.
        for (std::size_t k = group; k <= i; ++k) {
            Transfer& tk = e.xfers[k];
            std::copy(rx.begin() + static_cast<long>(off), rx.begin() + static_cast<long>(off + tk.len), tk.rx.begin());
            if (auto* dst = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(x[k].rx_buf)); dst && tk.len)
                std::memcpy(dst, tk.rx.data(), tk.len);
            off += tk.len;
        }
        tx.clear();
        group = i + 1;
    }
    // Each transfer's length counts once although it both sends and receives. The INT_MAX check
    // above makes the cast fit.
    e.result = static_cast<int>(total);
    log_.push_back(e);
    return e.result;
}

int Sensor::op_sleep(unsigned int usec) {
    // Counts requested sleep only; transfer delays move the clock but are not added here.
    slept_us_ += usec;
    uevents_->advance(now_us_, usec);  // hands over the events that fall due
    return 0;
}

int Sensor::op_time(struct timeval* tv) {
    if (!tv) return 0;
    // Splits virtual microseconds: 3,500,000 becomes 3 s and 500,000 us.
    tv->tv_sec = static_cast<time_t>(now_us_ / 1'000'000u);
    tv->tv_usec = static_cast<suseconds_t>(now_us_ % 1'000'000u);
    return 0;
}

}  // namespace fxsim
