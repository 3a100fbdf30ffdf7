// What the minutiae record codecs and the extended data blocks share: edition
// recognition, the minutia field, where the finger data of a newer-edition
// ISO record lies, and the build's identifiers.
#pragma once
#include <cstdint>

#include "fx_reader.h"
#include "qv_template_container.h"

// The library's vendor number (the owner half of its CBEFF product
// identifier) and the product identifier readers report for records that
// carry none. Build settings.
#ifndef QV_FMR_VENDOR_ID
#define QV_FMR_VENDOR_ID 0xFE17u
#endif
#ifndef QV_FMR_PRODUCT_TYPE
#define QV_FMR_PRODUCT_TYPE 0x0001u
#endif

namespace qv::fmr {

constexpr uint16_t kVendorId = QV_FMR_VENDOR_ID;
constexpr uint32_t kDefaultProductId = (uint32_t{QV_FMR_VENDOR_ID} << 16) | QV_FMR_PRODUCT_TYPE;
constexpr int16_t kResolution = 197;
constexpr uint8_t kWavelength = 5;
constexpr uint32_t kMinutiaSize = 6;

enum class Edition { none, v20, v30 };  // version field " 20" or " 30"

// Looks at the first eight bytes only: "FMR\0", then " 20\0" / "020\0" for
// the older edition or " 30\0" / "030\0" for the newer one.
Edition edition_of(const uint8_t* record);

// The record length of the ISO editions and of the newer ANSI edition (32 bits
// at offset 8). The caller has checked the identifier or takes the risk.
inline uint32_t length32(const uint8_t* record) {
    fx::Reader r(record + 8, 4);
    return r.be32();
}

void put_minutia(uint8_t* p, const qv_minutia_t& m, bool ansi_angle);
// Writes the record's minutiae in index order; returns the end.
uint8_t* put_minutiae(uint8_t* p, const qv_minutiastruct_t* ms, bool ansi_angle);
// 14 for missing arguments, 5 for a resolution the writers do not take.
uint32_t check_writer_args(const qv_minutiastruct_t* ms, uint8_t** record);
// Decodes the first five bytes of a minutia field; the quality is the
// caller's (its byte may be absent).
qv_minutia_t get_minutia(const uint8_t* p, bool ansi_angle);

uint8_t angle_to_ansi(uint8_t angle);
uint8_t angle_from_ansi(uint8_t value);

// The finger data of a newer-edition ISO record with one representation.
struct FingerData {
    uint32_t fp = 0;         // offset of the finger position byte
    uint32_t field_len = 0;  // minutia field length
    uint32_t count = 0;      // number of minutiae
    uint64_t ext = 0;        // offset of the extended data length
};
// Reads through r (bounded by the record length); false when a field lies
// outside it.
bool locate_finger_data(fx::Reader& r, FingerData& out);
// The same for the representation that starts at offset start; certified is
// the record's certification flag.
bool locate_finger_data(fx::Reader& r, uint64_t start, bool certified, FingerData& out);

// Blocks of the extended data area: type (16 bits), length (16 bits), data.
// The library counts a block's length without its 4-byte header; some other
// writers count the header too.
constexpr uint32_t kBlockHeader = 4;
enum class BlockLengths { data_only, with_header };

struct ExtBlock {
    uint16_t type = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;  // of the data
};

// The form under which the blocks in the length bytes at p follow one another
// to the end exactly: the library's own when it fits, else the one counting
// the header; false when neither does.
bool tile_blocks(const uint8_t* p, uint32_t length, BlockLengths& form);

struct ExtendedArea {
    const uint8_t* blocks = nullptr;  // the first block, right after the length field
    uint32_t length = 0;
    BlockLengths form = BlockLengths::data_only;
};

// The extended data area of an ISO record and how its blocks count their
// length; false when the area passes the record length or no form tiles it.
bool extended_area(const uint8_t* record, ExtendedArea& out);

// Steps through an area that tile_blocks accepted: at starts at 0; false
// after the last block.
bool next_block(const ExtendedArea& area, uint32_t& at, ExtBlock& out);

}  // namespace qv::fmr

// iso19794_2_get_extended_data_reference and
// iso19794_2_increase_extended_data_block_length: qv_iso_extended_data.h.
#include "qv_iso_extended_data.h"
