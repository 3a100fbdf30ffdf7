// fpeval: enrols and verifies image files through the adapter's exported
// functions in the order a phone's fingerprint service calls them, and times
// each call.
//
//   fpeval [--algi N] [--algi-fast N] [--size WxH] TRIALS
//
// TRIALS holds one step per line ('#' starts a comment):
//   E FINGER IMAGE        an enrolment frame of FINGER
//   V PROBE IMAGE FINGER  IMAGE verified against FINGER's template
// A finger's enrolment ends (FinishEnroll) when its run of E lines ends or its
// progress reaches 100 %; later frames of that run are not used. Images are
// 8-bit PGM or PNG, relative paths taken from the folder of TRIALS. The frame
// is --size, else the size of the first image; other sizes are refused.
//
// Standard output: one line per verification, PROBE FINGER SIMILARITY
// ACCEPTED MS (MS "-" when FINGER failed to enrol), then a summary whose
// lines start with '#'. ACCEPTED is VerifyExpand's answer at the default
// level; SIMILARITY is the chain's own: the best level score (256 a level,
// 0 to 6912) that the adapter's algorithm reaches on the same template and
// frame when matched at QV_FAR_Inf, -1 when that match fails. The library's own log goes to /dev/null. Exit status:
// 0 done, 2 a usage error or a trial file or image that cannot be used.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifdef FX_HAVE_PNG
#include <png.h>
#endif

#include "adapter_settings.h"
#include "qv_algorithm.h"
#include "qv_algorithm_descriptors.h"
#include "qv_image.h"
#include "qv_match.h"
#include "qv_preprocessor.h"
#include "qv_template.h"
#include "qv_verifier.h"
#include "tarnexsession.h"

namespace {

// Our own streams, kept apart from the library's log once that is sent away.
std::FILE* g_out = stdout;
std::FILE* g_err = stderr;

void usage() {
    std::fprintf(g_err,
                 "usage: fpeval [--algi N] [--algi-fast N] [--size WxH] TRIALS\n"
                 "TRIALS lines: 'E FINGER IMAGE' (enrolment frame), 'V PROBE IMAGE FINGER' (verification).\n"
                 "Images: 8-bit PGM or PNG. --algi and --algi-fast pick the algorithms (0..7, defaults 0 and 1);\n"
                 "--size is the frame (default: the first image's size).\n");
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
};

// Next header token of a PGM, skipping whitespace and comments.
bool pgm_token(std::istream& in, long& v) {
    int c = in.get();
    while (c != EOF) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = in.get();
        } else if (!std::isspace(c)) {
            break;
        }
        c = in.get();
    }
    if (c < '0' || c > '9') return false;
    v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > 1000000) return false;
        c = in.get();
    }
    return c != EOF && std::isspace(c);  // one whitespace byte ends the last field
}

std::optional<std::string> read_pgm(const std::string& path, Image& img) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("cannot open: ") + std::strerror(errno);
    char magic[2] = {};
    long w = 0, h = 0, maxval = 0;
    if (!in.read(magic, 2) || magic[0] != 'P' || magic[1] != '5' || !pgm_token(in, w) || !pgm_token(in, h) ||
        !pgm_token(in, maxval))
        return std::string("not a binary PGM (P5)");
    if (w < 1 || h < 1 || w > 4096 || h > 4096) return std::string("PGM size out of range");
    if (maxval < 1 || maxval > 255) return std::string("PGM is not 8-bit (maxval ") + std::to_string(maxval) + ")";
    img.width = int(w);
    img.height = int(h);
    img.px.resize(size_t(w) * size_t(h));
    if (!in.read(reinterpret_cast<char*>(img.px.data()), std::streamsize(img.px.size())))
        return std::string("PGM pixel data is short");
    return std::nullopt;
}

std::optional<std::string> read_png(const std::string& path, Image& img) {
#ifdef FX_HAVE_PNG
    png_image p;
    std::memset(&p, 0, sizeof p);
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&p, path.c_str())) return std::string("not a readable PNG: ") + p.message;
    if (p.width < 1 || p.height < 1 || p.width > 4096 || p.height > 4096) {
        png_image_free(&p);
        return std::string("PNG size out of range");
    }
    p.format = PNG_FORMAT_GRAY;
    img.width = int(p.width);
    img.height = int(p.height);
    img.px.resize(PNG_IMAGE_SIZE(p));
    if (!png_image_finish_read(&p, nullptr, img.px.data(), 0, nullptr))
        return std::string("PNG decoding failed: ") + p.message;
    return std::nullopt;
