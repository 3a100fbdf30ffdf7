// Arbitrary bytes as an ISO minutiae record, through the validator (whatever
// it passes, the minutiae reader must take), the minutiae reader, the four
// block readers and one appended block. The input sits in a buffer of exactly
// its size; the readers take no size, so they are called only when the record
// length in the header fits that buffer, as their callers guarantee.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qv_iso_extended_data.h"
#include "qv_minutiae_record.h"
#include "qv_returncodes.h"

namespace {

volatile unsigned g_sink;

void touch(const void* p, std::size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += b[i];
    g_sink = sum;
}

void read_all(const uint8_t* rec) {
    qv_minutiastruct_t ms;
    if (qv_iso19794_2_to_minutiastruct(rec, &ms) == 0) {
        if (ms.count > QV_MINUTIAE_MAX) __builtin_trap();
        touch(ms.minutiae, sizeof(qv_minutia_t) * ms.count);
    }
    qv_ref_points_t cores, deltas;
    if (qv_iso19794_2_to_ref_points(rec, &cores, &deltas) == 0 && (cores.count > 4 || deltas.count > 4))
        __builtin_trap();
    bal_quality_field_t q{};
    if (qv_iso19794_2_to_quality_field(rec, &q) == 0) touch(q.values, std::size_t(q.cell_rows) * q.cell_cols);
    std::free(q.values);
    qv_block_field_t f{};
    if (qv_iso19794_2_to_orientation_field(rec, &f) == 0) touch(f.values, std::size_t(f.rows) * f.cols);
    std::free(f.values);
    f = {};
    if (qv_iso19794_2_to_frequency_field(rec, &f) == 0) touch(f.values, std::size_t(f.rows) * f.cols);
    std::free(f.values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto* buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(buf, data, size);
    // A record the validator passes is one its edition's reader takes.
    if (qv_is_iso19794_2(buf, static_cast<uint32_t>(size)) == 0) {
        qv_minutiastruct_t ms;
        if (qv_iso19794_2_to_minutiastruct(buf, &ms) == QVI_MALFORMED) __builtin_trap();
    }
    const uint32_t length =
        size >= 12 ? (uint32_t(buf[8]) << 24 | uint32_t(buf[9]) << 16 | uint32_t(buf[10]) << 8 | buf[11]) : 0;
    if (size >= 12 && length <= size) {
        read_all(buf);
        if (length >= 12) {
            // Grow an exactly sized copy and read it again.
            auto* rec = static_cast<uint8_t*>(std::malloc(length));
            std::memcpy(rec, buf, length);
            const qv_ref_points_t pts = {1, {{1, 2, {3, 4, 5}, 1}}, 1};
            if (qv_iso19794_2_extend_ref_points(&rec, &pts, &pts) == 0) read_all(rec);
            std::free(rec);
        }
    }
    std::free(buf);
    return 0;
}
