// The algorithm object: creation and settings, extraction link by link,
// verification through the replaceable chain-match function, and the
// multitemplate operations through the manager.
#include "fx_alloc.h"
#include "qv_algorithm.h"
#include "qv_generic_template.h"
#include "qv_multitemplate_manager.h"
#include "qv_multitemplate_verify.h"
#include "qv_session_keys.h"
#include "qv_template_convert.h"
#include "qv_verifier_decision_int.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

// Enrolment into a manager lives with the manager's enrolment and pruning
// code; until that is linked in, multitemplates cannot be built here.
extern "C" qv_rc_t qv_multitemplate_manager_enroll_templates(qv_multitemplate_manager_t* manager,
                                                             qv_algorithm_chain_t* chain, qv_template_t** templates,
                                                             uint8_t count, qv_session_t* session, uint32_t flags,
                                                             uint32_t* changed, const qv_vermodel_t** vermodels)
    __attribute__((weak));

// The two checks pin refcount to the start of the object and destroy to its very end with no
// padding after it. A field added before the first or after the second stops the build.
static_assert(offsetof(qv_algorithm_t, refcount) == 0);
static_assert(offsetof(qv_algorithm_t, destroy) + sizeof(void*) == sizeof(qv_algorithm_t));

namespace {

constexpr const char* kSensorType = QV_KEY_SENSOR_TYPE;
constexpr const char* kSensorSize = QV_KEY_SENSOR_SIZE;
constexpr const char* k360 = QV_KEY_360;
constexpr const char* kFullSearch = QV_KEY_EHM_SPECTRAL_FULLSEARCH;
constexpr const char* kHrRange = QV_KEY_EHM_SPECTRAL_INCREASE_HR_SEARCH_RANGE;
// Indexed by feature id, in the same order as feature_state and feature_mutable: 0 is k360, 1 is
// kFullSearch and 2 is kHrRange. Reordering the entries would store one feature's state under
// another's session key.
constexpr const char* kFeatureKeys[QV_ALGORITHM_NBR_OF_FEATURES] = {k360, kFullSearch, kHrRange};
constexpr uint32_t kMultitemplateType = QV_TEMPLATE_QV_MULTIPLE;

// Undoes what creation did. The chain goes first, while the session still exists, and the
// algorithm's own session reference goes last. The local copy of the session pointer is used for
// all the steps in between.
void delete_algorithm(qv_algorithm_t* algorithm) {
    qv_algorithm_chain_delete(algorithm->chain);
    qv_session_t* session = algorithm->session;
    // The session may belong to the caller and outlive the algorithm, so the settings written at
    // creation are taken out again. Removing the context afterwards frees the slot, which lets
    // another algorithm be created on the same session.
    for (const char* key : {kSensorSize, kSensorType, kFullSearch, kHrRange, k360})
        qv_session_clear_property(session, key);
    qv_session_remove_context(session, QV_SESSION_CONTEXT_ALGORITHM);
    qv_session_delete(session);
    fx_free(algorithm);
}

qv_rc_t enroll(qv_multitemplate_manager_t* manager, qv_algorithm_t* a, qv_template_t** templates, uint8_t count,
               uint32_t flags, uint32_t* changed) {
    // The enrolment function is a weak symbol, so its address is null when nothing defines it.
    // This test has to come before the call, which would otherwise jump to address zero.
    if (!qv_multitemplate_manager_enroll_templates) return QV_RC_NOT_SUPPORTED;
    return qv_multitemplate_manager_enroll_templates(manager, a->chain, templates, count, a->session, flags, changed,
                                                     a->vermodels);
}

// One multitemplate per enrolled template: a multitemplate as it is, any
// other template wrapped into one of its own. The array is released with
// delete_multitemplates.
qv_rc_t create_enrolled_multitemplates(qv_algorithm_t* a, qv_template_t** enrolled, uint8_t count,
                                       qv_template_t*** mts) {
    // Zeroed and sized for one pointer per enrolled template, so out[i] always matches enrolled[i]
    // and a match index found in this array is also valid for the caller's array.
    auto** out = static_cast<qv_template_t**>(fx_calloc(count, sizeof(qv_template_t*)));
    if (!out) return QV_RC_MEMORY_ALLOCATION_FAILED;
    for (uint32_t i = 0; i < count; ++i) {
        if (qv_template_get_type(enrolled[i]) == kMultitemplateType) {
            // Takes a reference instead of borrowing the pointer. Each entry then owns exactly one
            // reference, and delete_multitemplates can release retained and newly built entries
            // alike.
            out[i] = qv_template_retain(enrolled[i]);
            continue;
        }
        // Wraps a single template by enrolling it into a multitemplate of its own. Any failure
        // here is reported as a failed allocation, whatever code the creation returned.
        if (qv_algorithm_create_multitemplate(a, &enrolled[i], 1, &out[i]) != QV_RC_OK || !out[i]) {
            // Releases the entries before i. Entry i needs no release, because
            // create_multitemplate clears its output first and fills it only on success.
            for (uint32_t k = 0; k < i; ++k) qv_template_delete(out[k]);
            fx_free(out);
            return QV_RC_MEMORY_ALLOCATION_FAILED;
        }
    }
    *mts = out;
    return QV_RC_OK;
}

// The count must be the one the array was built with. Multitemplates that were passed in by the
// caller survive, since only the extra reference is dropped.
void delete_multitemplates(qv_template_t** mts, uint8_t count) {
    for (uint32_t i = 0; i < count; ++i) qv_template_delete(mts[i]);
    fx_free(mts);
}

qv_rc_t default_get_chain_match(qv_algorithm_t* a, qv_template_t** enrolled, uint8_t count,
                                const qv_template_t* probe_template, const qv_image_t* probe_image, qv_far_t level,
                                qv_match_result_t* result) {
    // Comparing the two null tests demands exactly one form of probe: with both given the sides
    // are true and true, with neither false and false, and both cases are rejected.
    if (!a || !enrolled || count == 0 || (probe_template != nullptr) == (probe_image != nullptr) || !result)
        return QV_RC_INVALID_PARAMETER;
    qv_template_t** mts = nullptr;
    qv_rc_t rc = create_enrolled_multitemplates(a, enrolled, count, &mts);
    if (rc != QV_RC_OK) return rc;
    rc = qv_multitemplate_verify_chain(mts, count, a->chain, a->session, const_cast<qv_template_t*>(probe_template),
                                       const_cast<qv_image_t*>(probe_image), level, result, a->vermodels);
    // Runs whether or not the verification succeeded, so the temporary wrappers never outlive this
    // call.
    delete_multitemplates(mts, count);
    return rc;
}

// Scores the probe against each enrolled template at one link of the chain and keeps the best
// score in result. Unlike the chain match it takes no probe image and does not walk through the
// links.
qv_rc_t default_get_raw_similarity_score(qv_algorithm_t* a, qv_template_t** enrolled, uint8_t count,
                                         const qv_template_t* probe, qv_match_result_t* result) {
    if (!a || !enrolled || count == 0 || !probe || !result) return QV_RC_INVALID_PARAMETER;
    qv_template_t** mts = nullptr;
    qv_rc_t rc = create_enrolled_multitemplates(a, enrolled, count, &mts);
    if (rc != QV_RC_OK) return rc;
    const int links = static_cast<int>(qv_algorithm_get_nbr_of_links(a));
    // The last link is the default: with three links, at is 2. An empty chain gives -1, for which
    // qv_algorithm_get_link_at_index returns NULL, and the call ends in QV_RC_FATAL below.
    const int at = qv_session_get_int(a->session, QV_KEY_VERIFIER_FORCE_RAW_LINK, links - 1);
    const int variant = qv_session_get_int(a->session, QV_KEY_VERIFIER_FORCE_MODEL_VARIANT, 0);
    const qv_algorithm_link_t* link = qv_algorithm_get_link_at_index(a, at);
    const qv_verifierI* verifier = link ? link->combined_feature_score_verifier : nullptr;
    // The range test must precede the cast to 16 bits, since a forced variant of 65536 would
    // otherwise turn into 0 and pick a different model.
    const qv_vermodel_t* vermodel =
        verifier && variant >= 0 && variant <= 0xFFFF
            ? qv_verifierI_get_vermodel(a->vermodels, verifier, static_cast<uint16_t>(variant))
            : nullptr;
    // Sets the code instead of returning, so that the loop is skipped but the multitemplates are
    // still released at the end.
    if (!vermodel) rc = QV_RC_FATAL;
    for (uint32_t i = 0; i < count && rc == QV_RC_OK; ++i) {
        // Layout as read below: word 0 is the raw score, word 2 the number of feature scores, and
        // the scores start at word 3. With word 2 equal to 4, words 3 to 6 are copied, which is 8
        // bytes.
        uint16_t record[QV_MTM_SCORE_RECORD_WORDS] = {};
        qv_alignment_t* alignment = nullptr;
        uint32_t index = 0;
        rc = qv_multitemplate_verify_template(mts[i], verifier, a->session, probe, QV_FAR_1, record, nullptr,
                                              &alignment, &index, vermodel);
        if (rc != QV_RC_OK) break;
        // The score already in result is the bar to reach, and a tie goes to the later template.
        // Starting from 0, scores of 40, 55 and 55 leave index 2 in the result.
        if (record[0] >= result->raw_score) {
            // The copy is made before anything in result is released, so a failed allocation
            // leaves the previous best match whole. The result owns its template, and the caller's
            // probe stays untouched.
            qv_template_t* copy = qv_template_copy(probe);
            if (!copy) {
                qv_alignment_delete(alignment);
                rc = QV_RC_MEMORY_ALLOCATION_FAILED;
                break;
            }
            qv_template_delete(result->tmpl);
            result->tmpl = copy;
            qv_alignment_delete(result->alignment);
            // Ownership of the alignment moves to the result here. In the other branch nobody
            // takes it, so it is deleted there.
            result->alignment = alignment;
            result->raw_score = record[0];
            result->nbr_of_feature_scores = record[2];
            std::memcpy(result->feature_scores, record + 3, record[2] * sizeof(uint16_t));
            result->matching_template_index = i;
            result->matching_subtemplate_index = index;
        } else {
            qv_alignment_delete(alignment);
        }
    }
    delete_multitemplates(mts, count);
    return rc;
}

// Supplies the functions at creation and the fallback in qv_algorithm_override, so both places
// agree on what the default is.
const qv_algorithm_override_t kDefaultOverride = {default_get_chain_match, default_get_raw_similarity_score};

// The ids are used as array indexes during creation, so each must be below
// QV_ALGORITHM_NBR_OF_FEATURES. An empty list may come with a NULL pointer; a negative count is
// rejected.
bool valid_ids(const uint32_t* ids, int n) {
    if (n < 0 || (n > 0 && !ids)) return false;
    for (int i = 0; i < n; ++i)
        if (ids[i] >= QV_ALGORITHM_NBR_OF_FEATURES) return false;
    return true;
}

// Whether a link after this one extracts something.
bool later_link_extracts(const qv_algorithm_link_t* link) {
    // Starts at the next link, so the extractor of the link passed in does not count. For the last
    // link the answer is false.
    for (const qv_algorithm_link_t* l = link->next; l; l = l->next)
        if (l->extractor) return true;
    return false;
}

// A new match result for count templates, or NULL.
qv_match_result_t* new_result(uint8_t count) { return qv_match_result_create(count); }

}  // namespace

