// The algorithm object: creation and its session settings, features,
// extraction link by link with preprocessors and weak images, the
// verification functions over the replaceable chain match, raw scores and
// decisions, with scripted extractors and verifiers.
#include "alloc_fail.h"
#include "doubles.h"
#include "fxtest.h"
#include "qv_algorithm.h"
#include "qv_generic_template.h"
#include "qv_mtm_int.h"
#include "qv_template_convert.h"

#include <cstring>
#include <vector>

namespace {

using fxtest::scripted_chain_verifier;
using Scores = std::vector<std::vector<uint16_t>>;

// Thresholds shared by the whole file through g_primary. They are all zero until fill_linear_table
// runs, so a test whose decisions depend on them must fill them first, directly or through
// Enrolled.
qv_verifier_thresholds_t g_table;
const qv_ml_feature_model_t g_model[1] = {};
qv_vermodel_t g_primary = {&scripted_chain_verifier, 0, 1, g_model, nullptr, 1, &g_table};
// The list of models ends with a null entry.
const qv_vermodel_t* g_vermodels[] = {&g_primary, nullptr};

const qv_algorithm_config_t g_config = {20, 0, QV_TEMPLATE_QV_SPECTRAL, 0, 0, 0, 8, 0, 0, 0, 0, 0};

void fill_linear_table() {
    // Every row gets the same thresholds, 0, 100, 200 up to 2700, so the expected decisions don't
    // depend on which row is looked up.
    for (auto& row : g_table)
        for (uint32_t l = 0; l < 28; ++l) row[l] = uint16_t(l * 100);
}

// Makes one link per type, using that type both for extraction and for the template. All links
// share the one extractor and the one preprocessor list, which must outlive the chain. The caller
// owns the chain until an algorithm has been created from it.
qv_algorithm_chain_t* make_chain(std::vector<qv_template_type_t> types, const qv_extractorI* extractor = nullptr,
                                 const qv_preprocessorI** preprocessors = nullptr) {
    qv_algorithm_chain_t* c = qv_algorithm_chain_create();
    for (qv_template_type_t t : types)
        qv_algorithm_chain_append_link(
            c, qv_algorithm_link_create(extractor, t, t, preprocessors, &scripted_chain_verifier,
                                        &scripted_chain_verifier, 0, 0));
    return c;
}

// Builds an algorithm that takes over a fresh chain, with no features switched on, and gives it
// the model list with g_primary. With a null session the algorithm makes a session of its own.
qv_algorithm_t* make_algorithm(qv_session_t* session = nullptr,
                               std::vector<qv_template_type_t> types = {QV_TEMPLATE_ISO},
                               const qv_extractorI* extractor = nullptr) {
    qv_algorithm_t* a = qv_algorithm_create(session, make_chain(types, extractor), QV_TEMPLATE_ISO, 3, 4, nullptr, 0,
                                            nullptr, 0, &g_config);
    if (a) qv_algorithm_set_vermodels(a, g_vermodels);
    return a;
}

qv_template_t* make_template(uint32_t seed) {
    uint8_t data[8];
    // The bytes wrap modulo 256. Since 37 is odd, seeds less than 256 apart differ already in the
    // first byte: seed 1 starts with 37, seed 2 with 74. The data is only a distinguishable
    // filler, not a readable record.
    for (uint32_t i = 0; i < sizeof data; ++i) data[i] = uint8_t(seed * 37 + i * 11);
    return qv_template_create(QV_TEMPLATE_ISO, data, sizeof data);
}

// Encodes the given templates, in their order, into one new multitemplate. The caller owns the
// result and keeps ownership of the templates passed in.
qv_template_t* make_multitemplate(const std::vector<qv_template_t*>& subs) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(20);
    for (qv_template_t* t : subs) {
        uint32_t tag = 0;
        EXPECT_EQ(QV_RC_OK, qv_multitemplate_add_instance_no_tag(m->multitemplate, t, &tag));
        // Metadata is attached under the tag that adding the instance has just returned, so the
        // two calls must stay in this order.
        EXPECT_EQ(QV_RC_OK, qv::mtm::add_metadata(m->multitemplate, tag, 0, nullptr, 0));
    }
    qv_template_t* out = qv_multitemplate_manager_encode(m, 0);
    qv_multitemplate_manager_delete(m);
    return out;
}

