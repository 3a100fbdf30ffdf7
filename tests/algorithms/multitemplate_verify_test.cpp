// Chain verification against enrolled multitemplates with scripted verifiers:
// the score arithmetic, the rules of accept and reject along a chain, the
// ranking of single templates, the scoring of one multitemplate, and the
// ownership of what the verification holds.
#include "alloc_fail.h"
#include "doubles.h"
#include "fxtest.h"
#include "pinned.h"
#include "qv_algorithm.h"
#include "qv_mtm_int.h"
#include "qv_mtm_verify_int.h"
#include "qv_multitemplate_verify.h"

#include <cstring>
#include <vector>

namespace {

using fxtest::scripted_chain_verifier;
using Scores = std::vector<std::vector<uint16_t>>;

// Every row: level L needs a combined score above L * 100.
qv_verifier_thresholds_t g_table;
// One zeroed entry shared by both verifier models below; the scripted verifier gets its scores
// from the script, so the tests put nothing in here.
const qv_ml_feature_model_t g_model[1] = {};
// Both models point at the same g_table, so a test that rewrites the table changes the thresholds
// of the primary and the high model together.
qv_vermodel_t g_primary = {&scripted_chain_verifier, 0, 1, g_model, nullptr, 1, &g_table};
qv_vermodel_t g_high = {&scripted_chain_verifier, 2, 1, g_model, nullptr, 1, &g_table};
// The lists carry no length and end in a null pointer instead, so a new model has to go in before
// the nullptr.
const qv_vermodel_t* g_plain[] = {&g_primary, nullptr};
const qv_vermodel_t* g_with_high[] = {&g_primary, &g_high, nullptr};

// All rows are made equal, so the number of templates does not influence the threshold and
// expected values can be worked out by hand: 250 lies halfway between levels 2 and 3, which is 2 *
// 256 + 128 = 640. The largest entry is 2700 and fits 16 bits.
void fill_linear_table() {
    for (auto& row : g_table)
        for (uint32_t l = 0; l < 28; ++l) row[l] = uint16_t(l * 100);
}

// Scripts are found by template content, not by pointer, since encoding and extraction produce new
// templates. The seed therefore has to decide the bytes. The term seed >> 8 keeps seeds 256 apart
// from coinciding, because seed * 37 alone would give them the same low byte. All eight bytes
// follow from one base byte, so there are 256 different contents and the seeds used in one scene
// must not share a base.
qv_template_t* make_template(uint32_t seed, qv_template_type_t type = QV_TEMPLATE_ISO) {
    uint8_t data[8];
    for (uint32_t i = 0; i < sizeof data; ++i) data[i] = uint8_t(seed * 37 + i * 11 + (seed >> 8));
    return qv_template_create(type, data, sizeof data);
}

// An encoded multitemplate of these templates in this order; a flags entry
// marks the instance (bit 0: unenrolled). The tags given are returned.
qv_template_t* make_multitemplate(const std::vector<qv_template_t*>& subs, std::vector<uint32_t>* tags = nullptr,
                                  const std::vector<uint8_t>& flags = {}) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(60);
    // The metadata is attached through the tag that adding the instance hands back, so the two
    // calls have to stay in this order. A flags vector shorter than subs leaves the remaining
    // instances enrolled.
    for (size_t i = 0; i < subs.size(); ++i) {
        uint32_t tag = 0;
        EXPECT_EQ(QV_RC_OK, qv_multitemplate_add_instance_no_tag(m->multitemplate, subs[i], &tag));
        EXPECT_EQ(QV_RC_OK, qv::mtm::add_metadata(m->multitemplate, tag, i < flags.size() ? flags[i] : 0, nullptr, 0));
        if (tags) tags->push_back(tag);
    }
    // The encoded template is independent of the manager, which is deleted right after. The caller
    // deletes the returned template, and also still owns the templates in subs.
    qv_template_t* t = qv_multitemplate_manager_encode(m, 0);
    qv_multitemplate_manager_delete(m);
    return t;
}

// What a test wants to vary in one link. The defaults describe a plain link: no limit that these
// tests reach, no shift, no rejects, no flags and no extractor.
struct LinkSpec {
    // Upper limit on the subtemplates compared per multitemplate at this link; a link that limits
    // takes the best of the link before. With the default 255, all 40 subtemplates of the largest
    // scene are compared.
    uint8_t nbr = 255;
    // Whole levels added to the bar for accepting. The field is unsigned and a negative shift is
    // written as a wrapped value, so 0u - 1u lowers the bar by one level, which adds 256 to the
    // reported similarity.
    uint32_t shift = 0;
    // Level that the combined score must exceed at the end of the link for the multitemplate to go
    // on: 5 demands more than 500 with the linear table. 0 leaves the end-of-link reject unused.
    uint32_t reject = 0;
    uint32_t early_level = 0;
    // Number of comparisons needed before an early reject may be taken. 255 marks "not set":
    // make_chain then skips the setter and the link keeps what its creation gave it.
    uint8_t early_min = 255;
    uint16_t flags = 0;
    qv_template_type_t type = QV_TEMPLATE_ISO;
    const qv_extractorI* extractor = nullptr;
};

// Builds the links in the order of the specs, which is the order the chain runs them. The links
// are handed to the chain and not deleted here; callers delete just the chain.
qv_algorithm_chain_t* make_chain(const std::vector<LinkSpec>& specs) {
    qv_algorithm_chain_t* c = qv_algorithm_chain_create();
    for (const LinkSpec& s : specs) {
        qv_algorithm_link_t* l =
            qv_algorithm_link_create(s.extractor, s.type, s.type, nullptr, &scripted_chain_verifier,
                                     &scripted_chain_verifier, s.shift, s.reject);
        qv_algorithm_link_set_nbr_of_subtemplates(l, s.nbr);
        if (s.early_min != 255) qv_algorithm_set_early_reject(l, s.early_level, s.early_min);
        qv_algorithm_link_set_flag(l, s.flags);
        qv_algorithm_chain_append_link(c, l);
    }
    return c;
}

