// Installing the sensor in a library linked into the same program (tests).
// A host that loads the library instead passes ops() to its txplat_set_ops.
#include "fxsim.h"

#include "txplat.h"

namespace fxsim {

void Sensor::install() {
    const txplat_ops_t t = ops();
    txplat_set_ops(&t);
    uninstall_ = [](Sensor* s) {
        if (txplat_get_ops()->ctx == s) txplat_set_ops(nullptr);
    };
}

void Sensor::uninstall() {
    if (uninstall_) uninstall_(this);
    uninstall_ = nullptr;
}

}  // namespace fxsim
