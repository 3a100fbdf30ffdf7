// Command-line host of libfixturelib.so. It opens the library with dlopen
// and reaches it only through exported names, the way a factory-test
// application does.
//
// Standard output carries the verdict table alone; the library's own log
// (which it prints on standard output and writes to the system log, here
// standard error) goes to a file, so the verdicts stay readable.
#include "fxsim.h"
#include "paser_config.h"
#include "sim_press.h"
#include "txplat.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <mxml.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kLogCfg = "/system/etc/tarnex/log_cfg.xml";
constexpr const char* kSysparms = "/etc/tarnex/sysparms/";
constexpr const char* kDataDir = "/data/tarnex";
constexpr const char* kLogName = "/fixturehost.log";
constexpr int kDefaultLevel = 5;
// With --finger: from the third press after each bring-up, a second finger
// lies on the sensor instead.
constexpr const char* kWrongFinger = "wrong-finger";
constexpr int kPressesBeforeWrongFinger = 2;

// Exit status: 0 all passed, 1 a test failed, 2 set-up or usage error.
constexpr int kExitFailed = 1;
constexpr int kExitSetup = 2;

// The host's own streams, kept apart from the library's once its log is redirected.
std::FILE* g_out = stdout;
std::FILE* g_err = stderr;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: fixturehost [--root DIR] [--device | --chip NAME] [--fault NAME]...\n"
                 "                   [--finger SEED[:IMPRESSION]] [--log FILE|-] [--json FILE] COMMAND\n"
                 "\n"
                 "Options:\n"
                 "  --root DIR          resolve the fixed system paths under DIR (default: the real paths;\n"
                 "                      with the simulated sensor, the repository's config/)\n"
                 "  --device            use the real device node instead of the simulated sensor\n"
                 "  --chip NAME         the simulated chip (default %s)\n"
                 "  --fault NAME        inject a fault into the simulated sensor (repeatable)\n"
                 "  --finger SEED[:IMPRESSION]  press generated finger SEED (impression 1 unless given)\n"
                 "                      on the simulated sensor, with the skin's grain\n"
                 "  --log FILE          where the library's log goes during run (default\n"
                 "                      ROOT%s%s; - for standard error)\n"
                 "  --json FILE         also write the verdicts of run as JSON to FILE\n"
                 "  --help              show this text\n"
                 "\n"
                 "Commands:\n"
                 "  run [TEST...]       factory_init, then the named factory tests (all present when none\n"
                 "                      is named): one line each on standard output, then a summary\n"
                 "  config FILE PATH    print the effective log level and the value of PATH in FILE\n"
                 "  capture --out FILE.pgm [--raw FILE.pgm]\n"
                 "                      capture one finger frame and write the frame the loop accepted\n"
                 "                      (cropped to the algorithm frame) as PGM; --raw also writes the\n"
                 "                      last frame the simulated sensor read out, before processing.\n"
                 "                      Takes --chip and --finger after the command too\n"
                 "\n"
                 "Exit status: 0 all tests passed, 1 a test failed (or config found no value),\n"
                 "2 a set-up or usage error (named on standard error).\n",
                 fxsim::default_chip_name(), kDataDir, kLogName);
    std::fprintf(to, "\nSimulated chips:");
    for (const auto& c : fxsim::chips()) std::fprintf(to, " %s", c.name);
    std::fprintf(to, "\nFaults:");
    for (const auto& f : fxsim::fault_names()) std::fprintf(to, " %s", f.c_str());
    for (const auto& f : fxsim::scene_fault_names()) std::fprintf(to, " %s", f.c_str());
    std::fprintf(to, " %s\n", kWrongFinger);
}

// --- Set-up checks: cheap, before the library runs, each said once. ---

bool setup_error(const char* what, const std::string& path, const char* why = nullptr) {
    if (why && *why) std::fprintf(g_err, "fixturehost: %s: %s: %s\n", what, path.c_str(), why);
    else std::fprintf(g_err, "fixturehost: %s: %s\n", what, path.c_str());
    return false;
}