// Enrolled multitemplates whose subtemplates score as scripted against one probe.
struct Scene {
    // Seed 9999 is far from the m * 100 + s seeds of the subtemplates. As a member initializer it
    // runs before the constructor body, which needs the probe to script the scores.
    qv_template_t* probe = make_template(9999);
    // The originals stay alive next to their encoded copies so that a test can still script an
    // error for a single comparison after the scene is built.
    std::vector<std::vector<qv_template_t*>> subs;
    std::vector<qv_template_t*> enrolled;
    // tags[m][s] is the tag given to subtemplate s of multitemplate m, counted over all instances,
    // including unenrolled ones.
    std::vector<std::vector<uint32_t>> tags;

    // Refills the table and clears the scripts, both of which are global. A test that wants a
    // damaged table must therefore damage it after building the scene, and two scenes cannot be in
    // use at once. Where high has an entry for a multitemplate, it needs a score for each of its
    // subtemplates, because both are read with the same index.
    Scene(const std::vector<std::vector<uint16_t>>& primary, const std::vector<std::vector<uint16_t>>& high = {},
          const std::vector<std::vector<uint8_t>>& flags = {}) {
        fill_linear_table();
        fxtest::script_clear();
        for (size_t m = 0; m < primary.size(); ++m) {
            subs.emplace_back();
            for (size_t s = 0; s < primary[m].size(); ++s) {
                // Steps of 100 keep the seeds of different multitemplates apart as long as none
                // has more than 100 subtemplates.
                qv_template_t* t = make_template(uint32_t(m * 100 + s));
                fxtest::script_score(t, probe, primary[m][s]);
                if (m < high.size()) fxtest::script_high_far(t, probe, high[m][s]);
                subs.back().push_back(t);
            }
            tags.emplace_back();
            enrolled.push_back(
                make_multitemplate(subs.back(), &tags.back(), m < flags.size() ? flags[m] : std::vector<uint8_t>{}));
        }
    }
    ~Scene() {
        for (auto& v : subs)
            for (qv_template_t* t : v) qv_template_delete(t);
        for (qv_template_t* t : enrolled) qv_template_delete(t);
        qv_template_delete(probe);
    }
    // Runs the chain with a ready probe template and no image. The level is the plain row index of
    // the table, so tests can use numbers such as 2 or 27; 28 stands for Inf, where nothing is
    // accepted but the best score is still reported.
    qv_rc_t verify(qv_algorithm_chain_t* chain, uint32_t level, qv_match_result_t* result,
                   const qv_vermodel_t** vermodels = g_plain) {
        return qv_multitemplate_verify_chain(enrolled.data(), uint8_t(enrolled.size()), chain, nullptr, probe, nullptr,
                                             qv_far_t(level), result, vermodels);
    }
};

}  // namespace

// The level scale has 256 steps per level and ends at 27 * 256 = 6912. A shift moves a score by
// whole levels and is clamped at both ends: 6000 + 5 * 256 = 7280 becomes 6912, and 512 - 3 * 256
// becomes 0. The value 0xFFFF passes through unchanged whichever way it is shifted.
TEST(ChainScores, ShiftCombineAndPlaceOnTheLevelScale) {
    struct {
        uint16_t score;
        uint32_t shift;
        uint16_t want;
    } shifts[] = {{0xFFFF, 3, 0xFFFF}, {0xFFFF, 0u - 3u, 0xFFFF}, {6000, 5, 6912},
                  {512, 0u - 3u, 0},   {640, 0u - 1u, 384},       {0, 27, 6912},
                  {100, 0, 100}};
    for (const auto& c : shifts) EXPECT_EQ(c.want, score_shift(c.score, c.shift)) << c.score << " " << int32_t(c.shift);

    // Best and second best, weighted by the template count.
    const uint16_t top[QV_MTM_TOP_LIST] = {2000, 900};
    // The best score has weight 10 and the second a weight that grows by one with every nine
    // templates, so the pairs 8 and 9, 17 and 18, 35 and 36 sit on either side of a step. With 8
    // templates the result is 20900 / 11 = 1900, with 9 it is 21800 / 12 = 1816. A single template
    // has no second score and keeps its best as it is.
    struct {
        uint32_t n;
        uint16_t want;
    } combined[] = {{0, 0},
                    {1, 2000},
                    {2, (10 * 2000 + 900) / 11},
                    {8, (10 * 2000 + 900) / 11},
                    {9, (10 * 2000 + 2 * 900) / 12},
                    {17, (10 * 2000 + 2 * 900) / 12},
                    {18, (10 * 2000 + 3 * 900) / 13},
                    {28, (10 * 2000 + 4 * 900) / 14},
                    {35, (10 * 2000 + 4 * 900) / 14},
                    {36, (10 * 2000 + 5 * 900) / 15}};
    for (const auto& c : combined) EXPECT_EQ(c.want, qv::mtmv::combined_score(top, c.n)) << "n " << c.n;

    // Rows differ so that the interpolation between them shows.
    static qv_verifier_thresholds_t t;
    // Row r rises by 100 + 20 * r per level. The expected values fit rows that stand for doubling
    // template counts: 1 uses row 0, 3 lies midway between rows 1 and 2, 48 midway between rows 5
    // and 6, and from 64 on the last row applies alone.
    for (uint32_t r = 0; r < 7; ++r)
        for (uint32_t l = 0; l < 28; ++l) t[r][l] = uint16_t(l * (100 + 20 * r));
    // Row 0 gets uneven steps, so a result that assumed equal spacing would show. 1100 is halfway
    // from 1000 to 1200 and gives 256 + 128 = 384, while the steps above level 2 are just one or
    // three points wide.
    t[0][1] = 1000, t[0][2] = 1200;
    for (uint32_t l = 3; l < 28; ++l) t[0][l] = uint16_t(1200 + l);
    struct {
        uint16_t c;
        uint32_t n;
        uint16_t want;
    } levels[] = {
        {1100, 1, 256 + 100 * 256 / 200},           // between levels 1 and 2 of row 0
        {1000, 1, 256},                             // on a row entry: exactly that level
        {1200 + 27, 1, 6912},                       // at the row's last entry
        {60000, 1, 6912},                           // beyond it
        {0, 1, 0},                                  //
        {240, 64, 256 + (240 - 220) * 256 / 220},   // row 6 alone
        {240, 200, 256 + (240 - 220) * 256 / 220},  // and above
        // n = 3: halfway between rows 1 (120 per level) and 2 (140 per level)
        {390, 3, 2 * 256 + (390 - 260) * 256 / 130},
        // n = 48: halfway between rows 5 (200) and 6 (220)
        {420, 48, 2 * 256 + (420 - 420) * 256 / 210},
    };
    for (const auto& c : levels) EXPECT_EQ(c.want, qv::mtmv::level_score(c.c, c.n, &t)) << "c " << c.c << " n " << c.n;
}

