// featuregap: where generated prints and crops of real ones part ways at one
// sensor window, seen through the library itself.
//
//   features  every within-set pair of prints through a descriptor's links
//             (the ehm, zyn and tavro vectors as the chain builds them, and
//             each link's model score): quantiles of genuine and impostor
//             scores, the share of impostors above each link's own table, and
//             per feature how much of the real impostors' far tail goes away
//             when that feature alone is mapped onto the generated impostors'
//             distribution.
//   images    per crop: minutiae, minutiae near the window's edge, quality,
//             finger area and ridge wavelength as the extractor sees them.
//   minutiae  recall and precision of the extractor against the generator's
//             truth, by distance from the window's edge, with why each lost
//             minutia was lost.
//   enrol     the library's enrolment and chain on generated presses of the
//             adapter's kind: genuine similarity by enrolment size and spread.
//
// Generated presses may be varied (--vary) to see which of the generator's
// knobs moves a figure towards the real prints'.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bal_extract.h"
#include "fx_alloc.h"
#include "impression.h"
#include "master.h"
#include "qv_algorithm.h"
#include "qv_algorithm_descriptors.h"
#include "qv_alignment.h"
#include "qv_finger.h"
#include "qv_image.h"
#include "qv_match.h"
#include "qv_multitemplate.h"
#include "qv_multitemplate_enroll.h"
#include "qv_preprocessor.h"
#include "qv_template_container.h"
#include "qv_verifier.h"

#ifdef FX_HAVE_PNG
#include <png.h>
#endif

namespace {

// ---------------------------------------------------------------- options

struct Vary {
    // A factor of 1 and a shift of 0 leave a press parameter as drawn. varied() multiplies first
    // and adds moisture_shift afterwards, so a moisture factor of 0 with a shift of 0.3 gives each
    // press a moisture of 0.3.
    double distortion = 1, pressure = 1, moisture_shift = 0, moisture = 1, spread = 1, noise = 1, rotation = 1;
};

// Filled by main and passed on as const. main checks window, fingers, impressions and jobs before
// a mode runs, so the modes rely on those bounds without testing them again. No option sets block:
// it stays at 10, and all_pairs divides by it, so it must not become zero.
struct Options {
    std::string mode;
    // Zero fails main's lower bound of 16, which is what makes --window compulsory.
    int cols = 0, rows = 0;
    int fingers = 60, impressions = 8, jobs = 4, block = 10;
    uint64_t first_finger = 9001;
    std::vector<std::string> real;
    std::string algorithm;
    std::string write_dir;  // enrol: the presses as PGM with an fpeval trial file
    Vary vary;
    // Each size gives one row of the enrol table. The first one also sets how many enrolment
    // presses per finger write_trials puts on disk.
    std::vector<int> enrol_sizes = {5, 8};
    double press_spread = 0.4;
};

// Runs work for the indexes below count on jobs threads and returns only after the last has
// finished. Finishing order varies, so callers size their result vector beforehand and write to
// slot i. The lambda captures by reference, which holds because the joins come before next and
// work go out of scope; j is copied since the loop goes on changing it.
void parallel(int jobs, size_t count, const std::function<void(size_t, int)>& work) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int j = 0; j < std::max(1, jobs); ++j)
        pool.emplace_back([&, j] {
            // fetch_add hands back the old value, so no two threads get the same index. Each
            // thread overshoots once before it stops: 3 items on 2 threads leave the counter at 5.
            for (size_t i; (i = next.fetch_add(1)) < count;) work(i, j);
        });
    for (auto& t : pool) t.join();
}

// ---------------------------------------------------------------- prints

struct Grey {
    // px is row-major, one byte per pixel, rows * cols long. An empty px stands for "no image",
    // and to_image turns it into a null pointer. dpi is used for both directions.
    int rows = 0, cols = 0, dpi = 500;
    std::vector<uint8_t> px;
};

// finger decides whether two prints count as genuine, and group decides which prints are compared
// at all, so finger numbers need to be distinct only within a group. A generated press that failed
// stays in the list with an empty g.px.
struct Print {
    std::string group;  // "generated", "2004 DB1", ...
    bool synthetic = false;
    uint64_t finger = 0;
    Grey g;
};

// Draws the parameters of press k and then moves them by the knobs. spread scales the distance
// from the outline's centre: with cx 100, a drawn centre_x of 120 and a spread of 0.5, the press
// lands at 110. The caps hold with the default knobs too, and a distortion of 3 px times 4 ends at
// 8, not 12.
fxfinger::ImpressionParams varied(const fxfinger::Master& m, uint64_t k, int cols, int rows, const Vary& v) {
    auto p = fxfinger::random_impression_params(m, k, cols, rows);
    p.centre_x = m.outline.cx + (p.centre_x - m.outline.cx) * v.spread;
    p.centre_y = m.outline.cy + (p.centre_y - m.outline.cy) * v.spread;
    p.rotation *= v.rotation;
    p.distortion_px = std::min(8.0, p.distortion_px * v.distortion);
    p.pressure = std::clamp(p.pressure * v.pressure, -1.0, 1.0);
    // The shift comes after the factor and the clamp comes last: a drawn 0.5 with a factor of 1
    // and a dryness of 0.7 (a shift of -0.7) gives -0.2.
    p.moisture = std::clamp(p.moisture * v.moisture + v.moisture_shift, -1.0, 1.0);
    p.noise_grey = std::min(64.0, p.noise_grey * v.noise);
    return p;
}

// One job makes a finger's master and all its presses. Press k of finger f has the fixed slot f *
// impressions + k, so finger 2, press 3 of 8 goes to slot 19, and threads never write to the same
// element or resize the vector.
std::vector<Print> generated(const Options& o) {
    std::vector<Print> out(size_t(o.fingers) * size_t(o.impressions));
    parallel(o.jobs, size_t(o.fingers), [&](size_t f, int) {
        fxfinger::MasterParams mp;
        mp.finger_id = o.first_finger + f;
        auto m = fxfinger::make_master(mp);
        for (int k = 0; k < o.impressions; ++k) {
            Print& pr = out[f * size_t(o.impressions) + size_t(k)];
            pr.group = "generated";
            pr.finger = mp.finger_id;
            // This test stands after group and finger are set, and it continues rather than
            // returns, so that the slots of a failed finger still carry their group. run_images
            // would otherwise list them under an empty name instead of among the generated
            // failures.
            if (!m) continue;
            auto im = fxfinger::make_impression(*m, uint64_t(k), varied(*m, uint64_t(k), o.cols, o.rows, o.vary));
            if (!im) continue;
            pr.g.rows = o.rows;
            pr.g.cols = o.cols;
            pr.g.px = im->image.pixels;
        }
    });
    return out;
}

#ifdef FX_HAVE_PNG
// Rows and cols are set only after the whole image is decoded. If the second step fails, px has
// already been resized, but a fresh Grey still has 0 rows, and centre_crop then gives back an
// empty crop.
bool read_png(const std::string& path, Grey& g) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    // The output format has to be set before PNG_IMAGE_SIZE, which works out the buffer from it.
    // Asking for 8-bit grey makes libpng convert other pixel layouts, and the row stride of 0
    // below means rows packed without padding.
    img.format = PNG_FORMAT_GRAY;
    g.px.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, g.px.data(), 0, nullptr)) return false;
    g.rows = int(img.height);
    g.cols = int(img.width);
    return true;
}
#endif

// Returns an empty Grey with 0 rows when either side is smaller than the window; nothing is
// padded. The source's dpi goes with the crop.
Grey centre_crop(const Grey& g, int cols, int rows) {
    Grey c;
    if (g.rows < rows || g.cols < cols) return c;
    c.rows = rows;
    c.cols = cols;
    c.dpi = g.dpi;
    c.px.resize(size_t(rows) * size_t(cols));
    // Halving rounds down, so an odd surplus leaves the extra line below or to the right: 301 rows
    // cut to 96 start at row 102, with 102 rows above and 103 below.
    const int r0 = (g.rows - rows) / 2, c0 = (g.cols - cols) / 2;
    for (int r = 0; r < rows; ++r)
        std::memcpy(&c.px[size_t(r) * size_t(cols)], &g.px[size_t(r0 + r) * size_t(g.cols) + size_t(c0)], size_t(cols));
    return c;
}

