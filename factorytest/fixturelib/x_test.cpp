// Enrol-and-verify self test: the chain from sensor to fingerprint algorithm
// on a real finger. Captured frames are enrolled through the adapter until it
// reports 100 % (at most 15 captures), the enrolment is stored in template
// slot 0, and the frame enrolled last is identified against it.
//
// The algorithm settings live for the process: each run reads the keys again
// and a key that is missing keeps the value the setting had, except
// "iMaxTemplateNum", which a missing key sets to 0.
#include "capture_run.h"
#include "capturetests.h"
#include "factoryfrm.h"
#include "factorytest.h"
#include "fpparm.h"
#include "fpsvcrx_frame.h"
#include "fx_alloc.h"
#include "paser_config.h"
#include "tarnexsession.h"
#include "txlog.h"
#include "txplat_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Runs one enrolment and one identification on live captures and turns the outcome into a factory
// result code. X_test hands XFunction to the common test runner; XFunction brackets run() with
// hardware start and shutdown. Inside run() the order matters: the frame size comes first because
// it sizes the frame buffer, and the settings are read before the feature buffer is sized and the
// adapter started. The settings and the frame description are shared by the helpers at file level,
// while the two buffers belong to a single run.
constexpr int kAttempts = 15;
constexpr int kEnrolNum = 3;
constexpr int kSameArea = 1;
constexpr int kSlot = 0;
// The similarity must equal this value exactly; anything else counts as not recognised.
constexpr int kMatch = 100;
constexpr const char* kCommonFile = "/etc/tarnex/sysparms/tx_common_cfg.xml";

// The Init settings after the frame size, in Init's order.
struct Settings {
    // This field and enroll_same_area have no configuration key; read_settings puts their
    // constants back on each run.
    int enrolNum = kEnrolNum;
    int enroll_coverage_threshold = 40;
    int enroll_quality_threshold = 30;
    int verify_coverage_threshold = 40;
    int verify_quality_threshold = 30;
    int frame_coverage_threshold = 40;
    int frame_quality_threshold = 30;
    int frame_debounce_quality_threshold = 50;
    int mt_size = 0;
    int enroll_same_area = kSameArea;
    int enhance = 0;
    int template_type = 0;
    int fullsearch = 0;
    int verify_far_low = 5;
    int verify_far_high = 500000;
    int verify_uptem_threshold = 10000000;
    int samearea_verify_threshold = 1000000;
    int verifyStart = 0;
    int same_area_check_num = 0;
    int algi_num = 0;
    int algi_fast_num = 1;
    int filter_len = 0;
    int enroll_far_threshold_high = 100000000;
    int enroll_far_threshold_low = 5;
    int far_zyn_shift = 3;
    int skin_score_threshold = 3220;
    int artificial_score_threshold = 2414;
    int samearea_dist = 63;
    int same_area_errors_num = 0;
    int same_area_conti_errors_num = 0;
    // Unlike the other settings this one is written in the configuration as binary digits.
    unsigned same_area_check_mask = 0;
    // Used twice: the adapter receives it as a setting, and feature_bytes sizes the enrolment
    // buffer from it.
    int max_template_size = 270000;
    int dyupdatefast_set = 4;
    int segment_set = 0;
    // This threshold, the next two and run_update_verify_flag are filled together from the four
    // bytes of one key, update_MaskID.
    int update_success_count_threshold = 0;
    int verify_success_count_threshold = 0;
    int verify_failed_count_threshold = 0;
    int run_update_verify_flag = 0;
    int verify_threshold_decrease = 100000;
    int verify_threshold_increase = 10000000;
    int smart_enroll_flag = 0;
};

// Outlives a run, so a value read once stays in force when a later run does not find its key. Code
// that uses it must come after read_settings in run().
Settings settings;
factory::CaptureFrame frame;

