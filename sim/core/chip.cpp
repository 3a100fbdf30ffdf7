// The simulated chip: register file, page register, read pipeline and the
// decoding of one chip-select frame of the register protocol.
#include "fxsim.h"

#include <algorithm>

namespace fxsim {

namespace {

// The top byte is widened before the shift, because a byte of 0x80 or more shifted by 24 does not
// fit a signed int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Places v little-endian at rx[off..off+3], clipped to the frame.
void put32(std::vector<std::uint8_t>& rx, std::size_t off, std::uint32_t v) {
    for (std::size_t i = 0; i < 4 && off + i < rx.size(); ++i) rx[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Looks up without inserting: a register never set reads as 0 and stays out of the map.
std::uint32_t Sensor::reg(std::uint32_t addr) const {
    auto it = regs_.find(addr);
    return it == regs_.end() ? 0 : it->second;
}

void Sensor::set_reg(std::uint32_t addr, std::uint32_t value) { regs_[addr] = value; }

// Stores the value in both maps, so it holds now and comes back after a reset that restores
// registers.
void Sensor::set_power_on(std::uint32_t addr, std::uint32_t value) {
    power_on_[addr] = value;
    regs_[addr] = value;
}

// Xorshift generator: the sequence is repeatable from a given state, and a state of 0 would yield
// only zeros.
std::uint32_t Sensor::garbage() {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 7;
    rng_ ^= rng_ << 17;
    return static_cast<std::uint32_t>(rng_ >> 11);
}

void Sensor::forget_protocol_state() {
    page_ = 0;
    have_last_read_ = false;
}

// Without restoring, register values and the current mode survive, but the page and the read
// sequence are still lost. The mode history is kept either way.
void Sensor::power_on_reset(bool restore_registers) {
    if (restore_registers) {
        regs_ = power_on_;
        mode_index_ = -1;
    }
    forget_protocol_state();
    if (scene_) scene_->on_reset();
}

bool Sensor::answering() const {
    // Bit m of spi_modes stands for SPI mode m: a value of 0x9 answers in modes 0 and 3 only.
    return powered_ && clock_on_ && !shut_down_ && !faults_.dead && ((chip_.spi_modes >> (spi_mode_ & 3)) & 1);
}

void Sensor::write_reg(std::uint32_t addr, std::uint32_t value) {
    if (faults_.writes_ignored) return;
    if (addr == kChipIdReg || addr == kVirtualBitReg) return;  // read-only
    for (auto a : chip_.otp_addr)
        if (a == addr) return;
    // Stored before the scene and the hook are told, so both can read the new value back through
    // reg().
    regs_[addr] = value;
    // The upper half must match the tag and the lower half must be a valid index: 0x4D4F0003
    // selects mode 3. Other values are stored as plain register contents.
    if (addr == kModeReg && (value & 0xFFFF0000u) == kModeTag && (value & 0xFFFFu) < mode_names().size()) {
        mode_index_ = static_cast<int>(value & 0xFFFFu);
        mode_history_.push_back(mode_index_);
    }
    scene_->on_write(addr, value);
    if (write_hook) write_hook(*this, addr, value);
}

// Sources are asked in a fixed order: chip id, OTP words, test hook, scene, then the register
// file. A hook therefore cannot override the chip id or an OTP word.
std::uint32_t Sensor::read_reg(std::uint32_t addr) {
    if (addr == kChipIdReg) {
        // Reads of the second id return before the counter, so they neither advance the flaky
        // period nor suffer id faults.
        if (reg(kBankReg) == 1) return chip_.aux_id;
        ++id_reads_;
        switch (faults_.id) {
            case Faults::Id::Zero: return 0;
            case Faults::Id::Garbage: return garbage();
            case Faults::Id::Flaky:
                if (faults_.flaky_period && id_reads_ % faults_.flaky_period == 0) return garbage() & 0x00FFFFFFu;
                break;
            case Faults::Id::Normal: break;
        }
        return chip_.main_id;
    }
    for (int i = 0; i < 6; ++i)
        if (chip_.otp_addr[i] == addr) return reg(kBankReg) == chip_.otp_bank ? chip_.otp[i] : 0;
    std::uint32_t v = 0;
    if (read_hook && read_hook(*this, addr, v)) return v;
    if (scene_->on_read(addr, v)) return v;
    return reg(addr);
}

// One chip-select frame. The chip needs one byte more to fetch a paged
// register unless it is the word after the previous read, which it has
// already fetched: a read in the other form sees the value a byte off.
void Sensor::frame(const std::vector<std::uint8_t>& tx, std::vector<std::uint8_t>& rx, Transfer& t) {
    const std::size_t n = tx.size();
    std::fill(rx.begin(), rx.end(), 0);
    if (!answering()) {
        // A chip that answers in another SPI mode shifts its bits: MISO reads high.
        if (!faults_.dead && powered_ && clock_on_ && !shut_down_) std::fill(rx.begin(), rx.end(), 0xFF);
        t.kind = Kind::NoAnswer;
        return;
    }
    if (n == 0) {
        t.kind = Kind::Malformed;
        return;
    }
    const std::uint8_t r = tx[0];
    // Must come before the length checks below, which would call this two-byte frame malformed.
    if (n == 2 && r == 0xFC && tx[1] == 0) {
        t.kind = Kind::Separator;
        return;
    }
    if (n >= 2 && tx[1] == 0xFF) {
        if (n != 6) {
            t.kind = Kind::Malformed;
            return;
        }
        const std::uint32_t v = le32(&tx[2]);
        t.kind = Kind::Write;
        t.value = v;
        // Tested before the direct range, since 0xF0 also lies above 0x80. Going around write_reg
        // is what lets the page change while writes are ignored.
        if (r == kPageReg) {
            t.addr = kPageReg;
            page_ = v;  // the page register always takes
            scene_->on_page(v);
        } else if (r >= 0x80) {
            t.addr = r;
            write_reg(r, v);
        } else {
            // The page supplies the bits above the low seven: page 2 with r 0x10 addresses 0x110.
            t.addr = (page_ << 7) | r;
            write_reg(t.addr, v);
        }
        return;
    }
    if (n > 7) {
        t.kind = Kind::Burst;
        if (burst_hook) burst_hook(*this, tx.data(), rx.data(), n);
        else scene_->on_burst(rx.data(), n);
        return;
    }
    if (n < 6) {
        t.kind = Kind::Malformed;
        return;
    }
    if (r >= 0x80) {
        t.addr = r;
        t.value = read_reg(r);
        put32(rx, 2, t.value);
        t.kind = n == 6 ? Kind::DirectRead : Kind::Misread;
    } else {
        const std::uint32_t addr = (page_ << 7) | r;
        // After a read of 0x100, a read of 0x104 counts as next and must use 6 bytes; any other
        // paged address needs 7.
        const bool next = have_last_read_ && addr - last_read_ == 4u;
        t.addr = addr;
        t.value = read_reg(addr);
        // The offset follows what the chip does, not the frame length. A first read sent in 6
        // bytes has its value placed from rx[3], so the top byte is clipped off.
        put32(rx, next ? 2 : 3, t.value);
        const bool right = next ? n == 6 : n == 7;
        t.kind = right ? (next ? Kind::PagedNext : Kind::PagedFirst) : Kind::Misread;
    }
    // Misreads and direct reads also move this address. Writes, separators and bursts returned
    // earlier, so they do not break a sequence of reads.
    last_read_ = t.addr;
    have_last_read_ = true;
}

}  // namespace fxsim
