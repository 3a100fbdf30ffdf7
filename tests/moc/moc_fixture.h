// Hand-built compact cards and minutiae sets for the match-on-card tests.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qv_moc.h"

namespace moc_test {

// The encoders below store x and y as single bytes without a range check, so a test must keep them
// within 0 to 255. The angle wraps when it is encoded.
struct Minutia {
    int x, y;      // card units
    int angle;     // 1/256 turn
    uint8_t prop;  // quality nibble, wavelength nibble
};

// Appends tag, length and value to out. A tag above 0xFF takes two bytes, and the length takes the
// shortest form that holds it, so 300 bytes under 0x7F2E start 7F 2E 82 01 2C. The two-byte length
// limits a value to 65,535 bytes.
inline void put_tlv(std::vector<uint8_t>& out, uint16_t tag, const std::vector<uint8_t>& value) {
    if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag));
    const size_t n = value.size();
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), value.begin(), value.end());
}

inline std::vector<uint8_t> minutiae_bytes(const std::vector<Minutia>& ms) {
    std::vector<uint8_t> v;
    for (const auto& m : ms) {
        v.push_back(static_cast<uint8_t>(m.x));
        v.push_back(static_cast<uint8_t>(m.y));
        // Rounds the angle to the nearest of 64 steps of 4 units and sets the fixed bit 0x40 above
        // it. The mask wraps the top step round: 254 gives 256 >> 2 = 64, stored as 0.
        v.push_back(static_cast<uint8_t>(0x40 | (((m.angle + 2) >> 2) & 0x3F)));
    }
    return v;
}

inline std::vector<uint8_t> proprietary_bytes(const std::vector<Minutia>& ms) {
    // Four lead bytes, then one prop byte per minutia in the order of minutiae_bytes, so ten
    // minutiae give 14 bytes.
    std::vector<uint8_t> v = {0x98, 0xEC, 0x15, 0xE1};
    for (const auto& m : ms) v.push_back(m.prop);
    return v;
}

// 0x7F2E { 0x81 minutiae [, 0x82 proprietary] }, or with raw element values.
inline std::vector<uint8_t> card_from(const std::vector<uint8_t>& minutiae, const std::vector<uint8_t>* prop,
                                      uint16_t minutiae_tag = 0x81) {
    std::vector<uint8_t> inner;
    put_tlv(inner, minutiae_tag, minutiae);
    if (prop) put_tlv(inner, 0x82, *prop);
    std::vector<uint8_t> card;
    put_tlv(card, 0x7F2E, inner);
    return card;
}

inline std::vector<uint8_t> card(const std::vector<Minutia>& ms, bool with_prop = false) {
    const auto p = proprietary_bytes(ms);
    return card_from(minutiae_bytes(ms), with_prop ? &p : nullptr);
}

// A finger-like set: n minutiae in an ellipse, at least min_gap apart, with
// angles on the card's 4-unit grid.
inline std::vector<Minutia> finger(uint32_t seed, int n, int min_gap = 9) {
    std::mt19937 rng(seed);
    std::vector<Minutia> ms;
    int tries = 0;
    // The draws stop after 100,000 tries, so a large n or min_gap can return fewer than n
    // minutiae.
    while (static_cast<int>(ms.size()) < n && tries++ < 100000) {
        const int x = 60 + static_cast<int>(rng() % 140);
        const int y = 40 + static_cast<int>(rng() % 180);
        const double ex = (x - 130) / 70.0, ey = (y - 130) / 90.0;
        if (ex * ex + ey * ey > 1.0) continue;
        bool close = false;
        for (const auto& m : ms)
            if ((m.x - x) * (m.x - x) + (m.y - y) * (m.y - y) < min_gap * min_gap) close = true;
        if (close) continue;
        // The braces evaluate from left to right, so the angle is drawn before prop and a seed
        // gives the same set on every run.
        ms.push_back({x, y, static_cast<int>(rng() % 64) * 4, static_cast<uint8_t>(0xA0 | (rng() % 3 + 6))});
    }
    return ms;
}

// The same minutiae turned by rot (1/256 turn, card convention: y grows
// downwards and angles turn counter-clockwise) about (cx, cy), then shifted.
inline std::vector<Minutia> moved(const std::vector<Minutia>& ms, int rot, int dx, int dy, int cx = 130, int cy = 130) {
    const double t = rot * 2.0 * M_PI / 256.0;
    std::vector<Minutia> out;
    for (const auto& m : ms) {
        const double x = m.x - cx, y = m.y - cy;
        // With y pointing down, a positive rot lifts a point that lies right of the centre: at rot
        // 64, (140, 130) goes to (130, 120) before the shift, and its angle grows by 64.
        const int nx = static_cast<int>(std::lround(cx + x * std::cos(t) + y * std::sin(t))) + dx;
        const int ny = static_cast<int>(std::lround(cy - x * std::sin(t) + y * std::cos(t))) + dy;
        // Points pushed off the card are dropped, as their coordinates would not fit a byte, so
        // the result can be shorter than ms and its indices need not line up with it.
        if (nx < 0 || nx > 255 || ny < 0 || ny > 255) continue;
        out.push_back({nx, ny, (m.angle + rot) & 255, m.prop});
    }
    return out;
}

// Enrols a card into an in-memory store; returns the code.
inline uint32_t enrol(const std::vector<uint8_t>& c, qv_moc_persistent_mem_t& st) {
    std::vector<uint8_t> work(QV_MOC_WORK_SIZE);
    uint16_t written = 0;
    return qv_moc_enroll(work.data(), static_cast<uint16_t>(work.size()), c.data(), static_cast<uint32_t>(c.size()),
                         st.bytes, QV_MOC_STORE_SIZE, &written, write_persistent_mem);
}

// Asks for neither a decision nor an alignment; an error code from the matcher comes back as
// 0xFFFF.
inline uint16_t match_score(const std::vector<uint8_t>& enrolled, const std::vector<uint8_t>& probe,
                            uint8_t flags = 0) {
    uint16_t score = 0xFFFF;
    const uint32_t rc =
        linked_cluster_match_iso_compact_card(enrolled.data(), static_cast<uint32_t>(enrolled.size()), probe.data(),
                                              static_cast<uint32_t>(probe.size()), &score, 0, nullptr, nullptr, flags);
    return rc == 0 ? score : 0xFFFF;
}

}  // namespace moc_test