// Inverts the pixels into a new image.
qv_rc_t invert(qv_session_t*, const qv_image_t* image, qv_image_t** out) {
    const uint16_t rows = qv_image_get_rows(image), cols = qv_image_get_cols(image);
    // The casts are needed because the pixel getter takes a non-const image; the pixels are only
    // read and copied here.
    std::vector<uint8_t> px(qv_image_get_pixels(const_cast<qv_image_t*>(image)),
                            qv_image_get_pixels(const_cast<qv_image_t*>(image)) + rows * cols);
    for (uint8_t& p : px) p = uint8_t(255 - p);
    qv_image_t* img = qv_image_create(rows, cols, 500, 500, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    // The output is written only once an image exists, so a failure leaves it alone.
    if (!img) return QV_RC_MEMORY_ALLOCATION_FAILED;
    *out = img;
    return QV_RC_OK;
}
qv_rc_t refuse(qv_session_t*, const qv_image_t*, qv_image_t**) { return QV_RC_FATAL; }
const qv_preprocessorI inverting = {invert};
const qv_preprocessorI refusing = {refuse};

// Reads back what the consuming extractor stored for one type: five bytes, of which the last four
// are the pixel sum, highest byte first. A sum of 12288 is stored as 0, 0, 48, 0. A failed
// conversion or another length gives 0xFFFFFFFF, which no expected sum equals.
uint32_t pixel_sum_of(const qv_template_t* t, qv_template_type_t type) {
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    if (qv_template_convert(const_cast<qv_template_t*>(t), type, &d, &n) != QV_RC_OK || n != 5) return 0xFFFFFFFF;
    return uint32_t(d[1]) << 24 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 8 | d[4];
}

}  // namespace

