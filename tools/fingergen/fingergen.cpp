// fingergen: writes synthetic master prints and impressions as PGM images, each with its ground
// truth (class, cores, deltas, minutiae, press parameters) as text beside it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "finger/finger_params.h"
#include "finger/impression.h"
#include "finger/master.h"
#include "tool_args.h"

namespace {

using namespace fxfinger;

// Degrees per radian (180/pi). Angles stay in radians in the structs and are multiplied by this
// only as the text files are printed.
constexpr double kDeg = 57.29577951308232;

void usage() {
    std::fprintf(stderr,
                 "usage: fingergen [--finger ID] [--class arch|tented_arch|left_loop|right_loop|whorl]\n"
                 "                 [--master WxH] [--size WxH] [--count N] OUTDIR\n"
                 "Writes finger_<ID>_master.{pgm,txt} and finger_<ID>_imp_<k>.{pgm,txt}, k = 0..N-1.\n");
}

constexpr uint64_t kMaxCount = 1000;

// Compares the text with finger_class_name for each value from 0 up to kFingerClassCount, so the
// accepted spellings are the ones the truth files print. This relies on the enumerators running
// from 0 without gaps. The match is exact and case-sensitive, and anything else gives nullopt.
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
    // fclose stands first so that the file is closed even when a write above has failed; with the
    // operands swapped, a false ok would skip it. Its result counts because buffered bytes may
    // reach the disk, and fail to, only here.
    return std::fclose(f) == 0 && ok;
}

// Shared tail of the master and impression texts: singular points first, then minutiae, one per
// line. It leaves f open, since the caller owns the file and closes it.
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
    // The cast is there because %llu needs exactly unsigned long long, while uint64_t is unsigned
    // long on some platforms.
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
    constexpr const char* kTool = "fingergen";
    MasterParams mp;
    // Used when --size or --count is absent: four impressions of 128x128.
    int iw = 128, ih = 128;
    uint64_t count = 4;
    const char* outdir = nullptr;
    // Every argument is checked here, before anything is written.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Null when this is the last argument. It is taken before i moves on, so it still points
        // at the option's value in the branches below.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        const std::string given = v ? a + " " + v : a;
        if (a == "-h" || a == "--help") return usage(), 0;
        // An option that takes a value must be listed here as well as have a branch below. This
        // test guarantees that v is non-null there, and the extra ++i keeps the value from being
        // read as the next argument. For "--count 5 out", the loop goes from "--count" straight to
        // "out".
        if (a == "--finger" || a == "--class" || a == "--master" || a == "--size" || a == "--count") {
            if (!v) return fxtool::refuse(kTool, a, "needs a value");
            ++i;
        }
        if (a == "--finger") {
            if (!fxtool::parse_u64(v, 0, UINT64_MAX, mp.finger_id))
                return fxtool::refuse(kTool, given, "wants a whole number");
        } else if (a == "--class") {
            mp.cls = parse_class(v);
            if (!mp.cls) return fxtool::refuse(kTool, given, "wants arch, tented_arch, left_loop, right_loop or whorl");
        } else if (a == "--master") {
            if (!fxtool::parse_size(v, params::kMasterMinSide_px, params::kMasterMaxSide_px, mp.width, mp.height))
                return fxtool::refuse(kTool, given,
                                      "wants WxH, sides " + std::to_string(params::kMasterMinSide_px) + ".." +
                                          std::to_string(params::kMasterMaxSide_px));
        } else if (a == "--size") {
            if (!fxtool::parse_size(v, 1, params::kImpressionMaxSide_px, iw, ih))
                return fxtool::refuse(kTool, given,
                                      "wants WxH, sides 1.." + std::to_string(params::kImpressionMaxSide_px));
        } else if (a == "--count") {
            // Zero is accepted: the impression loop then does not run and only the master pair is
            // written.
            if (!fxtool::parse_u64(v, 0, kMaxCount, count))
                return fxtool::refuse(kTool, given, "wants a whole number 0.." + std::to_string(kMaxCount));
        } else if (a[0] == '-' || a.empty()) {
            // An empty argument ends here too, so OUTDIR cannot be an empty string. A directory
            // whose name starts with a dash has to be given as "./-name".
            return fxtool::refuse(kTool, a, "unknown option");
        } else if (outdir) {
            return fxtool::refuse(kTool, a, "a second OUTDIR");
        } else {
            // Keeps the argv pointer, which lasts for the whole run; a is destroyed at the end of
            // each pass.
            outdir = argv[i];
        }
    }
    if (!outdir) return fxtool::refuse(kTool, "OUTDIR", "missing");

    auto m = make_master(mp);
    if (!m) {
        std::fprintf(stderr, "fingergen: no master for finger %llu\n", static_cast<unsigned long long>(mp.finger_id));
        return 1;
    }
    std::error_code ec;
    // The error_code overload reports failure without throwing. If the directory could not be
    // made, the fopen in write_pgm fails and ends the run.
    std::filesystem::create_directories(outdir, ec);
    // With OUTDIR "out" and finger 7 this is "out/finger_7", giving "out/finger_7_master.pgm" and
    // "out/finger_7_imp_0.pgm". Files already there under these names are overwritten.
    const std::string base = std::string(outdir) + "/finger_" + std::to_string(mp.finger_id);
    if (!write_pgm(base + "_master.pgm", m->image) || !write_master_text(base + "_master.txt", *m)) {
        std::fprintf(stderr, "fingergen: cannot write %s_master.*: %s\n", base.c_str(), std::strerror(errno));
        return 1;
    }
    for (uint64_t k = 0; k < count; ++k) {
        // The same k goes into the parameter draw, the impression and the file name, which ties
        // the three together. Each impression is made from the master, not from the one before it.
        auto im = make_impression(*m, k, random_impression_params(*m, k, iw, ih));
        if (!im) {
            std::fprintf(stderr, "fingergen: no impression %llu of %dx%d\n", static_cast<unsigned long long>(k), iw,
                         ih);
            // Files from earlier passes stay on disk: a failure at k = 2 leaves the master and
            // impressions 0 and 1.
            return 1;
        }
        std::string name = base + "_imp_" + std::to_string(k);
        if (!write_pgm(name + ".pgm", im->image) || !write_impression_text(name + ".txt", *im)) {
            std::fprintf(stderr, "fingergen: cannot write %s.*: %s\n", name.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // Reached only once each file has been written, so this line on stdout marks a complete set;
    // failures go to stderr with a non-zero exit.
    std::printf("wrote %s_master and %llu impressions (%s, %zu minutiae)\n", base.c_str(),
                static_cast<unsigned long long>(count), finger_class_name(m->cls), m->minutiae.size());
    return 0;
}
