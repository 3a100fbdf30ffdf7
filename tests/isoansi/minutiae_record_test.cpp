/*
 * Writes fingerprint minutiae to records in four editions (ISO 2005 and 2011, ANSI 2004 and 2009),
 * reads them back and compares, then damages records to pin down what readers, validator and
 * converters refuse. A table of writers, readers and sizes drives the tests, which loop over it or
 * pick a row by position. The byte offsets they patch follow the layouts spelled out in golden().
 * A test that changes a record's size also rewrites the big-endian length at byte 8, so that the
 * intended defect is what gets judged. Armed allocation failures are switched off again before the
 * next step that must succeed.
 */
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_fmr.h"
#include "qv_minutiae_record.h"
#include "qv_returncodes.h"
#include "records.h"

#include <functional>
#include <string>

using namespace isoansi;

namespace {

using Writer = std::function<uint32_t(const qv_minutiastruct_t*, uint8_t**)>;
using Reader = uint32_t (*)(const uint8_t*, qv_minutiastruct_t*);

// One row per record edition. The ansi and newer flags together pick the layout: only ansi without
// newer has a two-byte length field, and ansi also means angles are stored in two-degree steps.
struct Edition {
    std::string name;
    Writer write;
    Reader read;
    Reader read_any;  // the version-less reader of the family
    bool ansi;
    bool newer;
    // For iso2005 the 30 is a 24-byte record header, a 4-byte view header and the 2-byte extended
    // data length at the end. A minutia adds 6 bytes, so three of them give 48.
    uint32_t fixed;  // size without minutiae
};

// The ANSI writers take a third argument for the size, which may be null. These wrappers drop it
// so that all four writers share the Writer signature.
uint32_t ansi_v2(const qv_minutiastruct_t* m, uint8_t** r) { return qv_minutiastruct_to_ansi378_v2(m, r, nullptr); }
uint32_t ansi_v3(const qv_minutiastruct_t* m, uint8_t** r) { return qv_minutiastruct_to_ansi378_v3(m, r, nullptr); }

// The order of the rows is part of the contract: tests index them as 0 iso2005, 1 iso2011, 2
// ansi2004 and 3 ansi2009. A new edition belongs at the end, and code that tells editions apart by
// flags or name must then be extended too.
const std::vector<Edition>& editions() {
    // Built once on first use and kept until exit, so references to its rows stay valid for the
    // whole run.
    static const std::vector<Edition> e = {
        {"iso2005", qv_minutiastruct_to_iso19794_2_v2, qv_iso19794_2_v2_to_minutiastruct,
         qv_iso19794_2_to_minutiastruct, false, false, 30},
        {"iso2011", qv_minutiastruct_to_iso19794_2_v3, qv_iso19794_2_v3_to_minutiastruct,
         qv_iso19794_2_to_minutiastruct, false, true, 54},
        {"ansi2004", ansi_v2, qv_ansi378_v2_to_minutiastruct, qv_ansi378_to_minutiastruct, true, false, 32},
        {"ansi2009", ansi_v3, qv_ansi378_v3_to_minutiastruct, qv_ansi378_to_minutiastruct, true, true, 40},
    };
    return e;
}

// Returns the record as a byte vector and frees the writer's buffer. A failed write is reported
// here and yields an empty vector, so callers that index into the result depend on the write
// having worked.
Bytes write(const Edition& e, const qv_minutiastruct_t& ms) {
    uint8_t* rec = nullptr;
    EXPECT_EQ(e.write(&ms, &rec), QVI_OK) << e.name;
    if (rec == nullptr) return {};
    // The writer returns no size through this signature, so it is taken from the record itself:
    // two bytes at offset 8 for ansi2004, four bytes there for the others. The first 10 or 12
    // bytes are copied only to reach that field.
    const uint32_t size = e.ansi && !e.newer ? get_be(Bytes(rec, rec + 10), 8, 2) : get_be(Bytes(rec, rec + 12), 8, 4);
    Bytes b(rec, rec + size);
    std::free(rec);
    return b;
}

// Reads from an exactly sized heap copy.
uint32_t read(Reader reader, const Bytes& b, qv_minutiastruct_t& out) {
    // The reader gets a pointer and no length, so it can find the record's end only through the
    // length field. A copy without slack makes a read beyond the buffer leave the allocation.
    Heap h(b);
    return reader(h.p, &out);
}

// Chosen for the edges of the packed fields: 0x3FFF is the largest column that fits in 14 bits,
// 255 the last angle step, and quality 0 and type 0 both occur. Angle 2 is one that does not
// survive ANSI rounding.
const qv_minutiastruct_t kThree =
    minutiae({{0x0123, 0x0456, 1, 128, 100}, {0x3FFF, 0x0010, 2, 255, 0}, {5, 7, 0, 2, 55}});

// Spells out the expected bytes of kThree with impression type 1, independently of the writers. An
// unknown name falls into the last branch and gives the ansi2009 layout.
Bytes golden(const std::string& name) {
    // Six bytes per minutia: type in the top two bits above a 14-bit column, row, angle, quality.
    // Type 1 at column 0x0123 packs to 0x4123, and type 2 at column 0x3FFF to 0xBFFF.
    const Bytes iso_min = {0x41, 0x23, 0x04, 0x56, 0x80, 0x64, 0xBF, 0xFF, 0x00,
                           0x10, 0xFF, 0x00, 0x00, 0x05, 0x00, 0x07, 0x02, 0x37};
    // Differs from the ISO bytes only in the angles, held in units of two degrees: 128 of 256
    // steps is 180 degrees, stored as 0x5A (90). Likewise 255 becomes 0xB3 (179) and 2 becomes 1.
    const Bytes ansi_min = {0x41, 0x23, 0x04, 0x56, 0x5A, 0x64, 0xBF, 0xFF, 0x00,
                            0x10, 0xB3, 0x00, 0x00, 0x05, 0x00, 0x07, 0x01, 0x37};
    const int v_hi = qv::fmr::kVendorId >> 8, v_lo = qv::fmr::kVendorId & 0xFF;
    Bytes b = {'F', 'M', 'R', 0};
    if (name == "iso2005") {
        // The length 0x30 is 48, the fixed 30 bytes plus three minutiae of 6. This edition has no
        // product id field, so its reader has to supply a default.
        put(b,
            {' ', '2', '0', 0, 0, 0, 0, 0x30, 0, 0, 0x01, 0x00, 0x01, 0x68, 0, 0xC5, 0, 0xC5, 1, 0, 2, 0x01, 0x4D, 3});
        b.insert(b.end(), iso_min.begin(), iso_min.end());
    } else if (name == "iso2011") {
        // Two nested lengths: 0x48 (72) for the whole record, and 0x39 (57) for the
        // representation, which begins at offset 15 and so leaves out the 15-byte general header.
        put(b, {'0', '3', '0', 0, 0, 0, 0, 0x48, 0, 1, 0, 0, 0, 0, 0x39});
        // Offsets that later tests patch: 33 is the quality block count, 34 to 38 the one block,
        // 39 the finger position, 45 the impression type, 50 the minutia field size in its high
        // four bits (0x60 means 6 bytes), 51 the minutia count.
        put(b, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x12, 0x34, 0x56, 0x78, 1,    0x4D, v_hi,
                v_lo, 0,    0,    2,    0,    0,    0xC5, 0,    0xC5, 1, 0x01, 0x00, 0x01, 0x68, 0x60, 3});
        b.insert(b.end(), iso_min.begin(), iso_min.end());
    } else if (name == "ansi2004") {
        // The length takes just two bytes here, 0x0032 (50), so the fields after it start at
        // offset 10 rather than 12. The minutiae begin at offset 30.
        put(b, {' ',  '2',  '0',  0, 0,    0x32, 0x12, 0x34, 0x56, 0x78, 0,    0,    0x01,
                0x00, 0x01, 0x68, 0, 0xC5, 0,    0xC5, 1,    0,    2,    0x01, 0x4D, 3});
        b.insert(b.end(), ansi_min.begin(), ansi_min.end());
    } else {
        // The length 0x3A is 58. Impression type sits at offset 23, finger quality at 24, the low
        // bytes of the two resolutions at 34 and 36, and the minutiae begin at 38.
        put(b, {'0', '3', '0', 0,    0,    0,    0, 0x3A, 0x12, 0x34, 0x56, 0x78, 0, 0,    0, 1,    0,
                2,   0,   1,   0x4D, v_hi, v_lo, 0, 0,    0x01, 0x00, 0x01, 0x68, 0, 0xC5, 0, 0xC5, 3});
        b.insert(b.end(), ansi_min.begin(), ansi_min.end());
    }
    // A zero extended data length closes the record in all four layouts.
    put(b, {0, 0});
    return b;
}

