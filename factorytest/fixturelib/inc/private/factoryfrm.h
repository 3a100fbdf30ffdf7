// What every factory test entry point does around its body.
#pragma once

namespace factory {

// Writes the enter line (none when enter is null), runs the body, writes
// "<label> test result -- PASS\n" or "-- FAIL\n" at the verdict priority
// under the entry point's name fn, and returns the body's result unchanged.
int run_test(const char* fn, const char* enter, const char* label, int verdict_prio, int (*body)(void));

// Sleep between hardware retries.
inline constexpr unsigned kRetryPauseUs = 50 * 1000;

}  // namespace factory