TEST(Algorithm, CreationRefusesWhatItCannotHoldAndLeavesTheChainToTheCaller) {
    const uint32_t bad_id[] = {3};
    const uint32_t good[] = {0, 2};
    // Each row spoils a single argument and keeps the others valid, so a refusal can be put down
    // to that argument. Ids 0 to 2 are known features; 3 is the first one refused.
    struct {
        const char* what;
        bool chain, config;
        const uint32_t* features;
        int nf;
        const uint32_t* mut;
        int nm;
    } cases[] = {
        {"no chain", false, true, good, 2, nullptr, 0},       {"no configuration", true, false, good, 2, nullptr, 0},
        {"feature id 3", true, true, bad_id, 1, nullptr, 0},  {"mutable id 3", true, true, good, 2, bad_id, 1},
        {"negative count", true, true, good, -1, nullptr, 0}, {"ids missing", true, true, nullptr, 1, nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qv_session_t* s = qv_session_create();
        qv_algorithm_chain_t* chain = c.chain ? make_chain({QV_TEMPLATE_ISO}) : nullptr;
        EXPECT_EQ(nullptr, qv_algorithm_create(s, chain, 1, 2, 3, c.features, c.nf, c.mut, c.nm,
                                               c.config ? &g_config : nullptr));
        // A refused creation must not leave anything registered in the session.
        EXPECT_EQ(nullptr, qv_session_get_algorithm(s));
        // After a refusal the chain still belongs to the caller, so it is deleted here; after a
        // successful creation the algorithm deletes it.
        qv_algorithm_chain_delete(chain);
        qv_session_delete(s);
    }

    qv_session_t* s = qv_session_create();
    qv_algorithm_t* a = make_algorithm(s);
    ASSERT_NE(nullptr, a);
    qv_algorithm_chain_t* second = make_chain({QV_TEMPLATE_ISO});
    // A session holds one algorithm. The second creation is refused, the first algorithm stays
    // registered, and the second chain remains ours to delete.
    EXPECT_EQ(nullptr, qv_algorithm_create(s, second, 1, 2, 3, nullptr, 0, nullptr, 0, &g_config));
    EXPECT_EQ(a, qv_session_get_algorithm(s));
    qv_algorithm_chain_delete(second);
    qv_algorithm_delete(a);
    qv_session_delete(s);
}

TEST(Algorithm, SettingsAndFeaturesLiveInTheSessionWhileItLives) {
    qv_session_t* s = qv_session_create();
    const uint32_t on[] = {0, 2};
    const uint32_t mut[] = {1};
    qv_algorithm_t* a =
        qv_algorithm_create(s, make_chain({QV_TEMPLATE_ISO}), QV_TEMPLATE_ISO, 7, 5, on, 2, mut, 1, &g_config);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, qv_session_get_algorithm(s));
    EXPECT_EQ(7, qv_session_get_int(s, "qv.algorithm.sensor_type", -1));
    EXPECT_EQ(5, qv_session_get_int(s, "qv.algorithm.sensor_size", -1));
    // Features 0 and 2 were switched on at creation and feature 1 was not, which appears in the
    // session as 1, 0, 1 under the three keys.
    EXPECT_EQ(1, qv_session_get_int(s, "qv.algorithm.360", -1));
    EXPECT_EQ(0, qv_session_get_int(s, "qv.ehm.spectral_fullsearch", -1));
    EXPECT_EQ(1, qv_session_get_int(s, "qv.ehm.spectral_increase_hr_search_range", -1));
    // One reference is the test's, the other the algorithm's.
    EXPECT_EQ(2u, s->num_refs);

    // The returned rc is 0 when the state was changed and 1 when it was refused. Features 0 and 2
    // are not in the mutable list, so switching them off fails and they stay on. Feature 1 follows
    // the request, and its session key with it. The unknown feature 3 is refused and reads as off.
    struct {
        uint32_t feature, state, rc, after;
        const char* key;
        int setting;
    } sets[] = {{0, 0, 1, 1, "qv.algorithm.360", 1},
                {1, 1, 0, 1, "qv.ehm.spectral_fullsearch", 1},
                {1, 0, 0, 0, "qv.ehm.spectral_fullsearch", 0},
                {2, 0, 1, 1, "qv.ehm.spectral_increase_hr_search_range", 1},
                {3, 1, 1, 0, nullptr, 0}};
    for (const auto& c : sets) {
        EXPECT_EQ(c.rc, qv_algorithm_set_feature_state(a, c.feature, c.state)) << c.feature;
        EXPECT_EQ(c.after, qv_algorithm_get_feature_state(a, c.feature)) << c.feature;
        if (c.key) {
            EXPECT_EQ(c.setting, qv_session_get_int(s, c.key, -1)) << c.key;
        }
    }
    EXPECT_EQ(1u, qv_algorithm_feature_is_mutable(a, 1));
    EXPECT_EQ(0u, qv_algorithm_feature_is_mutable(a, 0));

    // 96 is the value before anything is set; the setter answers 0 on success.
    EXPECT_EQ(96u, qv_algorithm_get_slice_rows(a));
    EXPECT_EQ(0u, qv_algorithm_set_slice_rows(a, 40));
    EXPECT_EQ(40u, qv_algorithm_get_slice_rows(a));
    qv_algorithm_get_config(a)->max_nbr_of_subtemplates = 9;
    EXPECT_EQ(9, qv_algorithm_get_config(a)->max_nbr_of_subtemplates);
    EXPECT_EQ(1u, qv_algorithm_get_nbr_of_links(a));
    EXPECT_NE(nullptr, qv_algorithm_get_link_at_index(a, 0));
    // An index past the end or below zero gives null instead of a link.
    EXPECT_EQ(nullptr, qv_algorithm_get_link_at_index(a, 1));
    EXPECT_EQ(nullptr, qv_algorithm_get_link_at_index(a, -1));
    EXPECT_EQ(&scripted_chain_verifier, qv_algorithm_get_verifier(a));

    // Deleting the algorithm unregisters it, removes its five settings, so that the default of -1
    // is read again, and gives back its reference. The session itself lives on with the test's
    // reference.
    qv_algorithm_delete(a);
    EXPECT_EQ(nullptr, qv_session_get_algorithm(s));
    for (const char* key : {"qv.algorithm.sensor_type", "qv.algorithm.sensor_size", "qv.algorithm.360",
                            "qv.ehm.spectral_fullsearch", "qv.ehm.spectral_increase_hr_search_range"})
        EXPECT_EQ(-1, qv_session_get_int(s, key, -1)) << key;
    EXPECT_EQ(1u, s->num_refs);
    qv_session_delete(s);
}