// The first word of a key's text (at most 63 characters); false when the key
// is missing or empty.
bool read_text(const char* file, const char* key, char (&text)[65]) {
    // Clearing first keeps the last byte zero, since only 64 of the 65 bytes are offered to the
    // reader, and lets an empty value show as a zero first character. A null file also ends in
    // false, so callers can pass a path without checking it.
    std::memset(text, 0, sizeof text);
    return file && get_node_value(file, key, text, 64) == 0 && text[0] != '\0';
}

// Conversion skips leading blanks and stops at the first character that is
// not a digit of the base; the low 32 bits are kept.
bool read_number(const char* file, const char* key, int base, std::uint32_t* value) {
    // Text without a leading digit still counts as found and yields 0, so "abc" in base 10
    // overwrites a setting with 0 instead of keeping it. A minus sign works: "-1" becomes all
    // ones, which read_int stores as -1.
    char text[65];
    if (!read_text(file, key, text)) return false;
    *value = static_cast<std::uint32_t>(std::strtoull(text, nullptr, base));
    return true;
}

void read_int(const char* file, const char* key, int* field) {
    std::uint32_t v = 0;
    // The field is written only after a successful read; this is what makes a missing key keep the
    // earlier value.
    if (read_number(file, key, 10, &v)) *field = static_cast<int>(v);
}

void read_settings() {
    char which[] = "CFG";
    const char* cfg = TXFP_GetFPParmFile(which);
    Settings& s = settings;
    struct Key {
        const char* name;
        int* field;
    };
#define TXALG "device/SysParam/TXAlg/"
    // Missing, "iMaxTemplateNum" gives 0 on every run.
    s.mt_size = 0;
    // Each row ties a key path to the field it fills, so a plain decimal setting needs just one
    // more row here. The pointers lead straight into the shared settings, and nothing is staged or
    // rolled back if a later key is missing.
    const Key first[] = {
        {TXALG "iMaxTemplateNum", &s.mt_size},
        {TXALG "enroll_far_threshold_high", &s.enroll_far_threshold_high},
        {TXALG "enroll_far_threshold_low", &s.enroll_far_threshold_low},
        {TXALG "iEnhance", &s.enhance},
        {TXALG "itemplate_type", &s.template_type},
        {TXALG "ifullsearch", &s.fullsearch},
        {TXALG "ishowNum", &s.same_area_check_num},
        {TXALG "iverifyStart", &s.verifyStart},
        {TXALG "ienroll_coverage_threshold", &s.enroll_coverage_threshold},
        {TXALG "ienroll_quality_threshold", &s.enroll_quality_threshold},
        {TXALG "iverify_coverage_threshold", &s.verify_coverage_threshold},
        {TXALG "iverify_quality_threshold", &s.verify_quality_threshold},
        {TXALG "iframe_coverage_threshold", &s.frame_coverage_threshold},
        {TXALG "iframe_quality_threshold", &s.frame_quality_threshold},
        {TXALG "iframe_debounce_quality_threshold", &s.frame_debounce_quality_threshold},
        {TXALG "iverify_far_low_threshold", &s.verify_far_low},
        {TXALG "iverify_far_high_threshold", &s.verify_far_high},
        {TXALG "far_zyn_shift", &s.far_zyn_shift},
        {TXALG "artificial_threshold", &s.artificial_score_threshold},
        {TXALG "skin_threshold", &s.skin_score_threshold},
        {TXALG "iverify_uptem_threshold", &s.verify_uptem_threshold},
        {TXALG "isamearea_verify_threshold", &s.samearea_verify_threshold},
        {TXALG "ifilter_len", &s.filter_len},
        {TXALG "isamearea_dist", &s.samearea_dist},
        {TXALG "ialgi", &s.algi_num},
        {TXALG "ialgi_fast", &s.algi_fast_num},
    };
    for (const Key& k : first) read_int(cfg, k.name, k.field);

#define COMMON "device/SysParam/EnrollCommon/"
    char common[512];
    // The returned path may lie in the local array, which therefore has to stay alive until the
    // last read from this file.
    const char* common_file = txplat_path(kCommonFile, common, sizeof common);
    read_int(common_file, COMMON "EnrollSameAreaErrorsNum", &s.same_area_errors_num);
    read_int(common_file, COMMON "EnrollSameAreaContinuousErrorsNum", &s.same_area_conti_errors_num);
    std::uint32_t mask = 0;
    // Base 2 turns the text "0110" into 6, and reading stops at the first character other than 0
    // or 1.
    if (read_number(common_file, COMMON "EnrollSameAreaCheckMaskID", 2, &mask)) s.same_area_check_mask = mask;
#undef COMMON

    read_int(cfg, TXALG "imax_template_size", &s.max_template_size);
    read_int(cfg, TXALG "idyupdatefast_set", &s.dyupdatefast_set);
    read_int(cfg, TXALG "isegment_set", &s.segment_set);
    std::uint32_t update = 0;
    // Four values are packed into one hexadecimal number, lowest byte first. 04030201 gives
    // run_update_verify_flag 1, update_success_count_threshold 2, verify_success_count_threshold 3
    // and verify_failed_count_threshold 4. A value of 0 is treated like a missing key and leaves
    // all four as they were.
    if (read_number(cfg, TXALG "update_MaskID", 16, &update) && update != 0) {
        s.run_update_verify_flag = static_cast<int>(update & 0xFFu);
        s.update_success_count_threshold = static_cast<int>((update >> 8) & 0xFFu);
        s.verify_success_count_threshold = static_cast<int>((update >> 16) & 0xFFu);
        s.verify_failed_count_threshold = static_cast<int>(update >> 24);
    }
    read_int(cfg, TXALG "verify_threshold_decrease", &s.verify_threshold_decrease);
    read_int(cfg, TXALG "verify_threshold_increase", &s.verify_threshold_increase);
    read_int(cfg, TXALG "smart_enroll_flag", &s.smart_enroll_flag);
#undef TXALG
    s.enrolNum = kEnrolNum;
    s.enroll_same_area = kSameArea;
}

