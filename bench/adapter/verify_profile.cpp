// One identification as the adapter benchmark sets it up, run a given number
// of times, for instruction counts under callgrind
// (--toggle-collect=TXALGADPATER_VerifyExpand). It prints each similarity so
// that two builds can be compared answer for answer.
//
//   bench_verify_profile ALGI SIDE SLOTS IMPOSTOR [REPS]
#include <cstdint>
#include <stdio.h>
#include <stdlib.h>
#include <vector>

#include "adapter_settings.h"
#include "generated_press.h"
#include "tarnexsession.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s ALGI SIDE SLOTS IMPOSTOR [REPS]\n", argv[0]);
        return 2;
    }
    const int algi = atoi(argv[1]), side = atoi(argv[2]), count = atoi(argv[3]);
    const bool impostor = atoi(argv[4]) != 0;
    const int reps = argc > 5 ? atoi(argv[5]) : 1;
    if (algi < 0 || algi > 7 || side < 16 || count < 1 || count > 5 || reps < 1) return 2;
    int out = -1, err = -1;
    if (!fpeval::set_library_log_aside(out, err)) return 1;
    fpeval::AdapterSettings s;
    s.algi_num = s.algi_fast_num = algi;
    fpeval::init_adapter(side, side, s);
    std::vector<uint8_t> packed(fpeval::kPackedBytes);
    for (int slot = 0; slot < 5; ++slot) {
        int percent = 0;
        for (int k = 0; k < 8 && percent < 100; ++k) {
            std::vector<uint8_t> f = fpeval::press(uint64_t(slot + 1), 100 + uint64_t(k), side, side);
            int area = 0;
            TXALGADPATER_Enroll(f.data(), int(f.size()), nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr);
        }
        TXALGADPATER_FinishEnroll(packed.data(), int(packed.size()), slot);
    }
    int index[5] = {0, 1, 2, 3, 4};
    if (count == 1) index[0] = 4;
    const std::vector<uint8_t> probe = fpeval::press(impostor ? 9 : 5, 200, side, side);
    for (int r = 0; r < reps; ++r) {
        std::vector<uint8_t> frame = probe;  // identification alters the frame it is given
        int similarity = 0;
        const int rc = TXALGADPATER_VerifyExpand(index, count, int(frame.size()), frame.data(), &similarity, 0);
        dprintf(out, "rc %d similarity %d\n", rc, similarity);
    }
    for (int slot = 0; slot < 5; ++slot) TXALGADPATER_TemplateDelete(slot);
    return 0;
}