extern "C" {

// Lets a replacement function call the default one. The pair is static and must not be freed.
const qv_algorithm_override_t* get_default_algorithm_override(void) { return &kDefaultOverride; }

// Builds the algorithm and binds it to a session, which is the caller's or a new one when session
// is NULL. On success the algorithm owns the chain and holds its own session reference. On failure
// it returns NULL and gives back everything it took.
qv_algorithm_t* qv_algorithm_create(qv_session_t* session, qv_algorithm_chain_t* chain, uint32_t template_type,
                                    uint32_t sensor_type, uint32_t sensor_size, const uint32_t* features,
                                    int nbr_of_features, const uint32_t* mutable_features, int nbr_of_mutable_features,
                                    const qv_algorithm_config_t* config) {
    if (!chain || !config || !valid_ids(features, nbr_of_features) ||
        !valid_ids(mutable_features, nbr_of_mutable_features))
        return nullptr;
    // Holds the creation reference of a session made here and stays NULL for a caller's session.
    // Every exit passes it to qv_session_delete, so the caller's reference is never dropped by
    // mistake.
    qv_session_t* made = nullptr;
    if (!session) {
        made = session = qv_session_create();
        if (!session) return nullptr;
    }
    // A session carries at most one algorithm. Two of them would overwrite each other's sensor and
    // feature settings, which are stored under the same keys.
    if (qv_session_get_context(session, QV_SESSION_CONTEXT_ALGORITHM)) {
        qv_session_delete(made);
        return nullptr;
    }
    auto* a = static_cast<qv_algorithm_t*>(fx_calloc(1, sizeof(qv_algorithm_t)));
    if (!a) {
        qv_session_delete(made);
        return nullptr;
    }
    qv_session_set_context(session, a, QV_SESSION_CONTEXT_ALGORITHM, nullptr);
    // Reading the context back is how a failed store is noticed. At this point the algorithm holds
    // no session reference yet, so plain fx_free is enough.
    if (qv_session_get_context(session, QV_SESSION_CONTEXT_ALGORITHM) != a) {
        fx_free(a);
        qv_session_delete(made);
        return nullptr;
    }
    a->refcount = 1;
    a->session = qv_session_retain(session);
    a->template_type = template_type;
    a->sensor_type = sensor_type;
    a->sensor_size = sensor_size;
    // The block was zeroed, so features that are not listed start at 0. State and mutability are
    // independent: features {0} with mutable features {1} gives states 1, 0, 0 and mutable flags
    // 0, 1, 0, so feature 0 is on and cannot be changed later.
    for (int i = 0; i < nbr_of_features; ++i) a->feature_state[features[i]] = 1;
    for (int i = 0; i < nbr_of_mutable_features; ++i) a->feature_mutable[mutable_features[i]] = 1;
    // The settings are copied into the algorithm, so the caller's struct may go away after this
    // call.
    std::memcpy(&a->config, config, sizeof a->config);
    a->get_chain_match = kDefaultOverride.get_chain_match;
    a->get_raw_similarity_score = kDefaultOverride.get_raw_similarity_score;
    a->destroy = delete_algorithm;
    bool stored = qv_session_set_int(session, kSensorType, static_cast<int>(sensor_type)) == QV_RC_OK &&
                  qv_session_set_int(session, kSensorSize, static_cast<int>(sensor_size)) == QV_RC_OK;
    // Writes all three states, including those at 0, so that the session and feature_state agree
    // from the start. After a first failure the remaining writes are skipped.
    for (uint32_t f : {1u, 2u, 0u})
        stored =
            stored && qv_session_set_int(session, kFeatureKeys[f], static_cast<int>(a->feature_state[f])) == QV_RC_OK;
    // Needs the full teardown, since the session already holds the context and perhaps some of the
    // settings. The chain field is still NULL here because it is assigned only after this block.
    if (!stored) {
        // The chain stays the caller's when creation fails.
        delete_algorithm(a);
        qv_session_delete(made);
        return nullptr;
    }
    // Ownership of the chain passes to the algorithm here, after the last step that can fail. From
    // now on the caller must not delete it.
    a->chain = chain;
    // Drops the creation reference of a session made here. The one retained above keeps the
    // session alive until the algorithm is destroyed.
    qv_session_delete(made);
    return a;
}

qv_algorithm_t* qv_algorithm_retain(qv_algorithm_t* algorithm) {
    if (algorithm) ++algorithm->refcount;
    return algorithm;
}

// Only the call that brings the count to zero destroys the object, so each retain needs one
// matching delete. NULL is accepted.
void qv_algorithm_delete(qv_algorithm_t* algorithm) {
    if (algorithm && --algorithm->refcount == 0) algorithm->destroy(algorithm);
}

// Each function falls back by itself: a pair with only get_chain_match set replaces that one and
// puts the default back for the raw score. A NULL pair restores both defaults.
void qv_algorithm_override(qv_algorithm_t* algorithm, const qv_algorithm_override_t* pair) {
    if (!algorithm) return;
    algorithm->get_chain_match =
        pair && pair->get_chain_match ? pair->get_chain_match : kDefaultOverride.get_chain_match;
    algorithm->get_raw_similarity_score = pair && pair->get_raw_similarity_score
                                              ? pair->get_raw_similarity_score
                                              : kDefaultOverride.get_raw_similarity_score;
}

// Always starts from nothing by clearing the output. Anything *out pointed to is not released, so
// the caller must not leave its only reference there.
qv_rc_t qv_algorithm_extract_template(qv_algorithm_t* algorithm, const qv_image_t* image, const qv_finger_t* finger,
                                      qv_template_t** out) {
    if (out) *out = nullptr;
    return qv_algorithm_extract_template_ex(algorithm, image, finger, out);
}

// Here *out is both input and output and must be NULL or a valid template. Each link adds to it,
// so when a later link fails it can still hold what the earlier links extracted, which remains the
// caller's to release.
qv_rc_t qv_algorithm_extract_template_ex(qv_algorithm_t* algorithm, const qv_image_t* image, const qv_finger_t* finger,
                                         qv_template_t** out) {
    if (!algorithm || !out) return QV_RC_INVALID_PARAMETER;
    // Nothing to extract from: fine when a template is already there, never a NULL capture.
    if (!image) return *out ? QV_RC_OK : QV_RC_INVALID_PARAMETER;
    if (!finger) finger = QV_FINGER_ANONYMOUS;
    if (!algorithm->chain || algorithm->chain->nbr_of_links == 0) return QV_RC_FATAL;
    for (const qv_algorithm_link_t* link = algorithm->chain->first; link; link = link->next) {
        const qv_rc_t rc =
            qv_algorithm_helper_extract_link(algorithm->session, link, algorithm->chain, image, finger, out);
        if (rc != QV_RC_OK) return rc;
    }
    return QV_RC_OK;
}

// Runs one link and merges what it extracts into *out. The first links are skipped cheaply when a
// template is passed in that already covers their types.
qv_rc_t qv_algorithm_helper_extract_link(qv_session_t* session, const qv_algorithm_link_t* link,
                                         const qv_algorithm_chain_t*, const qv_image_t* image,
                                         const qv_finger_t* finger, qv_template_t** out) {
    if (!link || !out) return QV_RC_INVALID_PARAMETER;
    if (!image) return QV_RC_OK;
    // A link without an extractor only uses what is already there, so it is accepted once *out
    // holds a template and rejected otherwise.
    if (!link->extractor) return *out ? QV_RC_OK : QV_RC_INVALID_PARAMETER;
    const auto type = static_cast<qv_template_type_t>(link->extract_template_type);
    // A template that already serves this type is kept as it is, which avoids a second extraction
    // when one capture passes through the links again.
    if (*out && qv_template_is_compatible(*out, type)) return QV_RC_OK;

    auto* source = const_cast<qv_image_t*>(image);
    qv_image_t* enhanced = nullptr;
    bool held = false;
    // The preprocessor list ends with NULL, so a list whose first entry is NULL counts as no
    // preprocessing.
    if (link->preprocessors && link->preprocessors[0]) {
        enhanced =
            qv_image_create_mr(qv_image_get_rows(image), qv_image_get_cols(image),
                               qv_image_get_vertical_resolution(image), qv_image_get_horizontal_resolution(image),
                               qv_image_get_pixels(source), qv_image_get_impression_type(image));
        if (!enhanced) return QV_RC_MEMORY_ALLOCATION_FAILED;
        // Each stage reads the output of the stage before it, and its input is deleted right
        // after, so one working image passes from stage to stage. A stage that yields no image
        // ends the loop and the extraction.
        for (const qv_preprocessorI** p = link->preprocessors; *p && enhanced; ++p) {
            qv_image_t* next = nullptr;
            const qv_rc_t rc = (*p)->enhance_image(session, enhanced, &next);
            qv_image_delete(enhanced);
            enhanced = next;
            if (rc != QV_RC_OK) break;
        }
        if (!enhanced) return QV_RC_MEMORY_ALLOCATION_FAILED;
        source = enhanced;
    } else if (qv_image_is_mr_weak(image) && later_link_extracts(link)) {
        // A later link still needs the pixels.
        qv_image_retain(source);
        held = true;
    }
    qv_template_t* tmpl = nullptr;
    const qv_rc_t rc =
        link->extractor->extract_template(session, source, const_cast<qv_finger_t*>(finger), type, &tmpl);
    // Gives back only the extra reference taken above. Without the flag this would drop a
    // reference that belongs to the caller.
    if (held) qv_image_delete(source);
    qv_image_delete(enhanced);
    if (rc != QV_RC_OK) return rc;
    // The merged template replaces both inputs, which are released in either case. When the merge
    // fails, *out becomes NULL, so the caller loses the earlier template instead of keeping a
    // pointer to a deleted one.
    qv_template_t* merged = qv_template_merge(*out, tmpl);
    qv_template_delete(*out);
    qv_template_delete(tmpl);
    *out = merged;
    return merged ? QV_RC_OK : QV_RC_FATAL;
}

namespace {

// Verification of a probe given as a template or as an image (the other is NULL);
// the outputs are cleared first and set only from a match that ran.
qv_rc_t verify_probe(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count, const qv_template_t* probe,
                     const qv_image_t* image, qv_far_t level, int* decision, qv_alignment_t** alignment,
                     int* template_index, int* subtemplate_index, qv_template_t** probe_template) {
    // Rejected arguments return before the outputs are cleared, so after QV_RC_INVALID_PARAMETER
    // the caller must not read them. Only decision is mandatory among the outputs.
    if (!algorithm || !enrolled || !(probe || image) || !decision || count == 0) return QV_RC_INVALID_PARAMETER;
    *decision = 0;
    if (alignment) *alignment = nullptr;
    if (template_index) *template_index = 0;
    if (subtemplate_index) *subtemplate_index = 0;
    if (probe_template) *probe_template = nullptr;
    qv_match_result_t* result = new_result(count);
    if (!result) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // Goes through the function pointer, so a replacement set with qv_algorithm_override also
    // takes effect here.
    const qv_rc_t rc = algorithm->get_chain_match(algorithm, enrolled, count, probe, image, level, result);
    // A success code means that the match ran, not that it matched; the answer is in decision. The
    // indexes are 0 after a failure too, so they mean something only together with the code and
    // the decision.
    if (rc == QV_RC_OK) {
        *decision = static_cast<int>(result->decision);
        // Retained because deleting the result below drops its own references. The caller has to
        // release the alignment, and likewise the probe template.
        if (alignment) *alignment = qv_alignment_retain(result->alignment);
        if (template_index) *template_index = static_cast<int>(result->matching_template_index);
        if (subtemplate_index) *subtemplate_index = static_cast<int>(result->matching_subtemplate_index);
        if (probe_template) *probe_template = qv_template_retain(result->tmpl);
    }
    qv_match_result_delete(result);
    return rc;
}

}  // namespace

qv_rc_t qv_algorithm_verify_templates(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                      const qv_template_t* probe, qv_far_t level, int* decision,
                                      qv_alignment_t** alignment, int* template_index, int* subtemplate_index) {
    if (!probe) return QV_RC_INVALID_PARAMETER;
    return verify_probe(algorithm, enrolled, count, probe, nullptr, level, decision, alignment, template_index,
                        subtemplate_index, nullptr);
}

qv_rc_t qv_algorithm_verify_image(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                  const qv_image_t* probe, qv_far_t level, int* decision, qv_alignment_t** alignment,
                                  int* template_index, int* subtemplate_index, qv_template_t** probe_template) {
    if (!probe) return QV_RC_INVALID_PARAMETER;
    return verify_probe(algorithm, enrolled, count, nullptr, probe, level, decision, alignment, template_index,
                        subtemplate_index, probe_template);
}

// Hands over the whole match result instead of single fields. On success the caller owns it and
// must delete it; in every other case *out is NULL, provided out itself was given.
static qv_rc_t verify_ex(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                         const qv_template_t* probe_template, const qv_image_t* probe_image, qv_far_t level,
                         qv_match_result_t** out) {
    if (out) *out = nullptr;
    if (!algorithm || !enrolled || (!probe_template && !probe_image) || !out || count == 0)
        return QV_RC_INVALID_PARAMETER;
    qv_match_result_t* result = new_result(count);
    if (!result) return QV_RC_MEMORY_ALLOCATION_FAILED;
    const qv_rc_t rc =
        algorithm->get_chain_match(algorithm, enrolled, count, probe_template, probe_image, level, result);
    if (rc == QV_RC_OK) *out = result;
    else qv_match_result_delete(result);
    return rc;
}

qv_rc_t qv_algorithm_verify_templates_ex(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                         const qv_template_t* probe, qv_far_t level, qv_match_result_t** out) {
    return verify_ex(algorithm, enrolled, count, probe, nullptr, level, out);
}

qv_rc_t qv_algorithm_verify_image_ex(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                     const qv_image_t* probe, qv_far_t level, qv_match_result_t** out) {
    return verify_ex(algorithm, enrolled, count, nullptr, probe, level, out);
}

// Works on a result supplied by the caller and checks only the algorithm. All other arguments are
// left to the chain-match function, of which the default demands exactly one of the two probe
// forms.
qv_rc_t qv_algorithm_get_match_decision_ex(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                           const qv_template_t* probe_template, const qv_image_t* probe_image,
                                           qv_far_t level, qv_match_result_t* result) {
    if (!algorithm) return QV_RC_INVALID_PARAMETER;
    return algorithm->get_chain_match(algorithm, enrolled, count, probe_template, probe_image, level, result);
}

// Runs a complete chain match at level QV_FAR_Inf and keeps only the similarity score; the
// decision is thrown away with the result.
qv_rc_t qv_algorithm_get_similarity_score(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                          const qv_template_t* probe, uint16_t* score) {
    if (!algorithm || !enrolled || !probe || !score || count == 0) return QV_RC_INVALID_PARAMETER;
    *score = 0;
    qv_match_result_t* result = new_result(count);
    if (!result) return QV_RC_MEMORY_ALLOCATION_FAILED;
    const qv_rc_t rc = algorithm->get_chain_match(algorithm, enrolled, count, probe, nullptr, QV_FAR_Inf, result);
    if (rc == QV_RC_OK) *score = result->similarity_score;
    qv_match_result_delete(result);
    return rc;
}

// The result is passed on as it is. With the default function, its raw_score must be reached
// before anything is replaced, so reusing a result keeps the best over several calls, while its
// index refers to the call that set it.
qv_rc_t qv_algorithm_get_raw_score_ex(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                      const qv_template_t* probe, qv_match_result_t* result) {
    if (!algorithm) return QV_RC_INVALID_PARAMETER;
    return algorithm->get_raw_similarity_score(algorithm, enrolled, count, probe, result);
}

// Uses a fresh result for each call, so earlier scores have no influence. The alignment is
// retained before that result is deleted and must be released by the caller.
qv_rc_t qv_algorithm_get_raw_similarity_score(qv_algorithm_t* algorithm, qv_template_t** enrolled, uint8_t count,
                                              const qv_template_t* probe, uint16_t* score, qv_alignment_t** alignment) {
    if (!algorithm || !enrolled || !probe || !score || count == 0) return QV_RC_INVALID_PARAMETER;
    *score = 0;
    if (alignment) *alignment = nullptr;
    qv_match_result_t* result = new_result(count);
    if (!result) return QV_RC_MEMORY_ALLOCATION_FAILED;
    const qv_rc_t rc = algorithm->get_raw_similarity_score(algorithm, enrolled, count, probe, result);
    if (rc == QV_RC_OK) {
        *score = result->raw_score;
        if (alignment) *alignment = qv_alignment_retain(result->alignment);
    }
    qv_match_result_delete(result);
    return rc;
}

qv_rc_t qv_algorithm_get_decision_from_raw_similarity_score(qv_algorithm_t* algorithm, uint16_t score, qv_far_t level,
                                                            uint32_t* decision) {
    if (decision) *decision = 0;
    if (!algorithm || !decision) return QV_RC_INVALID_PARAMETER;
    // Variant 0 is looked up when the session's 360 state is on and variant 1 when it is off. If
    // that model is missing, 1 - variant tries the other one, so a list with a single variant
    // still gives a decision.
    const uint16_t variant = qv_session_get_360_state(algorithm->session) ? 0 : 1;
    const qv_verifierI* verifier = qv_algorithm_get_verifier(algorithm);
    const qv_vermodel_t* m = qv_verifierI_get_vermodel(algorithm->vermodels, verifier, variant);
    if (!m) m = qv_verifierI_get_vermodel(algorithm->vermodels, verifier, static_cast<uint16_t>(1 - variant));
    // Without thresholds a score cannot be turned into a decision, so this is reported as not
    // supported and the decision stays 0.
    if (!m || !m->thresholds) return QV_RC_NOT_SUPPORTED;
    return qv_verifier_decision_from_score(algorithm->session, score, 1, level, m->thresholds, decision, nullptr);
}

// Builds a multitemplate through a manager that lives only for this call: configure it, enrol the
// templates, then encode the outcome into *out. An empty set may come with a NULL array.
static qv_rc_t create_multitemplate(qv_algorithm_t* a, qv_template_t** templates, uint8_t count, bool incremental,
                                    qv_template_t** out) {
    if (out) *out = nullptr;
    if (!a || !out || (count > 0 && !templates)) return QV_RC_INVALID_PARAMETER;
    qv_multitemplate_manager_t* manager = qv_multitemplate_manager_create(a->config.max_nbr_of_subtemplates);
    if (!manager) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // The mode, the size limit and the priority are all set before enrolment, so they are in place
    // when the first template is handed in.
    if (incremental) qv_multitemplate_manager_set_incremental_mode(manager);
    qv_multitemplate_manager_set_max_template_size(manager, a->config.max_template_size);
    const qv_mtm_priority_t priority = {static_cast<uint32_t>(a->config.extended_data_type),
                                        a->config.max_nbr_of_subtemplates_with_extended_data};
    qv_rc_t rc = qv_multitemplate_manager_set_template_priority(manager, &priority, 1);
    // Bit 0 asks for the check against several fingers and bit 1 for locking the templates after
    // enrolment, so both settings together give 3.
    const uint32_t flags = (a->config.prevent_enrollment_of_multiple_fingers ? 1u : 0u) |
                           (a->config.lock_templates_after_enroll ? 2u : 0u);
    if (rc == QV_RC_OK) rc = enroll(manager, a, templates, count, flags, nullptr);
    if (rc == QV_RC_OK) {
        *out = qv_multitemplate_manager_encode(manager, a->config.lock_template_from_further_updates);
        if (!*out) rc = QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    // Reached on success and on failure alike, since the steps above record their error in rc
    // instead of returning.
    qv_multitemplate_manager_delete(manager);
    return rc;
}

qv_rc_t qv_algorithm_create_multitemplate(qv_algorithm_t* algorithm, qv_template_t** templates, uint8_t count,
                                          qv_template_t** out) {
    return create_multitemplate(algorithm, templates, count, false, out);
}

qv_rc_t qv_algorithm_create_incr_multitemplate(qv_algorithm_t* algorithm, qv_template_t** templates, uint8_t count,
                                               qv_template_t** out) {
    return create_multitemplate(algorithm, templates, count, true, out);
}

// Adds templates to an existing multitemplate and returns the outcome as a new one. The template
// passed in is const and is not released, so the caller keeps it.
qv_rc_t qv_algorithm_update_multitemplate(qv_algorithm_t* algorithm, const qv_template_t* multitemplate,
                                          qv_template_t** templates, uint8_t count, qv_template_t** out) {
    if (out) *out = nullptr;
    if (!algorithm || !out) return QV_RC_INVALID_PARAMETER;
    qv_multitemplate_manager_t* manager = qv_multitemplate_manager_create_with_template(multitemplate);
    if (!manager) return QV_RC_MEMORY_ALLOCATION_FAILED;
    uint32_t changed = 0;
    // Only the check against several fingers applies to an update; the locking bit that creation
    // may set is left out.
    const uint32_t flags = algorithm->config.prevent_enrollment_of_multiple_fingers ? 1u : 0u;
    qv_rc_t rc = enroll(manager, algorithm, templates, count, flags, &changed);
    // When enrolment changes nothing, the call returns QV_RC_OK with *out still NULL. Callers must
    // test *out and keep their current multitemplate in that case.
    if (rc == QV_RC_OK && changed) {
        *out = qv_multitemplate_manager_encode(manager, 0);
        if (!*out) rc = QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    qv_multitemplate_manager_delete(manager);
    return rc;
}

// Updates a multitemplate from an earlier match. The probe is taken from the result, so the finger
// does not have to be captured again.
qv_rc_t qv_algorithm_update_multitemplate_ex(qv_algorithm_t* algorithm, const qv_template_t* multitemplate,
                                             qv_match_result_t* result, qv_template_t** out) {
    if (out) *out = nullptr;
    if (!algorithm || !result || !out) return QV_RC_INVALID_PARAMETER;
    qv_multitemplate_manager_t* manager = qv_multitemplate_manager_create_with_template(multitemplate);
    if (!manager) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // Completes result->tmpl in place with the types it still lacks. A result without an image is
    // accepted if it already has a template. The template remains the property of the result.
    qv_rc_t rc = qv_algorithm_extract_template_ex(algorithm, result->image, nullptr, &result->tmpl);
    if (rc == QV_RC_OK) {
        // Tells the manager which subtemplate the probe matched, and must come before enrolment to
        // be of use there.
        qv_mtm_set_matching_tag(manager, result->matching_subtemplate_tag);
        // Passes no flags and no change counter, so in contrast to the plain update a successful
        // enrolment is always encoded.
        rc = enroll(manager, algorithm, &result->tmpl, 1, 0, nullptr);
    }
    if (rc == QV_RC_OK) {
        *out = qv_multitemplate_manager_encode(manager, 0);
        if (!*out) rc = QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    qv_multitemplate_manager_delete(manager);
    return rc;
}

uint32_t qv_algorithm_set_feature_state(qv_algorithm_t* algorithm, uint32_t feature, uint32_t state) {
    if (!algorithm || feature >= QV_ALGORITHM_NBR_OF_FEATURES || !algorithm->feature_mutable[feature])
        return QV_RC_NOT_SUPPORTED;
    // The session is written first and the cached state only after that succeeded, so a failed
    // write leaves the algorithm reporting the old state.
    if (qv_session_set_int(algorithm->session, kFeatureKeys[feature], static_cast<int>(state)) != QV_RC_OK)
        return QV_RC_MEMORY_ALLOCATION_FAILED;
    algorithm->feature_state[feature] = state;
    return QV_RC_OK;
}

// An unknown id or a NULL algorithm reads as 0, which cannot be told apart from a feature that is
// off.
uint32_t qv_algorithm_get_feature_state(const qv_algorithm_t* algorithm, uint32_t feature) {
    return algorithm && feature < QV_ALGORITHM_NBR_OF_FEATURES ? algorithm->feature_state[feature] : 0;
}

uint32_t qv_algorithm_feature_is_mutable(const qv_algorithm_t* algorithm, uint32_t feature) {
    return algorithm && feature < QV_ALGORITHM_NBR_OF_FEATURES ? algorithm->feature_mutable[feature] : 0;
}

qv_session_t* qv_algorithm_get_session(const qv_algorithm_t* algorithm) {
    return algorithm ? algorithm->session : nullptr;
}
qv_algorithm_chain_t* qv_algorithm_get_algorithm_chain(const qv_algorithm_t* algorithm) {
    return algorithm ? algorithm->chain : nullptr;
}
uint32_t qv_algorithm_get_template_type(const qv_algorithm_t* algorithm) {
    return algorithm ? algorithm->template_type : 0;
}
uint32_t qv_algorithm_get_sensor_type(const qv_algorithm_t* algorithm) {
    return algorithm ? algorithm->sensor_type : 0;
}
uint32_t qv_algorithm_get_sensor_size(const qv_algorithm_t* algorithm) {
    return algorithm ? algorithm->sensor_size : 0;
}
// Returns the live settings, not a copy. They are read each time a multitemplate is created or
// updated, so changes made through this pointer affect later calls.
qv_algorithm_config_t* qv_algorithm_get_config(qv_algorithm_t* algorithm) {
    return algorithm ? &algorithm->config : nullptr;
}
const qv_vermodel_t** qv_algorithm_get_vermodels(const qv_algorithm_t* algorithm) {
    return algorithm ? algorithm->vermodels : nullptr;
}
const void* qv_algorithm_get_ppmodel(const qv_algorithm_t* algorithm) {
    return algorithm ? algorithm->ppmodel : nullptr;
}
// Stores the pointer only. The array is neither copied nor freed with the algorithm, so it must
// stay valid for as long as the algorithm uses it. Until this is called the list is NULL.
void qv_algorithm_set_vermodels(qv_algorithm_t* algorithm, const qv_vermodel_t** vermodels) {
    if (algorithm) algorithm->vermodels = vermodels;
}
// Kept by pointer in the same way, so the model must outlive the algorithm.
void qv_algorithm_set_ppmodel(qv_algorithm_t* algorithm, const void* ppmodel) {
    if (algorithm) algorithm->ppmodel = ppmodel;
}

uint32_t qv_algorithm_get_nbr_of_links(const qv_algorithm_t* algorithm) {
    return algorithm ? qv_algorithm_chain_get_nbr_of_links(algorithm->chain) : 0;
}

// Walks the list from the first link, which has index 0. The negative test comes before the cast,
// and indexes at or beyond the link count give NULL.
qv_algorithm_link_t* qv_algorithm_get_link_at_index(const qv_algorithm_t* algorithm, int index) {
    if (!algorithm || index < 0 || static_cast<uint32_t>(index) >= qv_algorithm_get_nbr_of_links(algorithm))
        return nullptr;
    qv_algorithm_link_t* link = algorithm->chain->first;
    for (int i = 0; link && i < index; ++i) link = link->next;
    return link;
}

// Takes the verifier from the last link, the same link that the raw score uses by default. A chain
// without links gives NULL.
const qv_verifierI* qv_algorithm_get_verifier(const qv_algorithm_t* algorithm) {
    const qv_algorithm_link_t* last = algorithm ? qv_algorithm_chain_get_last_link(algorithm->chain) : nullptr;
    return last ? last->combined_feature_score_verifier : nullptr;
}

// Returns 0 in every case, also for a NULL algorithm, so the result says nothing about whether the
// value was stored.
uint32_t qv_algorithm_set_slice_rows(qv_algorithm_t* algorithm, uint32_t rows) {
    if (algorithm) qv_session_set_slice_rows_(algorithm->session, static_cast<int>(rows));
    return 0;
}

uint32_t qv_algorithm_get_slice_rows(const qv_algorithm_t* algorithm) {
    return static_cast<uint32_t>(qv_session_get_slice_rows(algorithm ? algorithm->session : nullptr));
}

void qv_algorithm_get_pref_idim(const qv_algorithm_t* algorithm, uint16_t vertical_resolution,
                                uint16_t horizontal_resolution, uint16_t rows, uint16_t cols,
                                uint16_t* out_vertical_resolution, uint16_t* out_horizontal_resolution,
                                uint16_t* out_rows, uint16_t* out_cols) {
    // All four outputs are required; if one is missing, none is written. They are then filled with
    // the input dimensions, which stand as the answer unless the last extractor of the chain has a
    // pref_idim function that changes them.
    if (!out_vertical_resolution || !out_horizontal_resolution || !out_rows || !out_cols) return;
    *out_vertical_resolution = vertical_resolution;
    *out_horizontal_resolution = horizontal_resolution;
    *out_rows = rows;
    *out_cols = cols;
    const qv_extractorI* extractor = algorithm ? qv_algorithm_chain_get_last_extractor(algorithm->chain) : nullptr;
    if (extractor && extractor->pref_idim)
        extractor->pref_idim(algorithm->session, vertical_resolution, horizontal_resolution, rows, cols,
                             out_vertical_resolution, out_horizontal_resolution, out_rows, out_cols);
}

}  // extern "C"