// The four sets of a folder (the fourth is generated by its makers); the
// folder's name tells the year, and of the 2004 sets DB3 is at 512 dpi.
std::vector<Print> real(const Options& o, const std::string& dir) {
    std::vector<Print> out;
    // The whole path is searched, parent folders included, and whatever lacks "2000" counts as
    // 2004. The year goes into the group name, the finger number and the choice of dpi.
    const std::string year = dir.find("2000") != std::string::npos ? "2000" : "2004";
    for (int s = 1; s <= 4; ++s)
        for (int finger = 101; finger <= 110; ++finger)
            for (int k = 1; k <= 8; ++k) {
                Print pr;
                pr.group = year + " DB" + std::to_string(s);
                pr.synthetic = s == 4;
                // Makes one number out of year, set and finger: finger 105 of DB3 becomes 13105
                // for 2000 and 3105 for 2004. The ten fingers of a set never run into the next
                // set's thousand.
                pr.finger = uint64_t((year == "2000" ? 10000 : 0) + s * 1000 + finger);
                Grey g;
#ifdef FX_HAVE_PNG
                if (read_png(dir + "/DB" + std::to_string(s) + "_B/" + std::to_string(finger) + "_" +
                                 std::to_string(k) + ".png",
                             g))
                    g.dpi = (year == "2004" && s == 3) ? 512 : 500;
#endif
                // The dpi has to be in g before this call, since the crop copies it. A file that
                // could not be read leaves g with 0 rows and so gives an empty crop, which the
                // next line drops; gaps in a set are therefore skipped without a message.
                pr.g = centre_crop(g, o.cols, o.rows);
                if (!pr.g.px.empty()) out.push_back(std::move(pr));
            }
    return out;
}

