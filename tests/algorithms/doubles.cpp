/*
 * Supplies extractor and verifier function tables whose results tests can predict. The script
 * functions fill a process-wide list of template pairs, and score extraction looks the pair up
 * there to return its score and alignment or its error. The verify functions then turn the
 * passed-on scores into one similarity score, with the chained one consulting the list again.
 * Scripting therefore has to come before the comparison it is meant to steer, and script_clear
 * starts a new script. The two extractors use no script: they derive their templates from the
 * image's pixels alone.
 */
#include "doubles.h"

#include "qv_minutiae_record.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace fxtest {
namespace {

// Templates are matched by type and content, so that copies made on the way
// (the probe copy, templates rebuilt from a multitemplate) find their script.
struct Key {
    qv_template_type_t type;
    std::vector<uint8_t> data;
    // A null template matches nothing. Size is compared before content, so memcmp stays within
    // both buffers, and the empty case returns early so that memcmp is not handed null pointers.
    bool matches(const qv_template_t* t) const {
        if (!t || qv_template_get_type(t) != type || qv_template_get_data_size(t) != data.size()) return false;
        return data.empty() || std::memcmp(qv_template_get_data(t), data.data(), data.size()) == 0;
    }
};

// Copies the bytes, so the script entry stays valid after the test frees its template. A template
// without data gives an empty key.
Key key_of(const qv_template_t* t) {
    Key k{qv_template_get_type(t), {}};
    if (const uint8_t* d = qv_template_get_data(t)) k.data.assign(d, d + qv_template_get_data_size(t));
    return k;
}

struct Scripted {
    Key enrolled;
    Key probe;
    uint16_t score;
    int16_t dx, dy;
    uint8_t rotation;
    // 0xFFFF means that no high-FAR score was scripted, so that value cannot itself be scripted as
    // a score.
    uint16_t high_far;
    qv_rc_t error;
};
std::vector<Scripted> g_script;
uint32_t g_calls = 0;
uint8_t g_feature_count = 1;
uint8_t g_last_verify_count = 0;

// The returned pointer refers into g_script and is good only until the script grows or is cleared.
const Scripted* find(const qv_template_t* enrolled, const qv_template_t* probe) {
    const Scripted* hit = nullptr;
    for (const Scripted& s : g_script)
        if (s.enrolled.matches(enrolled) && s.probe.matches(probe)) hit = &s;
    return hit;
}

// Finds the pair's entry or appends one, so scripting a pair again changes its entry instead of
// adding a second. The reference may dangle after the next call, since push_back can move the
// entries.
Scripted& entry(const qv_template_t* enrolled, const qv_template_t* probe) {
    for (Scripted& s : g_script)
        if (s.enrolled.matches(enrolled) && s.probe.matches(probe)) return s;
    g_script.push_back({key_of(enrolled), key_of(probe), 0, 0, 0, 0, 0, QV_RC_OK});
    Scripted& s = g_script.back();
    // The zero from the initializer would count as a scripted high-FAR score of 0 and override the
    // ordinary score.
    s.high_far = 0xFFFF;
    return s;
}

qv_rc_t extract(qv_session_t*, const qv_image_t* image, qv_finger_t*, qv_template_type_t type, qv_template_t** out) {
    if (!image || !out) return QV_RC_INVALID_PARAMETER;
    if (type != QV_TEMPLATE_ISO) return QV_RC_NOT_SUPPORTED;
    const uint16_t rows = qv_image_get_rows(image), cols = qv_image_get_cols(image);
    const uint8_t* px = qv_image_get_pixels(const_cast<qv_image_t*>(image));
    if (!px) return QV_RC_MEMORY_ALLOCATION_FAILED;
    qv_minutiastruct_t ms{};
    ms.max_count = QV_MINUTIAE_MAX;
    ms.rows = static_cast<int16_t>(rows);
    ms.cols = static_cast<int16_t>(cols);
    ms.resolution = 197;
    // Only whole blocks are scanned: with 100 columns the blocks start at 0, 32 and 64, and the
    // last 4 columns are ignored.
    for (uint32_t by = 0; by + 32 <= rows; by += 32)
        for (uint32_t bx = 0; bx + 32 <= cols; bx += 32) {
            uint32_t best = 0;
            uint8_t dark = 255;
            for (uint32_t y = by; y < by + 32; ++y)
                for (uint32_t x = bx; x < bx + 32; ++x)
                    if (px[y * cols + x] < dark) {
                        dark = px[y * cols + x];
                        best = y * cols + x;
                    }
            // A block that is entirely 255 never sets best, but it is dropped here before best is
            // used. The count check keeps the write below inside the minutiae array.
            if (dark >= 128 || ms.count >= QV_MINUTIAE_MAX) continue;
            qv_minutia_t& m = ms.minutiae[ms.count++];
            // best is a row-major index: with 100 columns, 3250 gives row 32 and column 50.
            m.row = static_cast<int16_t>(best / cols);
            m.col = static_cast<int16_t>(best % cols);
            m.angle = dark;
            m.type = QV_MINUTIA_TYPE_RIDGE_ENDING;
            m.quality = 60;
        }
    uint8_t* record = nullptr;
    if (qv_minutiastruct_to_iso19794_2_v2(&ms, &record) != 0) return QV_RC_FATAL;
    qv_template_t* t = qv_template_create(QV_TEMPLATE_ISO, record, qv_iso19794_2_get_length(record));
    // Released before the null check, so the record is freed whether or not the template was
    // created.
    std::free(record);
    if (!t) return QV_RC_MEMORY_ALLOCATION_FAILED;
    *out = t;
    return QV_RC_OK;
}

void pref_idim(qv_session_t*, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols, uint16_t* out_vres,
               uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    *out_vres = vres;
    *out_hres = hres;
    *out_rows = rows;
    *out_cols = cols;
}

qv_rc_t extract_scores(qv_session_t*, const qv_template_t* enrolled, const qv_template_t* probe, uint16_t** scores,
                       uint8_t* count, qv_alignment_t** alignment) {
    // Counted before the script is consulted, so comparisons that end in a scripted error are
    // included.
    ++g_calls;
    // Like every verifier, the seed is released whatever the outcome.
    if (alignment) {
        qv_alignment_delete(*alignment);
        *alignment = nullptr;
    }
    const Scripted* hit = find(enrolled, probe);
    // By now the seed is gone and the caller's alignment is null; scores and count are left
    // untouched.
    if (hit && hit->error != QV_RC_OK) return hit->error;
    auto* v = static_cast<uint16_t*>(std::malloc(g_feature_count * sizeof(uint16_t)));
    if (!v) return QV_RC_MEMORY_ALLOCATION_FAILED;
    for (uint32_t i = 0; i < g_feature_count; ++i) v[i] = hit ? hit->score : 0;
    if (alignment) {
        qv_alignment_t* a = hit ? qv_alignment_create(hit->dx, hit->dy, hit->rotation) : qv_alignment_create(0, 0, 0);
        if (!a) {
            // The outputs are assigned only once both allocations have succeeded, so the buffer
            // still belongs to this function here.
            std::free(v);
            return QV_RC_MEMORY_ALLOCATION_FAILED;
        }
        *alignment = a;
    }
    *scores = v;
    *count = g_feature_count;
    return QV_RC_OK;
}

// The last score of the passed-on vector is the similarity; the high-false-
// accept variant takes the pair's high-FAR score when one was scripted.
qv_rc_t verify_chained(qv_session_t*, const qv_template_t* enrolled, const qv_template_t* probe, const uint16_t* scores,
                       uint8_t count, const qv_vermodel_t* vermodel, uint16_t* score) {
    *score = 0;
    // Recorded before the check, so last_verify_count also reports a count that is refused.
    g_last_verify_count = count;
    if (count == 0 || !scores) return QV_RC_FATAL;
    *score = scores[count - 1];
    const Scripted* hit = find(enrolled, probe);
    // With a score of 30 and a high-FAR score of 50, a variant-2 vermodel yields 50; another
    // variant, or no vermodel, yields 30.
    if (vermodel && vermodel->variant == 2 && hit && hit->high_far != 0xFFFF) *score = hit->high_far;
    return QV_RC_OK;
}

qv_rc_t verify_scores(qv_session_t*, const qv_template_t*, const qv_template_t*, const uint16_t* scores, uint8_t count,
                      const qv_vermodel_t*, uint16_t* score) {
    *score = 0;
    // The score has already been set to 0, so a refused call does not leave an old value behind.
    if (count != 1 || !scores) return QV_RC_FATAL;
    *score = scores[0];
    return QV_RC_OK;
}

// script_clear does not reset this, so compare values taken before and after the step under test.
uint32_t g_consuming_calls = 0;

qv_rc_t extract_consuming(qv_session_t*, const qv_image_t* image, qv_finger_t*, qv_template_type_t type,
                          qv_template_t** out) {
    ++g_consuming_calls;
    if (!image || !out) return QV_RC_INVALID_PARAMETER;
    auto* img = const_cast<qv_image_t*>(image);
    const uint8_t* px = qv_image_get_pixels(img);
    if (!px) return QV_RC_MEMORY_ALLOCATION_FAILED;
    uint32_t sum = 0;
    for (uint32_t i = 0, n = qv_image_get_nbr_of_pixels(image); i < n; ++i) sum += px[i];
    // The type is followed by the sum, highest byte first: 70000 is 0x00011170 and is stored as 00
    // 01 11 70.
    const uint8_t data[5] = {uint8_t(type), uint8_t(sum >> 24), uint8_t(sum >> 16), uint8_t(sum >> 8), uint8_t(sum)};
    qv_template_t* t = qv_template_create(type, data, sizeof data);
    if (!t) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // Comes last because px points at these pixels, and so that a failed template creation leaves
    // the image as it was.
    qv_image_mr_release(img, nullptr);
    *out = t;
    return QV_RC_OK;
}

}  // namespace

