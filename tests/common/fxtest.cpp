/*
 * Gives tests a controlled surrounding: temporary folders, file helpers, captured output and log
 * records, a clock that moves only when told, and a temporary root for platform paths. The
 * capture, clock and root helpers change process-wide state when set up and undo it when they end.
 * Log capture, clock and root go back to a default, not to the setting found before, so two of one
 * kind must not overlap.
 */
#include "fxtest.h"

#include "txplat.h"

#include <android/log.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fxtest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fxtest.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void make_dirs(const std::string& path) { fs::create_directories(path); }

void write_file(const std::string& path, const std::string& content, unsigned mode) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    std::size_t off = 0;
    while (off < content.size()) {
        // write may take fewer bytes than asked, so the offset advances by what was really taken.
        ssize_t n = ::write(fd, content.data() + off, content.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened yields an empty string, just like an empty file.
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string& path) { return fs::exists(path); }

void copy_tree(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::string source_dir() { return FX_SOURCE_DIR; }

StdoutCapture::StdoutCapture() {
    // Text still buffered from before the capture must reach the old output, not the capture file.
    std::fflush(stdout);
    char tmpl[] = "/tmp/fxstdout.XXXXXX";
    // The name is removed at once; the data lives on until the descriptor is closed.
    file_ = mkstemp(tmpl);
    ::unlink(tmpl);
    saved_ = ::dup(1);
    ::dup2(file_, 1);
}

std::string StdoutCapture::text() {
    if (!done_) {
        // Flushed while descriptor 1 still points to the file, or the buffered tail would miss the
        // capture.
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        off_t len = ::lseek(file_, 0, SEEK_END);
        text_.assign(static_cast<std::size_t>(len), '\0');
        ::pread(file_, text_.data(), text_.size(), 0);
        ::close(file_);
        // Later calls, including the one from the destructor, return the stored text and do not
        // close the descriptors twice.
        done_ = true;
    }
    return text_;
}

StdoutCapture::~StdoutCapture() { text(); }

namespace {
// The logger callback gets no context pointer, so the records live in one list that all LogCapture
// objects share.
std::vector<LogRecord>& log_records() {
    static std::vector<LogRecord> r;
    return r;
}
void capture_logger(const struct __android_logger_data* d, const char* msg) {
    log_records().push_back({d->priority, d->tag ? d->tag : "", msg ? msg : ""});
}
}  // namespace

LogCapture::LogCapture() {
    log_records().clear();
    __android_log_set_logger(capture_logger);
    // liblog drops everything below INFO by default; record every priority.
    __android_log_set_minimum_priority(ANDROID_LOG_UNKNOWN);
}
LogCapture::~LogCapture() {
    __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT);
    __android_log_set_logger(__android_log_stderr_logger);
}
const std::vector<LogRecord>& LogCapture::records() const { return log_records(); }
bool LogCapture::contains(const std::string& needle) const {
    for (const auto& r : log_records())
        if (r.msg.find(needle) != std::string::npos) return true;
    return false;
}
void LogCapture::clear() { log_records().clear(); }

VirtualClock::VirtualClock(std::uint64_t start_us) : now_us_(start_us) {
    txplat_ops_t ops{};
    // The static callbacks find the clock through this pointer, so the object must stay at its
    // address while installed.
    ops.ctx = this;
    ops.sleep_us = &VirtualClock::sleep_cb;
    ops.get_time = &VirtualClock::time_cb;
    txplat_set_ops(&ops);
}
VirtualClock::~VirtualClock() { txplat_set_ops(nullptr); }
int VirtualClock::sleep_cb(void* ctx, unsigned int usec) {
    auto* c = static_cast<VirtualClock*>(ctx);
    c->now_us_ += usec;
    c->slept_us_ += usec;
    return 0;
}
int VirtualClock::time_cb(void* ctx, struct timeval* tv) {
    auto* c = static_cast<VirtualClock*>(ctx);
    // Splits the microsecond count: 1500000 becomes 1 second and 500000 microseconds.
    tv->tv_sec = static_cast<time_t>(c->now_us_ / 1'000'000);
    tv->tv_usec = static_cast<suseconds_t>(c->now_us_ % 1'000'000);
    return 0;
}

void RootTest::SetUp() { ASSERT_EQ(0, txplat_set_root(root_.path().c_str())); }
void RootTest::TearDown() { txplat_set_root(nullptr); }

}  // namespace fxtest
