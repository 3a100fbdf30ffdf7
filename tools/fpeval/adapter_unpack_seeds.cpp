// adapter_unpack_seeds 160|96 OUTDIR: enrols a generated finger through the adapter
// at 160 x 160 or 96 x 96 (square_m or square_xs algorithms, one geometry
// per process: the first Init fixes the algorithm instances) and writes the
// packed template as a seed of the unpack fuzz target.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_settings.h"
#include "generated_press.h"
#include "tarnexsession.h"

int main(int argc, char** argv) {
    const int size = argc == 3 ? std::atoi(argv[1]) : 0;
    if (size != 160 && size != 96) {
        std::fprintf(stderr, "usage: adapter_unpack_seeds 160|96 OUTDIR\n");
        return 2;
    }
    int out = -1, err = -1;
    if (!fpeval::set_library_log_aside(out, err)) return 1;
    std::FILE* o = fdopen(out, "w");
    std::FILE* e = fdopen(err, "w");
    if (!o || !e) return 1;
    fpeval::AdapterSettings s;
    s.algi_num = s.algi_fast_num = size == 160 ? 1 : 3;
    fpeval::init_adapter(size, size, s);
    int percent = 0;
    for (int k = 0; k < 8 && percent < 100; ++k) {
        std::vector<uint8_t> f = fpeval::press(3, 100 + uint64_t(k), size, size);
        int area = 0;
        TXALGADPATER_Enroll(f.data(), int(f.size()), nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr);
    }
    std::vector<uint8_t> packed(fpeval::kPackedBytes);
    if (TXALGADPATER_FinishEnroll(packed.data(), int(packed.size()), 0) != 0) {
        std::fprintf(e, "adapter_unpack_seeds: the %dx%d enrolment did not finish\n", size, size);
        return 1;
    }
    const uint32_t n = uint32_t(packed[0]) << 24 | uint32_t(packed[1]) << 16 | uint32_t(packed[2]) << 8 | packed[3];
    const std::string path = std::string(argv[2]) + "/packed_" + std::to_string(size);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(packed.data(), 1, n + 8, f) != n + 8 || std::fclose(f) != 0) {
        std::fprintf(e, "adapter_unpack_seeds: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(o, "%s: %u bytes, progress %d %%\n", path.c_str(), unsigned(n + 8), percent);
    std::fclose(o);
    return 0;
}
