// The high-resolution spectral template object and its serialised form: a
// 9-byte header, then a big-endian bit stream of the valid bits and six
// component sections, each block-averaged over k x k cells and quantised
// between its own minimum and maximum, closed by 32 zero bits.
#include "fx_alloc.h"
#include "fx_reader.h"
#include "qv_returncodes.h"
#include "qv_spectral_hr.h"
#include "spectral_hr_internal.h"

namespace qv::spectral_hr {
namespace {

constexpr uint32_t kDepthBits = 4;
constexpr uint32_t kFactorBits = 3;
constexpr uint32_t kSectionHeaderBits = kDepthBits + kFactorBits + 8 + 8;
// The stream ends in this many zero bits, which the reader always has ahead.
constexpr uint32_t kTrailBits = 32;
constexpr uint32_t kMaxStreamBytes = 0xFFFF;

class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    void put(uint32_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            if ((value >> i) & 1u) out_[pos_ >> 3] |= static_cast<uint8_t>(0x80u >> (pos_ & 7));
            ++pos_;
        }
    }

private:
    uint8_t* out_;
    uint64_t pos_ = 0;
};

// Reads the stream as a reader that keeps 32 bits loaded ahead: a read is
// only good when the stream holds 32 more bits after it.
class BitReader {
public:
    BitReader(const uint8_t* data, uint64_t bytes) : data_(data), bits_(bytes * 8) {}
    bool ok() const { return ok_; }
    uint32_t get(uint32_t bits) {
        if (!ok_ || pos_ + bits + kTrailBits > bits_) {
            ok_ = false;
            return 0;
        }
        if (bits == 0) return 0;
        if (bits <= 25) {
            // The 32 bits ahead are there, so the four bytes holding these are too.
            const uint8_t* p = data_ + (pos_ >> 3);
            const uint32_t word = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
            const uint32_t v = (word << (pos_ & 7)) >> (32 - bits);
            pos_ += bits;
            return v;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < bits; ++i, ++pos_) v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
        return v;
    }
    // n single bits into out[0], out[stride], ...: n reads of one bit, with
    // the bound checked once. Returns how many were set.
    uint32_t get_each_bit(uint64_t n, uint8_t* out, std::size_t stride) {
        if (!ok_ || pos_ + n + kTrailBits > bits_) {
            ok_ = false;
            return 0;
        }
        uint32_t set = 0;
        for (uint64_t i = 0; i < n; ++i, ++pos_, out += stride) {
            const uint8_t bit = static_cast<uint8_t>((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
            *out = bit;
            set += bit;
        }
        return set;
    }
    // Whether the next n bits can be read. Positions only grow, so n reads
    // of up to 25 bits within these pass exactly when the last one would.
    bool reserve(uint64_t n) {
        if (!ok_ || pos_ + n + kTrailBits > bits_) ok_ = false;
        return ok_;
    }
    // A read of 0 to 25 bits within a reserve.
    uint32_t get_reserved(uint32_t bits) {
        const uint8_t* p = data_ + (pos_ >> 3);
        const uint32_t word = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        // Two shifts, so that 0 bits read 0 rather than shift by 32.
        const uint32_t v = (word << (pos_ & 7)) >> (31 - bits) >> 1;
        pos_ += bits;
        return v;
    }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
    bool ok_ = true;
};

// Valid-cell count and component sum of every k x k block of one component.
struct BlockMeans {
    uint32_t block_rows = 0, block_cols = 0;
    uint16_t* count = nullptr;
    uint32_t* sum = nullptr;
};

void sum_blocks(const qv_spectral_hr_template_t* t, uint32_t component, uint32_t k, BlockMeans* b) {
    b->block_rows = blocks_along(t->rows, k);
    b->block_cols = blocks_along(t->cols, k);
    const uint32_t n = b->block_rows * b->block_cols;
    for (uint32_t i = 0; i < n; ++i) b->count[i] = 0, b->sum[i] = 0;
    for (uint32_t r = 0; r < t->rows; ++r)
        for (uint32_t c = 0; c < t->cols; ++c) {
            const uint8_t* p = cell(t, r, c);
            if (!p[kValidFlag]) continue;
            const uint32_t at = (r / k) * b->block_cols + c / k;
            ++b->count[at];
            b->sum[at] += p[component];
        }
}

// A component section as it will be written.
struct Section {
    uint32_t depth = 1;
    uint32_t lo = 0, hi = 255;
    uint32_t codes = 0;  // non-empty blocks
};

Section plan_section(const BlockMeans& b, uint32_t max_depth) {
    Section s;
    const uint32_t n = b.block_rows * b.block_cols;
    uint32_t lo = 255, hi = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!b.count[i]) continue;
        const uint32_t mean = (b.sum[i] + b.count[i] / 2) / b.count[i];
        lo = mean < lo ? mean : lo;
        hi = mean > hi ? mean : hi;
        ++s.codes;
    }
    if (s.codes == 0) return s;  // depth 1, 0..255, no codes
    s.lo = lo;
    s.hi = hi;
    const uint32_t range = hi - lo;
    uint32_t depth = 1;
    while ((1u << depth) < range) ++depth;
    s.depth = depth < max_depth ? depth : max_depth;
    return s;
}

