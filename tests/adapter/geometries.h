// The sensor geometries the adapter's descriptor tables serve, each with
// the algorithm indices a chip of that size is configured with.
#pragma once
#include <ostream>

namespace adtest {

struct Geometry {
    const char* name;
    int algi, algi_fast, rows, cols;
};

inline const Geometry kGeometries[] = {
    {"rect_m", 0, 0, 194, 80},
    {"square_m", 1, 1, 160, 160},
    {"square_m_rect_fast", 2, 2, 118, 110},
    {"square_xs", 3, 3, 96, 96},
    {"tavro_square_xs", 4, 4, 96, 96},
    {"tavro_rect_s", 5, 5, 176, 64},
    {"tavro_rect_s_speed", 6, 6, 176, 64},
    {"tavro_square_xxs", 7, 7, 80, 64},
};

inline void PrintTo(const Geometry& g, std::ostream* os) { *os << g.name; }

}  // namespace adtest
