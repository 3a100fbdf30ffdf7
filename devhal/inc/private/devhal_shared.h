// What the device-layer modules (settings, hardware access, mode client) use
// of one another. Each module's other internals stay in its own inc/private.
#pragma once
#include <cstdint>

#include "fpparm.h"

namespace devhal {

// Device limits. The settings check refuses more; the frame readout sizes its
// static buffers by them.
inline constexpr int kMaxFrameSide = 1024;
inline constexpr long kMaxFramePixels = 40000;  // the frame readout's averaging slots
inline constexpr int kMaxLeadBytes = 8;         // lead bytes before each burst's data
inline constexpr int kBurstBytes = 768;         // data bytes of one frame burst

// Registers the settings selection reads while it probes the chip.
inline constexpr std::uint32_t kChipIdReg = 0xFC;
inline constexpr std::uint32_t kBankReg = 0xA0;

// The hardware node's descriptor (0 while closed).
int device_fd();

}  // namespace devhal

namespace fpparm {
// True when every setting that sizes a buffer or a transfer or becomes a
// sleep is possible; otherwise logs the first bad one.
bool hw_settings_valid(const tarnex_config& cfg);
}  // namespace fpparm

// 1 when another process holds a non-zero mode in the mode file, else 0
// (no file, a short file, mode 0 or our own pid leave the sensor free).
int check_mode(void);
