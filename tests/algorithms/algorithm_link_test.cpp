// Algorithm links and chains.
#include "alloc_fail.h"
#include "doubles.h"
#include "fxtest.h"
#include "qv_algorithm_link.h"
#include "qv_minutiae_record.h"

#include <cstdlib>
#include <vector>

namespace {

// These two objects have no functions, so they serve only as distinct addresses to compare and
// must not be called through.
const qv_verifierI other_verifier = {nullptr, nullptr};
const qv_extractorI other_extractor = {nullptr, nullptr};

// Owns a chain for one test. Links still in the chain are deleted with it, while a link that has
// been removed must be deleted by the test.
struct Chain {
    qv_algorithm_chain_t* c = qv_algorithm_chain_create();
    ~Chain() { qv_algorithm_chain_delete(c); }
    // Builds a link and appends it at once. The returned pointer is only borrowed as long as the
    // link stays in the chain.
    qv_algorithm_link_t* add(const qv_extractorI* e, uint32_t shift = 3, uint32_t reject = 9) {
        qv_algorithm_link_t* l = qv_algorithm_link_create(e, QV_TEMPLATE_ISO, QV_TEMPLATE_ISO, nullptr,
                                                          &fxtest::scripted_verifier, &other_verifier, shift, reject);
        qv_algorithm_chain_append_link(c, l);
        return l;
    }
    std::vector<qv_algorithm_link_t*> forward() const {
        std::vector<qv_algorithm_link_t*> v;
        for (auto* l = qv_algorithm_chain_get_first_link(c); l; l = qv_algorithm_link_get_next(l)) v.push_back(l);
        return v;
    }
    // Walks from the last link through the previous pointers and inserts at the front, so the
    // result is in chain order and can be compared directly with forward(). A broken previous
    // pointer shows up as a difference between the two.
    std::vector<qv_algorithm_link_t*> backward() const {
        std::vector<qv_algorithm_link_t*> v;
        for (auto* l = qv_algorithm_chain_get_last_link(c); l; l = qv_algorithm_link_get_previous(l))
            v.insert(v.begin(), l);
        return v;
    }
};

}  // namespace

