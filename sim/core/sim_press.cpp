/*
 * Decides what touches the simulated sensor at each scan. The script functions install a
 * before_scan callback that turns the current impression into a response finger, then derives the
 * coverage maps from its contact, so the finger must be set first. Scripts advance either by scan
 * count or by entries into partial reads. Both use the one callback slot, so installing a script
 * replaces the previous one, and release() empties it. The register faults work separately through
 * the sensor's read hook.
 */
#include "sim_press.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "finger/impression.h"
#include "finger/master.h"
#include "fxsim.h"

namespace fxsim {

namespace {

constexpr int kStatRecords = 8, kStatWords = 5;

// Coverage maps: the sensor as an 8 x 8 grid, a bit per cell touched over
// at least half its area.
void coverage_from_contact(const std::vector<std::uint8_t>& contact, int w, int h, std::uint32_t& a, std::uint32_t& b) {
    // Cells 0..31 go to a and 32..63 to b, lowest bit first: row 4, column 5 is cell 37, bit 5 of
    // b. Exactly half covered is enough. An empty contact map counts as no touch and clears both
    // words.
    a = b = 0;
    for (int cell = 0; cell < 64; ++cell) {
        const int r0 = (cell / 8) * h / 8, r1 = (cell / 8 + 1) * h / 8;
        const int c0 = (cell % 8) * w / 8, c1 = (cell % 8 + 1) * w / 8;
        long on = 0, all = 0;
        for (int r = r0; r < r1; ++r)
            for (int c = c0; c < c1; ++c, ++all)
                on += contact.empty() ? 0
                                      : contact[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) +
                                                static_cast<std::size_t>(c)] != 0;
        if (all > 0 && 2 * on >= all) (cell < 32 ? a : b) |= 1u << (cell % 32);
    }
}

}  // namespace

std::vector<std::uint8_t> finger_impression(std::uint64_t finger_id, std::uint64_t impression, int w, int h) {
    fxfinger::MasterParams mp;
    mp.finger_id = finger_id;
    auto master = fxfinger::make_master(mp);
    if (!master) return {};
    fxfinger::ImpressionParams ip = fxfinger::random_impression_params(*master, impression, w, h);
    // The random placement is overridden so that the impression is taken around the middle of the
    // master; the other random parameters stay.
    ip.centre_x = master->width / 2.0;
    ip.centre_y = master->height / 2.0;
    auto imp = fxfinger::make_impression(*master, impression, ip);
    if (!imp) return {};
    return imp->image.pixels;
}

std::vector<std::uint8_t> with_skin_grain(std::vector<std::uint8_t> image, std::uint64_t seed, int amplitude) {
    if (amplitude < 1) return image;
    // An amplitude of 80 gives 161 possible offsets, -80 to 80.
    const std::uint32_t span = 2 * static_cast<std::uint32_t>(amplitude) + 1;
    std::uint32_t x = static_cast<std::uint32_t>(seed * 2654435761u) ^ 0x9E3779B9u;
    for (auto& p : image) {
        // 255 marks pixels outside the print. They are skipped, and grain is clamped to 254 so
        // that no pixel inside can turn into that mark.
        if (p == 255) continue;
        x = x * 1664525u + 1013904223u;
        const int v = p + static_cast<int>((x >> 8) % span) - amplitude;
        p = static_cast<std::uint8_t>(std::clamp(v, 0, 254));
    }
    return image;
}