#else
    (void)path;
    (void)img;
    return std::string("this fpeval was built without libpng");
#endif
}

std::optional<std::string> read_image(const std::string& path, Image& img) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".png") return read_png(path, img);
    return read_pgm(path, img);
}

struct Step {
    char kind;  // 'E' or 'V'
    std::string finger, image, probe;
    int line;
};

bool parse_trials(const std::string& path, std::vector<Step>& steps) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(g_err, "fpeval: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        if (auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
        std::istringstream ls(text);
        std::vector<std::string> f;
        for (std::string w; ls >> w;) f.push_back(w);
        if (f.empty()) continue;
        Step s{0, {}, {}, {}, n};
        if (f[0] == "E" && f.size() == 3) {
            s = {'E', f[1], f[2], {}, n};
        } else if (f[0] == "V" && f.size() == 4) {
            s = {'V', f[3], f[2], f[1], n};
        } else {
            std::fprintf(g_err, "fpeval: %s:%d: expected 'E FINGER IMAGE' or 'V PROBE IMAGE FINGER'\n", path.c_str(),
                         n);
            return false;
        }
        if (std::filesystem::path(s.image).is_relative()) s.image = (dir / s.image).string();
        steps.push_back(std::move(s));
    }
    return true;
}

bool parse_int(const char* s, int lo, int hi, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end || v < lo || v > hi) return false;
    out = int(v);
    return true;
}

bool parse_size(const char* s, int& w, int& h) {
    int n = 0;
    return std::sscanf(s, "%dx%d%n", &w, &h, &n) == 2 && s[n] == '\0' && w > 0 && h > 0 && w <= 4096 && h <= 4096;
}

// One line naming the refused argument, before anything is written.
int refuse(const std::string& arg, const char* why) {
    std::fprintf(stderr, "fpeval: refused %s: %s\n", arg.c_str(), why);
    return 2;
}

constexpr int kSlots = 6;

struct Finger {
    bool ended = false;     // its enrolment is over
    bool enrolled = false;  // and gave a template
    std::vector<uint8_t> packed;
};

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Times {
    std::vector<double> ms;
    void print(const char* what) const {
        if (ms.empty()) {
            std::fprintf(g_out, "# %s: none\n", what);
            return;
        }
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        double sum = 0;
        for (double v : s) sum += v;
        const size_t rank = (s.size() * 95 + 99) / 100;  // nearest rank
        std::fprintf(g_out, "# %s: %zu, mean %.2f ms, 95th percentile %.2f ms, max %.2f ms\n", what, s.size(),
                     sum / double(s.size()), s[rank - 1], s.back());
    }
};

// The adapter's main descriptor per algi (its own table is not exported).
// A copy that drifts shows up as disagreements in the summary.
const qv_algorithmI* const kMainDescriptor[8] = {
    &zyn_tarnex_re_m_speed_algorithm,   &zyn_tarnex_sq_m_speed_algorithm,
    &zyn_tarnex_sq_m_speed_algorithm,   &zyn_7329E_xs_algorithm,
    &tavro_tarnex_sq_xs_algorithm,      &tavro_tarnex_re_s_algorithm,
    &tavro_tarnex_re_s_speed_algorithm, &tavro_square_xxs_algorithm,
};

// The level VerifyExpand decides at: verify_far_high's 1 in 500,000.
constexpr int kDecisionLevel = QV_FAR_500000;
constexpr int kLevelScore = 256;

// The chain's similarity beside the adapter's decision: the identification
// the adapter makes (its preprocessing, its algorithm, the frame as the
// adapter altered it), run again at a level that never accepts, so that the
// match result holds the best level reached.
class Similarity {
public:
    Similarity(int w, int h, int algi, const fpeval::AdapterSettings& s) : w_(w), h_(h) {
        algorithm_ = kMainDescriptor[algi]->create(nullptr);
        // Above 3 the adapter writes these into its instance's session.
        if (algorithm_ && algi > 3) {
            qv_session_t* session = qv_algorithm_get_session(algorithm_);
            qv_session_set_int(session, "qv.dynupdate.fast", s.dyupdatefast_set);
            qv_session_set_int(session, "qv.tavro.extract.segment", s.segment_set);
        }
    }
    ~Similarity() {
        for (auto& [name, t] : templates_) templateDelete(t);
        qv_algorithm_delete(algorithm_);
    }
    Similarity(const Similarity&) = delete;
    Similarity& operator=(const Similarity&) = delete;