// Takes the struct by value, so the shared kThree is left unchanged.
qv_minutiastruct_t with_impression(qv_minutiastruct_t m, int imp) {
    m.impression_type = uint8_t(imp);
    return m;
}

// Compares a, what was written, with b, what was read. Set ansi when the data passed through an
// ANSI record at least once, which loosens only the angle check. Header fields are left to the
// caller.
void expect_same_minutiae(const qv_minutiastruct_t& a, const qv_minutiastruct_t& b, bool ansi,
                          const std::string& what) {
    // A fatal failure leaves only this helper, and the calling test carries on. It also keeps the
    // loop from comparing entries that one side does not have.
    ASSERT_EQ(a.count, b.count) << what;
    for (int i = 0; i < a.count; ++i) {
        const qv_minutia_t& x = a.minutiae[i];
        const qv_minutia_t& y = b.minutiae[i];
        EXPECT_EQ(x.col, y.col) << what << " #" << i;
        EXPECT_EQ(x.row, y.row) << what << " #" << i;
        EXPECT_EQ(x.type, y.type) << what << " #" << i;
        EXPECT_EQ(x.quality, y.quality) << what << " #" << i;
        // None of these records stores a wavelength, so the reader must fill in 5 for each
        // minutia. Only the read side is checked.
        EXPECT_EQ(y.wavelength, 5) << what << " #" << i;
        // Two-degree steps lose at most one 1/256-turn step, with wrap.
        const int d = (int(x.angle) - int(y.angle) + 256) % 256;
        if (ansi) EXPECT_TRUE(d <= 1 || d == 255) << what << " #" << i << " " << int(x.angle) << " vs " << int(y.angle);
        else EXPECT_EQ(x.angle, y.angle) << what << " #" << i;
    }
}

}  // namespace

// The golden bytes carry impression type 1, which is why the input is changed to match before
// writing.
TEST(MinutiaeRecord, WritersProduceTheHandBuiltRecords) {
    const qv_minutiastruct_t ms = with_impression(kThree, 1);
    for (const Edition& e : editions()) EXPECT_EQ(write(e, ms), golden(e.name)) << e.name;
}

