// The object rule of the algorithm library: a 32-bit count first, a destroy
// function last. Objects without a destroy function (the static anonymous
// ones) are never counted or freed. One caller thread, so plain counts.
#pragma once

namespace qv {

template <class T>
T* ref_retain(T* obj) {
    if (obj != nullptr && obj->destroy != nullptr) ++obj->num_refs;
    return obj;
}

template <class T>
void ref_release(T* obj) {
    if (obj == nullptr || obj->destroy == nullptr) return;
    if (--obj->num_refs == 0) obj->destroy(obj);
}

}  // namespace qv
