// The adapter's settings, the descriptor tables that algi_num and
// algi_fast_num index, and the three algorithm instances made from them
// once per process.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "adapter_state.h"
#include "qv_algorithm_descriptors.h"
#include "qv_session.h"
#include "qv_session_keys.h"
#include "qv_template.h"
#include "txlog.h"

namespace txadapter {

Settings g_settings;
int g_enroll_same_area = 0;
const qv_algorithmI* g_algoi = &zyn_tarnex_re_m_speed_algorithm;
const qv_algorithmI* g_algoi_fast = &ehm_tarnex_re_m_algorithm;
qv_algorithm_t* g_algorithm = nullptr;
qv_algorithm_t* g_algorithm_update = nullptr;
qv_algorithm_t* g_algorithm_fast = nullptr;

namespace {

qv_session_t* s_session_update = nullptr;

const qv_algorithmI* const algo[kAlgorithmChoices] = {
    &zyn_tarnex_re_m_speed_algorithm,   &zyn_tarnex_sq_m_speed_algorithm,
    &zyn_tarnex_sq_m_speed_algorithm,   &zyn_7329E_xs_algorithm,
    &tavro_tarnex_sq_xs_algorithm,      &tavro_tarnex_re_s_algorithm,
    &tavro_tarnex_re_s_speed_algorithm, &tavro_square_xxs_algorithm,
};
const qv_algorithmI* const algo_fast[kAlgorithmChoices] = {
    &hybrid_square_m_non_hr_speed_algorithm,      &hybrid_square_m_non_hr_speed_algorithm,
    &hybrid_rectangular_m_non_hr_speed_algorithm, &hybrid_square_xs_non_hr_algorithm,
    &hybrid_square_xs_non_hr_algorithm,           &hybrid_rectangular_s_non_hr_algorithm,
    &hybrid_rectangular_s_non_hr_algorithm,       &hybrid_square_xxs_non_hr_algorithm,
};

// Long rule: the lower bound of each band of N and its level; below the
// last band (also 0 and negative) the default level, not a lower one.
struct FarBand {
    int from;
    qv_far_t level;
};
constexpr FarBand kLongBands[] = {
    {1000000000, QV_FAR_1000M}, {500000000, QV_FAR_500M}, {100000000, QV_FAR_100M},
    {50000000, QV_FAR_50M},     {10000000, QV_FAR_10M},   {5000000, QV_FAR_5M},
    {1000000, QV_FAR_1000000},  {500000, QV_FAR_500000},  {100000, QV_FAR_100000},
};
constexpr FarBand kShortBands[] = {{100, QV_FAR_100}, {50, QV_FAR_50}, {10, QV_FAR_10}};

template <std::size_t N>
qv_far_t band_of(const FarBand (&bands)[N], int n, qv_far_t otherwise) {
    for (const FarBand& b : bands)
        if (n >= b.from) return b.level;
    return otherwise;
}

bool valid_choice(int i) { return i >= 0 && i < kAlgorithmChoices; }

// The window (cols x rows) each main descriptor's threshold tables were
// measured at, and the smallest frame, in 1/256 of that window's area, that
// the index was measured on real prints to keep its false-accept rate at (no
// worse than on its own sensor's window); smaller frames are refused. The
// 128 x 128 tables accept real impostors at the default level on 96 x 96
// frames and are 2.5 times further off at 104 x 100 than on 160 x 160.
struct CalibratedWindow {
    int cols, rows, least_area_256;
};
// Smallest frames measured: index 0 64 x 100, 3 and 4 80 x 80, 5 and 6
// 64 x 100, 7 48 x 64.
constexpr CalibratedWindow kCalibrated[kAlgorithmChoices] = {
    {160, 96, 106}, {128, 128, 192}, {128, 128, 192}, {96, 96, 177},
    {96, 96, 177},  {64, 176, 145},  {64, 176, 145},  {64, 80, 153},
};

// The index that made the main instance; -1 before it exists. A later Init
// with another index does not replace the instance.
int s_instance_algi = -1;

qv_algorithm_t* create_logged(const qv_algorithmI* d, qv_session_t* session, const char* failure) {
    qv_algorithm_t* a = d->create(session);
    if (!a) TXLOG(TX_LOG_ERROR, "%s", failure);
    return a;
}

void set_ops(ialgorithm_t* t) {
    t->enrolStart = enrolStart;
    t->judge_img_quality = judge_img_quality;
    t->enrolAddImage = enrolAddImage;
    t->enrolGetTemplate = enrolGetTemplate;
    t->enrolFinish = enrolFinish;
    t->identifyImage = identifyImage;
    t->enroll_identifyImage = enroll_identifyImage;
    t->templateGetPackedSize = templateGetPackedSize;
    t->templatePack = templatePack;
    t->templateUnPack = templateUnPack;
    t->templateDelete = templateDelete;
    t->identifyUpdateTemplate = identifyUpdateTemplate;
    t->getEnrollImageInformation = getEnrollImageInformation;
}

// One row's copy into the settings; OWN rows are copied by enrolSet itself.
#define TXADAPTER_STORE_CUT16(field, name) field = int16_t(name);
#define TXADAPTER_STORE_U16(field, name) field = uint16_t(int16_t(name));
#define TXADAPTER_STORE_INT(field, name) field = name;
#define TXADAPTER_STORE_FAR(field, name) field = far_level_long(name);
#define TXADAPTER_STORE_LOW(field, name) field = far_level_short(name);
#define TXADAPTER_STORE_OWN(field, name)
#define TXADAPTER_STORE_NONE(field, name) (void)name;

// enrolSet's log of what it kept: each line's settings in the list's order
// as "label value", one space between. The level is tested before a line
// is put together.
void log_kept(const Settings& s) {
    constexpr int kLines = 8, kErrorLines = 5;
    for (int line = 1; line <= kLines; ++line) {
        const int prio = line <= kErrorLines ? TX_LOG_ERROR : TX_LOG_DEBUG;
        if (!txlog_enabled(prio)) continue;
        char text[512];
        size_t used = 0;
        auto add = [&](const char* label, char conv, int64_t v) {
            const char* gap = used ? " " : "";
            const size_t room = sizeof text - used;
            const int n = conv == 'u'   ? std::snprintf(text + used, room, "%s%s %u", gap, label, unsigned(v))
                          : conv == 'x' ? std::snprintf(text + used, room, "%s%s %x", gap, label, unsigned(v))
                                        : std::snprintf(text + used, room, "%s%s %d", gap, label, int(v));
            if (n > 0) used = std::min(sizeof text - 1, used + size_t(n));
        };
        text[0] = '\0';
#define TXADAPTER_LOG(type, name, how, field_type, field, initial, at, label, conv) \
    TXADAPTER_IF_KEPT(how, if (line == at) add(label, conv, int64_t(s.field));)
        TXADAPTER_INIT_SETTINGS(TXADAPTER_LOG, )
#undef TXADAPTER_LOG
        TXLOG_FN("enrolSet", prio, "%s\n", text);
    }
}

}  // namespace

qv_far_t far_level_long(int n) { return band_of(kLongBands, n, QV_FAR_1000000); }
qv_far_t far_level_short(int n) { return band_of(kShortBands, n, QV_FAR_5); }

bool frame_window_taken(int algi_num, int rows, int cols) {
    int algi = s_instance_algi >= 0 ? s_instance_algi : algi_num;
    if (!valid_choice(algi)) algi = g_settings.algi_num;  // enrolSet keeps the last choice
    const CalibratedWindow& c = kCalibrated[algi];
    if (rows == c.rows && cols == c.cols) return true;
    const int64_t area = rows > 0 && cols > 0 ? int64_t{rows} * cols : 0;
    const int64_t least = (int64_t{c.rows} * c.cols * c.least_area_256 + 255) / 256;
    if (area < least) {
        TXLOG(TX_LOG_ERROR,
              "frame %d x %d (cols x rows) refused: index %d holds its false-accept rate on %lld pixels or more "
              "(its tables were measured at %d x %d)\n",
              cols, rows, algi, static_cast<long long>(least), c.cols, c.rows);
        return false;
    }
    TXLOG(TX_LOG_INFO, "frame %d x %d (cols x rows) taken: index %d's tables were measured at %d x %d\n", cols, rows,
          algi, c.cols, c.rows);
    return true;
}

}  // namespace txadapter

