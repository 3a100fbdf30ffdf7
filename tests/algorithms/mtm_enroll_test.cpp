// How a manager takes in templates: the match-matrix road with its islands,
// pruning to the capacity and the byte budget, appending, replacement of the
// oldest or a random subtemplate, and a rewrite that loses nothing when it
// fails.
#include "doubles.h"
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_minutiae_record.h"
#include "qv_mtm_int.h"
#include "qv_multitemplate_enroll.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using fxtest::scripted_chain_verifier;
using Bytes = std::vector<uint8_t>;

// Zero-filled until fill_linear_table runs. g_primary keeps the address, not the values, so Chain4
// can fill the table long after the models are set up.
qv_verifier_thresholds_t g_table;
const qv_ml_feature_model_t g_model[1] = {};
qv_vermodel_t g_primary = {&scripted_chain_verifier, 0, 1, g_model, nullptr, 1, &g_table};
const qv_vermodel_t* g_vermodels[] = {&g_primary, nullptr};

// Entry l of a row is l * 100, so the 28 entries run from 0 to 2700 and rise strictly. The
// scripted score 3000 lies above the whole row, while 10 falls between the first two entries,
// which keeps "accepted" and "no match" far apart in the tests below.
void fill_linear_table() {
    for (auto& row : g_table)
        for (uint32_t l = 0; l < 28; ++l) row[l] = uint16_t(l * 100);
}

// Spectral templates carry no minutiae, so they add no coverage points.
qv_template_t* spectral(uint32_t seed, uint32_t size = 40) {
    std::vector<uint8_t> data(size);
    // An odd factor on the seed makes the first byte differ between any two seeds below 256. The
    // term i >> 8 stops the pattern from repeating after 256 bytes: with size 300, byte 256 is one
    // more than byte 0 instead of equal to it.
    for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(seed * 53 + i * 7 + (i >> 8));
    return qv_template_create(QV_TEMPLATE_QV_SPECTRAL, data.data(), size);
}

// One link that takes spectral templates on both sides, with the scripted verifier in both
// verifier places, so match results come from the script table and not from the template bytes.
// The caller must delete the chain; Chain4 does so in its destructor.
qv_algorithm_chain_t* make_chain() {
    qv_algorithm_chain_t* c = qv_algorithm_chain_create();
    qv_algorithm_chain_append_link(
        c, qv_algorithm_link_create(nullptr, QV_TEMPLATE_QV_SPECTRAL, QV_TEMPLATE_QV_SPECTRAL, nullptr,
                                    &scripted_chain_verifier, &scripted_chain_verifier, 0, 0));
    return c;
}

// The encoding serves as a fingerprint of the container: tests take it before and after a call to
// show that nothing changed. The bytes are copied out, so the result stays usable after the
// encoded template is deleted and after the manager changes.
Bytes container_bytes(const qv_multitemplate_t* mt) {
    qv_template_t* t = nullptr;
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_encode(mt, &t));
    Bytes b(qv_template_get_data(t), qv_template_get_data(t) + qv_template_get_data_size(t));
    qv_template_delete(t);
    return b;
}

// The instances' templates in container order.
std::vector<const qv_template_t*> stored(const qv_multitemplate_manager_t* m) {
    // The pointers are borrowed from the container, so nobody deletes them, and they must not be
    // used after the manager is changed or deleted. Tests compare them with the pointers they
    // passed in, which works because the container holds the very same template objects.
    std::vector<const qv_template_t*> out;
    for (const qv_multitemplate_instance_t* in = m->multitemplate->instances; in; in = in->next)
        out.push_back(in->tmpl);
    return out;
}

uint8_t island_of(const qv_multitemplate_manager_t* m, const qv_template_t* t) {
    // Returns 254 when no alignment comes back, that is, when the manager does not hold this
    // template object. The value differs from 255, which a stored instance without placement
    // reports, so a failed expectation tells the two cases apart.
    uint8_t island = 0;
    qv_alignment_t* a = qv_multitemplate_manager_get_subtemplate_alignment(m, t, &island);
    qv_alignment_delete(a);
    return a ? island : 254;
}

