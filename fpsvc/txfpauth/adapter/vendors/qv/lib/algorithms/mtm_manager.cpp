// The multitemplate manager: construction, its settings record, strategies,
// encoding and copying. The record is the only place the settings survive
// between managers; strategy, matching tag and generator state start from
// their defaults in every rebuilt manager.
#include "fx_alloc.h"
#include "fx_reader.h"
#include "qv_mtm_int.h"
#include "qv_multitemplate_manager.h"
#include "qv_refcount.h"

#include <cstddef>
#include <cstring>

// The object rule: the count first, the destroy function last.
static_assert(offsetof(qv_multitemplate_manager_t, num_refs) == 0 && sizeof(qv_multitemplate_manager_t::num_refs) == 4);
static_assert(offsetof(qv_multitemplate_manager_t, destroy) + sizeof(void*) == sizeof(qv_multitemplate_manager_t));

namespace {

// The tag the settings record is filed under. Instances file their placement and island entries
// under their own tags, so this one keeps the manager's settings apart from theirs.
constexpr uint32_t kContainer = QV_MULTITEMPLATE_CONTAINER_TAG;
constexpr uint8_t kRecordMarker = 12;  // written, never read
constexpr uint8_t kRecordVersion = 2;
constexpr uint64_t kRecordHeadSize = 7;  // capacity, marker, flags, byte budget
constexpr uint8_t kUpdatesBit = 0x02;
constexpr uint8_t kCarriedBit = 0x01;
// As a class limit, 255 stands for no limit. qv_multitemplate_manager_set_template_priority also
// stores it when a caller gives a limit of 0.
constexpr uint8_t kUnlimited = 255;

using Manager = qv_multitemplate_manager_t;

// Bytes 0 to 6 are the head; 9 holds the version, 10 the class count, and the class pairs start at
// 11. The order must match load_settings, which reads the same bytes in sequence. allow_updates
// comes from the caller, so a locked record can be written without changing the manager.
void encode_settings(const Manager* m, bool allow_updates, uint8_t* rec) {
    // Bytes 7 and 8 get no value below. Clearing them keeps the record reproducible, which
    // qv_multitemplate_manager_is_copy needs because it compares encoded bytes.
    std::memset(rec, 0, QV_MTM_SETTINGS_SIZE);
    rec[0] = m->max_nbr_of_templates;
    rec[1] = kRecordMarker;
    rec[2] = static_cast<uint8_t>((allow_updates ? kUpdatesBit : 0) | (m->carried_flag ? kCarriedBit : 0));
    fx::put_be32(rec + 3, m->max_template_size);
    rec[9] = kRecordVersion;
    rec[10] = m->nbr_of_priorities;
    // Writes every slot, used or not: slot 0 goes to bytes 11 and 12, slot 4 to bytes 19 and 20.
    for (uint32_t i = 0; i < QV_MTM_MAX_PRIORITIES; ++i) {
        rec[11 + 2 * i] = static_cast<uint8_t>(m->priorities[i].template_type);
        rec[12 + 2 * i] = m->priorities[i].max_count;
    }
}

// Replaces the container's settings record; an existing record of the same
// size is rewritten in place, which cannot fail.
qv_rc_t store_settings(Manager* m, bool allow_updates) {
    uint8_t rec[QV_MTM_SETTINGS_SIZE];
    encode_settings(m, allow_updates, rec);
    uint16_t size = 0;
    const uint8_t* old = qv_multitemplate_get_metadata(m->multitemplate, kContainer, QV_MTM_METADATA_SETTINGS, &size);
    if (old && size == QV_MTM_SETTINGS_SIZE) {
        std::memcpy(const_cast<uint8_t*>(old), rec, QV_MTM_SETTINGS_SIZE);
        return QV_RC_OK;
    }
    // A record of another size cannot be overwritten in place, so it goes before the new one is
    // added. If the add then fails, the settings still live in the manager's fields and the next
    // store writes them again.
    if (old) qv_multitemplate_remove_metadata(m->multitemplate, kContainer, QV_MTM_METADATA_SETTINGS);
    return qv_multitemplate_add_metadata(m->multitemplate, kContainer, QV_MTM_METADATA_SETTINGS, rec,
                                         QV_MTM_SETTINGS_SIZE);
}

// Reads the settings record over the defaults already set. A record shorter
// than its head is ignored; a full one must be of version 2 or later and
// name at most five classes (the record has room for no more).
bool load_settings(Manager* m) {
    uint16_t size = 0;
    const uint8_t* rec = qv_multitemplate_get_metadata(m->multitemplate, kContainer, QV_MTM_METADATA_SETTINGS, &size);
    // Having no record is no error. The manager keeps what new_manager gave it: capacity 0, no
    // further updates and the single catch-all class.
    if (!rec) return true;
    fx::Reader r(rec, size);
    if (!r.has(kRecordHeadSize)) return true;
    m->max_nbr_of_templates = r.u8();
    r.skip(1);
    const uint8_t flags = r.u8();
    m->allows_further_updates = (flags & kUpdatesBit) ? 1 : 0;
    m->carried_flag = (flags & kCarriedBit) ? 1 : 0;
    m->max_template_size = r.be32();
    // A record that ends after its head still counts: the head values stay in force and the
    // classes keep their defaults.
    if (!r.has(QV_MTM_SETTINGS_SIZE - kRecordHeadSize)) return true;
    r.skip(2);
    const uint8_t version = r.u8();
    const uint8_t classes = r.u8();
    // Checked before the count is stored, since a larger count would reach past the priorities
    // array. The head fields are already overwritten by now, so on false the caller has to discard
    // the manager.
    if (version <= 1 || classes > QV_MTM_MAX_PRIORITIES) return false;
    m->nbr_of_priorities = classes;
    for (qv_mtm_priority_t& p : m->priorities) {
        p.template_type = r.u8();
        p.max_count = r.u8();
    }
    return r.ok();
}

bool has_island_metadata(const qv_multitemplate_t* mt) {
    for (const qv_multitemplate_instance_t* in = mt->instances; in; in = in->next) {
        uint16_t size = 0;
        if (qv_multitemplate_get_metadata(mt, in->tag, QV_MTM_METADATA_ISLAND, &size) && size > 0) return true;
    }
    return false;
}

// Returns a manager with one reference and no container; the caller must attach one. The zeroed
// memory serves as the default for each field not set here.
Manager* new_manager() {
    auto* m = static_cast<Manager*>(fx_calloc(1, sizeof(Manager)));
    if (!m) return nullptr;
    m->num_refs = 1;
    // pick_random_template only shifts and xors this state, so a zero would stay zero and give the
    // same pick each time. The seed must not be 0.
    m->random_state = 1;
    m->destroy = delete_multitemplate_manager;
    qv_multitemplate_manager_set_template_priority(m, nullptr, 0);
    qv_mtm_set_enroll_strategy_1(m);
    return m;
}

}  // namespace

