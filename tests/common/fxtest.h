// Test harness: temporary roots, output capture, a virtual clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fxtest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Writes a file, creating the folders above it.
void write_file(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void make_dirs(const std::string& path);
// Copies a folder tree (files and folders only).
void copy_tree(const std::string& from, const std::string& to);
// The repository's source folder (for config/ and test data).
std::string source_dir();

// Captures everything written to file descriptor 1 while alive.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    // Stops capturing (once) and returns what was written.
    std::string text();

private:
    int saved_ = -1;
    int file_ = -1;
    std::string text_;
    bool done_ = false;
};

// Records what reaches liblog's __android_log_write.
struct LogRecord {
    int prio;
    std::string tag;
    std::string msg;
};
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<LogRecord>& records() const;
    bool contains(const std::string& needle) const;
    void clear();
};

// Installs a platform table whose sleeps advance a virtual clock at once.
// Other operations stay the real calls.
class VirtualClock {
public:
    explicit VirtualClock(std::uint64_t start_us = 1'700'000'000ull * 1'000'000ull);
    ~VirtualClock();
    std::uint64_t now_us() const { return now_us_; }
    std::uint64_t slept_us() const { return slept_us_; }
    void advance(std::uint64_t us) { now_us_ += us; }

private:
    static int sleep_cb(void* ctx, unsigned int usec);
    static int time_cb(void* ctx, struct timeval* tv);
    std::uint64_t now_us_;
    std::uint64_t slept_us_ = 0;
};

// Base fixture: a temporary root that the fixed system paths resolve under.
class RootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string root_path(const std::string& fixed) const { return root_.path() + fixed; }
    TempDir root_;
};

}  // namespace fxtest
