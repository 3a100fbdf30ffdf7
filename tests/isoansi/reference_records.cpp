// Writes records of every edition for random minutiae sets, each beside a
// text file with the values they were made from, for the independent reader
// in tests/tools to compare. Usage: reference_records <folder> <sets>
#include "qv_iso_extended_data.h"
#include "qv_minutiae_record.h"
#include "records.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace isoansi;

namespace {

// Draws random minutiae sets and writes each in four editions, as a binary record beside a text
// file of its source values. main() picks the writer, and for the two ISO editions iso_blocks()
// then appends points, zonal quality, orientation and frequency to the record while describing
// them in the text. One generator is passed through all the steps, so adding or moving a draw
// changes every value after it.
int u(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// The temporary stream is flushed and closed at the end of the statement.
void write_bin(const std::string& path, const uint8_t* p, uint32_t n) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(p), n);
}

// One-byte fields are cast to int, as a stream would print them as characters.
void describe(std::ofstream& t, const qv_minutiastruct_t& ms) {
    t << "cols " << ms.cols << "\nrows " << ms.rows << "\nproduct " << ms.product_id << "\nposition "
      << int(ms.finger_position) << "\nimpression " << int(ms.impression_type) << "\nfquality "
      << int(ms.finger_quality) << "\n";
    for (int i = 0; i < ms.count; ++i) {
        const qv_minutia_t& m = ms.minutiae[i];
        t << "m " << m.col << " " << m.row << " " << int(m.type) << " " << int(m.angle) << " " << int(m.quality)
          << "\n";
    }
}

qv_ref_points_t random_points(std::mt19937& rng) {
    qv_ref_points_t p{};
    p.count = uint32_t(u(rng, 0, 4));
    for (uint32_t i = 0; i < p.count; ++i)
        p.points[i] = {int16_t(u(rng, 0, 0x3FFF)),
                       int16_t(u(rng, 0, 0x3FFF)),
                       {uint8_t(u(rng, 0, 255)), uint8_t(u(rng, 0, 255)), uint8_t(u(rng, 0, 255))},
                       uint32_t(u(rng, 0, 1))};
    return p;
}

// Angles are written even when the flag before them is 0, so a reader has to check the flag first.
void describe_points(std::ofstream& t, const char* what, const qv_ref_points_t& p) {
    for (uint32_t i = 0; i < p.count; ++i) {
        const qv_ref_point_t& q = p.points[i];
        t << what << " " << q.col << " " << q.row << " " << (q.angle_valid ? 1 : 0) << " " << int(q.angle[0]) << " "
          << int(q.angle[1]) << " " << int(q.angle[2]) << "\n";
    }
}

void describe_field(std::ofstream& t, const char* what, const qv_block_field_t& f) {
    t << what << " " << int(f.block_size) << " " << f.col_offset << " " << f.row_offset << " " << int(f.rows) << " "
      << int(f.cols);
    for (int i = 0; i < f.rows * f.cols; ++i) t << " " << int(f.values[i]);
    t << "\n";
}