// The second slot is null: this extractor offers no preferred geometry. The extern declarations in
// doubles.h give these const tables external linkage.
const qv_extractorI consuming_extractor = {extract_consuming, nullptr};

uint32_t consuming_extractor_calls() { return g_consuming_calls; }

const qv_extractorI iso_test_extractor = {extract, pref_idim};
const qv_verifierI scripted_verifier = {extract_scores, verify_scores};
const qv_verifierI scripted_chain_verifier = {extract_scores, verify_chained};

// Leaves a high-FAR score or error scripted earlier for the pair in place.
void script_score(const qv_template_t* enrolled, const qv_template_t* probe, uint16_t score, int16_t dx, int16_t dy,
                  uint8_t rotation) {
    Scripted& s = entry(enrolled, probe);
    s.score = score;
    s.dx = dx;
    s.dy = dy;
    s.rotation = rotation;
}

void script_high_far(const qv_template_t* enrolled, const qv_template_t* probe, uint16_t score) {
    entry(enrolled, probe).high_far = score;
}

void script_error(const qv_template_t* enrolled, const qv_template_t* probe, qv_rc_t code) {
    // QV_RC_OK removes an earlier error, and the pair's score applies again.
    entry(enrolled, probe).error = code;
}

void script_feature_count(uint8_t n) { g_feature_count = n; }

uint8_t last_verify_count() { return g_last_verify_count; }

// Also puts the feature count back to 1; the last verify count keeps its value.
void script_clear() {
    g_script.clear();
    g_calls = 0;
    g_feature_count = 1;
}

uint32_t scripted_calls() { return g_calls; }

}  // namespace fxtest
