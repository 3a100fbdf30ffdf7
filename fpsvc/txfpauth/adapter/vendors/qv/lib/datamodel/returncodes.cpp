/*
 * Translates internal QVI codes into public return codes through a table, and checks groups of
 * allocations together.
 */
#include "qv_returncodes.h"

#include <cstdlib>

namespace {
constexpr qv_rc_t F = QV_RC_FATAL;
// The index is the QVI code itself, so order matters: entry 9 is the memory failure. Codes of 33
// and above become fatal.
constexpr qv_rc_t qvi_2_rc[33] = {
    QV_RC_OK,
    QV_RC_WRONG_BUFFER_SIZE,
    QV_RC_CANCELLED,
    F,
    QV_RC_WRONG_DATA_FORMAT,
    QV_RC_WRONG_DATA_FORMAT,
    QV_RC_READER_NOT_AVAILABLE,
    F,
    F,
    QV_RC_MEMORY_ALLOCATION_FAILED,
    F,
    F,
    QV_RC_NOT_INITIALIZED,
    QV_RC_NOT_SUPPORTED,
    QV_RC_INVALID_PARAMETER,
    QV_RC_READER_BUSY,
    QV_RC_TIMED_OUT,
    F,
    F,
    F,
    F,
    F,
    F,
    F,
    F,
    QV_RC_WRONG_BUFFER_SIZE,
    QV_RC_WRONG_BUFFER_SIZE,
    F,
    F,
    F,
    F,
    F,
    F,
};
}  // namespace

extern "C" qv_rc_t qv_rc_convert_from_qvi(uint32_t code) {
    return code < sizeof qvi_2_rc / sizeof qvi_2_rc[0] ? qvi_2_rc[code] : QV_RC_FATAL;
}

// If one of the first n pointers is null, all seven are freed, including those beyond n. They must
// therefore come from malloc.
extern "C" uint32_t lib_memory_check(void* p1, void* p2, void* p3, void* p4, void* p5, void* p6, void* p7, uint8_t n) {
    void* p[7] = {p1, p2, p3, p4, p5, p6, p7};
    unsigned want = n > 7 ? 7u : n;
    bool ok = true;
    for (unsigned i = 0; i < want; ++i)
        if (!p[i]) ok = false;
    if (ok) return QVI_OK;
    for (void* q : p)
        if (q) std::free(q);
    return QVI_NO_MEMORY;
}
