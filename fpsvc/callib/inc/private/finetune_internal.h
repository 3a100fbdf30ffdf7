// Internals shared by the fine tune's three files: the gain-code and DAC-word
// arithmetic, the table bounds and the log line form.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fx_alloc.h"

#include "FineTune.h"
#include "txlog.h"

// Every fine-tune line is level 4 and carries this mark after the prefix.
#define FTLOG(fmt, ...) TXLOG(4, "FineTuneLog -- " fmt __VA_OPT__(, ) __VA_ARGS__)

namespace callib::finetune {

inline constexpr unsigned kGainLevels = 30;
inline constexpr unsigned kLastLevel = kGainLevels - 1;
inline constexpr unsigned kRecordSlots = 10;
inline constexpr unsigned kSettingsCount = 127;
inline constexpr unsigned kAlgVersion = 0x1060700u;
// Previous-frame fields before any frame, and the DC-step search sentinel.
inline constexpr unsigned kNoValue = 3;
inline constexpr unsigned kResetPrevious = 4095;

// The 16-bit code the two register words carry (for logs and matching).
constexpr unsigned code_from_registers(unsigned ag20, unsigned ag2c) {
    return (ag20 & 0xF00u) | ((ag2c & 0xF00u) >> 4) | (ag2c & 0xFu) | ((ag20 & 0xF0000u) >> 4);
}

constexpr unsigned nibble(unsigned code, int shift) { return (code >> shift) & 0xFu; }

// Ratio of a code; 0 when a nibble lies outside the 8-entry tables.
int gain_ratio(unsigned code);

// DC of a DAC word by mode; false when the mode is neither.
bool dc_from_word(int mode, unsigned word, unsigned& dc);
// DAC word carrying dc; residual is the kept upper part in the low-byte mode.
bool word_from_dc(int mode, unsigned dc, unsigned residual, unsigned& word);

// A per-frame work area from the allocation hook, released on every way out.
class WorkArea {
public:
    explicit WorkArea(std::size_t bytes) : p_(fx_malloc(bytes)) {}
    ~WorkArea() { fx_free(p_); }
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    template <class T>
    T* as() const {
        return static_cast<T*>(p_);
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    void* p_;
};

// Frame counter of the log (the name the system gives it would interpose the
// C library's index()).
extern int frame_index;

}  // namespace callib::finetune
