// The enrolment operations: one multitemplate enrolment on the main
// algorithm instance at a time, fed frame by frame through the quality gate
// and the same-area rule, with the island feedback measuring how much a new
// capture repeats the previous one.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FingerDetect.h"
#include "adapter_state.h"
#include "qv_alignment.h"
#include "qv_finger.h"
#include "qv_multitemplate_enroll.h"
#include "qv_preprocessor.h"
#include "qv_session.h"
#include "txlog.h"

namespace txadapter {
namespace {

// Rotations within this many 1/256 turns of none, either way, count as the same place.
constexpr int kSameAreaRotation = 32;
// A rotation arrives as one byte, so a full turn is 256 steps and a small turn backwards shows up
// as a value just under 256.
constexpr int kTurn = 256;
constexpr int kAllPercent = 100;

struct Outline {
    qv_point_t corners[4];
};

enrolment_session_t s_session;
// Counts captures that got through every step of enrolAddImage. It also picks the mask bit in
// need_check_same_area_error and drives the percentage, so a rejected frame must not change it.
int s_enroll_num = 0;
// Result of the latest check: 1, 0 or -1. It keeps its value on frames that are not checked.
int s_samearea_check_ret = 0;
int s_total_repeat_rate = 0;
int s_one_image_repeat_rate = 0;
int s_same_area_errors = 0;        // in this enrolment (all of it in smart mode)
int s_same_area_conti_errors = 0;  // in a row
Outline s_pre_rect, s_cur_rect;
int s_pre_island_id = 0, s_cur_island_id = 0;
const qv_template_t* s_pre_id_address = nullptr;  // compared by identity only
const qv_template_t* s_cur_id_address = nullptr;
int s_repeat_rate_calculate_flag = 0;
int s_enroll_finger_move = 0;
int s_same_area_check_num = 0;

const qv_mte_guiI UiFeedbackHandler = {ui_display_event, ui_display_islands, ui_display_synthetic_image,
                                       ui_display_quality, ui_display_progress};

// pDataBuf holds the enrolment pointer itself, cast by enrolStart, not a buffer of bytes. It is
// null when the start failed or after enrolFinish, so callers that use the enrolment test it
// first.
qv_multitemplate_enroll_t* enrolment_of(const enrolment_session_t* session) {
    return reinterpret_cast<qv_multitemplate_enroll_t*>(session->pDataBuf);
}

void clear_check_same_area() {
    TXLOG(TX_LOG_DEBUG, "clearCheckSameArea");
    s_same_area_errors = 0;
    s_same_area_conti_errors = 0;
}

// The mask's top bit is the first image of an enrolment.
void need_check_same_area_error() {
    const Settings& st = g_settings;
    // With no captures yet this is 0x80000000, after three it is 0x10000000. The & 31 keeps the
    // shift in range beyond 32 captures, where the mask starts again from its top bit: 31 - 32 =
    // -1 becomes 31.
    const uint32_t value = 1u << ((31 - s_enroll_num) & 31);
    TXLOG(TX_LOG_DEBUG, "value=%x", value);
    TXLOG(TX_LOG_DEBUG, "maskValue=%x,s_sameAreaCheckMask=%x", value & st.same_area_check_mask,
          st.same_area_check_mask);
    // All three must hold, so a limit of 0 switches the check off. With a consecutive limit of 3,
    // three rejections in a row let the next frame through unchecked; enrolAddImage then sets that
    // count back to 0 and checking can resume. The total is not set back there, so once it reaches
    // its limit the rest of the enrolment goes unchecked.
    const bool check = (value & st.same_area_check_mask) != 0 &&
                       s_same_area_conti_errors < st.same_area_conti_errors_num &&
                       s_same_area_errors < st.same_area_errors_num;
    if (check) {
        // The switch reads the other way round from its name: 0 means the frame is checked and may
        // be rejected, 1 means the same area is tolerated.
        g_enroll_same_area = 0;
    } else {
        g_enroll_same_area = 1;
        g_settings.verifyStart = 0;
    }
    TXLOG(TX_LOG_DEBUG, "checkSameArea=%d", check ? 1 : 0);
}

// Same place as the captures so far: 1, not: 0, the check failed: -1.
int enrol_same_area_check(qv_multitemplate_enroll_t* enroll, qv_image_t* image, int width, int height) {
    if (!enroll || !image) {
        TXLOG(TX_LOG_ERROR, "enrolSameAreaCheck input error !!!! ");
        return -1;
    }
    // Cleared before the steps that can fail, so a check that stops early or finds no alignment
    // reports 0 and not the previous frame's rate.
    s_total_repeat_rate = 0;
    qv_template_t* enrolled = nullptr;
    // Builds a temporary template from the captures so far, for comparison only. The enrolment
    // itself stays in use, and this template has to be deleted on each way out below.
    if (qv_multitemplate_enroll_finalize_template_algorithm(g_algorithm, enroll, &enrolled) != QV_RC_OK || !enrolled) {
        TXLOG(TX_LOG_ERROR, "qv_multitemplate_enroll_finalize_template_algorithm fail !!!! ");
        return -1;
    }
    qv_template_t* probe = nullptr;
    if (qv_algorithm_extract_template(g_algorithm, image, QV_FINGER_ANONYMOUS, &probe) != QV_RC_OK || !probe) {
        TXLOG(TX_LOG_ERROR, "algorithm_extract_template fail");
        qv_template_delete(enrolled);
        return -1;
    }
    // These start as no match and no alignment because the verify call's return code is dropped:
    // if the call leaves them as they are, the answer is 0, not the same place.
    int decision = 0, template_index = 0, subtemplate_index = 0;
    qv_alignment_t* alignment = nullptr;
    (void)qv_algorithm_verify_templates(g_algorithm, &enrolled, 1, probe, g_settings.samearea_verify_threshold,
                                        &decision, &alignment, &template_index, &subtemplate_index);
    bool same = false;
    int ret = 0;
    if (alignment) {
        if (width <= 0 || height <= 0) {
            TXLOG(TX_LOG_ERROR, "getDxDyRotation input error!");
            same = true;
            ret = -1;
        } else {
            int16_t dx = 0, dy = 0;
            uint8_t r = 0;
            qv_alignment_get(alignment, &dx, &dy, &r);
            const int distance = TX_int_Sqrt(int(dx) * dx + int(dy) * dy);
            // The shift between the two prints leaves a shared rectangle, and its share of the
            // frame is the repeat rate; rotation is left out. On a 160 x 96 frame shifted by 40
            // and 24 this is 120 * 72 = 8640 of 15360 pixels, so 56 percent. The 64-bit type
            // leaves room for the multiplication by 100.
            const int64_t overlap = int64_t(std::abs(width - std::abs(int(dx)))) * std::abs(height - std::abs(int(dy)));
            s_total_repeat_rate = int(std::min<int64_t>(kAllPercent, overlap * 100 / (int64_t(width) * height)));
            TXLOG(TX_LOG_DEBUG, "g_samearea_dist = %d repeat_rate = %d\n", distance, s_total_repeat_rate);
            // The distance must be strictly below the setting. Rotations 0 to 31 and 225 to 255
            // pass, which is at most 31 steps either way; 32 and 224 already fail.
            same = distance < g_settings.samearea_dist && (r < kSameAreaRotation || r >= kTurn - kSameAreaRotation + 1);
        }
    }
    TXLOG(TX_LOG_DEBUG, "getDxDyRotation ret = %d  total_repeat %d decision = %d", ret, s_total_repeat_rate, decision);
    qv_alignment_delete(alignment);
    qv_template_delete(probe);
    qv_template_delete(enrolled);
    // Closeness alone is not enough: the verify decision must also say that the prints match.
    return same && decision != 0 ? 1 : 0;
}

// The vertical edges (larger, smaller) and horizontal edges of an outline.
struct Edges {
    // The v values are x coordinates and the h values are y coordinates.
    int v_max, v_min, h_max, h_min;
};
// Takes corners 0 and 3 as the low-x side, 1 and 2 as the high-x side, 0 and 1 as low y and 2 and
// 3 as high y, and keeps the outer value of each pair. A slightly tilted outline (2,0) (12,3)
// (10,13) (0,10) thus counts as the upright box 0 to 12 by 0 to 13.
Edges edges_of(const Outline& o) {
    const qv_point_t* c = o.corners;
    return {std::max<int>(c[1].x, c[2].x), std::min<int>(c[0].x, c[3].x), std::max<int>(c[2].y, c[3].y),
            std::min<int>(c[0].y, c[1].y)};
}

// Works on the outlines that ui_display_islands stored, so it has to run after the feedback for
// the newest capture. The result is the overlap of the two upright boxes as a percentage of the
// frame's area.
void calculate_one_image_repeat_rate(int width, int height) {
    if (!s_cur_id_address || width < 1 || height < 1) {
        TXLOG(TX_LOG_ERROR, "CaculateOneImageRepeatRate input error\n");
        s_one_image_repeat_rate = 0;
        return;
    }
    if (s_repeat_rate_calculate_flag && s_pre_id_address) {
        const Edges p = edges_of(s_pre_rect), c = edges_of(s_cur_rect);
        // The overlap runs from the larger of the lower edges to the smaller of the upper ones.
        // For x ranges 0 to 80 and 20 to 100 it is 80 - 20 = 60; with a y overlap of 100 on an 80
        // x 100 frame, 6000 of 8000 pixels give 75 percent.
        const int64_t repeat_x = std::abs(std::min(p.v_max, c.v_max) - std::max(p.v_min, c.v_min));
        const int64_t repeat_y = std::abs(std::min(p.h_max, c.h_max) - std::max(p.h_min, c.h_min));
        s_one_image_repeat_rate =
            int(std::min<int64_t>(kAllPercent, repeat_x * repeat_y * 100 / (int64_t(width) * height)));
        TXLOG(TX_LOG_DEBUG, "CaculateOneImageRepeatRate repeat_x %d repeat_y %d  oneImageRepeat %d\n", int(repeat_x),
              int(repeat_y), s_one_image_repeat_rate);
    } else {
        s_one_image_repeat_rate = 0;
        TXLOG(TX_LOG_DEBUG, "CaculateOneImageRepeatRate RepeatRateCaclute_flag and pre_id_address is 0\n");
    }
    // The newest capture becomes the previous one for the next call, also when no rate could be
    // computed. This must follow the comparison, or the outline would be compared with itself.
    s_pre_rect = s_cur_rect;
    s_pre_id_address = s_cur_id_address;
}

int progress_percent() {
    const int wanted = g_settings.enroll_max;
    // A size of 0 or below (enrolNum or mt_size not set) never progresses.
    return wanted <= 0 ? 0 : kAllPercent * s_enroll_num / wanted;
}

}  // namespace
}  // namespace txadapter

