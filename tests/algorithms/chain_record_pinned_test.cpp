// The chain verification's diagnostic record and match result, pinned byte
// for byte on generated pairs through the default algorithm object: two
// enrolled fingers verified by their own presses, by a third finger, as
// templates and as an image, at a reachable level and at one nothing reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pinned.h"
#include "pipeline_fingers.h"
#include "qv_multitemplate_verify.h"

namespace {

using pipeline::Image;
using pipeline::Tmpl;

// Running 64-bit hash: each byte is xored in before the state is multiplied, so the result depends
// on the order of the bytes as well as on their values.
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<const uint8_t*>(p)[i];
            h *= 1099511628211ull;
        }
    }
    // Feeds the value as eight bytes, lowest first, taken by shifts, so the digest depends neither
    // on the host's byte order nor on the width of the field's type: add(1) hashes 01 and then
    // seven zero bytes.
    void add(int64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= uint8_t(uint64_t(v) >> (8 * i));
            h *= 1099511628211ull;
        }
    }
};

// The record as it stands after the verification, then every result field
// the chain writes.
uint64_t digest(qv_rc_t rc, const qv_match_result_t* r, uint8_t count) {
    // The order and number of the add calls are part of the pinned values: moving, adding or
    // dropping a field changes the digests in the table below.
    Fnv f;
    f.add(rc);
    const uint8_t* d = qv_mtm_get_debug_info();
    // The pointer's presence is hashed first, so a null record still leaves its mark and its bytes
    // are not read.
    f.add(d != nullptr);
    if (d) f.bytes(d, QV_MTM_DEBUG_INFO_SIZE);
    if (!r) return f.h;
    f.add(r->far), f.add(r->early_reject), f.add(r->similarity_score), f.add(r->decision);
    f.add(r->link_index), f.add(r->matching_subtemplate_tag), f.add(r->matching_subtemplate_index);
    f.add(r->matching_template_index), f.add(r->tmpl != nullptr), f.add(r->image != nullptr);
    if (r->alignment) {
        f.add(qv_alignment_get_dx(r->alignment)), f.add(qv_alignment_get_dy(r->alignment));
        f.add(qv_alignment_get_rotation(r->alignment));
    }
    for (uint8_t m = 0; m < count; ++m)
        for (const qv_match_result_link_t& l : r->records[m].links) {
            f.add(l.nbr_of_subtemplates), f.add(l.highest_score), f.add(l.nbr_of_score_drops);
            f.add(l.first_early_accept);
        }
    return f.h;
}

TEST(Pinned, ChainVerificationRecordOfGeneratedPairs) {
    pipeline::Algorithm algorithm;
    ASSERT_NE(nullptr, algorithm.a);
    const auto first = pipeline::master(5100), second = pipeline::master(5101), stranger = pipeline::master(5177);
    ASSERT_TRUE(first && second && stranger);
    std::vector<Tmpl> enrolled;
    for (const fxfinger::Master* m : {first.get(), second.get()}) {
        std::vector<Image> presses;
        // Presses 1 to 4 are enrolled while the probes below use 20 to 22, so no probe repeats an
        // enrolled press number.
        for (uint32_t k = 0; k < 4; ++k) presses.push_back(pipeline::press(*m, k + 1, pipeline::grid(k, 40, 50)));
        enrolled.push_back(pipeline::enrol(algorithm.a, presses));
        ASSERT_NE(nullptr, enrolled.back().p);
    }
    // Borrowed pointers: enrolled keeps ownership and has to outlive every verification in the
    // loop.
    qv_template_t* both[2] = {enrolled[0].p, enrolled[1].p};

    const struct {
        const char* what;
        const fxfinger::Master* finger;
        uint64_t press;
        qv_far_t level;
        bool as_image;
        uint64_t want;
    } cases[] = {
        {"genuine of the first", first.get(), 20, QV_FAR_50000, false, 0x642f665bb7cc53b7ull},
        {"genuine of the second", second.get(), 20, QV_FAR_50000, false, 0xa8bd985d37dc1076ull},
        {"genuine at no reachable level", second.get(), 21, QV_FAR_Inf, false, 0xf68d47a9dc309a33ull},
        {"impostor", stranger.get(), 20, QV_FAR_50000, false, 0xa4b4f52c40f31499ull},
        {"impostor at no reachable level", stranger.get(), 21, QV_FAR_Inf, false, 0x994976d92af2b289ull},
        {"genuine image", second.get(), 22, QV_FAR_50000, true, 0xf999852c0b14237full},
    };
    // Has to come before the first verification, because digest reads the debug record that the
    // verification leaves behind.
    qv_mtm_enable_debug_info();
    for (const auto& c : cases) {
        Image press = pipeline::press(*c.finger, c.press, pipeline::near_middle(c.press));
        ASSERT_NE(nullptr, press.p) << c.what;
        qv_match_result_t* r = nullptr;
        qv_rc_t rc;
        if (c.as_image) {
            rc = qv_algorithm_verify_image_ex(algorithm.a, both, 2, press.p, c.level, &r);
        } else {
            // The probe is destroyed at the end of this branch, before digest runs; digest only
            // compares r->tmpl with null and does not read through it.
            Tmpl probe = pipeline::extract(algorithm.a, press);
            ASSERT_NE(nullptr, probe.p) << c.what;
            rc = qv_algorithm_verify_templates_ex(algorithm.a, both, 2, probe.p, c.level, &r);
        }
        // Taken before the result is deleted and before the next verification runs. The return
        // code is hashed rather than asserted, so a changed code shows up as a digest mismatch.
        FX_EXPECT_PINNED_DIGEST(c.want, digest(rc, r, 2)) << c.what;
        qv_match_result_delete(r);
    }
    qv_mtm_disable_debug_info();
}

}  // namespace
