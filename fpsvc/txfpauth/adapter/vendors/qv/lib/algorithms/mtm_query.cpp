// Read-only questions about a manager's container and the per-instance
// placement metadata they read.
#include "fx_alloc.h"
#include "fx_reader.h"
#include "qv_fusion.h"
#include "qv_mtm_int.h"
#include "qv_multitemplate_manager.h"

namespace {

using Manager = qv_multitemplate_manager_t;
using Inst = qv_multitemplate_instance_t;

const uint8_t* placement_of(const qv_multitemplate_t* mt, uint32_t tag, uint16_t* size) {
    return qv_multitemplate_get_metadata(mt, tag, QV_MTM_METADATA_PLACEMENT, size);
}

// An instance with no placement entry, or one too short, decodes to flags 0 and so counts as
// enrolled.
bool is_enrolled(const qv_multitemplate_t* mt, const Inst* in) {
    uint16_t size = 0;
    const uint8_t* p = placement_of(mt, in->tag, &size);
    return (qv::mtm::decode_flags(p, size) & QV_MTM_FLAG_UNENROLLED) == 0;
}

// The stored alignment of an instance, the identity without a full placement entry.
qv_alignment_t* stored_alignment(const qv_multitemplate_t* mt, uint32_t tag) {
    uint16_t size = 0;
    const uint8_t* p = placement_of(mt, tag, &size);
    fx::Reader r(p, p ? size : 0);
    if (!r.has(QV_MTM_PLACEMENT_SIZE)) return qv_alignment_create(0, 0, 0);
    // The offsets are stored as unsigned 16-bit values and the cast brings the sign back: -3 is
    // stored as 0xFFFD, read as 65533 and turned into -3 again.
    const auto dx = static_cast<int16_t>(r.be16());
    const auto dy = static_cast<int16_t>(r.be16());
    return qv_alignment_create(dx, dy, r.u8());
}

uint8_t stored_island(const qv_multitemplate_t* mt, uint32_t tag) {
    uint16_t size = 0;
    const uint8_t* p = qv_multitemplate_get_metadata(mt, tag, QV_MTM_METADATA_ISLAND, &size);
    return p && size > 0 ? p[0] : QV_MTM_NO_ISLAND;
}

// Fills the optional outputs of the placement queries; false when the
// alignment cannot be made.
bool placement_outputs(const qv_multitemplate_t* mt, uint32_t tag, qv_alignment_t** alignment, uint8_t* island) {
    if (alignment) {
        *alignment = stored_alignment(mt, tag);
        if (!*alignment) return false;
    }
    if (island) *island = stored_island(mt, tag);
    return true;
}

}  // namespace

extern "C" {

// The flags are the last byte of a placement entry. A missing or short entry gives 0, which means
// neither locked nor unenrolled.
uint8_t qv_mtm_decode_flags(const uint8_t* entry, int size) {
    return entry && size >= static_cast<int>(QV_MTM_PLACEMENT_SIZE) ? entry[QV_MTM_PLACEMENT_SIZE - 1] : 0;
}

// Files two entries under the instance's tag. Without an alignment the first five bytes stay zero,
// which stored_alignment reads back as the identity.
qv_rc_t qv_mtm_add_metadata(qv_multitemplate_t* container, uint32_t tag, uint8_t flags,
                            const qv_alignment_t* alignment, uint8_t island) {
    uint8_t placement[QV_MTM_PLACEMENT_SIZE] = {};
    if (alignment) {
        fx::put_be16(placement, static_cast<uint16_t>(alignment->dx));
        fx::put_be16(placement + 2, static_cast<uint16_t>(alignment->dy));
        placement[4] = alignment->rotation;
    }
    placement[5] = flags;
    qv_rc_t rc =
        qv_multitemplate_add_metadata(container, tag, QV_MTM_METADATA_PLACEMENT, placement, QV_MTM_PLACEMENT_SIZE);
    // The entries are added one after the other with no rollback: if the island add fails, the
    // placement entry is already in the container.
    if (rc != QV_RC_OK) return rc;
    // Written even when the island is QV_MTM_NO_ISLAND. has_island_metadata looks only at the
    // entry's size, so one instance added here is enough to keep a manager out of incremental
    // mode.
    return qv_multitemplate_add_metadata(container, tag, QV_MTM_METADATA_ISLAND, &island, 1);
}

}  // extern "C"