void write_section(BitWriter* w, const BlockMeans& b, const Section& s, uint32_t k) {
    w->put(s.depth, kDepthBits);
    w->put(k, kFactorBits);
    w->put(s.lo, 8);
    w->put(s.hi, 8);
    const uint32_t range = s.hi - s.lo;
    const uint32_t top = (1u << s.depth) - 1;
    for (uint32_t i = 0; i < b.block_rows * b.block_cols; ++i) {
        if (!b.count[i]) continue;
        const uint32_t mean = (b.sum[i] + b.count[i] / 2) / b.count[i];
        const uint32_t q = range == 0 ? 0 : (range / 2 + top * (mean - s.lo)) / range;
        w->put(q, s.depth);
    }
}

uint32_t encode(const qv_spectral_hr_template_t* t, uint8_t** data, uint16_t* length, const uint8_t* params) {
    const uint32_t cells = uint32_t{t->rows} * t->cols;
    Scratch scratch;
    // Blocks of factor 1 are the most there can be.
    if (!scratch.take({cells * sizeof(uint16_t), cells * sizeof(uint32_t)})) return QVI_NO_MEMORY;
    BlockMeans blocks;
    blocks.count = scratch.get<uint16_t>(0);
    blocks.sum = scratch.get<uint32_t>(1);

    Section sections[QV_SPECTRAL_HR_COMPONENTS];
    uint64_t bits = cells;
    for (uint32_t c = 0; c < QV_SPECTRAL_HR_COMPONENTS; ++c) {
        sum_blocks(t, c, params[kParamSubsamplingAt + c], &blocks);
        sections[c] = plan_section(blocks, params[kParamMaxBitsAt + c]);
        bits += kSectionHeaderBits + uint64_t{sections[c].depth} * sections[c].codes;
    }
    const uint64_t total = QV_SPECTRAL_HR_HEADER_BYTES + (bits + kTrailBits + 7) / 8;
    if (total > kMaxStreamBytes) return QVI_INVALID_PARAMETER;

    auto* out = static_cast<uint8_t*>(fx_calloc(total, 1));
    if (!out) return QVI_NO_MEMORY;
    out[0] = static_cast<uint8_t>(t->magic >> 8);
    out[1] = static_cast<uint8_t>(t->magic);
    out[2] = t->version;
    out[3] = t->block_size;
    out[4] = t->rows;
    out[5] = t->cols;
    out[6] = t->row_offset;
    out[7] = t->col_offset;
    out[8] = t->component_count;
    BitWriter w(out + QV_SPECTRAL_HR_HEADER_BYTES);
    for (uint32_t r = 0; r < t->rows; ++r)
        for (uint32_t c = 0; c < t->cols; ++c) w.put(cell(t, r, c)[kValidFlag] ? 1u : 0u, 1);
    for (uint32_t c = 0; c < QV_SPECTRAL_HR_COMPONENTS; ++c) {
        const uint32_t k = params[kParamSubsamplingAt + c];
        sum_blocks(t, c, k, &blocks);
        write_section(&w, blocks, sections[c], k);
    }
    *data = out;
    *length = static_cast<uint16_t>(total);
    return QVI_OK;
}

// The valid cells of a decoded template and, for one factor at a time, which
// k x k blocks hold one: the counts are the codes a section holds.
struct ValidCells {
    uint32_t cells = 0;
    uint8_t* block_valid = nullptr;
    uint32_t factor = 0;  // 0: no blocks marked yet
    uint32_t blocks = 0;
};

