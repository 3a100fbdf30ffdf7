// The image quality judge that gates enrolment images and every frame the
// frame pipeline captures: quality and finger coverage against thresholds,
// then the skin and artificial-finger scores.
#include <algorithm>

#include "adapter_state.h"
#include "qv_session.h"
#include "txlog.h"

namespace txadapter {

// Both outputs change only when image_quality_judge completes a scored verdict. Its early returns
// leave the values of the previous frame in place.
uint8_t g_quality_output = 0;
uint8_t g_area_output = 0;

namespace {

// Image-score area units are 388 pixels at 500 dpi; coverage is their share
// of the frame in 1/400 (100 units over a 80 x 80 frame give 625).
constexpr int64_t kCoverageScale = 40000;
constexpr int kQualityScaled = 20;
constexpr int kCoverageScaled = 30;

// Integer division truncates, so quality 45 against threshold 40 gives 20 * 45 / 40 = 22. A value
// above a non-zero threshold reaches at least the unit. A threshold of 0 yields 0 instead of
// dividing by zero.
int scaled(int value, int threshold, int unit) { return threshold == 0 ? 0 : unit * value / threshold; }
// A value at or below its threshold reports below the passing unit, also
// when it equals the threshold.
int scaled_short(int value, int threshold, int unit) { return std::min(unit - 1, scaled(value, threshold, unit)); }

// The 64-bit constant widens the product before the division. The same 100 area units over a 160 x
// 160 frame give 4000000 / 25600 = 156.
int raw_coverage(int area, int16_t height, int16_t width) {
    const int64_t pixels = int64_t(height) * width;
    return pixels <= 0 ? 0 : int(area * kCoverageScale / pixels);
}

struct Scores {
    uint8_t quality = 0, area = 0, condition = 0;
    uint16_t skin = 0, artificial = 0;
};

// The current image-score function on a session of its own.
bool score_image(qv_image_t* image, Scores* s) {
    // The session lives for this one call and is deleted before the result is examined, so success
    // and failure both release it. When false is returned, the scores must not be used.
    qv_session_t* session = qv_session_create();
    const qv_rc_t rc = session ? qv_tarnex_compute_image_scores_all(session, image, &s->quality, &s->area,
                                                                    &s->condition, &s->skin, &s->artificial)
                               : QV_RC_MEMORY_ALLOCATION_FAILED;
    qv_session_delete(session);
    if (rc != QV_RC_OK) TXLOG(TX_LOG_ERROR, "qv_tarnex_compute_image_scores error!!!!");
    return rc == QV_RC_OK;
}

}  // namespace

// The caller owns the returned image and must release it with qv_image_delete. Null covers a
// missing frame or buffer, a non-positive side and a buffer too small for the frame.
qv_image_t* image_of(const morvak_image_t* frame) {
    if (!frame || !frame->buffer) return nullptr;
    const morvak_frame_format_t& f = frame->format;
    if (f.height <= 0 || f.width <= 0) return nullptr;
    // A capacity of 0 means the size is not known and skips this check, so the caller must then
    // guarantee height x width bytes.
    if (frame->capacity != 0 && frame->capacity < uint32_t(f.height) * uint32_t(f.width)) return nullptr;
    const uint16_t ppi = f.ppi > 0 ? uint16_t(f.ppi) : 0;
    return qv_image_create(uint16_t(f.height), uint16_t(f.width), ppi, ppi, frame->buffer,
                           QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
}

// Returns 0 for a pass, 1 for low quality, 2 for low coverage, 3 for both, 5 for a failed skin or
// artificial score, and -1 for bad input or failed scoring. The image stays with the caller, and
// height and width must describe it, because coverage is computed from them.
int image_quality_judge(int16_t height, int16_t width, qv_image_t* image, morvak_image_quality_t* record,
                        uint8_t quality_threshold, uint8_t coverage_threshold, uint16_t skin_threshold,
                        uint16_t artificial_threshold) {
    if (!image || !record) {
        TXLOG(TX_LOG_ERROR, "imageQualityJudge input error");
        return -1;
    }
    TXLOG(TX_LOG_DEBUG, "quality_threshold %d coverage_threshold %d skin %d artificial %d height %d width %d\n",
          quality_threshold, coverage_threshold, skin_threshold, artificial_threshold, height, width);
    // With both thresholds 0 the judge is switched off: the frame passes unscored and the record
    // is not written.
    if (quality_threshold == 0 && coverage_threshold == 0) return 0;

    Scores s;
    if (!score_image(image, &s)) return -1;
    const int q = s.quality;
    const int c = raw_coverage(s.area, height, width);
    // Raw values go in first; the branches below overwrite only what they rescale.
    record->quality = q;
    record->coverage = c;
    TXLOG(TX_LOG_ERROR, "quality:%d  area:%d  skin_score:%d  artificial_score:%d\n", q, s.area, s.skin, s.artificial);

    const bool quality_ok = q > quality_threshold, coverage_ok = c > coverage_threshold;
    int code;
    if (quality_ok && coverage_ok) {
        // These scores count only once quality and coverage have passed, and both must lie
        // strictly above their thresholds.
        if (s.skin > skin_threshold && s.artificial > artificial_threshold) {
            code = 0;
            record->quality = scaled(q, quality_threshold, kQualityScaled);
            record->coverage = scaled(c, coverage_threshold, kCoverageScaled);
        } else {
            code = 5;
            record->quality = 0;
            record->coverage = 0;
        }
    } else if (quality_ok) {
        // Quality passed, so it stays raw here, while coverage is capped at 29. Coverage 100
        // against threshold 100 would scale to 30 and is reported as 29.
        code = 2;
        record->coverage = scaled_short(c, coverage_threshold, kCoverageScaled);
    } else if (coverage_ok) {
        code = 1;
        record->quality = scaled_short(q, quality_threshold, kQualityScaled);
    } else {
        code = 3;
        record->quality = scaled_short(q, quality_threshold, kQualityScaled);
        record->coverage = scaled_short(c, coverage_threshold, kCoverageScaled);
    }
    g_quality_output = uint8_t(record->quality);
    g_area_output = uint8_t(record->coverage);
    return code;
}

}  // namespace txadapter

using namespace txadapter;

extern "C" {

int32_t judge_img_quality(morvak_image_t* frame) {
    TXLOG(TX_LOG_DEBUG, "judge_img_quality entering!\n");
    qv_image_t* image = image_of(frame);
    if (!image) {
        TXLOG(TX_LOG_ERROR, "qv_image_create error !!!");
        return -1;
    }
    Scores s;
    const bool scored = score_image(image, &s);
    // Released before the scoring result is tested, so the failure return does not leak it.
    qv_image_delete(image);
    if (!scored) return -1;
    TXLOG(TX_LOG_DEBUG, "coverage %d quality %d\n", raw_coverage(s.area, frame->format.height, frame->format.width),
          s.quality);
    // Enrolment uses this fixed bound, not the settings: 31 passes and 30 fails. Coverage is only
    // logged.
    if (s.quality < 31) {
        TXLOG(TX_LOG_ERROR, "image bad,enroll fail!\n");
        return -1;
    }
    TXLOG(TX_LOG_DEBUG, "image good,enroll success!\n");
    return 0;
}

int frameImageQualityJudge(int16_t height, int16_t width, int16_t ppi, int* quality_result, int* coverage_result,
                           uint8_t* buffer) {
    if (!buffer) {
        TXLOG(TX_LOG_ERROR, "frameImageQualityJudge input error");
        return -1;
    }
    // Width precedes height in the format, the reverse of the parameter order. The zero capacity
    // turns off the size check in image_of.
    const morvak_image_t frame = {{width, height, ppi, 0, 0, 0}, 0, buffer, 0};
    qv_image_t* image = image_of(&frame);
    if (!image) {
        TXLOG(TX_LOG_ERROR, "qv_image_create error!!!!");
        return -1;
    }
    // Zeroed so that both results read 0 when the judge returns before scoring.
    morvak_image_quality_t record = {};
    const Settings& st = g_settings;
    const int code = image_quality_judge(height, width, image, &record, uint8_t(st.frame_quality_threshold),
                                         uint8_t(st.frame_coverage_threshold), st.skin_score_threshold,
                                         st.artificial_score_threshold);
    if (quality_result) *quality_result = record.quality;
    if (coverage_result) *coverage_result = record.coverage;
    qv_image_delete(image);
    return code;
}

}  // extern "C"