// A manager holding these templates with these placement flags.
qv_multitemplate_manager_t* manager_with(uint8_t max, const std::vector<qv_template_t*>& subs,
                                         const std::vector<uint8_t>& flags, std::vector<uint32_t>* tags = nullptr) {
    // Writes straight into the container and so goes past the capacity check: manager_with(2, ...)
    // can hold three templates, which the replacement test needs. Templates beyond the end of
    // flags get flag 0, and all are put in island 0 with no alignment given. Tags are returned in
    // the order of subs, so an index into subs is also an index into tags.
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(max);
    for (size_t i = 0; i < subs.size(); ++i) {
        uint32_t tag = 0;
        EXPECT_EQ(QV_RC_OK, qv_multitemplate_add_instance_no_tag(m->multitemplate, subs[i], &tag));
        EXPECT_EQ(QV_RC_OK, qv::mtm::add_metadata(m->multitemplate, tag, i < flags.size() ? flags[i] : 0, nullptr, 0));
        if (tags) tags->push_back(tag);
    }
    return m;
}

TEST(MatrixEnrolment, ByteBudgetKeepsWhatTheEncodingHolds) {
    // The sizes follow from 32 bytes for an encoding without instances plus 323 for each 300-byte
    // template, 23 of them overhead for the instance and its placement. Two templates need 32 +
    // 646 = 678 bytes and three need 1001, so the budgets 1000 and 1001 sit on either side of the
    // limit.
    struct Case {
        uint32_t budget;
        uint8_t max_templates;
        size_t kept;
    } cases[] = {
        {1000, 10, 2},  // 32 + 3 x 323 = 1001 is one byte too many
        {1001, 10, 3},
        {0, 10, 3},  // no budget
        {0, 2, 2},   // capacity alone
    };
    for (const Case& c : cases) {
        std::vector<qv_template_t*> t = {spectral(1, 300), spectral(2, 300), spectral(3, 300)};
        qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(c.max_templates);
        qv_multitemplate_manager_set_max_template_size(m, c.budget);
        std::vector<qv_mtm_template_t*> entries;
        for (qv_template_t* x : t) entries.push_back(qv_mtm_template_create(x));
        // Nine null cells, three rows of three entries, mean that no pair matched, so no two
        // templates can share an island.
        std::vector<qv_match_t*> matrix(9, nullptr);
        // Starts at a value the call would not report, so the later check proves that the call
        // wrote it. Other tests here start changed at 5, 7 or 8 for the same reason.
        uint32_t changed = 9;
        ASSERT_EQ(QV_RC_OK, qv_mtm_enroll_templates_from_match_matrix(m, matrix.data(), entries.data(), 3, 0, &changed))
            << c.budget;
        EXPECT_EQ(1u, changed);
        ASSERT_EQ(c.kept, stored(m).size()) << c.budget;
        // Separate islands of pointless templates: the last island goes first.
        for (size_t i = 0; i < c.kept; ++i) EXPECT_EQ(t[i], stored(m)[i]);
        qv_template_t* encoded = qv_multitemplate_manager_encode(m, 0);
        EXPECT_EQ(32u + 323u * c.kept, qv_template_get_data_size(encoded) - 0u) << c.budget;
        qv_template_delete(encoded);
        // Entries, templates and manager are each given up separately. The templates go before the
        // manager, which is fine because the manager holds its own share of them.
        for (auto* e : entries) qv_mtm_template_delete(e);
        for (auto* x : t) qv_template_delete(x);
        qv_multitemplate_manager_delete(m);
    }
}