TEST(AlgorithmLink, NewLinkHoldsItsObjectsAndDefaults) {
    // The list ends with a null entry. The link keeps this very pointer, as the check on
    // get_preprocessors shows, so the array must outlive the link.
    const qv_preprocessorI* pre[] = {&tarnex8w_preprocessor, nullptr};
    qv_algorithm_link_t* l = qv_algorithm_link_create(&fxtest::iso_test_extractor, QV_TEMPLATE_ISO, QV_TEMPLATE_QV_EHM,
                                                      pre, &fxtest::scripted_verifier, &other_verifier, 2, 11);
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(255, qv_algorithm_link_get_nbr_of_subtemplates(l));
    // Filled with values that are not the defaults, to show that both outputs are written even
    // when the call returns 0 because no early reject is set.
    uint32_t level = 77;
    uint8_t minimum = 7;
    EXPECT_EQ(0, qv_algorithm_get_early_reject(l, &level, &minimum));
    EXPECT_EQ(0u, level);
    EXPECT_EQ(255, minimum);
    EXPECT_EQ(&fxtest::iso_test_extractor, qv_algorithm_link_get_extractor(l));
    EXPECT_EQ(uint32_t(QV_TEMPLATE_ISO), qv_algorithm_link_get_extract_template_type(l));
    EXPECT_EQ(uint32_t(QV_TEMPLATE_QV_EHM), l->template_type);
    EXPECT_EQ(pre, qv_algorithm_link_get_preprocessors(l));
    EXPECT_EQ(&fxtest::scripted_verifier, qv_algorithm_link_get_feature_score_extractor(l));
    EXPECT_EQ(&other_verifier, qv_algorithm_link_get_combined_feature_score_verifier(l));
    EXPECT_EQ(2u, qv_algorithm_link_get_accept_far_shift(l));
    EXPECT_EQ(11u, qv_algorithm_link_get_reject_far(l));
    EXPECT_EQ(0, qv_algorithm_link_get_flags(l));

    qv_algorithm_set_early_reject(l, 14, 3);
    EXPECT_EQ(1, qv_algorithm_get_early_reject(l, &level, &minimum));
    EXPECT_EQ(14u, level);
    EXPECT_EQ(3, minimum);
    // Keeping scores and passing them on are opposites: with the flag set the link answers 0, and
    // once it is cleared it answers 1. Clearing one bit must leave the other in place.
    qv_algorithm_link_set_flag(l, QV_ALGORITHM_LINK_FLAG_STOP_RANKING | QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    EXPECT_EQ(0, qv_algorithm_link_pass_on_feature_scores(l));
    qv_algorithm_link_clear_flag(l, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    EXPECT_EQ(1, qv_algorithm_link_pass_on_feature_scores(l));
    EXPECT_EQ(QV_ALGORITHM_LINK_FLAG_STOP_RANKING, qv_algorithm_link_get_flags(l));
    qv_algorithm_link_delete(l);
    // A null link answers 0, unlike the 255 of a new link.
    EXPECT_EQ(0, qv_algorithm_link_get_nbr_of_subtemplates(nullptr));
}

TEST(AlgorithmChain, LinksStayJoinedBothWaysAsTheyComeAndGo) {
    Chain ch;
    qv_algorithm_link_t* a = ch.add(&other_extractor);
    qv_algorithm_link_t* b = ch.add(nullptr);
    qv_algorithm_link_t* c = ch.add(&fxtest::iso_test_extractor);
    using V = std::vector<qv_algorithm_link_t*>;
    struct Step {
        qv_algorithm_link_t* remove;
        V left;
    };
    EXPECT_EQ(&fxtest::iso_test_extractor, qv_algorithm_chain_get_last_extractor(ch.c));
    // Removes the middle link, then the last, then the only one left, so that each kind of
    // neighbour update is exercised. The expected chains are a-c, a, and empty.
    for (auto [remove, left] : {Step{b, V{a, c}}, Step{c, V{a}}, Step{a, V{}}}) {
        qv_algorithm_chain_remove_link(ch.c, remove);
        EXPECT_EQ(left, ch.forward());
        EXPECT_EQ(left, ch.backward());
        EXPECT_EQ(left.size(), qv_algorithm_chain_get_nbr_of_links(ch.c));
        EXPECT_EQ(nullptr, remove->next);
        EXPECT_EQ(nullptr, remove->previous);
        // A link no longer in the chain is not removed again.
        qv_algorithm_chain_remove_link(ch.c, remove);
        EXPECT_EQ(left.size(), qv_algorithm_chain_get_nbr_of_links(ch.c));
    }
    EXPECT_EQ(nullptr, qv_algorithm_chain_get_first_link(ch.c));
    EXPECT_EQ(nullptr, qv_algorithm_chain_get_last_link(ch.c));
    EXPECT_EQ(nullptr, qv_algorithm_chain_get_last_extractor(ch.c));
    // An empty chain cannot be finalized.
    EXPECT_EQ(nullptr, qv_algorithm_chain_finalize(ch.c));
    // b goes back into the chain, which owns it again. That is why only a and c are deleted by
    // hand below; deleting b as well would free it twice.
    qv_algorithm_chain_append_link(ch.c, b);
    qv_algorithm_chain_append_link(ch.c, b);  // already there: ignored
    EXPECT_EQ(1u, qv_algorithm_chain_get_nbr_of_links(ch.c));
    // The chain deletes what it still holds; the others are ours.
    qv_algorithm_link_delete(a);
    qv_algorithm_link_delete(c);
    // The chain is not empty here: b is its only link and was built with a null extractor.
    EXPECT_EQ(nullptr, qv_algorithm_chain_get_last_extractor(ch.c));
}

// Finalizing returns the last link, clears its KEEP_SCORES flag and sets its shift of 5 and reject
// level of 13 to 0. STOP_RANKING survives, and the first link keeps its own 4 and its flag.
TEST(AlgorithmChain, FinalizeOpensTheLastLinkWhateverItsBuilderSet) {
    Chain ch;
    qv_algorithm_link_t* first = ch.add(&fxtest::iso_test_extractor, 4, 12);
    qv_algorithm_link_t* last = ch.add(&fxtest::iso_test_extractor, 5, 13);
    qv_algorithm_link_set_flag(first, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    qv_algorithm_link_set_flag(last, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES | QV_ALGORITHM_LINK_FLAG_STOP_RANKING);
    EXPECT_EQ(last, qv_algorithm_chain_finalize(ch.c));
    EXPECT_EQ(1, qv_algorithm_link_pass_on_feature_scores(last));
    EXPECT_EQ(0u, qv_algorithm_link_get_accept_far_shift(last));
    EXPECT_EQ(0u, qv_algorithm_link_get_reject_far(last));
    EXPECT_EQ(QV_ALGORITHM_LINK_FLAG_STOP_RANKING, qv_algorithm_link_get_flags(last));
    // The other links are as built.
    EXPECT_EQ(0, qv_algorithm_link_pass_on_feature_scores(first));
    EXPECT_EQ(4u, qv_algorithm_link_get_accept_far_shift(first));
}

// A chain walked as the algorithm object walks it: each link extracts with
// its own object and compares through its own verifier.
TEST(AlgorithmChain, LinksExtractAndCompareThroughTheirObjects) {
    Chain ch;
    ch.add(&fxtest::iso_test_extractor);
    ch.add(nullptr);
    // An even background of 200 with two darker pixels. Index 10 * 96 + 20 is row 10, column 20,
    // which must come back below as the first of two minutiae.
    std::vector<uint8_t> px(96 * 96, 200);
    px[10 * 96 + 20] = 40;
    px[50 * 96 + 70] = 90;
    qv_image_t* image = qv_image_create(96, 96, 500, 500, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    std::vector<qv_template_t*> got;
    for (auto* l : ch.forward()) {
        const qv_extractorI* e = qv_algorithm_link_get_extractor(l);
        // The second link has no extractor and adds no template, hence the single entry expected
        // in got.
        if (!e) continue;
        qv_template_t* t = nullptr;
        ASSERT_EQ(QV_RC_OK,
                  e->extract_template(nullptr, image, QV_FINGER_ANONYMOUS,
                                      qv_template_type_t(qv_algorithm_link_get_extract_template_type(l)), &t));
        got.push_back(t);
    }
    ASSERT_EQ(1u, got.size());
    qv_minutiastruct_t ms{};
    ASSERT_EQ(0u, qv_iso19794_2_to_minutiastruct(qv_template_get_data(got[0]), &ms));
    ASSERT_EQ(2, ms.count);
    EXPECT_EQ(10, ms.minutiae[0].row);
    EXPECT_EQ(20, ms.minutiae[0].col);

    // Scripts the comparison of the template with itself: score 5000 and an alignment with dx 3,
    // both read back below.
    fxtest::script_score(got[0], got[0], 5000, 3, -2, 0);
    const qv_verifierI* v = qv_algorithm_link_get_feature_score_extractor(ch.forward()[0]);
    uint16_t* scores = nullptr;
    uint8_t n = 0;
    qv_alignment_t* a = nullptr;
    ASSERT_EQ(QV_RC_OK, v->extract_feature_scores(nullptr, got[0], got[0], &scores, &n, &a));
    uint16_t score = 0;
    EXPECT_EQ(QV_RC_OK, v->verify_feature_scores(nullptr, got[0], got[0], scores, n, nullptr, &score));
    EXPECT_EQ(5000, score);
    EXPECT_EQ(3, qv_alignment_get_dx(a));
    // Claims two scores instead of the n that were extracted. The verifier refuses, and the score
    // left at 5000 by the previous call must be reset to 0.
    EXPECT_EQ(QV_RC_FATAL, v->verify_feature_scores(nullptr, got[0], got[0], scores, 2, nullptr, &score));
    EXPECT_EQ(0, score);
    // The caller owns both results of the extraction: the score array is released with free, the
    // alignment with its own delete function.
    std::free(scores);
    qv_alignment_delete(a);
    for (auto* t : got) qv_template_delete(t);
    qv_image_delete(image);
}

TEST(AlgorithmChain, OutOfMemoryGivesNull) {
    fxtest::for_each_alloc_failure([] {
        qv_algorithm_chain_t* c = qv_algorithm_chain_create();
        // The link is only attempted when the chain exists, so a null link stands for a failure of
        // either one. Append and delete below are then run with the null pointers as well.
        qv_algorithm_link_t* l = c ? qv_algorithm_link_create(nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0) : nullptr;
        EXPECT_EQ(fxtest::alloc_failed(), l == nullptr);
        qv_algorithm_chain_append_link(c, l);
        qv_algorithm_chain_delete(c);
    });
}