TEST(MinutiaeRecord, ReadersDecodeTheHandBuiltRecords) {
    for (const Edition& e : editions()) {
        // The edition's own reader and the family reader that picks the edition must give the same
        // result.
        for (Reader reader : {e.read, e.read_any}) {
            qv_minutiastruct_t out{};
            ASSERT_EQ(read(reader, golden(e.name), out), QVI_OK) << e.name;
            EXPECT_EQ(out.cols, 256);
            EXPECT_EQ(out.rows, 360);
            EXPECT_EQ(out.resolution, 197);
            EXPECT_EQ(out.finger_position, 2);
            EXPECT_EQ(out.impression_type, 1);
            EXPECT_EQ(out.finger_quality, 77);
            EXPECT_EQ(out.product_id, e.name == "iso2005" ? qv::fmr::kDefaultProductId : 0x12345678u) << e.name;
            ASSERT_EQ(out.count, 3);
            // Only the third angle differs for ANSI: 2 steps are about 2.8 degrees, stored as 1
            // unit, and 2 degrees read back as 1 step. The other two return to their own values
            // after rounding.
            const int angles[3] = {128, 255, e.ansi ? 1 : 2};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(out.minutiae[i].col, kThree.minutiae[i].col) << e.name;
                EXPECT_EQ(out.minutiae[i].row, kThree.minutiae[i].row) << e.name;
                EXPECT_EQ(out.minutiae[i].type, kThree.minutiae[i].type) << e.name;
                EXPECT_EQ(out.minutiae[i].angle, angles[i]) << e.name << " #" << i;
                // Quality 100 is the best quality in every edition.
                EXPECT_EQ(out.minutiae[i].quality, kThree.minutiae[i].quality) << e.name;
                EXPECT_EQ(out.minutiae[i].wavelength, 5);
            }
        }
    }
}

// With no minutiae a record shrinks to its fixed size, which checks the table's sizes directly.
// The last two bytes are then the extended data length.
TEST(MinutiaeRecord, EmptyRecordsEndInAZeroExtendedDataLength) {
    const qv_minutiastruct_t ms = minutiae({});
    for (const Edition& e : editions()) {
        const Bytes b = write(e, ms);
        ASSERT_EQ(b.size(), e.fixed) << e.name;
        EXPECT_EQ(b[b.size() - 1], 0);
        EXPECT_EQ(b[b.size() - 2], 0);
        qv_minutiastruct_t out{};
        EXPECT_EQ(read(e.read, b, out), QVI_OK) << e.name;
        EXPECT_EQ(out.count, 0);
    }
}

TEST(MinutiaeRecord, RandomSetsSurviveAWriteAndRead) {
    std::mt19937 rng(8);
    // 255 is the most that the one-byte minutia count can hold. Even then an ansi2004 record takes
    // 32 + 1530 = 1562 bytes, well within its two-byte length.
    for (int n : {1, 2, 17, 100, 255}) {
        const qv_minutiastruct_t ms = random_minutiae(rng, n);
        for (const Edition& e : editions()) {
            const Bytes b = write(e, ms);
            EXPECT_EQ(b.size(), e.fixed + 6u * n) << e.name;
            qv_minutiastruct_t out{};
            ASSERT_EQ(read(e.read_any, b, out), QVI_OK) << e.name;
            expect_same_minutiae(ms, out, e.ansi, e.name);
            EXPECT_EQ(out.cols, ms.cols);
            EXPECT_EQ(out.rows, ms.rows);
            EXPECT_EQ(out.finger_position, ms.finger_position);
            EXPECT_EQ(out.finger_quality, ms.finger_quality);
            EXPECT_EQ(out.impression_type, ms.impression_type);
        }
    }
}

// Goes through two records, first in one edition and then in another, and compares the end result
// with the original set.
TEST(MinutiaeRecord, EveryEditionConvertsToEveryOther) {
    std::mt19937 rng(2011);
    const qv_minutiastruct_t ms = random_minutiae(rng, 120);
    for (const Edition& from : editions()) {
        qv_minutiastruct_t mid{};
        ASSERT_EQ(read(from.read_any, write(from, ms), mid), QVI_OK) << from.name;
        for (const Edition& to : editions()) {
            qv_minutiastruct_t out{};
            ASSERT_EQ(read(to.read_any, write(to, mid), out), QVI_OK) << from.name << " to " << to.name;
            // One step of tolerance is enough even for ANSI to ANSI, since an angle once rounded
            // maps to the same unit again: 2 is stored as 1, reads as 1, and 1 is again stored as
            // 1.
            expect_same_minutiae(ms, out, from.ansi || to.ansi, from.name + " to " + to.name);
            EXPECT_EQ(out.cols, ms.cols);
            EXPECT_EQ(out.rows, ms.rows);
            EXPECT_EQ(out.finger_position, ms.finger_position);
            EXPECT_EQ(out.finger_quality, ms.finger_quality);
        }
    }
}

TEST(MinutiaeRecord, AnsiAnglesInTwoDegreeSteps) {
    struct Case {
        // An angle in 1/256 turns, the two-degree unit expected in the record, and the angle
        // expected after reading. Both conversions round to nearest: 1 step is 1.4 degrees, nearer
        // to unit 1 than to unit 0.
        int stored, written, read_back;
    };
    for (const Case& c : {Case{128, 90, 128}, Case{255, 179, 255}, Case{2, 1, 1}, Case{0, 0, 0}, Case{1, 1, 1}}) {
        const Bytes b = write(editions()[2], minutiae({{10, 10, 1, c.stored, 50}}));
        // In ansi2004 the minutiae start at offset 30, and the angle is the fifth byte of a
        // minutia.
        EXPECT_EQ(b[30 + 4], c.written) << c.stored;
        qv_minutiastruct_t out{};
        ASSERT_EQ(read(qv_ansi378_to_minutiastruct, b, out), QVI_OK);
        EXPECT_EQ(out.minutiae[0].angle, c.read_back) << c.stored;
    }
    // Values of 180 and above are outside the range and wrap.
    Bytes b = write(editions()[3], minutiae({{10, 10, 1, 0, 50}}));
    for (auto [value, angle] : {std::pair{180, 0}, std::pair{181, 1}, std::pair{179, 255}}) {
        // In ansi2009 the first minutia starts at offset 38. Unit 180 is a full turn and reads as
        // 0, and 181 is two degrees beyond it and reads as 1.
        b[38 + 4] = uint8_t(value);
        qv_minutiastruct_t out{};
        ASSERT_EQ(read(qv_ansi378_to_minutiastruct, b, out), QVI_OK);
        EXPECT_EQ(out.minutiae[0].angle, angle) << value;
    }
}