using namespace txadapter;

extern "C" {

qv_rc_t ui_display_event(qv_session_t*, int event, qv_finger_t*) {
    if (event == QV_MTE_EVENT_FINGER_NOT_MOVED) s_enroll_finger_move = 1;
    return QV_RC_OK;
}

// Finds the previous and the newest capture among the islands and stores their outlines for
// calculate_one_image_repeat_rate. The islands belong to this function once it is called, and it
// deletes them before returning.
qv_rc_t ui_display_islands(qv_session_t*, qv_mte_island_t* islands, uint8_t nbr_of_islands) {
    s_repeat_rate_calculate_flag = 0;
    TXLOG(TX_LOG_DEBUG, "enroll_num %d\nFeedback #%2d\n", s_enroll_num, nbr_of_islands);
    TXLOG(TX_LOG_DEBUG, "--------------------------------\n");
    for (int i = 0; islands && i < nbr_of_islands; ++i) {
        for (int k = 0; k < islands[i].nbr_of_rectangles; ++k) {
            const qv_mte_rectangle_t& r = islands[i].rectangles[k];
            const qv_point_t* c = r.corners;
            TXLOG(TX_LOG_DEBUG, "  rect id=%p (%4d,%4d)(%4d,%4d)(%4d,%4d)(%4d,%4d) %7s %s\n",
                  static_cast<const void*>(r.subtemplate), c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x,
                  c[3].y, (r.flag & QV_MTE_RECTANGLE_NEWEST) ? "LATEST" : "",
                  (r.flag & QV_MTE_RECTANGLE_DUPLICATE) ? "DUPLICATE" : "");
            // The previous capture's outline is read again from this feedback, so that both
            // outlines come from the same set of coordinates. It is recognised by its subtemplate
            // pointer, which is not dereferenced.
            if (s_pre_id_address && r.subtemplate == s_pre_id_address) {
                std::memcpy(s_pre_rect.corners, c, sizeof s_pre_rect.corners);
                s_pre_island_id = i;
            }
            if (r.flag & QV_MTE_RECTANGLE_NEWEST) {
                std::memcpy(s_cur_rect.corners, c, sizeof s_cur_rect.corners);
                s_cur_island_id = i;
                s_cur_id_address = r.subtemplate;
            }
        }
    }
    // Outlines are compared only within one island. On the first capture both ids may be 0 and the
    // flag is set, but the null s_pre_id_address still keeps the rate at 0.
    if (s_pre_island_id == s_cur_island_id) s_repeat_rate_calculate_flag = 1;
    TXLOG(TX_LOG_DEBUG, "pre_id %p cur_id %p pre_island %d cur_island %d\n", static_cast<const void*>(s_pre_id_address),
          static_cast<const void*>(s_cur_id_address), s_pre_island_id, s_cur_island_id);
    if (islands) qv_mte_delete_islands(islands, nbr_of_islands);
    return QV_RC_OK;
}

qv_rc_t ui_display_synthetic_image(qv_session_t*, const qv_image_t*) { return QV_RC_OK; }
qv_rc_t ui_display_quality(qv_session_t*, const qv_quality_t*, uint8_t, uint32_t) { return qv_rc_t(1); }
qv_rc_t ui_display_progress(qv_session_t*, uint16_t, uint16_t) { return qv_rc_t(1); }

// Resets the state of the previous enrolment and fills the one shared session. The result is not
// null even when no enrolment could be made; the failure shows as a null pDataBuf, on which
// enrolAddImage and enrolGetTemplate return -1. getIalgorithm has to have made g_algorithm before.
enrolment_session_t* enrolStart(void) {
    s_pre_rect = s_cur_rect = Outline{};
    s_pre_island_id = s_cur_island_id = 0;
    s_pre_id_address = s_cur_id_address = nullptr;
    s_repeat_rate_calculate_flag = 0;
    s_enroll_num = 0;
    s_same_area_check_num = 0;
    const Settings& st = g_settings;
    qv_multitemplate_enroll_t* enroll = nullptr;
    if (qv_algorithm_config_t* config = qv_algorithm_get_config(g_algorithm)) {
        config->max_nbr_of_subtemplates_with_extended_data = 255;
        // The cast keeps the low 8 bits, so update_max has to be at most 255; 300 would become 44.
        config->max_nbr_of_subtemplates = uint8_t(st.update_max);
        config->max_template_size = st.max_template_size;
        enroll =
            qv_multitemplate_enroll_create_algorithm(g_algorithm, QV_FINGER_ANONYMOUS, &UiFeedbackHandler, nullptr);
    }
    if (!enroll) TXLOG(TX_LOG_ERROR, "enrolStart: no enrolment object\n");
    s_session.nMaxNum = st.enroll_max;
    s_session.nUsedNum = 0;
    s_session.pDataBuf = reinterpret_cast<uint8_t*>(enroll);
    if (st.smart_enroll_flag == 0) clear_check_same_area();
    return &s_session;
}

// Returns the progress percentage when the capture counts, -3 when the quality gate refuses it,
// and -1 for other failures. Among those, reject_reason 4 marks a repeated area and 3 a failed
// enrolment step.
int32_t enrolAddImage(enrolment_session_t* session, morvak_image_t* frame, morvak_image_quality_t* quality) {
    if (!session || !frame || !quality || !session->pDataBuf) {
        TXLOG(TX_LOG_ERROR, "enrolAddImage input error");
        return -1;
    }
    const morvak_frame_format_t& f = frame->format;
    TXLOG(TX_LOG_DEBUG, "enter...height %d  width %d  ppi %d bits_per_pixels %d\n", f.height, f.width, f.ppi,
          f.bits_per_pixels);
    // This function owns the image from here on, so each return below must delete it first.
    qv_image_t* image = image_of(frame);
    if (!image) {
        TXLOG(TX_LOG_ERROR, "qv_image_create error !!!");
        return -1;
    }
    const Settings& st = g_settings;
    // In smart mode the frame is not judged here: its quality and coverage come from the shared
    // globals, and the same-area switch is left as it was.
    if (st.smart_enroll_flag != 0) {
        quality->quality = g_quality_output;
        quality->coverage = g_area_output;
    } else {
        const int code = image_quality_judge(f.height, f.width, image, quality, uint8_t(st.enroll_quality_threshold),
                                             uint8_t(st.enroll_coverage_threshold), st.skin_score_threshold,
                                             st.artificial_score_threshold);
        quality->reject_reason = code;
        TXLOG(TX_LOG_DEBUG, "reject_reason = %d,g_enroll_same_area = %d,session->nUsedNum = %d,g_verifyStart = %d\n",
              code, g_enroll_same_area, session->nUsedNum, st.verifyStart);
        if (code != 0) {
            qv_image_delete(image);
            quality->acceptance = 0;
            return -3;
        }
        // Sets the switch for this frame, so it must come before check is worked out below.
        need_check_same_area_error();
    }

    qv_image_t* pre = nullptr;
    if (tarnex8w_preprocessor.enhance_image(nullptr, image, &pre) != QV_RC_OK || !pre) {
        TXLOG(TX_LOG_ERROR, "tarnex8w_preprocessor fail");
        qv_image_delete(image);
        return -1;
    }
    qv_multitemplate_enroll_t* enroll = enrolment_of(session);
    // Smart mode 1 checks from the second capture on and uses the result as information; mode 0
    // checks when the switch asks for it and may reject. The check must come before the enrolment
    // run, because it compares the frame with the captures so far and would otherwise meet the
    // frame itself.
    const bool check =
        (st.smart_enroll_flag == 1 && s_enroll_num >= 1) || (st.smart_enroll_flag == 0 && g_enroll_same_area == 0);
    if (check) {
        s_samearea_check_ret = enrol_same_area_check(enroll, pre, f.width, f.height);
        TXLOG(TX_LOG_DEBUG, "enrolSameAreaCheck::g_samearea_check_ret = %d  enroll_num %d\n", s_samearea_check_ret,
              s_enroll_num);
    }
    // Placed after the check, so the probe template is extracted from the image as enhance_image
    // returned it.
    qv_image_mr_soft(pre);
    uint8_t coverage = 0;
    // The result is kept and tested further down, after the same-area verdict, so a frame that
    // fails both ways is reported with reason 4 and not 3.
    const qv_rc_t run = qv_multitemplate_enroll_run(enroll, pre, nullptr, &coverage);
    qv_image_delete(pre);

    if (st.smart_enroll_flag == 1) {
        // Needs the outlines from the island feedback of the run just made, so it cannot move
        // above it.
        calculate_one_image_repeat_rate(f.width, f.height);
        TXLOG(TX_LOG_DEBUG, "enrolSameAreaCheck::total_repeat_rate %d  OneImage_repeat_rate %d\n", s_total_repeat_rate,
              s_one_image_repeat_rate);
    } else if (g_enroll_same_area == 0) {
        TXLOG(TX_LOG_DEBUG, "same area add g_samearea_check_ret=%d", s_samearea_check_ret);
        // Only a same-area verdict rejects; a check that could not be made
        // (the first capture has nothing to compare with) does not.
        if (s_samearea_check_ret == 1) {
            // Both counts feed the limits in need_check_same_area_error. s_enroll_num stays as it
            // is, so the next frame tests the same mask bit.
            ++s_same_area_errors;
            ++s_same_area_conti_errors;
            qv_image_delete(image);
            quality->acceptance = 0;
            quality->reject_reason = 4;
            return -1;
        }
        // A frame that is not rejected breaks the row, also when the check returned -1; the total
        // for the enrolment stays.
        s_same_area_conti_errors = 0;
    } else {
        TXLOG(TX_LOG_DEBUG, "g_enroll_same_area is 1,no need to check");
        s_same_area_conti_errors = 0;
    }
    qv_image_delete(image);
    if (run != QV_RC_OK) {
        TXLOG(TX_LOG_ERROR, "enrol add img error !!!!");
        quality->reject_reason = 3;
        return -1;
    }
    ++s_enroll_num;
    session->nUsedNum = int16_t(s_enroll_num);
    const int percent = progress_percent();
    TXLOG(TX_LOG_DEBUG, "enrol process %d !!!!", percent);
    return percent;
}

// Can be called while the enrolment is open, so before enrolFinish, which clears pDataBuf. The
// template is not deleted here but handed to the caller, and *out is left untouched on failure.
int32_t enrolGetTemplate(enrolment_session_t* session, morvak_template_t** out) {
    if (!session || !out || !session->pDataBuf) {
        TXLOG(TX_LOG_ERROR, "enrolGetTemplate input error!");
        return -1;
    }
    qv_template_t* t = nullptr;
    if (qv_multitemplate_enroll_finalize_template_algorithm(g_algorithm, enrolment_of(session), &t) != QV_RC_OK || !t) {
        TXLOG(TX_LOG_ERROR, "qv_multitemplate_enroll_finalize_template_algorithm error!");
        return -1;
    }
    *out = as_morvak(t);
    return 0;
}

int32_t enrolFinish(enrolment_session_t* session) {
    if (!session) {
        TXLOG(TX_LOG_ERROR, "enrolFinish input error");
        return -1;
    }
    qv_multitemplate_enroll_delete(enrolment_of(session));
    // Marks the session as closed: a later enrolAddImage or enrolGetTemplate returns -1 and does
    // not reach the deleted enrolment.
    session->pDataBuf = nullptr;
    qv_session_clear_properties(nullptr);
    return 0;
}

// Each pointer may be null if the caller does not want that value. The numbers are the last ones
// stored, not computed here: the single rate is refreshed in smart mode 1, the other two when a
// same-area check runs.
void getEnrollImageInformation(int* total_repeat, int* single_repeat, int* samearea_dist_ret) {
    if (total_repeat) *total_repeat = s_total_repeat_rate;
    if (single_repeat) *single_repeat = s_one_image_repeat_rate;
    if (samearea_dist_ret) *samearea_dist_ret = s_samearea_check_ret;
    TXLOG(TX_LOG_ERROR, "total_repeat %d single_repeat %d samearea_dist_ret %d\n", s_total_repeat_rate,
          s_one_image_repeat_rate, s_samearea_check_ret);
}

}  // extern "C"