TEST(ChainScores, TablesThatWouldLetALowScoreReachTheTopAreRefused) {
    fill_linear_table();
    EXPECT_TRUE(qv::mtmv::table_is_usable(&g_table));
    // Built before the table is damaged, because the constructor fills it again.
    Scene scene(Scores{{250}});
    qv_algorithm_chain_t* chain = make_chain({{}});
    // The table is refilled on each pass so that exactly one rule is broken at a time. The first
    // breakage sits in row 3, which a scene with a single template would not read for its score;
    // the refusal shows that the whole table is checked, not just the row in use. The second puts
    // 550 at level 7, below the 600 of level 6.
    for (int breakage = 0; breakage < 2; ++breakage) {
        fill_linear_table();
        if (breakage == 0) g_table[3][0] = 50;  // column 0 not 0
        else g_table[0][7] = 550;               // a row that falls
        EXPECT_FALSE(qv::mtmv::table_is_usable(&g_table));
        qv_match_result_t* r = qv_match_result_create(1);
        // The refusal comes before the first comparison and leaves the result undecided, as the
        // two checks after it show.
        EXPECT_EQ(QV_RC_FATAL, scene.verify(chain, 2, r));
        EXPECT_EQ(0u, r->decision);
        EXPECT_EQ(0u, fxtest::scripted_calls());
        qv_match_result_delete(r);
    }
    qv_algorithm_chain_delete(chain);
}

