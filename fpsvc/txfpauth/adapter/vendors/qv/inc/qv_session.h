/* The session: the handle every operation of the algorithm library takes
 * first. It carries numbered contexts (objects that higher layers hang on it)
 * and named signed 32-bit settings. A NULL session stands for the
 * process-wide defaults wherever a session is taken. One caller thread. */
#ifndef QV_SESSION_H
#define QV_SESSION_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_returncodes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Context ids in use. */
#define QV_SESSION_CONTEXT_PROPERTIES 8u
#define QV_SESSION_CONTEXT_ENROLLMENT 9u
#define QV_SESSION_CONTEXT_ALGORITHM 11u

typedef struct qv_session_context_st {
    uint32_t id;
    void* data;
    void (*free_fn)(void* data); /* run on data when the entry goes; NULL: caller owns data */
    struct qv_session_context_st* next;
    struct qv_session_context_st* prev;
} qv_session_context_t;

typedef struct qv_session_property_st {
    struct qv_session_property_st* next;
    struct qv_session_property_st* prev;
    char* name; /* owned copy of the key */
    int32_t value;
} qv_session_property_t;

typedef struct qv_session_property_list_st {
    qv_session_property_t* first;
    qv_session_property_t* last;
    uint32_t count;
} qv_session_property_list_t;

typedef struct qv_session_st {
    uint32_t num_refs;
    qv_session_context_t* first;
    qv_session_context_t* last;
    uint32_t count;
    void (*destroy)(struct qv_session_st* session);
} qv_session_t;

/* A new session (one reference, no contexts), or NULL. */
FX_API qv_session_t* qv_session_create(void);
/* Adds a reference; returns session (NULL gives NULL). */
FX_API qv_session_t* qv_session_retain(qv_session_t* session);
/* Drops a reference; the last one removes every context, most recent first,
 * calling each free function, and frees the session. NULL is ignored. */
FX_API void qv_session_delete(qv_session_t* session);

/* The data registered under id, or NULL. */
FX_API void* qv_session_get_context(const qv_session_t* session, uint32_t id);
/* Replaces the entry under id (the old entry's free function runs on its
 * data, unless it is the data given here) and inserts {id, data, free_fn} at
 * the head. When the new entry cannot be allocated the id is left absent. */
FX_API void qv_session_set_context(qv_session_t* session, void* data, uint32_t id, void (*free_fn)(void*));
/* Removes the entry under id, running its free function; nothing when absent. */
FX_API void qv_session_remove_context(qv_session_t* session, uint32_t id);
/* The session's algorithm object (context 11), or NULL. */
FX_API void* qv_session_get_algorithm(const qv_session_t* session);

/* Stores value under name in the session's settings (NULL session: the
 * process-wide defaults). Returns QV_RC_OK, QV_RC_MEMORY_ALLOCATION_FAILED
 * (nothing stored) or QV_RC_INVALID_PARAMETER for a NULL name. */
FX_API qv_rc_t qv_session_set_int(qv_session_t* session, const char* name, int value);
/* The session's own value of name, else the process-wide default of name,
 * else default_value. Never fails, allocates nothing. */
FX_API int qv_session_get_int(const qv_session_t* session, const char* name, int default_value);
/* Removes one setting (NULL session: one process-wide default). */
FX_API void qv_session_clear_property(qv_session_t* session, const char* name);
/* NULL: drops every process-wide default; a session: drops its own settings. */
FX_API void qv_session_clear_properties(qv_session_t* session);

FX_API qv_rc_t qv_session_set_sensor_type_(qv_session_t* session, int value);
FX_API int qv_session_get_sensor_type(const qv_session_t* session); /* "qv.algorithm.sensor_type", 0 */
FX_API qv_rc_t qv_session_set_sensor_size_(qv_session_t* session, int value);
FX_API int qv_session_get_sensor_size(const qv_session_t* session); /* "qv.algorithm.sensor_size", 0 */
FX_API qv_rc_t qv_session_set_360_state_(qv_session_t* session, int value);
FX_API int qv_session_get_360_state(const qv_session_t* session); /* "qv.algorithm.360", 1 */
FX_API qv_rc_t qv_session_set_slice_rows_(qv_session_t* session, int value);
FX_API int qv_session_get_slice_rows(const qv_session_t* session); /* "slice_rows", 96 */

#ifdef __cplusplus
}
#endif
#endif
