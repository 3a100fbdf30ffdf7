// minutiae_draw: extracts minutiae from a generated finger (or a PGM image)
// and writes the image as a PPM with the findings drawn over it, for a person
// to check by eye. Extracted ridge endings are red, bifurcations blue, each
// with a tick in its direction; cores are yellow squares, deltas magenta
// triangles; the generator's true minutiae, when known, are green rings.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bal_extract.h"
#include "finger/finger_params.h"
#include "finger/impression.h"
#include "finger/master.h"
#include "tool_args.h"

namespace {

// Canvas::write sends these three bytes to the file straight from memory, so their order must stay
// red, green, blue and no other field may be added.
struct Rgb {
    uint8_t r, g, b;
};

// The image enlarged by a whole factor. dot takes canvas pixels, while line and ring take image
// coordinates and lengths, which line multiplies by scale.
struct Canvas {
    int w, h, scale;
    std::vector<Rgb> px;
    Canvas(const std::vector<uint8_t>& grey, int width, int height, int s) : w(width * s), h(height * s), scale(s) {
        px.resize(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Grey is squeezed into the upper half, 0 to 128 and 255 to 255, so that the
                // coloured marks stand out. Dividing by s repeats each source pixel: at scale 3,
                // canvas columns 3 to 5 all show image column 1.
                const uint8_t v = uint8_t(128 + grey[size_t(y / s) * width + x / s] / 2);
                px[size_t(y) * w + x] = {v, v, v};
            }
    }
    // Clips to the canvas, so marks near the border may be drawn partly outside it.
    void dot(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * w + x] = c;
    }
    void line(double x0, double y0, double x1, double y1, Rgb c) {
        // The added 1 keeps n above zero for a line of no length and the steps shorter than a
        // canvas pixel, so no gaps appear. A length of 7 at scale 3 gives n = 22.
        const int n = int(std::hypot(x1 - x0, y1 - y0) * scale) + 1;
        for (int i = 0; i <= n; ++i)
            dot(int((x0 + (x1 - x0) * i / n) * scale), int((y0 + (y1 - y0) * i / n) * scale), c);
    }
    // Draws 64 chords of pi/32 each, which close a full turn.
    void ring(double x, double y, double r, Rgb c) {
        for (int a = 0; a < 64; ++a)
            line(x + r * std::cos(a * M_PI / 32), y + r * std::sin(a * M_PI / 32),
                 x + r * std::cos((a + 1) * M_PI / 32), y + r * std::sin((a + 1) * M_PI / 32), c);
    }
    bool write(const char* path) const {
        FILE* f = std::fopen(path, "wb");
        if (!f) return false;
        std::fprintf(f, "P6\n%d %d\n255\n", w, h);
        const bool ok = std::fwrite(px.data(), 3, px.size(), f) == px.size();
        // fclose comes first in the expression so the file is closed even after a short write, and
        // an error while flushing also counts as failure.
        return std::fclose(f) == 0 && ok;
    }
};

// Accepts binary PGM with a maximum of 255 and sides of 1 to 4096, a bound that also limits the
// allocation. w and h may already be changed when it returns false.
bool read_pgm(const char* path, std::vector<uint8_t>& px, int& w, int& h) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int maxv = 0;
    // fgetc takes the single whitespace byte after the maximum value; without it every pixel would
    // shift by one. A comment line in the header makes the scan fail.
    const bool ok = std::fscanf(f, "P5 %d %d %d", &w, &h, &maxv) == 3 && maxv == 255 && w > 0 && h > 0 && w <= 4096 &&
                    h <= 4096 && std::fgetc(f) != EOF;
    if (ok) {
        px.resize(size_t(w) * h);
        // Clearing the buffer marks a short file, which the test at the end turns into false.
        if (std::fread(px.data(), 1, px.size(), f) != px.size()) px.clear();
    }
    std::fclose(f);
    return ok && !px.empty();
}

void usage() {
    std::fprintf(stderr,
                 "usage: minutiae_draw [--finger ID] [--press K] [--size N] [--noise GREY] [--pgm IN.pgm]\n"
                 "                     [--scale S] OUT.ppm\n");
}

}  // namespace

