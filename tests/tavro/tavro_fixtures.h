// Keypoint templates for the tests: hand-made keypoint sets, and templates
// extracted from generated fingers the way the library's extractor does it
// (normalise to mean 128 and deviation 100, detect, describe, encode).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bal_normalize.h"
#include "impression.h"
#include "master.h"
#include "qv_tavro.h"
#include "tavro_internal.h"

namespace tavrotest {

struct Image {
    uint32_t rows = 0, cols = 0;
    std::vector<uint8_t> px;
    uint8_t at(uint32_t r, uint32_t c) const { return px[std::size_t(r) * cols + c]; }
};

inline std::vector<uint8_t> encode(const std::vector<tavro_keypoint_t>& kps, uint16_t width, uint16_t height,
                                   int32_t q = 7) {
    tavro_template_t t{width, height, const_cast<tavro_keypoint_t*>(kps.data()), int32_t(kps.size())};
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(tavro_encode_data_q(&t, q, QV_TAVRO_DESCRIPTOR_THRESHOLD, &buf, &size), 0u);
    std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    return out;
}

// n keypoints on a lattice inside a width x height frame, each with its own
// descriptor (the keypoint's index spelled out in bits), so every nearest
// neighbour of a template against itself is itself.
inline std::vector<tavro_keypoint_t> lattice(int n, uint16_t width, uint16_t height) {
    std::vector<tavro_keypoint_t> kps(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        tavro_keypoint_t& k = kps[std::size_t(i)];
        k = tavro_keypoint_t{};
        k.x = uint16_t(5 + (i * 37) % (width - 10));
        k.y = uint16_t(5 + (i * 53) % (height - 10));
        k.angle = uint8_t(i * 29);
        k.strength = uint8_t(i);
        const uint32_t code = uint32_t(i + 1) * 2654435761u;
        for (int v = 0; v < 128; ++v) k.descriptor[v] = (code >> (v % 32)) & 1 ? 200 : 10;
    }
    return kps;
}

inline Image normalised(const Image& in) {
    Image out = in;
    bal_normalize_image_simple(in.px.data(), int32_t(in.rows), int32_t(in.cols), 128, 100, out.px.data());
    return out;
}

inline std::vector<tavro_keypoint_t> keypoints_of(const Image& normal, uint32_t segmented = 0) {
    tavro_corner_t* corners = nullptr;
    int32_t n = 0;
    EXPECT_EQ(tavro_detect_corners(normal.px.data(), normal.rows, normal.cols, segmented, &corners, &n), 0u);
    std::vector<tavro_keypoint_t> kps(std::size_t(n > 0 ? n : 0));
    EXPECT_EQ(tavro_calculate_descriptors_checked(normal.px.data(), int32_t(normal.rows), int32_t(normal.cols), corners,
                                                  uint32_t(n), kps.data()),
              0u);
    std::free(corners);
    return kps;
}

// The extractor's road from an image to a template.
inline std::vector<uint8_t> extract(const Image& img, uint32_t segmented = 0) {
    const Image normal = normalised(img);
    return encode(keypoints_of(normal, segmented), uint16_t(img.cols), uint16_t(img.rows));
}

inline fxfinger::Master master(uint64_t id) {
    fxfinger::MasterParams p;
    p.finger_id = id;
    return *fxfinger::make_master(p);
}

inline fxfinger::ImpressionParams press(const fxfinger::Master& m, int size, double dx, double dy, double rotation,
                                        double distortion = 0.0, double noise = 4.0) {
    fxfinger::ImpressionParams p;
    p.width = size;
    p.height = size;
    p.centre_x = m.outline.cx + dx;
    p.centre_y = m.outline.cy + dy;
    p.rotation = rotation;
    p.distortion_px = distortion;
    p.noise_grey = noise;
    return p;
}

inline Image image_of(const fxfinger::Impression& im) {
    Image out;
    out.rows = uint32_t(im.image.height);
    out.cols = uint32_t(im.image.width);
    out.px = im.image.pixels;
    return out;
}

struct Match {
    uint32_t rc = 0;
    uint16_t score = 0;
    uint8_t count = 0;
    qv_tavro_alignment_t alignment{};
};

inline Match match(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t flags = 0,
                   qv_tavro_alignment_t seed = {}) {
    Match m;
    m.alignment = seed;
    uint16_t* scores = nullptr;
    m.rc = qv_tavro_matcher(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()), &scores, &m.count, &m.alignment,
                            flags);
    if (scores) m.score = scores[0];
    std::free(scores);
    return m;
}

}  // namespace tavrotest

namespace tavrotest {

// The picture turned a quarter turn (x towards y): pixel (x, y) moves to
// (rows - 1 - y, x), and every direction gains 64.
inline Image quarter_turn(const Image& in) {
    Image out;
    out.rows = in.cols;
    out.cols = in.rows;
    out.px.resize(in.px.size());
    for (uint32_t y = 0; y < in.rows; ++y)
        for (uint32_t x = 0; x < in.cols; ++x) out.px[std::size_t(x) * out.cols + (in.rows - 1 - y)] = in.at(y, x);
    return out;
}

inline tavro_corner_t quarter_turn(const tavro_corner_t& c, uint32_t rows) {
    return tavro_corner_t{uint16_t(rows - 1 - c.y), c.x, uint8_t(c.angle + 64), c.strength};
}

inline Image finger_image(uint64_t id, int size, double rotation = 0.0) {
    const auto m = master(id);
    return image_of(*fxfinger::make_impression(m, 1, press(m, size, 0, 0, rotation, 0.0, 4.0)));
}

}  // namespace tavrotest
