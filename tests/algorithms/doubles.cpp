#include "doubles.h"

#include "qv_minutiae_record.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace fxtest {
namespace {

struct Scripted {
    const qv_template_t* enrolled;
    const qv_template_t* probe;
    uint16_t score;
    int16_t dx, dy;
    uint8_t rotation;
};
std::vector<Scripted> g_script;
uint32_t g_calls = 0;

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
            if (dark >= 128 || ms.count >= QV_MINUTIAE_MAX) continue;
            qv_minutia_t& m = ms.minutiae[ms.count++];
            m.row = static_cast<int16_t>(best / cols);
            m.col = static_cast<int16_t>(best % cols);
            m.angle = dark;
            m.type = QV_MINUTIA_TYPE_RIDGE_ENDING;
            m.quality = 60;
        }
    uint8_t* record = nullptr;
    if (qv_minutiastruct_to_iso19794_2_v2(&ms, &record) != 0) return QV_RC_FATAL;
    qv_template_t* t = qv_template_create(QV_TEMPLATE_ISO, record, qv_iso19794_2_get_length(record));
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
    ++g_calls;
    const Scripted* hit = nullptr;
    for (const Scripted& s : g_script)
        if (s.enrolled == enrolled && s.probe == probe) hit = &s;
    auto* v = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t)));
    if (!v) return QV_RC_MEMORY_ALLOCATION_FAILED;
    v[0] = hit ? hit->score : 0;
    if (alignment) {
        qv_alignment_t* a = hit ? qv_alignment_create(hit->dx, hit->dy, hit->rotation) : qv_alignment_create(0, 0, 0);
        if (!a) {
            std::free(v);
            return QV_RC_MEMORY_ALLOCATION_FAILED;
        }
        *alignment = a;
    }
    *scores = v;
    *count = 1;
    return QV_RC_OK;
}

qv_rc_t verify_scores(qv_session_t*, const qv_template_t*, const qv_template_t*, const uint16_t* scores, uint8_t count,
                      const qv_vermodel_t*, uint16_t* score) {
    *score = 0;
    if (count != 1 || !scores) return QV_RC_FATAL;
    *score = scores[0];
    return QV_RC_OK;
}

}  // namespace

const qv_extractorI iso_test_extractor = {extract, pref_idim};
const qv_verifierI scripted_verifier = {extract_scores, verify_scores};

void script_score(const qv_template_t* enrolled, const qv_template_t* probe, uint16_t score, int16_t dx, int16_t dy,
                  uint8_t rotation) {
    g_script.push_back({enrolled, probe, score, dx, dy, rotation});
}

void script_clear() {
    g_script.clear();
    g_calls = 0;
}

uint32_t scripted_calls() { return g_calls; }

}  // namespace fxtest