// One case per rule of the chain: the linear table puts a combined score c at
// level c / 100 (level score c * 256 / 100).
TEST(ChainVerify, RulesOfAcceptAndRejectAlongTheChain) {
    // Expected outcome of one scene. similarity is on the level scale, not the raw scale of the
    // scripted scores. link, mt and sub are checked just for an accept or at Inf, so refused cases
    // carry zeros there without claiming anything.
    struct Case {
        const char* rule;
        std::vector<std::vector<uint16_t>> primary;
        std::vector<std::vector<uint16_t>> high;
        std::vector<LinkSpec> links;
        uint32_t level;
        uint32_t decision;
        uint16_t similarity;
        uint32_t link, mt, sub;
        uint16_t early_reject;
        std::vector<std::vector<uint32_t>> compared;  // [multitemplate][link]
    };
    // Drops a multitemplate whose high score is not above 100 once a single comparison has been
    // made. In its case the scripted 5 fails this and 500 passes.
    LinkSpec early;
    early.early_level = 1, early.early_min = 1;
    // Used as a second link: the bar is one level lower, and at most the two best subtemplates of
    // the first link are compared.
    LinkSpec lenient_later;
    lenient_later.shift = 0u - 1u;
    lenient_later.nbr = 2;
    // Lets a multitemplate go on just when its combined score is above 500.
    LinkSpec strict_end;
    strict_end.reject = 5;
    // In the round robin case 260 follows 10, so (10 * 260 + 10) / 11 = 237 gives 606, above 2 *
    // 256. For 300 and 190 the combined 290 gives 742; the subtemplate reported is 1, the
    // comparison that lifted the combined score to its best, not the one with the higher score of
    // its own. In the last case the first link reaches 546, level score 1397, too low for 6 * 256
    // = 1536. The second starts with 600 alone, so 6000 / 11 = 545 gives 1395, and the shift adds
    // 256 to make 1651.
    const Case cases[] = {
        {"one template above the level accepts at once", {{250}}, {}, {{}}, 2, 1, 640, 0, 0, 0, 0, {{1}}},
        {"an accept shift raises the bar and lowers the similarity",
         {{250}},
         {},
         {LinkSpec{255, 1}},
         1,
         1,
         384,
         0,
         0,
         0,
         0,
         {{1}}},
        {"a raised bar refuses what the plain one accepts",
         {{250}},
         {},
         {LinkSpec{255, 1}},
         2,
         0,
         0,
         0,
         0,
         0,
         0,
         {{1}}},
        {"beyond the row's end is 6912, accepted below the top level",
         {{3000}},
         {},
         {{}},
         26,
         1,
         6912,
         0,
         0,
         0,
         0,
         {{1}}},
        {"and never at the top level itself", {{3000}}, {}, {{}}, 27, 0, 0, 0, 0, 0, 0, {{1}}},
        {"round robin: one comparison per multitemplate in turn",
         {{10, 10, 10}, {10, 260, 10}},
         {},
         {{}},
         2,
         1,
         606,
         0,
         1,
         1,
         0,
         {{2}, {2}}},
        {"two templates combine as (10 best + second) / 11; Inf reports the best",
         {{300, 190}},
         {},
         {{}},
         28,
         0,
         742,
         0,
         0,
         1,
         0,
         {{2}}},
        {"a row entry gives exactly its level", {{500}}, {}, {{}}, 28, 0, 1280, 0, 0, 0, 0, {{1}}},
        {"early reject drops a multitemplate after its first comparison",
         {{10, 10, 10}, {10, 260, 10}},
         {{5, 5, 5}, {500, 500, 500}},
         {early},
         2,
         1,
         606,
         0,
         1,
         1,
         1,
         {{1}, {2}}},
        {"end-of-link reject; the best subtemplates go on and accept later",
         {{10, 10, 10}, {10, 600, 10}},
         {},
         {strict_end, lenient_later},
         6,
         1,
         1651,
         1,
         1,
         1,
         0,
         {{3, 0}, {3, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Scene scene(c.primary, c.high);
        qv_algorithm_chain_t* chain = make_chain(c.links);
        qv_match_result_t* r = qv_match_result_create(uint32_t(c.primary.size()));
        // The high model takes part just where the case scripts high scores; the other cases run
        // on the primary model alone.
        ASSERT_EQ(QV_RC_OK, scene.verify(chain, c.level, r, c.high.empty() ? g_plain : g_with_high));
        EXPECT_EQ(c.decision, r->decision);
        EXPECT_EQ(c.similarity, r->similarity_score);
        EXPECT_EQ(c.early_reject, r->early_reject);
        EXPECT_EQ(c.level, r->far);
        // A refused run below Inf names no match, so these fields are left unchecked. At Inf the
        // best candidate is reported although the decision stays 0.
        if (c.decision || c.level >= 28) {
            EXPECT_EQ(c.link, r->link_index);
            EXPECT_EQ(c.mt, r->matching_template_index);
            EXPECT_EQ(c.sub, r->matching_subtemplate_index);
            EXPECT_NE(nullptr, r->alignment);
            EXPECT_TRUE(qv_template_is_copy(r->tmpl, scene.probe));
        }
        // Covers links that were not reached as well: their count must be 0, not left unset.
        for (size_t m = 0; m < c.compared.size(); ++m)
            for (size_t k = 0; k < c.compared[m].size(); ++k)
                EXPECT_EQ(c.compared[m][k], r->records[m].links[k].nbr_of_subtemplates) << "mt " << m << " link " << k;
        qv_match_result_delete(r);
        qv_algorithm_chain_delete(chain);
    }
}

TEST(ChainVerify, EarlyAcceptPositionsAndScoreDropsAreCounted) {
    // With a minimum of three, the high scores of 50 at the first two comparisons are below the
    // 100 of level 1 but come too early to reject. By the third comparison the high score is 150
    // and passes.
    LinkSpec early;
    early.early_level = 1, early.early_min = 3;
    Scene scene(Scores{{90, 80, 85, 10}}, {{50, 50, 150, 150}});
    qv_algorithm_chain_t* chain = make_chain({early});
    qv_match_result_t* r = qv_match_result_create(1);
    // Level 20 needs more than 2000, so no comparison accepts and all four are made and counted.
    ASSERT_EQ(QV_RC_OK, scene.verify(chain, 20, r, g_with_high));
    const qv_match_result_link_t& le = r->records[0].links[0];
    EXPECT_EQ(4u, le.nbr_of_subtemplates);
    EXPECT_EQ(2u, le.nbr_of_score_drops);  // 80 after 90, 10 after 85
    EXPECT_EQ(2, le.first_early_accept);   // the third comparison's 150 is the first above 100
    // This field holds the combined score itself, not its place on the level scale: 985 / 11 = 89.
    EXPECT_EQ((10 * 90 + 85) / 11, le.highest_score);
    EXPECT_EQ(0u, r->early_reject);  // rejects before the minimum count are not taken
    qv_match_result_delete(r);
    qv_algorithm_chain_delete(chain);
}

// 40 subtemplates: all at the first link, the best 24 at the second, the best
// 14 of those at the third, best first.
TEST(ChainVerify, LaterLinksCompareOnlyTheBestOfTheLinkBefore) {
    std::vector<uint16_t> scores;
    // 7 and 40 have no common factor, so i * 7 modulo 40 takes each value once. The scores are 100
    // to 139 without ties in a shuffled order, which makes the expected ranking unique; 139
    // belongs to subtemplate 17.
    for (uint32_t i = 0; i < 40; ++i) scores.push_back(uint16_t(100 + ((i * 7) % 40)));
    Scene scene(Scores{scores});
    qv_mtm_enable_debug_info();
    // The limits 24 and 14 each cut into what the link before compared, so both prunings are
    // visible in the counts.
    qv_algorithm_chain_t* chain = make_chain({LinkSpec{}, LinkSpec{24}, LinkSpec{14}});
    qv_match_result_t* r = qv_match_result_create(1);
    ASSERT_EQ(QV_RC_OK, scene.verify(chain, 20, r));
    EXPECT_EQ(0u, r->decision);
    EXPECT_EQ(40u, r->records[0].links[0].nbr_of_subtemplates);
    EXPECT_EQ(24u, r->records[0].links[1].nbr_of_subtemplates);
    EXPECT_EQ(14u, r->records[0].links[2].nbr_of_subtemplates);
    // Without an accept, the index is that of the last link that ran.
    EXPECT_EQ(2u, r->link_index);

    const uint8_t* d = qv_mtm_get_debug_info();
    ASSERT_NE(nullptr, d);
    // The record is a row of equally sized link blocks, each with four header bytes followed by
    // its multitemplate blocks. Header byte 1 is 1 for a link that ran and stays 0 for one that
    // did not, as the fourth block shows further down.
    const uint8_t* link2 = d + 2 * QV_MTM_DEBUG_LINK_BLOCK;
    EXPECT_EQ(1, link2[1]);
    EXPECT_EQ(1, link2[2]);
    EXPECT_EQ(0, link2[3]);
    // Within a multitemplate block the compared subtemplates are listed from byte 8 on and their
    // number is in byte 40. That leaves 32 places, so of the first link's 40 comparisons the
    // record keeps 32 while the result still counts 40.
    const uint8_t* mt = link2 + 4;
    EXPECT_EQ(1, mt[0]);
    ASSERT_EQ(14, mt[40]);
    // The listed numbers are indices into the multitemplate, not ranks, so they can be looked up
    // in scores. Reading 139, 138 and so on down to 126 proves both the choice and the order.
    for (uint32_t k = 0; k < 14; ++k) EXPECT_EQ(139u - k, scores[mt[8 + k]]) << k;
    // The first link compared in the multitemplate's order, and kept only 32 of them.
    EXPECT_EQ(32, d[4 + 40]);
    for (uint32_t k = 0; k < 32; ++k) EXPECT_EQ(k, d[4 + 8 + k]);
    EXPECT_EQ(0, d[3 * QV_MTM_DEBUG_LINK_BLOCK + 1]);
    // Recording is a global switch; left on, it would carry over into the tests that follow.
    qv_mtm_disable_debug_info();
    EXPECT_EQ(nullptr, qv_mtm_get_debug_info());
    qv_match_result_delete(r);
    qv_algorithm_chain_delete(chain);
}

TEST(ChainVerify, DebugRecordKeepsTenMultitemplatesAndTheRejectThreshold) {
    // Twelve multitemplates are two more than the record has room for. Each has one template
    // scoring 10, far below the 500 that the first link demands.
    std::vector<std::vector<uint16_t>> primary(12, std::vector<uint16_t>{10});
    LinkSpec strict;
    strict.reject = 5;
    Scene scene(primary);
    qv_mtm_enable_debug_info();
    qv_algorithm_chain_t* chain = make_chain({strict, LinkSpec{}});
    // The result needs a record for each of the twelve, unlike the debug record, which stops at
    // ten.
    qv_match_result_t* r = qv_match_result_create(12);
    ASSERT_EQ(QV_RC_OK, scene.verify(chain, 10, r));
    const uint8_t* d = qv_mtm_get_debug_info();
    for (uint32_t m = 0; m < 10; ++m) {
        const uint8_t* b = d + 4 + m * QV_MTM_DEBUG_MT_BLOCK;
        // The two 16-bit values sit at offsets 2 and 6 of a byte buffer; copying them avoids an
        // access through a pointer of the wrong type or alignment.
        uint16_t combined, threshold;
        std::memcpy(&combined, b + 2, 2);
        std::memcpy(&threshold, b + 6, 2);
        EXPECT_EQ(1, b[0]);
        EXPECT_EQ(10, combined);
        EXPECT_EQ(500, threshold);
    }
    EXPECT_EQ(1, d[2]);  // every multitemplate dropped at the first link
    EXPECT_EQ(0, d[QV_MTM_DEBUG_LINK_BLOCK + 1]);
    // The result must be right for all twelve, including the two that the debug record leaves out.
    for (uint32_t m = 0; m < 12; ++m) EXPECT_EQ(0u, r->records[m].links[1].nbr_of_subtemplates);
    qv_mtm_disable_debug_info();
    qv_match_result_delete(r);
    qv_algorithm_chain_delete(chain);
}

TEST(ChainVerify, ScoresPassOnUnlessTheLinkKeepsThemAndStopAt128) {
    // Each comparison adds per_comparison feature scores, and the second link sees those of the
    // first plus its own: 1 + 1 = 2 and 64 + 64 = 128. With 65 the sum would be 130, beyond the
    // limit, so the run fails and the last count seen is the first link's 65. With the keep flag
    // nothing is passed on, so even 100 fits twice.
    struct {
        uint8_t per_comparison;
        uint16_t first_flags;
        qv_rc_t want;
        uint8_t count_at_second;
    } cases[] = {{1, 0, QV_RC_OK, 2},
                 {1, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES, QV_RC_OK, 1},
                 {64, 0, QV_RC_OK, 128},
                 {65, 0, QV_RC_MEMORY_ALLOCATION_FAILED, 65},
                 {100, QV_ALGORITHM_LINK_FLAG_KEEP_SCORES, QV_RC_OK, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.per_comparison));
        Scene scene(Scores{{10}});
        fxtest::script_feature_count(c.per_comparison);
        LinkSpec first;
        first.flags = c.first_flags;
        qv_algorithm_chain_t* chain = make_chain({first, LinkSpec{}});
        qv_match_result_t* r = qv_match_result_create(1);
        // EXPECT, not ASSERT, because one of the cases is meant to fail and its result still has
        // to be checked and deleted.
        EXPECT_EQ(c.want, scene.verify(chain, 20, r));
        EXPECT_EQ(c.count_at_second, fxtest::last_verify_count());
        EXPECT_EQ(0u, r->decision);
        qv_match_result_delete(r);
        qv_algorithm_chain_delete(chain);
    }
}

// Each call breaks one condition and keeps the rest valid, so the returned code can be tied to
// that condition. A probe must come either as a template or as an image: giving both is refused,
// and so is giving neither.
TEST(ChainVerify, RefusesWhatItCannotRun) {
    Scene scene(Scores{{250}});
    qv_algorithm_chain_t* chain = make_chain({{}});
    qv_algorithm_chain_t* six = make_chain(std::vector<LinkSpec>(6));
    std::vector<uint8_t> px(32 * 32, 200);
    qv_image_t* image = qv_image_create(32, 32, 500, 500, px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    // A plain template, not a multitemplate; it fails as data of the wrong format and not as a bad
    // parameter.
    qv_template_t* single = make_template(1);
    qv_match_result_t* r = qv_match_result_create(1);
    qv_template_t** e = scene.enrolled.data();
    EXPECT_EQ(QV_RC_INVALID_PARAMETER,
              qv_multitemplate_verify_chain(e, 1, nullptr, nullptr, scene.probe, nullptr, QV_FAR_1, r, g_plain));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER,
              qv_multitemplate_verify_chain(e, 1, chain, nullptr, scene.probe, nullptr, QV_FAR_1, nullptr, g_plain));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER,
              qv_multitemplate_verify_chain(e, 1, six, nullptr, scene.probe, nullptr, QV_FAR_1, r, g_plain));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER,
              qv_multitemplate_verify_chain(e, 1, chain, nullptr, scene.probe, image, QV_FAR_1, r, g_plain));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER,
              qv_multitemplate_verify_chain(e, 1, chain, nullptr, nullptr, nullptr, QV_FAR_1, r, g_plain));
    EXPECT_EQ(QV_RC_WRONG_DATA_FORMAT,
              qv_multitemplate_verify_chain(&single, 1, chain, nullptr, scene.probe, nullptr, QV_FAR_1, r, g_plain));
    // The refused call must not keep a reference to the image, and none of the refusals may come
    // after a comparison has already been made.
    EXPECT_EQ(1u, qv_image_get_num_refs(image));
    EXPECT_EQ(0u, fxtest::scripted_calls());
    // An error from the verifier itself comes back unchanged and ends the run without a decision.
    fxtest::script_error(scene.subs[0][0], scene.probe, QV_RC_CANCELLED);
    EXPECT_EQ(QV_RC_CANCELLED, scene.verify(chain, 1, r));
    EXPECT_EQ(0u, r->decision);
    qv_match_result_delete(r);
    qv_template_delete(single);
    qv_image_delete(image);
    qv_algorithm_chain_delete(six);
    qv_algorithm_chain_delete(chain);
}

