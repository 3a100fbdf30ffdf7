// Arbitrary bytes as a generic template: integrity at every level, part
// lookups, and the operations that read it and write a new one (whose
// directory CRC must hold; part CRCs are carried over as stored).
#include "qv_generic_template.h"

#include <cstdlib>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv_template_t* t = qv_template_create(QV_TEMPLATE_QV_GENERIC, data, static_cast<uint32_t>(size));
    if (!t) return 0;
    for (int level = -1; level <= 2; ++level) (void)qv_template_generic_verify_integrity(t, level);
    (void)qv_template_generic_is_empty(t);
    const uint8_t* part = nullptr;
    uint32_t len = 0;
    (void)qv_template_generic_extract(t, 67, &part, &len);
    static const uint8_t extra[3] = {1, 2, 3};
    for (qv_template_t* out : {qv_template_generic_insert(t, 83, extra, 3),
                               qv_template_generic_remove(t, 67, &part, &len), qv_template_merge(t, t)}) {
        if (out && qv_template_get_type(out) == QV_TEMPLATE_QV_GENERIC && !qv_template_generic_verify_integrity(out, 1))
            std::abort();
        qv_template_delete(out);
    }
    qv_template_delete(t);
    return 0;
}