// rec is passed by address because each extending call may replace the buffer. Values go to the
// text only after their call has succeeded, and the first failure ends the work.
bool iso_blocks(std::mt19937& rng, uint8_t** rec, std::ofstream& t, const qv_minutiastruct_t& ms) {
    const qv_ref_points_t cores = random_points(rng), deltas = random_points(rng);
    if (qv_iso19794_2_extend_ref_points(rec, &cores, &deltas) != 0) return false;
    describe_points(t, "core", cores);
    describe_points(t, "delta", deltas);
    bal_quality_field_t q{};
    // Cells no smaller than the image needs for at most 255 of them a side.
    q.cell_width = uint8_t(std::max(u(rng, 8, 40), (ms.cols + 254) / 255));
    q.cell_height = uint8_t(std::max(u(rng, 8, 40), (ms.rows + 254) / 255));
    // Rounds up so that a partial cell at the edge counts. With 16383 columns the width is at
    // least 16637 / 255 = 65, which gives 253 cells and fits the byte.
    q.cell_cols = uint8_t((ms.cols + q.cell_width - 1) / q.cell_width);
    q.cell_rows = uint8_t((ms.rows + q.cell_height - 1) / q.cell_height);
    std::vector<uint8_t> qv(size_t(q.cell_rows) * q.cell_cols);
    for (auto& v : qv) v = uint8_t(u(rng, 0, 100));
    // Borrows the vector's storage: q must not be freed, nor qv resized, while q is in use.
    q.values = qv.data();
    // Fewer than 8 bits may store the values more coarsely, while the text keeps them as drawn
    // together with the bit count.
    const uint8_t bits = uint8_t(u(rng, 1, 8));
    if (qv_iso19794_2_extend_zonal_quality(rec, &q, bits) != 0) return false;
    t << "zq " << int(q.cell_width) << " " << int(q.cell_height) << " " << int(bits) << " " << int(q.cell_rows) << " "
      << int(q.cell_cols);
    for (uint8_t v : qv) t << " " << int(v);
    t << "\n";
    std::vector<uint8_t> ov, fv;
    qv_block_field_t o{}, f{};
    o.block_size = f.block_size = uint8_t(u(rng, 4, 16));
    // Either side may be 0, which makes an empty field; both fields share one geometry, so fv can
    // take its size from ov.
    o.rows = f.rows = uint8_t(u(rng, 0, 20));
    o.cols = f.cols = uint8_t(u(rng, 0, 20));
    o.col_offset = f.col_offset = int16_t(u(rng, -20, 300));
    o.row_offset = f.row_offset = int16_t(u(rng, -20, 300));
    ov.resize(size_t(o.rows) * o.cols);
    fv.resize(ov.size());
    for (auto& v : ov) v = uint8_t(u(rng, 0, 255));
    for (auto& v : fv) v = uint8_t(u(rng, 0, 60));
    o.values = ov.data();
    f.values = fv.data();
    if (qv_iso19794_2_extend_orientation_field(rec, &o) != 0 || qv_iso19794_2_extend_frequency_field(rec, &f) != 0)
        return false;
    describe_field(t, "orient", o);
    describe_field(t, "freq", f);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong arguments, 1 a failed library call.
    if (argc != 3) return 2;
    const std::string dir = argv[1];
    const int sets = std::stoi(argv[2]);
    // The fixed seed repeats the same sets on each run with the same standard library;
    // distributions may differ between libraries.
    std::mt19937 rng(19794);
    // The order must match the switch below, and the ISO editions must stay first for the e < 2
    // test.
    const char* names[4] = {"iso2005", "iso2011", "ansi2004", "ansi2009"};
    for (int s = 0; s < sets; ++s) {
        // The first two sets take the extremes: no minutiae, and 255, the most a one-byte count
        // can hold.
        const int n = s == 0 ? 0 : s == 1 ? 255 : u(rng, 1, 80);
        const qv_minutiastruct_t ms = random_minutiae(rng, n);
        for (int e = 0; e < 4; ++e) {
            const std::string base = dir + "/" + names[e] + "_" + std::to_string(s);
            std::ofstream t(base + ".txt");
            t << "edition " << names[e] << "\n";
            describe(t, ms);
            uint8_t* rec = nullptr;
            uint32_t size = 0;
            uint32_t rc = 0;
            switch (e) {
                case 0: rc = qv_minutiastruct_to_iso19794_2_v2(&ms, &rec); break;
                case 1: rc = qv_minutiastruct_to_iso19794_2_v3(&ms, &rec); break;
                case 2: rc = qv_minutiastruct_to_ansi378_v2(&ms, &rec, &size); break;
                default: rc = qv_minutiastruct_to_ansi378_v3(&ms, &rec, &size); break;
            }
            if (rc != 0) return 1;
            if (e < 2) {
                if (!iso_blocks(rng, &rec, t, ms)) return 1;
                // The ISO writers return no size, so it is read from the record, and only after
                // the blocks have made it longer.
                size = qv_iso19794_2_get_length(rec);
            }
            write_bin(base + ".bin", rec, size);
            std::free(rec);
        }
    }
    return 0;
}