TEST(Algorithm, CreationWithoutASessionReleasesWhatItMadeWhenAllocationsFail) {
    fxtest::for_each_alloc_failure([] {
        qv_algorithm_chain_t* chain = qv_algorithm_chain_create();
        // When the chain itself could not be allocated there is nothing to create from, so this
        // run ends early.
        if (!chain) return;
        qv_algorithm_t* a = qv_algorithm_create(nullptr, chain, 1, 2, 3, nullptr, 0, nullptr, 0, &g_config);
        if (!a) {
            EXPECT_TRUE(fxtest::alloc_failed());
            // A creation that fails for lack of memory leaves the chain to the caller, just as a
            // refused argument does.
            qv_algorithm_chain_delete(chain);
            return;
        }
        EXPECT_EQ(a, qv_session_get_algorithm(qv_algorithm_get_session(a)));
        // The sensor size of 3 passed above is read back from the session that the algorithm made
        // for itself.
        EXPECT_EQ(3, qv_session_get_int(qv_algorithm_get_session(a), "qv.algorithm.sensor_size", 0));
        qv_algorithm_delete(a);
    });
}

TEST(Algorithm, ExtractionVisitsEveryLinkAndMergesItsTemplates) {
    fill_linear_table();
    std::vector<uint8_t> px(64 * 64, 3);
    qv_algorithm_t* a =
        make_algorithm(nullptr, {QV_TEMPLATE_ISO, QV_TEMPLATE_QV_SPECTRAL}, &fxtest::consuming_extractor);
    ASSERT_NE(nullptr, a);
    // A weak image that nobody else holds: the first link holds it for the
    // second, and only the last extractor may take its pixels.
    qv_image_t* image = qv_image_create(64, 64, 500, 500, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    qv_image_mr_weak(image);
    qv_template_t* out = nullptr;
    ASSERT_EQ(QV_RC_OK, qv_algorithm_extract_template(a, image, nullptr, &out));
    EXPECT_EQ(2u, fxtest::consuming_extractor_calls());
    // The weak image object survives extraction with the caller's reference alone, but its pixels
    // are gone, taken by the last extractor.
    EXPECT_EQ(1u, qv_image_get_num_refs(image));
    EXPECT_EQ(nullptr, qv_image_get_pixels(image));
    ASSERT_EQ(QV_TEMPLATE_QV_GENERIC, qv_template_get_type(out));
    // Both links report the full sum, 64 * 64 * 3 = 12288, which shows that the second extractor
    // still found the pixels the first one had used.
    EXPECT_EQ(64u * 64 * 3, pixel_sum_of(out, QV_TEMPLATE_ISO));
    EXPECT_EQ(64u * 64 * 3, pixel_sum_of(out, QV_TEMPLATE_QV_SPECTRAL));
    qv_image_delete(image);

    // A template that already holds every link's type is left as it is.
    qv_template_t* before = out;
    image = qv_image_create(64, 64, 500, 500, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    EXPECT_EQ(QV_RC_OK, qv_algorithm_extract_template_ex(a, image, nullptr, &out));
    EXPECT_EQ(before, out);
    // The count is still 2, so no extractor ran for types that were already there.
    EXPECT_EQ(2u, fxtest::consuming_extractor_calls());

    // No image: nothing to add to a template, and never a NULL capture.
    EXPECT_EQ(QV_RC_OK, qv_algorithm_extract_template_ex(a, nullptr, nullptr, &out));
    EXPECT_EQ(before, out);
    // Differs from the call just before only in that no template exists yet: without an image
    // there is then nothing to return, and the call is refused.
    qv_template_t* none = nullptr;
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_algorithm_extract_template_ex(a, nullptr, nullptr, &none));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_algorithm_extract_template(a, nullptr, nullptr, &out));
    // Unlike the _ex call, which keeps an existing template, this function starts by clearing the
    // output, even when it goes on to refuse the arguments.
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_algorithm_extract_template(a, image, nullptr, nullptr));
    qv_template_delete(before);
    qv_algorithm_delete(a);

    // A chain without links is accepted at creation; it is the extraction that fails.
    qv_algorithm_chain_t* empty = qv_algorithm_chain_create();
    a = qv_algorithm_create(nullptr, empty, 1, 2, 3, nullptr, 0, nullptr, 0, &g_config);
    EXPECT_EQ(QV_RC_FATAL, qv_algorithm_extract_template(a, image, nullptr, &out));
    qv_algorithm_delete(a);
    qv_image_delete(image);
}