    bool ready() const { return algorithm_ != nullptr; }

    // frame: the pixels VerifyExpand was given, after it altered them.
    int of(const std::string& finger, const std::vector<uint8_t>& packed, std::vector<uint8_t>& frame) {
        morvak_template_t* t = enrolled(finger, packed);
        if (!t) return -1;
        qv_image_t* image =
            qv_image_create(uint16_t(h_), uint16_t(w_), kPpi, kPpi, frame.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
        if (!image) return -1;
        qv_image_t* pre = nullptr;
        const qv_rc_t erc = tarnex8w_preprocessor.enhance_image(nullptr, image, &pre);
        qv_image_delete(image);
        if (erc != QV_RC_OK || !pre) return -1;
        qv_template_t* candidates[1] = {reinterpret_cast<qv_template_t*>(t)};
        qv_match_result_t* result = nullptr;
        const qv_rc_t rc = qv_algorithm_verify_image_ex(algorithm_, candidates, 1, pre, QV_FAR_Inf, &result);
        qv_image_delete(pre);
        const int similarity = rc == QV_RC_OK && result ? int(result->similarity_score) : -1;
        qv_match_result_delete(result);
        return similarity;
    }

private:
    static constexpr uint16_t kPpi = 508;  // the adapter's frame format

    morvak_template_t* enrolled(const std::string& finger, const std::vector<uint8_t>& packed) {
        auto it = templates_.find(finger);
        if (it != templates_.end()) return it->second;
        std::vector<uint8_t> copy = packed;
        morvak_template_t* t = nullptr;
        if (templateUnPack(copy.data(), uint32_t(copy.size()), &t) != 0 || !t) return nullptr;
        templates_.emplace(finger, t);
        return t;
    }

    int w_, h_;
    qv_algorithm_t* algorithm_ = nullptr;
    std::map<std::string, morvak_template_t*> templates_;
};

class Evaluator {
public:
    Evaluator(int w, int h, Similarity& similarity) : w_(w), h_(h), similarity_(similarity) {}

    // false on an unusable trial file (the message is printed).
    bool run(const std::vector<Step>& steps, const std::string& trials) {
        for (const Step& s : steps) {
            const Image* img = image(s, trials);
            if (!img) return false;
            if (s.kind == 'E') {
                if (!enrol(s, *img, trials)) return false;
            } else {
                finish();
                run_.clear();
                if (!verify(s, *img, trials)) return false;
            }
        }
        finish();
        return true;
    }

    void summary() const {
        int enrolled = 0;
        for (const auto& [name, f] : fingers_) enrolled += f.enrolled;
        std::fprintf(g_out, "# fingers %zu, enrolled %d, failures to enrol %zu\n", fingers_.size(), enrolled,
                     fingers_.size() - size_t(enrolled));
        std::fprintf(g_out, "# enrolment frames: accepted %d, low quality %d, same area or failed %d, unused %d\n",
                     frames_ok_, frames_low_, frames_failed_, frames_unused_);
        enrol_.print("time per enrolment frame");
        finish_.print("time per finished enrolment");
        std::fprintf(g_out, "# verifications: %d accepted, %d rejected, %d errors, %d against unenrolled fingers\n",
                     accepted_, rejected_, errors_, unenrolled_);
        std::fprintf(g_out,
                     "# similarity at QV_FAR_Inf, decision at level %d: %d disagree with similarity > %d, "
                     "%d similarities failed\n",
                     kDecisionLevel, disagree_, kDecisionLevel * kLevelScore, similarity_failed_);
        verify_.print("time per verification");
    }

private:
    const Image* image(const Step& s, const std::string& trials) {
        auto it = cache_.find(s.image);
        if (it == cache_.end()) {
            Image img;
            if (auto err = read_image(s.image, img)) {
                std::fprintf(g_err, "fpeval: %s:%d: %s: %s\n", trials.c_str(), s.line, s.image.c_str(), err->c_str());
                return nullptr;
            }
            it = cache_.emplace(s.image, std::move(img)).first;
        }
        const Image& img = it->second;
        if (img.width != w_ || img.height != h_) {
            std::fprintf(g_err, "fpeval: %s:%d: %s is %dx%d, but the frame is %dx%d; refused\n", trials.c_str(), s.line,
                         s.image.c_str(), img.width, img.height, w_, h_);
            return nullptr;
        }
        return &img;
    }