// The tag names the instance that matched, counted over every instance of the
// container, also when instances flagged unenrolled come before it.
TEST(ChainVerify, TheMatchedSubtemplateIsNamedByItsOwnTag) {
    // Instances 0 and 3 are unenrolled, which leaves 10 and 250 to compare. Combined they give
    // 2510 / 11 = 228, level score 583, above the 512 of level 2. The index counts enrolled
    // instances and is 1, while the tag is that of instance 2 in the container; mixing up the two
    // numberings would make one of the checks fail.
    Scene scene(Scores{{10, 10, 250, 10}}, {}, {{QV_MTM_FLAG_UNENROLLED, 0, 0, QV_MTM_FLAG_UNENROLLED}});
    qv_algorithm_chain_t* chain = make_chain({{}});
    qv_match_result_t* r = qv_match_result_create(1);
    ASSERT_EQ(QV_RC_OK, scene.verify(chain, 2, r));
    ASSERT_EQ(1u, r->decision);
    EXPECT_EQ(1u, r->matching_subtemplate_index);  // the second enrolled one
    EXPECT_EQ(scene.tags[0][2], r->matching_subtemplate_tag);
    EXPECT_EQ(2u, r->records[0].links[0].nbr_of_subtemplates);  // unenrolled ones are not compared
    qv_match_result_delete(r);

    // Nothing matched: the first enrolled instance.
    r = qv_match_result_create(1);
    ASSERT_EQ(QV_RC_OK, scene.verify(chain, 20, r));
    EXPECT_EQ(0u, r->decision);
    // Instance 0 is unenrolled, so the fallback tag is that of instance 1, not simply the first
    // one in the container.
    EXPECT_EQ(scene.tags[0][1], r->matching_subtemplate_tag);
    qv_match_result_delete(r);
    qv_algorithm_chain_delete(chain);
}