// Appends the crops of every --real folder; false, with a message, for a
// folder that gives none (no such folder, no PNG support, or every image
// smaller than the window).
bool add_real(const Options& o, std::vector<Print>& prints) {
    // Folders are read in command-line order and appended after the generated prints. One folder
    // without a crop ends the run, so that a mistyped path cannot pass as a table with fewer rows.
    for (const auto& dir : o.real) {
        auto r = real(o, dir);
        if (r.empty()) {
            std::fprintf(stderr, "featuregap: no %dx%d crop read from %s\n", o.cols, o.rows, dir.c_str());
            return false;
        }
        prints.insert(prints.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
    }
    return true;
}

// The caller owns the image and deletes it. The narrowing to 16 bits loses nothing because main
// holds both window sides to 512.
qv_image_t* to_image(const Grey& g) {
    return g.px.empty() ? nullptr
                        : qv_image_create(uint16_t(g.rows), uint16_t(g.cols), uint16_t(g.dpi), uint16_t(g.dpi),
                                          g.px.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
}

// ---------------------------------------------------------------- statistics

double quantile(std::vector<double> v, double q) {
    // The vector comes in by value so that the sort leaves the caller's order alone. An empty
    // sample gives NAN, which the tables print as such.
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    // Interpolates between the two neighbouring ranks: for 10, 20, 30, 40 and q = 0.9 the position
    // is 2.7, which gives 30 * 0.3 + 40 * 0.7 = 37. With q = 1 there is no upper neighbour, and
    // the largest value comes back as it is.
    const double pos = q * double(v.size() - 1);
    const size_t i = size_t(pos);
    const double f = pos - double(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

// Kolmogorov-Smirnov distance of two samples.
double ks(std::vector<double> a, std::vector<double> b) {
    // Walks both sorted samples together and keeps the widest gap between their cumulative shares.
    // For {1, 2} and {2, 3} the shares are 0.5 and 0 after value 1, then 1 and 0.5 after value 2,
    // so the distance is 0.5. Once one sample is used up its share is 1 and the gap can only
    // shrink, so the loop may stop there.
    if (a.empty() || b.empty()) return NAN;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    size_t i = 0, j = 0;
    double d = 0;
    while (i < a.size() && j < b.size()) {
        // Both samples step past every copy of x before the shares are compared. Feature scores
        // are whole numbers with many ties, and comparing halfway through a tie would show a gap
        // between identical samples.
        const double x = std::min(a[i], b[j]);
        while (i < a.size() && a[i] <= x) ++i;
        while (j < b.size() && b[j] <= x) ++j;
        d = std::max(d, std::fabs(double(i) / double(a.size()) - double(j) / double(b.size())));
    }
    return d;
}

// The number of impostor comparisons per accepted one that a level stands for, in steps of 1, 2,
// 5: level 6 is 100, level 10 is 2,000, level 13 is 20,000 and level 17 is 500,000. The integer
// division picks the power of ten and must stay one.
double nominal_n(int level) {
    static const double base[3] = {1, 2, 5};
    return base[level % 3] * std::pow(10.0, level / 3);
}

// ---------------------------------------------------------------- algorithm

struct Worker {
    // The library objects one thread works with; parallel's j picks the Worker, so that no two
    // threads use the same session. It owns both pointers and deletes them once, which is why
    // copying is ruled out and vectors hold it through unique_ptr.
    qv_algorithm_t* a = nullptr;
    qv_finger_t* finger = nullptr;
    explicit Worker(const qv_algorithmI* d) : a(d->create(nullptr)), finger(qv_finger_create(1, nullptr)) {}
    ~Worker() {
        qv_finger_delete(finger);
        qv_algorithm_delete(a);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    qv_session_t* session() const { return qv_algorithm_get_session(a); }
};

struct Descriptor {
    const char* name;
    const qv_algorithmI* d;
};

// The names are what --algorithm accepts. The two tarnex rows of the zyn family point at the speed
// descriptors although their names leave that out.
const Descriptor kDescriptors[] = {
    {"tavro_square_l", &tavro_square_l_algorithm},         {"tavro_tarnex_sq_xs", &tavro_tarnex_sq_xs_algorithm},
    {"tavro_square_xxs", &tavro_square_xxs_algorithm},     {"tavro_tarnex_re_s", &tavro_tarnex_re_s_algorithm},
    {"tavro_tarnex_sq_m", &tavro_tarnex_sq_m_algorithm},   {"tavro_square_xs", &tavro_square_xs_algorithm},
    {"zyn_7329E_xs", &zyn_7329E_xs_algorithm},             {"zyn_tarnex_sq_m", &zyn_tarnex_sq_m_speed_algorithm},
    {"zyn_tarnex_re_m", &zyn_tarnex_re_m_speed_algorithm},
};

// The tavro chain whose tables were set on the window (adapter indexes 7 and 4 at the small ones).
const Descriptor* descriptor_for(const Options& o) {
    // A name given by the user wins; otherwise the pixel count alone decides, whatever the shape.
    // 64x80 (5,120) takes tavro_square_xxs, 96x96 (9,216) takes tavro_tarnex_sq_xs, and 56x192
    // (10,752) already takes tavro_square_l. A name not in the table gives null, which the callers
    // turn into exit status 2.
    std::string name = o.algorithm;
    if (name.empty())
        name = o.cols * o.rows <= 64 * 80 ? "tavro_square_xxs" : o.cols * o.rows <= 96 * 96 ? "tavro_tarnex_sq_xs"
                                                                                              : "tavro_square_l";
    for (const auto& d : kDescriptors)
        if (name == d.name) return &d;
    return nullptr;
}

// The caller owns the template. An empty Grey or a failed extraction gives null; t is set back on
// failure, so callers have only that one case to test. The image is deleted here in either case.
qv_template_t* extract(Worker& w, const Grey& g) {
    qv_image_t* img = to_image(g);
    qv_template_t* t = nullptr;
    if (img && qv_algorithm_extract_template(w.a, img, w.finger, &t) != QV_RC_OK) t = nullptr;
    qv_image_delete(img);
    return t;
}

// The links after the pre-selection: ehm on the minutiae, zyn on those and the
// spectral HR scores, tavro on all of them and the keypoint scores.
constexpr int kLinks = 3;
// Names and feature counts share the link index l. The counts are running totals, because each
// link's model reads the features of the links before it as well: 30, then 30 + 27 = 57, then 57 +
// 4 = 61.
const char* const kLinkName[kLinks] = {"ehm", "zyn", "tavro"};
const int kLinkFeatures[kLinks] = {30, 57, 61};

// links, v and score go together: with 0, 1, 2 or 3 links v holds 0, 30, 57 or 61 values, and
// score[l] means something only for l below links. Code that reads v or score at link l has to
// test links first.
struct Pair {
    size_t enrolled = 0;  // index of the enrolled print
    bool same = false;
    int links = 0;          // links whose vector is complete
    std::vector<uint16_t> v;  // 61 scores, as the chained verifiers see them
    uint16_t score[kLinks] = {};
};

// One comparison as the chain makes it: each verifier seeded with the
// alignment of the one before.
Pair compare(Worker& w, const qv_template_t* e, const qv_template_t* p) {
    // Returns the features only; all_pairs fills in enrolled, same and the scores. When a link
    // fails, the loop ends and what earlier links gave is kept, so the pair still counts in the
    // tables of those links.
    Pair out;
    qv_session_t* s = w.session();
    uint16_t* scores = nullptr;
    uint8_t count = 0;
    qv_alignment_t* al = nullptr;
    // These verifiers each deliver just their own share of features (30, 27 and 4), and compare
    // joins them into one vector. The verifiers looked up in models_of are the ones whose models
    // score the joined vector.
    const qv_verifierI* const step[kLinks] = {&ehm_verifier, &spectral_hr_verifier, &tavro_verifier};
    const int want[kLinks] = {30, 27, 4};
    for (int l = 0; l < kLinks; ++l) {
        // The count is checked as well as the return code, since one link with a different number
        // of features would shift the index of everything appended after it.
        if (step[l]->extract_feature_scores(s, e, p, &scores, &count, &al) != QV_RC_OK || count != want[l]) {
            fx_free(scores);
            break;
        }
        out.v.insert(out.v.end(), scores, scores + count);
        fx_free(scores);
        // Without this reset, a following link that fails before writing its output would leave
        // the old pointer here, and it would be freed twice.
        scores = nullptr;
        out.links = l + 1;
    }
    // One alignment runs through the loop, so it is released once, after the last link that used
    // it or after the one that failed.
    qv_alignment_delete(al);
    return out;
}

// The descriptor's own vermodel of each link.
struct Models {
    const qv_vermodel_t* vm[kLinks] = {};
};

// The pointers come from the algorithm and are not freed here; run_features keeps its workers
// alive for as long as it uses them. A missing list leaves the entries null, which link_score
// answers with 0 and the table functions with NAN.
Models models_of(qv_algorithm_t* a) {
    Models m;
    const qv_vermodel_t** list = qv_algorithm_get_vermodels(a);
    const qv_verifierI* const v[kLinks] = {&ehm_verifier, &zyn_verifier, &tavro_verifier_chained};
    for (int l = 0; l < kLinks && list; ++l) m.vm[l] = qv_verifierI_get_vermodel(list, v[l], 0);
    return m;
}

// Scores the first kLinkFeatures[l] values of v, so v must be complete up to link l: 57 values for
// l = 1. The result stays 0 when the link has no model.
uint16_t link_score(qv_session_t* s, const Models& m, int l, const uint16_t* v) {
    uint16_t out = 0;
    if (m.vm[l]) qv_verifier_verify_feature_scores(s, v, uint8_t(kLinkFeatures[l]), m.vm[l], &out);
    return out;
}

// ---------------------------------------------------------------- features

struct Group {
    // gen and imp point at pairs held in some other vector. That vector must have its final size
    // before pairs are put into groups, since growing it would leave these pointers dangling.
    std::string name;
    std::vector<const Pair*> gen, imp;
};

// Ordered pairs within each set of `block` fingers (within a real set, its ten).
std::vector<Pair> all_pairs(const Options& o, const std::vector<Print>& prints, std::vector<std::unique_ptr<Worker>>& ws,
                            const Models& m) {
    // Works in three stages: templates are extracted in parallel, the index pairs are listed on
    // one thread, and the pairs are compared in parallel. Each stage needs the one before it to be
    // complete. The pairs come out in the order of idx, however the threads ran.
    std::vector<qv_template_t*> t(prints.size(), nullptr);
    // own[0] takes the original templates and each later job a set of copies, made here on one
    // thread between the two parallel runs. own therefore owns everything, and t must not be
    // deleted separately.
    std::vector<std::vector<qv_template_t*>> own(ws.size());
    parallel(o.jobs, prints.size(), [&](size_t i, int j) { t[i] = extract(*ws[size_t(j)], prints[i].g); });
    // A template's reference count is one thread's: each job compares its own copies.
    for (size_t j = 0; j < ws.size(); ++j)
        for (auto* x : t) own[j].push_back(j == 0 || !x ? x : qv_template_copy(x));
    std::vector<std::pair<size_t, size_t>> idx;
    // Generated fingers are cut into runs of block: with first finger 9001, finger 9015 gives 14 /
    // 10 = run 1. Run names are bare numbers and cannot equal a real group's name, so generated
    // and real prints are never paired.
    auto block_of = [&](size_t i) {
        return prints[i].group == "generated" ? std::to_string((prints[i].finger - o.first_finger) / uint64_t(o.block))
                                              : prints[i].group;
    };
    // Both directions of a pair are kept, since enrolled and probe play different parts. A block
    // of 10 fingers with 8 presses each gives 80 * 79 = 6,320 pairs, of which 80 * 7 = 560 are
    // genuine. Prints without a template drop out here.
    for (size_t e = 0; e < prints.size(); ++e)
        for (size_t p = 0; p < prints.size(); ++p)
            if (e != p && t[e] && t[p] && block_of(e) == block_of(p)) idx.push_back({e, p});
    std::vector<Pair> out(idx.size());
    parallel(o.jobs, idx.size(), [&](size_t i, int j) {
        Worker& w = *ws[size_t(j)];
        Pair pr = compare(w, own[size_t(j)][idx[i].first], own[size_t(j)][idx[i].second]);
        pr.enrolled = idx[i].first;
        pr.same = prints[idx[i].first].finger == prints[idx[i].second].finger;
        // Only the links that were reached get a score; the others keep 0 and are filtered out
        // later by the links count.
        for (int l = 0; l < pr.links; ++l) pr.score[l] = link_score(w.session(), m, l, pr.v.data());
        out[i] = std::move(pr);
    });
    size_t missing = 0;
    for (size_t i = 0; i < t.size(); ++i) missing += t[i] == nullptr;
    std::fprintf(stderr, "featuregap: %zu prints, %zu without a template, %zu pairs\n", prints.size(), missing,
                 out.size());
    for (auto& v : own)
        for (auto* x : v) qv_template_delete(x);
    return out;
}

// Pairs that stopped before link l are left out rather than counted as 0, so group sizes may
// shrink from one link's table to the next.
std::vector<double> scores_of(const std::vector<const Pair*>& v, int l) {
    std::vector<double> out;
    for (const Pair* p : v)
        if (p->links > l) out.push_back(p->score[l]);
    return out;
}

// l decides which pairs take part and f is the position in the joined vector, so f has to stay
// below kLinkFeatures[l].
std::vector<double> feature_of(const std::vector<const Pair*>& v, int l, int f) {
    std::vector<double> out;
    for (const Pair* p : v)
        if (p->links > l) out.push_back(p->v[size_t(f)]);
    return out;
}

// Share of scores above row 0 (one template) of the link's table at a level, over nominal.
double over_nominal(const std::vector<double>& s, const qv_vermodel_t* vm, int level) {
    // A result of 1 means that impostors pass as often as the level says: 2 of 10,000 impostors
    // above level 10, nominally 1 in 2,000, give 0.4. The comparison is strict and below() uses
    // <=, so the two split a sample without overlap.
    if (!vm || !vm->thresholds || s.empty()) return NAN;
    const double t = (*vm->thresholds)[0][level];
    size_t above = 0;
    for (double x : s) above += x > t;
    return double(above) / double(s.size()) * nominal_n(level);
}

// The share of scores that do not get over the level's threshold, as a fraction from 0 to 1;
// print_link_table uses it for genuine pairs. NAN means no table or no scores.
double below(const std::vector<double>& s, const qv_vermodel_t* vm, int level) {
    if (!vm || !vm->thresholds || s.empty()) return NAN;
    const double t = (*vm->thresholds)[0][level];
    size_t n = 0;
    for (double x : s) n += x <= t;
    return double(n) / double(s.size());
}

void print_link_table(const std::vector<Group*>& gs, const Models& m) {
    // The column heads below spell these levels out, so the two have to change together. The last
    // genuine column names level 17 a second time in its own call.
    const int levels[] = {6, 10, 13, 17};
    for (int l = 0; l < kLinks; ++l) {
        std::printf("\n#### %s link score (one template against one)\n\n", kLinkName[l]);
        std::printf("| prints | impostors | q50 | q90 | q99 | q99.9 | max | above the table / nominal: L6 | L10 | L13 | "
                    "L17 | genuine | q1 | q10 | q50 | at or below L17 |\n");
        std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        for (Group* g : gs) {
            const auto imp = scores_of(g->imp, l), gen = scores_of(g->gen, l);
            std::printf("| %s | %zu | %.0f | %.0f | %.0f | %.0f | %.0f |", g->name.c_str(), imp.size(), quantile(imp, .5),
                        quantile(imp, .9), quantile(imp, .99), quantile(imp, .999), quantile(imp, 1));
            for (int lv : levels) std::printf(" %.1f |", over_nominal(imp, m.vm[l], lv));
            std::printf(" %zu | %.0f | %.0f | %.0f | %.0f %% |\n", gen.size(), quantile(gen, .01), quantile(gen, .1),
                        quantile(gen, .5), 100 * below(gen, m.vm[l], 17));
        }
    }
}

// How much of the real impostors' far tail each feature carries: the feature
// alone mapped, rank for rank, onto the generated impostors' values, and the
// link score's top quantiles read again.
void print_feature_table(const Group& ref, const Group& real, const Models& m, qv_session_t* s, int top) {
    // For each link, base holds the real impostors' scores as they are. Each feature in turn is
    // replaced in a copy of every vector and the link scored again; the difference in the q99 and
    // q99.9 is the share that feature carries. Features of earlier links are tried as well, since
    // the link's model reads them.
    for (int l = 0; l < kLinks; ++l) {
        std::vector<const Pair*> rp;
        for (const Pair* p : real.imp)
            if (p->links > l) rp.push_back(p);
        if (rp.empty()) continue;
        std::vector<double> base;
        for (const Pair* p : rp) base.push_back(p->score[l]);
        const double b99 = quantile(base, .99), b999 = quantile(base, .999);
        // d99 and d999 are the original quantile less the one after mapping, so a positive drop
        // means the tail shrinks when the feature looks generated, and a negative one that it
        // grows.
        struct Row {
            int f;
            double ks_imp, ks_gen, ref50, real50, ref99, real99, d99, d999;
        };
        std::vector<Row> rows;
        for (int f = 0; f < kLinkFeatures[l]; ++f) {
            auto gi = feature_of(ref.imp, l, f), ri = feature_of(real.imp, l, f);
            if (gi.empty() || ri.empty()) continue;
            std::vector<double> sorted_g = gi, sorted_r = ri;
            std::sort(sorted_g.begin(), sorted_g.end());
            std::sort(sorted_r.begin(), sorted_r.end());
            std::vector<double> mapped;
            for (const Pair* p : rp) {
                std::vector<uint16_t> v(p->v.begin(), p->v.end());
                const double x = v[size_t(f)];
                // lo and hi bracket the ties of x, and their midpoint serves as its rank, so equal
                // values map to one value. In {10, 20, 20, 30} the value 20 has lo 1 and hi 3,
                // hence rank 0.5, and takes element 4 of 8 sorted generated values.
                const double lo = double(std::lower_bound(sorted_r.begin(), sorted_r.end(), x) - sorted_r.begin());
                const double hi = double(std::upper_bound(sorted_r.begin(), sorted_r.end(), x) - sorted_r.begin());
                const double rank = (lo + hi) / 2 / double(sorted_r.size());
                v[size_t(f)] = uint16_t(sorted_g[std::min(sorted_g.size() - 1, size_t(rank * double(sorted_g.size())))]);
                mapped.push_back(link_score(s, m, l, v.data()));
            }
            rows.push_back({f, ks(gi, ri), ks(feature_of(ref.gen, l, f), feature_of(real.gen, l, f)),
                            quantile(gi, .5), quantile(ri, .5), quantile(gi, .99), quantile(ri, .99),
                            b99 - quantile(mapped, .99), b999 - quantile(mapped, .999)});
        }
        // Largest combined drop first, so that cutting the list at top keeps the features that
        // matter most for the tail.
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.d999 + a.d99 > b.d999 + b.d99; });
        std::printf("\n#### %s link: features (index in the 61-score vector) by the real impostors' tail they carry\n\n",
                    kLinkName[l]);
        std::printf("%s impostor score q99 %.0f, q99.9 %.0f. Drop: how far the q99 / q99.9 fall when the feature "
                    "alone takes the %s impostors' distribution.\n\n",
                    real.name.c_str(), b99, b999, ref.name.c_str());
        std::printf("| feature | impostor KS | genuine KS | impostor q50 %s / real | q99 %s / real | drop q99 | drop "
                    "q99.9 |\n|---:|---:|---:|---:|---:|---:|---:|\n",
                    ref.name.c_str(), ref.name.c_str());
        for (int i = 0; i < top && i < int(rows.size()); ++i) {
            const Row& r = rows[size_t(i)];
            std::printf("| %d | %.2f | %.2f | %.0f / %.0f | %.0f / %.0f | %.0f | %.0f |\n", r.f, r.ks_imp, r.ks_gen,
                        r.ref50, r.real50, r.ref99, r.real99, r.d99, r.d999);
        }
    }
}

// Builds one Worker per job, collects generated and real prints, compares them within their sets
// and groups the pairs for the two tables. The models of the first worker serve all jobs. An
// unknown algorithm or a folder without crops ends the run with status 2 before anything goes to
// standard output.
int run_features(const Options& o) {
    const Descriptor* d = descriptor_for(o);
    if (!d) return 2;
    std::vector<std::unique_ptr<Worker>> ws;
    for (int j = 0; j < o.jobs; ++j) ws.push_back(std::make_unique<Worker>(d->d));
    const Models m = models_of(ws[0]->a);
    std::vector<Print> prints = generated(o);
    if (!add_real(o, prints)) return 2;
    const std::vector<Pair> pairs = all_pairs(o, prints, ws, m);
    // A std::map keeps its elements in place when others are added, and the references and
    // pointers to groups taken further down depend on that.
    std::map<std::string, Group> groups;
    auto put = [&](const std::string& name, const Pair& p) {
        Group& g = groups[name];
        g.name = name;
        (p.same ? g.gen : g.imp).push_back(&p);
    };
    for (const Pair& p : pairs) {
        const Print& e = prints[p.enrolled];
        put(e.group, p);
        // A real pair is entered twice, under its own set and under the pooled name. The enrolled
        // print's group speaks for both prints, because pairs are made only within one group.
        if (e.group != "generated") put(e.synthetic ? "synthetic sets" : "real sets", p);
    }
    std::printf("### %dx%d (cols x rows), %s; generated: fingers %" PRIu64 "-%" PRIu64 ", %d presses, impostors "
                "within sets of %d fingers\n",
                o.cols, o.rows, d->name, o.first_finger, o.first_finger + uint64_t(o.fingers) - 1, o.impressions,
                o.block);
    // The real pairs once more with the two quality features (28: the gap
    // between the prints' qualities, 29: how far the better one falls short
    // of 100) taken rank for rank from the generated pairs of the same class:
    // what is left of the gap comes from the ridges and minutiae.
    const char* kNeutral = "real sets, features 28-29 as generated";
    // Copies of the real pairs, so the original groups stay as measured. It has to be filled
    // completely before the put calls below, since the groups keep pointers into it.
    std::vector<Pair> neutral;
    if (groups.count("real sets") && groups.count("generated")) {
        const Group& ref = groups["generated"];
        const Group& re = groups["real sets"];
        // Impostors (0) and genuine pairs (1) are mapped separately, each onto the generated pairs
        // of its own class; pooling them would mix two different quality distributions. Where the
        // generated class is empty, the real pairs of that class are left out.
        for (int cls = 0; cls < 2; ++cls) {
            const auto& from = cls ? re.gen : re.imp;
            const auto& to = cls ? ref.gen : ref.imp;
            if (to.empty()) continue;
            for (const Pair* p : from) neutral.push_back(*p);
            // Both features lie among the first link's 30, hence link 0 in feature_of. The ranks
            // are read from the untouched originals in from, so replacing values in neutral does
            // not disturb them.
            for (int f : {28, 29}) {
                std::vector<double> r = feature_of(from, 0, f), g = feature_of(to, 0, f);
                if (r.empty() || g.empty()) continue;
                std::sort(r.begin(), r.end());
                std::sort(g.begin(), g.end());
                // Starts at the first of the from.size() pairs just appended, so that the second
                // class does not map the first one again.
                for (size_t i = neutral.size() - from.size(); i < neutral.size(); ++i) {
                    Pair& q = neutral[i];
                    if (q.links < 1) continue;
                    const double x = q.v[size_t(f)];
                    const double rank = (double(std::lower_bound(r.begin(), r.end(), x) - r.begin()) +
                                         double(std::upper_bound(r.begin(), r.end(), x) - r.begin())) /
                                        2 / double(r.size());
                    q.v[size_t(f)] = uint16_t(g[std::min(g.size() - 1, size_t(rank * double(g.size())))]);
                }
            }
        }
        // Rescoring waits until both features are replaced. Every link reached is scored again,
        // since the later models read features 28 and 29 too.
        for (Pair& q : neutral)
            for (int l = 0; l < q.links; ++l) q.score[l] = link_score(ws[0]->session(), m, l, q.v.data());
        for (const Pair& q : neutral) put(kNeutral, q);
    }
    // Puts the pooled groups first in a fixed order, with the neutral one right below the real
    // sets it is to be read against, then the single sets in the map's order by name.
    std::vector<Group*> order;
    for (const char* n : {"generated", "real sets", kNeutral, "synthetic sets"})
        if (groups.count(n)) order.push_back(&groups[n]);
    for (auto& [name, g] : groups)
        if (name != "generated" && name != "real sets" && name != kNeutral && name != "synthetic sets")
            order.push_back(&g);
    print_link_table(order, m);
    if (groups.count("real sets")) print_feature_table(groups["generated"], groups["real sets"], m, ws[0]->session(), 8);
    return 0;
}

// ---------------------------------------------------------------- images

struct Container {
    // Owns one container from construction to the end of its scope, so the early returns in the
    // parallel bodies release it too. Copying is ruled out because two owners would free it twice.
    qv_template_container_t* c = qv_template_container_alloc();
    ~Container() { qv_template_container_free(c); }
    Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
};

// The plain extraction at the caller's resolution, with the quality map and
// the wavelength field.
uint32_t extract_plain(const Grey& g, qv_template_container_t* c) {
    // The quality map and the wavelength field are asked for here, before the extraction;
    // quality_at and run_images read them from the container afterwards. The callers take a return
    // value other than 0 as failure.
    c->flags = QV_TC_ZONAL_QUALITY | QV_TC_FREQUENCY;
    c->minutiae.max_count = 255;
    c->zonal_quality.enabled = 1;
    c->frequency.flags = QV_BLOCK_FIELD_WANTED;
    // The extractor gets a copy through a writable pointer, so the caller's image keeps its pixels
    // whatever happens to the buffer.
    std::vector<uint8_t> px(g.px);
    return bal_extract(px.data(), uint32_t(g.rows), uint32_t(g.cols), c);
}

double edge_distance(double x, double y, int cols, int rows) {
    // Distance to the nearest of the four sides, counted from the outermost pixel: in a window 96
    // wide, column 95 has distance 0 and column 40 has min(40, 55) = 40 before the rows are looked
    // at.
    return std::min(std::min(x, double(cols - 1) - x), std::min(y, double(rows - 1) - y));
}

// Quality map value under a point; 0 where the extractor saw no finger.
int quality_at(const qv_template_container_t& c, double x, double y) {
    const bal_quality_field_t& q = c.zonal_quality;
    // -1 means there is no map, which differs from 0: run_minutiae counts 0 as outside the
    // foreground, while -1 adds neither to the masked losses nor to the foreground.
    if (!q.values || !q.cell_width || !q.cell_height || !q.cell_rows || !q.cell_cols) return -1;
    // The clamp keeps points on a margin that the whole cells do not cover in the last row or
    // column, instead of reading past the map.
    const int r = std::clamp(int(y) / q.cell_height, 0, q.cell_rows - 1);
    const int k = std::clamp(int(x) / q.cell_width, 0, q.cell_cols - 1);
    return q.values[size_t(r) * q.cell_cols + size_t(k)];
}

constexpr double kEdgeBand = 16;  // pixels from the window's edge counted as "near the edge"

// Measures each crop into its own Stat in parallel, then groups the indexes and prints quantiles
// from one thread. No matching takes place, so no Worker and no descriptor are needed.
int run_images(const Options& o) {
    std::vector<Print> prints = generated(o);
    if (!add_real(o, prints)) return 2;
    struct Stat {
        double minutiae, near_edge, quality, area, wavelength, wl_spread, per_area, failed;
    };
    std::vector<Stat> st(prints.size());
    parallel(o.jobs, prints.size(), [&](size_t i, int) {
        Container c;
        Stat& s = st[i];
        // The wavelength figures start as NAN, not 0, so that a crop without a single ridge cell
        // is left out of those quantiles instead of pulling them down.
        s = {0, 0, 0, 0, NAN, NAN, 0, 0};
        if (extract_plain(prints[i].g, c.c) != 0) {
            s.failed = 1;
            return;
        }
        const auto& ms = c.c->minutiae;
        s.minutiae = ms.count;
        for (uint32_t k = 0; k < ms.count; ++k)
            s.near_edge += edge_distance(ms.minutiae[k].col, ms.minutiae[k].row, prints[i].g.cols, prints[i].g.rows) <
                           kEdgeBand;
        s.quality = c.c->image_quality;
        s.area = double(c.c->area) / double(prints[i].g.rows * prints[i].g.cols);
        // Minutiae per 10,000 pixels of finger, so that crops with little contact compare with
        // full ones: 30 minutiae on 8,000 pixels give 37.5. An area of 0 gives 0 rather than a
        // division by zero.
        s.per_area = c.c->area ? 1e4 * ms.count / double(c.c->area) : 0;
        const qv_block_field_t& f = c.c->frequency;
        double sum = 0, sum2 = 0;
        int n = 0;
        // The test of f.values in the condition makes the loop run zero times when no field came
        // back. Cells holding 0 are skipped, as they would divide by zero below.
        for (int k = 0; f.values && k < f.rows * f.cols; ++k)
            if (f.values[k]) {
                // The wavelength is the reciprocal of the cell's value, scaled by 1024: a value of
                // 128 gives 8 pixels.
                const double wl = 1024.0 / f.values[k];
                sum += wl;
                sum2 += wl * wl;
                ++n;
            }
        if (n) {
            s.wavelength = sum / n;
            // For a nearly constant wavelength, rounding can push the difference slightly below
            // zero; the max keeps the root from becoming NAN.
            s.wl_spread = std::sqrt(std::max(0.0, sum2 / n - s.wavelength * s.wavelength));
        }
    });
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < prints.size(); ++i) {
        groups[prints[i].group].push_back(i);
        if (prints[i].group != "generated") groups[prints[i].synthetic ? "synthetic sets" : "real sets"].push_back(i);
    }
    std::printf("### %dx%d (cols x rows): per crop, q10 / q50 / q90; near the edge: within %.0f pixels of the "
                "window's edge\n\n",
                o.cols, o.rows, kEdgeBand);
    std::printf("| prints | crops | no template | minutiae | near the edge | per 10,000 finger pixels | quality | "
                "finger area | ridge wavelength px | its spread in the crop |\n|---|---:|---:|---|---|---|---|---|---|---|\n");
    // Failed crops count in the crops and no-template columns but not in the quantiles. The order
    // of x, of fmt and of the printed heads is one and the same and has to be changed in all three
    // places.
    auto row = [&](const std::string& name) {
        const auto& idx = groups[name];
        std::vector<double> v[7];
        size_t failed = 0;
        for (size_t i : idx) {
            const Stat& s = st[i];
            if (s.failed) {
                ++failed;
                continue;
            }
            const double x[7] = {s.minutiae, s.near_edge, s.per_area, s.quality, s.area, s.wavelength, s.wl_spread};
            for (int k = 0; k < 7; ++k)
                if (!std::isnan(x[k])) v[k].push_back(x[k]);
        }
        std::printf("| %s | %zu | %zu |", name.c_str(), idx.size(), failed);
        const char* fmt[7] = {"%.0f", "%.0f", "%.1f", "%.0f", "%.2f", "%.2f", "%.2f"};
        for (int k = 0; k < 7; ++k) {
            std::printf(" ");
            for (int q = 0; q < 3; ++q) {
                std::printf(fmt[k], quantile(v[k], q == 0 ? .1 : q == 1 ? .5 : .9));
                std::printf(q < 2 ? " / " : " |");
            }
        }
        std::printf("\n");
    };
    for (const char* n : {"generated", "real sets", "synthetic sets"})
        if (groups.count(n)) row(n);
    for (const auto& [name, idx] : groups)
        if (name != "generated" && name != "real sets" && name != "synthetic sets") row(name);
    return 0;
}

// ---------------------------------------------------------------- minutiae

constexpr double kPi = 3.14159265358979323846;

// Byte angle (0 = +column, 64 = up) to radians in image axes (y down).
double to_radians(uint8_t a) { return std::fmod(2 * kPi - a * 2 * kPi / 256.0, 2 * kPi); }

// The smaller of the two ways round, from 0 to pi: 350 and 10 degrees differ by 340, which becomes
// 20.
double angle_gap(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 2 * kPi);
    return d > kPi ? 2 * kPi - d : d;
}

// Makes each press together with its truth, extracts it, pairs truth and found minutiae, and
// counts by distance from the edge. Every press has its own Tally, so the threads share no
// counters; the sums are taken after parallel has returned.
int run_minutiae(const Options& o) {
    constexpr int kBands = 5;
    // Upper limits, not included in their band: a distance of exactly 4 falls into "4-8". The huge
    // last limit is what ends the loop in band().
    const double band_edge[kBands] = {4, 8, 16, 24, 1e9};
    const char* const band_name[kBands] = {"0-4", "4-8", "8-16", "16-24", "24+"};
    auto band = [&](double d) {
        int b = 0;
        while (d >= band_edge[b]) ++b;
        return b;
    };
    // Why a truth minutia was missed: no finger under it in the extractor's
    // map, a found one close by but turned, one 8-16 pixels off, or nothing.
    enum Loss { kMasked, kTurned, kShifted, kNothing, kLosses };
    const char* const loss_name[kLosses] = {"outside the foreground", "found, angle off", "found 8-16 px off",
                                            "nothing found"};
    struct Tally {
        long truth[kBands] = {}, hit[kBands] = {}, found[kBands] = {}, good[kBands] = {}, loss[kBands][kLosses] = {};
        long reversed[kBands] = {};  // of the turned ones, those pointing the other way (over 150 degrees)
        long fg_truth = 0;           // truth minutiae inside the extractor's foreground
    };
    std::vector<Tally> per(size_t(o.fingers) * size_t(o.impressions));
    parallel(o.jobs, size_t(o.fingers), [&](size_t f, int) {
        fxfinger::MasterParams mp;
        mp.finger_id = o.first_finger + f;
        auto m = fxfinger::make_master(mp);
        if (!m) return;
        for (int k = 0; k < o.impressions; ++k) {
            auto im = fxfinger::make_impression(*m, uint64_t(k), varied(*m, uint64_t(k), o.cols, o.rows, o.vary));
            if (!im) continue;
            im->master = &*m;
            Grey g{o.rows, o.cols, 500, im->image.pixels};
            Container c;
            // A press that fails here leaves its Tally at zero, so its truth minutiae enter
            // neither the recall nor the losses.
            if (extract_plain(g, c.c) != 0) continue;
            Tally& t = per[f * size_t(o.impressions) + size_t(k)];
            struct P {
                double x, y, a;
            };
            // Truth and found minutiae are both limited to the area in contact, so recall and
            // precision are taken over the same ground.
            std::vector<P> tr, fo;
            for (const auto& mn : im->minutiae)
                if (im->in_contact(mn.x, mn.y)) tr.push_back({mn.x, mn.y, mn.angle});
            const auto& ms = c.c->minutiae;
            for (uint32_t i = 0; i < ms.count; ++i)
                if (im->in_contact(ms.minutiae[i].col, ms.minutiae[i].row))
                    fo.push_back({double(ms.minutiae[i].col), double(ms.minutiae[i].row), to_radians(ms.minutiae[i].angle)});
            struct Cand {
                double d;
                size_t i, j;
            };
            std::vector<Cand> cand;
            for (size_t i = 0; i < tr.size(); ++i)
                for (size_t j = 0; j < fo.size(); ++j) {
                    const double d = std::hypot(tr[i].x - fo[j].x, tr[i].y - fo[j].y);
                    // Pairs within 8 pixels and 30 degrees are candidates. One minutia may appear
                    // in several of them; the matching below settles which one holds.
                    if (d <= 8 && angle_gap(tr[i].a, fo[j].a) <= 30 * kPi / 180) cand.push_back({d, i, j});
                }
            // Nearest first, and each minutia is used once. If truth A is 2 px from X and 5 px
            // from Y, and truth B is 3 px from X, A takes X and B has to find another partner or
            // count as missed.
            std::sort(cand.begin(), cand.end(), [](const Cand& a, const Cand& b) { return a.d < b.d; });
            std::vector<char> ut(tr.size()), uf(fo.size());
            for (const auto& cd : cand)
                if (!ut[cd.i] && !uf[cd.j]) ut[cd.i] = uf[cd.j] = 1;
            for (size_t i = 0; i < tr.size(); ++i) {
                const int b = band(edge_distance(tr[i].x, tr[i].y, o.cols, o.rows));
                ++t.truth[b];
                const int q = quality_at(*c.c, tr[i].x, tr[i].y);
                t.fg_truth += q > 0;
                if (ut[i]) {
                    ++t.hit[b];
                    continue;
                }
                // The search covers all found minutiae on the finger, including those already
                // paired with another truth minutia.
                double nearest = 1e9, turn = 0;
                for (const auto& x : fo) {
                    const double d = std::hypot(tr[i].x - x.x, tr[i].y - x.y);
                    if (d < nearest) nearest = d, turn = angle_gap(tr[i].a, x.a);
                }
                t.reversed[b] += nearest <= 8 && turn > 150 * kPi / 180;
                // The order of the tests sets the reason: a quality of 0 under the point wins over
                // any found minutia near it, and after that the distance decides. A miss with its
                // nearest neighbour 12 px away counts as shifted.
                const Loss l = q == 0 ? kMasked : nearest <= 8 ? kTurned : nearest <= 16 ? kShifted : kNothing;
                ++t.loss[b][l];
            }
            // The found side is put into bands by its own position. A pair lying across a band
            // limit adds its hit to one band and its good count to the next, so a band's hit and
            // good may differ.
            for (size_t j = 0; j < fo.size(); ++j) {
                const int b = band(edge_distance(fo[j].x, fo[j].y, o.cols, o.rows));
                ++t.found[b];
                t.good[b] += uf[j];
            }
        }
    });
    Tally all;
    for (const auto& t : per) {
        for (int b = 0; b < kBands; ++b) {
            all.truth[b] += t.truth[b];
            all.hit[b] += t.hit[b];
            all.found[b] += t.found[b];
            all.good[b] += t.good[b];
            all.reversed[b] += t.reversed[b];
            for (int l = 0; l < kLosses; ++l) all.loss[b][l] += t.loss[b][l];
        }
        all.fg_truth += t.fg_truth;
    }
    long T = 0, H = 0, F = 0, G = 0;
    // Pairs are one to one, so over all bands H and G come out equal; recall divides by the truth
    // and precision by the found minutiae.
    for (int b = 0; b < kBands; ++b) T += all.truth[b], H += all.hit[b], F += all.found[b], G += all.good[b];
    std::printf("### %dx%d (cols x rows): fingers %" PRIu64 "-%" PRIu64 ", %d presses each; within 8 px and 30 "
                "degrees, every minutia on the finger counted\n\n",
                o.cols, o.rows, o.first_finger, o.first_finger + uint64_t(o.fingers) - 1, o.impressions);
    std::printf("overall: truth %ld, found %ld, recall %.3f, precision %.3f; truth minutiae inside the extractor's "
                "foreground %.1f %%\n\n",
                T, F, T ? double(H) / double(T) : 0, F ? double(G) / double(F) : 0,
                T ? 100.0 * double(all.fg_truth) / double(T) : 0);
    std::printf("| px from the edge | truth | recall | found | precision |");
    for (int l = 0; l < kLosses; ++l) std::printf(" lost: %s |", loss_name[l]);
    std::printf(" of the turned: reversed |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int b = 0; b < kBands; ++b) {
        std::printf("| %s | %ld | %.3f | %ld | %.3f |", band_name[b], all.truth[b],
                    all.truth[b] ? double(all.hit[b]) / double(all.truth[b]) : 0, all.found[b],
                    all.found[b] ? double(all.good[b]) / double(all.found[b]) : 0);
        for (int l = 0; l < kLosses; ++l) std::printf(" %ld |", all.loss[b][l]);
        std::printf(" %ld |\n", all.reversed[b]);
    }
    return 0;
}

// ---------------------------------------------------------------- enrolment

qv_rc_t on_event(qv_session_t*, int, qv_finger_t*) { return QV_RC_OK; }
qv_rc_t on_progress(qv_session_t*, uint16_t, uint16_t) { return QV_RC_OK; }
// The callbacks answer QV_RC_OK and do nothing else, so an enrolment runs without a display or a
// person at the sensor.
const qv_mte_guiI quiet_gui = {on_event, nullptr, nullptr, nullptr, on_progress};

// A press of the adapter tests' kind: near press 0's place (spread: the share
// of the free placement kept), turned a little, lightly noisy.
Grey adapter_press(const fxfinger::Master& m, uint64_t k, int cols, int rows, double spread) {
    // Press 0 serves as the anchor: with its centre at 100, a drawn centre at 140 and a spread of
    // 0.4, the press lands at 116. A spread of 0 puts all presses on the anchor. The --vary knobs
    // play no part here.
    const auto first = fxfinger::random_impression_params(m, 0, cols, rows);
    auto p = fxfinger::random_impression_params(m, k, cols, rows);
    p.centre_x = first.centre_x + (p.centre_x - first.centre_x) * spread;
    p.centre_y = first.centre_y + (p.centre_y - first.centre_y) * spread;
    p.rotation *= 0.35;
    p.noise_grey = 2.0;
    Grey g;
    auto im = fxfinger::make_impression(m, k, p);
    if (im) g = Grey{rows, cols, 500, im->image.pixels};
    return g;
}

// The frame as the adapter hands it on: through the maker's preprocessor.
qv_image_t* adapter_image(const Grey& g) {
    // Takes no ownership of g and returns an image the caller has to delete, or null when the
    // press was empty or the preprocessor failed. The unprocessed image is released here.
    qv_image_t* img = to_image(g);
    qv_image_t* pre = nullptr;
    if (img && tarnex8w_preprocessor.enhance_image(nullptr, img, &pre) != QV_RC_OK) pre = nullptr;
    qv_image_delete(img);
    return pre;
}

bool write_pgm(const std::string& path, const Grey& g) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // An empty press counts as a failed write, so no file with a bare header is reported as good.
    bool ok = f && !g.px.empty() && std::fprintf(f, "P5\n%d %d\n255\n", g.cols, g.rows) > 0 &&
              std::fwrite(g.px.data(), 1, g.px.size(), f) == g.px.size();
    // fclose stands on the left of && so that the file is closed even after an error; its result
    // counts because buffered bytes may only fail to be written at that point.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "featuregap: cannot write %s\n", path.c_str());
    return ok;
}

