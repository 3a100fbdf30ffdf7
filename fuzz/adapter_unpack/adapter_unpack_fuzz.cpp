// Outside bytes as a packed template: templateUnPack bounded by the input's
// length, and TXALGADPATER_UnPack (which takes no length) on inputs that hold
// the whole template their header announces. A template that unpacks packs
// back to its size and data (the type may come back in its canonical
// number), and that packed form unpacks and packs again unchanged.
// TXALGADPATER_UnPack takes only what templateUnPack takes and the matcher can
// read; a slot it filled is then identified against, so the stored
// template's decoders read the outside bytes too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adapter_settings.h"
#include "generated_press.h"
#include "tarnexsession.h"

namespace {

constexpr int kRows = 96, kCols = 96;
std::vector<uint8_t> g_probe;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fpeval::AdapterSettings s;
    s.algi_num = s.algi_fast_num = 3;  // square_xs, the geometry of the 96 x 96 seed
    fpeval::init_adapter(kRows, kCols, s);
    g_probe = fpeval::press(3, 107, kRows, kCols);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> in(data, data + size);  // exactly the input, so a read past it is caught

    morvak_template_t* t = nullptr;
    const int32_t rc = templateUnPack(in.data(), uint32_t(size), &t);
    if (rc == 0) {
        if (!t) std::abort();
        const uint32_t packed = templateGetPackedSize(t);
        if (packed < 8 || packed > size) std::abort();
        std::vector<uint8_t> out(packed);
        if (templatePack(t, out.data()) != 0 || std::memcmp(out.data(), in.data(), 4) != 0 ||
            std::memcmp(out.data() + 8, in.data() + 8, packed - 8) != 0)
            std::abort();
        templateDelete(t);
        morvak_template_t* again = nullptr;
        if (templateUnPack(out.data(), packed, &again) != 0 || templateGetPackedSize(again) != packed) std::abort();
        std::vector<uint8_t> twice(packed);
        if (templatePack(again, twice.data()) != 0 || twice != out) std::abort();
        templateDelete(again);
    } else if (t) {
        std::abort();
    }

    const uint32_t n = size >= 4 ? uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3] : 0;
    if (size >= 8 && n <= size - 8) {
        const int slot = int(size % 6);
        const int r = TXALGADPATER_UnPack(slot, in.data());
        // UnPack also refuses bytes that unpack but that the matcher cannot read.
        if (r == 0 && rc != 0) std::abort();
        if (r == 0) {
            std::vector<uint8_t> frame = g_probe;
            int similarity = -1, list[1] = {slot};
            const int v = TXALGADPATER_VerifyExpand(list, 1, int(frame.size()), frame.data(), &similarity, 0);
            if (v < -1 || v > 0 || (similarity != 0 && similarity != 100) || (v == -1 && similarity != 0)) std::abort();
        }
        TXALGADPATER_TemplateDelete(slot);
    }
    if (TXALGADPATER_UnPack(6, in.data()) != -1 || TXALGADPATER_UnPack(-1, in.data()) != -1) std::abort();
    return 0;
}
