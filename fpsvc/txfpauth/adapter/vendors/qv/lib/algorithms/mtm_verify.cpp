// Chain verification of a probe against enrolled multitemplates, the ranking
// of single templates, and the scoring of one multitemplate.
#include "fx_alloc.h"
#include "qv_algorithm.h"
#include "qv_finger.h"
#include "qv_mtm_int.h"
#include "qv_mtm_verify_int.h"
#include "qv_probe_memo.h"
#include "qv_template_convert.h"
#include "qv_user.h"
#include "qv_verifier_decision_int.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Scores a probe against linked lists of candidate templates that shrink as a chain of extractor
// and verifier pairs runs over them. For a chain verification, Run builds one entry per
// multitemplate, compares one candidate of an entry at a time, and turns the entry's combined
// score into a level that must pass the link's threshold. Candidates take their alignment and,
// where the link allows it, their feature scores along to the next link, so the links have to run
// in chain order. Ranking reuses the candidate list for single templates, while the manager
// functions score one multitemplate without a chain. A global diagnostic record is filled along
// the way when enabled.
static_assert(QV_MTM_SCORE_RECORD_MAX_SCORES <= QV_MATCH_RESULT_MAX_FEATURE_SCORES);

namespace {

using Sub = qv_mtm_subtemplate_entry_t;
using Mt = qv_mtm_multitemplate_entry_t;
using List = qv_mtm_multitemplate_list_t;

// The columns of a threshold table. Level scores are fixed point with 256 steps per level, so
// level 10 is 2560 and 2688 lies halfway to level 11.
constexpr uint32_t kLevels = 28;
constexpr uint32_t kLastLevel = 27;

// A link's stored level as a level; anything past the last one is refused by
// the decision like QV_FAR_Inf.
qv_far_t far_of(uint32_t level) { return level > QV_FAR_Inf ? QV_FAR_Inf : static_cast<qv_far_t>(level); }

// Releases what the node owns along with the node. It does not unlink, so callers must unlink
// first, as sub_remove does, or be tearing the whole list down.
void sub_free(Sub* s) {
    qv_template_delete(s->tmpl);
    qv_alignment_delete(s->alignment);
    qv_alignment_delete(s->score_alignment);
    fx_free(s);
}

// The list order is the order in which candidates get compared, so appending keeps the templates
// in their enrolled order for the first link.
void sub_append(Mt* e, Sub* s) {
    s->next = nullptr;
    s->previous = e->last;
    if (e->last) e->last->next = s;
    else e->first = s;
    e->last = s;
    ++e->nbr_of_subtemplates;
}

void sub_remove(Mt* e, Sub* s) {
    if (s->previous) s->previous->next = s->next;
    else e->first = s->next;
    if (s->next) s->next->previous = s->previous;
    else e->last = s->previous;
    --e->nbr_of_subtemplates;
    // The node is about to be freed, so a cursor on it moves on to its successor and a best
    // pointer to it is cleared; otherwise both would dangle.
    if (e->cursor == s) e->cursor = s->next;
    if (e->best == s) e->best = nullptr;
    sub_free(s);
}

// Highest score first; equal scores keep their order.
void sort_subs(Mt* e) {
    Sub* s = e->first;
    // The list is emptied and rebuilt by relinking the same nodes, so nothing is allocated and
    // sorting cannot fail. The count restarts at zero because each insertion adds one again.
    e->first = e->last = nullptr;
    e->nbr_of_subtemplates = 0;
    while (s) {
        // The successor has to be read before the node is relinked, since insertion overwrites
        // s->next.
        Sub* next = s->next;
        Sub* at = e->first;
        while (at && at->score >= s->score) at = at->next;
        if (!at) {
            sub_append(e, s);
        } else {
            s->next = at;
            s->previous = at->previous;
            if (at->previous) at->previous->next = s;
            else e->first = s;
            at->previous = s;
            ++e->nbr_of_subtemplates;
        }
        s = next;
    }
}

void mt_append(List* list, Mt* e) {
    e->next = nullptr;
    e->previous = list->last;
    if (list->last) list->last->next = e;
    else list->first = e;
    list->last = e;
    ++list->count;
}

// Highest head of the primary top list first; equal heads keep their order.
void sort_entries(List* list) {
    // Works like sort_subs, with primary[0] as the key. It has to run before the next
    // reset_entries, which zeroes that key.
    Mt* e = list->first;
    *list = List{};
    while (e) {
        Mt* next = e->next;
        Mt* at = list->first;
        while (at && at->primary[0] >= e->primary[0]) at = at->next;
        if (!at) {
            mt_append(list, e);
        } else {
            e->next = at;
            e->previous = at->previous;
            if (at->previous) at->previous->next = e;
            else list->first = e;
            at->previous = e;
            ++list->count;
        }
        e = next;
    }
}

// The placement of a subtemplate combined with the alignment its score found.
qv_alignment_t* combine(const qv_alignment_t* placement, const qv_alignment_t* found) {
    // Either way the caller gets an object of its own to delete, and null means that making it
    // failed. Without a found alignment the placement is copied, not shared.
    return found ? qv_alignment_combine(placement, found) : qv_alignment_copy(placement);
}

bool is_enrolled(const qv_multitemplate_t* mt, uint32_t tag) {
    uint16_t size = 0;
    const uint8_t* p = qv_multitemplate_get_metadata(mt, tag, QV_MTM_METADATA_PLACEMENT, &size);
    return (qv::mtm::decode_flags(p, size) & QV_MTM_FLAG_UNENROLLED) == 0;
}

// One entry per enrolled multitemplate with one subtemplate entry per template.
qv_rc_t build_entries(qv_template_t** enrolled, uint8_t count, List* list) {
    for (uint32_t i = 0; i < count; ++i) {
        auto* e = static_cast<Mt*>(fx_calloc(1, sizeof(Mt)));
        if (!e) return QV_RC_MEMORY_ALLOCATION_FAILED;
        e->index = i;
        // The entry joins the list before anything else can fail, so an early return leaves it
        // reachable for delete_multitemplate_structure. The same holds for tag_of and the
        // subtemplates added below.
        mt_append(list, e);
        qv_multitemplate_manager_t* manager = qv_multitemplate_manager_create_with_template(enrolled[i]);
        if (!manager) return QV_RC_WRONG_DATA_FORMAT;
        const uint8_t n = qv_multitemplate_manager_get_nbr_of_templates(manager);
        // Keeps the enrolled count for good. Later links remove subtemplates, but the combined
        // score and the thresholds go on using this number, not the length of the remaining list.
        e->n = n;
        if (n > 0) {
            e->tag_of = static_cast<uint32_t*>(fx_calloc(n, sizeof(uint32_t)));
            if (!e->tag_of) {
                qv_multitemplate_manager_delete(manager);
                return QV_RC_MEMORY_ALLOCATION_FAILED;
            }
        }
        const qv_multitemplate_t* container = qv_multitemplate_manager_get_multitemplate(manager);
        // The tags of the enrolled instances, which unenrolled ones may precede.
        uint32_t k = 0;
        // Bounded by n as well as by the list, so tag_of cannot overflow. If fewer enrolled
        // instances turn up than templates, the remaining tags stay 0 from the calloc.
        for (const qv_multitemplate_instance_t* in = container->instances; in && k < n; in = in->next)
            if (is_enrolled(container, in->tag)) e->tag_of[k++] = in->tag;
        for (uint32_t t = 0; t < n; ++t) {
            qv_alignment_t* alignment = nullptr;
            qv_template_t* tmpl =
                qv_multitemplate_manager_get_template(manager, static_cast<uint8_t>(t), &alignment, nullptr);
            // A missing template and a failed allocation share one exit. The template and its
            // alignment belong to this loop until they are stored in the node, so that exit must
            // release both.
            auto* s = tmpl ? static_cast<Sub*>(fx_calloc(1, sizeof(Sub))) : nullptr;
            if (!s) {
                qv_template_delete(tmpl);
                qv_alignment_delete(alignment);
                qv_multitemplate_manager_delete(manager);
                return QV_RC_MEMORY_ALLOCATION_FAILED;
            }
            s->index = t;
            s->tmpl = tmpl;
            s->alignment = alignment;
            sub_append(e, s);
        }
        qv_multitemplate_manager_delete(manager);
    }
    return QV_RC_OK;
}

// The primary vermodel: variant 0 with the 360 state on, else 1, falling back
// to the other one.
const qv_vermodel_t* primary_vermodel(const qv_vermodel_t** vermodels, const qv_verifierI* verifier,
                                      qv_session_t* session) {
    // With the 360 state on this tries variant 0 and then 1, with it off 1 and then 0. The result
    // is still null when the verifier has neither.
    const uint16_t first = qv_session_get_360_state(session) ? 0 : 1;
    const qv_vermodel_t* m = qv_verifierI_get_vermodel(vermodels, verifier, first);
    return m ? m : qv_verifierI_get_vermodel(vermodels, verifier, static_cast<uint16_t>(1 - first));
}

// A missing model or table passes, because the later steps handle it: accept_test then never
// accepts. A table that is present must be well formed, as level_score relies on it.
bool usable(const qv_vermodel_t* m) { return !m || !m->thresholds || qv::mtmv::table_is_usable(m->thresholds); }

// One score extraction: the subtemplate's last alignment is the seed and is
// replaced by what the extractor found; the scores are appended to the
// passed-on ones.
qv_rc_t extract_and_append(const qv_verifierI* extractor, qv_session_t* session, Sub* s, const qv_template_t* probe) {
    uint16_t* scores = nullptr;
    uint8_t n = 0;
    // The extractor releases the seed it is given, so it gets a reference of
    // its own.
    qv_alignment_t* alignment = qv_alignment_retain(s->score_alignment);
    qv_rc_t rc = extractor->extract_feature_scores(session, s->tmpl, probe, &scores, &n, &alignment);
    // The swap comes before the return code is checked, so even after a failure the node owns
    // exactly what the extractor left in alignment, and sub_free releases it later.
    qv_alignment_delete(s->score_alignment);
    s->score_alignment = alignment;
    if (rc != QV_RC_OK) {
        std::free(scores);
        return rc;
    }
    // The new scores go behind those kept from earlier links, and the sum may just reach the
    // limit. With 10 scores kept and 6 new ones, the verifier sees 16 and the new ones start at
    // position 10. Checking before the memcpy keeps the fixed array from overflowing.
    if (s->nbr_of_scores + n > QV_MTM_MAX_PASSED_ON_SCORES || (n > 0 && !scores)) {
        std::free(scores);
        return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    if (n > 0) std::memcpy(s->scores + s->nbr_of_scores, scores, n * sizeof(uint16_t));
    s->nbr_of_scores += n;
    // The extractor's buffer is released with std::free on all paths, unlike the nodes of this
    // code, which come from fx_calloc and go back through fx_free.
    std::free(scores);
    return QV_RC_OK;
}

// The diagnostic record as it is handed out: five link blocks of ten
// multitemplate blocks, the 16-bit fields in the machine's byte order. Every
// byte is a named field, so the layout has no padding to leave undefined.
struct DebugMultitemplate {
    uint8_t in_play;
    uint8_t unused;
    uint16_t combined;
    uint16_t level;
    uint16_t reject_threshold;
    uint8_t compared[QV_MTM_DEBUG_SUBTEMPLATES];  // indexes of the first ones compared
    uint8_t nbr_compared;
    uint8_t unused_end;

    void note_compared(uint32_t index) {
        // Once the array is full, further indexes are dropped and the counter stays at the array
        // size, so it never points past the stored ones.
        if (nbr_compared < QV_MTM_DEBUG_SUBTEMPLATES) compared[nbr_compared++] = static_cast<uint8_t>(index);
    }
};

struct DebugLink {
    uint8_t unused;
    uint8_t reached;
    uint8_t ended;     // the verification ended at this link
    uint8_t accepted;  // and ended with an accept
    DebugMultitemplate multitemplates[QV_MTM_DEBUG_MULTITEMPLATES];
};

struct DebugRecord {
    DebugLink links[QV_MTM_DEBUG_LINKS];
};

// The record leaves through qv_mtm_get_debug_info as plain bytes, so readers depend on these
// offsets. Moving or resizing a field has to fail here at compile time rather than shift what they
// read.
static_assert(offsetof(DebugMultitemplate, combined) == 2 && offsetof(DebugMultitemplate, level) == 4);
static_assert(offsetof(DebugMultitemplate, reject_threshold) == 6 && offsetof(DebugMultitemplate, compared) == 8);
static_assert(offsetof(DebugMultitemplate, nbr_compared) == 40);
static_assert(sizeof(DebugMultitemplate) == QV_MTM_DEBUG_MT_BLOCK);
static_assert(offsetof(DebugLink, reached) == 1 && offsetof(DebugLink, multitemplates) == 4);
static_assert(sizeof(DebugLink) == QV_MTM_DEBUG_LINK_BLOCK);
static_assert(sizeof(DebugRecord) == QV_MTM_DEBUG_INFO_SIZE);
static_assert(std::has_unique_object_representations_v<DebugRecord>);

// Null while diagnostics are off. It is one record for the whole process, cleared by Run::start,
// so it describes the latest chain verification.
DebugRecord* g_debug = nullptr;

DebugLink* debug_link(uint32_t k) { return g_debug && k < QV_MTM_DEBUG_LINKS ? &g_debug->links[k] : nullptr; }

// Returns null when diagnostics are off or when the link or multitemplate lies beyond the blocks
// of the record. Callers test the pointer and skip the note, and the verification itself goes on
// unaffected.
DebugMultitemplate* debug_mt(uint32_t k, uint32_t index) {
    DebugLink* link = debug_link(k);
    return link && index < QV_MTM_DEBUG_MULTITEMPLATES ? &link->multitemplates[index] : nullptr;
}

// What one link works with.
struct LinkStep {
    qv_algorithm_link_t* link;
    uint32_t k;
    const qv_verifierI* extractor;
    const qv_verifierI* verifier;
    uint16_t threshold;  // a level score must pass it to accept
    // The negated accept shift, modulo 2^32. Adding it in score_shift subtracts the shift, which
    // puts similarities of links with different shifts on one scale.
    uint32_t unshift;    // takes the accept shift back out of the similarity
    const qv_vermodel_t* primary;
    const qv_vermodel_t* high;
    const qv_algorithm_link_t* next;
};

// The state of one chain verification.
struct Run {
    // The pointers taken from the caller are borrowed. Run owns just the probe and the entry list,
    // and it has no destructor, so release must be called once start has been tried, also after a
    // failure.
    qv_template_t** enrolled;
    uint8_t count;
    qv_algorithm_chain_t* chain;
    qv_session_t* session;
    qv_image_t* probe_image;
    uint32_t far;
    qv_match_result_t* result;
    const qv_vermodel_t** vermodels;
    uint16_t base;  // the level's score, or never for a level past the scale
    // Filled by start when a template was passed in. With an image it is null until extend_probe
    // lets the first link extract into it.
    qv_template_t* probe = nullptr;
    List list{};
    uint32_t match_tag = 0;
    // Kept apart from the return codes of the steps because a failed decision does not stop the
    // run. Each later decision overwrites it, and its last value becomes the result of an
    // otherwise successful verification.
    qv_rc_t code = QV_RC_OK;  // of the last decision made
    bool accepted = false;
    bool finished = false;  // accepted, or every multitemplate dropped

    Run(qv_template_t** enrolled_, uint8_t count_, qv_algorithm_chain_t* chain_, qv_session_t* session_,
        qv_image_t* probe_image_, qv_far_t level, qv_match_result_t* result_, const qv_vermodel_t** vermodels_)
        : enrolled(enrolled_),
          count(count_),
          chain(chain_),
          session(session_),
          probe_image(probe_image_),
          far(static_cast<uint32_t>(level)),
          result(result_),
          vermodels(vermodels_),
          base(far < kLevels ? static_cast<uint16_t>(far * 256) : QV_MTM_LEVEL_SCORE_NEVER) {}

    // The probe copied, the image and level recorded, the record cleared and
    // the entries built.
    qv_rc_t start(qv_template_t* probe_template) {
        if (probe_template) {
            probe = qv_template_copy(probe_template);
            if (!probe) return QV_RC_MEMORY_ALLOCATION_FAILED;
        }
        if (probe_image) {
            // Retained before the old image is released, because the result may already hold this
            // same image and could own its last reference.
            qv_image_retain(probe_image);
            qv_image_delete(result->image);
            result->image = probe_image;
        }
        result->far = far;
        if (g_debug) *g_debug = DebugRecord{};
        return build_entries(enrolled, count, &list);
    }

    qv_rc_t verify_link(qv_algorithm_link_t* link, uint32_t k) {
        LinkStep step{};
        if (qv_rc_t rc = open_link(link, k, &step); rc != QV_RC_OK) return rc;
        if (DebugLink* d = debug_link(k)) d->reached = 1;
        reset_entries(k);
        if (qv_rc_t rc = extend_probe(link); rc != QV_RC_OK) return rc;
        // An accept ends the chain at once: candidates not yet compared, in this entry or others,
        // are left out.
        if (qv_rc_t rc = rounds(step); rc != QV_RC_OK || accepted) {
            finished = accepted;
            return rc;
        }
        if (all_done()) {
            // Overwrites the link that take may have recorded, so without an accept this is the
            // link at which the last entry dropped out. With no enrolled multitemplates the list
            // is empty, all_done holds right away and the first link ends the run.
            result->link_index = k;
            if (DebugLink* d = debug_link(k)) d->ended = 1;
            finished = true;
            return QV_RC_OK;
        }
        sort_entries(&list);
        return QV_RC_OK;
    }

    // The link's extractor and verifier, its threshold, and its primary and
    // high-FAR vermodels, which must have usable tables.
    qv_rc_t open_link(qv_algorithm_link_t* link, uint32_t k, LinkStep* step) const {
        step->link = link;
        step->k = k;
        step->extractor = link->feature_score_extractor;
        step->verifier = link->combined_feature_score_verifier;
        if (!step->extractor || !step->verifier) return QV_RC_FATAL;
        // The shift moves the requested level for this link. With level 10 and a shift of 2 the
        // threshold is 2560 + 512 = 3072. A level score of 3200 passes and is reported as 3200 -
        // 512 = 2688, again relative to level 10.
        step->threshold = score_shift(base, link->accept_far_shift);
        step->unshift = 0u - link->accept_far_shift;
        step->primary = primary_vermodel(vermodels, step->verifier, session);
        step->high = qv_verifierI_get_vermodel(vermodels, step->verifier, 2);
        // Falling back to the primary model leaves step.high null only when there is no model at
        // all, which is the case early_reject tests for.
        if (!step->high) step->high = step->primary;
        if (!usable(step->primary) || !usable(step->high)) return QV_RC_FATAL;
        step->next = link->next;
        return QV_RC_OK;
    }

    // Fresh top lists and scores; the entries still in play start from their
    // first subtemplate.
    void reset_entries(uint32_t k) {
        for (Mt* e = list.first; e; e = e->next) {
            // Dropped entries are cleared too, so their old scores cannot keep them ahead of
            // entries still in play at the next sort.
            std::memset(e->primary, 0, sizeof e->primary);
            std::memset(e->high_far, 0, sizeof e->high_far);
            e->combined = e->combined_high_far = 0;
            e->best = nullptr;
            e->cursor = nullptr;
            // An entry can arrive here empty, either from a multitemplate without templates or
            // because end_of_link removed all candidates the new link could not compare. Marking
            // it done lets all_done become true.
            if (e->nbr_of_subtemplates == 0) e->done = 1;
            if (e->done) continue;
            e->cursor = e->first;
            for (Sub* s = e->first; s; s = s->next) s->score = 0;
            if (DebugMultitemplate* d = debug_mt(k, e->index)) d->in_play = 1;
        }
    }

    // A probe image gives the link what it compares.
    qv_rc_t extend_probe(qv_algorithm_link_t* link) {
        if (!probe_image) return QV_RC_OK;
        qv_finger_t* finger = qv_finger_create(0, QV_USER_ANONYMOUS);
        if (!finger) return QV_RC_MEMORY_ALLOCATION_FAILED;
        // The helper gets the address of probe and may set or replace it, so code after this must
        // use the member and not an older copy of the pointer.
        const qv_rc_t rc = qv_algorithm_helper_extract_link(session, link, chain, probe_image, finger, &probe);
        qv_finger_delete(finger);
        return rc;
    }

    // One comparison per entry in play in turn, until none has a candidate left.
    qv_rc_t rounds(const LinkStep& step) {
        qv_rc_t rc = QV_RC_OK;
        // Entries take turns, so three entries with 2, 1 and 3 candidates are compared in the
        // order 1 2 3, 1 3, 3. A strong candidate in a late entry can thus end the run before the
        // earlier entries are exhausted. The loop stops after a pass in which no entry had a
        // candidate.
        for (bool any = true; any && rc == QV_RC_OK && !accepted;) {
            any = false;
            for (Mt* e = list.first; e && rc == QV_RC_OK && !accepted; e = e->next) {
                if (e->done || !e->cursor) continue;
                any = true;
                rc = compare_next(step, e);
            }
        }
        return rc;
    }

    bool all_done() const {
        for (const Mt* e = list.first; e; e = e->next)
            if (!e->done) return false;
        return true;
    }

    // The entry's next candidate: scored, counted, tested for an early
    // reject and an accept, and at its last candidate the link's end.
    qv_rc_t compare_next(const LinkStep& step, Mt* e) {
        Sub* s = e->cursor;
        // Advanced before scoring, so after the last candidate the cursor is already null when
        // end_of_link frees nodes.
        e->cursor = s->next;
        // The result must come in with a record for each enrolled multitemplate. The counters in
        // it are added to and not reset here.
        qv_match_result_link_t& le = result->records[e->index].links[step.k];
        uint16_t p = 0, h = 0;
        if (qv_rc_t rc = score(step, e, s, le, &p, &h); rc != QV_RC_OK) return rc;
        note_scores(step.k, e, s, le, p, h);
        bool early_failed = false;
        if (early_reject(step, e, le, h, &early_failed)) return QV_RC_OK;
        uint16_t similarity = 0;
        if (qv_rc_t rc = accept_test(step, e, s, early_failed, &similarity); rc != QV_RC_OK || accepted) return rc;
        // For a level past the scale, where the threshold is never passed, the most similar
        // comparison is kept with decision 0. The bar is the similarity_score in the result, so
        // the value the caller passes in counts for the first comparison. Equal similarity keeps
        // the earlier one.
        if (far >= kLevels && !early_failed && similarity > result->similarity_score) {
            if (qv_rc_t rc = take(e, s, 0, similarity, step.k); rc != QV_RC_OK) return rc;
        }
        // The last candidate is recognised by its null next, which is why the list must not be
        // reordered while a link is still comparing it. An early reject returns above and skips
        // this step, as the entry is already done.
        if (!s->next) end_of_link(step, e);
        return QV_RC_OK;
    }

    // The extraction appended to the passed-on scores, then the primary and
    // high-FAR scores of the combined verifier.
    qv_rc_t score(const LinkStep& step, const Mt* e, Sub* s, qv_match_result_link_t& le, uint16_t* p, uint16_t* h) {
        qv_rc_t rc = extract_and_append(step.extractor, session, s, probe);
        if (rc != QV_RC_OK) return rc;
        // Counted before early_reject reads it, so the count there includes the current
        // comparison.
        ++le.nbr_of_subtemplates;
        if (DebugMultitemplate* d = debug_mt(step.k, e->index)) d->note_compared(s->index);
        const auto n = static_cast<uint8_t>(s->nbr_of_scores);
        rc = step.verifier->verify_feature_scores(session, s->tmpl, probe, s->scores, n, step.primary, p);
        if (rc == QV_RC_OK)
            rc = step.verifier->verify_feature_scores(session, s->tmpl, probe, s->scores, n, step.high, h);
        if (rc != QV_RC_OK) return rc;
        // Cleared after both verifier calls, since they read the same scores. A link that passes
        // its scores on leaves them in place, and the next extraction appends to them.
        if (!qv_algorithm_link_pass_on_feature_scores(step.link)) s->nbr_of_scores = 0;
        return QV_RC_OK;
    }

    // The scores into the top lists, and the combined scores they give.
    static void note_scores(uint32_t k, Mt* e, Sub* s, qv_match_result_link_t& le, uint16_t p, uint16_t h) {
        // The previous candidate was scored earlier in this same link, so both scores come from
        // the same verifier. From the second link on, the order is best first by the last link's
        // score, and a drop is any step down from one neighbour to the next.
        if (s->previous && p < s->previous->score) ++le.nbr_of_score_drops;
        s->score = p;
        qv::mtmv::top_list_insert(e->primary, p);
        qv::mtmv::top_list_insert(e->high_far, h);
        // Holds for a new highest score and also for a tie, in which case the later candidate
        // becomes best.
        if (p == e->primary[0]) e->best = s;
        const uint16_t c = qv::mtmv::combined_score(e->primary, e->n);
        // The combined scores can only rise within a link, so a weak candidate cannot undo what
        // stronger ones reached.
        if (c > e->combined) e->combined = c;
        if (e->combined > le.highest_score) le.highest_score = e->combined;
        const uint16_t dh = qv::mtmv::combined_score(e->high_far, e->n);
        if (dh > e->combined_high_far) e->combined_high_far = dh;
        if (DebugMultitemplate* d = debug_mt(k, e->index)) d->combined = e->combined;
    }

    // The high-FAR score at the link's early-reject level: true when it drops
    // the entry. A decision that fails forbids this comparison's accept.
    bool early_reject(const LinkStep& step, Mt* e, qv_match_result_link_t& le, uint16_t h, bool* failed) {
        if (!step.high) return false;
        uint32_t early_level = 0, decision = 0;
        uint8_t minimum = 0;
        qv_algorithm_get_early_reject(step.link, &early_level, &minimum);
        // Judges this comparison's own high-FAR score h, not the combined one, though still with
        // the thresholds for the entry's enrolled count.
        code = qv_verifier_decision_from_score(session, h, e->n, far_of(early_level), step.high->thresholds, &decision,
                                               nullptr);
        if (code != QV_RC_OK) {
            *failed = true;
        } else if (decision) {
            // Stores the zero-based position of the first comparison that passed. Once set, it
            // rules out an early reject for the rest of the link. With a minimum of 3, misses in
            // comparisons 1 to 3 drop the entry at the third, but a pass at the second stores 1
            // and the entry stays. The field has to be -1 when the link starts.
            if (le.first_early_accept == -1) le.first_early_accept = static_cast<int32_t>(le.nbr_of_subtemplates) - 1;
        } else if (le.nbr_of_subtemplates >= minimum && le.first_early_accept == -1) {
            result->early_reject = 1;
            e->done = 1;
            return true;
        }
        return false;
    }

    // The level the combined score reaches, as the similarity; past the
    // link's threshold the result takes the comparison as an accept.
    qv_rc_t accept_test(const LinkStep& step, Mt* e, Sub* s, bool early_failed, uint16_t* similarity) {
        *similarity = score_shift(0, step.unshift);
        // Without thresholds there is no level to reach, so the similarity stays that of score 0
        // with the shift taken out, and nothing is accepted.
        if (!step.primary || !step.primary->thresholds) return QV_RC_OK;
        const uint16_t ls = qv::mtmv::level_score(e->combined, e->n, step.primary->thresholds);
        *similarity = score_shift(ls, step.unshift);
        if (DebugMultitemplate* d = debug_mt(step.k, e->index))
            d->level = static_cast<uint16_t>(ls / 256 > kLastLevel ? kLastLevel : ls / 256);
        // The score has to exceed the threshold; one that just equals it is no accept. A failed
        // early decision blocks the accept too, though the similarity has been computed by then.
        if (ls <= step.threshold || early_failed) return QV_RC_OK;
        if (qv_rc_t rc = take(e, s, 1, *similarity, step.k); rc != QV_RC_OK) return rc;
        if (DebugLink* d = debug_link(step.k)) d->ended = d->accepted = 1;
        accepted = true;
        return QV_RC_OK;
    }

    // After the entry's last candidate: dropped on a reject at the link's
    // reject level or when the next link takes nothing, else only its best
    // subtemplates that the next link can compare go on.
    void end_of_link(const LinkStep& step, Mt* e) {
        uint32_t decision = 0;
        uint16_t reject_threshold = 0xFFFF;
        code =
            qv_verifier_decision_from_score(session, e->combined_high_far, e->n, far_of(step.link->reject_far),
                                            step.high ? step.high->thresholds : nullptr, &decision, &reject_threshold);
        if (DebugMultitemplate* d = debug_mt(step.k, e->index)) d->reject_threshold = reject_threshold;
        // A decision that failed does not count as a reject, so the entry goes on if there is a
        // next link. On the last link all entries still in play end here, which makes all_done
        // true afterwards.
        if ((code == QV_RC_OK && decision == 0) || !step.next || step.next->nbr_of_subtemplates == 0) {
            e->done = 1;
            return;
        }
        // Incompatible candidates go first so that they do not take up places. If the next link
        // takes 3 and 2 of 6 candidates are incompatible, the 4 left are sorted and the lowest one
        // is removed.
        qv_mtm_remove_non_supported_subtemplates(step.next, e);
        sort_subs(e);
        while (e->nbr_of_subtemplates > step.next->nbr_of_subtemplates) sub_remove(e, e->last);
    }

    // The result takes a comparison.
    qv_rc_t take(Mt* e, Sub* s, uint32_t decision, uint16_t similarity, uint32_t k) {
        // Made before the result is touched, so a failure here leaves the previously taken
        // comparison complete.
        qv_alignment_t* alignment = combine(s->alignment, s->score_alignment);
        if (!alignment) return QV_RC_MEMORY_ALLOCATION_FAILED;
        qv_alignment_delete(result->alignment);
        result->alignment = alignment;
        // The result gets a reference of its own, because release drops the one held by Run.
        qv_template_retain(probe);
        qv_template_delete(result->tmpl);
        result->tmpl = probe;
        result->decision = decision;
        result->similarity_score = similarity;
        result->matching_subtemplate_index = s->index;
        result->matching_template_index = e->index;
        result->link_index = k;
        // Remembered now, because the subtemplate may be removed at the end of the link while
        // finish_tag runs after the whole chain.
        match_tag = e->tag_of && s->index < e->n ? e->tag_of[s->index] : 0;
        return QV_RC_OK;
    }

    // The tag of the matched subtemplate's instance; without a match, that of
    // the first enrolled instance of the first multitemplate.
    void finish_tag() {
        result->matching_subtemplate_tag = match_tag;
        if (result->decision != 0 || result->tmpl != nullptr) return;
        result->matching_subtemplate_tag = 0;
        // Without a taken comparison this index is still the one the caller put into the result.
        const uint32_t t = result->matching_template_index;
        for (const Mt* e = list.first; e; e = e->next)
            if (e->index == t && e->tag_of) result->matching_subtemplate_tag = e->tag_of[0];
    }

    void release() {
        delete_multitemplate_structure(&list);
        qv_template_delete(probe);
    }
};

}  // namespace

namespace qv::mtmv {

// Keeps the list in descending order and lets the lowest score fall off the end. Inserting 30 into
// 50, 30, 10 gives 50, 30, 30, 10, as an equal score goes behind the one already there. A score of
// 0 changes nothing, because no slot is lower.
void top_list_insert(uint16_t* list, uint16_t score) {
    for (int i = 0; i < QV_MTM_TOP_LIST; ++i) {
        if (list[i] < score) {
            std::memmove(list + i + 1, list + i, (QV_MTM_TOP_LIST - 1 - i) * sizeof(uint16_t));
            list[i] = score;
            return;
        }
    }
}

uint16_t combined_score(const uint16_t* list, uint32_t n) {
    return static_cast<uint16_t>(weigh_best_two<uint32_t>(list[0], list[1], n));
}

// Turns a combined score into a fixed-point level by interpolating twice: first between the table
// rows of the two sizes around n, then between the two neighbouring thresholds. With thresholds
// 1000 and 1200 at levels 4 and 5, a score of 1050 gives 4 * 256 + 50 * 256 / 200 = 1088.
uint16_t level_score(uint16_t c, uint32_t n, const qv_verifier_thresholds_t* table) {
    uint32_t lower = 6, upper = 6;
    if (n <= 1) lower = 0, upper = 1;
    else if (n <= 3) lower = 1, upper = 2;
    else if (n <= 7) lower = 2, upper = 3;
    else if (n <= 15) lower = 3, upper = 4;
    else if (n <= 31) lower = 4, upper = 5;
    else if (n <= 63) lower = 5, upper = 6;
    const uint32_t lo = qv_verifier_multitemplate_sizes[lower], hi = qv_verifier_multitemplate_sizes[upper];
    // The weight of the upper row in 256ths. When n is past the last bracket both rows are the
    // same one, and the fixed 256 avoids dividing by hi - lo, which would be 0.
    const uint32_t u = lower == upper ? 256 : ((n < lo ? lo : n) - lo) * 256 / (hi - lo);
    uint32_t row[kLevels];
    for (uint32_t i = 0; i < kLevels; ++i) row[i] = ((*table)[upper][i] * u + (*table)[lower][i] * (256 - u)) / 256;
    for (uint32_t i = 0; i < kLastLevel; ++i)
        if (row[i] <= c && c < row[i + 1])
            return static_cast<uint16_t>(i * 256 + (c - row[i]) * 256 / (row[i + 1] - row[i]));
    return QV_MTM_LEVEL_SCORE_MAX;
}

// Each row must start at 0 and never fall. With that, any score below the last threshold lies in
// exactly one interval of level_score, and blending two such rows keeps both properties.
bool table_is_usable(const qv_verifier_thresholds_t* table) {
    for (uint32_t r = 0; r < 7; ++r) {
        if ((*table)[r][0] != 0) return false;
        for (uint32_t i = 0; i < kLastLevel; ++i)
            if ((*table)[r][i] > (*table)[r][i + 1]) return false;
    }
    return true;
}

}  // namespace qv::mtmv

extern "C" {

// Moves a score by whole levels and clamps it to the scale. Negative shifts arrive wrapped:
// 0xFFFFFFFF times 256 added to 1280 wraps to 1024, one level down, and a result below 0 becomes
// 0. The never value passes through unshifted so that it cannot turn into a reachable threshold.
uint16_t score_shift(uint16_t score, uint32_t shift) {
    if (score == QV_MTM_LEVEL_SCORE_NEVER) return score;
    const auto v = static_cast<int32_t>(static_cast<uint32_t>(score) + shift * 256u);
    if (v < 0) return 0;
    return v > static_cast<int32_t>(QV_MTM_LEVEL_SCORE_MAX) ? QV_MTM_LEVEL_SCORE_MAX : static_cast<uint16_t>(v);
}

void qv_mtm_remove_non_supported_subtemplates(const qv_algorithm_link_t* link, qv_mtm_multitemplate_entry_t* entry) {
    if (!link || !entry) return;
    const auto type = static_cast<qv_template_type_t>(link->extract_template_type);
    for (Sub* s = entry->first; s;) {
        // Read before the test because sub_remove frees the node.
        Sub* next = s->next;
        if (!qv_template_is_compatible(s->tmpl, type)) sub_remove(entry, s);
        s = next;
    }
}

// Frees the entries with all they own and leaves the list empty, so a second call does nothing.
// The list structure itself stays with the caller, and the entries must come from fx_calloc.
void delete_multitemplate_structure(qv_mtm_multitemplate_list_t* list) {
    if (!list) return;
    for (Mt* e = list->first; e;) {
        Mt* next = e->next;
        for (Sub* s = e->first; s;) {
            Sub* sn = s->next;
            sub_free(s);
            s = sn;
        }
        fx_free(e->tag_of);
        fx_free(e);
        e = next;
    }
    *list = List{};
}

void qv_mtm_enable_debug_info(void) {
    // Enabling twice keeps the existing record. If the allocation fails the pointer stays null and
    // verifications run without diagnostics.
    if (!g_debug) g_debug = static_cast<DebugRecord*>(fx_calloc(1, sizeof(DebugRecord)));
}

void qv_mtm_disable_debug_info(void) {
    fx_free(g_debug);
    g_debug = nullptr;
}

// The bytes stay owned here. The pointer is null while diagnostics are off, becomes invalid when
// they are disabled, and its content changes with the next chain verification.
uint8_t* qv_mtm_get_debug_info(void) { return reinterpret_cast<uint8_t*>(g_debug); }

qv_rc_t qv_multitemplate_verify_chain(qv_template_t** enrolled, uint8_t count, qv_algorithm_chain_t* chain,
                                      qv_session_t* session, qv_template_t* probe_template, qv_image_t* probe_image,
                                      qv_far_t level, qv_match_result_t* result, const qv_vermodel_t** vermodels) {
    if (!chain || !result || (count > 0 && !enrolled)) return QV_RC_INVALID_PARAMETER;
    // The link index k selects a slot in the result's link records, so a longer chain has to be
    // refused before anything is written.
    if (chain->nbr_of_links > QV_MATCH_RESULT_NBR_OF_LINKS) return QV_RC_INVALID_PARAMETER;
    // Exactly one probe source is allowed: both given and both missing are refused alike.
    if ((probe_template != nullptr) == (probe_image != nullptr)) return QV_RC_INVALID_PARAMETER;
    // The matchers keep what they derive from the probe for its next template.
    qv::probe_memo::Scope memo;
    Run run(enrolled, count, chain, session, probe_image, level, result, vermodels);
    qv_rc_t rc = run.start(probe_template);
    uint32_t k = 0;
    for (qv_algorithm_link_t* link = chain->first; rc == QV_RC_OK && link && !run.finished; link = link->next, ++k)
        rc = run.verify_link(link, k);
    // The tag is filled in only after a run without errors, and a failure of the last decision can
    // still become the return value. Other result fields may be set by then.
    if (rc == QV_RC_OK) {
        run.finish_tag();
        rc = run.code;
    }
    run.release();
    return rc;
}

qv_rc_t qv_multitemplate_verify_chain_rank(qv_template_t** stored, uint8_t count, qv_algorithm_chain_t* chain,
                                           qv_session_t* session, qv_template_t* probe, qv_far_t level, uint8_t* wanted,
                                           qv_mtm_rank_result_t* results, const qv_vermodel_t** vermodels) {
    if (!chain || !wanted || (count > 0 && !stored) || (*wanted > 0 && !results)) return QV_RC_INVALID_PARAMETER;
    if (*wanted > count) return QV_RC_INVALID_PARAMETER;
    qv::probe_memo::Scope memo;
    // The candidates hang off one entry on the stack. It must not go through
    // delete_multitemplate_structure, which frees the entry itself, so the nodes are released one
    // by one at the end.
    Mt entry{};
    qv_rc_t rc = QV_RC_OK;
    for (uint32_t i = 0; i < count && rc == QV_RC_OK; ++i) {
        auto* s = static_cast<Sub*>(fx_calloc(1, sizeof(Sub)));
        if (!s) {
            rc = QV_RC_MEMORY_ALLOCATION_FAILED;
            break;
        }
        s->index = i;
        // Takes a reference for the node, because sub_free deletes its template while the caller's
        // array must stay valid.
        s->tmpl = qv_template_retain(stored[i]);
        sub_append(&entry, s);
    }
    for (qv_algorithm_link_t* link = chain->first; rc == QV_RC_OK && link; link = link->next) {
        // The link before a stopping one has already sorted the whole list. If the first link
        // stops, nothing is scored and the templates are returned in their stored order with score
        // 0.
        if (qv_algorithm_link_get_flags(link) & QV_ALGORITHM_LINK_FLAG_STOP_RANKING) break;
        const qv_verifierI* extractor = link->feature_score_extractor;
        const qv_verifierI* verifier = link->combined_feature_score_verifier;
        if (!extractor || !verifier) {
            rc = QV_RC_FATAL;
            break;
        }
        const qv_vermodel_t* primary = primary_vermodel(vermodels, verifier, session);
        for (Sub* s = entry.first; s && rc == QV_RC_OK; s = s->next) {
            s->score = 0;
            s->decision = 0;
            rc = extract_and_append(extractor, session, s, probe);
            if (rc != QV_RC_OK) break;
            rc = verifier->verify_feature_scores(session, s->tmpl, probe, s->scores,
                                                 static_cast<uint8_t>(s->nbr_of_scores), primary, &s->score);
            if (rc != QV_RC_OK) break;
            if (!qv_algorithm_link_pass_on_feature_scores(link)) s->nbr_of_scores = 0;
            // A size of 1 selects the thresholds for a single template. A decision that fails
            // counts as no match here and does not end the ranking.
            if (qv_verifier_decision_from_score(session, s->score, 1, level, primary ? primary->thresholds : nullptr,
                                                &s->decision, nullptr) != QV_RC_OK)
                s->decision = 0;
        }
        if (rc != QV_RC_OK) break;
        const qv_algorithm_link_t* next = link->next;
        if (!next || (qv_algorithm_link_get_flags(next) & QV_ALGORITHM_LINK_FLAG_STOP_RANKING)) {
            sort_subs(&entry);
        } else {
            // At least as many as the caller wants are kept, even if the next link takes fewer.
            // With 5 wanted and a next link for 3, 5 go on.
            const uint32_t keep = *wanted > next->nbr_of_subtemplates ? *wanted : next->nbr_of_subtemplates;
            qv_mtm_remove_non_supported_subtemplates(link, &entry);
            sort_subs(&entry);
            while (entry.nbr_of_subtemplates > keep) sub_remove(&entry, entry.last);
        }
    }
    if (rc == QV_RC_OK) {
        uint8_t written = 0;
        for (Sub* s = entry.first; s && written < *wanted; s = s->next, ++written) {
            qv_mtm_rank_result_t& r = results[written];
            r.score = s->score;
            r.decision = s->decision;
            // The caller gets a reference of its own, which outlives the nodes freed below.
            r.alignment = qv_alignment_retain(s->score_alignment);
            r.index = s->index;
        }
        *wanted = written;
    }
    // Runs after success and failure alike. After a failure neither the results nor the wanted
    // count has been written.
    for (Sub* s = entry.first; s;) {
        Sub* next = s->next;
        sub_free(s);
        s = next;
    }
    return rc;
}

qv_rc_t qv_multitemplate_manager_verify_template(qv_multitemplate_manager_t* manager, const qv_verifierI* verifier,
                                                 qv_session_t* session, const qv_template_t* probe, qv_far_t level,
                                                 uint16_t* record, uint32_t* decision, qv_alignment_t** alignment,
                                                 uint32_t* matching_index, const qv_vermodel_t* vermodel) {
    if (decision) *decision = 0;
    if (alignment) *alignment = nullptr;
    if (matching_index) *matching_index = 0;
    if (!manager || !verifier || !record) return QV_RC_INVALID_PARAMETER;
    const uint8_t n = qv_multitemplate_manager_get_nbr_of_templates(manager);
    // Refused early, since the steps below need at least one template to be the best one.
    if (n == 0) return QV_RC_NOT_SUPPORTED;
    uint16_t top[QV_MTM_TOP_LIST] = {};
    uint16_t combined = 0;
    uint32_t best = 0, accepted = 0;
    bool scored = false;
    qv_alignment_t* best_alignment = nullptr;
    qv_rc_t rc = QV_RC_OK;
    for (uint32_t i = 0; i < n && rc == QV_RC_OK; ++i) {
        qv_alignment_t* placement = nullptr;
        qv_template_t* tmpl =
            qv_multitemplate_manager_get_template(manager, static_cast<uint8_t>(i), &placement, nullptr);
        if (!tmpl) {
            rc = QV_RC_MEMORY_ALLOCATION_FAILED;
            break;
        }
        uint16_t score = 0;
        qv_alignment_t* found = nullptr;
        const qv_rc_t r =
            qv_verifier_get_raw_similarity_score(session, verifier, vermodel, tmpl, probe, &score, &found);
        if (r == QV_RC_OK) {
            scored = true;
            // Compared before the score enters the top list, otherwise it could never exceed the
            // head. Ties keep the earlier template. If all scores are 0, best stays at index 0 and
            // no alignment is returned.
            if (score > top[0]) {
                qv_alignment_t* a = combine(placement, found);
                if (!a) rc = QV_RC_MEMORY_ALLOCATION_FAILED;
                qv_alignment_delete(best_alignment);
                best_alignment = a;
                best = i;
            }
            qv::mtmv::top_list_insert(top, score);
            const uint16_t c = qv::mtmv::combined_score(top, n);
            if (c > combined) combined = c;
            // After the first accept no further decision is made, but scoring goes on so that the
            // combined score and the best match cover all templates.
            if (rc == QV_RC_OK && !accepted) {
                uint32_t d = 0;
                rc = qv_verifier_decision_from_score(session, combined, n, level,
                                                     vermodel ? vermodel->thresholds : nullptr, &d, nullptr);
                if (d) accepted = 1;
            }
        } else if (r != QV_RC_WRONG_DATA_FORMAT) {
            rc = r;
        }
        qv_alignment_delete(found);
        qv_alignment_delete(placement);
        qv_template_delete(tmpl);
    }
    if (rc == QV_RC_OK && !scored) rc = QV_RC_WRONG_DATA_FORMAT;
    if (rc == QV_RC_OK) {
        qv_template_t* tmpl =
            qv_multitemplate_manager_get_template(manager, static_cast<uint8_t>(best), nullptr, nullptr);
        uint16_t* scores = nullptr;
        uint8_t nbr = 0;
        // The loop kept only similarity scores, so the best template's feature scores are
        // extracted once more for the record.
        rc = tmpl ? verifier->extract_feature_scores(session, tmpl, probe, &scores, &nbr, nullptr)
                  : QV_RC_MEMORY_ALLOCATION_FAILED;
        if (rc == QV_RC_OK && nbr > QV_MTM_SCORE_RECORD_MAX_SCORES) rc = QV_RC_WRONG_BUFFER_SIZE;
        if (rc == QV_RC_OK) {
            // The layout is the combined score, a 1, the number of scores and then the scores. A
            // combined score of 900 with scores 40 and 7 gives 900, 1, 2, 40, 7. The caller's
            // buffer needs room for 3 values plus QV_MTM_SCORE_RECORD_MAX_SCORES.
            record[0] = combined;
            record[1] = 1;
            record[2] = nbr;
            if (nbr > 0) std::memcpy(record + 3, scores, nbr * sizeof(uint16_t));
        }
        std::free(scores);
        qv_template_delete(tmpl);
    }
    if (rc != QV_RC_OK) {
        qv_alignment_delete(best_alignment);
        // An error that comes before any template was scored is reported as a wrong data format,
        // whatever its cause.
        return scored ? rc : QV_RC_WRONG_DATA_FORMAT;
    }
    if (decision) *decision = accepted;
    if (alignment) *alignment = best_alignment;
    else qv_alignment_delete(best_alignment);
    if (matching_index) *matching_index = best;
    return QV_RC_OK;
}

qv_rc_t qv_multitemplate_verify_template(const qv_template_t* multitemplate, const qv_verifierI* verifier,
                                         qv_session_t* session, const qv_template_t* probe, qv_far_t level,
                                         uint16_t* record, uint32_t* decision, qv_alignment_t** alignment,
                                         uint32_t* matching_index, const qv_vermodel_t* vermodel) {
    if (decision) *decision = 0;
    // Zeroed here because the manager version writes the record only on success, so a failed call
    // leaves a score of 0.
    if (record) record[0] = 0;
    qv_multitemplate_manager_t* manager = qv_multitemplate_manager_create_with_template(multitemplate);
    if (!manager) return QV_RC_WRONG_DATA_FORMAT;
    const qv_rc_t rc = qv_multitemplate_manager_verify_template(manager, verifier, session, probe, level, record,
                                                                decision, alignment, matching_index, vermodel);
    qv_multitemplate_manager_delete(manager);
    return rc;
}

}  // extern "C"