// A minutiae record with 255 minutiae, as an outside record may carry.
qv_template_t* iso_with_255_minutiae() {
    auto* ms = static_cast<qv_minutiastruct_t*>(std::calloc(1, sizeof(qv_minutiastruct_t)));
    ms->count = 255;
    ms->rows = 400;
    ms->cols = 300;
    ms->resolution = 197;
    for (int i = 0; i < 255; ++i) ms->minutiae[i] = {int16_t(i), int16_t(i), uint8_t(i), 1, 50, 0};
    uint8_t* record = nullptr;
    EXPECT_EQ(0u, qv_minutiastruct_to_iso19794_2(ms, &record));
    qv_template_t* t = qv_template_create(QV_TEMPLATE_ISO, record, qv_iso19794_2_get_length(record));
    // The template stays in use after this point while the record is freed, so it cannot be
    // pointing into the record. The record came from the converter and is the caller's to release.
    std::free(record);
    std::free(ms);
    return t;
}

TEST(MatrixEnrolment, PointsOfATemplateAreCappedAndTypesWithoutMinutiaeAreRefused) {
    // Elements are initialised from first to last, so the fourth case can already read the bytes
    // of cases[0].tmpl. It takes just the first 40 bytes of that record, whose header still states
    // the full length. The expected 230 + 25 is 255, the largest value a uint8_t count can hold,
    // so one more would wrap to 0.
    struct Case {
        qv_template_t* tmpl;
        qv_rc_t rc;
        uint8_t points;
    } cases[] = {
        {iso_with_255_minutiae(), QV_RC_OK, 230 + 25},
        {spectral(4), QV_RC_OK, 0},
        {qv_template_create(QV_TEMPLATE_QV_TAVRO, reinterpret_cast<const uint8_t*>("abcd"), 4), QV_RC_FATAL, 0},
        // A record whose stated length runs past the template is not read.
        {qv_template_create(QV_TEMPLATE_ISO, qv_template_get_data(cases[0].tmpl), 40), QV_RC_FATAL, 0},
    };
    for (const Case& c : cases) {
        qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(5);
        const Bytes before = container_bytes(m->multitemplate);
        qv_mtm_template_t* e = qv_mtm_template_create(c.tmpl);
        qv_match_t* matrix[1] = {nullptr};
        // The last argument shows that a caller who does not want the changed count may pass null.
        EXPECT_EQ(c.rc, qv_mtm_enroll_templates_from_match_matrix(m, matrix, &e, 1, 0, nullptr));
        // Checked for refused templates too: a refusal must leave the entry with no points, not
        // with a partly read set.
        EXPECT_EQ(c.points, e->nbr_of_points);
        if (c.rc != QV_RC_OK) {
            EXPECT_EQ(before, container_bytes(m->multitemplate));
        }
        qv_mtm_template_delete(e);
        qv_multitemplate_manager_delete(m);
    }
    for (const Case& c : cases) qv_template_delete(c.tmpl);
}

// Four new templates through the entry point: a, b, c linked in a chain by
// accepted rankings, d linked to none.
struct Chain4 {
    std::vector<qv_template_t*> t = {spectral(11), spectral(12), spectral(13), spectral(14)};
    qv_algorithm_chain_t* chain = make_chain();
    Chain4() {
        fill_linear_table();
        // Scripts from an earlier Chain4 name templates that have been deleted, so they are
        // removed before new pairs are entered.
        fxtest::script_clear();
        // k = 0 scripts the pair a, b and k = 1 the pair b, c. Both directions are scripted, with
        // 6 turned into -6 on the way back, so the two results describe the same placement. a and
        // c get no score of their own and can be joined just through b.
        for (int k = 0; k < 2; ++k) {
            fxtest::script_score(t[k], t[k + 1], 3000, 6, 0, 0);
            fxtest::script_score(t[k + 1], t[k], 3000, -6, 0, 0);
        }
    }
    ~Chain4() {
        for (auto* x : t) qv_template_delete(x);
        qv_algorithm_chain_delete(chain);
    }
};