bool check_root(const std::string& root) {
    struct stat st {};
    if (stat(root.c_str(), &st) != 0) return setup_error("root does not exist", root, std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return setup_error("root is not a directory", root);
    return true;
}

// The XML library's first complaint about the file being checked.
std::string g_xml_error;
void keep_first_xml_error(const char* msg) {
    if (g_xml_error.empty()) g_xml_error = msg ? msg : "";
}

bool check_xml_file(const char* what, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::string w = std::string(what) + " missing";
        return setup_error(w.c_str(), path, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        std::string w = std::string(what) + " is not a regular file";
        return setup_error(w.c_str(), path);
    }
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::string w = std::string(what) + " unreadable";
        return setup_error(w.c_str(), path, std::strerror(errno));
    }
    g_xml_error.clear();
    mxmlSetErrorCallback(keep_first_xml_error);
    mxml_node_t* tree = mxmlLoadFile(nullptr, f, MXML_NO_CALLBACK);
    mxmlSetErrorCallback(nullptr);
    std::fclose(f);
    // The loader may hand back a partial tree together with a complaint.
    const bool ok = tree && g_xml_error.empty() && mxmlFindElement(tree, tree, nullptr, nullptr, nullptr, MXML_DESCEND);
    if (tree) mxmlDelete(tree);
    if (!ok) {
        std::string w = std::string(what) + " is not well-formed XML";
        return setup_error(w.c_str(), path, g_xml_error.empty() ? "no element" : g_xml_error.c_str());
    }
    return true;
}

// The simulated chip's parameter directory: its two files must be there and parse.
bool check_chip_files(const std::string& root, const char* chip) {
    const std::string dir = root + kSysparms + chip;
    return check_xml_file("parameter file", dir + "/tarnex_param.xml") &&
           check_xml_file("configuration file", dir + "/tarnex_config.xml");
}

// --- The library's log: standard output and standard error of the process
// go to the log; the host writes through its own duplicates. ---

std::FILE* dup_stream(int fd) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return copy < 0 ? nullptr : fdopen(copy, "w");
}

bool redirect_library_log(const std::string& where) {
    std::FILE* out = dup_stream(STDOUT_FILENO);
    std::FILE* err = dup_stream(STDERR_FILENO);
    if (!out || !err) return setup_error("cannot keep standard output", "-", std::strerror(errno));
    int fd = STDERR_FILENO;
    if (where != "-") {
        fd = open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fclose(out);
            std::fclose(err);
            return setup_error("cannot open the log file", where, std::strerror(errno));
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    g_out = out;
    g_err = err;
    dup2(fd, STDOUT_FILENO);
    if (fd != STDERR_FILENO) {
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    return true;
}

std::string default_log_path(const std::string& root) {
    const std::string dir = root + kDataDir;
    std::string partial;
    // Create the data folder under the root as the library would.
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        mkdir(partial.c_str(), 0755);
    }
    return dir + kLogName;
}

// --- The library ---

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
            std::fprintf(g_err, "fixturehost: cannot load libfixturelib.so: %s\n", dlerror());
            return false;
        }
        set_root = sym<decltype(set_root)>(handle, "txplat_set_root");
        get_root = sym<decltype(get_root)>(handle, "txplat_get_root");
        node_value = sym<decltype(node_value)>(handle, "get_node_value");
        if (!set_root || !get_root || !node_value) {
            std::fprintf(g_err, "fixturehost: libfixturelib.so lacks an expected export\n");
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
    struct stat st {};
    if (stat(file, &st) != 0) {
        setup_error("no such file", file, std::strerror(errno));
        return kExitSetup;
    }
    if (!S_ISREG(st.st_mode)) {
        setup_error("not a regular file", file);
        return kExitSetup;
    }
    std::printf("log level: %d\n", effective_log_level(lib));
    char value[512];
    if (lib.node_value(file, path, value, sizeof value) != 0) {
        std::printf("%s: not found in %s\n", path, file);
        return kExitFailed;
    }
    std::printf("%s = %s\n", path, value);
    return 0;
}