TEST(Algorithm, PreprocessorsRunInOrderOnAWrapOfThePixels) {
    std::vector<uint8_t> px(32 * 32, 10);
    // One inversion turns 10 into 245, giving 32 * 32 * 245 = 250880. Two bring back 10 and the
    // sum 10240, which proves that the second works on the output of the first. A refusal in the
    // middle stops extraction, and its QV_RC_FATAL reaches the caller as an allocation failure.
    struct {
        std::vector<const qv_preprocessorI*> list;
        qv_rc_t rc;
        uint32_t sum;
    } cases[] = {{{&inverting}, QV_RC_OK, 32 * 32 * 245},
                 {{&inverting, &inverting}, QV_RC_OK, 32 * 32 * 10},
                 {{&inverting, &refusing, &inverting}, QV_RC_MEMORY_ALLOCATION_FAILED, 0}};
    for (auto& c : cases) {
        // The terminator has to be added before data() is taken, since push_back may move the
        // elements. The list then stays alive until the algorithm using it has been deleted.
        c.list.push_back(nullptr);
        qv_algorithm_chain_t* chain = make_chain({QV_TEMPLATE_ISO}, &fxtest::consuming_extractor, c.list.data());
        qv_algorithm_t* a = qv_algorithm_create(nullptr, chain, 1, 2, 3, nullptr, 0, nullptr, 0, &g_config);
        qv_image_t* image = qv_image_create(32, 32, 500, 500, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
        qv_template_t* out = nullptr;
        EXPECT_EQ(c.rc, qv_algorithm_extract_template(a, image, nullptr, &out));
        if (c.rc == QV_RC_OK) {
            EXPECT_EQ(c.sum, pixel_sum_of(out, QV_TEMPLATE_ISO));
        }
        EXPECT_EQ(10, qv_image_get_pixels(image)[0]);  // the caller's image is never changed
        EXPECT_EQ(1u, qv_image_get_num_refs(image));
        qv_template_delete(out);
        qv_image_delete(image);
        qv_algorithm_delete(a);
    }
}

// Enrolled multitemplates of scripted subtemplates, verified through the
// algorithm's default chain match.
struct Enrolled {
    // Seed 500 keeps the probe's bytes different from those of the subtemplates, whose seeds count
    // up from 1.
    qv_template_t* probe = make_template(500);
    std::vector<qv_template_t*> subs;
    std::vector<qv_template_t*> mts;
    // Takes one inner list of scores per multitemplate and one score per subtemplate, each
    // scripted against the probe. Earlier scripts are cleared first, so two Enrolled objects must
    // not be in use at the same time.
    explicit Enrolled(const std::vector<std::vector<uint16_t>>& scores) {
        fill_linear_table();
        fxtest::script_clear();
        uint32_t seed = 1;
        for (const auto& mt : scores) {
            std::vector<qv_template_t*> these;
            for (uint16_t sc : mt) {
                qv_template_t* t = make_template(seed++);
                // The seed has already been incremented here, so the first subtemplate gets an
                // alignment with dx 2 and the fourth gets 5. The dx thus tells which subtemplate a
                // match came from.
                fxtest::script_score(t, probe, sc, int16_t(seed), 0, 0);
                subs.push_back(t);
                these.push_back(t);
            }
            mts.push_back(make_multitemplate(these));
        }
    }
    // The subtemplates are released separately from the multitemplates built out of them, because
    // the fixture owns both.
    ~Enrolled() {
        for (auto* t : subs) qv_template_delete(t);
        for (auto* t : mts) qv_template_delete(t);
        qv_template_delete(probe);
    }
};

TEST(Algorithm, VerificationFunctionsReportTheChainMatch) {
    // The best score, 450, is subtemplate 1 of multitemplate 1, hence the two indices expected
    // below.
    Enrolled e(Scores{{10, 20}, {30, 450, 5}});
    qv_algorithm_t* a = make_algorithm();
    // The starting value 9 is none of the expected results, so an output that was not written
    // would be noticed.
    int decision = 9, template_index = 9, subtemplate_index = 9;
    qv_alignment_t* alignment = nullptr;
    ASSERT_EQ(QV_RC_OK, qv_algorithm_verify_templates(a, e.mts.data(), 2, e.probe, QV_FAR_20, &decision, &alignment,
                                                      &template_index, &subtemplate_index));
    EXPECT_EQ(1, decision);
    EXPECT_EQ(1, template_index);
    EXPECT_EQ(1, subtemplate_index);
    EXPECT_EQ(5, qv_alignment_get_dx(alignment));  // the scripted alignment of the fourth subtemplate
    qv_alignment_delete(alignment);

    // The alignment and both indices are optional and may be null. The fused score of 411 passes
    // the threshold at QV_FAR_20 but not at this stricter level, so the call succeeds with a
    // decision of 0.
    ASSERT_EQ(QV_RC_OK, qv_algorithm_verify_templates(a, e.mts.data(), 2, e.probe, QV_FAR_1000000, &decision, nullptr,
                                                      nullptr, nullptr));
    EXPECT_EQ(0, decision);

    qv_match_result_t* r = nullptr;
    ASSERT_EQ(QV_RC_OK, qv_algorithm_verify_templates_ex(a, e.mts.data(), 2, e.probe, QV_FAR_20, &r));
    EXPECT_EQ(1u, qv_match_result_get_decision(r));
    // The caller holds the only reference to the result and releases it with a single delete.
    EXPECT_EQ(1u, r->num_refs);
    qv_match_result_delete(r);

    // At level Inf the best similarity: (10 * 450 + 30) / 11 = 411, level score 4 * 256 + 11 * 256 / 100.
    uint16_t score = 0;
    ASSERT_EQ(QV_RC_OK, qv_algorithm_get_similarity_score(a, e.mts.data(), 2, e.probe, &score));
    // The fused 411 lies between the thresholds 400 at level 4 and 500 at level 5. The whole part
    // gives 4 * 256 = 1024, the remaining 11 of 100 gives 28, so the score is 1052.
    EXPECT_EQ(4 * 256 + 11 * 256 / 100, score);

    qv_template_t** enrolled = e.mts.data();
    // In turn: no enrolled templates, no place for the decision, and no algorithm. The decision is
    // the one output that may not be left out.
    EXPECT_EQ(QV_RC_INVALID_PARAMETER,
              qv_algorithm_verify_templates(a, enrolled, 0, e.probe, QV_FAR_1, &decision, nullptr, nullptr, nullptr));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER,
              qv_algorithm_verify_templates(a, enrolled, 2, e.probe, QV_FAR_1, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_algorithm_verify_templates(nullptr, enrolled, 2, e.probe, QV_FAR_1, &decision,
                                                                     nullptr, nullptr, nullptr));
    std::vector<uint8_t> px(32 * 32, 1);
    qv_image_t* image = qv_image_create(32, 32, 500, 500, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    r = qv_match_result_create(2);
    // The probe comes either as a template or as an image. Giving both is refused here, and giving
    // neither is refused in the next call.
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_algorithm_get_match_decision_ex(a, enrolled, 2, e.probe, image, QV_FAR_1, r));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER,
              qv_algorithm_get_match_decision_ex(a, enrolled, 2, nullptr, nullptr, QV_FAR_1, r));
    qv_match_result_delete(r);
    qv_image_delete(image);
    qv_algorithm_delete(a);
}

