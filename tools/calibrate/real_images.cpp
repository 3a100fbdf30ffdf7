// Crops of the real prints at a sensor window.
#include "calibrate.h"

namespace calibrate {

std::vector<RealPrint> real_prints([[maybe_unused]] const std::string& dir, int first, int last, int cols, int rows) {
    std::vector<RealPrint> out;
    struct Set {
        const char* name;
        int dpi;
    };
    [[maybe_unused]] const Set sets[] = {{"DB1_B", 500}, {"DB2_B", 500}, {"DB3_B", 512}, {"DB4_B", 500}};
    for (uint64_t si = 0; si < 4; ++si)
        for (int finger = first; finger <= last; ++finger)
            for (int k = 1; k <= 8; ++k) {
                Grey g;
#ifdef FX_HAVE_PNG
                if (read_png(dir + "/" + sets[si].name + "/" + std::to_string(finger) + "_" + std::to_string(k) + ".png", g))
                    g.dpi = sets[si].dpi;
#endif
                out.push_back({1000000 + si * 1000 + uint64_t(finger), centre_crop(g, cols, rows)});
            }
    return out;
}

// Crops of fingers first..last of three real sets at several positions around
// the centre, each crop one more print of its finger: a small window sees
// several parts of a press, and real impostor trials are few. A finger's prints
// run position by position, so that an enrolled window holds different
// impressions. Counts the images read.
[[maybe_unused]] std::vector<RealPrint> real_crops([[maybe_unused]] const std::string& dir, uint64_t base,
                                                   [[maybe_unused]] const RealSet (&sets)[3], int first, int last,
                                                   int cols, int rows, [[maybe_unused]] size_t& read) {
    std::vector<RealPrint> out;
    const int positions = 5;
    static const int kAt[5][2] = {{0, 0}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
    for (uint64_t si = 0; si < 3; ++si)
        for (int finger = first; finger <= last; ++finger) {
            std::vector<Grey> images(8);
            for (int k = 1; k <= 8; ++k) {
#ifdef FX_HAVE_PNG
                Grey& g = images[size_t(k - 1)];
                if (read_png(dir + "/" + sets[si].name + "/" + std::to_string(finger) + "_" + std::to_string(k) + ".png", g)) {
                    g.dpi = sets[si].dpi;
                    ++read;
                } else {
                    g = Grey{};
                }
#endif
            }
            for (int at = 0; at < positions; ++at)
                for (const Grey& g : images) {
                    const int qx = std::min(40, std::max(0, g.cols - cols) / 4), qy = std::min(40, std::max(0, g.rows - rows) / 4);
                    out.push_back({base + si * 1000 + uint64_t(finger), crop_at(g, cols, rows, kAt[at][0] * qx, kAt[at][1] * qy)});
                }
        }
    return out;
}

}  // namespace calibrate
