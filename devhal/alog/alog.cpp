// Log sink. The level comes once per process from the log configuration;
// a missing or broken file leaves 5 for the life of the process.
#include "alog.h"
#include "txlog.h"

#include "mxml_layer.h"
#include "txplat_internal.h"

#include <android/log.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Filters messages by priority and writes those that pass to the Android log and to standard
// output. current_level() supplies the threshold: its first call goes through read_level(), which
// tries the built-in tree and then the file, and later calls use the cached atomic.
// txlog_enabled() gives the logging macro this test up front, and tx_log_printf() repeats it for
// direct callers.
constexpr int kDefaultLevel = 5;
constexpr const char* kLogCfg = "/system/etc/tarnex/log_cfg.xml";

// Written once on the first message; catcher threads read it later.
std::atomic<int> loglevel{-1};
mxml_node_t* g_logtree = nullptr;

// Indexed by our priority 0..8; anything above 8 goes out as DEFAULT.
constexpr int kAndroidPrio[9] = {
    ANDROID_LOG_SILENT, ANDROID_LOG_UNKNOWN, ANDROID_LOG_DEFAULT, ANDROID_LOG_VERBOSE, ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,   ANDROID_LOG_WARN,    ANDROID_LOG_ERROR,   ANDROID_LOG_FATAL,
};

mxml_node_t* get_log_tree() {
    char path[1024];
    // Failures in here go to printf: loglevel is still -1 until read_level() returns, so a log
    // call would enter read_level() again.
    if (!txplat_path(kLogCfg, path, sizeof path)) {
        std::printf("Open %s file failed(%d),%s\n", kLogCfg, errno, std::strerror(errno));
        return nullptr;
    }
    int fd = ::open(path, O_RDONLY);
    if (fd <= 0) {
        // Saved first, because close() and printf() may change errno before it is printed.
        int e = errno;
        if (fd == 0) ::close(fd);
        std::printf("Open %s file failed(%d),%s\n", path, e, std::strerror(e));
        return nullptr;
    }
    mxml_node_t* tree = fxml::load_fd(fd);
    ::close(fd);
    if (!tree) std::printf("%s[%d]:load config file failed\n", __func__, __LINE__);
    return tree;
}

int read_level() {
    if (!g_logtree) g_logtree = ALOF_GetBuiltinTree();
    if (!g_logtree) g_logtree = get_log_tree();
    if (!g_logtree) return kDefaultLevel;
    mxml_node_t* node = fxml::find_path(g_logtree, "tx_log/log_lvl");
    const char* text = node ? mxmlGetText(node, nullptr) : nullptr;
    if (!text || !*text) return kDefaultLevel;
    long v = std::strtol(text, nullptr, 10);
    // Text without a leading number parses as 0 and so gives the default, as does 12; "6" gives 6,
    // which lets warnings and above through.
    return (v >= 1 && v <= 8) ? static_cast<int>(v) : kDefaultLevel;
}

int current_level() {
    int level = loglevel.load(std::memory_order_relaxed);
    // Negative means not read yet. read_level() returns 1 to 8, so one store ends this branch for
    // good.
    if (level < 0) {
        level = read_level();
        loglevel.store(level, std::memory_order_relaxed);
    }
    return level;
}

}  // namespace

extern "C" mxml_node_t* ALOF_GetBuiltinTree(void) { return nullptr; }

extern "C" int txlog_enabled(int prio) { return prio >= current_level(); }
extern "C" int txlog_pid(void) { return static_cast<int>(::getpid()); }
extern "C" int txlog_tid(void) { return static_cast<int>(::syscall(SYS_gettid)); }

extern "C" int tx_log_printf(int prio, const char* tag, const char* fmt, ...) {
    if (prio < current_level()) return 0;
    // The level is at least 1, so priority 0 and negative ones have already returned above.
    int aprio = (prio >= 0 && prio <= 8) ? kAndroidPrio[prio] : ANDROID_LOG_DEFAULT;
    char text[1024];
    text[0] = '\0';
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
    }
    if (!tag) tag = "";
    __android_log_write(aprio, tag, text);
    std::printf("<%d>/%s:%s\n", prio, tag, text);
    return 0;
}
