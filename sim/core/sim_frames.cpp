#include "sim_frames.h"

#include "fxsim.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace fxsim {

namespace {

constexpr std::uint32_t kStatusReg = 0xBFu;
constexpr std::uint32_t kCovMapA = 0xFF080824u, kCovMapB = 0xFF080828u;
constexpr std::uint32_t kStatsPage = 0x00020004u;
constexpr std::uint32_t kStatsScan = 0x03u, kCovScan = 0x01u;  // top byte of the start value

// Band levels of the 64-column chips: the columns are read in four bands of
// 16, and odd columns sit a little above even ones.
constexpr int kBandOffset[4] = {0, 6, -4, 3};
constexpr int kOddOffset = 2;

struct Levels {
    int clear, finger;
};

// High gain is bright without a finger and dark under one; the black and
// white test modes differ by far more than any threshold.
Levels levels(const std::string& mode) {
    if (mode == "finger_detect_mode") return {200, 18};
    if (mode == "test_deadpix_mode1") return {128, 70};
    if (mode == "test_deadpix_mode2") return {70, 55};
    if (mode == "test_deadpix_mode3") return {185, 165};
    return {128, 80};
}

// Bytes the chip clocks out before the data of a burst; a property of the
// chip design that its parameter file's "spiiotrllength" must match.
int chip_lead_bytes(const std::string& chip) { return chip == "sim88112" ? 4 : 8; }

int ridge(int r, int c) { return ((r + (2 * c) / 3) % 8) < 4 ? 0 : 1; }

// Large enough to hold a 16 x 16 window of fringes around its centre, small
// against a finger.
constexpr int kBubbleRadius = 14;

// Hardware block statistics: 8 records of 5 words over bh x bw blocks on a
// 2 x 4 grid spread over the frame (overlapping where the frame is small).
// Word 0 sums the block; words 1..4 sum, from dark to bright, its darkest 2%,
// the next 5%, the 5% below the brightest 2%, and the brightest 2%.
constexpr int kStatRows = 2, kStatCols = 4, kStatWords = 5;

std::vector<std::uint32_t> block_statistics(const std::vector<std::uint8_t>& f, int w, int h, int bh, int bw) {
    bh = std::min(bh, h);
    bw = std::min(bw, w);
    const std::size_t n = static_cast<std::size_t>(bh) * static_cast<std::size_t>(bw);
    const std::size_t c1 = (n + 25) / 50, c2 = (5 * n + 50) / 100;
    std::vector<std::uint32_t> words(static_cast<std::size_t>(kStatRows * kStatCols * kStatWords), 0);
    std::vector<std::uint8_t> block(n);
    for (int k = 0; k < kStatRows * kStatCols; ++k) {
        const int r0 = (k / kStatCols) * (h - bh) / (kStatRows - 1);
        const int c0 = (k % kStatCols) * (w - bw) / (kStatCols - 1);
        std::size_t at = 0;
        for (int r = r0; r < r0 + bh; ++r)
            for (int c = c0; c < c0 + bw; ++c)
                block[at++] =
                    f[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c)];
        std::sort(block.begin(), block.end());
        auto sum = [&](std::size_t from, std::size_t count) {
            std::uint32_t t = 0;
            for (std::size_t i = from; i < from + count && i < n; ++i) t += block[i];
            return t;
        };
        std::uint32_t* rec = &words[static_cast<std::size_t>(k * kStatWords)];
        rec[0] = sum(0, n);
        rec[1] = sum(0, c1);
        rec[2] = sum(c1, c2);
        rec[3] = n >= c1 + c2 ? sum(n - c1 - c2, c2) : 0;
        rec[4] = n >= c1 ? sum(n - c1, c1) : 0;
    }
    return words;
}

}  // namespace

Scene::Scene(Sensor& s, std::uint64_t seed)
    : lead_bytes(chip_lead_bytes(s.chip().name)), s_(s), rng_(seed * 0xD1B54A32D192ED03ull + 7), seed_(seed) {
    const std::size_t n = static_cast<std::size_t>(s.chip().frame_w) * static_cast<std::size_t>(s.chip().frame_h);
    pattern_.resize(n);
    for (auto& p : pattern_)
        p = static_cast<std::int8_t>(
            static_cast<int>((rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull) >> 61) - 3);
}

int Scene::noise() {
    rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((rng_ >> 33) % 5) - 2;
}

