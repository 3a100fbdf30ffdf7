// The tools' thread pool: work(i, j) for every i below count, spread over
// jobs threads (at least one), j naming the thread so that each can keep
// its own worker state. Items are taken in turn from one counter, so the
// order in which they finish varies; results must go to slot i.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace fxtool {

inline void parallel(int jobs, std::size_t count, const std::function<void(std::size_t, int)>& work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int j = 0; j < std::max(1, jobs); ++j)
        pool.emplace_back([&, j] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i, j);
        });
    for (auto& t : pool) t.join();
}

}  // namespace fxtool