TEST(MatrixEnrolment, IslandsFromRankingsAndTheFlagsOfTheCall) {
    // In every row the three counts describe the same four templates. With
    // QV_MTM_ENROLL_PREVENT_MULTIPLE_FINGERS d is stored but marked unenrolled, so 3 + 1 still
    // makes 4 instances.
    struct Case {
        uint32_t flags;
        uint8_t enrolled, unenrolled, locked;
    } cases[] = {
        {0, 4, 0, 0},
        {QV_MTM_ENROLL_PREVENT_MULTIPLE_FINGERS, 3, 1, 0},  // only the first island stays enrolled
        {QV_MTM_ENROLL_LOCK_NEW, 4, 0, 4},
    };
    for (const Case& c : cases) {
        Chain4 s;
        qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(10);
        uint32_t changed = 7;
        ASSERT_EQ(QV_RC_OK, qv_multitemplate_manager_enroll_templates(m, s.chain, s.t.data(), 4, nullptr, c.flags,
                                                                      &changed, g_vermodels));
        EXPECT_EQ(1u, changed);
        EXPECT_EQ(c.enrolled, qv_multitemplate_manager_get_nbr_of_templates(m)) << c.flags;
        EXPECT_EQ(c.unenrolled, qv_multitemplate_manager_get_nbr_of_unenrolled_templates(m)) << c.flags;
        EXPECT_EQ(c.locked, qv_mtm_get_nbr_of_templates_flag(m->multitemplate, QV_MTM_FLAG_LOCKED));
        // The chained three form island 0 and the lone d forms island 1. The indexes are the same
        // for all rows, because an unenrolled template keeps its placement and can still be looked
        // up.
        EXPECT_EQ(0, island_of(m, s.t[0]));
        EXPECT_EQ(0, island_of(m, s.t[1]));
        EXPECT_EQ(0, island_of(m, s.t[2]));
        EXPECT_EQ(1, island_of(m, s.t[3]));
        qv_multitemplate_manager_delete(m);
    }
}

TEST(MatrixEnrolment, StoredIslandsSurviveAReEnrolment) {
    Chain4 s;
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(10);
    ASSERT_EQ(QV_RC_OK,
              qv_multitemplate_manager_enroll_templates(m, s.chain, s.t.data(), 4, nullptr, 0, nullptr, g_vermodels));
    // c is at the far end of the chain, so its placement depends on both links and is the one most
    // likely to shift if the islands were rebuilt differently.
    qv_alignment_t* before = qv_multitemplate_manager_get_subtemplate_alignment(m, s.t[2], nullptr);
    // A new template that matches none: the stored ones are linked as they were.
    qv_template_t* e = spectral(15);
    fxtest::script_score(s.t[0], e, 10);
    uint32_t changed = 0;
    ASSERT_EQ(QV_RC_OK,
              qv_multitemplate_manager_enroll_templates(m, s.chain, &e, 1, nullptr, 0, &changed, g_vermodels));
    EXPECT_EQ(1u, changed);
    EXPECT_EQ(5, qv_multitemplate_manager_get_nbr_of_templates(m));
    EXPECT_EQ(0, island_of(m, s.t[2]));
    EXPECT_EQ(1, island_of(m, s.t[3]));
    // The newcomer gets the next free index rather than pushing d out of island 1, though both
    // islands hold a single template.
    EXPECT_EQ(2, island_of(m, e));
    qv_alignment_t* after = qv_multitemplate_manager_get_subtemplate_alignment(m, s.t[2], nullptr);
    EXPECT_EQ(qv_alignment_get_dx(before), qv_alignment_get_dx(after));
    // Equal alignments alone would also pass if both had been reset to the identity. A nonzero dx
    // rules that out.
    EXPECT_NE(0, qv_alignment_get_dx(after));
    qv_alignment_delete(before);
    qv_alignment_delete(after);
    qv_template_delete(e);
    qv_multitemplate_manager_delete(m);
}

