// adapter_unpack_seeds OUTDIR: enrols a generated finger at 160 x 160 and at
// 96 x 96 through the adapter and writes each packed template as a seed of
// the unpack fuzz target (packed_160, packed_96).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_settings.h"
#include "generated_press.h"
#include "tarnexsession.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: adapter_unpack_seeds OUTDIR\n");
        return 2;
    }
    for (int size : {160, 96}) {
        fpeval::init_adapter(size, size);
        int percent = 0;
        for (int k = 0; k < 8 && percent < 100; ++k) {
            std::vector<uint8_t> f = fpeval::press(3, 100 + uint64_t(k), size, size);
            int area = 0;
            TXALGADPATER_Enroll(f.data(), int(f.size()), nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr);
        }
        std::vector<uint8_t> packed(fpeval::kPackedBytes);
        if (TXALGADPATER_FinishEnroll(packed.data(), int(packed.size()), 0) != 0) {
            std::fprintf(stderr, "adapter_unpack_seeds: the %dx%d enrolment did not finish\n", size, size);
            return 1;
        }
        const uint32_t n = uint32_t(packed[0]) << 24 | uint32_t(packed[1]) << 16 | uint32_t(packed[2]) << 8 | packed[3];
        const std::string path = std::string(argv[1]) + "/packed_" + std::to_string(size);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(packed.data(), 1, n + 8, f) != n + 8 || std::fclose(f) != 0) {
            std::fprintf(stderr, "adapter_unpack_seeds: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        std::printf("%s: %u bytes, progress %d %%\n", path.c_str(), unsigned(n + 8), percent);
    }
    return 0;
}