extern "C" void delete_multitemplate_manager(qv_multitemplate_manager_t* manager) {
    if (!manager) return;
    qv_multitemplate_delete(manager->multitemplate);
    fx_free(manager);
}

extern "C" {

Manager* qv_multitemplate_manager_create(uint8_t max_templates) {
    Manager* m = new_manager();
    if (!m) return nullptr;
    m->multitemplate = qv_multitemplate_create();
    m->max_nbr_of_templates = max_templates;
    m->allows_further_updates = 1;
    m->carried_flag = 1;
    // The record is stored at once, so even a new, empty container carries its settings. The null
    // test must come first because store_settings works on the container.
    if (!m->multitemplate || store_settings(m, true) != QV_RC_OK) {
        qv_multitemplate_manager_delete(m);
        return nullptr;
    }
    return m;
}

Manager* qv_multitemplate_manager_create_with_template(const qv_template_t* multitemplate) {
    if (!multitemplate) return nullptr;
    Manager* m = new_manager();
    if (!m) return nullptr;
    // Decoding only reads the template (a referencing one is retained, not changed).
    if (qv_multitemplate_decode(const_cast<qv_template_t*>(multitemplate), &m->multitemplate) != QV_RC_OK ||
        !load_settings(m)) {
        qv_multitemplate_manager_delete(m);
        return nullptr;
    }
    // Instances without a single island entry mean incremental mode. Three instances with no
    // island entry give 1; one entry among them, or an empty container, gives 0.
    m->incremental_mode = m->multitemplate->num_instances > 0 && !has_island_metadata(m->multitemplate) ? 1 : 0;
    return m;
}

// Copies by encoding and decoding again. Incremental mode is therefore worked out anew from the
// container, not taken over, and the source's settings record is refreshed on the way.
Manager* qv_multitemplate_manager_copy(Manager* manager) {
    qv_template_t* encoded = qv_multitemplate_manager_encode(manager, 0);
    if (!encoded) return nullptr;
    Manager* copy = qv_multitemplate_manager_create_with_template(encoded);
    qv_template_delete(encoded);
    return copy;
}

Manager* qv_multitemplate_manager_retain(Manager* manager) { return qv::ref_retain(manager); }
void qv_multitemplate_manager_delete(Manager* manager) { qv::ref_release(manager); }

// Compares encoded bytes, so managers that differ only in strategy, matching tag or generator
// state count as copies. If either cannot be encoded the answer is 0.
int qv_multitemplate_manager_is_copy(Manager* a, Manager* b) {
    qv_template_t* ea = qv_multitemplate_manager_encode(a, 0);
    qv_template_t* eb = ea ? qv_multitemplate_manager_encode(b, 0) : nullptr;
    int same = 0;
    if (ea && eb) {
        const uint32_t n = qv_template_get_data_size(ea);
        same = n == qv_template_get_data_size(eb) &&
               (n == 0 || std::memcmp(qv_template_get_data(ea), qv_template_get_data(eb), n) == 0);
    }
    qv_template_delete(ea);
    qv_template_delete(eb);
    return same;
}

void qv_multitemplate_manager_set_max_template_size(Manager* manager, uint32_t bytes) {
    if (manager) manager->max_template_size = bytes;
}

// Takes at most four classes, since the last of the five slots is kept for the catch-all. The
// classes must not lie in the manager's own priorities array, which is cleared before they are
// read.
qv_rc_t qv_multitemplate_manager_set_template_priority(Manager* manager, const qv_mtm_priority_t* classes, uint32_t n) {
    if (!manager || n > QV_MTM_MAX_PRIORITIES - 1 || (n > 0 && !classes)) return QV_RC_INVALID_PARAMETER;
    for (uint32_t i = 0; i < QV_MTM_MAX_PRIORITIES; ++i) manager->priorities[i] = qv_mtm_priority_t{};
    for (uint32_t i = 0; i < n; ++i) {
        manager->priorities[i].template_type = classes[i].template_type;
        manager->priorities[i].max_count = classes[i].max_count ? classes[i].max_count : kUnlimited;
    }
    // The catch-all follows the given classes directly: with n = 2 it lands in slot 2 and the
    // count becomes 3.
    manager->priorities[n] = qv_mtm_priority_t{0, kUnlimited};
    manager->nbr_of_priorities = static_cast<uint8_t>(n + 1);
    return QV_RC_OK;
}

void qv_multitemplate_manager_set_incremental_mode(Manager* manager) {
    if (manager && !has_island_metadata(manager->multitemplate)) manager->incremental_mode = 1;
}

// Also resets the pick function, so a replace strategy has to be set after the enroll strategy or
// it is lost. The same holds for strategy 2, whose prune hook also adds the entry's size to
// running_size.
void qv_mtm_set_enroll_strategy_1(Manager* manager) {
    if (!manager) return;
    manager->prune_template = qv::mtm::prune_template_1;
    manager->pick_template = qv::mtm::find_least_contributing_template;
}

void qv_mtm_set_enroll_strategy_2(Manager* manager) {
    if (!manager) return;
    manager->prune_template = qv::mtm::prune_template_2;
    manager->pick_template = qv::mtm::find_least_contributing_template;
}

void qv_mtm_set_replace_strategy_random(Manager* manager) {
    if (manager) manager->pick_template = qv::mtm::pick_random_template;
}

void qv_mtm_set_replace_strategy_oldest(Manager* manager) {
    if (manager) manager->pick_template = qv::mtm::pick_first_template;
}

void qv_mtm_set_matching_tag(Manager* manager, uint32_t tag) {
    if (manager) manager->matching_tag = tag;
}

// A non-zero lock clears the update permission in the encoded result only; the manager's own field
// stays. A manager rebuilt from a locked result loads the permission as 0, and encoding it with
// lock 0 does not bring it back.
qv_template_t* qv_multitemplate_manager_encode(Manager* manager, int lock) {
    if (!manager || !manager->multitemplate) return nullptr;
    if (store_settings(manager, lock == 0 && manager->allows_further_updates) != QV_RC_OK) return nullptr;
    qv_template_t* out = nullptr;
    if (qv_multitemplate_encode(manager->multitemplate, &out) != QV_RC_OK) return nullptr;
    return out;
}

}  // extern "C"
