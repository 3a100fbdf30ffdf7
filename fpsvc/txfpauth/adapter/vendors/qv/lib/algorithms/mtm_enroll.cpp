// How a manager takes in new templates: re-enrolment of stored and new
// templates through a match matrix, plain appending, and replacement of the
// oldest or a random subtemplate; pruning to the capacity and byte budget,
// and the rewrite of the container.
#include "fx_alloc.h"
#include "qv_compactcard.h"
#include "qv_crc32.h"
#include "qv_fusion.h"
#include "qv_generic_template.h"
#include "qv_island.h"
#include "qv_math.h"
#include "qv_minutiae_record.h"
#include "qv_mte_int.h"
#include "qv_mtm_int.h"
#include "qv_multitemplate_enroll.h"
#include "qv_multitemplate_verify.h"
#include "qv_session_keys.h"
#include "qv_template_convert.h"

#include <cstring>
#include <utility>

namespace {

using Entry = qv_mtm_template_t;
using Manager = qv_multitemplate_manager_t;

// Entry states come in two groups. Values 0 to 2 are final and are what rewrite accepts; 4 to 6
// exist only while pruning, and update_multitemplate_from_list maps them to the final ones. The
// numeric order matters, because rewrite refuses a stored entry whose state is greater than
// kUnenrolled.
constexpr uint8_t kDrop = 0;
constexpr uint8_t kEnrolled = 1;
constexpr uint8_t kUnenrolled = 2;
constexpr uint8_t kKept = 4;
constexpr uint8_t kPruned = 5;
constexpr uint8_t kFree = 6;
// Island ids are one byte and this value is reserved for "none", so real ids must stay below it.
constexpr uint8_t kNoIsland = QV_MTM_NO_ISLAND;
constexpr uint32_t kOverhead = qv::mtm::kInstanceOverhead;
constexpr uint32_t kContainerOverhead = 32;  // container header and settings record
// Stands in for a max_template_size of 0, so the pruning loop needs no separate case for a missing
// limit.
constexpr uint32_t kUnlimitedBudget = 0x40000000u;
constexpr uint32_t kRankCap = 8;
constexpr const char* kFastUpdate = QV_KEY_DYNUPDATE_FAST;

// Internal code 9 means out of memory, as in minutiae_of; other internal failures are not told
// apart for the caller.
qv_rc_t fail_code(uint32_t internal) { return internal == 9 ? QV_RC_MEMORY_ALLOCATION_FAILED : QV_RC_FATAL; }

// The replacement strategy is recognised by the function installed as the picker; this is what
// sends enrolment to appending or the matrix instead of replacement.
bool is_least_contributing(const Manager* m) { return m->pick_template == qv::mtm::find_least_contributing_template; }

// The stated length of a finger minutiae record must fit in its template,
// since the record readers trust it.
bool record_fits(const uint8_t* data, uint32_t size, bool ansi) {
    // The size test comes first because the length fields below are read from bytes 5 to 11.
    if (!data || size < 14) return false;
    uint32_t stated = 0;
    // An ANSI record whose version reads "20" has a two-byte length at offset 8; the other records
    // have four big-endian bytes there. Bytes 00 00 01 2C state 300, so a template of 299 bytes is
    // refused.
    if (ansi && data[5] == '2' && data[6] == '0' && data[7] == 0) stated = (uint32_t{data[8]} << 8) | data[9];
    else stated = (uint32_t{data[8]} << 24) | (uint32_t{data[9]} << 16) | (uint32_t{data[10]} << 8) | data[11];
    return stated <= size;
}

// The minutiae record of a template; 0 with no points for the types that
// carry none, QV_RC_FATAL for a type without a conversion or a failed one.
qv_rc_t minutiae_of(qv_template_t* t, qv_minutiastruct_t* ms, bool* has_points) {
    *has_points = true;
    const uint8_t* data = qv_template_get_data(t);
    uint32_t size = qv_template_get_data_size(t);
    uint32_t rc = 0;
    switch (qv_template_get_type(t)) {
        // The 4 given for a record that does not fit is just a non-zero code other than 9, so it
        // ends as QV_RC_FATAL below.
        case QV_TEMPLATE_ISO: rc = record_fits(data, size, false) ? qv_iso19794_2_to_minutiastruct(data, ms) : 4; break;
        // This conversion gives no result code here, so rc stays 0 and the case counts as a
        // success.
        case QV_TEMPLATE_ISO_COMPACTCARD: qv_convert_iso_compactcard_to_minutiastruct(data, size, ms); break;
        case QV_TEMPLATE_ANSI: rc = record_fits(data, size, true) ? qv_ansi378_to_minutiastruct(data, ms) : 4; break;
        case QV_TEMPLATE_QV_EHM:
        case QV_TEMPLATE_QV_ZYN: rc = qv_ehm_to_minutiastruct(data, size, ms); break;
        case QV_TEMPLATE_QV_FUSION: rc = qv_fusion_to_minutiastruct(data, size, ms); break;
        case QV_TEMPLATE_QV_GENERIC:
            // A generic template is represented by its EHM part: the extraction redirects data and
            // size to that part, and a template without one fails.
            if (qv_template_generic_extract(t, QV_TEMPLATE_QV_EHM, &data, &size) != QV_RC_OK) return QV_RC_FATAL;
            rc = qv_ehm_to_minutiastruct(data, size, ms);
            break;
        case QV_TEMPLATE_QV_SPECTRAL:
        // Success without points: fill_points then leaves the entry's point list as it is, and the
        // entry still takes part in pruning.
        case QV_TEMPLATE_QV_QUENTRAL3_ENROLLMENT: *has_points = false; return QV_RC_OK;
        default: return QV_RC_FATAL;
    }
    if (rc == 9) return QV_RC_MEMORY_ALLOCATION_FAILED;
    return rc == 0 ? QV_RC_OK : QV_RC_FATAL;
}

// Minutiae (at most 230) and 25 frame points of an entry, in the coordinates
// of its island's top template.
qv_rc_t fill_points(Entry* e) {
    auto* ms = static_cast<qv_minutiastruct_t*>(fx_calloc(1, sizeof(qv_minutiastruct_t)));
    if (!ms) return QV_RC_MEMORY_ALLOCATION_FAILED;
    bool has_points = false;
    qv_rc_t rc = minutiae_of(e->tmpl, ms, &has_points);
    if (rc != QV_RC_OK || !has_points) {
        fx_free(ms);
        return rc;
    }
    // The cap keeps the total within the one-byte nbr_of_points: 230 minutiae and 25 frame points
    // make exactly 255.
    const uint32_t minutiae = ms->count < qv::mtm::kMaxPointMinutiae ? ms->count : qv::mtm::kMaxPointMinutiae;
    const uint32_t total = minutiae + qv::mtm::kFramePoints;
    auto* points = static_cast<qv_mtm_point_t*>(fx_calloc(total, sizeof(qv_mtm_point_t)));
    if (!points) {
        fx_free(ms);
        return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    for (uint32_t k = 0; k < minutiae; ++k)
        points[k] = {ms->minutiae[k].row, ms->minutiae[k].col, ms->minutiae[k].angle};
    uint32_t k = minutiae;
    // A five by five grid over the image in quarter steps, edges included. With 200 rows the row
    // values are 0, 50, 100, 150 and 200.
    for (int32_t i = 0; i <= 4; ++i)
        for (int32_t j = 0; j <= 4; ++j)
            points[k++] = {static_cast<int16_t>(j * ms->rows / 4), static_cast<int16_t>(i * ms->cols / 4), 0};
    fx_free(ms);
    const qv_alignment_t* a = e->alignment;
    // Without an alignment, or with one that moves nothing, the points already are in the island's
    // coordinates.
    if (a && (a->dx != 0 || a->dy != 0 || a->rotation != 0)) {
        const uint8_t r = a->rotation;
        // The shift is taken off first and the result is turned by the negated rotation. Angles
        // are bytes that wrap, so a rotation of 64 is negated to 192. The sine and cosine carry 14
        // fraction bits, which the shift by 14 removes: with dx 10 and no rotation, column 50
        // becomes 40.
        const int64_t c = qv_cos_(static_cast<uint8_t>(-r)), s = qv_sin_(static_cast<uint8_t>(-r));
        for (uint32_t p = 0; p < total; ++p) {
            // Differences reach 16 bits, so the products need more than 32.
            const int64_t x = points[p].column - a->dx, y = points[p].row - a->dy;
            points[p].column = static_cast<int16_t>((c * x - s * y) >> 14);
            points[p].row = static_cast<int16_t>((s * x + c * y) >> 14);
            points[p].angle = static_cast<uint8_t>(points[p].angle + r);
        }
    }
    // The old points are released only once the new ones are complete, so a failure above leaves
    // the entry unchanged.
    fx_free(e->points);
    e->points = points;
    e->nbr_of_points = static_cast<uint8_t>(total);
    return QV_RC_OK;
}

// Reads the size of the template the entry holds now, so the result changes when pruning swaps in
// a reduced template.
uint32_t data_cost(const Entry* e) { return kOverhead + qv_template_get_data_size(e->tmpl); }

// Pruning by priority class, the consistency check and the rewrite.
qv_rc_t prune_and_store(Manager* m, Entry** entries, uint16_t n, qv_mtm_island_entry_t* table, uint32_t islands,
                        uint32_t flags, uint32_t* changed) {
    // A locked entry starts out as kept. It therefore counts towards size and number in each class
    // but is not put among the candidates, so it is not offered for removal.
    for (uint16_t i = 0; i < n; ++i) entries[i]->state = entries[i]->locked ? kKept : kFree;
    // Seeding from the last entry, a new template if any were passed, makes the random choice
    // repeatable for the same input. A checksum of 0 is replaced by 1 so that the state is not
    // zero. This needs n to be at least 1, which both callers ensure.
    if (m->pick_template == qv::mtm::pick_random_template) {
        const uint32_t crc =
            qv_crc32(qv_template_get_data(entries[n - 1]->tmpl), qv_template_get_data_size(entries[n - 1]->tmpl));
        m->random_state = crc ? crc : 1;
    }
    auto** candidates = static_cast<Entry**>(fx_calloc(n, sizeof(Entry*)));
    if (!candidates) return QV_RC_MEMORY_ALLOCATION_FAILED;
    qv_rc_t rc = QV_RC_OK;
    const uint32_t budget = m->max_template_size ? m->max_template_size : kUnlimitedBudget;
    // Classes are served in order. What an earlier class kept stays counted but is no longer a
    // candidate, so a later class that exceeds the limits gives up its own entries first.
    for (uint32_t c = 0; c < m->nbr_of_priorities && rc == QV_RC_OK; ++c) {
        const qv_mtm_priority_t& cls = m->priorities[c];
        const uint32_t class_count = cls.max_count ? cls.max_count : 255;
        // The limit applies to everything kept so far, not just to this class. With a capacity of
        // 20, a max_count of 0 gives 20 and a max_count of 5 gives 5.
        const uint32_t limit = class_count < m->max_nbr_of_templates ? class_count : m->max_nbr_of_templates;
        for (uint32_t k = 0; k < islands; ++k) table[k].nbr_of_candidates = 0;
        uint32_t nc = 0;
        for (uint16_t i = 0; i < n; ++i) {
            Entry* e = entries[i];
            if (e->state != kFree) continue;
            // A class with template type 0 takes entries of any type; otherwise an incompatible
            // entry stays free for a later class.
            if (cls.template_type != 0 &&
                !qv_template_is_compatible(e->tmpl, static_cast<qv_template_type_t>(cls.template_type)))
                continue;
            e->state = kKept;
            candidates[nc++] = e;
            if (e->island < islands) ++table[e->island].nbr_of_candidates;
        }
        // Size and count are rebuilt from the states for each class, covering locked entries and
        // those kept by earlier classes as well as the new candidates.
        m->running_size = kContainerOverhead;
        m->running_count = 0;
        for (uint16_t i = 0; i < n; ++i)
            if (entries[i]->state == kKept) {
                m->running_size += data_cost(entries[i]);
                ++m->running_count;
            }
        while (m->running_size > budget || m->running_count > limit) {
            // The candidate array is not compacted after a removal, so the picker still sees
            // earlier victims and has only their state and island to tell them apart. Finding
            // nobody while a limit is exceeded is an error, for instance when locked entries alone
            // are too many.
            Entry* victim = m->pick_template(m, table, islands, candidates, nc);
            if (!victim) {
                rc = QV_RC_FATAL;
                break;
            }
            const uint8_t island = victim->island;
            victim->state = kPruned;
            victim->island = kNoIsland;
            if (island < islands && table[island].nbr_of_candidates) --table[island].nbr_of_candidates;
            --m->running_count;
            // Must come before the template is replaced below, since data_cost would otherwise
            // subtract the reduced size instead of the one that was added.
            m->running_size -= data_cost(victim);
            // A generic template can hold data of several types. A class with a specific type
            // strips only that type from the victim, and what remains may still be kept by a later
            // class. A class of type 0 prunes the template whole.
            if (cls.template_type != 0 && qv_template_get_type(victim->tmpl) == QV_TEMPLATE_QV_GENERIC) {
                qv_template_t* reduced =
                    qv_template_remove_data_of_type(victim->tmpl, static_cast<uint16_t>(cls.template_type));
                if (!reduced) {
                    rc = QV_RC_FATAL;
                    break;
                }
                qv_template_delete(victim->tmpl);
                victim->tmpl = reduced;
                if (!qv_template_generic_is_empty(reduced)) {
                    // The remainder gets its island back, and the modified mark makes rewrite
                    // replace the stored instance instead of only renewing its records.
                    victim->island = island;
                    victim->modified = 1;
                    // An installed hook decides what happens to the remainder; without one it
                    // becomes free again and the next classes may take it.
                    if (m->prune_template) m->prune_template(m, victim);
                    else victim->state = kFree;
                }
            }
        }
    }
    fx_free(candidates);
    if (rc != QV_RC_OK) return rc;
    // A kept entry must have an island, and a pruned or free one must not. An entry that no class
    // took still has its island, so it fails the call here before the container is touched.
    for (uint16_t i = 0; i < n; ++i) {
        const Entry* e = entries[i];
        if (e->state == kKept ? e->island == kNoIsland
                              : (e->state != kPruned && e->state != kFree) || e->island != kNoIsland)
            return QV_RC_FATAL;
    }
    return update_multitemplate_from_list(m->multitemplate, entries, n, flags, changed);
}

// Also receives partly filled arrays: make_entries zeroes the array and hands it over at the first
// failure, so the remaining slots are null.
void delete_entries(Entry** entries, uint32_t n) {
    if (!entries) return;
    for (uint32_t i = 0; i < n; ++i) qv_mtm_template_delete(entries[i]);
    fx_free(entries);
}

// The matrix is sparse, so many cells are null, among them the diagonal.
void delete_matrix(qv_match_t** matrix, uint32_t cells) {
    if (!matrix) return;
    for (uint32_t i = 0; i < cells; ++i) qv_match_delete(matrix[i]);
    fx_free(matrix);
}

// Stored instances, then the new templates, as work entries.
qv_rc_t make_entries(const Manager* m, qv_template_t** templates, uint8_t count, Entry*** out, uint32_t* total) {
    const uint32_t stored = qv_multitemplate_get_nbr_of_instances(m->multitemplate);
    *total = stored + count;
    *out = nullptr;
    // An empty result is not an error here; each caller decides, and enroll_through_matrix refuses
    // it while replace returns success.
    if (*total == 0) return QV_RC_OK;
    auto** entries = static_cast<Entry**>(fx_calloc(*total, sizeof(Entry*)));
    if (!entries) return QV_RC_MEMORY_ALLOCATION_FAILED;
    for (uint32_t i = 0; i < stored; ++i) {
        entries[i] = qv::mtm::extract_template(m->multitemplate, i);
        if (!entries[i]) {
            delete_entries(entries, *total);
            return QV_RC_MEMORY_ALLOCATION_FAILED;
        }
    }
    // New templates follow the stored ones, so an index of at least stored means new. Pruning
    // relies on this order when it seeds from the last entry.
    for (uint32_t i = 0; i < count; ++i) {
        if (!templates[i]) {
            delete_entries(entries, *total);
            return QV_RC_INVALID_PARAMETER;
        }
        entries[stored + i] = qv_mtm_template_create(templates[i]);
        if (!entries[stored + i]) {
            delete_entries(entries, *total);
            return QV_RC_MEMORY_ALLOCATION_FAILED;
        }
    }
    *out = entries;
    return QV_RC_OK;
}

// Re-enrolment of stored and new templates through a match matrix.
qv_rc_t enroll_through_matrix(Manager* m, qv_algorithm_chain_t* chain, qv_template_t** templates, uint8_t count,
                              qv_session_t* session, uint32_t flags, uint32_t* changed,
                              const qv_vermodel_t** vermodels) {
    if (count > 0 && !templates) return QV_RC_INVALID_PARAMETER;
    Entry** entries = nullptr;
    uint32_t total = 0;
    qv_rc_t rc = make_entries(m, templates, count, &entries, &total);
    if (rc != QV_RC_OK) return rc;
    if (total == 0) return QV_RC_INVALID_PARAMETER;
    if (total > 256) {  // the ranking takes at most 255 other templates
        delete_entries(entries, total);
        return QV_RC_INVALID_PARAMETER;
    }
    const qv_far_t level = (flags & QV_MTM_ENROLL_PREVENT_MULTIPLE_FINGERS) ? QV_FAR_100000 : QV_FAR_10000;
    auto** matrix = static_cast<qv_match_t**>(fx_calloc(total * total, sizeof(qv_match_t*)));
    auto** others = static_cast<qv_template_t**>(fx_calloc(total, sizeof(qv_template_t*)));
    auto* results = static_cast<qv_mtm_rank_result_t*>(fx_calloc(total, sizeof(qv_mtm_rank_result_t)));
    auto* index_of = static_cast<uint32_t*>(fx_calloc(total, sizeof(uint32_t)));
    if (!matrix || !others || !results || !index_of) rc = QV_RC_MEMORY_ALLOCATION_FAILED;
    for (uint32_t i = 0; i < total && rc == QV_RC_OK; ++i) {
        Entry* e = entries[i];
        // Entries of origin 1 are not ranked again among themselves: their stored placements
        // supply the matches, for j above i only. Pairs with another origin are skipped because
        // the other entry ranks itself against all templates, these included.
        if (e->origin == 1) {
            for (uint32_t j = i + 1; j < total && rc == QV_RC_OK; ++j) {
                Entry* f = entries[j];
                if (f->origin != 1) continue;
                qv_match_t* match = nullptr;
                // Two templates of one stored island are known to belong together, so they get the
                // top score, a positive decision and the difference of their stored alignments.
                if (e->stored_island == f->stored_island && e->stored_island != kNoIsland) {
                    qv_alignment_t* a = qv_alignment_difference(f->stored_alignment, e->stored_alignment);
                    if (a) match = qv_match_create(e->tmpl, f->tmpl, 65535, 1, a);
                    qv_alignment_delete(a);
                } else {
                    // Templates of different islands, or without one, get a score and decision of
                    // 0, so the old placement does not join them.
                    qv_alignment_t* a = qv_alignment_create(0, 0, 0);
                    if (a) match = qv_match_create(e->tmpl, f->tmpl, 0, 0, a);
                    qv_alignment_delete(a);
                }
                if (!match) rc = QV_RC_MEMORY_ALLOCATION_FAILED;
                matrix[i * total + j] = match;
            }
            continue;
        }
        // The ranking sees all templates but entry i's own, and index_of leads back from its
        // positions. For i = 2 of 5 the list holds entries 0, 1, 3 and 4, so result index 2 is
        // entry 3.
        uint32_t k = 0;
        for (uint32_t j = 0; j < total; ++j)
            if (j != i) {
                others[k] = entries[j]->tmpl;
                index_of[k++] = j;
            }
        // Asks for at most 8 results and never for more than there are other templates: 4 of 5
        // entries, 8 of 20. Either number fits the results array, which has total elements.
        uint8_t wanted = static_cast<uint8_t>(total <= kRankCap + 1 ? total - 1 : kRankCap);
        rc = qv_multitemplate_verify_chain_rank(others, static_cast<uint8_t>(k), chain, session, e->tmpl, level,
                                                &wanted, results, vermodels);
        if (rc != QV_RC_OK) break;
        // The loop goes on after a failure because the alignment of each result still has to be
        // released.
        for (uint32_t r = 0; r < wanted; ++r) {
            const uint32_t j = index_of[results[r].index < k ? results[r].index : 0];
            if (rc == QV_RC_OK && results[r].index < k) {
                // The ranking places entry i's template relative to entry j's; the cell's
                // match places template 2 (entry j's) relative to template 1 (entry i's).
                qv_alignment_t* inverse = qv_alignment_inverse(results[r].alignment);
                qv_match_t* match =
                    inverse ? qv_match_create(e->tmpl, entries[j]->tmpl, results[r].score, results[r].decision, inverse)
                            : nullptr;
                qv_alignment_delete(inverse);
                if (!match) rc = QV_RC_MEMORY_ALLOCATION_FAILED;
                // Releases an earlier match in this cell if the ranking names the same template
                // twice.
                qv_match_delete(matrix[i * total + j]);
                matrix[i * total + j] = match;
            }
            qv_alignment_delete(results[r].alignment);
        }
    }
    if (rc == QV_RC_OK)
        rc =
            qv_mtm_enroll_templates_from_match_matrix(m, matrix, entries, static_cast<uint16_t>(total), flags, changed);
    delete_matrix(matrix, matrix ? total * total : 0);
    fx_free(others);
    fx_free(results);
    fx_free(index_of);
    delete_entries(entries, total);
    return rc;
}

// Appending in incremental mode, up to the capacity and the byte budget.
qv_rc_t append(Manager* m, qv_template_t** templates, uint8_t count, uint32_t* changed) {
    qv_multitemplate_t* mt = m->multitemplate;
    const uint32_t stored = qv_multitemplate_get_nbr_of_instances(mt);
    const uint32_t want = stored + count;
    // With 18 stored, 5 new and a capacity of 20, cap is 20 and room is 2. If more are stored than
    // the capacity allows, room is 0 instead of wrapping round.
    const uint32_t cap = want < m->max_nbr_of_templates ? want : m->max_nbr_of_templates;
    const uint32_t room = cap > stored ? cap - stored : 0;
    qv_rc_t rc = QV_RC_OK;
    for (uint32_t i = 0; i < room && i < count; ++i) {
        uint32_t tag = 0;
        rc = templates[i] ? qv_multitemplate_add_instance_no_tag(mt, templates[i], &tag) : QV_RC_INVALID_PARAMETER;
        if (rc != QV_RC_OK) break;
        // The encoded size is measured with the template in place, and the addition is undone if
        // it is too much. Appending stops there without an error, and later, perhaps smaller,
        // templates are not tried.
        if (m->max_template_size && qv_multitemplate_encode_size(mt) > m->max_template_size) {
            qv_multitemplate_remove_instance(mt, tag);
            break;
        }
        if (changed) *changed = 1;
    }
    // An empty container is reported as a capacity problem, whatever code stopped the loop.
    if (qv_multitemplate_get_nbr_of_instances(mt) == 0) return QV_RC_CAPACITY;
    if (m->max_template_size && qv_multitemplate_encode_size(mt) > m->max_template_size) return QV_RC_CAPACITY;
    return rc;
}

// Replacement of the oldest or a random unlocked subtemplate.
qv_rc_t replace(Manager* m, qv_template_t** templates, uint8_t count, int fast, uint32_t flags, uint32_t* changed) {
    if (count > 0 && !templates) return QV_RC_INVALID_PARAMETER;
    Entry** entries = nullptr;
    uint32_t total = 0;
    qv_rc_t rc = make_entries(m, templates, count, &entries, &total);
    if (rc != QV_RC_OK) return rc;
    if (total == 0) return QV_RC_OK;
    if (total > 0xFFFF) {
        delete_entries(entries, total);
        return QV_RC_INVALID_PARAMETER;
    }
    // Only mode 4 singles out the matched subtemplate, and only when its tag is positive as a
    // signed number.
    const bool by_tag = fast == 4 && static_cast<int32_t>(m->matching_tag) > 0;
    for (uint32_t i = 0; i < total && rc == QV_RC_OK; ++i) {
        Entry* e = entries[i];
        // Nothing is matched on this path, so islands only separate the subtemplate with the
        // matching tag (1) from all others (0).
        e->island = (by_tag && e->origin != 0 && e->tag == m->matching_tag) ? 1 : 0;
        // Stored subtemplates keep their placement; new ones sit at the origin.
        e->alignment = e->stored_alignment ? qv_alignment_retain(e->stored_alignment) : qv_alignment_create(0, 0, 0);
        if (!e->alignment) rc = QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    qv_mtm_island_entry_t table[2] = {{0, 0}, {1, 0}};
    if (rc == QV_RC_OK) rc = prune_and_store(m, entries, static_cast<uint16_t>(total), table, 2, flags, changed);
    delete_entries(entries, total);
    return rc;
}

// Exchanges the contents and not the objects, so pointers to the container held elsewhere stay
// valid.
void swap_contents(qv_multitemplate_t* a, qv_multitemplate_t* b) {
    std::swap(a->num_instances, b->num_instances);
    std::swap(a->instances, b->instances);
    std::swap(a->metadata, b->metadata);
}

// Metadata entries are prepended, so the list is copied from its tail.
qv_rc_t copy_metadata(qv_multitemplate_t* copy, uint32_t tag, const qv_multitemplate_metadata_t* md) {
    // The recursion reaches the end of the list before adding anything: entries A, B, C are added
    // as C, B, A and end up in the original order.
    if (!md) return QV_RC_OK;
    const qv_rc_t rc = copy_metadata(copy, tag, md->next);
    return rc != QV_RC_OK ? rc : qv_multitemplate_add_metadata(copy, tag, md->type, md->data, md->size);
}

// A container holding the same template objects, tags and metadata.
qv_multitemplate_t* copy_container(const qv_multitemplate_t* mt) {
    qv_multitemplate_t* copy = qv_multitemplate_create();
    if (!copy) return nullptr;
    qv_rc_t rc = copy_metadata(copy, QV_MULTITEMPLATE_CONTAINER_TAG, mt->metadata);
    for (const qv_multitemplate_instance_t* in = mt->instances; in && rc == QV_RC_OK; in = in->next) {
        // The original tag is kept, since the entries name their instances by it when rewrite
        // looks them up.
        rc = qv_multitemplate_add_instance(copy, in->tag, in->tmpl);
        if (rc == QV_RC_OK) rc = copy_metadata(copy, in->tag, in->metadata);
    }
    if (rc != QV_RC_OK) {
        qv_multitemplate_delete(copy);
        return nullptr;
    }
    return copy;
}

uint8_t placement_flags(const Entry* e) {
    return static_cast<uint8_t>((e->state == kUnenrolled ? QV_MTM_FLAG_UNENROLLED : 0) |
                                (e->locked ? QV_MTM_FLAG_LOCKED : 0));
}

qv_rc_t rewrite(qv_multitemplate_t* mt, Entry** entries, uint16_t n, uint32_t flags, uint32_t* result) {
    // These three condense into the result: 1 if a new template was enrolled, 2 if new ones were
    // only stored as unenrolled, 3 if only stored instances were handled, and 0 if nothing was.
    bool new_enrolled = false, new_unenrolled = false, stored = false;
    for (uint16_t i = 0; i < n; ++i) {
        Entry* e = entries[i];
        if (e->origin == 1 || e->origin == 2) {
            if (e->state == kDrop) {
                qv_rc_t rc = qv_multitemplate_remove_instance(mt, e->tag);
                if (rc != QV_RC_OK) return rc;
                stored = true;
                continue;
            }
            if (e->state > kUnenrolled) return QV_RC_FATAL;
            // A changed template is taken out and put back under the same tag, so the tag stays
            // valid. An unchanged one keeps its instance and loses only the two records that are
            // written again below.
            if (e->modified) {
                qv_rc_t rc = qv_multitemplate_remove_instance(mt, e->tag);
                if (rc == QV_RC_OK) rc = qv_multitemplate_add_instance(mt, e->tag, e->tmpl);
                if (rc != QV_RC_OK) return rc;
            } else {
                qv_multitemplate_remove_metadata(mt, e->tag, QV_MTM_METADATA_PLACEMENT);
                qv_multitemplate_remove_metadata(mt, e->tag, QV_MTM_METADATA_ISLAND);
            }
            qv_rc_t rc = qv::mtm::add_metadata(mt, e->tag, placement_flags(e), e->alignment, e->island);
            if (rc != QV_RC_OK) return rc;
            // Set even if the new records equal the old ones, so a container with stored entries
            // yields at least 3.
            stored = true;
            continue;
        }
        if (e->state == kDrop) continue;
        if (e->state != kEnrolled && e->state != kUnenrolled) return QV_RC_FATAL;
        // Must precede placement_flags, which reads the lock; only enrolled new templates are
        // locked.
        if (e->state == kEnrolled && (flags & QV_MTM_ENROLL_LOCK_NEW)) e->locked = 1;
        uint32_t tag = 0;
        qv_rc_t rc = qv_multitemplate_add_instance_no_tag(mt, e->tmpl, &tag);
        if (rc == QV_RC_OK) rc = qv::mtm::add_metadata(mt, tag, placement_flags(e), e->alignment, e->island);
        if (rc != QV_RC_OK) return rc;
        e->tag = tag;
        (e->state == kEnrolled ? new_enrolled : new_unenrolled) = true;
    }
    *result = new_enrolled ? 1 : new_unenrolled ? 2 : stored ? 3 : 0;
    return QV_RC_OK;
}

}  // namespace

extern "C" {

// Tree visitor that carries an island's number and the leaf's alignment over to the matching
// entry. It returns 0 even for a leaf it cannot use, because the caller treats any other value as
// a failure.
int qv_mte_set_leaf_template(qv_subtemplate_leaf_t**, qv_subtemplate_leaf_t* leaf, qv_alignment_t* alignment,
                             void* context) {
    auto* ctx = static_cast<qv_mte_leaf_context_t*>(context);
    if (!ctx || !leaf || !leaf->subtemplate) return 0;
    const qv_template_t* t = qv_subtemplate_get_template(leaf->subtemplate);
    for (uint16_t i = 0; i < ctx->n; ++i) {
        Entry* e = ctx->entries[i];
        // Entries are found by object identity, which works because the matches were created from
        // the entries' own template pointers.
        if (e->tmpl != t) continue;
        // The new alignment is retained before the old one is released, in case both are the same
        // object.
        qv_alignment_t* old = e->alignment;
        e->alignment = qv_alignment_retain(alignment);
        qv_alignment_delete(old);
        e->island = static_cast<uint8_t>(ctx->island);
        break;
    }
    return 0;
}

qv_rc_t update_multitemplate_from_list(qv_multitemplate_t* container, qv_mtm_template_t** entries, uint16_t n,
                                       uint32_t flags, uint32_t* changed) {
    if (!container || (n > 0 && !entries)) return QV_RC_INVALID_PARAMETER;
    for (uint16_t i = 0; i < n; ++i) {
        Entry* e = entries[i];
        // Ends the pruning states: pruned and free entries are dropped, and the rest become
        // enrolled. With the flag against multiple fingers, only island 0 is enrolled and the
        // other islands are stored as unenrolled.
        if (e->state == kPruned || e->state == kFree) e->state = kDrop;
        else if (e->state != kDrop)
            e->state = ((flags & QV_MTM_ENROLL_PREVENT_MULTIPLE_FINGERS) && e->island != 0) ? kUnenrolled : kEnrolled;
    }
    // The rewrite works on a copy that replaces the container only when
    // every step succeeded, so a failure loses nothing.
    qv_multitemplate_t* work = copy_container(container);
    if (!work) return QV_RC_MEMORY_ALLOCATION_FAILED;
    uint32_t result = 0;
    const qv_rc_t rc = rewrite(work, entries, n, flags, &result);
    if (rc == QV_RC_OK) {
        swap_contents(container, work);
        // A result of 0 leaves the caller's value alone.
        if (changed && result) *changed = result;
    } else {
        // New entries may already carry tags given out by the discarded copy, which mean nothing
        // in the container.
        for (uint16_t i = 0; i < n; ++i)
            if (entries[i]->origin == 0) entries[i]->tag = QV_MULTITEMPLATE_CONTAINER_TAG;
    }
    // After the swap this releases the previous contents; after a failure it releases the
    // unfinished copy.
    qv_multitemplate_delete(work);
    return rc;
}

// Turns the accepted matches into islands of templates that fit together, gives each entry its
// island and its alignment within it, computes the points and passes everything on to pruning. The
// matrix and entries remain the caller's to release.
qv_rc_t qv_mtm_enroll_templates_from_match_matrix(qv_multitemplate_manager_t* manager, qv_match_t** matrix,
                                                  qv_mtm_template_t** entries, uint16_t n, uint32_t flags,
                                                  uint32_t* changed) {
    if (!manager || !manager->pick_template || n == 0 || !entries || !matrix) return QV_RC_INVALID_PARAMETER;
    for (uint16_t i = 0; i < n; ++i)
        if (!entries[i] || !entries[i]->tmpl) return QV_RC_INVALID_PARAMETER;
    qv_match_list_t matches{};
    uint32_t irc = 0;
    // The index is 32 bits wide because n times n can exceed 16 bits: 256 entries already give
    // 65536 cells. Null cells and rejected matches are passed over.
    for (uint32_t c = 0; c < uint32_t{n} * n && irc == 0; ++c)
        if (matrix[c] && qv_match_is_accept(matrix[c])) irc = qv_match_sort_into_list(matrix[c], &matches);
    qv_island_list_t islands{};
    if (irc == 0) irc = qv_island_list_from_match_list(&matches, &islands);
    // The list is released on failure too; next is read before its node is freed.
    for (qv_match_list_node_t* node = matches.first; node;) {
        qv_match_list_node_t* next = node->next;
        qv_match_delete(node->match);
        fx_free(node);
        node = next;
    }
    // Clears what an earlier placement left, so that kNoIsland below reliably marks entries no
    // island tree reached.
    for (uint16_t i = 0; i < n; ++i) {
        qv_alignment_delete(entries[i]->alignment);
        entries[i]->alignment = nullptr;
        entries[i]->island = kNoIsland;
    }
    uint32_t island = 0;
    for (qv_island_list_node_t* node = islands.first; node && irc == 0; node = node->next, ++island) {
        qv_mte_leaf_context_t ctx{entries, n, island};
        irc =
            qv_subtemplate_tree_traverse(qv_island_get_subtemplate_tree(node->island), qv_mte_set_leaf_template, &ctx);
    }
    // The entries retained their alignments in the visitor, so they outlive the island list.
    qv_island_list_delete(&islands);
    if (irc != 0) return fail_code(irc);
    // Entries that matched nothing each form an island of their own at the origin, numbered after
    // the found ones: with islands 0 to 2 found, the first of these gets 3.
    for (uint16_t i = 0; i < n; ++i) {
        Entry* e = entries[i];
        if (e->island != kNoIsland) continue;
        if (island >= kNoIsland) return QV_RC_INVALID_PARAMETER;  // island ids are one byte
        e->island = static_cast<uint8_t>(island++);
        e->alignment = qv_alignment_create(0, 0, 0);
        if (!e->alignment) return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    auto* table = static_cast<qv_mtm_island_entry_t*>(fx_calloc(island ? island : 1, sizeof(qv_mtm_island_entry_t)));
    if (!table) return QV_RC_MEMORY_ALLOCATION_FAILED;
    for (uint32_t k = 0; k < island; ++k) table[k].island = static_cast<uint8_t>(k);
    qv_rc_t rc = QV_RC_OK;
    // Needs the alignments set above, since the points are stored in island coordinates.
    for (uint16_t i = 0; i < n && rc == QV_RC_OK; ++i) rc = fill_points(entries[i]);
    if (rc == QV_RC_OK) rc = prune_and_store(manager, entries, n, table, island, flags, changed);
    fx_free(table);
    return rc;
}

qv_rc_t qv_multitemplate_manager_enroll_templates(qv_multitemplate_manager_t* manager, qv_algorithm_chain_t* chain,
                                                  qv_template_t** templates, uint8_t count, qv_session_t* session,
                                                  uint32_t flags, uint32_t* changed, const qv_vermodel_t** vermodels) {
    // Cleared before any check, so early returns report no change.
    if (changed) *changed = 0;
    if (!manager || !manager->multitemplate) return QV_RC_INVALID_PARAMETER;
    const int fast = qv_session_get_int(session, kFastUpdate, 0);
    // Modes 2 to 4 install a replacement strategy in the manager itself, where it remains after
    // this call. This has to happen before the strategy is examined below.
    if (fast == 2) qv_mtm_set_replace_strategy_random(manager);
    if (fast == 3 || fast == 4) qv_mtm_set_replace_strategy_oldest(manager);
    // A closed manager ignores the templates and reports success with no change.
    if (!manager->allows_further_updates) return QV_RC_OK;
    if (is_least_contributing(manager)) {
        if (manager->incremental_mode) {
            if (count > 0 && !templates) return QV_RC_INVALID_PARAMETER;
            return append(manager, templates, count, changed);
        }
        // Only the matrix path runs a matcher, so appending and replacement work without a chain.
        if (!chain) return QV_RC_INVALID_PARAMETER;
        return enroll_through_matrix(manager, chain, templates, count, session, flags, changed, vermodels);
    }
    return replace(manager, templates, count, fast, flags, changed);
}

}  // extern "C"