TEST(MinutiaeRecord, VersionRecognition) {
    struct Case {
        const char* version;
        bool recognised;
        bool newer;
    };
    const Bytes base = write(editions()[0], kThree);
    const Bytes base11 = write(editions()[1], kThree);
    for (const Case& c :
         {Case{"020", true, false}, Case{" 20", true, false}, Case{"030", true, true}, Case{" 30", true, true},
          Case{"021", false, false}, Case{"120", false, false}, Case{"0 0", false, false}, Case{"040", false, false}}) {
        // The body must match the version written over it, or a recognised version would fail
        // because of its layout. Unrecognised versions use the 2005 body.
        Bytes b = c.newer ? base11 : base;
        // Overwrites the three version characters and leaves the zero byte at offset 7. A leading
        // blank or '0' is accepted, but a blank in the middle is not.
        std::memcpy(b.data() + 4, c.version, 3);
        qv_minutiastruct_t out{};
        EXPECT_EQ(read(qv_iso19794_2_to_minutiastruct, b, out), c.recognised ? QVI_OK : QVI_MALFORMED) << c.version;
        Heap h(b);
        // For an unrecognised version the length query answers 0 instead of the stored length, so
        // callers can take 0 as a refusal.
        EXPECT_EQ(qv_iso19794_2_get_length(h.p), c.recognised ? b.size() : 0u) << c.version;
    }
    // Each edition's own reader refuses the other edition.
    qv_minutiastruct_t out{};
    EXPECT_EQ(read(qv_iso19794_2_v3_to_minutiastruct, base, out), QVI_MALFORMED);
    EXPECT_EQ(read(qv_iso19794_2_v2_to_minutiastruct, base11, out), QVI_MALFORMED);
    Bytes foreign = base;
    foreign[2] = 'X';
    EXPECT_EQ(read(qv_iso19794_2_to_minutiastruct, foreign, out), QVI_MALFORMED);
    EXPECT_EQ(read(qv_ansi378_to_minutiastruct, foreign, out), QVI_MALFORMED);
}

// Each malformed-input rule, on a record whose buffer is exactly as long as
// its header says, so a read past the stated length is a sanitizer finding.
TEST(MinutiaeRecord, MalformedRecordsAreRefused) {
    // The edition is an index into editions(). The mangle function changes a freshly written
    // three-minutia record, and code is what the family reader must then return.
    struct Case {
        const char* what;
        int edition;
        std::function<void(Bytes&)> mangle;
        uint32_t code;
    };
    // Changes the buffer and its length field together, so the copy handed to the reader is as
    // long as the header claims. set_len16 does the same for ansi2004.
    auto set_len32 = [](Bytes& b, uint32_t v) {
        b.resize(v);
        for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(v >> (24 - 8 * i));
    };
    auto set_len16 = [](Bytes& b, uint32_t v) {
        b.resize(v);
        b[8] = uint8_t(v >> 8);
        b[9] = uint8_t(v);
    };
    // Unsupported resolutions give QVI_NOT_SUPPORTED, even when both axes agree on 196, while
    // structural damage gives QVI_MALFORMED. The two must stay distinct. Block counts are damaged
    // by size: 200 quality blocks of 5 bytes would take 1000 bytes in a record of 72.
    const std::vector<Case> cases = {
        {"iso2005 vertical resolution 196", 0, [](Bytes& b) { b[21] = 196; }, QVI_NOT_SUPPORTED},
        {"iso2005 both resolutions 196", 0, [](Bytes& b) { b[19] = b[21] = 196; }, QVI_NOT_SUPPORTED},
        {"iso2005 length 6 short of its minutiae", 0, [&](Bytes& b) { set_len32(b, uint32_t(b.size() - 6)); },
         QVI_MALFORMED},
        {"iso2005 length below its header", 0, [&](Bytes& b) { set_len32(b, 27); }, QVI_MALFORMED},
        {"iso2005 length cuts the trailing length", 0, [&](Bytes& b) { set_len32(b, uint32_t(b.size() - 1)); },
         QVI_MALFORMED},
        {"iso2011 sampling rates differ", 1, [](Bytes& b) { b[44] = 198; }, QVI_NOT_SUPPORTED},
        {"iso2011 length 6 short of its minutiae", 1, [&](Bytes& b) { set_len32(b, uint32_t(b.size() - 6)); },
         QVI_MALFORMED},
        {"iso2011 length below its header", 1, [&](Bytes& b) { set_len32(b, 48); }, QVI_MALFORMED},
        {"iso2011 minutia field shorter than a minutia", 1, [](Bytes& b) { b[50] = 0x40; }, QVI_MALFORMED},
        {"iso2011 minutia field of zero bytes", 1, [](Bytes& b) { b[50] = 0x00; }, QVI_MALFORMED},
        {"iso2011 quality blocks push the finger data out", 1, [](Bytes& b) { b[33] = 200; }, QVI_MALFORMED},
        {"iso2011 certification blocks push the finger data out", 1,
         [](Bytes& b) {
             // With the flag at offset 14 set, the byte after the quality blocks is read as a
             // block count instead of the finger position. 250 blocks of 3 bytes cannot fit in the
             // record.
             b[14] = 1;
             b[39] = 250;
         },
         QVI_MALFORMED},
        {"ansi2004 resolution 196", 2, [](Bytes& b) { b[23] = 196; }, QVI_NOT_SUPPORTED},
        {"ansi2004 length 6 short of its minutiae", 2, [&](Bytes& b) { set_len16(b, uint32_t(b.size() - 6)); },
         QVI_MALFORMED},
        {"ansi2004 length below its header", 2, [&](Bytes& b) { set_len16(b, 29); }, QVI_MALFORMED},
        {"ansi2004 long length form", 2, [](Bytes& b) { b[8] = b[9] = 0; }, QVI_MALFORMED},
        {"ansi2009 resolutions differ", 3, [](Bytes& b) { b[34] = 198; }, QVI_NOT_SUPPORTED},
        {"ansi2009 length 6 short of its minutiae", 3, [&](Bytes& b) { set_len32(b, uint32_t(b.size() - 6)); },
         QVI_MALFORMED},
        {"ansi2009 length below its header", 3, [&](Bytes& b) { set_len32(b, 37); }, QVI_MALFORMED},
    };
    for (const Case& c : cases) {
        const Edition& e = editions()[c.edition];
        Bytes b = write(e, kThree);
        c.mangle(b);
        qv_minutiastruct_t out{};
        EXPECT_EQ(read(e.read_any, b, out), c.code) << c.what;
    }
}

