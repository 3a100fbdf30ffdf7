// What the card conversions share: coordinate units, the card's points parts
// and the two halves that move extended data between records and cards.
#pragma once
#include <cstdint>

#include "tlv.h"

namespace qv::cc {

constexpr uint16_t kRoot = 0x7F2E;
constexpr uint16_t kGroup = 0xA1;
constexpr uint16_t kMinutiaeNewer = 0x81;
constexpr uint16_t kProprietary = 0x82;
constexpr uint16_t kMinutiaeOlder = 0x90;
constexpr uint16_t kCores = 0x92;
constexpr uint16_t kDeltas = 0x93;
constexpr uint16_t kZonal = 0x94;
constexpr uint32_t kMaxMinutiae = 128;
constexpr int32_t kLastPixel = 492;  // the largest pixel that still maps below card unit 251

// Pixels, less a shift, in units of 0.1 mm at 197 pixels per centimetre;
// the division truncates toward zero, so a negative difference stays negative.
inline int32_t to_units(int32_t pixels, int32_t shift) { return ((pixels - shift) * 800 / 197 + 4) >> 3; }
inline int32_t to_pixels(int32_t units) { return (units * 1576 / 100 + 4) >> 3; }

// Entry size of a core (long form 5) or delta (long form 7).
constexpr uint32_t kCoreLong = 5;
constexpr uint32_t kDeltaLong = 7;

// Size of the points part (count byte and entries) at the start of p, or 0
// when an entry runs past len.
uint32_t points_part_size(const uint8_t* p, uint32_t len, uint32_t long_size);

}  // namespace qv::cc

// complete_iso_standard_to_cards and complete_iso_cards_to_standard are
// declared in qv_compactcard.h.

// The extended data area that the card's cores, deltas and zonal quality
// (elements of length 0 when absent) become: its size with its length field,
// or 0 when an element is malformed or the area would not fit its 16 bits.
uint32_t cards_extended_data_size(const tlv_element_t& cores, const tlv_element_t& deltas, const tlv_element_t& zonal,
                                  bool newer);
// Writes that area at area (sized by cards_extended_data_size) and, when the
// card has a zonal quality, replaces width and height by the cell grid's.
void write_cards_extended_data(uint8_t* area, const tlv_element_t& cores, const tlv_element_t& deltas,
                               const tlv_element_t& zonal, bool newer, uint32_t& width, uint32_t& height);