// A replaced chain match sees every verification; NULL restores the default.
namespace {
// Never reset, so the counts expected below hold for one run of the one test that installs
// custom_match.
uint32_t g_custom_calls = 0;
qv_rc_t custom_match(qv_algorithm_t*, qv_template_t**, uint8_t, const qv_template_t*, const qv_image_t*, qv_far_t,
                     qv_match_result_t* result) {
    ++g_custom_calls;
    // Fills in the result without calling a verifier, so a similarity of 1234 can only have come
    // from here.
    result->decision = 1;
    result->similarity_score = 1234;
    return QV_RC_OK;
}
}  // namespace

TEST(Algorithm, OverrideReplacesEachFunctionOfThePair) {
    Enrolled e(Scores{{10}});
    qv_algorithm_t* a = make_algorithm();
    // A null member stands for the default of that function, so only the chain match is replaced
    // and the raw score function stays as it was.
    const qv_algorithm_override_t only_match = {custom_match, nullptr};
    qv_algorithm_override(a, &only_match);
    EXPECT_EQ(get_default_algorithm_override()->get_raw_similarity_score, a->get_raw_similarity_score);
    uint16_t score = 0;
    ASSERT_EQ(QV_RC_OK, qv_algorithm_get_similarity_score(a, e.mts.data(), 1, e.probe, &score));
    EXPECT_EQ(1234, score);
    EXPECT_EQ(1u, g_custom_calls);
    // No scripted comparison has run: the replacement took the place of the default match instead
    // of being called in addition to it.
    EXPECT_EQ(0u, fxtest::scripted_calls());
    qv_algorithm_override(a, nullptr);
    EXPECT_EQ(get_default_algorithm_override()->get_chain_match, a->get_chain_match);
    ASSERT_EQ(QV_RC_OK, qv_algorithm_get_similarity_score(a, e.mts.data(), 1, e.probe, &score));
    // After the restore the custom count stands still, and the single subtemplate costs one
    // scripted comparison.
    EXPECT_EQ(1u, g_custom_calls);
    EXPECT_EQ(1u, fxtest::scripted_calls());
    qv_algorithm_delete(a);
}

