/* BER-TLV codec of the algorithm library: one- and two-byte tags, definite
 * lengths up to three length bytes. Results are internal codes: 0 success,
 * 4 and 5 malformed data, 9 allocation failure, 14 invalid operation. */
#ifndef QV_TLV_H
#define QV_TLV_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes one element found in a flat buffer. Since value points into that buffer, the element
   is usable only while the buffer stays alive and unchanged. */
typedef struct tlv_element_st {
    uint16_t tag;
    uint32_t length;
    const uint8_t* value; /* points into the buffer read; not owned */
} tlv_element_t;

/* Node of an element tree. Siblings form a doubly linked list and the parent keeps both of its
   ends, so a change to the list has to keep first_child, last_child, num_children and the
   neighbours' links in step. Content that value points to must outlive the node. */
typedef struct tlv_node_st {
    uint16_t tag;
    uint32_t length;      /* primitive only; constructed nodes compute theirs */
    const uint8_t* value; /* not owned; NULL for a constructed node */
    struct tlv_node_st* parent;
    struct tlv_node_st* next;
    struct tlv_node_st* previous;
    struct tlv_node_st* first_child;
    struct tlv_node_st* last_child;
    uint32_t num_children;
} tlv_node_t;

/* Deepest nesting the parser accepts; deeper input is malformed. */
#define TLV_MAX_PARSE_DEPTH 32
/* Largest length the three-byte form carries. */
#define TLV_MAX_LENGTH 0xFFFFFFu

/* In BER the low five bits of the first byte hold tag numbers up to 30; when all five are set, the
   number follows in a second byte. */
FX_API uint16_t tlv_construct_tag(int tag_class, int constructed, uint8_t number);
FX_API int tlv_get_bytes_for_tag(uint16_t tag);
FX_API int tlv_get_tag_class(uint16_t tag);
FX_API int tlv_is_constructed(uint16_t tag);
FX_API int tlv_is_primitive(uint16_t tag);
/* In BER, lengths up to 127 take a single byte. Longer ones take a count byte first: 200 is 81 C8,
   two bytes, and TLV_MAX_LENGTH is 83 FF FF FF, four bytes. */
FX_API int tlv_get_bytes_for_length(uint32_t length);
FX_API uint32_t tlv_write_tag(uint8_t* buffer, uint16_t tag);
FX_API uint32_t tlv_write_length(uint8_t* buffer, uint32_t length);
FX_API uint32_t tlv_read_tag(const uint8_t* buffer, tlv_element_t* element);
FX_API uint32_t tlv_read_length(const uint8_t* buffer, uint32_t* length);

FX_API uint32_t tlv_write(uint8_t* buffer, const tlv_element_t* element);
/* Takes no buffer size, so the caller must already know that a whole element lies at buffer. Where
   only the number of remaining bytes is known, tlv_read_validate accepts that number as available. */
FX_API uint32_t tlv_read(const uint8_t* buffer, tlv_element_t* element);
FX_API uint32_t tlv_get_buffer_length(const uint8_t* buffer);
FX_API uint32_t tlv_read_validate(const uint8_t* buffer, tlv_element_t* element, uint32_t available);
FX_API uint32_t tlv_validate(const uint8_t* buffer, uint32_t length);
FX_API int tlv_find_tag(const uint8_t* buffer, uint32_t length, uint16_t tag, tlv_element_t* element);
FX_API int tlv_find_nested_tag(const uint8_t* buffer, uint32_t length, const uint16_t* path, uint32_t count,
                               tlv_element_t* element);

FX_API tlv_node_t* tlv_create(uint16_t tag, uint32_t length, const uint8_t* value);
FX_API uint16_t tlv_get_tag(const tlv_node_t* node);
FX_API uint32_t tlv_get_length(const tlv_node_t* node);
FX_API uint32_t tlv_compute_length(const tlv_node_t* node);
FX_API const uint8_t* tlv_get_value(const tlv_node_t* node);
FX_API tlv_node_t* tlv_get_parent(const tlv_node_t* node);
FX_API tlv_node_t* tlv_get_next_sibling(const tlv_node_t* node);
FX_API tlv_node_t* tlv_get_previous_sibling(const tlv_node_t* node);
FX_API tlv_node_t* tlv_get_first_child(const tlv_node_t* node);
FX_API tlv_node_t* tlv_get_last_child(const tlv_node_t* node);
FX_API uint32_t tlv_insert_child(tlv_node_t* parent, tlv_node_t* child);
FX_API uint32_t tlv_append_child(tlv_node_t* parent, tlv_node_t* child);
FX_API void tlv_remove(tlv_node_t* node);
FX_API void tlv_delete(tlv_node_t* node);
FX_API tlv_node_t* tlv_find_child(const tlv_node_t* node, uint16_t tag);
FX_API tlv_node_t* tlv_find_tag_in_tree(const tlv_node_t* node, uint16_t tag);
FX_API tlv_node_t* tlv_find_tag_amongst_children(const tlv_node_t* node, uint16_t tag);
FX_API uint32_t tlv_parse_buffer(const uint8_t* buffer, uint32_t length, tlv_node_t** tree);
FX_API uint32_t tlv_parse_children(tlv_node_t* node, const uint8_t* value, uint32_t length);
/* Takes no capacity, so the buffer must already have room for the tag bytes, the length bytes and
   the content. */
FX_API uint32_t tlv_write_tlv(uint8_t* buffer, const tlv_node_t* node);
FX_API uint32_t tlv_write_tree(const tlv_node_t* root, uint8_t** buffer, uint32_t* length);

#ifdef __cplusplus
}
#endif
#endif
