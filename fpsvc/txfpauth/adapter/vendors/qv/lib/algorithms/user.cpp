// Users: who a finger belongs to.
#include "fx_alloc.h"
#include "qv_refcount.h"
#include "qv_user.h"

namespace {
// Static storage, with a count of 0 and no destroy function: this object must not reach fx_free.
qv_user_t anonymous_user = {0, 0, 0, 0, nullptr};
void delete_user(qv_user_t* user) { fx_free(user); }
}  // namespace

extern "C" {

qv_user_t* const QV_USER_ANONYMOUS = &anonymous_user;

qv_user_t* qv_user_create_ext(uint32_t id, uint16_t year_of_birth, uint32_t gender) {
    auto* u = static_cast<qv_user_t*>(fx_malloc(sizeof(qv_user_t)));
    if (u == nullptr) return nullptr;
    *u = qv_user_t{1, id, year_of_birth, gender, delete_user};
    return u;
}

qv_user_t* qv_user_create(uint32_t id) { return qv_user_create_ext(id, 0, 0); }

qv_user_t* qv_user_retain(qv_user_t* user) { return qv::ref_retain(user); }
void qv_user_delete(qv_user_t* user) { qv::ref_release(user); }

// Makes a separate object with a count of 1. Copying the anonymous user gives a heap object with
// id 0.
qv_user_t* qv_user_copy(const qv_user_t* user) {
    return user ? qv_user_create_ext(user->id, user->year_of_birth, user->gender) : nullptr;
}

// Only the id decides; year of birth and gender may differ.
int qv_user_is_copy(const qv_user_t* a, const qv_user_t* b) { return a && b && a->id == b->id ? 1 : 0; }

// A NULL user reads as id 0, the same as the anonymous one.
uint32_t qv_user_get_id(const qv_user_t* user) { return user ? user->id : 0; }
uint16_t qv_user_get_year_of_birth(const qv_user_t* user) { return user ? user->year_of_birth : 0; }
uint32_t qv_user_get_gender(const qv_user_t* user) { return user ? user->gender : 0; }

}  // extern "C"
