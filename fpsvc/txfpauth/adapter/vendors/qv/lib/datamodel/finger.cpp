/*
 * Builds reference-counted records that tie a finger position and an acquisition number to a user.
 * Each record owns one reference to its user and drops it when destroyed. A record may hold no
 * user, and the copy, comparison and user getters then read it as the anonymous user. The
 * identifier is derived from user id and position on request, not stored.
 */
#include "fx_alloc.h"
#include "qv_finger.h"
#include "qv_refcount.h"

namespace {

// Static, with a count of 0 and no destroy function, so it must not reach fx_free.
qv_finger_t anonymous_finger = {0, 0, nullptr, 0, nullptr};

const qv_user_t* user_or_anonymous(const qv_finger_t* f) { return f->user ? f->user : QV_USER_ANONYMOUS; }

void destroy_finger(qv_finger_t* f) {
    qv_user_delete(f->user);
    fx_free(f);
}

// Takes over one reference to user.
qv_finger_t* make_finger(uint32_t position, qv_user_t* user, uint32_t acquisition) {
    auto* f = static_cast<qv_finger_t*>(fx_malloc(sizeof(qv_finger_t)));
    if (f == nullptr) {
        // The reference was handed over, so it is dropped on failure too and callers need no
        // cleanup.
        qv_user_delete(user);
        return nullptr;
    }
    *f = qv_finger_t{1, position, user, acquisition, destroy_finger};
    return f;
}

}  // namespace

extern "C" {

qv_finger_t* const QV_FINGER_ANONYMOUS = &anonymous_finger;

// Retains the user on the new finger's behalf; the caller keeps its own reference.
qv_finger_t* qv_finger_create_acquisition(uint32_t position, qv_user_t* user, uint32_t acquisition) {
    return make_finger(position, qv_user_retain(user), acquisition);
}

qv_finger_t* qv_finger_create(uint32_t position, qv_user_t* user) {
    return qv_finger_create_acquisition(position, user, 0);
}

qv_finger_t* qv_finger_retain(qv_finger_t* finger) { return qv::ref_retain(finger); }
void qv_finger_delete(qv_finger_t* finger) { qv::ref_release(finger); }

// Copies the user as well instead of sharing it. A finger without a user gets a fresh copy of the
// anonymous one, which still compares equal by id.
qv_finger_t* qv_finger_copy(const qv_finger_t* finger) {
    if (finger == nullptr) return nullptr;
    // A copy whose user could not be copied would silently belong to nobody.
    qv_user_t* user = qv_user_copy(user_or_anonymous(finger));
    if (user == nullptr) return nullptr;
    return make_finger(finger->position, user, finger->acquisition);
}

int qv_finger_is_copy(const qv_finger_t* a, const qv_finger_t* b) {
    if (a == nullptr || b == nullptr) return 0;
    return a->acquisition == b->acquisition && a->position == b->position &&
                   qv_user_is_copy(user_or_anonymous(a), user_or_anonymous(b))
               ? 1
               : 0;
}

uint32_t qv_finger_get_position(const qv_finger_t* f) { return f ? f->position : 0; }
uint32_t qv_finger_get_acquisition(const qv_finger_t* f) { return f ? f->acquisition : 0; }

// The user is lent, not retained, and is the anonymous one for a NULL finger too.
qv_user_t* qv_finger_get_user(const qv_finger_t* f) { return f && f->user ? f->user : QV_USER_ANONYMOUS; }

uint32_t qv_finger_get_user_id(const qv_finger_t* f) { return qv_user_get_id(qv_finger_get_user(f)); }

// User id in the high 32 bits, position in the low: user 2 with position 3 gives
// 0x0000000200000003. The acquisition is left out, so two acquisitions of one finger share an id.
uint64_t qv_finger_get_id(const qv_finger_t* f) {
    return (uint64_t{qv_finger_get_user_id(f)} << 32) | qv_finger_get_position(f);
}

}  // extern "C"
