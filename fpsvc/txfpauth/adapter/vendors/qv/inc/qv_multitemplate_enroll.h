/* Enrolment of templates into a multitemplate manager, and the multitemplate
 * enrolment object that turns a series of captures of one finger into one
 * multitemplate: each capture is ranked against the earlier ones, linked to
 * them in a match matrix, checked for being a duplicate, and the captures are
 * regrouped into islands that are reported to a feedback interface. */
#ifndef QV_MULTITEMPLATE_ENROLL_H
#define QV_MULTITEMPLATE_ENROLL_H

#include <stdint.h>

#include "bal_polygon.h"
#include "fx_export.h"
#include "qv_algorithm.h"
#include "qv_algorithm_link.h"
#include "qv_finger.h"
#include "qv_image.h"
#include "qv_match.h"
#include "qv_multitemplate_manager.h"
#include "qv_quality.h"
#include "qv_returncodes.h"
#include "qv_session.h"
#include "qv_subtemplate.h"
#include "qv_template.h"
#include "qv_verifier.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Enrolment flags of the manager. */
#define QV_MTM_ENROLL_PREVENT_MULTIPLE_FINGERS 0x01u
#define QV_MTM_ENROLL_LOCK_NEW 0x02u

/* Takes new templates into the manager along its strategy: re-enrolment
 * through a match matrix, appending, or replacement of the oldest or a
 * random subtemplate. *changed (when given) is set to 0 first, then to 1
 * (an enrolled template added), 2 (an unenrolled one added) or 3 (stored
 * ones rewritten). */
FX_API qv_rc_t qv_multitemplate_manager_enroll_templates(qv_multitemplate_manager_t* manager,
                                                         qv_algorithm_chain_t* chain, qv_template_t** templates,
                                                         uint8_t count, qv_session_t* session, uint32_t flags,
                                                         uint32_t* changed, const qv_vermodel_t** vermodels);
/* matrix: n x n, row-major, cell (i, j) the match of entry i's template (as
 * template 1) with entry j's, NULL for none. Entries are changed in place and
 * stay the caller's. The container is rewritten only when all went well. */
FX_API qv_rc_t qv_mtm_enroll_templates_from_match_matrix(qv_multitemplate_manager_t* manager, qv_match_t** matrix,
                                                         qv_mtm_template_t** entries, uint16_t n, uint32_t flags,
                                                         uint32_t* changed);

/* Context of qv_mte_set_leaf_template: the entries to search and the island
 * index they take. */
typedef struct qv_mte_leaf_context_st {
    qv_mtm_template_t** entries;
    uint16_t n;
    uint32_t island;
} qv_mte_leaf_context_t;

/* Subtemplate-tree callback (context a qv_mte_leaf_context_t): the first
 * entry holding the leaf's template takes the alignment (retained, in place
 * of its previous one) and the context's island. Always 0. */
FX_API int qv_mte_set_leaf_template(qv_subtemplate_leaf_t** tree, qv_subtemplate_leaf_t* leaf,
                                    qv_alignment_t* alignment, void* context);
/* Writes the outcome of pruning into the container. The container is changed
 * only when every step succeeded; otherwise it stays as it was and the first
 * failing code is returned. */
FX_API qv_rc_t update_multitemplate_from_list(qv_multitemplate_t* container, qv_mtm_template_t** entries, uint16_t n,
                                              uint32_t flags, uint32_t* changed);

/* Events of the enrolment feedback. */
#define QV_MTE_EVENT_CAPTURE_PROCESSED 0x200B
#define QV_MTE_EVENT_SAME_AS_LATEST 0x1007
#define QV_MTE_EVENT_NO_OVERLAP 0x1008
#define QV_MTE_EVENT_FINGER_NOT_MOVED 0xF001

/* Rectangle flags. */
#define QV_MTE_RECTANGLE_NEWEST 0x01u
#define QV_MTE_RECTANGLE_DUPLICATE 0x02u

typedef struct qv_mte_rectangle_st {
    qv_template_t* subtemplate; /* one reference */
    qv_point_t corners[4];      /* in the island's root coordinates, 500 dpi */
    uint8_t flag;
} qv_mte_rectangle_t;

typedef struct qv_mte_island_st {
    qv_mte_rectangle_t* rectangles; /* owned */
    uint8_t nbr_of_rectangles;
} qv_mte_island_t;

typedef struct qv_mte_gui_st {
    qv_rc_t (*display_event)(qv_session_t* session, int event, qv_finger_t* finger);
    /* QV_RC_NOT_SUPPORTED: the enrolment frees the islands; any other
     * return: the callback took them over (qv_mte_delete_islands). */
    qv_rc_t (*display_islands)(qv_session_t* session, qv_mte_island_t* islands, uint8_t count);
    qv_rc_t (*display_synthetic_image)(qv_session_t* session, const qv_image_t* canvas);
    qv_rc_t (*display_quality)(qv_session_t* session, const qv_quality_t* quality, uint8_t image_quality_threshold,
                               uint32_t area_threshold);
    qv_rc_t (*display_progress)(qv_session_t* session, uint16_t completed, uint16_t total);
} qv_mte_guiI;

typedef struct qv_multitemplate_enrollment_config_st {
    uint8_t minimum_quality;
    uint32_t minimum_area;
    uint32_t minimum_area_per_template;
    int require_stable_image;
    uint16_t timeout;
    uint16_t max_nbr_of_captures;
    int lock_template_from_further_updates;
    int prevent_enrollment_of_multiple_fingers;
    uint32_t max_template_size;
    int lock_templates_after_enroll;
    qv_image_t* synthetic_image;
    int keep_duplicate_templates;
    uint8_t max_nbr_of_templates_with_extended_data;
    qv_template_type_t extended_data_type;
} qv_multitemplate_enrollment_config_t;

