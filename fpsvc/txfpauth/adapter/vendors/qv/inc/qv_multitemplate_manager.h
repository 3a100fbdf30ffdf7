/* Multitemplate manager: owns one multitemplate container while it is built
 * or updated, with its capacity, byte budget, template-type priorities and
 * per-subtemplate placement (alignment to its island's top subtemplate,
 * island, locked and unenrolled flags). All of it travels in the container
 * as metadata, so a manager rebuilt from an encoded multitemplate continues
 * where the previous one stopped. Reference counted. */
#ifndef QV_MULTITEMPLATE_MANAGER_H
#define QV_MULTITEMPLATE_MANAGER_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_alignment.h"
#include "qv_multitemplate.h"
#include "qv_returncodes.h"
#include "qv_template.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Metadata types: the settings record on the container; the placement and
 * the island index on each instance. */
#define QV_MTM_METADATA_SETTINGS 1u
#define QV_MTM_METADATA_PLACEMENT 1u
#define QV_MTM_METADATA_ISLAND 2u
#define QV_MTM_SETTINGS_SIZE 21u
#define QV_MTM_PLACEMENT_SIZE 6u
/* Placement flags. */
#define QV_MTM_FLAG_UNENROLLED 0x01u
#define QV_MTM_FLAG_LOCKED 0x02u
#define QV_MTM_MAX_PRIORITIES 5u
#define QV_MTM_NO_ISLAND 255u

/* A priority class: type 0 is any type; count 0 (as given) is unlimited. */
typedef struct qv_mtm_priority_st {
    uint32_t template_type;
    uint8_t max_count;
} qv_mtm_priority_t;

typedef struct qv_mtm_point_st {
    int16_t row;
    int16_t column;
    uint8_t angle;
} qv_mtm_point_t;

/* Work entry of one template during an enrolment or update. */
typedef struct qv_mtm_template_st {
    qv_template_t* tmpl; /* retained */
    uint32_t tag;        /* QV_MULTITEMPLATE_CONTAINER_TAG: not in the container yet */
    uint32_t locked;
    qv_alignment_t* alignment;        /* assigned now, relative to the island's top; owned */
    qv_alignment_t* stored_alignment; /* from the placement metadata; owned, or NULL */
    uint8_t origin;                   /* 0 new, 1 stored and enrolled, 2 stored and unenrolled */
    uint8_t state;
    uint8_t island;         /* assigned now; 255 none */
    uint8_t stored_island;  /* from the island metadata; 255 none */
    qv_mtm_point_t* points; /* owned */
    uint8_t nbr_of_points;
    uint32_t modified; /* 1: the instance must be rewritten */
} qv_mtm_template_t;

/* One entry per island id of the island table given to the pick functions. */
typedef struct qv_mtm_island_entry_st {
    uint8_t island;
    uint32_t nbr_of_candidates;
} qv_mtm_island_entry_t;

struct qv_multitemplate_manager_st;
typedef uint32_t (*qv_mtm_prune_fn)(struct qv_multitemplate_manager_st* manager, qv_mtm_template_t* entry);
typedef qv_mtm_template_t* (*qv_mtm_pick_fn)(struct qv_multitemplate_manager_st* manager,
                                             const qv_mtm_island_entry_t* islands, uint32_t nbr_of_islands,
                                             qv_mtm_template_t** candidates, uint32_t nbr_of_candidates);

typedef struct qv_multitemplate_manager_st {
    uint32_t num_refs;
    qv_multitemplate_t* multitemplate; /* owned */
    uint8_t max_nbr_of_templates;
    uint8_t allows_further_updates;
    uint8_t carried_flag;       /* kept in the settings record; nothing acts on it */
    uint32_t max_template_size; /* bytes of the encoding; 0 no limit */
    uint32_t incremental_mode;
    qv_mtm_priority_t priorities[QV_MTM_MAX_PRIORITIES];
    uint8_t nbr_of_priorities;
    qv_mtm_prune_fn prune_template;
    qv_mtm_pick_fn pick_template;
    uint32_t running_size;
    uint32_t running_count;
    uint32_t matching_tag;
    uint64_t random_state;
    void (*destroy)(struct qv_multitemplate_manager_st* manager);
} qv_multitemplate_manager_t;

