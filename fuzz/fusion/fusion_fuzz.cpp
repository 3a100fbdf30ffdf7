// Arbitrary bytes, in a buffer of exactly their size, as an EHM, EHM
// version-1 or fusion template, split into its parts; each part goes to its
// own reader (fields part to the spectral converter, image part to the image
// template reader, idim part to its reader), and the whole buffer also goes
// to the image template reader, the spectral converter and the minutiae
// reader directly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qv_fusion.h"
#include "qv_spectral_template.h"

namespace {

volatile unsigned g_sink;

void touch(const uint8_t* p, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i];
    g_sink = sum;
}

void spectral(const uint8_t* p, uint32_t n) {
    static const uint8_t extra_block[4] = {1, 2, 3, 4};
    static const uint8_t extra_byte = 9;
    for (int skip = 0; skip < 2; ++skip) {
        uint8_t* out = nullptr;
        uint16_t size = 0;
        if (qv_fusion_spectral_to_matcher(p, int(n), &out, &size, nullptr, nullptr, nullptr, nullptr, skip,
                                          skip ? &extra_byte : nullptr, skip ? extra_block : nullptr) == 0)
            touch(out, size);
        std::free(out);
    }
}

void image(const uint8_t* p, uint32_t n) {
    const uint8_t* pixels = nullptr;
    uint16_t rows = 0, cols = 0, h = 0, v = 0;
    uint8_t imp = 0;
    if (qv_fusion_qvimage_to_parts(p, n, &pixels, &rows, &cols, &h, &v, &imp) == 0)
        touch(pixels, std::size_t(rows) * cols);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto* buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(buf, data, size);
    const uint32_t n = static_cast<uint32_t>(size);
    tlv_element_t card, fields, img, idim;
    if (qv_fusion_to_parts(buf, n, &card, &fields, &img, &idim) == 0) {
        touch(card.value, card.length);
        if (fields.tag) spectral(fields.value, fields.length);
        if (img.tag) image(img.value, img.length);
        if (idim.tag) {
            uint16_t rows, cols;
            uint8_t quality;
            (void)qv_fusion_idim_to_parts(idim.value, int(idim.length), &rows, &cols, &quality);
        }
        uint8_t* ehm = nullptr;
        uint32_t ehm_length = 0;
        if (qv_fusion_to_ehm(buf, n, &ehm, &ehm_length) == 0) touch(ehm, ehm_length);
        std::free(ehm);
    }
    qv_minutiastruct_t ms;
    (void)qv_fusion_to_minutiastruct(buf, n, &ms);
    image(buf, n);
    spectral(buf, n);
    std::free(buf);
    return 0;
}
