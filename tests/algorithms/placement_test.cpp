// Where a template lands relative to the one it matched, whichever road takes
// it in: the enrolment object, the manager enrolling both at once, the
// manager adding it to a stored one, and the algorithm object's update. The
// scripted comparisons place B 30 pixels right of and 10 below A (and A as
// the inverse of that against B), turned by 8/256.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "doubles.h"
#include "qv_multitemplate_enroll.h"
#include "qv_multitemplate_manager.h"

namespace {

using fxtest::scripted_chain_verifier;

// Each Rig rewrites this table, and g_primary below holds its address, so the comparisons see the
// thresholds the latest Rig filled in.
qv_verifier_thresholds_t g_table;
const qv_ml_feature_model_t g_model[1] = {};
const qv_vermodel_t g_primary = {&scripted_chain_verifier, 0, 1, g_model, nullptr, 1, &g_table};
// No count travels with this list, so the null entry marks its end. The algorithm object and the
// direct manager calls get the same list, which keeps the verifier identical on every road.
const qv_vermodel_t* g_vermodels[] = {&g_primary, nullptr};

// Seed 1 gives bytes 61, 66, 71 and on, seed 2 gives 122, 127, 132, each wrapped to 8 bits. The
// two differ at every index, which relative() needs to tell them apart. The caller deletes the
// result.
qv_template_t* spectral(uint32_t seed) {
    std::vector<uint8_t> data(40);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = uint8_t(seed * 61 + i * 5);
    return qv_template_create(QV_TEMPLATE_QV_SPECTRAL, data.data(), uint32_t(data.size()));
}

// found separates a real placement of zero from a template that could not be located.
struct Placement {
    int16_t dx = 0, dy = 0;
    uint8_t rotation = 0;
    bool found = false;
};

// B's placement relative to A's in an encoded multitemplate, the two told
// apart by their bytes.
Placement relative(const qv_template_t* mt, const qv_template_t* a, const qv_template_t* b) {
    // A null mt leaves m null, so the loop is skipped and the result comes back with found false.
    Placement p;
    qv_multitemplate_manager_t* m = mt ? qv_multitemplate_manager_create_with_template(mt) : nullptr;
    qv_alignment_t *at_a = nullptr, *at_b = nullptr;
    // Sizes are compared first, so memcmp never reads past the shorter template.
    auto same = [](const qv_template_t* x, const qv_template_t* y) {
        return qv_template_get_data_size(x) == qv_template_get_data_size(y) &&
               std::memcmp(qv_template_get_data(x), qv_template_get_data(y), qv_template_get_data_size(x)) == 0;
    };
    for (uint8_t i = 0; m && i < qv_multitemplate_manager_get_nbr_of_templates(m); ++i) {
        qv_alignment_t* al = nullptr;
        qv_template_t* t = qv_multitemplate_manager_get_template(m, i, &al, nullptr);
        qv_alignment_t** slot = same(t, a) ? &at_a : same(t, b) ? &at_b : nullptr;
        // Only the first match for each template is kept; the alignment of a later duplicate is
        // deleted below.
        if (slot && !*slot) {
            *slot = al;
            // The slot owns the alignment now, and clearing al keeps the delete below from freeing
            // it.
            al = nullptr;
        }
        qv_alignment_delete(al);
        qv_template_delete(t);
    }
    if (at_a && at_b) {
        // The order matters: B's alignment goes first and A's second to get B as seen from A.
        // Swapped, the result would be the inverse placement.
        qv_alignment_t* d = qv_alignment_difference(at_b, at_a);
        if (d) qv_alignment_get(d, &p.dx, &p.dy, &p.rotation);
        p.found = d != nullptr;
        qv_alignment_delete(d);
    }
    qv_alignment_delete(at_a);
    qv_alignment_delete(at_b);
    qv_multitemplate_manager_delete(m);
    return p;
}

struct Rig {
    qv_template_t* a = spectral(1);
    qv_template_t* b = spectral(2);
    qv_algorithm_t* algorithm = nullptr;
    Rig() {
        // Every row runs 0, 100, up to 2700, so the scripted score of 3000 lies above all its
        // entries.
        for (auto& row : g_table)
            for (uint32_t l = 0; l < 28; ++l) row[l] = uint16_t(l * 100);
        // The script outlives a Rig, so scores set for the previous road's templates are dropped
        // first.
        fxtest::script_clear();
        qv_alignment_t* there = qv_alignment_create(30, 10, 8);
        // Both directions are scripted, so the geometry agrees whichever template a road passes
        // first.
        qv_alignment_t* back = qv_alignment_inverse(there);
        fxtest::script_score(a, b, 3000, 30, 10, 8);
        fxtest::script_score(b, a, 3000, qv_alignment_get_dx(back), qv_alignment_get_dy(back),
                             qv_alignment_get_rotation(back));
        qv_alignment_delete(there);
        qv_alignment_delete(back);
        qv_algorithm_chain_t* c = qv_algorithm_chain_create();
        qv_algorithm_chain_append_link(
            c, qv_algorithm_link_create(nullptr, QV_TEMPLATE_QV_SPECTRAL, QV_TEMPLATE_QV_SPECTRAL, nullptr,
                                        &scripted_chain_verifier, &scripted_chain_verifier, 0, 0));
        const qv_algorithm_config_t config = {20, 0, QV_TEMPLATE_QV_SPECTRAL, 0, 0, 0, 8, 0, 0, 0, 0, 0};
        algorithm = qv_algorithm_create(nullptr, c, QV_TEMPLATE_QV_SPECTRAL, 3, 4, nullptr, 0, nullptr, 0, &config);
        qv_algorithm_set_vermodels(algorithm, g_vermodels);
    }
    ~Rig() {
        qv_algorithm_delete(algorithm);
        qv_template_delete(a);
        qv_template_delete(b);
    }
    // Borrowed from the algorithm object: callers must not delete it or use it after the Rig is
    // gone.
    qv_algorithm_chain_t* chain() const { return qv_algorithm_get_algorithm_chain(algorithm); }
};

qv_rc_t ignore_event(qv_session_t*, int, qv_finger_t*) { return QV_RC_OK; }
const qv_mte_guiI g_gui = {ignore_event, nullptr, nullptr, nullptr, nullptr};

// Runs A and then B as ready templates with no image. A failed step leaves the result null, and
// the enrolment object is deleted either way.
qv_template_t* by_enrolment(Rig& r) {
    qv_multitemplate_enroll_t* e = qv_multitemplate_enroll_create_algorithm(r.algorithm, nullptr, &g_gui, nullptr);
    qv_template_t* out = nullptr;
    if (e && qv_multitemplate_enroll_run(e, nullptr, r.a, nullptr) == QV_RC_OK &&
        qv_multitemplate_enroll_run(e, nullptr, r.b, nullptr) == QV_RC_OK)
        qv_multitemplate_enroll_finalize_template_algorithm(r.algorithm, e, &out);
    qv_multitemplate_enroll_delete(e);
    return out;
}

// One call receives both templates, so neither is stored beforehand.
qv_template_t* by_manager_at_once(Rig& r) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(10);
    qv_template_t* both[] = {r.a, r.b};
    qv_template_t* out = nullptr;
    if (qv_multitemplate_manager_enroll_templates(m, r.chain(), both, 2, nullptr, 0, nullptr, g_vermodels) == QV_RC_OK)
        out = qv_multitemplate_manager_encode(m, 0);
    qv_multitemplate_manager_delete(m);
    return out;
}