TEST(MinutiaeRecord, NewerIsoFingerDataFollowsQualityAndCertificationBlocks) {
    // One extra quality block and a certification flag with two blocks move
    // the finger data by 5 + 1 + 6 bytes.
    const Bytes plain = write(editions()[1], kThree);
    Bytes b(plain.begin(), plain.begin() + 33);
    // Two quality blocks of 5 bytes, then two certification blocks of 3 bytes, each group after
    // its count. These 18 bytes replace the 6 at offsets 33 to 38, which gives the shift of 12.
    put(b, {2, 77, 0, 1, 0, 0, 33, 0, 2, 0, 0, 2, 0xAA, 0xBB, 0x01, 0xCC, 0xDD, 0x02});
    b.insert(b.end(), plain.begin() + 39, plain.end());
    b[14] = 1;
    const uint32_t len = uint32_t(b.size());
    for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(len >> (24 - 8 * i));
    qv_minutiastruct_t out{};
    ASSERT_EQ(read(qv_iso19794_2_to_minutiastruct, b, out), QVI_OK);
    qv_minutiastruct_t want = kThree;
    want.impression_type = 0;
    expect_same_minutiae(want, out, false, "shifted");
    EXPECT_EQ(out.finger_position, 2);
    // The first quality block decides the finger quality. The second one holds 33 and must not
    // replace it.
    EXPECT_EQ(out.finger_quality, 77);
    EXPECT_EQ(out.cols, 256);
}

TEST(MinutiaeRecord, NewerEditionsQualityRules) {
    const Bytes iso = write(editions()[1], kThree);
    const Bytes ansi = write(editions()[3], kThree);
    struct Case {
        const char* what;
        bool ansi;
        std::function<void(Bytes&)> mangle;
        std::function<void(const qv_minutiastruct_t&)> check;
    };
    // In the newer editions a quality above 100 reads as 0, as does a missing one. The cases cover
    // minutia and finger quality separately, since they sit in different parts of the record.
    const std::vector<Case> cases = {
        {"field length 5: no quality byte", false,
         [](Bytes& b) {
             // Rebuild the minutiae as 5-byte fields.
             Bytes m(b.begin() + 52, b.begin() + 70);
             b.resize(52);
             // Copies the first five bytes of each six-byte minutia and so drops the quality. The
             // field size byte becomes 0x50 to match, and the record shrinks from 72 to 69 bytes.
             for (int i = 0; i < 3; ++i) b.insert(b.end(), m.begin() + 6 * i, m.begin() + 6 * i + 5);
             put(b, {0, 0});
             b[50] = 0x50;
             const uint32_t len = uint32_t(b.size());
             for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(len >> (24 - 8 * i));
         },
         [](const qv_minutiastruct_t& o) {
             ASSERT_EQ(o.count, 3);
             for (int i = 0; i < 3; ++i) EXPECT_EQ(o.minutiae[i].quality, 0);
             // These values come out right only if the reader steps by the stated 5 bytes: with a
             // step of 6 the second and third minutiae would be read from shifted positions.
             EXPECT_EQ(o.minutiae[1].col, 0x3FFF);
             EXPECT_EQ(o.minutiae[2].angle, 2);
         }},
        {"minutia quality 254", false, [](Bytes& b) { b[52 + 6 + 5] = 254; },
         [](const qv_minutiastruct_t& o) { EXPECT_EQ(o.minutiae[1].quality, 0); }},
        {"no quality record", false,
         [](Bytes& b) {
             // Removes the only quality block and sets its count to 0, so the finger position
             // moves up from offset 39 to 34. The reader has to follow the count to find it.
             b.erase(b.begin() + 34, b.begin() + 39);
             b[33] = 0;
             const uint32_t len = uint32_t(b.size());
             for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(len >> (24 - 8 * i));
         },
         [](const qv_minutiastruct_t& o) {
             EXPECT_EQ(o.finger_quality, 0);
             EXPECT_EQ(o.finger_position, 2);
             EXPECT_EQ(o.count, 3);
         }},
        {"finger quality 101", false, [](Bytes& b) { b[34] = 101; },
         [](const qv_minutiastruct_t& o) { EXPECT_EQ(o.finger_quality, 0); }},
        {"ansi2009 minutia quality 101 and finger quality 255", true,
         [](Bytes& b) {
             b[38 + 5] = 101;
             b[24] = 255;
         },
         [](const qv_minutiastruct_t& o) {
             EXPECT_EQ(o.minutiae[0].quality, 0);
             EXPECT_EQ(o.minutiae[2].quality, 55);
             EXPECT_EQ(o.finger_quality, 0);
         }},
    };
    for (const Case& c : cases) {
        Bytes b = c.ansi ? ansi : iso;
        c.mangle(b);
        qv_minutiastruct_t out{};
        ASSERT_EQ(read(c.ansi ? qv_ansi378_to_minutiastruct : qv_iso19794_2_to_minutiastruct, b, out), QVI_OK)
            << c.what;
        SCOPED_TRACE(c.what);
        c.check(out);
    }
    // The older editions keep every quality byte as it stands.
    Bytes old = write(editions()[2], kThree);
    old[30 + 5] = 254;
    qv_minutiastruct_t out{};
    ASSERT_EQ(read(qv_ansi378_to_minutiastruct, old, out), QVI_OK);
    EXPECT_EQ(out.minutiae[0].quality, 254);
}

