/*
 * Closes a loop around FineTune for the tests and supplies its settings, sensor sizes and finger
 * images. A Rig holds the DAC word and two gain words. Each frame is rendered from them, scored
 * for finger blocks and handed to FineTune, which may rewrite them, so one step shapes the next
 * picture. The tuner's own counters and levels are globals, so a new Rig does not reset them.
 */
#include "finetune_rig.h"

#include "finger/impression.h"
#include "finger/master.h"

namespace ftrig {

// The parts fill A0..A42, A43..A72, A73..A96 and A97..A126 (43 + 30 + 24 + 30 = 127). The loop
// bounds repeat the array lengths and must change with them.
std::vector<int> builtin_settings() {
    std::vector<int> a(127, 0);
    const int head[] = {128, 128, 374, 0x2712, 100, 180, 3,   230, 220, 250, 180, 220, 200, 254, 150,
                        250, 50,  200, 50,     200, 100, 180, 10,  10,  15,  20,  1,   10,  3,   20,
                        97,  80,  99,  90,     75,  15,  0,   254, 25,  4,   5,   15,  30};
    for (int i = 0; i < 43; ++i) a[i] = head[i];
    const unsigned table[30] = {0x7737, 0x7637, 0x6637, 0x6537, 0x5537, 0x5437, 0x4437, 0x4436, 0x4336, 0x3336,
                                0x3335, 0x3236, 0x3235, 0x2236, 0x2235, 0x2226, 0x2225, 0x2224, 0x2223, 0x1226,
                                0x1225, 0x1224, 0x1223, 0x1214, 0x1213, 0x1212, 0x1204, 0x1211, 0x1202, 0x1201};
    for (int i = 0; i < 30; ++i) a[43 + i] = static_cast<int>(table[i]);
    const int tail[] = {1, 180, 40, 29, 0, 120, 3, 1, 0, 1, 5, 20, 0, 0, 0, 2, 0, 0, 0, 0, 50, 178, 50, 178};
    for (int i = 0; i < 24; ++i) a[73 + i] = tail[i];
    for (int i = 97; i < 127; ++i) a[i] = 255;
    return a;
}

const std::vector<Geometry>& geometries() {
    static const std::vector<Geometry> g = {
        {128, 109, FINETUNE_DC_MODE_DIFFERENCE}, {123, 107, FINETUNE_DC_MODE_LOW_BYTE},
        {104, 100, FINETUNE_DC_MODE_LOW_BYTE},   {80, 194, FINETUNE_DC_MODE_LOW_BYTE},
        {160, 160, FINETUNE_DC_MODE_LOW_BYTE},   {132, 114, FINETUNE_DC_MODE_LOW_BYTE},
        {88, 112, FINETUNE_DC_MODE_LOW_BYTE},    {64, 176, FINETUNE_DC_MODE_LOW_BYTE},
        {64, 100, FINETUNE_DC_MODE_LOW_BYTE}};
    return g;
}

std::vector<std::uint8_t> finger_image(std::uint64_t finger_id, std::uint64_t impression, int w, int h) {
    fxfinger::MasterParams mp;
    mp.finger_id = finger_id;
    static std::optional<fxfinger::Master> master;
    static std::uint64_t master_id = ~0ull;
    // Just the last master is kept, so alternating between two fingers rebuilds it on each call. A
    // refused master stays empty and is tried again next time.
    if (!master || master_id != finger_id) {
        master = fxfinger::make_master(mp);
        master_id = finger_id;
    }
    if (!master) return {};
    fxfinger::ImpressionParams ip = fxfinger::random_impression_params(*master, impression, w, h);
    ip.centre_x = master->width / 2.0;
    ip.centre_y = master->height / 2.0;
    auto imp = fxfinger::make_impression(*master, impression, ip);
    if (!imp) return {};
    return imp->image.pixels;
}

Rig::Rig(const Geometry& g, std::uint64_t seed) : geo(g), seed_(seed) {
    params.dc_mode = g.dc_mode;
    set_dc(128);
    set_level(13);
}

void Rig::set_dc(unsigned dc) {
    // The difference mode carries 255 - dc in the low byte of both halves: DC 200 gives
    // 0xFF37FF37. The other mode keeps 0x5A above the DC byte, so 128 gives 0x5A80. Keep dc within
    // 0..255, or it spills into the other bits.
    dac = geo.dc_mode == FINETUNE_DC_MODE_DIFFERENCE ? 0xFF00FFFFu - dc + ((255u - dc) << 16) : (0x5A00u | dc);
}

void Rig::set_level(unsigned level) { SetGain(level, &ag20, &ag2c); }

void Rig::press(const std::vector<std::uint8_t>& image, int dx, int dy, int pressure_pct) {
    finger_ = fxsim::finger_from_image(image.data(), geo.w, geo.h, geo.w, geo.h, dx, dy, pressure_pct);
}

Rig::Step Rig::frame(int img_Mode) {
    last_frame.assign(static_cast<std::size_t>(geo.w) * static_cast<std::size_t>(geo.h), 0);
    fxsim::ResponseInput in;
    in.dac_word = dac;
    in.gain_code = fxsim::response_gain_code(ag20, ag2c);
    // The first seed stays fixed while the second advances with each frame, so equal seeds and
    // steps replay the same sequence.
    fxsim::render_response(params, in, finger_ ? &*finger_ : nullptr, geo.w, geo.h, seed_, seed_ + ++frames_,
                           last_frame.data());
    int fft[10] = {};
    FingerBLKTest(last_frame.data(), geo.w, geo.h, fft, img_Mode == 1 ? gExpSizeAdapter : 0);
    sSizeInfo size = {geo.w, geo.h, 0, 0, 0, 0};
    Step s{};
    s.check_image_state = 0;
    // The three register words go in by address; what the tuner writes there is what the next
    // frame is rendered from.
    s.result = FineTune(last_frame.data(), size, &dac, &ag20, &ag2c, fft, geo.dc_mode, 24680, img_Mode, &s.finger_up,
                        &s.check_image_state, nullptr);
    return s;
}

}  // namespace ftrig
