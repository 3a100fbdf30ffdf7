// Run-time choice of vector width for the hot image loops. A kernel is one
// always-inlined body; it is compiled once per instruction set below and the
// widest one the processor runs (and the kernel uses) is called. The loops are integer only, so
// every version gives the same bits; the build sets no -march and 64-bit Arm
// keeps its one NEON build.
//
// A test can pin the version through force_target() to compare each one with
// the baseline; nothing else sets it.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(FX_NO_DISPATCH)
#define BAL_X86_DISPATCH 1
#define BAL_TARGET_AVX2 __attribute__((target("avx2")))
#define BAL_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#else
#define BAL_X86_DISPATCH 0
#endif

#define BAL_KERNEL [[gnu::always_inline]] inline

namespace bal::simd {

enum class Target : uint8_t { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };
constexpr unsigned kTargets = 3;

// True when this processor (and build) runs target t.
inline bool available(Target t) {
    if (t == Target::kBaseline) return true;
#if BAL_X86_DISPATCH
    if (t == Target::kAvx2) return __builtin_cpu_supports("avx2");
    if (t == Target::kAvx512)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
    return false;
}

// 0 = not pinned, else the pinned target + 1.
inline std::atomic<uint8_t>& pinned() {
    static std::atomic<uint8_t> p{0};
    return p;
}

inline Target widest() {
    static const Target best = available(Target::kAvx512) ? Target::kAvx512
                               : available(Target::kAvx2) ? Target::kAvx2
                                                          : Target::kBaseline;
    return best;
}

inline Target active() {
    const uint8_t p = pinned().load(std::memory_order_relaxed);
    return p ? static_cast<Target>(p - 1) : widest();
}

// Pins the version every dispatched kernel runs; false (and nothing pinned)
// when the processor lacks it.
inline bool force_target(Target t) {
    if (!available(t)) return false;
    pinned().store(static_cast<uint8_t>(static_cast<uint8_t>(t) + 1), std::memory_order_relaxed);
    return true;
}
inline void unpin() { pinned().store(0, std::memory_order_relaxed); }

// Runs K::run(args...) compiled for the active target, at most AVX2: rows of
// the frame sizes in use (88 to 160 pixels) would leave much of a 512-bit
// loop in its scalar tail, and measured slower there. (The transforms, whose
// lanes are whole block rows, call run_avx512 themselves.) K::run must be a
// BAL_KERNEL so that its body is generated inside each version.
template <typename K, typename... A>
void run_baseline(A... a) {
    K::run(a...);
}
#if BAL_X86_DISPATCH
template <typename K, typename... A>
BAL_TARGET_AVX2 void run_avx2(A... a) {
    K::run(a...);
}
template <typename K, typename... A>
BAL_TARGET_AVX512 void run_avx512(A... a) {
    K::run(a...);
}
#endif

template <typename K, typename... A>
inline void run(A... a) {
#if BAL_X86_DISPATCH
    if (active() != Target::kBaseline) return run_avx2<K>(a...);
#endif
    run_baseline<K>(a...);
}

}  // namespace bal::simd