// A probe image: each link extracts what it needs into the probe template;
// the result holds the image once and lets go of it with the result.
TEST(ChainVerify, ProbeImageIsExtractedLinkByLinkAndReleasedOnce) {
    // This test builds its data without a Scene, so it has to reset the table and the scripts
    // itself.
    fill_linear_table();
    fxtest::script_clear();
    std::vector<uint8_t> pixels(32 * 32, 7);
    qv_image_t* image = qv_image_create_mr(32, 32, 500, 500, pixels.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    qv_image_mr_weak(image);
    LinkSpec iso, spectral;
    // Both links use the same extractor but ask for different template types, so each needs an
    // extraction of its own.
    iso.extractor = spectral.extractor = &fxtest::consuming_extractor;
    spectral.type = QV_TEMPLATE_QV_SPECTRAL;
    qv_algorithm_chain_t* chain = make_chain({iso, spectral});
    qv_template_t* enrolled_iso = make_template(5);
    qv_template_t* mt = make_multitemplate({enrolled_iso});
    // What the first link extracts: {type, pixel sum 32 * 32 * 7}.
    const uint8_t probe_data[5] = {QV_TEMPLATE_ISO, 0, 0, 0x1C, 0x00};
    // The same bytes as the extractor will produce: 32 * 32 * 7 = 7168 = 0x1C00. Because scripts
    // match on content, a score set for this template also applies to the one extracted during the
    // run.
    qv_template_t* probe_iso = qv_template_create(QV_TEMPLATE_ISO, probe_data, sizeof probe_data);
    fxtest::script_score(enrolled_iso, probe_iso, 300);
    qv_match_result_t* r = qv_match_result_create(1);
    // At Inf no comparison ends the chain early, so the second link is reached and its extraction
    // happens too.
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_verify_chain(&mt, 1, chain, nullptr, nullptr, image, QV_FAR_Inf, r, g_plain));
    EXPECT_EQ(2u, fxtest::consuming_extractor_calls());
    EXPECT_EQ(1u, fxtest::scripted_calls());  // the spectral link has no subtemplate it can compare
    // A single template scoring 300 lies exactly on level 3, and 3 * 256 = 768.
    EXPECT_EQ(768, r->similarity_score);
    EXPECT_TRUE(qv_template_is_copy(r->tmpl, probe_iso));
    EXPECT_EQ(image, r->image);
    // One reference belongs to the test and one to the result. Two extractions must not add more,
    // and deleting the result brings the count back to one.
    EXPECT_EQ(2u, qv_image_get_num_refs(image));
    qv_match_result_delete(r);
    EXPECT_EQ(1u, qv_image_get_num_refs(image));
    qv_image_delete(image);
    qv_template_delete(probe_iso);
    qv_template_delete(mt);
    qv_template_delete(enrolled_iso);
    qv_algorithm_chain_delete(chain);
}

