/* Multitemplate: the enrolled form of a finger, a set of tagged templates
 * with typed metadata on each instance and on the container ("QVMT"). */
#ifndef QV_MULTITEMPLATE_H
#define QV_MULTITEMPLATE_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_returncodes.h"
#include "qv_template.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Addresses the container's own metadata, and the start of the tag walk. */
#define QV_MULTITEMPLATE_CONTAINER_TAG 0x80000000u

/* Node of a singly linked list, used both for the container and for each instance. A type number
   therefore has meaning only together with its owner: the manager uses type 1 for its settings
   record on the container and for the placement on an instance. */
typedef struct qv_multitemplate_metadata_st {
    struct qv_multitemplate_metadata_st* next;
    uint32_t type; /* 1 to 255: one byte on the wire */
    /* Sixteen bits limit one entry to 65,535 bytes of data. */
    uint16_t size;
    uint8_t* data; /* owned */
} qv_multitemplate_metadata_t;

/* A tag equal to QV_MULTITEMPLATE_CONTAINER_TAG would be ambiguous here, because metadata calls
   read that value as the container itself. */
typedef struct qv_multitemplate_instance_st {
    struct qv_multitemplate_instance_st* next;
    uint32_t tag;
    qv_template_t* tmpl; /* retained */
    qv_multitemplate_metadata_t* metadata;
} qv_multitemplate_instance_t;

typedef struct qv_multitemplate_st {
    /* Eight bits, so a count above 255 cannot be represented. */
    uint8_t num_instances;
    qv_multitemplate_instance_t* instances;
    qv_multitemplate_metadata_t* metadata;
} qv_multitemplate_t;

FX_API qv_multitemplate_t* qv_multitemplate_create(void);
FX_API void qv_multitemplate_delete(qv_multitemplate_t* mt);
FX_API qv_rc_t qv_multitemplate_add_instance(qv_multitemplate_t* mt, uint32_t tag, qv_template_t* tmpl);
FX_API qv_rc_t qv_multitemplate_add_instance_no_tag(qv_multitemplate_t* mt, qv_template_t* tmpl, uint32_t* tag);
FX_API qv_rc_t qv_multitemplate_remove_instance(qv_multitemplate_t* mt, uint32_t tag);
FX_API qv_rc_t qv_multitemplate_remove_all_instances(qv_multitemplate_t* mt);
FX_API qv_rc_t qv_multitemplate_update_instance(qv_multitemplate_t* mt, qv_template_t* tmpl, uint32_t tag);
FX_API uint8_t qv_multitemplate_get_nbr_of_instances(const qv_multitemplate_t* mt);
FX_API qv_template_t* qv_multitemplate_get_instance(const qv_multitemplate_t* mt, uint32_t tag);
/* Addresses by position; the tag pointer gives the caller the key that the removal, update and
   metadata calls take. */
FX_API qv_template_t* qv_multitemplate_get_instance_for_index(const qv_multitemplate_t* mt, int32_t index,
                                                              uint32_t* tag);
/* The tag is a cursor, both read and written: start it at QV_MULTITEMPLATE_CONTAINER_TAG and pass
   each result into the next call. */
FX_API int qv_multitemplate_next_tag(const qv_multitemplate_t* mt, uint32_t* tag);

/* The tag selects the owner, the container or one instance. Although type is 32 bits wide, it must
   stay within 1 to 255, since 256 would not fit its single byte in the encoding. */
FX_API qv_rc_t qv_multitemplate_add_metadata(qv_multitemplate_t* mt, uint32_t tag, uint32_t type, const void* data,
                                             uint16_t size);
FX_API qv_rc_t qv_multitemplate_remove_metadata(qv_multitemplate_t* mt, uint32_t tag, uint32_t type);
FX_API const uint8_t* qv_multitemplate_get_metadata(const qv_multitemplate_t* mt, uint32_t tag, uint32_t type,
                                                    uint16_t* size);
FX_API int qv_multitemplate_next_metadata(const qv_multitemplate_t* mt, uint32_t tag, uint32_t* type);
/* One tag serves both sides, so the entry is addressed identically in source and destination. */
FX_API qv_rc_t qv_multitemplate_copy_metadata(const qv_multitemplate_t* source, qv_multitemplate_t* destination,
                                              uint32_t tag, uint32_t type);

FX_API uint32_t qv_multitemplate_encode_size(const qv_multitemplate_t* mt);
/* The whole set comes out as one qv_template_t, the form that qv_multitemplate_decode takes back. */
FX_API qv_rc_t qv_multitemplate_encode(const qv_multitemplate_t* mt, qv_template_t** out);
/* The release function of the encoded template: frees its buffer. */
FX_API void free_mem(void* buffer);
FX_API qv_rc_t qv_multitemplate_decode(qv_template_t* tmpl, qv_multitemplate_t** out);

#ifdef __cplusplus
}
#endif
#endif