// The same presses for fpeval, so that the adapter's road can be set beside
// the library's: the first enrolment size's presses enrol each finger, and
// every probe is verified against its own finger and the next one.
bool write_trials(const Options& o, const std::vector<std::unique_ptr<fxfinger::Master>>& masters, int probes) {
    const std::string& d = o.write_dir;
    std::string trials;
    const size_t nf = masters.size();
    auto name = [&](size_t f) { return "F" + std::to_string(o.first_finger + f); };
    for (size_t f = 0; f < nf; ++f) {
        if (!masters[f]) continue;
        // Enrolment presses are numbered from 100 and probes from 200. Sizes stop at 64, so the
        // enrolment numbers end at 163 and no probe repeats an enrolled press. run_enrol uses the
        // same numbers and arguments.
        for (int k = 0; k < o.enrol_sizes[0]; ++k) {
            const std::string file = name(f) + "_e" + std::to_string(k) + ".pgm";
            if (!write_pgm(d + "/" + file, adapter_press(*masters[f], uint64_t(100 + k), o.cols, o.rows, o.press_spread)))
                return false;
            trials += "E " + name(f) + " " + file + "\n";
        }
    }
    for (size_t f = 0; f < nf; ++f) {
        if (!masters[f]) continue;
        for (int k = 0; k < probes; ++k) {
            const std::string file = name(f) + "_p" + std::to_string(k) + ".pgm";
            if (!write_pgm(d + "/" + file, adapter_press(*masters[f], uint64_t(200 + k), o.cols, o.rows, o.press_spread)))
                return false;
            const std::string probe = name(f) + "." + std::to_string(k);
            trials += "V " + probe + " " + file + " " + name(f) + "\n";
            // The last finger is tested against the first. main asks for at least two fingers, so
            // the next finger is never the finger itself.
            trials += "V " + probe + " " + file + " " + name((f + 1) % nf) + "\n";
        }
    }
    // The trial list is written last, after the images it names, so an image that could not be
    // written leaves no new list behind.
    FILE* t = std::fopen((d + "/trials.txt").c_str(), "w");
    if (!t) return false;
    bool ok = std::fputs(trials.c_str(), t) >= 0;
    ok = std::fclose(t) == 0 && ok;
    if (!ok) std::fprintf(stderr, "featuregap: cannot write %s/trials.txt\n", d.c_str());
    return ok;
}