TEST(ChainVerify, NothingLeaksWhenAllocationsFail) {
    // The scene, the chain and the debug record are set up outside the repeated block, so the
    // failures hit the creation of the result and the verification. The first link passes both
    // multitemplates with 110 and 546 against 100, but neither reaches level 6. The second link
    // then accepts the 600, so a complete run goes through both links.
    Scene scene(Scores{{10, 120, 10}, {10, 10, 600, 10}});
    LinkSpec strict, lenient;
    strict.reject = 1;
    lenient.nbr = 2;
    lenient.shift = 0u - 1u;
    qv_mtm_enable_debug_info();
    qv_algorithm_chain_t* chain = make_chain({strict, lenient});
    const long failures = fxtest::for_each_alloc_failure([&] {
        qv_match_result_t* r = qv_match_result_create(2);
        // Creating the result is itself one of the allocations made to fail; there is nothing to
        // release in that case.
        if (!r) return;
        const qv_rc_t rc = scene.verify(chain, 6, r);
        // A failed allocation may surface as a memory error or as data that could not be read. The
        // run in which none failed has to give the complete, correct result.
        if (fxtest::alloc_failed()) {
            EXPECT_TRUE(rc == QV_RC_MEMORY_ALLOCATION_FAILED || rc == QV_RC_WRONG_DATA_FORMAT) << rc;
        } else {
            EXPECT_EQ(QV_RC_OK, rc);
            EXPECT_EQ(1u, r->decision);
            EXPECT_EQ(1u, r->link_index);
        }
        qv_match_result_delete(r);
    });
    // Guards the test itself: if the block made hardly any allocations, it would pass without
    // having tried the error paths.
    EXPECT_GT(failures, 10);

    std::vector<uint8_t> pixels(32 * 32, 9);
    LinkSpec a, b;
    a.extractor = b.extractor = &fxtest::consuming_extractor;
    b.type = QV_TEMPLATE_QV_SPECTRAL;
    qv_algorithm_chain_t* extracting = make_chain({a, b});
    // The same with a probe image, which adds extraction and the shared ownership of the image to
    // what can fail. Just the return code of the undisturbed run is checked, since no score is
    // scripted for the extracted probe.
    fxtest::for_each_alloc_failure([&] {
        qv_image_t* image = qv_image_create_mr(32, 32, 500, 500, pixels.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
        if (!image) return;
        qv_image_mr_weak(image);
        qv_match_result_t* r = qv_match_result_create(2);
        if (r) {
            const qv_rc_t rc = qv_multitemplate_verify_chain(scene.enrolled.data(), 2, extracting, nullptr, nullptr,
                                                             image, QV_FAR_Inf, r, g_plain);
            if (!fxtest::alloc_failed()) {
                EXPECT_EQ(QV_RC_OK, rc);
            }
            qv_match_result_delete(r);
        }
        // Holds whichever allocation failed, also when no result could be created: the image is
        // left with the test's own reference before it is deleted.
        EXPECT_EQ(1u, qv_image_get_num_refs(image));
        qv_image_delete(image);
    });
    qv_algorithm_chain_delete(extracting);
    qv_algorithm_chain_delete(chain);
    qv_mtm_disable_debug_info();
}

// Ranking takes plain templates instead of multitemplates and fills the caller's array with the
// best, highest score first. The scores 40, 700 and 300 are stored out of order, so the expected
// indices 1 and 2 cannot come from leaving the order as it was.
TEST(ChainRank, BestStoredTemplatesFirstAtTheLevel) {
    fill_linear_table();
    fxtest::script_clear();
    qv_template_t* probe = make_template(77);
    std::vector<qv_template_t*> stored = {make_template(1), make_template(2), make_template(3)};
    fxtest::script_score(stored[0], probe, 40, 1, 2, 3);
    fxtest::script_score(stored[1], probe, 700);
    fxtest::script_score(stored[2], probe, 300, -4, 5, 6);
    LinkSpec stop;
    stop.flags = QV_ALGORITHM_LINK_FLAG_STOP_RANKING;
    qv_algorithm_chain_t* chain = make_chain({LinkSpec{}, stop});

    qv_mtm_rank_result_t out[4] = {};
    // In and out: how many results are wanted, and after the call how many were written.
    uint8_t wanted = 2;
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_verify_chain_rank(stored.data(), 3, chain, nullptr, probe, QV_FAR_100, &wanted,
                                                           out, g_plain));
    EXPECT_EQ(2, wanted);
    EXPECT_EQ(3u, fxtest::scripted_calls());  // the link flagged to stop ranking is not run
    EXPECT_EQ(1u, out[0].index);
    EXPECT_EQ(700, out[0].score);
    EXPECT_EQ(1u, out[0].decision);  // level 6 needs more than 600
    EXPECT_EQ(2u, out[1].index);
    EXPECT_EQ(300, out[1].score);
    EXPECT_EQ(0u, out[1].decision);
    // The alignment belongs to the template at that rank: -4 was scripted for stored[2], which
    // comes second.
    EXPECT_EQ(-4, qv_alignment_get_dx(out[1].alignment));
    // Each entry written carries an alignment that the caller owns and has to delete.
    for (uint8_t i = 0; i < wanted; ++i) qv_alignment_delete(out[i].alignment);

    // Four are asked for but three are stored. The array has room for four, so it is the number of
    // stored templates that makes the request invalid.
    wanted = 4;
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_verify_chain_rank(stored.data(), 3, chain, nullptr, probe,
                                                                          QV_FAR_1, &wanted, out, g_plain));
    for (qv_template_t* t : stored) qv_template_delete(t);
    qv_template_delete(probe);
    qv_algorithm_chain_delete(chain);
}

TEST(SingleMultitemplate, ScoresEveryTemplateAndKeepsTheBest) {
    fill_linear_table();
    fxtest::script_clear();
    qv_template_t* probe = make_template(50);
    std::vector<qv_template_t*> subs = {make_template(1), make_template(2), make_template(3)};
    // With three templates the second score has weight 1, so the combined score is 9200 / 11 =
    // 836. The best comes second in order and has its own alignment, so picking the first or the
    // last template would be noticed.
    fxtest::script_score(subs[0], probe, 200);
    fxtest::script_score(subs[1], probe, 900, 3, 4, 0);
    fxtest::script_score(subs[2], probe, 100);
    qv_template_t* mt = make_multitemplate(subs);
    uint16_t record[QV_MTM_SCORE_RECORD_WORDS] = {};
    // Starting values that differ from the expected ones, so the checks show that the call wrote
    // both.
    uint32_t decision = 7, index = 9;
    qv_alignment_t* alignment = nullptr;
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_verify_template(mt, &scripted_chain_verifier, nullptr, probe, QV_FAR_1000,
                                                         record, &decision, &alignment, &index, &g_primary));
    EXPECT_EQ((10 * 900 + 200) / 11, record[0]);
    EXPECT_EQ(1, record[1]);
    EXPECT_EQ(1, record[2]);
    // The feature score of the best template alone, 900, follows the first three words; record[0]
    // holds the combined score instead.
    EXPECT_EQ(900, record[3]);
    EXPECT_EQ(1u, index);
    EXPECT_EQ(0u, decision);  // 836 is below level 9's 900
    EXPECT_EQ(3, qv_alignment_get_dx(alignment));
    // The alignment goes to the caller. The variable is not reset here, so the null check after
    // the failing call proves that the call clears it itself.
    qv_alignment_delete(alignment);

    // Every comparison unreadable: 3 with index 0; feature scores beyond the record refused.
    fxtest::script_error(subs[0], probe, QV_RC_WRONG_DATA_FORMAT);
    fxtest::script_error(subs[1], probe, QV_RC_WRONG_DATA_FORMAT);
    fxtest::script_error(subs[2], probe, QV_RC_WRONG_DATA_FORMAT);
    EXPECT_EQ(QV_RC_WRONG_DATA_FORMAT,
              qv_multitemplate_verify_template(mt, &scripted_chain_verifier, nullptr, probe, QV_FAR_1, record,
                                               &decision, &alignment, &index, &g_primary));
    EXPECT_EQ(0u, index);
    EXPECT_EQ(nullptr, alignment);
    qv_template_delete(mt);

    // A multitemplate without instances, passed through the variant that takes a manager directly.
    // It is reported as not supported, and null is given for the alignment and index because both
    // are optional.
    qv_multitemplate_manager_t* empty = qv_multitemplate_manager_create(4);
    EXPECT_EQ(QV_RC_NOT_SUPPORTED,
              qv_multitemplate_manager_verify_template(empty, &scripted_chain_verifier, nullptr, probe, QV_FAR_1,
                                                       record, &decision, nullptr, nullptr, &g_primary));
    qv_multitemplate_manager_delete(empty);

    // Removes the scripted errors, which would otherwise end the next call before the size of the
    // record matters.
    fxtest::script_clear();
    fxtest::script_feature_count(126);
    // A copy, so that raising the number of features leaves g_primary as it is for the other
    // tests. The script has to deliver the same 126 scores that the model announces.
    static qv_vermodel_t wide = g_primary;
    wide.nbr_of_features = 126;
    mt = make_multitemplate({subs[0]});
    EXPECT_EQ(QV_RC_WRONG_BUFFER_SIZE,
              qv_multitemplate_verify_template(mt, &scripted_chain_verifier, nullptr, probe, QV_FAR_1, record,
                                               &decision, nullptr, nullptr, &wide));
    qv_template_delete(mt);
    for (qv_template_t* t : subs) qv_template_delete(t);
    qv_template_delete(probe);
}