TEST(Algorithm, RawScoresNameTheLaterMultitemplateOnTies) {
    // The first two multitemplates hold the same scores in opposite order and both fuse to (10 *
    // 300 + 100) / 11 = 281. The tie goes to index 1, where the 300 is at subtemplate 1. Had the
    // first one won, both indices would be 0.
    Enrolled e(Scores{{300, 100}, {100, 300}, {50}});
    qv_algorithm_t* a = make_algorithm();
    uint16_t score = 0;
    qv_alignment_t* alignment = nullptr;
    ASSERT_EQ(QV_RC_OK, qv_algorithm_get_raw_similarity_score(a, e.mts.data(), 3, e.probe, &score, &alignment));
    EXPECT_EQ((10 * 300 + 100) / 11, score);
    qv_match_result_t* r = qv_match_result_create(3);
    ASSERT_EQ(QV_RC_OK, qv_algorithm_get_raw_score_ex(a, e.mts.data(), 3, e.probe, r));
    EXPECT_EQ(1u, r->matching_template_index);
    EXPECT_EQ(1u, r->matching_subtemplate_index);
    EXPECT_EQ(1u, r->nbr_of_feature_scores);
    // The feature score is the matching subtemplate's own 300, not the fused 281.
    EXPECT_EQ(300, r->feature_scores[0]);
    EXPECT_TRUE(qv_template_is_copy(r->tmpl, e.probe));
    EXPECT_EQ(qv_alignment_get_dx(alignment), qv_alignment_get_dx(r->alignment));
    qv_match_result_delete(r);
    qv_alignment_delete(alignment);

    // A forced link or model variant that does not exist.
    for (const char* key : {"qv.verifier.force_raw_link", "qv.verifier.force_model_variant"}) {
        // The algorithm has one link and one model, so 5 names neither. The key is cleared before
        // the next round, so that each one is tested on its own.
        qv_session_set_int(qv_algorithm_get_session(a), key, 5);
        EXPECT_EQ(QV_RC_FATAL, qv_algorithm_get_raw_similarity_score(a, e.mts.data(), 3, e.probe, &score, nullptr));
        qv_session_clear_property(qv_algorithm_get_session(a), key);
    }
    qv_algorithm_delete(a);
}