// Makes the masters once and then, for each enrolment size, enrols and extracts in one parallel
// run, compares in a second and prints one table row. The files for --write come first, and a
// failure there ends the run with status 1.
int run_enrol(const Options& o) {
    const Descriptor* d = descriptor_for(o);
    if (!d) return 2;
    // The heading printed below names presses 200-207, so it has to follow any change here.
    constexpr int kProbes = 8;
    const size_t nf = size_t(o.fingers);
    std::vector<std::unique_ptr<fxfinger::Master>> masters(nf);
    parallel(o.jobs, nf, [&](size_t f, int) {
        fxfinger::MasterParams mp;
        mp.finger_id = o.first_finger + f;
        if (auto m = fxfinger::make_master(mp)) masters[f] = std::make_unique<fxfinger::Master>(std::move(*m));
    });
    if (!o.write_dir.empty() && !write_trials(o, masters, kProbes)) return 1;
    std::printf("### %dx%d (cols x rows), %s, library enrolment and chain; fingers %" PRIu64 "-%" PRIu64
                ", probes: presses 200-207 of each, spread %.2f\n\n",
                o.cols, o.rows, d->name, o.first_finger, o.first_finger + nf - 1, o.press_spread);
    std::printf("| presses enrolled | subtemplates q50 | genuine accepted at L17 | L13 | L10 | L6 | fingers with no "
                "press at L17 | similarity q10 / q50 / q90 | impostors (next finger) above L6 | genuine: rejected early | "
                "last link marlock / ehm / zyn / tavro | keypoint link's best combined score q10 / q50 / q90 |\n"
                "|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---|---|\n");
    for (int e : o.enrol_sizes) {
        // -1 marks a comparison that gave no result. In sims these entries stay in the denominator
        // of share() and in the quantiles, so a finger that could not be enrolled lowers the
        // genuine figures; impostors are counted only from 0 up.
        std::vector<int> sims(nf * kProbes, -1), imps(nf * kProbes, -1), subs(nf, 0), ended(nf * kProbes, -1),
            keypoint(nf * kProbes, -1);
        std::vector<qv_template_t*> mt(nf, nullptr);
        std::vector<std::vector<qv_template_t*>> probes(nf);
        std::vector<std::unique_ptr<Worker>> ws;
        for (int j = 0; j < o.jobs; ++j) ws.push_back(std::make_unique<Worker>(d->d));
        parallel(o.jobs, nf, [&](size_t f, int j) {
            if (!masters[f]) return;
            Worker& w = *ws[size_t(j)];
            qv_multitemplate_enroll_t* en = qv_multitemplate_enroll_create_algorithm(w.a, w.finger, &quiet_gui, nullptr);
            if (!en) return;
            // Numbering starts at 100 for every size, so a larger enrolment contains the smaller
            // one's presses, and the rows differ only by those added.
            for (int k = 0; k < e; ++k) {
                qv_image_t* img = adapter_image(adapter_press(*masters[f], uint64_t(100 + k), o.cols, o.rows, o.press_spread));
                if (img) {
                    qv_image_mr_soft(img);
                    qv_multitemplate_enroll_run(en, img, nullptr, nullptr);
                }
                qv_image_delete(img);
            }
            if (qv_multitemplate_enroll_finalize_template_algorithm(w.a, en, &mt[f]) != QV_RC_OK) mt[f] = nullptr;
            qv_multitemplate_enroll_delete(en);
            // Decoded only to count the subtemplates; the matching below uses the encoded
            // template. Where there is none, the count stays 0.
            qv_multitemplate_t* decoded = nullptr;
            if (mt[f] && qv_multitemplate_decode(mt[f], &decoded) == QV_RC_OK)
                subs[f] = qv_multitemplate_get_nbr_of_instances(decoded);
            qv_multitemplate_delete(decoded);
            for (int k = 0; k < kProbes; ++k) {
                qv_image_t* img = adapter_image(adapter_press(*masters[f], uint64_t(200 + k), o.cols, o.rows, o.press_spread));
                qv_template_t* t = nullptr;
                if (img && qv_algorithm_extract_template(w.a, img, w.finger, &t) != QV_RC_OK) t = nullptr;
                qv_image_delete(img);
                probes[f].push_back(t);
            }
        });
        // Each finger's multitemplate and probes, and the next finger's probes, on one job.
        parallel(o.jobs, nf, [&](size_t f, int j) {
            if (!mt[f]) return;
            Worker& w = *ws[size_t(j)];
            const size_t other = (f + 1) % nf;
            for (int side = 0; side < 2; ++side)
                for (int k = 0; k < kProbes; ++k) {
                    const qv_template_t* src = probes[side ? other : f][size_t(k)];
                    if (!src) continue;
                    // Two jobs may want the same probe at once, one for its own finger and one for
                    // the finger before it, so each comparison works on its own copy.
                    qv_template_t* p = qv_template_copy(src);
                    qv_match_result_t* r = nullptr;
                    if (qv_algorithm_verify_templates_ex(w.a, &mt[f], 1, p, QV_FAR_Inf, &r) == QV_RC_OK && r) {
                        (side ? imps : sims)[f * kProbes + size_t(k)] = r->similarity_score;
                        if (!side) {
                            // -2 stands for an early rejection, 0 to 3 for the link the comparison
                            // ended at, and -1 remains where nothing was compared.
                            ended[f * kProbes + size_t(k)] = r->early_reject ? -2 : int(r->link_index);
                            if (r->link_index == 3) keypoint[f * kProbes + size_t(k)] = r->records[0].links[3].highest_score;
                        }
                    }
                    qv_match_result_delete(r);
                    qv_template_delete(p);
                }
        });
        auto share = [&](int level) {
            size_t n = 0;
            // Similarity is compared in steps of 256 per level, strictly above: level 17 asks for
            // more than 4,352.
            for (int s : sims) n += s > 256 * level;
            return 100.0 * double(n) / double(sims.size());
        };
        size_t none = 0, imp6 = 0, impn = 0, early = 0, last[4] = {};
        for (int x : ended)
            if (x == -2) ++early;
            else if (x >= 0 && x < 4) ++last[x];
        for (size_t f = 0; f < nf; ++f) {
            bool any = false;
            // A finger counts as having none when not one of its eight probes passes level 17,
            // which includes fingers that have no template.
            for (int k = 0; k < kProbes; ++k) any |= sims[f * kProbes + size_t(k)] > 256 * 17;
            none += !any;
        }
        for (int s : imps)
            if (s >= 0) ++impn, imp6 += s > 256 * 6;
        std::vector<double> sv(sims.begin(), sims.end()), sb(subs.begin(), subs.end()), kv;
        for (int x : keypoint)
            if (x >= 0) kv.push_back(x);
        std::printf("| %d | %.0f | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %zu of %zu | %.0f / %.0f / %.0f | %zu of %zu | "
                    "%zu | %zu / %zu / %zu / %zu | %.0f / %.0f / %.0f |\n",
                    e, quantile(sb, .5), share(17), share(13), share(10), share(6), none, nf, quantile(sv, .1),
                    quantile(sv, .5), quantile(sv, .9), imp6, impn, early, last[0], last[1], last[2], last[3],
                    quantile(kv, .1), quantile(kv, .5), quantile(kv, .9));
        // Templates belong to one enrolment size; the workers made for that size end with the loop
        // body, and the next size starts afresh.
        for (auto* t : mt) qv_template_delete(t);
        for (auto& v : probes)
            for (auto* t : v) qv_template_delete(t);
    }
    return 0;
}