TEST(MinutiaeRecord, IsoValidation) {
    const Bytes old = write(editions()[0], kThree);
    const Bytes rec = write(editions()[1], kThree);
    // The length is passed separately from the buffer size, so a case can claim fewer bytes than
    // the copy holds.
    auto valid = [](const Bytes& b, uint32_t length) {
        Heap h(b);
        return qv_is_iso19794_2(h.p, length);
    };
    EXPECT_EQ(valid(old, uint32_t(old.size())), QVI_OK);
    EXPECT_EQ(valid(rec, uint32_t(rec.size())), QVI_OK);
    Bytes longer = old;
    longer.push_back(0);
    // The header still says 48 while 49 bytes are passed. The validator demands that the two agree
    // exactly.
    EXPECT_EQ(valid(longer, uint32_t(longer.size())), QVI_MALFORMED);
    // Eleven bytes end inside the four-byte length field, which occupies offsets 8 to 11.
    EXPECT_EQ(valid(old, 11), QVI_MALFORMED);
    EXPECT_EQ(valid(write(editions()[3], kThree), 58), QVI_MALFORMED);  // the ANSI newer edition's layout
    struct Case {
        const char* what;
        std::function<void(Bytes&)> mangle;
    };
    // Applied to the 2011 record of 72 bytes with one representation of 57. For example, nine
    // quality blocks of 5 bytes from offset 34 would end at 79, past the representation.
    const std::vector<Case> bad = {
        {"no representations", [](Bytes& b) { b[12] = b[13] = 0; }},
        {"8193 representations", [](Bytes& b) { b[12] = 0x20, b[13] = 0x01; }},
        {"representation shorter than 34", [](Bytes& b) { b[15] = b[16] = b[17] = 0, b[18] = 33; }},
        {"representation past the end", [](Bytes& b) { b[18] += 1; }},
        {"representation short of the end", [](Bytes& b) { b[18] -= 1; }},
        {"two representations, second length field outside", [](Bytes& b) { b[13] = 2; }},
        {"length below 47",
         [](Bytes& b) {
             b.resize(46);
             b[11] = 46;
         }},
        {"minutiae past the representation", [](Bytes& b) { b[51] = 4; }},
        {"minutia field too short for a minutia", [](Bytes& b) { b[50] = 0x40; }},
        {"quality blocks past the representation", [](Bytes& b) { b[33] = 9; }},
        {"extended data past the representation", [](Bytes& b) { b.back() = 1; }},
        {"block that fits no length form",
         [](Bytes& b) {
             // Announces six bytes of extended data that hold one block: type 2, length 3 and two
             // data bytes. A length of 3 matches neither the two data bytes nor the whole six.
             b.back() = 6;
             put(b, {0, 2, 0, 3, 0, 0});
             // The record and representation lengths are both raised to fit, so the block is the
             // only thing left to refuse. The record stays below 256 bytes, so the low byte of
             // each is enough.
             b[11] = uint8_t(b.size()), b[18] = uint8_t(b.size() - 15);
         }},
    };
    for (const Case& c : bad) {
        Bytes b = rec;
        c.mangle(b);
        EXPECT_EQ(valid(b, uint32_t(b.size())), QVI_MALFORMED) << c.what;
    }
    // The older edition: what its reader and the block readers would refuse.
    const std::vector<Case> bad_older = {
        {"header only",
         [](Bytes& b) {
             // Exactly the 24-byte record header, without the view header that must follow it.
             b.resize(24);
             b[11] = 24;
         }},
        {"minutiae past the record", [](Bytes& b) { b[27] = 4; }},
        {"no finger view", [](Bytes& b) { b[22] = 0; }},
        {"two finger views", [](Bytes& b) { b[22] = 2; }},
        {"extended data length past the record", [](Bytes& b) { b.back() = 1; }},
        {"no extended data length",
         [](Bytes& b) {
             // Cuts off the final two bytes, so the record ends right after its last minutia with
             // nothing to say how much extended data follows.
             b.resize(b.size() - 2);
             b[11] = uint8_t(b.size());
         }},
        {"block that fits no length form",
         [](Bytes& b) {
             b.back() = 6;
             put(b, {0, 2, 0, 3, 0, 0});
             b[11] = uint8_t(b.size());
         }},
    };
    for (const Case& c : bad_older) {
        Bytes b = old;
        c.mangle(b);
        EXPECT_EQ(valid(b, uint32_t(b.size())), QVI_MALFORMED) << c.what;
    }
    // Two representations that add up exactly are well formed.
    Bytes two = rec;
    // Appends everything after the 15-byte general header, which is one whole representation with
    // its own length. The total is 72 + 57 = 129 bytes.
    two.insert(two.end(), rec.begin() + 15, rec.end());
    two[13] = 2;
    const uint32_t len = uint32_t(two.size());
    for (int i = 0; i < 4; ++i) two[8 + i] = uint8_t(len >> (24 - 8 * i));
    EXPECT_EQ(valid(two, len), QVI_OK);
}

