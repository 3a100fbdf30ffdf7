// Arbitrary bytes as an encoded multitemplate rebuilt into a manager, from a
// copying and from a referencing template. Whatever rebuilds must answer
// every query, encode, and rebuild again into a copy of itself (a locked
// encoding into one that allows no updates).
#include "qv_mtm_int.h"
#include "qv_multitemplate_manager.h"

#include <cstdlib>

namespace {

// The encoded argument has to be the template m was built from, because its subtemplate tags are
// read with the instance indexes of m.
void query(qv_multitemplate_manager_t* m, const qv_template_t* encoded) {
    volatile uint32_t sink = qv_multitemplate_manager_get_nbr_of_templates(m) +
                             qv_multitemplate_manager_get_nbr_of_unenrolled_templates(m) +
                             qv_multitemplate_manager_get_fill_grade(m);
    // There is no count to stop at: the walk runs until an index yields no template.
    for (uint8_t i = 0;; ++i) {
        qv_alignment_t* a = nullptr;
        uint8_t island = 0;
        qv_template_t* t = qv_multitemplate_manager_get_template(m, i, &a, &island);
        if (!t) break;
        // The second alignment is looked up by the template itself, not by its index, so t is
        // deleted only after this call.
        qv_alignment_t* b = qv_multitemplate_manager_get_subtemplate_alignment(m, t, &island);
        if (!a || !b) std::abort();
        sink = sink + uint32_t(a->dx) + uint32_t(b->dy) + island;
        qv_alignment_delete(a);
        qv_alignment_delete(b);
        qv_template_delete(t);
        // A template at index 255 aborts here, before ++i would wrap the uint8_t to 0 and restart
        // the walk without end.
        if (i == 255) std::abort();
    }
    const uint32_t n = qv_multitemplate_get_nbr_of_instances(m->multitemplate);
    for (uint32_t i = 0; i < n; ++i) {
        qv_mtm_template_t* e = qv::mtm::extract_template(m->multitemplate, i);
        if (!e) std::abort();
        qv_mtm_template_delete(e);
        sink = sink + qv_multitemplate_get_subtemplate_tag(encoded, uint8_t(i));
    }
    // Conversion may fail, as its result is ignored; the null start keeps the delete from reading
    // an unset pointer.
    qv_template_t* converted = nullptr;
    qv_multitemplate_manager_convert(encoded, QV_TEMPLATE_QV_EHM, &converted);
    qv_template_delete(converted);
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto n = static_cast<uint32_t>(size);
    // Pass 0 uses qv_template_create and pass 1 qv_template_create_mr, on the same bytes.
    for (int referenced = 0; referenced < 2; ++referenced) {
        qv_template_t* t = referenced ? qv_template_create_mr(QV_TEMPLATE_QV_MULTIPLE, data, n)
                                      : qv_template_create(QV_TEMPLATE_QV_MULTIPLE, data, n);
        if (!t) return 0;
        // Bytes that make a template but no manager are no failure; only t is released then.
        if (qv_multitemplate_manager_t* m = qv_multitemplate_manager_create_with_template(t)) {
            query(m, t);
            for (int lock = 0; lock < 2; ++lock) {
                qv_template_t* enc = qv_multitemplate_manager_encode(m, lock);
                if (!enc) std::abort();
                qv_multitemplate_manager_t* again = qv_multitemplate_manager_create_with_template(enc);
                if (!again) std::abort();
                // With lock 0 the rebuilt manager must be a copy of m; with lock 1 it must answer
                // 0 when asked whether it allows updates.
                if (lock ? qv_multitemplate_manager_allows_further_updates(again) != 0
                         : !qv_multitemplate_manager_is_copy(m, again))
                    std::abort();
                // Encoding what was rebuilt gives back the same bytes.
                qv_template_t* twice = qv_multitemplate_manager_encode(again, 0);
                // The second encoding passes lock 0 in both rounds, so after a locked enc the lock
                // must come from the rebuilt manager for the bytes to match.
                if (!twice || qv_template_is_copy(twice, enc) != 1) std::abort();
                qv_template_delete(twice);
                qv_multitemplate_manager_delete(again);
                qv_template_delete(enc);
            }
            qv_multitemplate_manager_delete(m);
        }
        qv_template_delete(t);
    }
    return 0;
}