    bool enrol(const Step& s, const Image& img, const std::string& trials) {
        if (s.finger != run_) {
            finish();
            Finger& f = fingers_[s.finger];
            if (f.ended) {
                std::fprintf(g_err, "fpeval: %s:%d: finger %s was enrolled already\n", trials.c_str(), s.line,
                             s.finger.c_str());
                return false;
            }
            run_ = current_ = s.finger;
            percent_ = 0;
            TXALGADPATER_EnrollStart();
        }
        if (current_.empty()) {  // reached 100 % before this frame
            ++frames_unused_;
            return true;
        }
        frame_ = img.px;
        int percent = percent_, area = 0, op = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = TXALGADPATER_Enroll(frame_.data(), int(frame_.size()), nullptr, 0, nullptr, nullptr, 0, &percent,
                                           &area, &op);
        enrol_.ms.push_back(ms_since(t0));
        if (rc == 0) {
            ++frames_ok_;
            percent_ = percent;
        } else if (rc == -3) {
            ++frames_low_;
        } else {
            ++frames_failed_;
        }
        if (percent_ >= 100) finish();
        return true;
    }

    // Ends the open enrolment into a free slot and keeps its packed template.
    void finish() {
        if (current_.empty()) return;
        Finger& f = fingers_[current_];
        f.ended = true;
        const int slot = take_slot(current_);
        std::vector<uint8_t> buf(fpeval::kPackedBytes);
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = TXALGADPATER_FinishEnroll(buf.data(), int(buf.size()), slot);
        finish_.ms.push_back(ms_since(t0));
        const uint32_t n = uint32_t(buf[0]) << 24 | uint32_t(buf[1]) << 16 | uint32_t(buf[2]) << 8 | buf[3];
        if (rc == 0 && n > 0 && n <= buf.size() - 8) {
            f.enrolled = true;
            buf.resize(size_t(n) + 8);
            f.packed = std::move(buf);
        } else {
            slots_[size_t(slot)].clear();
        }
        current_.clear();
    }

    // The slot that holds finger (or the least recently used one for it).
    int take_slot(const std::string& finger) {
        int pick = 0;
        for (int i = 0; i < kSlots; ++i) {
            if (slots_[size_t(i)] == finger) {
                pick = i;
                break;
            }
            if (used_[size_t(i)] < used_[size_t(pick)]) pick = i;
        }
        slots_[size_t(pick)] = finger;
        used_[size_t(pick)] = ++clock_;
        return pick;
    }

    bool verify(const Step& s, const Image& img, const std::string& trials) {
        auto it = fingers_.find(s.finger);
        if (it == fingers_.end()) {
            std::fprintf(g_err, "fpeval: %s:%d: finger %s has no enrolment frames before it\n", trials.c_str(), s.line,
                         s.finger.c_str());
            return false;
        }
        const Finger& f = it->second;
        if (!f.enrolled) {
            ++unenrolled_;
            std::fprintf(g_out, "%s %s 0 0 -\n", s.probe.c_str(), s.finger.c_str());
            return true;
        }
        const bool loaded = std::find(slots_.begin(), slots_.end(), s.finger) != slots_.end();
        int slot = take_slot(s.finger);
        if (!loaded) {
            std::vector<uint8_t> copy = f.packed;
            if (TXALGADPATER_UnPack(slot, copy.data()) != 0) {
                slots_[size_t(slot)].clear();
                std::fprintf(g_err, "fpeval: %s:%d: the packed template of %s does not unpack\n", trials.c_str(),
                             s.line, s.finger.c_str());
                ++errors_;
                std::fprintf(g_out, "%s %s 0 0 -\n", s.probe.c_str(), s.finger.c_str());
                return true;
            }
        }
        frame_ = img.px;  // identification alters the frame it is given
        int answer = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = TXALGADPATER_VerifyExpand(&slot, 1, int(frame_.size()), frame_.data(), &answer, 0);
        const double ms = ms_since(t0);
        verify_.ms.push_back(ms);
        const bool accepted = rc >= 0 && answer == 100;
        if (rc < 0) ++errors_;
        accepted ? ++accepted_ : ++rejected_;
        const int similarity = similarity_.of(s.finger, f.packed, frame_);
        if (similarity < 0) ++similarity_failed_;
        else if (accepted != (similarity > kDecisionLevel * kLevelScore)) ++disagree_;
        std::fprintf(g_out, "%s %s %d %d %.2f\n", s.probe.c_str(), s.finger.c_str(), similarity, accepted ? 1 : 0, ms);
        return true;
    }

