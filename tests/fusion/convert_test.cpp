/*
 * Checks which bytes a template yields when it is asked for another type. Templates are built from
 * raw bytes or by inserting parts, then converted through one helper that also checks that a
 * refused conversion clears its outputs. The cases cover an EHM template, a generic one that falls
 * back to its EHM part, and a converter table whose entries can be emptied. That table is shared
 * by the whole process, so a test that changes it must put the entry back.
 */
#include "fxtest.h"
#include "qv_generic_template.h"
#include "qv_template_convert.h"

#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {
// 7F2E { A1 { 81 01 AA } A2 { C1 02 11 22  C7 01 77  C8 02 88 89 } }
const Bytes kEhm = {0x7F, 0x2E, 0x12, 0xA1, 0x03, 0x81, 0x01, 0xAA, 0xA2, 0x0B, 0xC1,
                    0x02, 0x11, 0x22, 0xC7, 0x01, 0x77, 0xC8, 0x02, 0x88, 0x89};
qv_template_t* make(int type, const Bytes& b) {
    return qv_template_create(static_cast<qv_template_type_t>(type), b.data(), b.size());
}
// Both outputs start with junk values, so a refused conversion passes only if it resets them to
// null and 0. The junk pointer is never read.
Bytes view(qv_template_t* t, int type, qv_rc_t want = QV_RC_OK) {
    const uint8_t* d = reinterpret_cast<const uint8_t*>(1);
    uint32_t n = 7;
    EXPECT_EQ(want, qv_template_convert(t, static_cast<qv_template_type_t>(type), &d, &n)) << type;
    if (want != QV_RC_OK) {
        EXPECT_EQ(nullptr, d);
        EXPECT_EQ(0u, n);
        return {};
    }
    // The bytes are copied, so the result stays valid after the template is deleted.
    return Bytes(d, d + n);
}
}  // namespace

TEST(Convert, EhmTemplateAnswersWithItsElements) {
    qv_template_t* ehm = make(67, kEhm);
    // Type 81 is answered by element 0xC7, type 83 by 0xC8 and type 66 by 0xC1, each without its
    // tag and length.
    EXPECT_EQ((Bytes{0x77}), view(ehm, 81));
    EXPECT_EQ((Bytes{0x88, 0x89}), view(ehm, 83));
    EXPECT_EQ((Bytes{0x11, 0x22}), view(ehm, 66));
    EXPECT_EQ(kEhm, view(ehm, 67));
    EXPECT_EQ(kEhm, view(ehm, 2));           // the whole template is the card
    view(ehm, 77, QV_RC_WRONG_DATA_FORMAT);  // no 0xC5
    view(ehm, 78, QV_RC_WRONG_DATA_FORMAT);
    view(ehm, 80, QV_RC_WRONG_DATA_FORMAT);  // no slot
    EXPECT_EQ(1, qv_template_is_compatible(ehm, QV_TEMPLATE_QV_PATTERN));
    EXPECT_EQ(0, qv_template_is_compatible(ehm, QV_TEMPLATE_QV_TAVRO));

    // The outer length 0x12 promises 18 bytes and only 17 remain, so even the request for the
    // whole card is refused.
    Bytes broken = kEhm;
    broken.pop_back();
    qv_template_t* bad = make(67, broken);
    view(bad, 2, QV_RC_WRONG_DATA_FORMAT);
    // The versioned type reads as EHM.
    qv_template_t* v1 = make(73, kEhm);
    EXPECT_EQ((Bytes{0x77}), view(v1, 81));
    for (qv_template_t* t : {ehm, bad, v1}) qv_template_delete(t);

    const uint8_t* d = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_template_convert(nullptr, QV_TEMPLATE_QV_EHM, &d, &n));
    EXPECT_EQ(0, qv_template_is_compatible(nullptr, QV_TEMPLATE_QV_EHM));
}

TEST(Convert, GenericTemplateUsesItsPartsThenItsEhmPart) {
    const uint8_t spectral[2] = {5, 6};
    // Inserting into a null template starts a new one. It holds no EHM part to fall back on, so a
    // missing type gives not found rather than wrong format.
    qv_template_t* only66 = qv_template_generic_insert(nullptr, 66, spectral, 2);
    EXPECT_EQ((Bytes{5, 6}), view(only66, 66));
    view(only66, 83, QV_RC_NOT_FOUND);

    qv_template_t* withehm = qv_template_generic_insert(nullptr, 67, kEhm.data(), kEhm.size());
    // Type 83 was not inserted itself; it is taken from element 0xC8 of the EHM part.
    EXPECT_EQ((Bytes{0x88, 0x89}), view(withehm, 83));
    // Compatible means the generic template holds the part itself.
    EXPECT_EQ(0, qv_template_is_compatible(withehm, QV_TEMPLATE_QV_RIDGE_CURVATURE));
    EXPECT_EQ(1, qv_template_is_compatible(withehm, QV_TEMPLATE_QV_EHM));

    qv_template_t* junk = make(84, {1, 2, 3});
    view(junk, 83, QV_RC_WRONG_DATA_FORMAT);
    for (qv_template_t* t : {only66, withehm, junk}) qv_template_delete(t);
}

TEST(Convert, SlotsCanBeSwitchedOff) {
    qv_template_t* ehm = make(67, kEhm);
    // Slot 6 serves type 81. The checks in view() do not end the test when they fail, so the line
    // that restores the slot is still reached.
    qv_ehm_converter_t saved = ehm_convert[6];
    ehm_convert[6] = nullptr;
    view(ehm, 81, QV_RC_WRONG_DATA_FORMAT);
    ehm_convert[6] = saved;
    EXPECT_EQ((Bytes{0x77}), view(ehm, 81));
    qv_template_delete(ehm);
}
