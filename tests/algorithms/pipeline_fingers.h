// Generated fingers pressed on a 160 x 160 sensor at 500 dpi and taken
// through the adapter's default algorithm object with its real extractors
// and verifiers: presses placed where a test wants them, templates, and
// multitemplates enrolled the way the enrolment object builds them.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "finger/impression.h"
#include "finger/master.h"
#include "qv_algorithm.h"
#include "qv_algorithm_descriptors.h"
#include "qv_image.h"
#include "qv_match.h"
#include "qv_multitemplate_enroll.h"
#include "qv_template.h"

namespace pipeline {

constexpr int kSensor = 160;

struct Tmpl {
    qv_template_t* p = nullptr;
    Tmpl() = default;
    explicit Tmpl(qv_template_t* q) : p(q) {}
    Tmpl(Tmpl&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Tmpl& operator=(Tmpl&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~Tmpl() { qv_template_delete(p); }
};

struct Image {
    qv_image_t* p = nullptr;
    explicit Image(qv_image_t* q) : p(q) {}
    Image(Image&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    ~Image() { qv_image_delete(p); }
};

struct Algorithm {
    qv_algorithm_t* a;
    explicit Algorithm(const qv_algorithmI& d = zyn_tarnex_re_m_speed_algorithm) : a(d.create(nullptr)) {}
    Algorithm(const Algorithm&) = delete;
    ~Algorithm() { qv_algorithm_delete(a); }
};

inline std::unique_ptr<fxfinger::Master> master(uint64_t id) {
    fxfinger::MasterParams mp;
    mp.finger_id = id;
    auto m = fxfinger::make_master(mp);
    return m ? std::make_unique<fxfinger::Master>(std::move(*m)) : nullptr;
}

// Where a press lands: offset of the window's centre from the finger's
// centre in pixels, and the turn in radians.
struct Place {
    double dx = 0, dy = 0, turn = 0;
};

// Press k at a place, with the small distortion and noise of a clean press.
inline Image press(const fxfinger::Master& m, uint64_t k, Place at) {
    fxfinger::ImpressionParams p;
    p.width = kSensor;
    p.height = kSensor;
    p.centre_x = m.outline.cx + at.dx;
    p.centre_y = m.outline.cy + at.dy;
    p.rotation = at.turn;
    p.distortion_px = 1.5;
    p.noise_grey = 4.0;
    auto im = fxfinger::make_impression(m, k, p);
    if (!im) return Image(nullptr);
    return Image(qv_image_create(uint16_t(kSensor), uint16_t(kSensor), 500, 500, im->image.pixels.data(),
                                 QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
}

// Press k near the middle of the finger, moved by up to 24 pixels and
// turned by up to about 8 degrees, differently for every k.
inline Place near_middle(uint64_t k) {
    const int32_t a = int32_t((k * 7919u) % 49u) - 24, b = int32_t((k * 104729u) % 49u) - 24;
    const int32_t t = int32_t((k * 31u) % 15u) - 7;
    return Place{double(a), double(b), double(t) * 0.02};
}

// Press k of an enrolment of 8 on a 4 x 2 grid, step_x and step_y pixels
// apart around the middle of the finger, each turned a little; the second
// row runs back, so that every press lies next to the one before it.
inline Place grid(uint32_t k, double step_x, double step_y) {
    const int32_t row = int32_t(k / 4 % 2), col = row ? 3 - int32_t(k % 4) : int32_t(k % 4);
    const int32_t turn = int32_t(k * 3 % 5) - 2;
    return Place{(col - 1.5) * step_x, (row - 0.5) * step_y, 0.05 * turn};
}

inline Tmpl extract(qv_algorithm_t* a, const Image& img) {
    Tmpl t;
    if (img.p) qv_algorithm_extract_template(a, img.p, nullptr, &t.p);
    return t;
}

// No feedback but the islands, which the enrolment frees itself.
inline qv_rc_t ignore_event(qv_session_t*, int, qv_finger_t*) { return QV_RC_OK; }
inline qv_rc_t ignore_islands(qv_session_t*, qv_mte_island_t*, uint8_t) { return QV_RC_NOT_SUPPORTED; }
inline qv_rc_t ignore_progress(qv_session_t*, uint16_t, uint16_t) { return QV_RC_OK; }
inline const qv_mte_guiI kQuietGui = {ignore_event, ignore_islands, nullptr, nullptr, ignore_progress};

// The multitemplate the enrolment object makes of these captures.
inline Tmpl enrol(qv_algorithm_t* a, const std::vector<Image>& captures) {
    Tmpl out;
    qv_multitemplate_enroll_t* e = qv_multitemplate_enroll_create_algorithm(a, nullptr, &kQuietGui, nullptr);
    if (!e) return out;
    bool ok = true;
    for (const Image& c : captures) ok = ok && qv_multitemplate_enroll_run(e, c.p, nullptr, nullptr) == QV_RC_OK;
    if (ok) qv_multitemplate_enroll_finalize_template_algorithm(a, e, &out.p);
    qv_multitemplate_enroll_delete(e);
    return out;
}

}  // namespace pipeline