TEST(MinutiaeRecord, WritersRefuseOtherResolutionsAndMissingMemory) {
    qv_minutiastruct_t ms = kThree;
    for (const Edition& e : editions()) {
        ms.resolution = 196;
        uint8_t* rec = nullptr;
        EXPECT_EQ(e.write(&ms, &rec), QVI_MALFORMED_ELEMENT) << e.name;
        EXPECT_EQ(rec, nullptr);
        // Set back before the allocation check, since 196 would be refused first. The last pass
        // also leaves 197 in place for the writes after the loop.
        ms.resolution = 197;
        // Makes the first allocation from here on fail, and the later call with 0 turns that off.
        // The output pointer must still be null after the failure, so a caller has nothing to
        // free.
        fx_alloc_fail_at(1);
        EXPECT_EQ(e.write(&ms, &rec), QVI_NO_MEMORY) << e.name;
        fx_alloc_fail_at(0);
        EXPECT_EQ(rec, nullptr);
        EXPECT_EQ(e.write(&ms, nullptr), QVI_INVALID_PARAMETER);
        EXPECT_EQ(e.write(nullptr, &rec), QVI_INVALID_PARAMETER);
    }
    uint32_t size = 0;
    uint8_t* rec = nullptr;
    ASSERT_EQ(qv_minutiastruct_to_ansi378(&ms, &rec, &size), QVI_OK);
    // 50 is 32 + 18, which shows that the version-less ANSI writer produces the 2004 edition. The
    // 58 below is 40 + 18 for the 2009 one.
    EXPECT_EQ(size, 50u);
    std::free(rec);
    ASSERT_EQ(qv_minutiastruct_to_ansi378_v3(&ms, &rec, &size), QVI_OK);
    EXPECT_EQ(size, 58u);
    std::free(rec);
}

TEST(MinutiaeRecord, AnsiToIsoConversionKeepsTheFirstMinutiae) {
    std::mt19937 rng(60);
    const qv_minutiastruct_t ms = random_minutiae(rng, 60);
    using Convert = uint32_t (*)(const uint8_t*, int, uint8_t**);
    struct Case {
        int ansi_edition;
        Convert convert;
        int max_count;
        int kept;
        bool newer_iso;
    };
    // Both ANSI editions serve as input. max_count is an upper limit: 200 keeps all 60 minutiae,
    // 40 keeps the first 40, and 0 or a negative value gives a valid empty record.
    for (const Case& c : {Case{2, qv_convert_ansi378_to_iso19794_2, 40, 40, false},
                          Case{3, qv_convert_ansi378_to_iso19794_2_v2, 40, 40, false},
                          Case{2, qv_convert_ansi378_to_iso19794_2_v3, 200, 60, true},
                          Case{3, qv_convert_ansi378_to_iso19794_2_v3, 60, 60, true},
                          Case{3, qv_convert_ansi378_to_iso19794_2_v3, 0, 0, true},
                          Case{2, qv_convert_ansi378_to_iso19794_2_v2, -5, 0, false}}) {
        const Bytes ansi = write(editions()[c.ansi_edition], ms);
        Heap h(ansi);
        uint8_t* iso = nullptr;
        ASSERT_EQ(c.convert(h.p, c.max_count, &iso), QVI_OK);
        const uint32_t len = qv_iso19794_2_get_length(iso);
        EXPECT_EQ(len, (c.newer_iso ? 54u : 30u) + 6u * c.kept);
        EXPECT_EQ(qv_is_iso19794_2(iso, len), QVI_OK);
        qv_minutiastruct_t out{};
        ASSERT_EQ(qv_iso19794_2_to_minutiastruct(iso, &out), QVI_OK);
        std::free(iso);
        qv_minutiastruct_t want = ms;
        // Shortening the expected set checks that the leading minutiae were kept in order. The
        // angle tolerance is needed because the source was an ANSI record.
        want.count = uint8_t(c.kept);
        expect_same_minutiae(want, out, true, "converted");
        // Only the 2011 layout has room for the product id, so it can be compared only there.
        if (c.newer_iso) {
            EXPECT_EQ(out.product_id, ms.product_id);
        }
    }
}

TEST(MinutiaeRecord, ConversionFailuresLeakNothing) {
    const Bytes ansi = write(editions()[3], kThree);
    Heap h(ansi);
    uint8_t* iso = nullptr;
    // A conversion allocates at least twice, and both points of failure must return the memory
    // error and leave the output pointer null.
    for (long n : {1L, 2L}) {
        fx_alloc_fail_at(n);
        EXPECT_EQ(qv_convert_ansi378_to_iso19794_2_v3(h.p, 10, &iso), QVI_NO_MEMORY) << n;
        fx_alloc_fail_at(0);
        EXPECT_EQ(iso, nullptr);
    }
    Bytes bad = ansi;
    bad[34] = 198;
    Heap hb(bad);
    // The reader's own error code must come through the converter unchanged: differing resolutions
    // are reported as not supported, a damaged format identifier as malformed.
    EXPECT_EQ(qv_convert_ansi378_to_iso19794_2(hb.p, 10, &iso), QVI_NOT_SUPPORTED);
    EXPECT_EQ(iso, nullptr);
    const Bytes not_ansi = write(editions()[0], kThree);
    Bytes wrong = not_ansi;
    wrong[1] = 'X';
    Heap hw(wrong);
    EXPECT_EQ(qv_convert_ansi378_to_iso19794_2(hw.p, 10, &iso), QVI_MALFORMED);
}

