// Identification against enrolled multitemplates, the template update that
// may follow a match, and packed templates. The last identified frame and
// its probe template are kept until the next identification or update.
#include <cstring>

#include "adapter_state.h"
#include "fx_reader.h"
#include "qv_finger.h"
#include "qv_multitemplate_manager.h"
#include "qv_preprocessor.h"
#include "txlog.h"

namespace txadapter {
namespace {

// The identification frames' alteration: every 16th byte of the first 4,112.
// Only the lowest bit flips, so the probe stays the frame the verifiers'
// tables were measured on (0xA5 salted 64 of the 80 rows of a 64x80 frame).
constexpr uint8_t kFrameKey = 0x01;
constexpr uint32_t kAlteredStride = 16;
// This offset is itself altered: 0, 16, ... 4096 make 257 bytes, which is why the altered span is
// 4,112 bytes and not 4,096.
constexpr uint32_t kAlteredLast = 4096;
// Two big-endian 32-bit words, the data size and then the type, stand before the data of a packed
// template.
constexpr uint32_t kPackedHeader = 8;
constexpr uint32_t kMaxTemplateType = 255;

// Both objects are owned here. Only a match in identifyImage leaves the pair complete;
// identifyUpdateTemplate uses it up, and enroll_identifyImage replaces the image and drops the
// probe, so no update can follow it directly.
qv_image_t* s_update_qv_image = nullptr;
qv_template_t* s_update_verification_template = nullptr;
// Lengths of the current runs. A match raises the first and zeroes the second, a miss the reverse,
// so at most one is above 0. An identification that fails with -1 changes neither.
int s_verify_success_count_record = 0;
int s_verify_failed_count_record = 0;
// 1 while misses are still being filtered, 0 once the filter is used up; only a match sets it back
// to 1.
int s_state_current = 1;
int s_filter_count = 0;

// Clearing both pointers keeps the next call from deleting the same objects again; nearly every
// exit below relies on being able to call this at any point.
void delete_update_data() {
    qv_image_delete(s_update_qv_image);
    s_update_qv_image = nullptr;
    qv_template_delete(s_update_verification_template);
    s_update_verification_template = nullptr;
}

// Only bytes inside the frame (and inside the caller's buffer when its
// length is known) are touched.
void alter_frame(morvak_image_t* frame) {
    // A negative side counts as 0, which leaves the frame untouched, and the product is taken in
    // 64 bits so it cannot overflow.
    uint64_t length = uint64_t(frame->format.height > 0 ? frame->format.height : 0) *
                      uint64_t(frame->format.width > 0 ? frame->format.width : 0);
    // A capacity of 0 means the length is unknown. A 64x80 frame has 5,120 bytes, so all 257
    // offsets apply; with a capacity of 100 only 0 to 96 do, 7 bytes.
    if (frame->capacity != 0 && frame->capacity < length) length = frame->capacity;
    // XOR undoes itself: a second pass over the same buffer brings back the original pixels, so
    // each captured frame should go through here once.
    for (uint64_t at = 0; at <= kAlteredLast && at < length; at += kAlteredStride) frame->buffer[at] ^= kFrameKey;
}

bool candidates_given(morvak_template_t** candidates, uint32_t count) {
    // The callers cast the count to uint8_t for the matcher, where 256 would turn into 0.
    if (!candidates || count == 0 || count > 255) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!candidates[i]) return false;
    return true;
}

// The level the success and failure runs would call for; identification
// itself always runs at verify_far_high.
qv_far_t reported_level() {
    const Settings& st = g_settings;
    // A threshold of 0 switches its rule off. With verify_failed_count_threshold at 3, the third
    // miss in a row yields verify_threshold_increase. The result is only logged, so changing it
    // here does not change matching.
    if (st.verify_success_count_threshold > 0 && s_verify_success_count_record >= st.verify_success_count_threshold)
        return st.verify_threshold_decrease;
    if (st.verify_failed_count_threshold > 0 && s_verify_failed_count_record >= st.verify_failed_count_threshold)
        return st.verify_threshold_increase;
    return st.verify_far_high;
}

// Reports quality 0 for the first filter_len misses after a match and lets later misses keep their
// quality. With a length of 2, the first miss makes the count 1 and the state stays 1, the second
// makes it 2 and the state 0, and the third passes unchanged. A match starts the count again; a
// length of 0 leaves both quality and state alone.
void filter(int decision, morvak_image_quality_t* image_quality) {
    const int len = g_settings.filter_len;
    if (len == 0) return;
    TXLOG(TX_LOG_DEBUG, "before filter:g_filter_len = %d,image_quality->quality = %d\n", len, image_quality->quality);
    if (decision == 1) {
        s_state_current = 1;
        s_filter_count = 0;
    } else if (s_state_current == 1) {
        image_quality->quality = 0;
        ++s_filter_count;
        s_state_current = s_filter_count < len ? 1 : 0;
    }
    TXLOG(TX_LOG_DEBUG, "after filter:g_filter_len = %d,decision = %d,image_quality->quality = %d\n", len, decision,
          image_quality->quality);
}

// The result is a separate image that the caller deletes; the input stays the caller's as well.
// NULL means the enhancement failed.
qv_image_t* preprocessed(qv_image_t* image) {
    qv_image_t* pre = nullptr;
    if (tarnex8w_preprocessor.enhance_image(nullptr, image, &pre) != QV_RC_OK) return nullptr;
    return pre;
}

}  // namespace