// --- Factory tests and their verdicts ---

// The factory tests in the order a station runs them; those the library
// does not export are left out.
struct FactoryTest {
    const char* name;
    int (*fn)(void);
};
const char* const kTestNames[] = {"spi_test",       "reset_test",    "interrupt_test", "interrupt_binary_test",
                                  "deadpixel_test", "finger_detect", "bubble_test",    "X_test"};

const char* meaning(int code) {
    switch (code) {
        case 0: return "pass";
        case -1: return "the sensor could not be brought up, a hardware error, or no frame to measure";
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

struct Verdict {
    std::string test;
    int code;
    std::string detail;
    long long ms;
};

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct RunContext {
    std::string chip;  // empty with the real device
    std::vector<std::string> faults;
    std::string json;  // empty: no report
};

bool write_json(const RunContext& ctx, const std::vector<Verdict>& verdicts) {
    std::FILE* f = std::fopen(ctx.json.c_str(), "w");
    if (!f) return setup_error("cannot write the JSON report", ctx.json, std::strerror(errno));
    std::string faults = "[";
    for (size_t k = 0; k < ctx.faults.size(); ++k) faults += (k ? ", " : "") + json_string(ctx.faults[k]);
    faults += "]";
    const std::string chip = ctx.chip.empty() ? "null" : json_string(ctx.chip);
    int failed = 0;
    std::fprintf(f, "{\n  \"tests\": [");
    for (size_t k = 0; k < verdicts.size(); ++k) {
        const Verdict& v = verdicts[k];
        failed += v.code != 0;
        std::fprintf(f,
                     "%s\n    {\"test\": %s, \"code\": %d, \"verdict\": \"%s\", \"detail\": %s, \"duration_ms\": %lld, "
                     "\"chip\": %s, \"faults\": %s}",
                     k ? "," : "", json_string(v.test).c_str(), v.code, v.code == 0 ? "PASS" : "FAIL",
                     json_string(v.detail).c_str(), v.ms, chip.c_str(), faults.c_str());
    }
    std::fprintf(f, "\n  ],\n  \"passed\": %d,\n  \"failed\": %d\n}\n", static_cast<int>(verdicts.size()) - failed,
                 failed);
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    std::fclose(f);
    if (!ok) return setup_error("cannot write the JSON report", ctx.json);
    return true;
}

int cmd_run(const Library& lib, char** names, int count, const RunContext& ctx) {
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
                std::fprintf(g_err, "fixturehost: no factory test %s in the library\n", names[k]);
                return kExitSetup;
            }
            tests.push_back({names[k], fn});
        }
    }
    auto init = sym<int (*)(void)>(lib.handle, "factory_init");
    auto deinit = sym<int (*)(void)>(lib.handle, "factory_deinit");
    if (!init || !deinit) {
        std::fprintf(g_err, "fixturehost: libfixturelib.so lacks factory_init\n");
        return kExitSetup;
    }
    init();
    std::vector<Verdict> verdicts;
    int failed = 0;
    for (const auto& t : tests) {
        const auto start = std::chrono::steady_clock::now();
        const int r = t.fn();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        failed += r != 0;
        std::string detail = meaning(r);
        // The dead-pixel test keeps the number of dead points it found.
        if (!std::strcmp(t.name, "deadpixel_test"))
            if (auto dead = sym<int (*)(void)>(lib.handle, "get_deadpixel_count"))
                detail += "  (dead points " + std::to_string(dead()) + ")";
        std::fprintf(g_out, "%-22s %4d  %s  %s\n", t.name, r, r == 0 ? "PASS" : "FAIL", detail.c_str());
        std::fflush(g_out);
        verdicts.push_back({t.name, r, detail, static_cast<long long>(ms)});
    }
    deinit();
    std::fprintf(g_out, "%d passed, %d failed\n", static_cast<int>(tests.size()) - failed, failed);
    std::fflush(g_out);
    if (!ctx.json.empty() && !write_json(ctx, verdicts)) return kExitSetup;
    return failed ? kExitFailed : 0;
}