/* A new manager with an empty container and its settings record; NULL when
 * out of memory. */
FX_API qv_multitemplate_manager_t* qv_multitemplate_manager_create(uint8_t max_templates);
/* A manager rebuilt from an encoded multitemplate (type 80); NULL when it
 * cannot be decoded, its settings record is of a version below 2 or claims
 * more than five priority classes, or memory runs out. */
FX_API qv_multitemplate_manager_t* qv_multitemplate_manager_create_with_template(const qv_template_t* multitemplate);
/* A manager rebuilt from this one's encoding; NULL on failure. */
FX_API qv_multitemplate_manager_t* qv_multitemplate_manager_copy(qv_multitemplate_manager_t* manager);
FX_API qv_multitemplate_manager_t* qv_multitemplate_manager_retain(qv_multitemplate_manager_t* manager);
FX_API void qv_multitemplate_manager_delete(qv_multitemplate_manager_t* manager);
/* 1 when both encode (without lock) to the same bytes, else 0. */
FX_API int qv_multitemplate_manager_is_copy(qv_multitemplate_manager_t* a, qv_multitemplate_manager_t* b);

FX_API void qv_multitemplate_manager_set_max_template_size(qv_multitemplate_manager_t* manager, uint32_t bytes);
/* Copies n classes (at most 4) and appends {any type, unlimited}.
 * QV_RC_INVALID_PARAMETER (nothing changed) for more than 4 or NULL. */
FX_API qv_rc_t qv_multitemplate_manager_set_template_priority(qv_multitemplate_manager_t* manager,
                                                              const qv_mtm_priority_t* classes, uint32_t n);
/* Incremental mode on, unless some instance carries a non-empty island index. */
FX_API void qv_multitemplate_manager_set_incremental_mode(qv_multitemplate_manager_t* manager);
FX_API void qv_mtm_set_enroll_strategy_1(qv_multitemplate_manager_t* manager);
FX_API void qv_mtm_set_enroll_strategy_2(qv_multitemplate_manager_t* manager);
FX_API void qv_mtm_set_replace_strategy_random(qv_multitemplate_manager_t* manager);
FX_API void qv_mtm_set_replace_strategy_oldest(qv_multitemplate_manager_t* manager);
FX_API void qv_mtm_set_matching_tag(qv_multitemplate_manager_t* manager, uint32_t tag);

/* The container (borrowed). */
FX_API qv_multitemplate_t* qv_multitemplate_manager_get_multitemplate(const qv_multitemplate_manager_t* manager);
FX_API uint8_t qv_multitemplate_manager_get_max_nbr_of_templates(const qv_multitemplate_manager_t* manager);
FX_API uint8_t qv_multitemplate_manager_allows_further_updates(const qv_multitemplate_manager_t* manager);
/* Instances not flagged unenrolled (no placement metadata counts as enrolled). */
FX_API uint8_t qv_multitemplate_manager_get_nbr_of_templates(const qv_multitemplate_manager_t* manager);
FX_API uint8_t qv_multitemplate_manager_get_nbr_of_unenrolled_templates(const qv_multitemplate_manager_t* manager);
/* Instances whose placement flags share a bit with mask. */
FX_API uint8_t qv_mtm_get_nbr_of_templates_flag(const qv_multitemplate_t* multitemplate, uint8_t mask);
/* Enrolled count * 100 / maximum; 0 for maximum 0. */
FX_API uint32_t qv_multitemplate_manager_get_fill_grade(const qv_multitemplate_manager_t* manager);
/* The index-th enrolled template (one reference for the caller), with a new
 * alignment (identity without placement) and its island (255 without one)
 * when asked; NULL past the end or when out of memory. */
FX_API qv_template_t* qv_multitemplate_manager_get_template(const qv_multitemplate_manager_t* manager, uint8_t index,
                                                            qv_alignment_t** alignment, uint8_t* island);