// Marks the blocks of factor k that hold a valid cell and returns how many.
// Every match decodes both its templates: walk the cells in order, a block
// at a time, rather than dividing for every cell.
uint32_t mark_valid_blocks(const qv_spectral_hr_template_t* t, uint32_t k, uint8_t* block_valid) {
    const uint32_t rows = t->rows, cols = t->cols;
    const uint32_t block_rows = blocks_along(rows, k), block_cols = blocks_along(cols, k);
    for (uint32_t i = 0; i < block_rows * block_cols; ++i) block_valid[i] = 0;
    const uint8_t* flag = t->cells + kValidFlag;
    for (uint32_t row = 0; row < rows; ++row) {
        uint8_t* block_row = block_valid + (row / k) * block_cols;
        for (uint32_t col = 0, bc = 0; col < cols; ++bc) {
            const uint32_t end = cols - col > k ? col + k : cols;
            uint8_t any = 0;
            for (; col < end; ++col, flag += QV_SPECTRAL_HR_CELL_BYTES) any |= *flag;
            if (any) block_row[bc] = 1;
        }
    }
    uint32_t marked = 0;
    for (uint32_t i = 0; i < block_rows * block_cols; ++i) marked += block_valid[i];
    return marked;
}

// Blocks of one cell, the finest components: the cells in order, a code for
// each valid one.
template <class Code>
void fill_cells(qv_spectral_hr_template_t* t, uint32_t component, Code code) {
    uint8_t* p = t->cells + component;
    const uint8_t* flag = t->cells + kValidFlag;
    const uint32_t n = uint32_t{t->rows} * t->cols;
    for (uint32_t i = 0; i < n; ++i, p += QV_SPECTRAL_HR_CELL_BYTES, flag += QV_SPECTRAL_HR_CELL_BYTES)
        *p = *flag ? code() : uint8_t{0};
}

// Blocks of k x k cells in order, a code for each marked one, its value in
// every cell of the block.
template <class Code>
void fill_blocks(qv_spectral_hr_template_t* t, uint32_t component, uint32_t k, const uint8_t* block_valid,
                 Code code) {
    const uint32_t rows = t->rows, cols = t->cols;
    const uint32_t block_rows = blocks_along(rows, k), block_cols = blocks_along(cols, k);
    for (uint32_t br = 0; br < block_rows; ++br) {
        const uint32_t row_end = (br + 1) * k < rows ? (br + 1) * k : rows;
        for (uint32_t bc = 0; bc < block_cols; ++bc) {
            const uint8_t v = block_valid[br * block_cols + bc] ? code() : uint8_t{0};
            const uint32_t col_end = (bc + 1) * k < cols ? (bc + 1) * k : cols;
            for (uint32_t row = br * k; row < row_end; ++row) {
                uint8_t* p = cell(t, row, bc * k) + component;
                for (uint32_t col = bc * k; col < col_end; ++col, p += QV_SPECTRAL_HR_CELL_BYTES) *p = v;
            }
        }
    }
}

// Codes are read within one reserve of the whole section.
static_assert((1u << kDepthBits) - 1 <= 25);

// Reads one component section into every cell of the template. The sections
// mostly share one factor, so the blocks are marked once for it.
bool read_section(BitReader* r, qv_spectral_hr_template_t* t, uint32_t component, ValidCells* valid) {
    const uint32_t depth = r->get(kDepthBits);
    const uint32_t k = r->get(kFactorBits);
    const uint32_t lo = r->get(8);
    const uint32_t hi = r->get(8);
    if (!r->ok() || k == 0) return false;
    const uint32_t m = (1u << depth) - 1;
    auto value = [lo, hi, m](uint32_t q) -> uint8_t {
        if (lo >= hi || m == 0) return static_cast<uint8_t>(lo);
        const uint32_t v = lo + (m / 2 + q * (hi - lo)) / m;
        return static_cast<uint8_t>(v > hi ? hi : v);
    };
    if (k != 1 && valid->factor != k) valid->blocks = mark_valid_blocks(t, k, valid->block_valid), valid->factor = k;
    if (!r->reserve(uint64_t{k == 1 ? valid->cells : valid->blocks} * depth)) return false;
    // Codes of up to 8 bits, the usual depths, are looked up.
    uint8_t table[256];
    auto looked_up = [r, depth, &table] { return table[r->get_reserved(depth)]; };
    auto computed = [r, depth, &value] { return value(r->get_reserved(depth)); };
    if (depth <= 8) {
        for (uint32_t q = 0; q <= m; ++q) table[q] = value(q);
        if (k == 1)
            fill_cells(t, component, looked_up);
        else
            fill_blocks(t, component, k, valid->block_valid, looked_up);
    } else if (k == 1) {
        fill_cells(t, component, computed);
    } else {
        fill_blocks(t, component, k, valid->block_valid, computed);
    }
    return true;
}