// --- capture ---

bool write_pgm(const std::string& path, const unsigned char* pixels, int w, int h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return setup_error("cannot write the picture", path, std::strerror(errno));
    std::fprintf(f, "P5\n%d %d\n255\n", w, h);
    std::fwrite(pixels, 1, static_cast<std::size_t>(w) * static_cast<std::size_t>(h), f);
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    std::fclose(f);
    if (!ok) return setup_error("cannot write the picture", path);
    return true;
}

const char* capture_meaning(int code) {
    switch (code) {
        case 0: return "frame captured";
        case -1: return "no usable frame";
        case -2: return "the finger covers too little of the sensor";
        case -3: return "a capture failed";
        case -4: return "no finger";
        default: return "unknown result";
    }
}

struct CaptureArgs {
    std::string out, raw;
};

int cmd_capture(const Library& lib, fxsim::Sensor* sensor, const CaptureArgs& a) {
    using InitFn = int (*)(void);
    using ConfigFn = int (*)(int, int, int*, int*, int*, int, char*, int);
    using FrameGetFn = int (*)(unsigned, unsigned char*, int*, int);
    using CopyFn = int (*)(int, unsigned char*);
    auto hw_init = sym<InitFn>(lib.handle, "TXFP_HWInit");
    auto deinit = sym<InitFn>(lib.handle, "TXFP_HWDeinit");
    auto config = sym<ConfigFn>(lib.handle, "FPSVCRX_UpdateConfig");
    auto reset = sym<InitFn>(lib.handle, "resetImageState");
    auto frame_get = sym<FrameGetFn>(lib.handle, "FPSVCRX_FrameGet");
    auto copy = sym<CopyFn>(lib.handle, "FPSVCRX_GetRxBuff");
    if (!hw_init || !deinit || !config || !reset || !frame_get || !copy) {
        std::fprintf(g_err, "fixturehost: libfixturelib.so lacks the capture functions\n");
        return kExitSetup;
    }
    if (hw_init() != 0) {
        std::fprintf(g_err, "fixturehost: the sensor could not be brought up\n");
        return kExitFailed;
    }
    const int w = sensor ? sensor->chip().frame_w : 0, h = sensor ? sensor->chip().frame_h : 0;
    int ah = 0, aw = 0, ppi = 0;
    if (config(h, w, &ah, &aw, &ppi, 0, nullptr, 0) != 0) {
        std::fprintf(g_err, "fixturehost: no pipeline configuration for %d x %d\n", w, h);
        deinit();
        return kExitFailed;
    }
    reset();
    int finger = -1;
    const int r = frame_get(static_cast<unsigned>(w * h), nullptr, &finger, 0);
    std::fprintf(g_out, "capture %4d  %s\n", r, capture_meaning(r));
    bool written = true;
    if (r == 0) {
        std::vector<unsigned char> frame(static_cast<std::size_t>(ah) * static_cast<std::size_t>(aw));
        copy(static_cast<int>(frame.size()), frame.data());
        written = write_pgm(a.out, frame.data(), aw, ah);
        if (written) std::fprintf(g_out, "frame %d x %d at %d dpi: %s\n", aw, ah, ppi, a.out.c_str());
    }
    if (!a.raw.empty() && sensor) {
        const std::vector<std::uint8_t>& held = sensor->scene().held();
        if (held.size() == static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
            written = write_pgm(a.raw, held.data(), w, h) && written;
            if (written) std::fprintf(g_out, "raw frame %d x %d: %s\n", w, h, a.raw.c_str());
        }
    }
    std::fflush(g_out);
    deinit();
    if (!written) return kExitSetup;
    return r == 0 ? 0 : kExitFailed;
}