// The whole diagnostic record and the result's words, pinned on scripted
// scenes that take every path of the chain: accepts at the first and a later
// link, early and end-of-link rejects, pruning between links, more
// multitemplates and subtemplates than the record keeps, a level nothing
// reaches, and a run stopped by a comparison that fails.
TEST(Pinned, ChainDebugRecordOfScriptedScenes) {
    std::vector<uint16_t> forty;
    // The same tie-free shuffle of 100 to 139 as in the pruning test, so the order of the
    // comparisons is fully determined.
    for (uint32_t i = 0; i < 40; ++i) forty.push_back(uint16_t(100 + ((i * 7) % 40)));
    LinkSpec early;
    early.early_level = 1, early.early_min = 1;
    LinkSpec late_early;
    late_early.early_level = 1, late_early.early_min = 3;
    LinkSpec lenient_later;
    lenient_later.shift = 0u - 1u;
    lenient_later.nbr = 2;
    LinkSpec strict_end;
    strict_end.reject = 5;
    // want is the digest over everything hashed below for that scene. It depends on each byte and
    // on the order of hashing, so a change to the record layout, to the words or to their order
    // changes all the digests at once.
    const struct {
        const char* what;
        uint64_t want;
        Scores primary, high;
        std::vector<LinkSpec> links;
        uint32_t level;
        bool fail_one = false;
    } cases[] = {
        {"accept at once", 0xb8bd6d03e1bf5c51ull, {{250}}, {}, {{}}, 2},
        {"shifted bar", 0x2d42546dc58d09a1ull, {{250}}, {}, {LinkSpec{255, 1}}, 2},
        {"round robin", 0x92f292ed6115af11ull, {{10, 10, 10}, {10, 260, 10}}, {}, {{}}, 2},
        {"best reported at Inf", 0x91db2cdbcee1a028ull, {{300, 190}, {120, 400, 80}}, {}, {{}, {}}, 28},
        {"early reject",
         0x7c0f7c9d97641f7bull,
         {{10, 10, 10}, {10, 260, 10}},
         {{5, 5, 5}, {500, 500, 500}},
         {early},
         2},
        {"early accepts and drops", 0xc9c9f873e4805181ull, {{90, 80, 85, 10}}, {{50, 50, 150, 150}}, {late_early}, 20},
        {"later link accepts",
         0x5b305cf20e25d8ddull,
         {{10, 10, 10}, {10, 600, 10}},
         {},
         {strict_end, lenient_later},
         6},
        {"pruned over three links", 0xe535c62dfbc37a39ull, {forty}, {}, {LinkSpec{}, LinkSpec{24}, LinkSpec{14}}, 20},
        {"twelve dropped at the first link",
         0xa2e744388e0bbfdeull,
         Scores(12, std::vector<uint16_t>{10}),
         {},
         {strict_end, {}},
         10},
        {"a failing comparison", 0xc1d2ef3834cb86e8ull, {{10, 20, 30}, {40, 50}}, {}, {{}, {}}, 20, true},
    };
    qv_mtm_enable_debug_info();
    for (const auto& c : cases) {
        Scene scene(c.primary, c.high);
        // Fails the second comparison of the second multitemplate, so comparisons have already
        // been recorded when the run stops. A case that sets this needs at least two
        // multitemplates with two subtemplates in the second.
        if (c.fail_one) fxtest::script_error(scene.subs[1][1], scene.probe, QV_RC_WRONG_DATA_FORMAT);
        qv_algorithm_chain_t* chain = make_chain(c.links);
        qv_match_result_t* r = qv_match_result_create(uint32_t(c.primary.size()));
        // The code is hashed and not asserted, because the last case is expected to end in an
        // error.
        const qv_rc_t rc = scene.verify(chain, c.level, r, c.high.empty() ? g_plain : g_with_high);
        uint64_t h = 1469598103934665603ull;
        auto add = [&](const void* p, size_t n) {
            // Each byte is xored in before the multiplication, so the same bytes in another order
            // give a different value.
            for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
        };
        // The whole buffer goes in, unused blocks included. The digest can repeat only if a run
        // leaves nothing behind from the scene before it.
        add(qv_mtm_get_debug_info(), QV_MTM_DEBUG_INFO_SIZE);
        // The fields are copied one by one instead of hashing the struct, which would bring in
        // pointers and padding that differ from run to run.
        const uint32_t words[] = {uint32_t(rc),
                                  r->far,
                                  r->early_reject,
                                  r->similarity_score,
                                  r->decision,
                                  r->link_index,
                                  r->matching_subtemplate_index,
                                  r->matching_template_index,
                                  r->matching_subtemplate_tag};
        add(words, sizeof words);
        // Goes over every link slot of a record, also those past the end of the chain, so these
        // need defined values too.
        for (size_t m = 0; m < c.primary.size(); ++m)
            for (const qv_match_result_link_t& l : r->records[m].links) {
                const uint32_t v[] = {l.nbr_of_subtemplates, l.highest_score, l.nbr_of_score_drops,
                                      uint32_t(l.first_early_accept)};
                add(v, sizeof v);
            }
        FX_EXPECT_PINNED_DIGEST(c.want, h) << c.what;
        qv_match_result_delete(r);
        qv_algorithm_chain_delete(chain);
    }
    qv_mtm_disable_debug_info();
}