uint32_t decode(const uint8_t* data, uint16_t length, qv_spectral_hr_template_t** out) {
    fx::Reader reader(data, length);
    const uint8_t* head = reader.take(QV_SPECTRAL_HR_HEADER_BYTES);
    if (!head) return QVI_NOT_FOUND;
    TemplateOwner t(qv_spectral_hr_create_template(head[4], head[5], head[7], head[6]));
    if (!t.t) return QVI_NO_MEMORY;
    t.t->version = head[2];
    t.t->block_size = head[3];
    t.t->rows = head[4];
    t.t->cols = head[5];
    t.t->row_offset = head[6];
    t.t->col_offset = head[7];
    t.t->component_count = head[8];
    if ((uint32_t{head[0]} << 8 | head[1]) != QV_SPECTRAL_HR_MAGIC) return QVI_NOT_FOUND;

    const uint32_t cells = uint32_t{t.t->rows} * t.t->cols;
    Scratch scratch;
    if (!scratch.take({cells})) return QVI_NO_MEMORY;
    const uint64_t stream_bytes = reader.remaining();
    BitReader bits(reader.take(stream_bytes), stream_bytes);
    ValidCells valid;
    valid.cells = bits.get_each_bit(cells, t.t->cells + kValidFlag, QV_SPECTRAL_HR_CELL_BYTES);
    if (!bits.ok()) return QVI_NOT_FOUND;
    valid.block_valid = scratch.get<uint8_t>(0);
    for (uint32_t c = 0; c < QV_SPECTRAL_HR_COMPONENTS; ++c)
        if (!read_section(&bits, t.t, c, &valid)) return QVI_NOT_FOUND;
    *out = t.release();
    return QVI_OK;
}

}  // namespace
}  // namespace qv::spectral_hr

using namespace qv::spectral_hr;

extern "C" {

qv_spectral_hr_template_t* qv_spectral_hr_create_template(uint32_t rows, uint32_t cols, uint8_t col_offset,
                                                          uint8_t row_offset) {
    if (rows > 255 || cols > 255) return nullptr;
    const std::size_t cell_bytes = std::size_t{rows} * cols * QV_SPECTRAL_HR_CELL_BYTES;
    auto* t = static_cast<qv_spectral_hr_template_t*>(fx_calloc(sizeof(qv_spectral_hr_template_t) + cell_bytes, 1));
    if (!t) return nullptr;
    t->magic = QV_SPECTRAL_HR_MAGIC;
    t->version = QV_SPECTRAL_HR_VERSION;
    t->block_size = 0;
    t->rows = static_cast<uint8_t>(rows);
    t->cols = static_cast<uint8_t>(cols);
    t->row_offset = row_offset;
    t->col_offset = col_offset;
    t->component_count = QV_SPECTRAL_HR_COMPONENTS;
    t->cells = reinterpret_cast<uint8_t*>(t + 1);
    return t;
}

void qv_spectral_hr_destroy_template(qv_spectral_hr_template_t* tmpl) { fx_free(tmpl); }

uint32_t spectral_hr_template_encode(const qv_spectral_hr_template_t* tmpl, uint8_t** data, uint16_t* length,
                                     const uint8_t* params) {
    if (data) *data = nullptr;
    if (length) *length = 0;
    if (!tmpl || !data || !length || !params) return QVI_INVALID_PARAMETER;
    for (uint32_t c = 0; c < QV_SPECTRAL_HR_COMPONENTS; ++c) {
        const uint32_t k = params[kParamSubsamplingAt + c];
        if (k < 1 || k > kMaxSubsampling) return QVI_INVALID_PARAMETER;
    }
    return encode(tmpl, data, length, params);
}

uint32_t spectral_hr_template_decode(const uint8_t* data, uint16_t length, qv_spectral_hr_template_t** out) {
    if (!out) return QVI_INVALID_PARAMETER;
    *out = nullptr;
    if (!data && length) return QVI_INVALID_PARAMETER;
    return decode(data, length, out);
}

void debug_save_spectral_image(void) {}
void debug_save_reliability_image(void) {}
void debug_save_amplitude_image(void) {}
void debug_save_variance_image(void) {}
void debug_save_coherence_image(void) {}

}  // extern "C"
