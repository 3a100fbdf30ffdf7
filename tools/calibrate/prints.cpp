// Generate, extract, collect vectors: generated prints of a finger, their
// templates, and every pair's feature vectors as the verifiers produce them.
#include "calibrate.h"
#include "qv_preprocessor.h"

namespace calibrate {

// Impressions k0 .. k0 + count - 1 of one finger.
std::vector<Grey> generated_presses(uint64_t finger, int k0, int count, int cols, int rows,
                                    const fxtool::PressVariation& vary) {
    // Without knobs the presses are exactly the generator's own draw.
    const bool varied = !vary.is_default();
    fxfinger::MasterParams mp;
    mp.finger_id = finger;
    if (varied) vary.apply(mp);
    std::vector<Grey> out(static_cast<size_t>(count));
    auto m = fxfinger::make_master(mp);
    if (!m) return out;
    for (int i = 0; i < count; ++i) {
        const uint64_t k = uint64_t(k0 + i);
        auto p = fxfinger::random_impression_params(*m, k, cols, rows);
        if (varied) vary.apply(*m, p);
        auto im = fxfinger::make_impression(*m, k, p);
        if (!im) continue;
        out[size_t(i)].rows = rows;
        out[size_t(i)].cols = cols;
        out[size_t(i)].px = im->image.pixels;
    }
    return out;
}

namespace {
bool adapter_frames = false;
}

void use_adapter_frames(bool on) { adapter_frames = on; }

qv_image_t* to_image(const Grey& g) {
    if (g.px.empty()) return nullptr;
    if (!adapter_frames)
        return qv_image_create(uint16_t(g.rows), uint16_t(g.cols), uint16_t(g.dpi), uint16_t(g.dpi), g.px.data(),
                               QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    // As the adapter hands a frame to its chains: at the sensor's resolution,
    // through the maker's stripe filter (a print it refuses yields no image).
    constexpr uint16_t kPpi = 508;
    qv_image_t* raw = qv_image_create(uint16_t(g.rows), uint16_t(g.cols), kPpi, kPpi, g.px.data(),
                                      QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    qv_image_t* pre = nullptr;
    if (raw && tarnex8w_preprocessor.enhance_image(nullptr, raw, &pre) != QV_RC_OK) pre = nullptr;
    qv_image_delete(raw);
    return pre;
}

qv_template_t* extract(Worker& w, const Grey& g) {
    qv_image_t* img = to_image(g);
    qv_template_t* t = nullptr;
    if (img && qv_algorithm_extract_template(w.a, img, w.finger, &t) != QV_RC_OK) t = nullptr;
    qv_image_delete(img);
    return t;
}

PairVec compare(Worker& w, const qv_template_t* e, const qv_template_t* p, const Target& tg) {
    PairVec out;
    qv_session_t* s = w.session();
    uint16_t* scores = nullptr;
    uint8_t count = 0;
    qv_alignment_t* al = nullptr;
    if (marlock_verifier.extract_feature_scores(s, e, p, &scores, &count, &al) == QV_RC_OK) {
        uint16_t m = 0;
        marlock_verifier.verify_feature_scores(s, e, p, scores, count, nullptr, &m);
        out.marlock = m;
    }
    fx_free(scores);
    scores = nullptr;
    qv_alignment_delete(al);
    al = nullptr;
    if (tg.first->extract_feature_scores(s, e, p, &scores, &count, &al) != QV_RC_OK || count != 30) {
        fx_free(scores);
        qv_alignment_delete(al);
        return out;
    }
    out.v.assign(scores, scores + count);
    fx_free(scores);
    scores = nullptr;
    if (tg.zyn) {
        // The ehm alignment seeds the spectral HR matcher, as the chain passes it on.
        const qv_rc_t rc = spectral_hr_verifier.extract_feature_scores(s, e, p, &scores, &count, &al);
        if (rc != QV_RC_OK || count != 27) {
            fx_free(scores);
            qv_alignment_delete(al);
            return out;
        }
        out.v.insert(out.v.end(), scores, scores + count);
        fx_free(scores);
        scores = nullptr;
    }
    if (tg.tavro) {
        // Seeded with the spectral HR alignment, as the chained tavro verifier does.
        if (tavro_verifier.extract_feature_scores(s, e, p, &scores, &count, &al) == QV_RC_OK && count == 4) {
            out.v.insert(out.v.end(), scores, scores + count);
            out.tavro_ok = true;
        }
        fx_free(scores);
    }
    qv_alignment_delete(al);
    out.ok = true;
    return out;
}

void compare_all(const Target& tg, const Options& o, std::vector<std::unique_ptr<Worker>>& workers, Split& s) {
    const size_t n = s.size();
    s.pairs.assign(n * n, PairVec{});
    parallel(o.jobs, n * n, [&](size_t i, int j) {
        const size_t e = i / n, p = i % n;
        if (e == p || !s.prints[e].t || !s.prints[p].t) return;
        s.pairs[i] = compare(*workers[size_t(j)], s.prints[e].t, s.prints[p].t, tg);
    });
}

}  // namespace calibrate