// ---------------------------------------------------------------- main

int usage() {
    std::fprintf(stderr,
                 "usage: featuregap MODE --window COLSxROWS [--real DIR]... [--fingers N] [--impressions K]\n"
                 "                  [--first-finger ID] [--jobs J] [--algorithm NAME] [--vary KNOB=VALUE]...\n"
                 "                  [--enrol-sizes A,B,...] [--press-spread S] [--write DIR]\n"
                 "modes: features, images, minutiae, enrol\n"
                 "knobs: distortion, pressure, moisture (factors), dryness (shifts moisture down), spread, noise,\n"
                 "       rotation (factors)\n");
    return 2;
}

bool parse_vary(const std::string& kv, Vary& v) {
    // Changes one knob and leaves the others, so repeated --vary options add up and the last value
    // for the same knob holds. Text after the number, as in "pressure=1.5x", is refused. dryness
    // is stored with its sign turned: 0.3 becomes a moisture_shift of -0.3.
    const size_t eq = kv.find('=');
    if (eq == std::string::npos) return false;
    const std::string k = kv.substr(0, eq);
    char* end = nullptr;
    const double x = std::strtod(kv.c_str() + eq + 1, &end);
    if (!end || *end || !std::isfinite(x)) return false;
    if (k == "distortion") v.distortion = x;
    else if (k == "pressure") v.pressure = x;
    else if (k == "moisture") v.moisture = x;
    else if (k == "dryness") v.moisture_shift = -x;
    else if (k == "spread") v.spread = x;
    else if (k == "noise") v.noise = x;
    else if (k == "rotation") v.rotation = x;
    else return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    Options o;
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Every option takes exactly one value, so a last word standing alone ends in the usage
        // text, whatever it is.
        if (!v) return usage();
        ++i;
        if (a == "--window") {
            if (std::sscanf(v, "%dx%d", &o.cols, &o.rows) != 2) return usage();
        } else if (a == "--real") o.real.push_back(v);
        else if (a == "--fingers") o.fingers = std::atoi(v);
        else if (a == "--impressions") o.impressions = std::atoi(v);
        else if (a == "--first-finger") o.first_finger = std::strtoull(v, nullptr, 10);
        else if (a == "--jobs") o.jobs = std::atoi(v);
        else if (a == "--algorithm") o.algorithm = v;
        else if (a == "--press-spread") o.press_spread = std::atof(v);
        else if (a == "--write") o.write_dir = v;
        else if (a == "--vary") {
            if (!parse_vary(v, o.vary)) return usage();
        } else if (a == "--enrol-sizes") {
            // A list of sizes, each 1..64, separated by single commas.
            o.enrol_sizes.clear();
            // The loop's ++p steps over the comma that ended the last number: in "5,8" it moves
            // from the comma to the 8. After a trailing comma strtol finds no digits, leaves end
            // at p, and the list is refused.
            for (const char* p = v;; ++p) {
                char* end = nullptr;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n < 1 || n > 64) return usage();
                o.enrol_sizes.push_back(int(n));
                p = end;
                if (*p == '\0') break;
                if (*p != ',') return usage();
            }
        } else return usage();
    }
    // Two fingers are the least that give an impostor pair and two impressions the least that give
    // a genuine one. The limit of 512 keeps the window sides within the 16-bit fields used by
    // to_image.
    if (o.cols < 16 || o.rows < 16 || o.cols > 512 || o.rows > 512 || o.fingers < 2 || o.impressions < 2 || o.jobs < 1)
        return usage();
    if (o.mode == "features") return run_features(o);
    if (o.mode == "images") return run_images(o);
    if (o.mode == "minutiae") return run_minutiae(o);
    if (o.mode == "enrol") return run_enrol(o);
    return usage();
}