using namespace txadapter;

extern "C" {

const QV_PTRFUN qv_tarnex_compute_image_scores_all_Array[8] = {
    qv_tarnex_compute_image_scores_re_m,  qv_tarnex_compute_image_scores_sq_m,  qv_tarnex_compute_image_scores_sq_s,
    qv_tarnex_compute_image_scores_sq_xs, qv_tarnex_compute_image_scores_sq_xs, qv_tarnex_compute_image_scores_re_m,
    qv_tarnex_compute_image_scores_re_m,  qv_tarnex_compute_image_scores_sq_xs,
};
QV_PTRFUN qv_tarnex_compute_image_scores_all = qv_tarnex_compute_image_scores_re_m;

int getIalgorithmVersion(void) {
    const uint32_t v = qv_prod_rev();
    TXLOG(TX_LOG_ERROR, "qv:%d,%d,%d,%d,%d\n", int(v), int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF),
          int(v & 0xFF));
    TXLOG(TX_LOG_ERROR, "TarnexAlgorithmVersionT3C187--20170801\n");
    return 32187;
}

static_assert(std::is_same_v<decltype(&enrolSet), int (*)(TXADAPTER_INIT_SETTINGS(TXADAPTER_TYPE, TXADAPTER_COMMA))>,
              "enrolSet's prototype and the settings list disagree");