bool template_readable(morvak_template_t* tmpl) {
    qv_template_t* t = as_qv(tmpl);
    if (!t) return false;
    qv_template_t* mt = nullptr;
    // A multitemplate is retained and a single template is wrapped in a new one, so in both cases
    // the function holds a reference of its own and the one delete at the end balances it.
    if (qv_template_get_type(t) == QV_TEMPLATE_QV_MULTIPLE) mt = qv_template_retain(t);
    else if (!g_algorithm || qv_algorithm_create_multitemplate(g_algorithm, &t, 1, &mt) != QV_RC_OK) mt = nullptr;
    qv_multitemplate_manager_t* manager = mt ? qv_multitemplate_manager_create_with_template(mt) : nullptr;
    const uint8_t n = manager ? qv_multitemplate_manager_get_nbr_of_templates(manager) : 0;
    bool ok = n > 0;
    // Stops at the first subtemplate that is missing or empty. Each one fetched is deleted within
    // its own round, also when it fails the test; a manager with no templates gives false without
    // entering the loop.
    for (uint8_t i = 0; ok && i < n; ++i) {
        qv_template_t* sub = qv_multitemplate_manager_get_template(manager, i, nullptr, nullptr);
        ok = sub && qv_template_get_data_size(sub) > 0;
        qv_template_delete(sub);
    }
    qv_multitemplate_manager_delete(manager);
    qv_template_delete(mt);
    return ok;
}

}  // namespace txadapter

using namespace txadapter;