void start_adapter() {
    const Settings& s = settings;
    // The arguments are matched by position alone and nearly all are plain integers, so two
    // swapped ones would compile without complaint. Height goes before width, and the rest follows
    // the field order of Settings.
    TXALGADPATER_Init(frame.alg_h, frame.alg_w, s.enrolNum, s.enroll_coverage_threshold, s.enroll_quality_threshold,
                      s.verify_coverage_threshold, s.verify_quality_threshold, s.frame_coverage_threshold,
                      s.frame_quality_threshold, s.frame_debounce_quality_threshold, s.mt_size, s.enroll_same_area,
                      s.enhance, s.template_type, s.fullsearch, s.verify_far_low, s.verify_far_high,
                      s.verify_uptem_threshold, s.samearea_verify_threshold, s.verifyStart, s.same_area_check_num,
                      s.algi_num, s.algi_fast_num, s.filter_len, s.enroll_far_threshold_high,
                      s.enroll_far_threshold_low, s.far_zyn_shift, s.skin_score_threshold, s.artificial_score_threshold,
                      s.samearea_dist, s.same_area_errors_num, s.same_area_conti_errors_num, s.same_area_check_mask,
                      s.max_template_size, s.dyupdatefast_set, s.segment_set, s.update_success_count_threshold,
                      s.verify_success_count_threshold, s.verify_failed_count_threshold, s.run_update_verify_flag,
                      s.verify_threshold_decrease, s.verify_threshold_increase, s.smart_enroll_flag);
}

// Room for the packed enrolment: the adapter's own limit on a template's
// encoding, its packing header and the container's bookkeeping beside the
// templates. A limit of 0 (none) or out of range takes the default.
std::size_t feature_bytes() {
    // The largest accepted limit is 67108864 bytes; with the overhead of 4104 it still fits an
    // int, which run() relies on when it casts the size for the adapter.
    constexpr int kDefault = 270000, kMostAccepted = 64 << 20, kOverhead = 8 + 4096;
    const int limit = settings.max_template_size;
    if (limit < 1 || limit > kMostAccepted)
        TXLOG(TX_LOG_ERROR, "imax_template_size %d: template buffer of %d bytes\n", limit, kDefault);
    // A limit of 0 gives 270000 + 4104 = 274104 bytes, and a limit of 100000 gives 104104.
    const int bytes = (limit < 1 || limit > kMostAccepted) ? kDefault : limit;
    return static_cast<std::size_t>(bytes) + kOverhead;
}

