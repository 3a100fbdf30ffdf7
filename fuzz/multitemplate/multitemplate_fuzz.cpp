// Arbitrary bytes decoded as a multitemplate, from a copying and from a
// referencing template; whatever decodes must encode and decode again.
#include "qv_multitemplate.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto n = static_cast<uint32_t>(size);
    for (int referenced = 0; referenced < 2; ++referenced) {
        qv_template_t* t = referenced ? qv_template_create_mr(QV_TEMPLATE_QV_MULTIPLE, data, n)
                                      : qv_template_create(QV_TEMPLATE_QV_MULTIPLE, data, n);
        // Returning here leaks nothing, since the previous pass has already deleted its template.
        if (!t) return 0;
        qv_multitemplate_t* mt = nullptr;
        if (qv_multitemplate_decode(t, &mt) == QV_RC_OK) {
            // The walk starts from the container tag, and each call replaces tag with the next one
            // until it returns zero.
            uint32_t tag = QV_MULTITEMPLATE_CONTAINER_TAG;
            unsigned walked = 0;
            // The 256th step aborts, so a walk that cycles is reported instead of hanging.
            while (qv_multitemplate_next_tag(mt, &tag))
                if (++walked > 255) std::abort();
            qv_template_t* enc = nullptr;
            // A refused encoding is passed over, but bytes that were produced must decode.
            if (qv_multitemplate_encode(mt, &enc) == QV_RC_OK) {
                qv_multitemplate_t* again = nullptr;
                if (qv_multitemplate_decode(enc, &again) != QV_RC_OK) std::abort();
                qv_multitemplate_delete(again);
                qv_template_delete(enc);
            }
            qv_multitemplate_delete(mt);
        }
        qv_template_delete(t);
    }
    return 0;
}