// Takes an image from the generator or a PGM, extracts, draws, then writes. With --pgm the
// generator's options are still checked but do not affect the picture.
int main(int argc, char** argv) {
    constexpr const char* kTool = "minutiae_draw";
    uint64_t finger = 1, press = 1;
    int size = 160, scale = 3;
    double noise = 4;
    const char* pgm = nullptr;
    const char* out = nullptr;
    // Every argument is checked here, before anything is written.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        const std::string given = v ? a + " " + v : a;
        bool ok = true;
        std::string want;
        if (a == "-h" || a == "--help") return usage(), 0;
        if (a == "--finger" || a == "--press" || a == "--size" || a == "--noise" || a == "--scale" || a == "--pgm") {
            if (!v) return fxtool::refuse(kTool, a, "needs a value");
            // From here argv[i] is the value, which v already points to. An argument without a
            // value does not advance i, so the OUT.ppm branch can still use argv[i].
            ++i;
        }
        if (a == "--finger") ok = fxtool::parse_u64(v, 0, UINT64_MAX, finger), want = "a whole number";
        else if (a == "--press") ok = fxtool::parse_u64(v, 0, UINT64_MAX, press), want = "a whole number";
        else if (a == "--size") ok = fxtool::parse_int(v, 36, 1024, size), want = "a whole number 36..1024";
        else if (a == "--noise")
            ok = fxtool::parse_double(v, 0, fxfinger::params::kNoiseMax_grey, noise),
            want = "a grey level 0.." + std::to_string(int(fxfinger::params::kNoiseMax_grey));
        else if (a == "--scale") ok = fxtool::parse_int(v, 1, 8, scale), want = "a whole number 1..8";
        else if (a == "--pgm") pgm = v;
        else if (a.empty() || a[0] == '-') return fxtool::refuse(kTool, a, "unknown option");
        else if (out) return fxtool::refuse(kTool, a, "a second OUT.ppm");
        else out = argv[i];
        if (!ok) return fxtool::refuse(kTool, given, "wants " + want);
    }
    if (!out) return fxtool::refuse(kTool, "OUT.ppm", "missing");
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    std::vector<fxfinger::Minutia> truth;
    fxfinger::MasterParams mp;
    mp.finger_id = finger;
    // Made with --pgm too, but a failure matters only when the image is to be generated.
    auto master = fxfinger::make_master(mp);
    if (pgm) {
        if (!read_pgm(pgm, px, w, h))
            return fxtool::refuse(kTool, std::string("--pgm ") + pgm, "not a readable 8-bit PGM");
    } else {
        if (!master) {
            std::fprintf(stderr, "minutiae_draw: no master for finger %llu\n", static_cast<unsigned long long>(finger));
            return 1;
        }
        auto ip = fxfinger::random_impression_params(*master, press, size, size);
        // Replaces the noise level that came with the drawn parameters; the rest of them stay as
        // drawn for this press.
        ip.noise_grey = noise;
        auto im = fxfinger::make_impression(*master, press, ip);
        if (!im) {
            std::fprintf(stderr, "minutiae_draw: no press %llu of finger %llu\n",
                         static_cast<unsigned long long>(press), static_cast<unsigned long long>(finger));
            return 1;
        }
        px = im->image.pixels;
        w = im->image.width;
        h = im->image.height;
        // Stays empty for a PGM, so no green rings are drawn and the summary leaves out the true
        // count.
        truth = im->minutiae;
    }
    qv_template_container_t* c = qv_template_container_alloc();
    if (!c) {
        std::fprintf(stderr, "minutiae_draw: out of memory\n");
        return 1;
    }
    // Set before extraction: at most 255 minutiae, with cores and deltas switched on because both
    // are drawn below.
    c->minutiae.max_count = 255;
    c->cores.enabled = c->deltas.enabled = 1;
    // The extractor gets a non-const copy, so the canvas is drawn from the original pixels
    // whatever happens to the buffer.
    std::vector<uint8_t> work(px);
    const uint32_t rc = bal_extract(work.data(), uint32_t(h), uint32_t(w), c);
    if (rc != 0) {
        std::fprintf(stderr, "minutiae_draw: extraction failed with %u\n", rc);
        qv_template_container_free(c);
        return 1;
    }
    Canvas cv(px, w, h, scale);
    // True minutiae go first with radius 4 and extracted ones follow with radius 2, so a good
    // match shows as a small mark inside a green ring.
    for (const auto& m : truth) cv.ring(m.x, m.y, 4, {0, 200, 0});
    for (uint32_t i = 0; i < c->minutiae.count; ++i) {
        const qv_minutia_t& m = c->minutiae.minutiae[i];
        // Red is used for every type other than bifurcation.
        const Rgb col = m.type == QV_MINUTIA_TYPE_BIFURCATION ? Rgb{0, 60, 255} : Rgb{230, 0, 0};
        // Angles count 256 steps to the turn, so 64 is a quarter turn.
        const double a = m.angle * 2 * M_PI / 256;
        cv.ring(m.col, m.row, 2, col);
        // Rows grow downwards, so the sine is subtracted to make angles run anticlockwise: angle
        // 64 draws the tick 7 pixels straight up.
        cv.line(m.col, m.row, m.col + 7 * std::cos(a), m.row - 7 * std::sin(a), col);
    }
    for (uint32_t i = 0; i < c->cores.count; ++i) {
        const double x = c->cores.points[i].col, y = c->cores.points[i].row;
        // The first corner is repeated as the fifth so that four edges close the square.
        const double cx[5] = {x - 4, x + 4, x + 4, x - 4, x - 4}, cy[5] = {y - 4, y - 4, y + 4, y + 4, y - 4};
        for (int k = 0; k < 4; ++k) cv.line(cx[k], cy[k], cx[k + 1], cy[k + 1], {240, 220, 0});
    }
    for (uint32_t i = 0; i < c->deltas.count; ++i) {
        const double x = c->deltas.points[i].col, y = c->deltas.points[i].row;
        cv.line(x, y - 5, x - 5, y + 4, {230, 0, 230});
        cv.line(x - 5, y + 4, x + 5, y + 4, {230, 0, 230});
        cv.line(x + 5, y + 4, x, y - 5, {230, 0, 230});
    }
    // The counts are read before the container is freed, and the summary appears even if the file
    // then cannot be written.
    std::printf("%u minutiae, %u cores, %u deltas, image quality %u", c->minutiae.count, c->cores.count,
                c->deltas.count, c->image_quality);
    if (!pgm) std::printf(", %zu true minutiae", truth.size());
    std::printf("\n");
    qv_template_container_free(c);
    if (!cv.write(out)) {
        std::fprintf(stderr, "minutiae_draw: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