int enrolSet(TXADAPTER_INIT_SETTINGS(TXADAPTER_PARAM, TXADAPTER_COMMA)) {
    TXLOG(TX_LOG_ERROR, "enrolSet enter!!!\n");
    getIalgorithmVersion();
    Settings& s = g_settings;
#define TXADAPTER_STORE(type, name, how, field_type, field, ...) TXADAPTER_STORE_##how(s.field, name)
    TXADAPTER_INIT_SETTINGS(TXADAPTER_STORE, )
#undef TXADAPTER_STORE
    // The rules of their own: an enrolment takes no more images than the
    // multitemplate keeps, and the same-area switch starts from its setting.
    const int16_t update_max = int16_t(mt_size);
    const int16_t wanted = int16_t(enrolNum);
    s.update_max = update_max;
    s.enroll_max = wanted < update_max ? wanted : update_max;
    s.enroll_same_area = int16_t(enroll_same_area);
    g_enroll_same_area = s.enroll_same_area;
    if (max_template_size >= 1) s.max_template_size = uint32_t(max_template_size);

    // An index outside the tables would pick no descriptor: keep the last choice.
    int rc = 0;
    if (valid_choice(algi_num)) {
        s.algi_num = algi_num;
        g_algoi = algo[algi_num];
        qv_tarnex_compute_image_scores_all = qv_tarnex_compute_image_scores_all_Array[algi_num];
    } else {
        TXLOG(TX_LOG_ERROR, "algi_num %d refused, keeping %d\n", algi_num, s.algi_num);
        rc = -1;
    }
    if (valid_choice(algi_fast_num)) {
        s.algi_fast_num = algi_fast_num;
        g_algoi_fast = algo_fast[algi_fast_num];
    } else {
        TXLOG(TX_LOG_ERROR, "algi_fast_num %d refused, keeping %d\n", algi_fast_num, s.algi_fast_num);
        rc = -1;
    }
    log_kept(s);
    return rc;
}

void getIalgorithm(ialgorithm_t* ialgorithm) {
    if (!ialgorithm) {
        TXLOG(TX_LOG_ERROR, "getIalgorithm ialgorithm NULL");
        return;
    }
    set_ops(ialgorithm);
    const Settings& s = g_settings;
    if (!g_algorithm) s_instance_algi = -1;
    const bool made_before = g_algorithm != nullptr;
    if (s.algi_num > 3) {
        if (!g_algorithm) g_algorithm = create_logged(g_algoi, nullptr, "algorithm g_algoi->create error !!! ");
        g_algorithm_update = g_algorithm;
        if (g_algorithm) {
            qv_session_t* session = qv_algorithm_get_session(g_algorithm);
            qv_session_set_int(session, QV_KEY_DYNUPDATE_FAST, s.dyupdatefast_set);
            qv_session_set_int(session, QV_KEY_TAVRO_EXTRACT_SEGMENT, s.segment_set);
        }
    } else {
        if (!s_session_update) s_session_update = qv_session_create();
        qv_session_set_int(nullptr, QV_KEY_TARNEX_ZYN_FAR_SHIFT, s.far_zyn_shift);
        if (s_session_update) qv_session_set_int(s_session_update, QV_KEY_TARNEX_ZYN_FAR_SHIFT, 6);
        if (!g_algorithm) g_algorithm = create_logged(g_algoi, nullptr, "algorithm g_algoi->create error !!! ");
        // Without its own session the update instance would not be made at all.
        if (!g_algorithm_update && s_session_update)
            g_algorithm_update =
                create_logged(g_algoi, s_session_update, "algorithm_update g_algoi->create error !!! ");
    }
    if (!made_before && g_algorithm) s_instance_algi = s.algi_num;
    if (!g_algorithm_fast) g_algorithm_fast = create_logged(g_algoi_fast, nullptr, "g_algoi_fast->create error !!! ");
    TXLOG(TX_LOG_DEBUG, "getIalgorithm IS OK!!!---g_algi_num %d\n", s.algi_num);
}

int timecompare(struct tm time1, struct tm time2) {
    const long a = 30L * time1.tm_mon + 365L * time1.tm_year + time1.tm_mday;
    const long b = 30L * time2.tm_mon + 365L * time2.tm_year + time2.tm_mday;
    return a > b ? 1 : 0;
}

}  // extern "C"
