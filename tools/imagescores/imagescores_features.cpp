// Feature vectors of live fingers for the image-score models: generated
// impressions at the simulated chips' sizes and at 160 x 160, and (with
// --real DIR) the real images of DIR/DB?_B whole and as centre crops.
// Writes one CSV line per image to standard output:
//   source,finger,impression,rows,cols,dpi,f0,...,f24
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef FX_HAVE_PNG
#include <png.h>
#endif

#include "impression.h"
#include "master.h"
#include "qv_image_scores_internal.h"
#include "tool_args.h"

namespace {

// Rows come before columns here, while the impression generator is called with columns first, so
// each use names the fields instead of relying on their order.
struct Size {
    int rows, cols;
};
// The simulated chips' algorithm frames and the 160 x 160 reference frame.
constexpr Size kSizes[] = {{160, 160}, {112, 88}, {100, 64}};

// Prints one CSV line, or nothing when the image cannot be created or its features fail, so the
// output can hold fewer lines than there were images. px must hold rows * cols bytes, row after
// row.
void emit(const char* source, uint64_t finger, uint64_t impression, const uint8_t* px, int rows, int cols, int dpi) {
    uint16_t f[qv::kScoreFeatures];
    qv_image_t* img = qv_image_create(uint16_t(rows), uint16_t(cols), uint16_t(dpi), uint16_t(dpi), px,
                                      QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN);
    // A null image becomes an error code here, so image_features is not called on it. The image is
    // deleted before the code is examined, which covers the failure path too, and f is read only
    // after success.
    const qv_rc_t rc = img == nullptr ? QV_RC_MEMORY_ALLOCATION_FAILED : qv::image_features(img, f);
    qv_image_delete(img);
    if (rc != QV_RC_OK) return;
    std::printf("%s,%llu,%llu,%d,%d,%d", source, (unsigned long long)finger, (unsigned long long)impression, rows, cols,
                dpi);
    for (uint16_t v : f) std::printf(",%u", v);
    std::printf("\n");
}

// Fingers count from 1 but impressions from 0. With 40 fingers, 4 impressions and the three sizes
// this gives at most 480 lines; a master or impression that cannot be made is skipped without a
// message.
void generated(uint64_t fingers, uint64_t impressions) {
    for (uint64_t id = 1; id <= fingers; ++id) {
        fxfinger::MasterParams mp;
        mp.finger_id = id;
        auto m = fxfinger::make_master(mp);
        if (!m) continue;
        for (const Size s : kSizes)
            for (uint64_t k = 0; k < impressions; ++k) {
                auto im = fxfinger::make_impression(*m, k, fxfinger::random_impression_params(*m, k, s.cols, s.rows));
                if (!im) continue;
                emit("sim", id, k, im->image.pixels.data(), s.rows, s.cols, 508);
            }
    }
}

#ifdef FX_HAVE_PNG
// Gives one byte per pixel, rows packed without padding, whatever the PNG's own colour format. The
// format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it. On failure
// rows and cols are left as they were.
bool read_grey_png(const std::string& path, std::vector<uint8_t>& px, int& rows, int& cols) {
    png_image img;
    // libpng's simplified reader requires a zeroed structure with its version set before the first
    // call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_GRAY;
    px.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return false;
    rows = int(img.height);
    cols = int(img.width);
    return true;
}

// The resolution goes with the set because a crop keeps the scale of its source: whole images and
// crops are emitted with the same dpi.
struct Set {
    const char* name;
    int dpi;
};
constexpr Set kSets[] = {{"DB1_B", 500}, {"DB2_B", 500}, {"DB3_B", 512}, {"DB4_B", 500}};

// For example, dir "data", set DB1_B, finger 101 and k 3 give "data/DB1_B/101_3.png".
std::string real_path(const std::string& dir, const Set& set, int finger, int k) {
    return dir + "/" + set.name + "/" + std::to_string(finger) + "_" + std::to_string(k) + ".png";
}

// A folder of which no image can be read would give no line at all.
bool any_real_image(const std::string& dir) {
    for (const Set& set : kSets)
        for (int finger = 101; finger <= 110; ++finger)
            for (int k = 1; k <= 8; ++k) {
                std::vector<uint8_t> px;
                int rows = 0, cols = 0;
                // The file is decoded in full, so one that exists but is damaged does not count.
                // The search ends at the first success.
                if (read_grey_png(real_path(dir, set, finger, k), px, rows, cols)) return true;
            }
    return false;
}

// Walks 4 sets of 10 fingers with 8 images each, 320 paths. An unreadable one is reported on
// standard error, which keeps the CSV on standard output intact, and the walk goes on.
void real(const std::string& dir) {
    for (const Set& set : kSets)
        for (int finger = 101; finger <= 110; ++finger)
            for (int k = 1; k <= 8; ++k) {
                const std::string path = real_path(dir, set, finger, k);
                std::vector<uint8_t> px;
                int rows = 0, cols = 0;
                if (!read_grey_png(path, px, rows, cols)) {
                    std::fprintf(stderr, "imagescores_features: cannot read %s\n", path.c_str());
                    continue;
                }
                emit(set.name, uint64_t(finger), uint64_t(k), px.data(), rows, cols, set.dpi);
                for (const Size s : kSizes) {
                    // A frame larger than the image in either direction is left out: an image of
                    // 120 rows and 100 columns gives the 112 x 88 and 100 x 64 crops but not 160 x
                    // 160.
                    if (s.rows > rows || s.cols > cols) continue;
                    std::vector<uint8_t> crop(std::size_t(s.rows) * s.cols);
                    // Integer division puts an odd spare row or column at the bottom or right: 121
                    // rows cropped to 112 start at row 4 and leave 5 below.
                    const int r0 = (rows - s.rows) / 2, c0 = (cols - s.cols) / 2;
                    // Copied row by row because the strides differ: cols in the source, s.cols in
                    // the crop.
                    for (int r = 0; r < s.rows; ++r)
                        std::memcpy(&crop[std::size_t(r) * s.cols], &px[std::size_t(r0 + r) * cols + c0],
                                    std::size_t(s.cols));
                    // The suffix keeps crops apart from the whole image, which has the same finger
                    // and impression numbers.
                    const std::string tag = std::string(set.name) + "_crop";
                    emit(tag.c_str(), uint64_t(finger), uint64_t(k), crop.data(), s.rows, s.cols, set.dpi);
                }
            }
}
#endif

// Bounds that keep a run finite and within what the generator makes.
constexpr uint64_t kMaxFingers = 100000, kMaxImpressions = 1000;

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kTool = "imagescores_features";
    uint64_t fingers = 40, impressions = 4;
    std::string real_dir;
    // Every argument is checked here, before the first line is written.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        const std::string given = v ? a + " " + v : a;
        // Help ends the run at once, so arguments after it are not checked.
        if (a == "-h" || a == "--help") {
            std::printf("usage: imagescores_features [--fingers N] [--impressions N] [--real DIR]\n");
            return 0;
        }
        // Tested before the missing value, so an unknown option in last place is reported as
        // unknown.
        if (a != "--fingers" && a != "--impressions" && a != "--real")
            return fxtool::refuse(kTool, a, "unknown option");
        if (!v) return fxtool::refuse(kTool, a, "needs a value");
        ++i;
        if (a == "--fingers") {
            // Zero is accepted and yields no generated lines, which leaves the header and, with
            // --real, the real images.
            if (!fxtool::parse_u64(v, 0, kMaxFingers, fingers))
                return fxtool::refuse(kTool, given, "wants a whole number 0.." + std::to_string(kMaxFingers));
        } else if (a == "--impressions") {
            if (!fxtool::parse_u64(v, 0, kMaxImpressions, impressions))
                return fxtool::refuse(kTool, given, "wants a whole number 0.." + std::to_string(kMaxImpressions));
        } else {
            real_dir = v;
#ifdef FX_HAVE_PNG
            // The error_code overload makes a failed lookup return false instead of throwing.
            std::error_code ec;
            if (!std::filesystem::is_directory(real_dir, ec)) return fxtool::refuse(kTool, given, "no such folder");
            if (!any_real_image(real_dir))
                return fxtool::refuse(kTool, given, "no image DB?_B/1??_?.png in it can be read");
#else
            return fxtool::refuse(kTool, given, "built without libpng");
#endif
        }
    }
    std::printf("source,finger,impression,rows,cols,dpi");
    // Uses the same constant as the array in emit, so the header has as many feature columns as
    // each line.
    for (int i = 0; i < qv::kScoreFeatures; ++i) std::printf(",f%d", i);
    std::printf("\n");
    generated(fingers, impressions);
#ifdef FX_HAVE_PNG
    if (!real_dir.empty()) real(real_dir);
#endif
    return 0;
}
