// fingergen: writes synthetic master prints and impressions as PGM images, each with its ground
// truth (class, cores, deltas, minutiae, press parameters) as text beside it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "finger/impression.h"
#include "finger/master.h"

namespace {

using namespace fxfinger;

constexpr double kDeg = 57.29577951308232;

void usage() {
    std::fprintf(stderr,
                 "usage: fingergen [--finger ID] [--class arch|tented_arch|left_loop|right_loop|whorl]\n"
                 "                 [--master WxH] [--size WxH] [--count N] OUTDIR\n"
                 "Writes finger_<ID>_master.{pgm,txt} and finger_<ID>_imp_<k>.{pgm,txt}, k = 0..N-1.\n");
}

bool parse_u64(const char* s, uint64_t& out) {
    if (!*s || *s == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno || *end) return false;
    out = v;
    return true;
}

bool parse_size(const char* s, int& w, int& h) {
    int n = 0;
    return std::sscanf(s, "%dx%d%n", &w, &h, &n) == 2 && s[n] == '\0' && w > 0 && h > 0;
}

std::optional<FingerClass> parse_class(const char* s) {
    for (int c = 0; c < kFingerClassCount; ++c)
        if (std::strcmp(s, finger_class_name(static_cast<FingerClass>(c))) == 0) return static_cast<FingerClass>(c);
    return std::nullopt;
}

bool write_pgm(const std::string& path, const GreyImage& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fprintf(f, "P5\n%d %d\n255\n", img.width, img.height) > 0 &&
              std::fwrite(img.pixels.data(), 1, img.pixels.size(), f) == img.pixels.size();
    return std::fclose(f) == 0 && ok;
}

void write_truth(FILE* f, const std::vector<SingularPoint>& sps, const std::vector<Minutia>& ms) {
    for (const SingularPoint& s : sps)
        std::fprintf(f, "%s %.2f %.2f\n", s.kind == SingularKind::core ? "core" : "delta", s.x, s.y);
    std::fprintf(
        f,
        "# minutia x y direction_deg kind (direction into the ridge for an ending, into the fork for a bifurcation)\n");
    for (const Minutia& m : ms)
        std::fprintf(f, "minutia %.2f %.2f %.1f %s\n", m.x, m.y, m.angle * kDeg,
                     m.kind == MinutiaKind::ending ? "ending" : "bifurcation");
}

bool write_master_text(const std::string& path, const Master& m) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "finger %llu\nclass %s\nsize %d %d\n", static_cast<unsigned long long>(m.finger_id),
                 finger_class_name(m.cls), m.width, m.height);
    write_truth(f, m.singular_points, m.minutiae);
    return std::fclose(f) == 0;
}

bool write_impression_text(const std::string& path, const Impression& im) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const ImpressionParams& p = im.params;
    std::fprintf(f,
                 "finger %llu\nimpression %llu\nsize %d %d\ncentre_on_master %.2f %.2f\nrotation_deg %.2f\n"
                 "distortion_px %.2f\npressure %.2f\nmoisture %.2f\nnoise_grey %.2f\n",
                 static_cast<unsigned long long>(im.finger_id), static_cast<unsigned long long>(im.impression_id),
                 p.width, p.height, p.centre_x, p.centre_y, p.rotation * kDeg, p.distortion_px, p.pressure, p.moisture,
                 p.noise_grey);
    write_truth(f, im.singular_points, im.minutiae);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    MasterParams mp;
    int iw = 128, ih = 128;
    uint64_t count = 4;
    const char* outdir = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--finger" && has_value) {
            if (!parse_u64(argv[++i], mp.finger_id)) return usage(), 2;
        } else if (a == "--class" && has_value) {
            mp.cls = parse_class(argv[++i]);
            if (!mp.cls) return usage(), 2;
        } else if (a == "--master" && has_value) {
            if (!parse_size(argv[++i], mp.width, mp.height)) return usage(), 2;
        } else if (a == "--size" && has_value) {
            if (!parse_size(argv[++i], iw, ih)) return usage(), 2;
        } else if (a == "--count" && has_value) {
            if (!parse_u64(argv[++i], count) || count > 1000) return usage(), 2;
        } else if (a == "-h" || a == "--help") {
            return usage(), 0;
        } else if (a[0] != '-' && !outdir) {
            outdir = argv[i];
        } else {
            return usage(), 2;
        }
    }
    if (!outdir) return usage(), 2;

    auto m = make_master(mp);
    if (!m) {
        std::fprintf(stderr, "fingergen: master size %dx%d is outside 64..1024\n", mp.width, mp.height);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(outdir, ec);
    const std::string base = std::string(outdir) + "/finger_" + std::to_string(mp.finger_id);
    if (!write_pgm(base + "_master.pgm", m->image) || !write_master_text(base + "_master.txt", *m)) {
        std::fprintf(stderr, "fingergen: cannot write %s_master.*: %s\n", base.c_str(), std::strerror(errno));
        return 1;
    }
    for (uint64_t k = 0; k < count; ++k) {
        auto im = make_impression(*m, k, random_impression_params(*m, k, iw, ih));
        if (!im) {
            std::fprintf(stderr, "fingergen: impression size %dx%d is outside 1..2048\n", iw, ih);
            return 2;
        }
        std::string name = base + "_imp_" + std::to_string(k);
        if (!write_pgm(name + ".pgm", im->image) || !write_impression_text(name + ".txt", *im)) {
            std::fprintf(stderr, "fingergen: cannot write %s.*: %s\n", name.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("wrote %s_master and %llu impressions (%s, %zu minutiae)\n", base.c_str(),
                static_cast<unsigned long long>(count), finger_class_name(m->cls), m->minutiae.size());
    return 0;
}