TEST(ManagerEnrolment, ReplacementDropsTheOldestUnlockedOrTheMatchedOne) {
    constexpr uint8_t L = QV_MTM_FLAG_LOCKED;
    // With three stored and one new template, max 3 is exceeded by one, so one stored template
    // must go. If index 0 is locked, the oldest unlocked one is index 1, which leaves 0, 2 and the
    // new one. With max 4 all four fit and nothing is dropped.
    struct Case {
        int fast;
        uint8_t max;
        std::vector<uint8_t> flags;
        int matched;  // stored index whose tag is the matching tag, -1 none
        qv_rc_t rc;
        std::vector<int> left;  // stored indexes kept, then -1 for the new template
    } cases[] = {
        {3, 3, {0, 0, 0}, -1, QV_RC_OK, {1, 2, -1}},   {4, 3, {0, 0, 0}, 1, QV_RC_OK, {0, 2, -1}},
        {3, 3, {0, 0, 0}, 1, QV_RC_OK, {1, 2, -1}},  // the matched one only counts with 4
        {3, 3, {L, 0, 0}, -1, QV_RC_OK, {0, 2, -1}},   {3, 4, {0, 0, 0}, -1, QV_RC_OK, {0, 1, 2, -1}},
        {3, 2, {L, L, L}, -1, QV_RC_FATAL, {0, 1, 2}},  // only locked ones over the limit
    };
    for (const Case& c : cases) {
        std::vector<qv_template_t*> subs = {spectral(1), spectral(2), spectral(3)};
        std::vector<uint32_t> tags;
        qv_multitemplate_manager_t* m = manager_with(c.max, subs, c.flags, &tags);
        if (c.matched >= 0) qv_mtm_set_matching_tag(m, tags[c.matched]);
        qv_session_t* session = qv_session_create();
        qv_session_set_int(session, "qv.dynupdate.fast", c.fast);
        qv_template_t* fresh = spectral(9);
        const Bytes before = container_bytes(m->multitemplate);
        uint32_t changed = 5;
        // No chain and no models are passed: replacement goes by age, lock and matching tag, so it
        // needs no matching.
        EXPECT_EQ(c.rc, qv_multitemplate_manager_enroll_templates(m, nullptr, &fresh, 1, session, 0, &changed, nullptr))
            << c.fast << " " << int(c.max);
        std::vector<const qv_template_t*> want;
        for (int i : c.left) want.push_back(i < 0 ? fresh : subs[i]);
        EXPECT_EQ(want, stored(m)) << c.fast << " " << int(c.max);
        if (c.rc != QV_RC_OK) {
            EXPECT_EQ(before, container_bytes(m->multitemplate));
            EXPECT_EQ(0u, changed);
        } else {
            EXPECT_EQ(1u, changed);
        }
        // Holds for setting 4 as well as 3, and also after the refused call. The preference for
        // the matched template therefore does not show in this pointer.
        EXPECT_EQ(&qv::mtm::pick_first_template, m->pick_template);
        qv_template_delete(fresh);
        for (auto* x : subs) qv_template_delete(x);
        qv_session_delete(session);
        qv_multitemplate_manager_delete(m);
    }
}

