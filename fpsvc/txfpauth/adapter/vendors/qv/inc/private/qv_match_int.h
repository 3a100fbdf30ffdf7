// What the enrolment and manager code needs of match lists beyond the
// exported functions.
#pragma once
#include "qv_match.h"

namespace qv {

// Releases every match of the list and frees its nodes; the record is emptied.
void match_list_clear(qv_match_list_t* list);

}  // namespace qv
