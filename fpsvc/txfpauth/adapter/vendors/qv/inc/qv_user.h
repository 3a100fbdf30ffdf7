/* User record: who a finger belongs to. Reference counted; the static
 * anonymous user (id 0) has no destroy function and is never counted or freed. */
#ifndef QV_USER_H
#define QV_USER_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qv_user_st {
    uint32_t num_refs;
    uint32_t id;
    uint16_t year_of_birth;
    uint32_t gender;
    void (*destroy)(struct qv_user_st* user);
} qv_user_t;

/* The anonymous user: id 0, year 0, gender 0. */
extern FX_API qv_user_t* const QV_USER_ANONYMOUS;

/* A new user (one reference), or NULL. */
FX_API qv_user_t* qv_user_create(uint32_t id);
FX_API qv_user_t* qv_user_create_ext(uint32_t id, uint16_t year_of_birth, uint32_t gender);
/* Adds a reference (nothing for NULL or the anonymous user); returns user. */
FX_API qv_user_t* qv_user_retain(qv_user_t* user);
/* Drops a reference, freeing the user at 0; ignores NULL and the anonymous user. */
FX_API void qv_user_delete(qv_user_t* user);
/* A new counted user with the same id, year and gender (the copy of the
 * anonymous user is an ordinary user with id 0); NULL when out of memory. */
FX_API qv_user_t* qv_user_copy(const qv_user_t* user);
/* 1 when both are given and have the same id (nothing else compared), else 0. */
FX_API int qv_user_is_copy(const qv_user_t* a, const qv_user_t* b);
FX_API uint32_t qv_user_get_id(const qv_user_t* user);
FX_API uint16_t qv_user_get_year_of_birth(const qv_user_t* user);
FX_API uint32_t qv_user_get_gender(const qv_user_t* user);

#ifdef __cplusplus
}
#endif
#endif