// Owns both blocks of a run and releases them on whichever path run() returns. It must be passed
// by reference, as enrol does, because a copy would free the same blocks a second time.
struct Buffers {
    unsigned char* frame_data = nullptr;
    unsigned char* feature = nullptr;
    ~Buffers() {
        fx_free(frame_data);
        fx_free(feature);
    }
};

// Enrols captured frames until the adapter says 100; true when it did.
bool enrol(Buffers& buf, int feature_size) {
    int progress = 0, area = 0, returned = 0;
    // A failed capture uses up one of the attempts as well, because continue still passes through
    // the decrement. A finger that is never captured therefore ends the loop instead of holding it
    // forever.
    for (int left = kAttempts; left > 0; --left) {
        if (factory::capture_once(frame, buf.frame_data) != 0) continue;
        FPSVCRX_GetRxBuff(frame.frame_length, buf.frame_data);
        TXALGADPATER_Enroll(buf.frame_data, frame.frame_length, buf.feature, feature_size, nullptr, nullptr, 0,
                            &progress, &area, &returned);
        // Returning at once keeps the completing frame in frame_data, where run() needs it for the
        // identification. A further capture would replace it.
        if (progress >= 100) return true;
    }
    return false;
}

int run() {
    if (!frame.read_size()) return FACTORY_NO_SENSOR;
    Buffers buf;
    if (!(buf.frame_data = static_cast<unsigned char*>(fx_malloc(static_cast<std::size_t>(frame.frame_length))))) {
        TXLOG(TX_LOG_ERROR, "%s:malloc failed\n", "XFunction");
        return FACTORY_NO_RESOURCE;
    }
    frame.configure_pipeline();
    read_settings();
    // Has to follow read_settings, since the size depends on the template limit just read.
    const std::size_t feature_size = feature_bytes();
    if (!(buf.feature = static_cast<unsigned char*>(fx_malloc(feature_size)))) {
        TXLOG(TX_LOG_ERROR, "%s:malloc failed\n", "XFunction");
        return FACTORY_NO_RESOURCE;
    }
    // The adapter must have its settings before the first frame is enrolled.
    start_adapter();
    if (!enrol(buf, static_cast<int>(feature_size))) return FACTORY_ENROL_INCOMPLETE;

    const int stored = TXALGADPATER_FinishEnroll(buf.feature, static_cast<int>(feature_size), kSlot);
    if (stored != 0) {
        TXLOG(TX_LOG_ERROR, "X test: the enrolment was not stored (%d)\n", stored);
        return FACTORY_ENROL_INCOMPLETE;
    }
    // The frame still in frame_data is the one enrolled last.
    int slots[1] = {kSlot};
    // Starts at 0 so that an identification that reports nothing ends as not recognised.
    int similarity = 0;
    TXALGADPATER_VerifyExpand(slots, 1, frame.frame_length, buf.frame_data, &similarity, 0);
    return similarity == kMatch ? FACTORY_PASS : FACTORY_NOT_RECOGNISED;
}

}  // namespace

extern "C" int XFunction(void) {
    if (FACTORY_HWInits() != 0) return FACTORY_NO_SENSOR;
    // Because run() is a function of its own, its buffers are already freed here, and the shutdown
    // below follows whatever result it returned.
    const int r = run();
    FACTORY_HwDeinits();
    return r;
}

extern "C" int X_test(void) {
    return factory::run_test(__func__, "\n Enter X test !!!\n", "X", TX_LOG_DEBUG, XFunction);
}
