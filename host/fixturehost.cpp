// Command-line host of libfixturelib.so. It opens the library with dlopen
// and reaches it only through exported names, the way a factory-test
// application does.
#include "fxsim.h"
#include "paser_config.h"
#include "txplat.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kLogCfg = "/system/etc/tarnex/log_cfg.xml";
constexpr int kDefaultLevel = 5;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: fixturehost [--root DIR] [--device | --chip NAME] [--fault NAME]... COMMAND\n"
                 "\n"
                 "Options:\n"
                 "  --root DIR          resolve the fixed system paths under DIR (default: the real paths;\n"
                 "                      with the simulated sensor, the repository's config/)\n"
                 "  --device            use the real device node instead of the simulated sensor\n"
                 "  --chip NAME         the simulated chip (default %s)\n"
                 "  --fault NAME        inject a fault into the simulated sensor (repeatable)\n"
                 "  --help              show this text\n"
                 "\n"
                 "Commands:\n"
                 "  run [TEST...]       factory_init, then the named factory tests (all present when none\n"
                 "                      is named), one line each; exit status 1 when any failed\n"
                 "  config FILE PATH    print the effective log level and the value of PATH in FILE\n",
                 fxsim::default_chip_name());
    std::fprintf(to, "\nSimulated chips:");
    for (const auto& c : fxsim::chips()) std::fprintf(to, " %s", c.name);
    std::fprintf(to, "\nFaults:");
    for (const auto& f : fxsim::fault_names()) std::fprintf(to, " %s", f.c_str());
    for (const auto& f : fxsim::scene_fault_names()) std::fprintf(to, " %s", f.c_str());
    std::fprintf(to, "\n");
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

// The factory tests in the order a station runs them; those the library
// does not export are left out.
struct FactoryTest {
    const char* name;
    int (*fn)(void);
};
const char* const kTestNames[] = {"spi_test",      "reset_test",  "interrupt_test", "interrupt_binary_test",
                                  "deadpixel_test", "finger_detect", "bubble_test",   "X_test"};

const char* meaning(int code) {
    switch (code) {
        case 0: return "pass";
        case -1: return "the sensor could not be brought up, or a hardware error";
        case -2: return "too many broken SPI read sequences";
        case -3: return "no finger frame";
        case -4: return "too many dead points or bad lines";
        case -5: return "bubble ratio too high";
        case -6: return "registers not restored by the reset";
        case -7: return "interrupt behaviour wrong";
        case -8: return "the enrolled finger was not recognised";
        case -9: return "the enrolment did not complete within 15 captures";
        case -10: return "a work buffer or the event catcher could not be created";
        default: return "unknown result";
    }
}

int cmd_run(const Library& lib, char** names, int count) {
    std::vector<FactoryTest> tests;
    if (count == 0) {
        for (const char* n : kTestNames)
            if (auto fn = sym<int (*)(void)>(lib.handle, n)) tests.push_back({n, fn});
    } else {
        for (int k = 0; k < count; ++k) {
            bool known = false;
            for (const char* n : kTestNames) known |= !std::strcmp(n, names[k]);
            auto fn = known ? sym<int (*)(void)>(lib.handle, names[k]) : nullptr;
            if (!fn) {
                std::fprintf(stderr, "fixturehost: no factory test %s in the library\n", names[k]);
                return 2;
            }
            tests.push_back({names[k], fn});
        }
    }
    auto init = sym<int (*)(void)>(lib.handle, "factory_init");
    auto deinit = sym<int (*)(void)>(lib.handle, "factory_deinit");
    if (!init || !deinit) {
        std::fprintf(stderr, "fixturehost: libfixturelib.so lacks factory_init\n");
        return 3;
    }
    init();
    int failed = 0;
    for (const auto& t : tests) {
        const int r = t.fn();
        failed += r != 0;
        char line[256];
        std::snprintf(line, sizeof line, "%-22s %4d  %s  %s", t.name, r, r == 0 ? "PASS" : "FAIL", meaning(r));
        std::printf("%s", line);
        // The dead-pixel test keeps the number of dead points it found.
        if (!std::strcmp(t.name, "deadpixel_test"))
            if (auto count = sym<int (*)(void)>(lib.handle, "get_deadpixel_count")) std::printf("  (dead points %d)", count());
        std::printf("\n");
        std::fflush(stdout);
    }
    deinit();
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* root = nullptr;
    bool device = false;
    std::string chip = fxsim::default_chip_name();
    std::vector<std::string> faults;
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
        if (!std::strcmp(argv[i], "--device")) {
            device = true;
            continue;
        }
        if (!std::strcmp(argv[i], "--chip") && i + 1 < argc) {
            chip = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--fault") && i + 1 < argc) {
            faults.emplace_back(argv[++i]);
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
    const char* cmd = argv[i];
    const bool run = !std::strcmp(cmd, "run");
    // The simulated sensor answers the device node unless the real one is asked for.
    std::unique_ptr<fxsim::Sensor> sensor;
    if (run && !device) {
        const fxsim::ChipSpec* simulated = fxsim::find_chip(chip);
        if (!simulated) {
            std::fprintf(stderr, "fixturehost: no simulated chip %s\n", chip.c_str());
            usage(stderr);
            return 2;
        }
        sensor = std::make_unique<fxsim::Sensor>(*simulated);
        for (const auto& f : faults) {
            if (!fxsim::apply_named_fault(f, sensor->faults()) && !fxsim::apply_scene_fault(f, sensor->scene())) {
                std::fprintf(stderr, "fixturehost: no fault %s\n", f.c_str());
                usage(stderr);
                return 2;
            }
        }
        if (!root) root = FX_CONFIG_DIR;
    } else if (!faults.empty() || chip != fxsim::default_chip_name()) {
        std::fprintf(stderr, "fixturehost: --chip and --fault need the simulated sensor and run\n");
        return 2;
    }
    Library lib;
    if (!lib.load()) return 3;
    if (root && lib.set_root(root) != 0) {
        std::fprintf(stderr, "fixturehost: root too long: %s\n", root);
        return 2;
    }
    if (sensor) {
        auto set_ops = sym<decltype(&txplat_set_ops)>(lib.handle, "txplat_set_ops");
        if (!set_ops) {
            std::fprintf(stderr, "fixturehost: libfixturelib.so lacks txplat_set_ops\n");
            return 3;
        }
        const txplat_ops_t ops = sensor->ops();
        set_ops(&ops);
    }
    if (run) {
        const int r = cmd_run(lib, argv + i + 1, argc - i - 1);
        if (sensor) sym<decltype(&txplat_set_ops)>(lib.handle, "txplat_set_ops")(nullptr);
        return r;
    }
    if (!std::strcmp(cmd, "config") && argc - i == 3) return cmd_config(lib, argv[i + 1], argv[i + 2]);
    std::fprintf(stderr, "fixturehost: unknown command or wrong arguments: %s\n", cmd);
    usage(stderr);
    return 2;
}
