// Generated fingers turned into every template kind the verifiers read, and
// a simply fitted linear model that weighs each feature by how well it tells
// genuine pairs from impostors.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "finger/impression.h"
#include "finger/master.h"
#include "fx_alloc.h"
#include "qv_extractor.h"
#include "qv_generic_template.h"
#include "qv_verifier.h"

namespace vtest {

struct Session {
    qv_session_t* s = qv_session_create();
    explicit Session(int sensor_size = 2) { qv_session_set_sensor_size_(s, sensor_size); }
    ~Session() { qv_session_delete(s); }
};

struct Tmpl {
    qv_template_t* p = nullptr;
    Tmpl() = default;
    explicit Tmpl(qv_template_t* q) : p(q) {}
    Tmpl(Tmpl&& o) noexcept : p(o.p) { o.p = nullptr; }
    Tmpl& operator=(Tmpl&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~Tmpl() { qv_template_delete(p); }
};

struct Image {
    qv_image_t* p = nullptr;
    explicit Image(qv_image_t* q) : p(q) {}
    Image(Image&& o) noexcept : p(o.p) { o.p = nullptr; }
    ~Image() { qv_image_delete(p); }
};

// Press k of finger id, size x size pixels at 500 dpi: a clean press, near
// the place of press 0 and turned by a few degrees at most.
inline Image press(uint64_t id, uint64_t k, int size = 192, int rows = 0) {
    if (rows == 0) rows = size;
    fxfinger::MasterParams mp;
    mp.finger_id = id;
    auto m = fxfinger::make_master(mp);
    const auto first = fxfinger::random_impression_params(*m, 0, size, rows);
    auto ip = fxfinger::random_impression_params(*m, k, size, rows);
    ip.centre_x = first.centre_x + (ip.centre_x - first.centre_x) * 0.25;
    ip.centre_y = first.centre_y + (ip.centre_y - first.centre_y) * 0.25;
    ip.rotation *= 0.35;
    ip.noise_grey = 2.0;
    auto im = fxfinger::make_impression(*m, k, ip);
    return Image(qv_image_create(uint16_t(rows), uint16_t(size), 500, 500, im->image.pixels.data(),
                                 QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
}

// One print as an EHM template, an HR spectral template, a keypoint template
// and all three in one generic template.
struct Print {
    Tmpl ehm, hr, tavro, all;
};

inline Print make_print(qv_session_t* s, uint64_t id, uint64_t k) {
    Print p;
    Image img = press(id, k);
    qv_finger_t* finger = qv_finger_create(1, nullptr);
    EXPECT_EQ(QV_RC_OK, embedded_extractor.extract_template(s, img.p, finger, QV_TEMPLATE_QV_EHM, &p.ehm.p));
    EXPECT_EQ(QV_RC_OK, spectral_hr_extractor.extract_template(s, img.p, finger, QV_TEMPLATE_QV_SPECTRAL_HR, &p.hr.p));
    EXPECT_EQ(QV_RC_OK, tavro_extractor.extract_template(s, img.p, finger, QV_TEMPLATE_QV_TAVRO, &p.tavro.p));
    qv_finger_delete(finger);
    Tmpl two(qv_template_merge(p.ehm.p, p.hr.p));
    p.all = Tmpl(qv_template_merge(two.p, p.tavro.p));
    EXPECT_NE(nullptr, p.all.p);
    return p;
}

struct Vector {
    qv_rc_t rc = QV_RC_FATAL;
    std::vector<uint16_t> v;
    int16_t dx = 0, dy = 0;
    uint8_t rot = 0;
};

// One extract; seed (may be NULL) is taken over by the verifier.
inline Vector extract(const qv_verifierI& ver, qv_session_t* s, const qv_template_t* a, const qv_template_t* b,
                      qv_alignment_t* seed = nullptr) {
    Vector out;
    uint16_t* scores = nullptr;
    uint8_t count = 0;
    qv_alignment_t* al = seed;
    out.rc = ver.extract_feature_scores(s, a, b, &scores, &count, &al);
    if (out.rc == QV_RC_OK) {
        EXPECT_NE(nullptr, scores);
        out.v.assign(scores, scores + count);
        if (ver.extract_feature_scores != qv_marlock_extract_feature_scores) {
            EXPECT_NE(nullptr, al);
        }
        if (al != nullptr) qv_alignment_get(al, &out.dx, &out.dy, &out.rot);
    } else {
        EXPECT_EQ(nullptr, scores);
        EXPECT_EQ(nullptr, al);
    }
    fx_free(scores);
    qv_alignment_delete(al);
    return out;
}

// mean halfway between the two classes, scale their distance, weight their
// separation over the pooled spread.
inline std::vector<qv_ml_feature_model_t> fit(const std::vector<std::vector<uint16_t>>& genuine,
                                              const std::vector<std::vector<uint16_t>>& impostor) {
    const size_t n = genuine.at(0).size();
    std::vector<qv_ml_feature_model_t> model(n);
    for (size_t i = 0; i < n; ++i) {
        auto stats = [i](const std::vector<std::vector<uint16_t>>& set, double* mean, double* var) {
            double s = 0, q = 0;
            for (const auto& v : set) s += v[i];
            *mean = s / double(set.size());
            for (const auto& v : set) q += (v[i] - *mean) * (v[i] - *mean);
            *var = q / double(set.size());
        };
        double mg, vg, mi, vi;
        stats(genuine, &mg, &vg);
        stats(impostor, &mi, &vi);
        const double gap = std::fabs(mg - mi);
        const double d = gap / std::sqrt((vg + vi) / 2 + 1.0);
        qv_ml_feature_model_t& r = model[i];
        r.min = 0;
        r.max = 65535;
        r.mean = uint32_t(std::lround((mg + mi) / 2 * 65536.0));
        r.scale = uint32_t(std::lround(std::max(gap, 1.0) * 65536.0));
        const double w = std::min(d, 4.0) * 1000.0 * (mg >= mi ? 1 : -1);
        r.w1 = int16_t(std::lround(d < 0.5 ? 0.0 : w));
        r.w2 = 0;
    }
    return model;
}

}  // namespace vtest
