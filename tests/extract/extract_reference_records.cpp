// Writes the ISO and ANSI records that extraction makes of generated fingers,
// each beside a text file with the container values they were made from, for
// the independent reader in tests/tools. Usage: extract_reference_records
// <folder> <sets>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "extract_truth.h"

namespace {

// Lines come out in a fixed order: header values, then minutiae, and for ISO also cores, deltas,
// zonal quality and the two block fields. The int() casts keep byte-sized values readable as
// numbers, since a stream prints a uint8_t as a character.
void describe(std::ofstream& t, const qv_template_container_t& c, bool iso) {
    const qv_minutiastruct_t& ms = c.minutiae;
    t << "cols " << ms.cols << "\nrows " << ms.rows << "\nproduct " << ms.product_id << "\nposition "
      << int(ms.finger_position) << "\nimpression " << int(ms.impression_type) << "\nfquality "
      << int(ms.finger_quality) << "\n";
    for (int i = 0; i < ms.count; ++i) {
        const qv_minutia_t& m = ms.minutiae[i];
        t << "m " << m.col << " " << m.row << " " << int(m.type) << " " << int(m.angle) << " " << int(m.quality)
          << "\n";
    }
    // main requests no extended fields in the ANSI runs, so their text ends after the minutiae.
    if (!iso) return;
    // The three angles are written even when the valid flag is 0, so a reader has to look at that
    // flag first.
    for (int kind = 0; kind < 2; ++kind) {
        const qv_ref_points_t& p = kind == 0 ? c.cores : c.deltas;
        for (uint32_t i = 0; i < p.count; ++i) {
            const qv_ref_point_t& q = p.points[i];
            t << (kind == 0 ? "core " : "delta ") << q.col << " " << q.row << " " << (q.angle_valid ? 1 : 0) << " "
              << int(q.angle[0]) << " " << int(q.angle[1]) << " " << int(q.angle[2]) << "\n";
        }
    }
    const bal_quality_field_t& z = c.zonal_quality;
    t << "zq " << int(z.cell_width) << " " << int(z.cell_height) << " 2 " << int(z.cell_rows) << " "
      << int(z.cell_cols);
    // The number of values is not written; it is rows x columns, taken from the two numbers just
    // before them.
    for (int i = 0; i < z.cell_rows * z.cell_cols; ++i) t << " " << int(z.values[i]);
    t << "\n";
    for (int k = 0; k < 2; ++k) {
        const qv_block_field_t& f = k == 0 ? c.orientation : c.frequency;
        t << (k == 0 ? "orient " : "freq ") << int(f.block_size) << " " << f.col_offset << " " << f.row_offset << " "
          << int(f.rows) << " " << int(f.cols);
        for (int i = 0; i < f.rows * f.cols; ++i) t << " " << int(f.values[i]);
        t << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string dir = argv[1];
    const int sets = std::atoi(argv[2]);
    // The index e picks both the name and the request: 0 and 1 are ISO, 2 and 3 are ANSI, and odd
    // values ask for the new editions. The order here must match that, so e = 3 is "ansi2009" with
    // QV_TC_NEW_EDITIONS as its one flag.
    const char* names[4] = {"iso2005", "iso2011", "ansi2004", "ansi2009"};
    const uint16_t extended = QV_TC_CORES | QV_TC_DELTAS | QV_TC_ZONAL_QUALITY | QV_TC_ORIENTATION | QV_TC_FREQUENCY;
    for (int s = 0; s < sets; ++s) {
        // Sizes that are and are not whole blocks.
        const int size = s % 2 ? 160 : 150;
        auto p = xtest::press(3000 + uint64_t(s), 1, size, 6);
        if (!p) return 1;
        for (int e = 0; e < 4; ++e) {
            const bool iso = e < 2;
            const uint16_t flags = uint16_t((iso ? extended : 0) | ((e % 2) ? QV_TC_NEW_EDITIONS : 0));
            // The extraction takes a writable buffer, so both calls get a fresh copy of the same
            // pixels. QV_TC_OWNS_PIXELS is not among the flags, which leaves the vectors as
            // owners.
            std::vector<uint8_t> a(p->imp.image.pixels), b(p->imp.image.pixels);
            uint8_t* box = nullptr;
            uint32_t box_len = 0;
            if (bal_extract_template(a.data(), uint16_t(size), uint16_t(size), uint8_t(1 + s % 10), 0, 0, 0, 80, 2,
                                     flags, BAL_TEMPLATE_CONTAINER, &box, &box_len) != 0)
                return 1;
            uint8_t* rec = nullptr;
            uint32_t len = 0;
            // The arguments must equal those of the container call except for the format, or the
            // text would describe a different template from the record.
            if (bal_extract_template(b.data(), uint16_t(size), uint16_t(size), uint8_t(1 + s % 10), 0, 0, 0, 80, 2,
                                     flags, iso ? BAL_TEMPLATE_ISO : BAL_TEMPLATE_ANSI, &rec, &len) != 0)
                return 1;
            const std::string base = dir + "/" + names[e] + "_" + std::to_string(s);
            std::ofstream t(base + ".txt");
            t << "edition " << names[e] << "\n";
            describe(t, *reinterpret_cast<qv_template_container_t*>(box), iso);
            std::ofstream(base + ".bin", std::ios::binary).write(reinterpret_cast<const char*>(rec), len);
            // The two results have different release functions, and the container must live until
            // describe has read it.
            qv_template_container_free(reinterpret_cast<qv_template_container_t*>(box));
            bal_free_template(rec);
        }
    }
    return 0;
}