struct qv_multitemplate_enroll_st;
typedef struct qv_multitemplate_enroll_st qv_multitemplate_enroll_t;

/* The head of every enrolment object. */
typedef struct qv_mte_operations_st {
    qv_rc_t (*run)(qv_multitemplate_enroll_t* enroll, const qv_image_t* image, qv_template_t* tmpl, uint8_t* coverage);
    uint16_t (*get_nbr_of_captures)(qv_multitemplate_enroll_t* enroll);
    qv_rc_t (*finalize_template)(qv_multitemplate_enroll_t* enroll, uint8_t max_templates, qv_template_t** out);
    qv_rc_t (*finalize_template_algorithm)(qv_algorithm_t* algorithm, qv_multitemplate_enroll_t* enroll,
                                           qv_template_t** out);
    void (*remove)(qv_multitemplate_enroll_t* enroll);
    const qv_mte_guiI* (*getgui)(qv_multitemplate_enroll_t* enroll);
} qv_mte_operations_t;

struct qv_multitemplate_enroll_st {
    qv_mte_operations_t ops;
};

/* NULL for no captures allowed (max_nbr_of_captures 0) or out of memory. */
FX_API qv_multitemplate_enroll_t* qv_multitemplate_enroll_create(qv_algorithm_t* algorithm, qv_session_t* session,
                                                                 qv_finger_t* finger, void* reserved,
                                                                 const qv_mte_guiI* gui,
                                                                 qv_template_type_t template_type,
                                                                 const qv_multitemplate_enrollment_config_t* config);
/* The defaults overlaid with the algorithm's configuration. */
FX_API qv_multitemplate_enroll_t* qv_multitemplate_enroll_create_algorithm(qv_algorithm_t* algorithm,
                                                                           qv_finger_t* finger, const qv_mte_guiI* gui,
                                                                           qv_image_t* synthetic_image);
/* One capture: an image or a template. QV_RC_CAPACITY once every capture is taken. */
FX_API qv_rc_t qv_multitemplate_enroll_run(qv_multitemplate_enroll_t* enroll, const qv_image_t* image,
                                           qv_template_t* tmpl, uint8_t* coverage);
FX_API uint16_t qv_multitemplate_enroll_get_nbr_of_captures(qv_multitemplate_enroll_t* enroll);
/* The multitemplate of the captures so far; the enrolment is unchanged. */
FX_API qv_rc_t qv_multitemplate_enroll_finalize_template(qv_multitemplate_enroll_t* enroll, uint8_t max_templates,
                                                         qv_template_t** out);
FX_API qv_rc_t qv_multitemplate_enroll_finalize_template_algorithm(qv_algorithm_t* algorithm,
                                                                   qv_multitemplate_enroll_t* enroll,
                                                                   qv_template_t** out);
FX_API void qv_multitemplate_enroll_delete(qv_multitemplate_enroll_t* enroll);
FX_API const qv_mte_guiI* qv_multitemplate_getgui(qv_multitemplate_enroll_t* enroll);
/* A synthetic finger picture (rows x cols pixels, row-major, 8 bits) that a
 * client may wrap in an image and give as the enrolment's synthetic image. */
FX_API extern const uint8_t* const qv_synthetic_image;
FX_API extern const uint16_t qv_synthetic_image_rows;
FX_API extern const uint16_t qv_synthetic_image_cols;
FX_API extern const uint16_t qv_synthetic_image_resolution;

/* Releases every rectangle's template and the arrays. */
FX_API void qv_mte_delete_islands(qv_mte_island_t* islands, int count);

/* The enrolment object's operations, the slots of its table. */
FX_API qv_rc_t qv_mte_run(qv_multitemplate_enroll_t* enroll, const qv_image_t* image, qv_template_t* tmpl,
                          uint8_t* coverage);
FX_API uint16_t qv_mte_get_nbr_of_captures(qv_multitemplate_enroll_t* enroll);
FX_API qv_rc_t qv_mte_finalize_template(qv_multitemplate_enroll_t* enroll, uint8_t max_templates, qv_template_t** out);
FX_API qv_rc_t qv_mte_finalize_template_algorithm(qv_algorithm_t* algorithm, qv_multitemplate_enroll_t* enroll,
                                                  qv_template_t** out);
FX_API void qv_mte_delete(qv_multitemplate_enroll_t* enroll);
FX_API const qv_mte_guiI* qv_mte_getgui(qv_multitemplate_enroll_t* enroll);

/* The synthetic picture on a white border of 50 pixels, brightened; NULL for
 * no picture, a canvas side above 65535 or out of memory. */
FX_API qv_image_t* qv_mte_create_canvas(qv_image_t* synthetic);
/* Paints one capture's outline onto the enrolment's canvas; the canvas stays
 * as it was when a new image cannot be made. */
FX_API void qv_mte_draw_capture(qv_multitemplate_enroll_t* enroll, const qv_mte_rectangle_t* capture);

/* Context of qv_mte_compute_leaf_rectangle: the island whose rectangles are
 * filled, the next one to fill and the frame size. */
typedef struct qv_mte_rectangle_context_st {
    qv_mte_island_t* island;
    uint32_t next;
    int16_t rows;
    int16_t cols;
} qv_mte_rectangle_context_t;

/* Subtemplate-tree callback: the leaf's frame corners, mapped back through
 * the alignment, and its template (retained) into the next rectangle; 1 (the
 * walk stops) when every rectangle is filled. */
FX_API int qv_mte_compute_leaf_rectangle(qv_subtemplate_leaf_t** tree, qv_subtemplate_leaf_t* leaf,
                                         qv_alignment_t* alignment, void* context);

#ifdef __cplusplus
}
#endif
#endif
