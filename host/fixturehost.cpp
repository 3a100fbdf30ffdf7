// Command-line host of libfixturelib.so. It opens the library with dlopen
// and reaches it only through exported names, the way a factory-test
// application does.
#include "paser_config.h"
#include "txplat.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kLogCfg = "/system/etc/tarnex/log_cfg.xml";
constexpr int kDefaultLevel = 5;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: fixturehost [--root DIR] COMMAND\n"
                 "\n"
                 "Options:\n"
                 "  --root DIR          resolve the fixed system paths under DIR (default: the real paths)\n"
                 "  --help              show this text\n"
                 "\n"
                 "Commands:\n"
                 "  config FILE PATH    print the effective log level and the value of PATH in FILE\n");
}

// The library sits beside the folder of this program in the build tree;
// otherwise the loader's search path decides.
void* open_library() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        dir = dir.substr(0, dir.rfind('/'));
        for (const char* rel : {"/../libfixturelib.so", "/libfixturelib.so"}) {
            if (void* h = dlopen((dir + rel).c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
        }
    }
    return dlopen("libfixturelib.so", RTLD_NOW | RTLD_LOCAL);
}

template <typename F>
F sym(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

struct Library {
    void* handle = nullptr;
    decltype(&txplat_set_root) set_root = nullptr;
    decltype(&txplat_get_root) get_root = nullptr;
    decltype(&get_node_value) node_value = nullptr;

    bool load() {
        handle = open_library();
        if (!handle) {
            std::fprintf(stderr, "fixturehost: cannot load libfixturelib.so: %s\n", dlerror());
            return false;
        }
        set_root = sym<decltype(set_root)>(handle, "txplat_set_root");
        get_root = sym<decltype(get_root)>(handle, "txplat_get_root");
        node_value = sym<decltype(node_value)>(handle, "get_node_value");
        if (!set_root || !get_root || !node_value) {
            std::fprintf(stderr, "fixturehost: libfixturelib.so lacks an expected export\n");
            return false;
        }
        return true;
    }
};

// The level the log sink takes: "tx_log/log_lvl" of the log configuration
// under the root, 1 to 8, anything else 5.
int effective_log_level(const Library& lib) {
    std::string path = std::string(lib.get_root()) + kLogCfg;
    char text[64];
    if (lib.node_value(path.c_str(), "tx_log/log_lvl", text, sizeof text) != 0) return kDefaultLevel;
    long v = std::strtol(text, nullptr, 10);
    return (v >= 1 && v <= 8) ? static_cast<int>(v) : kDefaultLevel;
}

int cmd_config(const Library& lib, const char* file, const char* path) {
    std::printf("log level: %d\n", effective_log_level(lib));
    char value[512];
    if (lib.node_value(file, path, value, sizeof value) != 0) {
        std::printf("%s: not found in %s\n", path, file);
        return 1;
    }
    std::printf("%s = %s\n", path, value);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* root = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--root") && i + 1 < argc) {
            root = argv[++i];
            continue;
        }
        std::fprintf(stderr, "fixturehost: unknown option %s\n", argv[i]);
        usage(stderr);
        return 2;
    }
    if (i >= argc) {
        usage(stderr);
        return 2;
    }
    Library lib;
    if (!lib.load()) return 3;
    if (root && lib.set_root(root) != 0) {
        std::fprintf(stderr, "fixturehost: root too long: %s\n", root);
        return 2;
    }
    const char* cmd = argv[i];
    if (!std::strcmp(cmd, "config") && argc - i == 3) return cmd_config(lib, argv[i + 1], argv[i + 2]);
    std::fprintf(stderr, "fixturehost: unknown command or wrong arguments: %s\n", cmd);
    usage(stderr);
    return 2;
}
