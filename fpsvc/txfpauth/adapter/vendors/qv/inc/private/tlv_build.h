// Small helper of the writers that build BER-TLV trees.
#pragma once
#include "tlv.h"

// Appends a new node (tag, length, value) as the last child of parent; 0, 9
// when it cannot be allocated, or the code of tlv_append_child (nothing linked).
uint32_t tlv_append_new(tlv_node_t* parent, uint16_t tag, uint32_t length, const uint8_t* value);
