// Outside bytes through match-on-card verification. Byte 0 holds the flags;
// byte 1 picks the road: even, the next 2,370 bytes are a store read in place
// (zero-padded) and the rest is the probe card; odd, a 16-bit length splits
// the rest into a card to enrol and a probe to verify against its store.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_moc.h"

namespace {

volatile uint32_t sink;

void verify(const qv_moc_persistent_mem_t& st, const uint8_t* probe, size_t n, uint8_t flags) {
    std::vector<uint8_t> work(QV_MOC_VERIFY_WORK_MIN);
    uint16_t block[QV_MOC_EXTENDED_WORDS] = {0, 10, 0};
    uint32_t decision = 0;
    qv_moc_alignment_t al{};
    const uint8_t level = static_cast<uint8_t>(1 + flags % 12);
    const uint32_t rc = qv_moc_verify(work.data(), static_cast<uint16_t>(work.size()), &st, probe,
                                      static_cast<uint32_t>(n), block, level, &decision, &al, flags & 3);
    uint32_t acc = rc + decision + al.rotation + static_cast<uint16_t>(al.dx) + static_cast<uint16_t>(al.dy);
    for (uint16_t w : block) acc += w;
    if (rc == 0 && decision > 1) std::abort();
    sink = acc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const uint8_t flags = data[0];
    data += 2;
    size -= 2;
    qv_moc_persistent_mem_t st{};
    if ((data[-1] & 1) == 0) {
        const size_t n = size < QV_MOC_STORE_SIZE ? size : QV_MOC_STORE_SIZE;
        std::memcpy(st.bytes, data, n);
        verify(st, data + n, size - n, flags);
        return 0;
    }
    if (size < 2) return 0;
    size_t split = (size_t{data[0]} << 8) | data[1];
    data += 2;
    size -= 2;
    if (split > size) split = size;
    std::vector<uint8_t> work(QV_MOC_ENROLL_WORK_MIN + flags % 64);
    uint16_t written = 0;
    const uint32_t rc =
        qv_moc_enroll(work.data(), static_cast<uint16_t>(work.size()), data, static_cast<uint32_t>(split), st.bytes,
                      QV_MOC_STORE_SIZE, &written, write_persistent_mem);
    if (rc == 0) {
        if (written != 258 + 33 * st.bytes[0]) std::abort();
        verify(st, data + split, size - split, flags);
    }
    return 0;
}