namespace qv::mtm {

// Builds a working entry for one instance. The index counts all instances, unenrolled ones
// included, unlike that of qv_multitemplate_manager_get_template. The caller owns the entry and
// frees it with qv_mtm_template_delete.
qv_mtm_template_t* extract_template(const qv_multitemplate_t* container, uint32_t index) {
    if (!container) return nullptr;
    const Inst* in = container->instances;
    for (uint32_t i = 0; in && i < index; ++i) in = in->next;
    if (!in) return nullptr;
    qv_mtm_template_t* entry = qv_mtm_template_create(in->tmpl);
    if (!entry) return nullptr;
    entry->tag = in->tag;
    uint16_t size = 0;
    const uint8_t* p = placement_of(container, in->tag, &size);
    const uint8_t flags = decode_flags(p, size);
    entry->locked = (flags & QV_MTM_FLAG_LOCKED) ? 1 : 0;
    if (flags & QV_MTM_FLAG_UNENROLLED) {
        // Origin 2 marks an unenrolled instance, 1 an enrolled one. An unenrolled entry leaves
        // here without a stored alignment, so users of the entry must expect null there.
        entry->origin = 2;
        return entry;
    }
    entry->origin = 1;
    entry->stored_alignment = stored_alignment(container, in->tag);
    if (!entry->stored_alignment) {
        qv_mtm_template_delete(entry);
        return nullptr;
    }
    // The island is taken over only beside a placement entry; otherwise the entry keeps
    // QV_MTM_NO_ISLAND from its creation.
    if (p) entry->stored_island = stored_island(container, in->tag);
    return entry;
}

}  // namespace qv::mtm