TEST(Algorithm, DecisionFromARawScoreStartsFromReject) {
    fill_linear_table();
    qv_algorithm_t* a = make_algorithm();
    uint32_t decision = 7;
    // Without models there are no thresholds to compare with. The call reports that it is not
    // supported, yet still overwrites the 7 with a reject.
    qv_algorithm_set_vermodels(a, nullptr);
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, qv_algorithm_get_decision_from_raw_similarity_score(a, 900, QV_FAR_10, &decision));
    EXPECT_EQ(0u, decision);
    // With the 360 state off, variant 1 is asked for first; variant 0 stands in for it.
    const qv_vermodel_t* only_primary[] = {&g_primary, nullptr};
    qv_algorithm_set_vermodels(a, only_primary);
    // The threshold at QV_FAR_10 is 300 and must be exceeded: 301 is accepted, 300 is not. Level
    // Inf is no level to decide at, so even 9000 is refused and the decision stays at reject.
    struct {
        uint16_t score;
        qv_far_t level;
        qv_rc_t rc;
        uint32_t decision;
    } cases[] = {
        {301, QV_FAR_10, QV_RC_OK, 1}, {300, QV_FAR_10, QV_RC_OK, 0}, {9000, QV_FAR_Inf, QV_RC_INVALID_PARAMETER, 0}};
    for (const auto& c : cases) {
        // Set back to 7 each time, so that a 0 is known to have been written by the call.
        decision = 7;
        EXPECT_EQ(c.rc, qv_algorithm_get_decision_from_raw_similarity_score(a, c.score, c.level, &decision));
        EXPECT_EQ(c.decision, decision) << c.score;
    }
    qv_algorithm_delete(a);
}

TEST(Algorithm, PlainEnrolledTemplatesNeedTheManagerEnrolment) {
    Enrolled e(Scores{{10}});
    qv_algorithm_t* a = make_algorithm();
    qv_template_t* plain = make_template(77);
    // Mixes a multitemplate with a plain template, which has to be turned into a multitemplate
    // before it can be compared.
    qv_template_t* enrolled[] = {e.mts[0], plain};
    int decision = 3;
    const qv_rc_t rc =
        qv_algorithm_verify_templates(a, enrolled, 2, e.probe, QV_FAR_1, &decision, nullptr, nullptr, nullptr);
    qv_template_t* made = nullptr;
    // What to expect depends on whether this build can create multitemplates, so the test asks by
    // trying it. If it can't, the verification above must have failed with a decision of 0; if it
    // can, its result is not checked.
    if (qv_algorithm_create_multitemplate(a, &plain, 1, &made) == QV_RC_NOT_SUPPORTED) {
        EXPECT_EQ(QV_RC_MEMORY_ALLOCATION_FAILED, rc);
        EXPECT_EQ(0, decision);
    }
    // Whichever way the call went, it must not keep a reference to the caller's multitemplate.
    EXPECT_EQ(1u, qv_template_get_num_refs(e.mts[0]));
    qv_template_delete(made);
    qv_template_delete(plain);
    qv_algorithm_delete(a);
}

TEST(Algorithm, VerificationLeaksNothingWhenAllocationsFail) {
    Enrolled e(Scores{{10, 20}, {30, 450, 5}});
    qv_algorithm_t* a = make_algorithm();
    const long failures = fxtest::for_each_alloc_failure([&] {
        int decision = 0, t = 0, s = 0;
        qv_alignment_t* alignment = nullptr;
        const qv_rc_t rc =
            qv_algorithm_verify_templates(a, e.mts.data(), 2, e.probe, QV_FAR_20, &decision, &alignment, &t, &s);
        // Without an injected failure the full result is required. With one, the call may still
        // succeed, but if it reports an error it must leave a reject and no alignment.
        if (!fxtest::alloc_failed()) {
            EXPECT_EQ(QV_RC_OK, rc);
            EXPECT_EQ(1, decision);
        } else if (rc != QV_RC_OK) {
            EXPECT_EQ(0, decision);
            EXPECT_EQ(nullptr, alignment);
        }
        qv_alignment_delete(alignment);
        uint16_t score = 0;
        // Runs the raw score path under the same failing allocations. Its code and score are not
        // checked; only the alignment has to be released.
        qv_algorithm_get_raw_similarity_score(a, e.mts.data(), 2, e.probe, &score, &alignment);
        qv_alignment_delete(alignment);
    });
    // Makes sure that a good number of allocations really were made to fail; otherwise the checks
    // above would pass without having tested anything.
    EXPECT_GT(failures, 10);
    qv_algorithm_delete(a);
}