// The header fields at their edges, in every edition.
TEST(MinutiaeRecord, HeaderFieldsAtTheirEdges) {
    // Impression type: the older editions write its low four bits beside a
    // view number of 0, the newer the whole byte; the 2011 ISO reader keeps
    // the whole byte, the others its low four bits.
    const struct {
        int edition;
        size_t offset;
        uint8_t written;
    } impression[] = {{0, 25, 0x05}, {1, 45, 0x35}, {2, 27, 0x05}, {3, 23, 0x35}};
    for (const auto& c : impression) {
        const Edition& e = editions()[c.edition];
        // 0x35 has bits in both halves of the byte, so keeping the whole byte (0x35) and keeping
        // the low four bits (0x05) give different results.
        const Bytes b = write(e, with_impression(kThree, 0x35));
        ASSERT_GT(b.size(), c.offset) << e.name;
        EXPECT_EQ(c.written, b[c.offset]) << e.name;
        Bytes in = b;
        in[c.offset] = 0x75;
        qv_minutiastruct_t out{};
        ASSERT_EQ(QVI_OK, read(e.read, in, out)) << e.name;
        EXPECT_EQ(c.edition == 1 ? 0x75 : 0x05, out.impression_type) << e.name;
    }

    // Finger quality 100 is kept by the editions that clamp 101 and above.
    for (int ed : {1, 3}) {
        const Edition& e = editions()[ed];
        qv_minutiastruct_t ms = kThree;
        ms.finger_quality = 100;
        qv_minutiastruct_t out{};
        ASSERT_EQ(QVI_OK, read(e.read, write(e, ms), out)) << e.name;
        EXPECT_EQ(100, out.finger_quality) << e.name;
    }

    // One byte short of its minutiae and trailing length, or shorter than its
    // fixed header: malformed; in the second case nothing is filled.
    for (const Edition& e : editions()) {
        const size_t len_bytes = e.ansi && !e.newer ? 2 : 4;
        // For iso2005 these are 47, one short of the full 48, and 27, one short of the 28 bytes
        // before the first minutia.
        for (uint32_t shorter : {uint32_t(e.fixed + 18 - 1), uint32_t(e.fixed - 3)}) {
            Bytes b = write(e, kThree);
            ASSERT_EQ(e.fixed + 18, b.size()) << e.name;
            b.resize(shorter);
            // Writes the new length big-endian in two or four bytes: for two bytes the shifts are
            // 8 and 0, for four they run from 24 down to 0.
            for (size_t i = 0; i < len_bytes; ++i) b[8 + i] = uint8_t(shorter >> (8 * (len_bytes - 1 - i)));
            qv_minutiastruct_t out;
            // A fill pattern makes a write to the struct visible, which a zeroed struct could hide
            // when the reader stores zeros.
            std::memset(&out, 0xA5, sizeof out);
            const qv_minutiastruct_t before = out;
            EXPECT_EQ(QVI_MALFORMED, read(e.read, b, out)) << e.name << " length " << shorter;
            // True only for the shorter of the two lengths. In the other case the header is
            // complete, so the struct's contents after the error are left open.
            if (shorter < e.fixed - 2) {
                EXPECT_EQ(0, std::memcmp(&before, &out, sizeof out)) << e.name << ": nothing is filled";
            }
        }
    }
    {
        const Bytes rec = write(editions()[1], kThree);
        Heap h(rec);
        EXPECT_EQ(QVI_MALFORMED, qv_is_iso19794_2(h.p, uint32_t(rec.size() - 1))) << "2011, one byte short";
    }

    // An empty 2011 record: no minutiae, so any field size reads.
    const qv_minutiastruct_t none = minutiae({});
    // A field size of 0 is refused when there are minutiae to read, as the malformed cases show.
    // With a count of 0 the size is never needed.
    for (uint8_t field : {0x00, 0x50, 0x60}) {
        Bytes b = write(editions()[1], none);
        b[50] = field;
        qv_minutiastruct_t out{};
        EXPECT_EQ(QVI_OK, read(qv_iso19794_2_v3_to_minutiastruct, b, out)) << int(field);
        EXPECT_EQ(0, out.count);
    }
}

// The representation count's limit on records that are otherwise well formed.
TEST(MinutiaeRecord, RepresentationCountLimit) {
    const Bytes rec = write(editions()[1], kThree);
    const Bytes rep(rec.begin() + 15, rec.end());
    // The largest accepted count and the one after it. Both records really hold that many
    // representations of 57 bytes, and the length is set to match, so the count alone decides.
    for (uint32_t n : {8192u, 8193u}) {
        Bytes b(rec.begin(), rec.begin() + 15);
        for (uint32_t i = 0; i < n; ++i) b.insert(b.end(), rep.begin(), rep.end());
        const uint32_t len = uint32_t(b.size());
        for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(len >> (24 - 8 * i));
        // The count is big-endian at offsets 12 and 13: 8192 is stored as 0x20 0x00 and 8193 as
        // 0x20 0x01.
        b[12] = uint8_t(n >> 8);
        b[13] = uint8_t(n);
        Heap h(b);
        EXPECT_EQ(n <= 8192 ? QVI_OK : QVI_MALFORMED, qv_is_iso19794_2(h.p, len)) << n;
    }
}