TEST(ManagerEnrolment, RandomStrategyStaysAndPicksReproducibly) {
    std::vector<uint32_t> dropped;
    for (int run = 0; run < 2; ++run) {
        std::vector<qv_template_t*> subs = {spectral(1), spectral(2), spectral(3)};
        qv_multitemplate_manager_t* m = manager_with(3, subs, {0, 0, 0});
        qv_session_t* session = qv_session_create();
        qv_session_set_int(session, "qv.dynupdate.fast", 2);
        qv_template_t* a = spectral(20);
        ASSERT_EQ(QV_RC_OK, qv_multitemplate_manager_enroll_templates(m, nullptr, &a, 1, session, 0, nullptr, nullptr));
        EXPECT_EQ(&qv::mtm::pick_random_template, m->pick_template);
        // Later calls keep the strategy without the setting.
        qv_template_t* b = spectral(21);
        ASSERT_EQ(QV_RC_OK, qv_multitemplate_manager_enroll_templates(m, nullptr, &b, 1, nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(&qv::mtm::pick_random_template, m->pick_template);
        EXPECT_EQ(3u, stored(m).size());
        // Bit i is set while subs[i] is still stored, so 5 (binary 101) would mean that the first
        // and third survived. The mask can be compared between runs, whereas the template pointers
        // differ from run to run. Each run starts with a new manager, hence with the same random
        // state, and must end with the same mask.
        uint32_t mask = 0;
        for (const qv_template_t* t : stored(m))
            for (int i = 0; i < 3; ++i)
                if (t == subs[i]) mask |= 1u << i;
        dropped.push_back(mask);
        qv_template_delete(a);
        qv_template_delete(b);
        for (auto* x : subs) qv_template_delete(x);
        qv_session_delete(session);
        qv_multitemplate_manager_delete(m);
    }
    EXPECT_EQ(dropped[0], dropped[1]);
}

TEST(ManagerEnrolment, AppendingStopsAtCapacityAndBudget) {
    // A full manager is no error: the first row returns QV_RC_OK with nothing changed. An error
    // comes when the limit is already exceeded or when the container would end up empty, as in the
    // last row, which has neither stored nor new templates.
    struct Case {
        uint8_t max, stored, fresh;
        uint32_t limit;
        qv_rc_t rc;
        uint8_t instances;
        uint32_t changed;
    } cases[] = {
        {3, 3, 1, 0, QV_RC_OK, 3, 0},         {5, 1, 2, 0, QV_RC_OK, 3, 1},
        {5, 1, 2, 150, QV_RC_CAPACITY, 1, 0},  // the stored one alone is over the limit
        {5, 0, 1, 40, QV_RC_CAPACITY, 0, 0},   // the first one does not fit: empty
        {5, 0, 0, 0, QV_RC_CAPACITY, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<qv_template_t*> subs, fresh;
        for (int i = 0; i < c.stored; ++i) subs.push_back(spectral(i, 200));
        for (int i = 0; i < c.fresh; ++i) fresh.push_back(spectral(50 + i, 40));
        qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(c.max);
        for (qv_template_t* t : subs)
            ASSERT_EQ(QV_RC_OK, qv_multitemplate_add_instance_no_tag(m->multitemplate, t, nullptr));
        // Comes after the stored templates were added without placement. Instances that carry
        // island metadata would keep the mode off, so manager_with cannot be used here.
        qv_multitemplate_manager_set_incremental_mode(m);
        qv_multitemplate_manager_set_max_template_size(m, c.limit);
        uint32_t changed = 9;
        EXPECT_EQ(c.rc, qv_multitemplate_manager_enroll_templates(m, nullptr, fresh.data(), c.fresh, nullptr, 0,
                                                                  &changed, nullptr));
        EXPECT_EQ(c.instances, qv_multitemplate_get_nbr_of_instances(m->multitemplate));
        EXPECT_EQ(c.changed, changed);
        for (auto* x : subs) qv_template_delete(x);
        for (auto* x : fresh) qv_template_delete(x);
        qv_multitemplate_manager_delete(m);
    }
}

TEST(ManagerEnrolment, LockedManagerIsLeftAlone) {
    Chain4 s;
    qv_multitemplate_manager_t* m = manager_with(3, {s.t[0]}, {0});
    m->allows_further_updates = 0;
    const Bytes before = container_bytes(m->multitemplate);
    uint32_t changed = 8;
    // A manager closed to updates counts as success with nothing changed, not as an error; callers
    // have to look at changed to notice it. A null manager, in contrast, is refused.
    EXPECT_EQ(QV_RC_OK,
              qv_multitemplate_manager_enroll_templates(m, s.chain, &s.t[1], 1, nullptr, 0, &changed, g_vermodels));
    EXPECT_EQ(0u, changed);
    EXPECT_EQ(before, container_bytes(m->multitemplate));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_manager_enroll_templates(nullptr, s.chain, &s.t[1], 1, nullptr,
                                                                                 0, &changed, g_vermodels));
    qv_multitemplate_manager_delete(m);
}

// Every road with every allocation failing in turn: a failure leaves the
// container byte for byte as it was; the clean run gives the full result.
TEST(ManagerEnrolment, FailedUpdateLeavesTheMultitemplateAsItWas) {
    for (int road = 0; road < 2; ++road) {
        // Everything is built anew for each n, since a run that succeeds alters the manager and
        // would spoil the next one. If the call makes 12 allocations, n runs from 1 to 12 with a
        // failure each time, and n = 13 is the clean run that ends the loop.
        for (long n = 1;; ++n) {
            Chain4 s;
            qv_multitemplate_manager_t* m = manager_with(3, {s.t[0], s.t[1], s.t[2]}, {0, 0, 0});
            qv_session_t* session = qv_session_create();
            if (road == 1) qv_session_set_int(session, "qv.dynupdate.fast", 3);
            const Bytes before = container_bytes(m->multitemplate);
            uint32_t changed = 0;
            // Armed right before the call and switched off right after it, so neither the set-up
            // nor the encoding in container_bytes can be hit. The count is read before the
            // switch-off.
            fx_alloc_fail_at(n);
            const qv_rc_t rc =
                qv_multitemplate_manager_enroll_templates(m, s.chain, &s.t[3], 1, session, 0, &changed, g_vermodels);
            const long made = fx_alloc_count();
            fx_alloc_fail_at(0);
            // An OK result with a failed allocation is allowed, but then the outcome must be the
            // full one. There is no third state between untouched and complete.
            if (rc != QV_RC_OK) {
                EXPECT_EQ(before, container_bytes(m->multitemplate)) << road << " " << n;
                EXPECT_EQ(0u, changed);
            } else {
                // The unlinked newcomer is the smallest island; the oldest goes on replacement.
                const std::vector<const qv_template_t*> want =
                    road == 0 ? std::vector<const qv_template_t*>{s.t[0], s.t[1], s.t[2]}
                              : std::vector<const qv_template_t*>{s.t[1], s.t[2], s.t[3]};
                EXPECT_EQ(want, stored(m)) << road << " " << n;
            }
            qv_session_delete(session);
            qv_multitemplate_manager_delete(m);
            if (made < n) {
                EXPECT_EQ(QV_RC_OK, rc);
                break;
            }
        }
    }
}

TEST(Pruning, CoverageOfFarApartPointsIsCountedExactly) {
    // Points at the ends of the coordinate range: a dense grid would need
    // millions of cells.
    qv_mtm_point_t far_a[2] = {{-32768, -32768, 0}, {32767, 32767, 0}};
    qv_mtm_point_t far_b[3] = {{-32768, -32768, 0}, {0, 0, 0}, {100, 100, 0}};
    qv_mtm_point_t near_c[1] = {{5, 5, 0}};
    // The entries and their point arrays live on the stack, so they must not go through
    // qv_mtm_template_delete.
    qv_mtm_template_t e[3] = {};
    e[0].points = far_a, e[0].nbr_of_points = 2;
    e[1].points = far_b, e[1].nbr_of_points = 3;
    e[2].points = near_c, e[2].nbr_of_points = 1;
    qv_mtm_template_t* cand[3] = {&e[0], &e[1], &e[2]};
    // State 4 with locked left at zero makes an entry droppable; an entry in state 5 or a locked
    // one would be passed over.
    for (auto& x : e) x.state = 4, x.island = 0;
    // An island entry is the island index followed by its number of templates, here island 0 with
    // three.
    qv_mtm_island_entry_t islands[1] = {{0, 3}};
    // Without a: cells {-32768, 0, 100}; without b: {-32768, 32767, 0 (a 5 shares it)};
    // without c: {-32768, 32767, 0, 100} covers most, so c goes.
    EXPECT_EQ(&e[2], qv::mtm::find_least_contributing_template(nullptr, islands, 1, cand, 3));
}

}  // namespace
