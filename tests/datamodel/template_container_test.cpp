/*
 * Checks that a template container starts zeroed, that its free copes with any mix of buffers, and
 * that the minutia record can be moved as raw bytes. Buffers come from the fx allocator and pass
 * to the container, whose free releases them.
 */
#include <cstring>
#include <type_traits>

#include "alloc_steps.h"
#include "fxtest.h"
#include "qv_template_container.h"
#include "qv_template_container_layout.h"

namespace {

uint8_t* bytes(size_t n) { return static_cast<uint8_t*>(fx_malloc(n)); }

TEST(TemplateContainer, FreshContainerIsAllZero) {
    qv_template_container_t* c = qv_template_container_alloc();
    ASSERT_NE(nullptr, c);
    static const qv_template_container_t zero{};
    // Comparing raw bytes covers the whole structure, so a member added later is checked as well.
    EXPECT_EQ(0, std::memcmp(&zero, c, sizeof zero));
    EXPECT_EQ(0, c->minutiae.count);
    EXPECT_EQ(0, c->minutiae.resolution);
    qv_template_container_free(c);
    qv_template_container_free(nullptr);
    EXPECT_EQ(1, fxtest::fail_each_allocation(qv_template_container_alloc, qv_template_container_free));
}

// The sanitizer build reports any owned buffer the free leaves behind.
TEST(TemplateContainer, FreeReleasesWhateverIsPresent) {
    // Each flag decides whether one buffer is attached; the others stay null from the allocation.
    struct {
        bool quality, o_values, o_fine, f_values, f_fine, debug;
    } rows[] = {
        {true, true, true, true, true, true},
        {false, false, true, false, true, false},  // fine fields without values
        {true, false, false, false, false, false},
        {false, false, false, false, false, true},
    };
    for (auto r : rows) {
        qv_template_container_t* c = qv_template_container_alloc();
        ASSERT_NE(nullptr, c);
        if (r.quality) c->zonal_quality.values = bytes(16);
        if (r.o_values) c->orientation.values = bytes(20);
        if (r.o_fine) c->orientation.fine = bytes(180);
        if (r.f_values) c->frequency.values = bytes(20);
        if (r.f_fine) c->frequency.fine = bytes(180);
        if (r.debug) c->debug_pixels = bytes(64);
        qv_template_container_free(c);
    }
}

TEST(TemplateContainer, MinutiaRecordStandsAlone) {
    // Copying with memcpy is defined for trivially copyable types, so a member with its own copy
    // logic must stop the build.
    static_assert(std::is_trivially_copyable_v<qv_minutiastruct_t>);
    auto* m = static_cast<qv_minutiastruct_t*>(fx_calloc(1, sizeof(qv_minutiastruct_t)));
    ASSERT_NE(nullptr, m);
    m->count = 255;
    // Index 254 is the last of 255 entries. Row -1 needs a signed field and column 300 one wider
    // than a byte.
    m->minutiae[254] = qv_minutia_t{-1, 300, 200, QV_MINUTIA_TYPE_BIFURCATION, 100, 5};
    m->resolution = 197;
    m->product_id = 0x00330001u;
    qv_minutiastruct_t copy;
    std::memcpy(&copy, m, sizeof copy);  // no member points outside the record
    // The source is gone before the copy is read, so a pointer back into it would show up.
    fx_free(m);
    EXPECT_EQ(-1, copy.minutiae[254].row);
    EXPECT_EQ(300, copy.minutiae[254].col);
    EXPECT_EQ(0x00330001u, copy.product_id);
}

}  // namespace