void press_script(Sensor& s, std::vector<Touch> steps, int block_h, int block_w) {
    auto script = std::make_shared<std::vector<Touch>>(std::move(steps));
    const int first = s.scene().scans();
    Sensor* sensor = &s;
    s.scene().before_scan = [script, first, block_h, block_w, sensor](Scene& sc, int scan) {
        if (script->empty()) return;
        const std::size_t n = static_cast<std::size_t>(scan - first);
        // Past the end the last step holds: with 3 steps, n = 5 shows step 2.
        const Touch& t = (*script)[n < script->size() ? n : script->size() - 1];
        const ChipSpec& chip = sensor->chip();
        const int w = chip.frame_w, h = chip.frame_h;
        // An empty image counts as no finger, just like a null pointer.
        if (t.image && !t.image->empty()) {
            sc.response_finger = finger_from_image(t.image->data(), w, h, w, h, t.dx, t.dy, t.pressure_pct);
            sc.finger = true;
        } else {
            sc.response_finger = {};
            sc.finger = false;
        }
        coverage_from_contact(sc.response_finger.contact, w, h, sc.cov_a, sc.cov_b);
        if (block_h > 0 && block_w > 0) {
            // Every record sums a block of the frame the mode shows now.
            const std::vector<std::uint8_t> f = sc.render();
            long long sum = 0;
            for (std::uint8_t v : f) sum += v;
            const long long mean = f.empty() ? 0 : sum / static_cast<long long>(f.size());
            // Only the first word of each record is filled; the other four stay zero. A mean of
            // 120 over 16 x 8 blocks gives 15360 in all records.
            sc.stats.assign(kStatRecords * kStatWords, 0);
            for (int r = 0; r < kStatRecords; ++r)
                sc.stats[static_cast<std::size_t>(r * kStatWords)] =
                    static_cast<std::uint32_t>(mean * block_h * block_w);
        }
    };
}

void press_series(Sensor& s, std::vector<const std::vector<std::uint8_t>*> presses) {
    if (presses.empty()) return release(s);
    struct State {
        std::vector<const std::vector<std::uint8_t>*> presses;
        int opens = -1;
        int press = -1;
        bool reading = false;  // the previous scan was a partial read
    };
    auto st = std::make_shared<State>();
    st->presses = std::move(presses);
    Sensor* sensor = &s;
    s.scene().before_scan = [st, sensor](Scene& sc, int) {
        // A new open of the device restarts the series at its first press.
        if (sensor->opens() != st->opens) {
            st->opens = sensor->opens();
            st->press = -1;
        }
        const bool partial = sensor->mode_name() == "partial_read_mode";
        // Only the change into partial reads counts as a press. The scans partial, partial, other,
        // partial show presses 0, 0, 0, 1.
        if (partial && !st->reading) ++st->press;
        st->reading = partial;
        // Scans before the first partial read already show press 0.
        const std::size_t k = static_cast<std::size_t>(st->press < 0 ? 0 : st->press);
        const std::vector<std::uint8_t>* image = st->presses[std::min(k, st->presses.size() - 1)];
        const ChipSpec& chip = sensor->chip();
        sc.response_finger =
            finger_from_image(image->data(), chip.frame_w, chip.frame_h, chip.frame_w, chip.frame_h, 0, 0, 100);
        sc.finger = true;
        coverage_from_contact(sc.response_finger.contact, chip.frame_w, chip.frame_h, sc.cov_a, sc.cov_b);
    };
}

void mirror_byte0_to_byte2(Sensor& s, std::uint32_t addr) {
    s.read_hook = [addr](Sensor& sn, std::uint32_t a, std::uint32_t& v) {
        if (a != addr) return false;
        const std::uint32_t w = sn.reg(a);
        // A stored 0x11223344 reads back as 0x11443344; the stored value itself is not changed.
        // The fault replaces any read hook set before.
        v = (w & 0xFF00FFFFu) | ((w & 0xFFu) << 16);
        return true;
    };
}

void ignore_writes(Sensor& s, std::uint32_t addr, std::uint32_t stuck) {
    s.read_hook = [addr, stuck](Sensor&, std::uint32_t a, std::uint32_t& v) {
        if (a != addr) return false;
        v = stuck;
        return true;
    };
}

// Register faults stay in place, as the read hook is not touched here.
void release(Sensor& s) {
    s.scene().before_scan = nullptr;
    s.scene().response_finger = {};
    s.scene().finger = false;
    s.scene().cov_a = s.scene().cov_b = 0;  // the coverage maps follow the contact
}

}  // namespace fxsim