extern "C" {

qv_multitemplate_t* qv_multitemplate_manager_get_multitemplate(const Manager* manager) {
    return manager ? manager->multitemplate : nullptr;
}

uint8_t qv_multitemplate_manager_get_max_nbr_of_templates(const Manager* manager) {
    return manager ? manager->max_nbr_of_templates : 0;
}

uint8_t qv_multitemplate_manager_allows_further_updates(const Manager* manager) {
    return manager ? manager->allows_further_updates : 0;
}

uint8_t qv_multitemplate_manager_get_nbr_of_templates(const Manager* manager) {
    if (!manager || !manager->multitemplate) return 0;
    uint8_t n = 0;
    for (const Inst* in = manager->multitemplate->instances; in; in = in->next)
        if (is_enrolled(manager->multitemplate, in)) ++n;
    return n;
}

// An instance counts when it has at least one of the mask's bits, so a mask of two flags counts
// instances with either, and a mask of 0 counts none.
uint8_t qv_mtm_get_nbr_of_templates_flag(const qv_multitemplate_t* multitemplate, uint8_t mask) {
    if (!multitemplate) return 0;
    uint8_t n = 0;
    for (const Inst* in = multitemplate->instances; in; in = in->next) {
        uint16_t size = 0;
        const uint8_t* p = placement_of(multitemplate, in->tag, &size);
        if (qv::mtm::decode_flags(p, size) & mask) ++n;
    }
    return n;
}

uint8_t qv_multitemplate_manager_get_nbr_of_unenrolled_templates(const Manager* manager) {
    return manager ? qv_mtm_get_nbr_of_templates_flag(manager->multitemplate, QV_MTM_FLAG_UNENROLLED) : 0;
}

// Whole percent, rounded down: 3 enrolled templates with a capacity of 7 give 300 / 7 = 42. A
// capacity of 0 gives 0 and avoids the division. Unenrolled templates do not count.
uint32_t qv_multitemplate_manager_get_fill_grade(const Manager* manager) {
    if (!manager || manager->max_nbr_of_templates == 0) return 0;
    return qv_multitemplate_manager_get_nbr_of_templates(manager) * 100u / manager->max_nbr_of_templates;
}

// The index runs over enrolled instances only. The caller gets its own reference to the template
// and owns the alignment, and has to release both.
qv_template_t* qv_multitemplate_manager_get_template(const Manager* manager, uint8_t index, qv_alignment_t** alignment,
                                                     uint8_t* island) {
    if (alignment) *alignment = nullptr;
    if (!manager || !manager->multitemplate) return nullptr;
    const qv_multitemplate_t* mt = manager->multitemplate;
    uint32_t seen = 0;
    for (const Inst* in = mt->instances; in; in = in->next) {
        if (!is_enrolled(mt, in)) continue;
        // seen goes up for enrolled instances only. With the order unenrolled, enrolled, enrolled,
        // index 1 finds the third instance.
        if (seen++ != index) continue;
        // Done before the template is retained, so a failure here leaves no reference to give
        // back.
        if (!placement_outputs(mt, in->tag, alignment, island)) return nullptr;
        return qv_template_retain(in->tmpl);
    }
    return nullptr;
}

// Finds the instance by pointer, not by content: tmpl must be the very object the container holds,
// and an equal template at another address is not found. Null can also mean that the alignment
// could not be made.
qv_alignment_t* qv_multitemplate_manager_get_subtemplate_alignment(const Manager* manager, const qv_template_t* tmpl,
                                                                   uint8_t* island) {
    if (!manager || !manager->multitemplate || !tmpl) return nullptr;
    const qv_multitemplate_t* mt = manager->multitemplate;
    for (const Inst* in = mt->instances; in; in = in->next) {
        if (in->tmpl != tmpl) continue;
        qv_alignment_t* a = nullptr;
        return placement_outputs(mt, in->tag, &a, island) ? a : nullptr;
    }
    return nullptr;
}

// Decodes into a temporary container just to look up one tag. 0 stands for every failure: no
// template, a failed decode or no instance at the index.
uint32_t qv_multitemplate_get_subtemplate_tag(const qv_template_t* multitemplate, uint8_t index) {
    if (!multitemplate) return 0;
    qv_multitemplate_t* mt = nullptr;
    if (qv_multitemplate_decode(const_cast<qv_template_t*>(multitemplate), &mt) != QV_RC_OK) return 0;
    uint32_t tag = 0;
    qv_template_t* t = qv_multitemplate_get_instance_for_index(mt, index, &tag);
    if (!t) tag = 0;
    qv_template_delete(t);
    qv_multitemplate_delete(mt);
    return tag;
}

// For a template that is neither fusion nor image, the result is the template's type number
// instead of a QVI code, so callers must not read each non-zero value as an error code.
uint32_t qv_mtm_get_image_data_from_template(const qv_template_t* tmpl, const uint8_t** pixels, uint16_t* rows,
                                             uint16_t* cols) {
    if (pixels) *pixels = nullptr;
    if (rows) *rows = 0;
    if (cols) *cols = 0;
    if (!tmpl) return QVI_INVALID_PARAMETER;
    const qv_template_type_t type = qv_template_get_type(tmpl);
    const uint8_t* data = qv_template_get_data(tmpl);
    const uint32_t size = qv_template_get_data_size(tmpl);
    if (type != QV_TEMPLATE_QV_FUSION && type != QV_TEMPLATE_QV_IMAGE) return static_cast<uint32_t>(type);
    // For an image template the whole data is the image; for a fusion template this is replaced by
    // the image part found inside it. Both then go through the same parser.
    tlv_element_t image{0, size, data};
    uint32_t rc = QVI_OK;
    if (type == QV_TEMPLATE_QV_FUSION) rc = qv_fusion_to_parts(data, size, nullptr, nullptr, &image, nullptr);
    if (rc == QVI_OK)
        rc = qv_fusion_qvimage_to_parts(image.value, image.length, pixels, rows, cols, nullptr, nullptr, nullptr);
    if (rc != QVI_OK) {
        // No size without its pixels.
        if (rows) *rows = 0;
        if (cols) *cols = 0;
    }
    return rc;
}

// The entry holds its own reference, so the caller keeps and still has to release the one it
// passed in.
qv_mtm_template_t* qv_mtm_template_create(qv_template_t* tmpl) {
    auto* e = static_cast<qv_mtm_template_t*>(fx_calloc(1, sizeof(qv_mtm_template_t)));
    if (!e) return nullptr;
    e->tmpl = qv_template_retain(tmpl);
    e->tag = QV_MULTITEMPLATE_CONTAINER_TAG;
    // Set explicitly because zeroed memory would read as island 0.
    e->island = QV_MTM_NO_ISLAND;
    e->stored_island = QV_MTM_NO_ISLAND;
    return e;
}

// Releases everything the entry holds, including both alignments. The points are freed with
// fx_free, so they must come from the matching allocator.
void qv_mtm_template_delete(qv_mtm_template_t* entry) {
    if (!entry) return;
    qv_template_delete(entry->tmpl);
    qv_alignment_delete(entry->alignment);
    qv_alignment_delete(entry->stored_alignment);
    fx_free(entry->points);
    fx_free(entry);
}

}  // extern "C"
