// Arbitrary bytes as a configuration file, read through the store's lookups.
// The first line of the input names the element path and the register list
// to ask for; the rest is the file. Every answer must stay inside its buffer
// and be terminated, and a register list never fills more than its capacity.
// Files without the XML declaration are fed as they are: the seeds named
// after the shapes the XML library used to lose nodes on keep that fixed.
#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paser_config.h"

namespace {

std::string g_dir;
unsigned long g_serial = 0;

void discard_log(const struct __android_logger_data*, const char*) {}

void remove_dir() { rmdir(g_dir.c_str()); }

// Reads every byte of an answer so the sanitizers see uninitialised or
// out-of-bounds data, and checks it ends within its buffer.
void check_text(const char* buf, std::size_t len) {
    volatile unsigned sum = 0;
    for (std::size_t i = 0; i < len; ++i) sum = sum + static_cast<unsigned char>(buf[i]);
    if (memchr(buf, '\0', len) == nullptr) __builtin_trap();
}

void lookup(const char* file, const char* path) {
    for (std::size_t len : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
        char out[64];
        std::memset(out, 'x', sizeof out);
        int rc = get_node_value(file, path, out, len);
        check_text(out, len);
        if (rc != 0 && out[0] != '\0') __builtin_trap();
    }
    (void)get_node_value_signed(file, path, 0);
    (void)get_node_value_unsigned(file, path, 16);
}

void registers(const char* file, const char* mode) {
    struct configs list[8];
    std::memset(list, 0, sizeof list);
    for (unsigned cap : {0u, 1u, 8u}) {
        unsigned n = get_configs(list, file, cap, mode);
        if (n > cap) __builtin_trap();
    }
    (void)get_config_length(mode, file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store logs every miss and the XML library prints parse errors on
    // standard output: both would drown the fuzzer's own output.
    __android_log_set_logger(discard_log);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fx_fuzz_cfg.XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    g_dir = templ;
    std::atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nl = memchr(bytes, '\n', size);
    std::size_t head = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes) : 0;
    // The path ends at the first NUL as well, as any caller's text would.
    const std::string path(bytes, strnlen(bytes, head));
    const std::size_t body = nl ? head + 1 : 0;

    // The store caches trees by path: a fresh name per input keeps each one
    // a real parse of its own bytes.
    const std::string file = g_dir + "/cfg" + std::to_string(++g_serial) + ".xml";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    const std::size_t n = size - body;
    if (n > 0 && std::fwrite(bytes + body, 1, n, f) != n) std::abort();
    std::fclose(f);

    mxml_node_t* tree = load_configs_file(file.c_str());
    mymxmlDelete(tree);

    lookup(file.c_str(), path.c_str());
    lookup(file.c_str(), "device/SysParam/TXFpApi/frame_w");
    registers(file.c_str(), path.empty() ? nullptr : path.c_str());
    registers(file.c_str(), "normal_mode");

    char chip[16];
    std::memset(chip, 'x', sizeof chip);
    (void)get_chipid_string(const_cast<char*>(file.c_str()), chip, sizeof chip);
    check_text(chip, sizeof chip);

    unlink(file.c_str());
    return 0;
}
