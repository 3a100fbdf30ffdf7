// The last step of every configuration: the algorithm over its chain.
#include "config_common.h"

namespace qv::configs {

namespace {
constexpr uint32_t kSensorType = 1;
}

qv_algorithm_t* make_algorithm(qv_session_t* session, qv_algorithm_chain_t* chain, uint32_t template_type,
                               uint32_t sensor_size, const FeatureIds& on, const FeatureIds& changeable,
                               const qv_algorithm_config_t& config, const qv_vermodel_t* const* vermodels) {
    if (!chain) return nullptr;
    qv_algorithm_t* a = qv_algorithm_create(session, chain, template_type, kSensorType, sensor_size, on.ids, on.count,
                                            changeable.ids, changeable.count, &config);
    if (!a) {
        // A chain the algorithm did not take is still ours.
        qv_algorithm_chain_delete(chain);
        return nullptr;
    }
    qv_algorithm_set_vermodels(a, const_cast<const qv_vermodel_t**>(vermodels));
    return a;
}

}  // namespace qv::configs