// SEED or SEED:IMPRESSION.
bool parse_finger(const std::string& text, unsigned long long* seed, unsigned long long* impression) {
    char* end = nullptr;
    errno = 0;
    *seed = std::strtoull(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || text[0] == '-') return false;
    *impression = 1;
    if (*end == ':') {
        const char* p = end + 1;
        *impression = std::strtoull(p, &end, 10);
        if (errno || end == p || *p == '-') return false;
    }
    return *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* root = nullptr;
    bool device = false;
    std::string chip = fxsim::default_chip_name();
    std::vector<std::string> faults;
    const char* log = nullptr;
    const char* json = nullptr;
    std::string finger;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            usage(stdout);
            return 0;
        }
        if (!std::strcmp(a, "--device")) {
            device = true;
            continue;
        }
        if (has_value && !std::strcmp(a, "--root")) {
            root = argv[++i];
        } else if (has_value && !std::strcmp(a, "--chip")) {
            chip = argv[++i];
        } else if (has_value && !std::strcmp(a, "--fault")) {
            faults.emplace_back(argv[++i]);
        } else if (has_value && !std::strcmp(a, "--finger")) {
            finger = argv[++i];
        } else if (has_value && !std::strcmp(a, "--log")) {
            log = argv[++i];
        } else if (has_value && !std::strcmp(a, "--json")) {
            json = argv[++i];
        } else {
            std::fprintf(stderr, "fixturehost: unknown option or missing value: %s\n", a);
            usage(stderr);
            return kExitSetup;
        }
    }
    if (i >= argc) {
        usage(stderr);
        return kExitSetup;
    }
    const char* cmd = argv[i];
    const bool capture = !std::strcmp(cmd, "capture");
    CaptureArgs capture_args;
    if (capture) {
        for (int k = i + 1; k < argc; ++k) {
            const char* a = argv[k];
            const bool has_value = k + 1 < argc;
            if (has_value && !std::strcmp(a, "--out")) {
                capture_args.out = argv[++k];
            } else if (has_value && !std::strcmp(a, "--raw")) {
                capture_args.raw = argv[++k];
            } else if (has_value && !std::strcmp(a, "--chip")) {
                chip = argv[++k];
            } else if (has_value && !std::strcmp(a, "--finger")) {
                finger = argv[++k];
            } else {
                std::fprintf(stderr, "fixturehost: capture: unknown argument or missing value: %s\n", a);
                usage(stderr);
                return kExitSetup;
            }
        }
        if (capture_args.out.empty() || device) {
            std::fprintf(stderr, "fixturehost: capture needs --out FILE.pgm and the simulated sensor\n");
            return kExitSetup;
        }
    }
    // capture runs the library like run does: simulated sensor, root, log file.
    const bool run = !std::strcmp(cmd, "run") || capture;
    if (!run && (log || json || !finger.empty())) {
        std::fprintf(stderr, "fixturehost: --log, --json and --finger go with run or capture\n");
        return kExitSetup;
    }
    // The simulated sensor answers the device node unless the real one is asked for.
    std::unique_ptr<fxsim::Sensor> sensor;
    if (run && !device) {
        const fxsim::ChipSpec* simulated = fxsim::find_chip(chip);
        if (!simulated) {
            std::fprintf(stderr, "fixturehost: no simulated chip %s\n", chip.c_str());
            usage(stderr);
            return kExitSetup;
        }
        sensor = std::make_unique<fxsim::Sensor>(*simulated);
        bool wrong_finger = false;
        for (const auto& f : faults) {
            if (f == kWrongFinger) {
                wrong_finger = true;
                continue;
            }
            if (!fxsim::apply_named_fault(f, sensor->faults()) && !fxsim::apply_scene_fault(f, sensor->scene())) {
                std::fprintf(stderr, "fixturehost: no fault %s\n", f.c_str());
                usage(stderr);
                return kExitSetup;
            }
        }
        if (wrong_finger && finger.empty()) {
            std::fprintf(stderr, "fixturehost: --fault %s needs --finger\n", kWrongFinger);
            return kExitSetup;
        }
        if (!finger.empty()) {
            unsigned long long seed = 0, impression = 0;
            if (!parse_finger(finger, &seed, &impression)) {
                std::fprintf(stderr, "fixturehost: --finger wants SEED or SEED:IMPRESSION: %s\n", finger.c_str());
                return kExitSetup;
            }
            static std::vector<std::uint8_t> print, other;
            print = fxsim::finger_impression(seed, impression, simulated->frame_w, simulated->frame_h);
            if (wrong_finger)
                other = fxsim::finger_impression(seed + 1, impression, simulated->frame_w, simulated->frame_h);
            if (print.empty() || (wrong_finger && other.empty())) {
                std::fprintf(stderr, "fixturehost: no finger %s for a %d x %d sensor\n", finger.c_str(),
                             simulated->frame_w, simulated->frame_h);
                return kExitSetup;
            }
            print = fxsim::with_skin_grain(std::move(print), seed);
            if (wrong_finger) {
                other = fxsim::with_skin_grain(std::move(other), seed + 1);
                std::vector<const std::vector<std::uint8_t>*> presses(kPressesBeforeWrongFinger, &print);
                presses.push_back(&other);
                fxsim::press_series(*sensor, presses);
            } else {
                fxsim::press(*sensor, print);
            }
        }
        if (!root) root = FX_CONFIG_DIR;
    } else if (!faults.empty() || !finger.empty() || chip != fxsim::default_chip_name()) {
        std::fprintf(stderr, "fixturehost: --chip, --fault and --finger need the simulated sensor and run\n");
        return kExitSetup;
    }
    if (run) {
        // With the real device the chip is known only once the library reads its id.
        const std::string root_dir = root ? root : "";
        if (root && !check_root(root_dir)) return kExitSetup;
        if (sensor && !check_chip_files(root_dir, chip.c_str())) return kExitSetup;
        if (!redirect_library_log(log ? std::string(log) : default_log_path(root_dir))) return kExitSetup;
    }
    Library lib;
    if (!lib.load()) return kExitSetup;
    if (root && lib.set_root(root) != 0) {
        std::fprintf(g_err, "fixturehost: root too long: %s\n", root);
        return kExitSetup;
    }
    if (sensor) {
        auto set_ops = sym<decltype(&txplat_set_ops)>(lib.handle, "txplat_set_ops");
        if (!set_ops) {
            std::fprintf(g_err, "fixturehost: libfixturelib.so lacks txplat_set_ops\n");
            return kExitSetup;
        }
        const txplat_ops_t ops = sensor->ops();
        set_ops(&ops);
    }
    if (capture) {
        const int r = cmd_capture(lib, sensor.get(), capture_args);
        if (sensor) sym<decltype(&txplat_set_ops)>(lib.handle, "txplat_set_ops")(nullptr);
        return r;
    }
    if (run) {
        RunContext ctx{sensor ? chip : std::string(), faults, json ? json : ""};
        const int r = cmd_run(lib, argv + i + 1, argc - i - 1, ctx);
        if (sensor) sym<decltype(&txplat_set_ops)>(lib.handle, "txplat_set_ops")(nullptr);
        std::fflush(stdout);
        return r;
    }
    if (!std::strcmp(cmd, "config") && argc - i == 3) return cmd_config(lib, argv[i + 1], argv[i + 2]);
    std::fprintf(stderr, "fixturehost: unknown command or wrong arguments: %s\n", cmd);
    usage(stderr);
    return kExitSetup;
}