std::vector<std::uint8_t> Scene::render() {
    const int w = s_.chip().frame_w, h = s_.chip().frame_h;
    const Levels lv = levels(s_.mode_name());
    std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    if (render_response_frame(f)) return f;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const std::size_t i =
                static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c);
            int v = finger ? lv.finger + 12 * ridge(r, c) : lv.clear;
            v += pattern_[i] + noise();
            if (w == 64 && band_offsets) v += kBandOffset[c / 16] + (c % 2 ? kOddOffset : 0);
            for (const auto& l : bad_rows)
                if (l.index == r) v += l.offset;
            for (const auto& l : bad_cols)
                if (l.index == c) v += l.offset;
            f[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    for (int c : saturated_cols)
        if (c >= 0 && c < w)
            for (int r = 0; r < h; ++r)
                f[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c)] = 255;
    for (const auto& p : stuck)
        if (p.row >= 0 && p.row < h && p.col >= 0 && p.col < w)
            f[static_cast<std::size_t>(p.row) * static_cast<std::size_t>(w) + static_cast<std::size_t>(p.col)] =
                p.value;
    return f;
}

void Scene::on_write(std::uint32_t addr, std::uint32_t value) {
    on_response_write(addr, value);
    if (addr == kStatusReg) {
        scanning_ = false;
        return;
    }
    if (addr == chiptest_clear_reg && value == 0xFEu) {
        s_.set_reg(chiptest_status_reg, s_.reg(chiptest_status_reg) & ~0xFFu);
        return;
    }
    if (addr != start_reg) return;
    const std::uint32_t kind = value >> 24;
    if (before_scan) before_scan(*this, scans_);
    ++scans_by_mode[s_.mode_name() + (kind == kStatsScan ? ":stats" : kind == kCovScan ? ":coverage" : "")];
    // Every scan leaves its pixels in the sensor: a statistics scan too, so a
    // readout without a scan gets them.
    if (kind == kCovScan) {
        s_.set_reg(kCovMapA, cov_a);
        s_.set_reg(kCovMapB, cov_b);
    }
    if (!scan_hook || !scan_hook(held_)) held_ = render();
    if (kind == kStatsScan) {
        const ChipSpec& chip = s_.chip();
        const bool measured = stats.empty() && chip.stat_block_h > 0 && chip.stat_block_w > 0 &&
                              held_.size() == static_cast<std::size_t>(chip.frame_w) * chip.frame_h;
        const std::vector<std::uint32_t> words =
            measured ? block_statistics(held_, chip.frame_w, chip.frame_h, chip.stat_block_h, chip.stat_block_w)
                     : stats;
        held_stats_.resize(words.size() * 4);
        if (!words.empty()) std::memcpy(held_stats_.data(), words.data(), held_stats_.size());
    }
    ++scans_;
    scanning_ = true;
    ready_at_ = s_.now_us() + ready_after_us;
}

void Scene::on_page(std::uint32_t) { offset_ = 0; }

bool Scene::on_read(std::uint32_t addr, std::uint32_t& value) {
    if (addr != kStatusReg) return false;
    value = (scanning_ && !never_ready && s_.now_us() >= ready_at_) ? 1u : 0u;
    return true;
}

void Scene::on_burst(std::uint8_t* rx, std::size_t n) {
    const bool statistics = s_.page() == kStatsPage;
    const std::size_t lead = statistics ? 3 : static_cast<std::size_t>(std::max(lead_bytes, 0));
    const std::vector<std::uint8_t>& src = statistics ? held_stats_ : held_;
    for (std::size_t i = 0; i < n; ++i) {
        if (i < lead) {
            rx[i] = lead_marker(i);
            continue;
        }
        const std::size_t at = offset_ + i - lead;
        rx[i] = at < src.size() ? src[at] : 0;
    }
    if (n > lead) offset_ += n - lead;
}

const std::vector<std::string>& scene_fault_names() {
    static const std::vector<std::string> names = {"stuck-pixels", "bad-line", "finger", "never-ready", "bubble"};
    return names;
}

bool apply_scene_fault(const std::string& name, Scene& scene) {
    if (name == "stuck-pixels") {
        for (int i = 0; i < 12; ++i) scene.stuck.push_back({10 + 7 * i, 6 + 5 * i, 0});
    } else if (name == "bad-line") {
        scene.bad_rows.push_back({40, 60});
    } else if (name == "finger") {
        scene.finger = true;
    } else if (name == "never-ready") {
        scene.never_ready = true;
    } else if (name == "bubble") {
        scene.bubble.radius = kBubbleRadius;
    } else {
        return false;
    }
    return true;
}

void Scene::on_reset() {
    scanning_ = false;
    offset_ = 0;
}

}  // namespace fxsim