extern "C" {

int32_t identifyImage(morvak_image_t* img, morvak_template_t** candidates, uint32_t candidate_count, int32_t* result,
                      int32_t* score, morvak_image_quality_t* image_quality, int32_t**) {
    static const char kName[] = "identifyImage_ext";
    if (!img || !img->buffer) {
        TXLOG_FN(kName, TX_LOG_ERROR, "identifyImage input error!");
        return -1;
    }
    // The image and its buffer must be checked first because this call dereferences both. It runs
    // ahead of the remaining checks, so a call refused for its candidates or outputs has already
    // altered the frame.
    alter_frame(img);
    if (!candidates_given(candidates, candidate_count) || !result || !score || !image_quality) {
        TXLOG_FN(kName, TX_LOG_ERROR, "identifyImage input error!");
        return -1;
    }
    const Settings& st = g_settings;
    TXLOG_FN(kName, TX_LOG_DEBUG, "identifyImage enter! height %d  width %d  ppi %d  bits_per_pixels %d\n",
             img->format.height, img->format.width, img->format.ppi, img->format.bits_per_pixels);
    TXLOG_FN(kName, TX_LOG_DEBUG, "identifyImage: g_verify_far_high %d", st.verify_far_high);
    // From here on a failure leaves no pair behind, so a later update cannot merge an older frame.
    // The argument errors above leave the previous pair in place.
    delete_update_data();
    s_update_qv_image = image_of(img);
    if (!s_update_qv_image) {
        TXLOG_FN(kName, TX_LOG_ERROR, "qv_image_create fail");
        return -1;
    }
    // These are the outputs of the latest quality judge, not measurements made here, so they
    // describe this frame only if the judge ran on it just before.
    image_quality->coverage = g_area_output;
    image_quality->quality = g_quality_output;
    // Only this enhanced copy is matched. The image kept for the update is the one before
    // enhancement, which is why identifyUpdateTemplate enhances it again.
    qv_image_t* pre = preprocessed(s_update_qv_image);
    if (!pre) {
        TXLOG_FN(kName, TX_LOG_ERROR, "tarnex8w_preprocessor fail");
        delete_update_data();
        return -1;
    }
    int decision = 0, template_index = 0, subtemplate_index = 0;
    // The probe is written straight into the kept pointer so that it outlives this call. The
    // narrowing of the count is exact because candidates_given admits at most 255.
    const qv_rc_t rc = qv_algorithm_verify_image(g_algorithm, reinterpret_cast<qv_template_t**>(candidates),
                                                 uint8_t(candidate_count), pre, st.verify_far_high, &decision, nullptr,
                                                 &template_index, &subtemplate_index, &s_update_verification_template);
    qv_image_delete(pre);
    if (rc != QV_RC_OK) {
        TXLOG_FN(kName, TX_LOG_ERROR, "qv_algorithm_verify_image fail");
        delete_update_data();
        return -1;
    }
    // Only the reported quality can change here; the decision, the counters and the kept pair
    // follow the matcher's own result.
    filter(decision, image_quality);
    TXLOG_FN(kName, TX_LOG_DEBUG, "decision = %d ,finger_index = %d\n", decision, template_index);
    *score = 0;
    if (decision == 1) {
        *result = 1;
        ++s_verify_success_count_record;
        s_verify_failed_count_record = 0;
    } else {
        *result = 0;
        // A miss gives the update nothing to merge, so only a match keeps the frame and its probe.
        delete_update_data();
        s_verify_success_count_record = 0;
        ++s_verify_failed_count_record;
    }
    TXLOG_FN(kName, TX_LOG_DEBUG,
             "identifyImage:g_verify_success_count_record %d  g_verify_failed_count_record %d  g_verify_far_high %d",
             s_verify_success_count_record, s_verify_failed_count_record, reported_level());
    // Position 0 stands for a match on the first candidate as well as for no match; *result tells
    // them apart. A match on the third candidate returns 2.
    return decision == 1 ? template_index : 0;
}

// Asks whether the finger is already enrolled, using the fast algorithm on the image without
// enhancement. It leaves the success and failure runs alone, so it cannot bring an update nearer
// or put it off.
int32_t enroll_identifyImage(morvak_image_t* img, morvak_template_t** candidates, uint32_t candidate_count,
                             int32_t* result, int32_t* score, morvak_image_quality_t*, int32_t**) {
    TXLOG(TX_LOG_DEBUG, "enter enroll_identifyImage\n");
    // The outputs are zeroed before the checks so that a failure also reads as no match; each
    // therefore needs its own NULL test here.
    if (result) *result = 0;
    if (score) *score = 0;
    if (!img || !img->buffer || !candidates_given(candidates, candidate_count) || !result || !score) {
        TXLOG(TX_LOG_ERROR, "enroll_identifyImage input error!");
        return -1;
    }
    // Unlike in identifyImage, every argument has been checked by now, so a refused call leaves
    // the frame as it came.
    alter_frame(img);
    delete_update_data();
    s_update_qv_image = image_of(img);
    if (!s_update_qv_image) {
        TXLOG(TX_LOG_ERROR, "qv_image_create fail");
        return -1;
    }
    if (!g_algorithm_fast) return -1;
    int decision = 0, template_index = 0, subtemplate_index = 0;
    qv_template_t* probe = nullptr;
    const qv_rc_t rc = qv_algorithm_verify_image(
        g_algorithm_fast, reinterpret_cast<qv_template_t**>(candidates), uint8_t(candidate_count), s_update_qv_image,
        g_settings.enroll_verify_far_high, &decision, nullptr, &template_index, &subtemplate_index, &probe);
    // Deleted before rc is looked at, so it is released on failure too. The update works only with
    // the probe that identifyImage keeps.
    qv_template_delete(probe);
    if (rc != QV_RC_OK) {
        delete_update_data();
        TXLOG(TX_LOG_ERROR, "verify_template_quickly high fail");
        return -1;
    }
    TXLOG(TX_LOG_DEBUG,
          "Enroll-verify-previous-fgs g_verify_far_high = %d candidate_count = %d decision=%d,match_fg_ndx=%d\n",
          g_settings.enroll_verify_far_high, int(candidate_count), decision, template_index);
    *result = decision;
    return decision == 1 ? template_index : 0;
}

// Merges the kept frame into *candidate, which must be the template that the last identification
// matched; nothing here checks that it is. The pair is used up on nearly every path, so each
// update needs a new match first.
int32_t identifyUpdateTemplate(uint8_t* IsTemplateUpdate, morvak_template_t** candidate) {
    const Settings& st = g_settings;
    // With a threshold of 3, the first two matches in a row end here with 0 and no update, and the
    // third goes on. A threshold of 0 lets every call through. IsTemplateUpdate may be NULL on
    // this path only.
    if (s_verify_success_count_record < st.update_success_count_threshold) {
        if (IsTemplateUpdate) *IsTemplateUpdate = 0;
        TXLOG(TX_LOG_DEBUG,
              "UpdateTemplate---g_verify_success_count_record %d  g_update_success_count_threshold %d  "
              "*IsTemplateUpdate %d\n",
              s_verify_success_count_record, st.update_success_count_threshold, 0);
        delete_update_data();
        return 0;
    }
    if (!IsTemplateUpdate || !candidate || !*candidate) {
        TXLOG(TX_LOG_ERROR, "identifyUpdateTemplate input error!");
        return -1;
    }
    *IsTemplateUpdate = 0;
    TXLOG(TX_LOG_DEBUG, "Enter UpdateTemplate---g_verify_uptem_threshold %d\n", st.verify_uptem_threshold);
    // Nothing to merge without a kept probe: the last identification failed
    // or did not match.
    if (!s_update_verification_template || !g_algorithm_update) {
        TXLOG(TX_LOG_ERROR, "update template not exist error ");
        delete_update_data();
        return -1;
    }
    if (s_update_qv_image) {
        // The features to merge are extracted by g_algorithm_update from the kept image, since the
        // kept probe came from g_algorithm during identification.
        qv_image_t* pre = preprocessed(s_update_qv_image);
        if (!pre) {
            delete_update_data();
            return -1;
        }
        const qv_rc_t rc = qv_algorithm_extract_template_ex(g_algorithm_update, pre, QV_FINGER_ANONYMOUS,
                                                            &s_update_verification_template);
        qv_image_delete(pre);
        if (rc != QV_RC_OK) {
            TXLOG(TX_LOG_ERROR, "algorithm_extract_template fail");
            delete_update_data();
            return -1;
        }
    } else {
        TXLOG(TX_LOG_ERROR, "update image  not exist error ");
    }
    qv_template_t** enrolled = reinterpret_cast<qv_template_t**>(candidate);
    // Starts as accepted, so with run_update_verify_flag at 0 the merge goes ahead on the
    // identification's match alone. Otherwise the comparison at verify_uptem_threshold decides.
    int decision_update = 1;
    if (st.run_update_verify_flag != 0) {
        int template_index = 0, subtemplate_index = 0;
        if (qv_algorithm_verify_templates(g_algorithm_update, enrolled, 1, s_update_verification_template,
                                          st.verify_uptem_threshold, &decision_update, nullptr, &template_index,
                                          &subtemplate_index) != QV_RC_OK) {
            TXLOG(TX_LOG_ERROR, "qv_algorithm_verify_templates fail");
            delete_update_data();
            return -1;
        }
    }
    TXLOG(TX_LOG_DEBUG, "g_run_update_verify_flag %d  decision_update = %d\n", st.run_update_verify_flag,
          decision_update);
    if (decision_update == 1) {
        qv_template_t* updated = nullptr;
        if (qv_algorithm_update_multitemplate(g_algorithm_update, *enrolled, &s_update_verification_template, 1,
                                              &updated) == QV_RC_OK &&
            updated) {
            // The old template goes only once its replacement exists, so a failed merge leaves the
            // caller's template intact. After a success any other copy of the old handle is
            // invalid, and the caller must go on with *candidate.
            qv_template_delete(*enrolled);
            *enrolled = updated;
            *IsTemplateUpdate = 1;
        } else {
            qv_template_delete(updated);
        }
    }
    TXLOG(TX_LOG_DEBUG, "End UpdateTemplate---*IsTemplateUpdate %d\n", *IsTemplateUpdate);
    delete_update_data();
    // 0 also covers a merge that was turned down or failed; only *IsTemplateUpdate says whether
    // the template changed and needs storing again.
    return 0;
}

uint32_t templateGetPackedSize(morvak_template_t* tmpl) {
    if (!tmpl) return 0;
    const uint32_t n = qv_template_get_data_size(as_qv(tmpl));
    // A size that would wrap past 32 bits gives 0 instead of a small, wrong number. 100 data bytes
    // give 108; a template without data gives 8, although templatePack refuses it.
    return n > UINT32_MAX - kPackedHeader ? 0 : n + kPackedHeader;
}

// No length is passed, so dst must have room for templateGetPackedSize bytes.
int32_t templatePack(morvak_template_t* tmpl, uint8_t* dst) {
    if (!tmpl || !dst) {
        TXLOG(TX_LOG_ERROR, "templatePack input error!");
        return -1;
    }
    const qv_template_t* t = as_qv(tmpl);
    const uint32_t size = qv_template_get_data_size(t);
    const uint8_t* data = qv_template_get_data(t);
    const uint32_t type = uint32_t(qv_template_get_type(t));
    TXLOG(TX_LOG_DEBUG, "chkfinish pack size = %d,type=%d\n", int(size), int(type));
    // Tested before the first write, so a refused template leaves dst untouched.
    if (!data || size == 0) {
        TXLOG(TX_LOG_ERROR, "mem lost");
        return -1;
    }
    // For 100 data bytes of type 80 the header reads 00 00 00 64 00 00 00 50, and the data starts
    // at offset 8.
    uint8_t* p = fx::put_be32(dst, size);
    p = fx::put_be32(p, type);
    std::memcpy(p, data, size);
    return 0;
}

// Past the argument check, *out is NULL on every failure and is set only once the template exists.
// The caller releases it with templateDelete.
int32_t templateUnPack(uint8_t* src, uint32_t length, morvak_template_t** out) {
    if (!src || !out) {
        TXLOG(TX_LOG_ERROR, "templateUnPack input error!");
        return -1;
    }
    *out = nullptr;
    fx::Reader r(src, length);
    const uint32_t size = r.be32();
    const uint32_t type = r.be32();
    const uint8_t* data = r.take(size);
    // One test covers all three reads and comes before data is used. Bytes left over after the
    // announced size are ignored, so length may be that of a larger buffer. The type is bounded
    // before it is cast to the library's enum.
    if (!r.ok() || size == 0 || type > kMaxTemplateType) {
        TXLOG(TX_LOG_ERROR, "templateUnPack: %u bytes of type %u do not fit %u bytes\n", size, type, length);
        return -1;
    }
    qv_template_t* t = qv_template_create(qv_template_type_t(type), data, size);
    if (!t) {
        TXLOG(TX_LOG_ERROR, "templateUnPack: no memory\n");
        return -1;
    }
    *out = as_morvak(t);
    return 0;
}

void templateDelete(morvak_template_t* tmpl) { qv_template_delete(as_qv(tmpl)); }

}  // extern "C"