// Two calls on the same manager: A is already stored when B arrives.
qv_template_t* by_manager_added(Rig& r) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(10);
    qv_template_t* out = nullptr;
    if (qv_multitemplate_manager_enroll_templates(m, r.chain(), &r.a, 1, nullptr, 0, nullptr, g_vermodels) ==
            QV_RC_OK &&
        qv_multitemplate_manager_enroll_templates(m, r.chain(), &r.b, 1, nullptr, 0, nullptr, g_vermodels) == QV_RC_OK)
        out = qv_multitemplate_manager_encode(m, 0);
    qv_multitemplate_manager_delete(m);
    return out;
}

// The update writes a separate multitemplate to out, so the first one, holding only A, is deleted
// here.
qv_template_t* by_algorithm_update(Rig& r) {
    qv_template_t *first = nullptr, *out = nullptr;
    if (qv_algorithm_create_multitemplate(r.algorithm, &r.a, 1, &first) == QV_RC_OK)
        qv_algorithm_update_multitemplate(r.algorithm, first, &r.b, 1, &out);
    qv_template_delete(first);
    return out;
}

TEST(Placement, EveryRoadPlacesANewTemplateAsItsMatchDoes) {
    struct Road {
        const char* name;
        qv_template_t* (*make)(Rig&);
    };
    const Road roads[] = {{"enrolment", by_enrolment},
                          {"manager, both at once", by_manager_at_once},
                          {"manager, added to a stored one", by_manager_added},
                          {"algorithm update", by_algorithm_update}};
    Placement reference;
    for (const Road& road : roads) {
        // A fresh Rig for each road keeps templates, script and algorithm from carrying over.
        Rig r;
        ASSERT_NE(nullptr, r.algorithm);
        qv_template_t* mt = road.make(r);
        ASSERT_NE(nullptr, mt) << road.name;
        const Placement p = relative(mt, r.a, r.b);
        // Deleted before the next assertion, because a failing ASSERT returns from the test at
        // once; p is a plain copy and stays valid.
        qv_template_delete(mt);
        ASSERT_TRUE(p.found) << road.name;
        EXPECT_EQ(8, p.rotation) << road.name;
        // The first road must hit 30 and 10 exactly and becomes the reference; later roads are
        // compared with it.
        if (!reference.found) {
            reference = p;
            EXPECT_EQ(30, p.dx);
            EXPECT_EQ(10, p.dy);
            continue;
        }
        // Inverting an alignment and back may round by a pixel.
        EXPECT_NEAR(reference.dx, p.dx, 1) << road.name;
        EXPECT_NEAR(reference.dy, p.dy, 1) << road.name;
    }
}

}  // namespace
