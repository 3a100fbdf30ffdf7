// Every algorithm descriptor with its name, for sweeps over all of them.
#pragma once
#include "qv_algorithm_descriptors.h"

namespace cfgtest {

// Pairs a descriptor with its identifier as text. The text is more than a label:
// descriptors_test.cpp works out the expected vector length from the prefix "zyn_" or "tavro_", so
// a new family needs a look there as well.
struct Named {
    const char* name;
    const qv_algorithmI* descriptor;
};

// Builds the name and the address from the same token, so that the two cannot drift apart. It is
// undefined after the table because such a short macro name would clash easily in the files that
// include this header.
#define D(x) \
    { #x, &x }
// The sweep test expects 79 different descriptors, so adding or removing a line here means
// changing that number too, and listing one twice fails the sweep. Being inline, the table may be
// included by several test files without being defined twice.
inline const Named kAllDescriptors[] = {
    D(hybrid_square_xl_algorithm),
    D(hybrid_square_xl_speed_algorithm),
    D(hybrid_square_xl_speed_mem_algorithm),
    D(hybrid_square_xl_slice_algorithm),
    D(hybrid_square_xl_speed_slice_algorithm),
    D(hybrid_square_xl_speed_mem_slice_algorithm),
    D(hybrid_square_l_algorithm),
    D(hybrid_square_l_speed_algorithm),
    D(hybrid_square_l_speed_mem_algorithm),
    D(hybrid_square_l_slice_algorithm),
    D(hybrid_square_l_speed_slice_algorithm),
    D(hybrid_square_l_speed_mem_slice_algorithm),
    D(hybrid_square_m_algorithm),
    D(hybrid_square_m_speed_algorithm),
    D(hybrid_square_m_speed_mem_algorithm),
    D(hybrid_square_m_pro_algorithm),
    D(hybrid_square_m_non_hr_algorithm),
    D(hybrid_square_m_non_hr_speed_algorithm),
    D(hybrid_square_m_non_hr_speed_mem_algorithm),
    D(hybrid_square_s_algorithm),
    D(hybrid_square_s_speed_algorithm),
    D(hybrid_square_s_speed_mem_algorithm),
    D(hybrid_square_s_pro_algorithm),
    D(hybrid_square_s_non_hr_algorithm),
    D(hybrid_square_s_non_hr_speed_algorithm),
    D(hybrid_square_s_non_hr_speed_mem_algorithm),
    D(hybrid_square_xs_algorithm),
    D(hybrid_square_xs_speed_algorithm),
    D(hybrid_square_xs_speed_mem_algorithm),
    D(hybrid_square_xs_non_hr_algorithm),
    D(hybrid_square_xxs_non_hr_algorithm),
    D(hybrid_rectangular_m_algorithm),
    D(hybrid_rectangular_m_speed_algorithm),
    D(hybrid_rectangular_m_speed_mem_algorithm),
    D(hybrid_rectangular_m_pro_algorithm),
    D(hybrid_rectangular_m_non_hr_algorithm),
    D(hybrid_rectangular_m_non_hr_speed_algorithm),
    D(hybrid_rectangular_m_non_hr_speed_mem_algorithm),
    D(hybrid_rectangular_s_algorithm),
    D(hybrid_rectangular_s_speed_mem_algorithm),
    D(hybrid_rectangular_s_pro_algorithm),
    D(hybrid_rectangular_s_non_hr_algorithm),
    D(hybrid_rectangular_s_non_hr_speed_mem_algorithm),
    D(hybrid_swipe_algorithm),
    D(hybrid_swipe_speed_algorithm),
    D(hybrid_swipe_speed_mem_algorithm),
    D(hybrid_swipe_slice_algorithm),
    D(hybrid_swipe_speed_slice_algorithm),
    D(hybrid_swipe_speed_mem_slice_algorithm),
    D(tavro_square_l_algorithm),
    D(tavro_square_m_algorithm),
    D(tavro_square_xs_algorithm),
    D(tavro_square_xxs_algorithm),
    D(tavro_rectangular_s_algorithm),
    D(zyn_tarnex_sq_m_algorithm),
    D(zyn_tarnex_sq_m_speed_algorithm),
    D(zyn_tarnex_re_m_algorithm),
    D(zyn_tarnex_re_m_speed_algorithm),
    D(zyn_7329E_xs_algorithm),
    D(zyn_7329E_xs_speed_algorithm),
    D(ehm_tarnex_sq_m_algorithm),
    D(ehm_tarnex_re_m_algorithm),
    D(ehm_7329E_xs_algorithm),
    D(tavro_tarnex_sq_m_algorithm),
    D(tavro_tarnex_sq_xs_algorithm),
    D(tavro_tarnex_re_s_algorithm),
    D(tavro_tarnex_re_s_speed_algorithm),
    D(zyn_square_m_algorithm),
    D(zyn_square_m_speed_algorithm),
    D(zyn_square_s_algorithm),
    D(zyn_square_s_speed_algorithm),
    D(zyn_square_xs_algorithm),
    D(zyn_square_xs_speed_algorithm),
    D(zyn_square_xxs_algorithm),
    D(zyn_square_xxs_speed_algorithm),
    D(zyn_rectangular_m_algorithm),
    D(zyn_rectangular_m_speed_algorithm),
    D(zyn_rectangular_s_algorithm),
    D(zyn_rectangular_s_speed_algorithm),
};
#undef D

// Owns a session for one scope. Declare it before any algorithm created on it, so that the
// algorithm is deleted first, and do not copy it, since both copies would delete the same session.
struct Session {
    qv_session_t* s = qv_session_create();
    ~Session() { qv_session_delete(s); }
};

// Takes over the pointer and deletes it at the end of the scope. It may hold null, after a refused
// create or while Made is still applying settings. Writing to the member directly is fine only
// while it is null, as the old pointer is not deleted.
struct Algorithm {
    qv_algorithm_t* a;
    explicit Algorithm(qv_algorithm_t* p) : a(p) {}
    ~Algorithm() { qv_algorithm_delete(a); }
};

}  // namespace cfgtest