/* A new alignment for the instance holding exactly this template object;
 * NULL when none does or out of memory. */
FX_API qv_alignment_t* qv_multitemplate_manager_get_subtemplate_alignment(const qv_multitemplate_manager_t* manager,
                                                                          const qv_template_t* tmpl, uint8_t* island);
/* The tag of the index-th instance of an encoded multitemplate; 0 when it
 * cannot be decoded or has no such instance. */
FX_API uint32_t qv_multitemplate_get_subtemplate_tag(const qv_template_t* multitemplate, uint8_t index);
/* The pixels of a fusion (72) or image (71) template, as a view into its
 * data. Outputs cleared first. Returns 0, the reader's internal code, or the
 * template's type for any other type. */
FX_API uint32_t qv_mtm_get_image_data_from_template(const qv_template_t* tmpl, const uint8_t** pixels, uint16_t* rows,
                                                    uint16_t* cols);

/* A new multitemplate (type 80) with a fresh settings record; with lock the
 * record forbids further updates (the manager itself is unchanged). NULL on
 * failure. */
FX_API qv_template_t* qv_multitemplate_manager_encode(qv_multitemplate_manager_t* manager, int lock);
/* The enrolled templates converted to EHM (67) in a new multitemplate.
 * QV_RC_NOT_SUPPORTED for another target or a template of another type,
 * QV_RC_WRONG_DATA_FORMAT for an unreadable multitemplate or fusion template. */
FX_API qv_rc_t qv_multitemplate_manager_convert(const qv_template_t* multitemplate, qv_template_type_t type,
                                                qv_template_t** out);

/* A work entry for a new template; NULL when out of memory. */
FX_API qv_mtm_template_t* qv_mtm_template_create(qv_template_t* tmpl);
FX_API void qv_mtm_template_delete(qv_mtm_template_t* entry);

/* The flags byte of a placement metadata entry; 0 for NULL or an entry
 * shorter than 6 bytes, so an instance without one counts as enrolled and
 * unlocked. */
FX_API uint8_t qv_mtm_decode_flags(const uint8_t* entry, int size);
/* Adds the placement {dx, dy, rotation (zeros without an alignment), flags}
 * and, when that succeeded, the island index. The container's code. */
FX_API qv_rc_t qv_mtm_add_metadata(qv_multitemplate_t* container, uint32_t tag, uint8_t flags,
                                   const qv_alignment_t* alignment, uint8_t island);

/* Prune hooks of the enrolment strategies, called for an entry whose data
 * was reduced; both return 6 and set the entry's state to 6, the second also
 * adds 23 + the entry's data size to the manager's running size. */
FX_API uint32_t prune_template_1(qv_multitemplate_manager_t* manager, qv_mtm_template_t* entry);
FX_API uint32_t prune_template_2(qv_multitemplate_manager_t* manager, qv_mtm_template_t* entry);
/* Pick functions: the entry to drop, or NULL. */
FX_API qv_mtm_template_t* find_least_contributing_template(qv_multitemplate_manager_t* manager,
                                                           const qv_mtm_island_entry_t* islands,
                                                           uint32_t nbr_of_islands, qv_mtm_template_t** candidates,
                                                           uint32_t nbr_of_candidates);
FX_API qv_mtm_template_t* pick_random_template(qv_multitemplate_manager_t* manager,
                                               const qv_mtm_island_entry_t* islands, uint32_t nbr_of_islands,
                                               qv_mtm_template_t** candidates, uint32_t nbr_of_candidates);
FX_API qv_mtm_template_t* pick_first_template(qv_multitemplate_manager_t* manager,
                                              const qv_mtm_island_entry_t* islands, uint32_t nbr_of_islands,
                                              qv_mtm_template_t** candidates, uint32_t nbr_of_candidates);
/* Frees the container and the manager; what qv_multitemplate_manager_delete
 * does when the last reference goes. */
FX_API void delete_multitemplate_manager(qv_multitemplate_manager_t* manager);

#ifdef __cplusplus
}
#endif
#endif
