/* Finger: which finger of which user a capture or template belongs to.
 * Reference counted, immutable; keeps its user alive. The static anonymous
 * finger (position 0, no user) has no destroy function and is never counted
 * or freed. A finger without a user stands for the anonymous user. */
#ifndef QV_FINGER_H
#define QV_FINGER_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_user.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qv_finger_st {
    uint32_t num_refs;
    uint32_t position;
    qv_user_t* user; /* retained; NULL means the anonymous user */
    uint32_t acquisition;
    void (*destroy)(struct qv_finger_st* finger);
} qv_finger_t;

extern FX_API qv_finger_t* const QV_FINGER_ANONYMOUS;

/* A new finger (one reference, acquisition 0) holding a reference to user
 * (NULL allowed); NULL when out of memory. */
FX_API qv_finger_t* qv_finger_create(uint32_t position, qv_user_t* user);
FX_API qv_finger_t* qv_finger_create_acquisition(uint32_t position, qv_user_t* user, uint32_t acquisition);
FX_API qv_finger_t* qv_finger_retain(qv_finger_t* finger);
FX_API void qv_finger_delete(qv_finger_t* finger);
/* A new finger with the same position and acquisition and its own copy of the
 * user; NULL when the finger or the user copy cannot be allocated. */
FX_API qv_finger_t* qv_finger_copy(const qv_finger_t* finger);
/* 1 when both are given, with equal acquisition, position and user id. */
FX_API int qv_finger_is_copy(const qv_finger_t* a, const qv_finger_t* b);
FX_API uint32_t qv_finger_get_position(const qv_finger_t* finger);
FX_API uint32_t qv_finger_get_acquisition(const qv_finger_t* finger);
/* The user (borrowed), QV_USER_ANONYMOUS when the finger has none. */
FX_API qv_user_t* qv_finger_get_user(const qv_finger_t* finger);
FX_API uint32_t qv_finger_get_user_id(const qv_finger_t* finger);
/* User id in the upper 32 bits, position in the lower 32. */
FX_API uint64_t qv_finger_get_id(const qv_finger_t* finger);

#ifdef __cplusplus
}
#endif
#endif