    int w_, h_;
    Similarity& similarity_;
    std::map<std::string, Image> cache_;
    std::map<std::string, Finger> fingers_;
    std::array<std::string, kSlots> slots_{};
    std::array<uint64_t, kSlots> used_{};
    uint64_t clock_ = 0;
    std::string run_;      // finger of the current run of E lines
    std::string current_;  // finger whose enrolment is open
    int percent_ = 0;
    std::vector<uint8_t> frame_;
    Times enrol_, finish_, verify_;
    int frames_ok_ = 0, frames_low_ = 0, frames_failed_ = 0, frames_unused_ = 0;
    int accepted_ = 0, rejected_ = 0, errors_ = 0, unenrolled_ = 0;
    int disagree_ = 0, similarity_failed_ = 0;
};

// Our own streams on the descriptors set_library_log_aside kept.
bool quiet_library_log() {
    std::fflush(stdout);
    std::fflush(stderr);
    int out = -1, err = -1;
    if (!fpeval::set_library_log_aside(out, err)) return false;
    std::FILE* o = fdopen(out, "w");
    std::FILE* e = fdopen(err, "w");
    if (!o || !e) return false;
    setvbuf(e, nullptr, _IONBF, 0);
    g_out = o;
    g_err = e;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int algi = fpeval::AdapterSettings{}.algi_num, algi_fast = fpeval::AdapterSettings{}.algi_fast_num, w = 0, h = 0;
    const char* trials = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        const std::string given = has_value ? a + " " + argv[i + 1] : a;
        if ((a == "--algi" || a == "--algi-fast" || a == "--size") && !has_value) {
            return refuse(a, "needs a value");
        } else if (a == "--algi") {
            if (!parse_int(argv[++i], 0, 7, algi)) return refuse(given, "wants 0..7");
        } else if (a == "--algi-fast") {
            if (!parse_int(argv[++i], 0, 7, algi_fast)) return refuse(given, "wants 0..7");
        } else if (a == "--size") {
            if (!parse_size(argv[++i], w, h)) return refuse(given, "wants WxH, sides 1..4096");
        } else if (a == "-h" || a == "--help") {
            return usage(), 0;
        } else if (a.empty() || a[0] == '-') {
            return refuse(a, "unknown option");
        } else if (trials) {
            return refuse(a, "a second TRIALS file");
        } else {
            trials = argv[i];
        }
    }
    if (!trials) return refuse("TRIALS", "missing");

    std::vector<Step> steps;
    if (!parse_trials(trials, steps)) return 2;
    if (steps.empty()) {
        std::fprintf(g_err, "fpeval: %s has no steps\n", trials);
        return 2;
    }
    if (w == 0) {
        Image first;
        if (auto err = read_image(steps[0].image, first)) {
            std::fprintf(g_err, "fpeval: %s:%d: %s: %s\n", trials, steps[0].line, steps[0].image.c_str(), err->c_str());
            return 2;
        }
        w = first.width;
        h = first.height;
    }
    if (!quiet_library_log()) {
        std::fprintf(stderr, "fpeval: cannot set the library's log aside: %s\n", std::strerror(errno));
        return 2;
    }
    fpeval::AdapterSettings settings;
    settings.algi_num = algi;
    settings.algi_fast_num = algi_fast;
    if (fpeval::init_adapter(h, w, settings) != 0) {
        std::fprintf(g_err, "fpeval: TXALGADPATER_Init refused the settings\n");
        return 2;
    }
    std::fprintf(g_out, "# fpeval frame %dx%d algi %d algi-fast %d\n", w, h, algi, algi_fast);
    Similarity similarity(w, h, algi, settings);
    if (!similarity.ready()) {
        std::fprintf(g_err, "fpeval: the algorithm of algi %d cannot be made\n", algi);
        return 2;
    }
    Evaluator ev(w, h, similarity);
    const bool ok = ev.run(steps, trials);
    ev.summary();
    std::fflush(g_out);
    std::fflush(g_err);
    return ok ? 0 : 2;
}
