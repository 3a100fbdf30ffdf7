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

#include <android/log.h>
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
#include <optional>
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
                 "                      ROOT%s%s; - for standard error). With --device and no\n"
                 "                      --root that is the library's own data folder under /, as on a device\n"
                 "  --json FILE         also write the verdicts of run as JSON to FILE (checked before\n"
                 "                      anything runs)\n"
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
                 "An option may be given once; --fault as often as needed.\n"
                 "Exit status: 0 all tests passed, 1 a test failed (or config found no value),\n"
                 "2 a set-up or usage error (named in one line on standard error; nothing is run).\n",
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

// What a parameter file must hold for the library to choose it and bring the
// chip up: the chip ids it is for, and the parameters. Empty when all is there.
std::string missing_parameters(mxml_node_t* tree) {
    mxml_node_t* dev = mxmlFindElement(tree, tree, "device", nullptr, nullptr, MXML_DESCEND);
    if (!dev) return "no device element";
    const char* ids = mxmlElementGetAttr(dev, "dev_ver");
    if (!ids || !*ids) return "no chip-id list (dev_ver of device)";
    if (!mxmlFindElement(dev, dev, "SysParam", nullptr, nullptr, MXML_DESCEND_FIRST)) return "no device/SysParam";
    return "";
}

// want_parameters: the file must also hold what missing_parameters asks for.
bool check_xml_file(const char* what, const std::string& path, bool want_parameters = false) {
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
    const std::string missing = ok && want_parameters ? missing_parameters(tree) : std::string();
    if (tree) mxmlDelete(tree);
    if (!ok) {
        std::string w = std::string(what) + " is not well-formed XML";
        return setup_error(w.c_str(), path, g_xml_error.empty() ? "no element" : g_xml_error.c_str());
    }
    if (!missing.empty()) {
        std::string w = std::string(what) + " holds no usable parameters";
        return setup_error(w.c_str(), path, missing.c_str());
    }
    return true;
}

// The simulated chip's parameter directory: its two files must be there and parse.
bool check_chip_files(const std::string& root, const char* chip) {
    const std::string dir = root + kSysparms + chip;
    return check_xml_file("parameter file", dir + "/tarnex_param.xml", true) &&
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

bool known_test(const char* name) {
    for (const char* n : kTestNames)
        if (!std::strcmp(n, name)) return true;
    return false;
}

const char* meaning(int code) {
    switch (code) {
        case 0: return "pass";
        case -1: return "the sensor could not be brought up, a hardware error, or no frame to measure";
        case -2: return "too many broken SPI read sequences";
        case -3: return "no finger frame";
        case -4: return "too many dead points or bad lines";
        case -5: return "bubble ratio too high";
        // Also when the test writes did not take: the reset is then not shown to restore anything.
        case -6: return "registers not restored by the reset, or the test writes did not take";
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

// The JSON report is opened before anything runs, so that a path it cannot
// be written to is a set-up error and not news after every test has run. A
// file that this run created goes again unless the report was written.
class JsonReport {
public:
    JsonReport() = default;
    JsonReport(const JsonReport&) = delete;
    JsonReport& operator=(const JsonReport&) = delete;
    ~JsonReport() {
        if (f_) std::fclose(f_);
        if (created_ && !written_) unlink(path_.c_str());
    }
    bool open(const std::string& path) {
        path_ = path;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) created_ = true;
        else if (errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || !(f_ = fdopen(fd, "w"))) {
            const int e = errno;
            if (fd >= 0) close(fd);
            return setup_error("cannot write the JSON report", path, std::strerror(e));
        }
        return true;
    }
    const std::string& path() const { return path_; }
    // The stream to write the report to, emptied first (a previous report
    // stays until now).
    std::FILE* begin() {
        struct stat st {};
        if (fstat(fileno(f_), &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fileno(f_), 0) != 0) return nullptr;
        return f_;
    }
    bool finish() {
        const bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
        written_ = std::fclose(f_) == 0 && ok;
        f_ = nullptr;
        return written_;
    }

private:
    std::string path_;
    std::FILE* f_ = nullptr;
    bool created_ = false;
    bool written_ = false;
};

struct RunContext {
    std::string chip;  // empty with the real device
    std::vector<std::string> faults;
    JsonReport* json = nullptr;  // null: no report
};

bool write_json(const RunContext& ctx, const std::vector<Verdict>& verdicts) {
    std::FILE* f = ctx.json->begin();
    if (!f) return setup_error("cannot write the JSON report", ctx.json->path(), std::strerror(errno));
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
    if (!ctx.json->finish()) return setup_error("cannot write the JSON report", ctx.json->path());
    return true;
}

int cmd_run(const Library& lib, char** names, int count, const RunContext& ctx) {
    std::vector<FactoryTest> tests;
    if (count == 0) {
        for (const char* n : kTestNames)
            if (auto fn = sym<int (*)(void)>(lib.handle, n)) tests.push_back({n, fn});
    } else {
        for (int k = 0; k < count; ++k) {
            auto fn = known_test(names[k]) ? sym<int (*)(void)>(lib.handle, names[k]) : nullptr;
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
        // The dead-pixel test keeps the number of dead points it found, but
        // only a run that reached a verdict counted them.
        if (!std::strcmp(t.name, "deadpixel_test") && (r == 0 || r == -4))
            if (auto dead = sym<int (*)(void)>(lib.handle, "get_deadpixel_count"))
                if (const int n = dead(); n >= 0) detail += "  (dead points " + std::to_string(n) + ")";
        std::fprintf(g_out, "%-22s %4d  %s  %s\n", t.name, r, r == 0 ? "PASS" : "FAIL", detail.c_str());
        std::fflush(g_out);
        verdicts.push_back({t.name, r, detail, static_cast<long long>(ms)});
    }
    deinit();
    std::fprintf(g_out, "%d passed, %d failed\n", static_cast<int>(tests.size()) - failed, failed);
    std::fflush(g_out);
    if (ctx.json && !write_json(ctx, verdicts)) return kExitSetup;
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

// SEED or SEED:IMPRESSION, decimal digits only.
bool parse_finger(const std::string& text, unsigned long long* seed, unsigned long long* impression) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    char* end = nullptr;
    errno = 0;
    if (!digit(text[0])) return false;
    *seed = std::strtoull(text.c_str(), &end, 10);
    if (errno) return false;
    *impression = 1;
    if (*end == ':') {
        const char* p = end + 1;
        if (!digit(*p)) return false;
        *impression = std::strtoull(p, &end, 10);
        if (errno) return false;
    }
    return *end == 0;
}

// --- Command line ---

// A usage error: one line on standard error, before anything is run or written.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "fixturehost: %s (fixturehost --help lists the options)\n", what.c_str());
    return kExitSetup;
}

struct Options {
    std::optional<std::string> root, chip, finger, log, json, out, raw;
    bool device = false;
    std::vector<std::string> faults;
};

// The value of option argv[i] into slot: empty when taken (i moves on to the
// value), else the usage error. Given twice, an option is refused rather than
// the last one silently winning.
std::string take_value(std::optional<std::string>& slot, int argc, char** argv, int& i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return "option " + name + " needs a value";
    if (!argv[i + 1][0]) return "option " + name + " given an empty value";
    if (slot) return "option " + name + " given twice";
    slot = argv[++i];
    return "";
}

// An exit status when the host must stop at once, else nothing.
using Exit = std::optional<int>;

// The options before the command; i is left at the command.
Exit parse_options(int argc, char** argv, Options& o, int& i) {
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            usage(stdout);
            return 0;
        }
        if (!std::strcmp(a, "--device")) {
            o.device = true;
            continue;
        }
        std::optional<std::string> fault;
        std::optional<std::string>* slot = !std::strcmp(a, "--root")     ? &o.root
                                           : !std::strcmp(a, "--chip")   ? &o.chip
                                           : !std::strcmp(a, "--finger") ? &o.finger
                                           : !std::strcmp(a, "--log")    ? &o.log
                                           : !std::strcmp(a, "--json")   ? &o.json
                                           : !std::strcmp(a, "--fault")  ? &fault
                                                                         : nullptr;
        if (!slot) return usage_error(std::string("unknown option ") + a);
        if (const std::string e = take_value(*slot, argc, argv, i); !e.empty()) return usage_error(e);
        if (fault) o.faults.push_back(*fault);
    }
    return std::nullopt;
}

struct Command {
    bool capture = false;
    bool run = false;  // run or capture: simulated sensor, root, log file
};

// The command at argv[i], its arguments, and whether the options go with it.
Exit parse_command(int argc, char** argv, int i, Options& o, Command& c) {
    if (i >= argc) return usage_error("no command: run, config or capture");
    const char* cmd = argv[i];
    c.capture = !std::strcmp(cmd, "capture");
    c.run = !std::strcmp(cmd, "run") || c.capture;
    if (!c.run && std::strcmp(cmd, "config")) return usage_error(std::string("unknown command ") + cmd);
    if (!std::strcmp(cmd, "config") && argc - i != 3) return usage_error("config wants FILE PATH");
    if (c.capture) {
        for (int k = i + 1; k < argc; ++k) {
            const char* a = argv[k];
            std::optional<std::string>* slot = !std::strcmp(a, "--out")      ? &o.out
                                               : !std::strcmp(a, "--raw")    ? &o.raw
                                               : !std::strcmp(a, "--chip")   ? &o.chip
                                               : !std::strcmp(a, "--finger") ? &o.finger
                                                                             : nullptr;
            if (!slot) return usage_error(std::string("capture: unknown argument ") + a);
            if (const std::string e = take_value(*slot, argc, argv, k); !e.empty()) return usage_error("capture: " + e);
        }
        if (!o.out) return usage_error("capture needs --out FILE.pgm");
        if (o.device) return usage_error("capture needs the simulated sensor, not --device");
        if (o.json) return usage_error("--json goes with run, not capture");
    } else if (c.run) {
        for (int k = i + 1; k < argc; ++k)
            if (!known_test(argv[k])) return usage_error(std::string("no factory test ") + argv[k]);
    }
    if (!c.run && (o.log || o.json || o.finger))
        return usage_error("--log, --json and --finger go with run (--log and --finger also with capture)");
    if (o.device && (o.chip || !o.faults.empty() || o.finger))
        return usage_error("--chip, --fault and --finger need the simulated sensor, not --device");
    if (!c.run && (o.chip || !o.faults.empty())) return usage_error("--chip and --fault go with run or capture");
    return std::nullopt;
}

// The --finger print pressed on the simulated sensor; with the wrong-finger
// fault a second finger follows the first presses.
Exit press_finger(const std::string& finger, bool wrong_finger, const fxsim::ChipSpec& simulated,
                  fxsim::Sensor& sensor) {
    unsigned long long seed = 0, impression = 0;
    if (!parse_finger(finger, &seed, &impression))
        return usage_error("--finger wants SEED or SEED:IMPRESSION: " + finger);
    static std::vector<std::uint8_t> print, other;
    print = fxsim::finger_impression(seed, impression, simulated.frame_w, simulated.frame_h);
    if (wrong_finger) other = fxsim::finger_impression(seed + 1, impression, simulated.frame_w, simulated.frame_h);
    if (print.empty() || (wrong_finger && other.empty()))
        return usage_error("no finger " + finger + " for a " + std::to_string(simulated.frame_w) + " x " +
                           std::to_string(simulated.frame_h) + " sensor");
    print = fxsim::with_skin_grain(std::move(print), seed);
    if (wrong_finger) {
        other = fxsim::with_skin_grain(std::move(other), seed + 1);
        std::vector<const std::vector<std::uint8_t>*> presses(kPressesBeforeWrongFinger, &print);
        presses.push_back(&other);
        fxsim::press_series(sensor, presses);
    } else {
        fxsim::press(sensor, print);
    }
    return std::nullopt;
}

// The simulated sensor of the chip, with the faults and the finger asked for.
Exit make_sensor(const Options& o, const std::string& chip, std::unique_ptr<fxsim::Sensor>& sensor) {
    const fxsim::ChipSpec* simulated = fxsim::find_chip(chip);
    if (!simulated) return usage_error("no simulated chip " + chip);
    sensor = std::make_unique<fxsim::Sensor>(*simulated);
    bool wrong_finger = false;
    for (const auto& f : o.faults) {
        if (f == kWrongFinger) {
            wrong_finger = true;
            continue;
        }
        if (!fxsim::apply_named_fault(f, sensor->faults()) && !fxsim::apply_scene_fault(f, sensor->scene()))
            return usage_error("no fault " + f);
    }
    if (wrong_finger && !o.finger) return usage_error(std::string("--fault ") + kWrongFinger + " needs --finger");
    if (o.finger) return press_finger(*o.finger, wrong_finger, *simulated, *sensor);
    return std::nullopt;
}

// The library loaded with the root in force; set_ops is looked up for the
// simulated sensor.
Exit load_library(Library& lib, const std::optional<std::string>& root, bool simulated,
                  decltype(&txplat_set_ops)& set_ops) {
    if (!lib.load()) return kExitSetup;
    if (root && lib.set_root(root->c_str()) != 0) {
        std::fprintf(g_err, "fixturehost: root too long: %s\n", root->c_str());
        return kExitSetup;
    }
    set_ops = sym<decltype(&txplat_set_ops)>(lib.handle, "txplat_set_ops");
    if (simulated && !set_ops) {
        std::fprintf(g_err, "fixturehost: libfixturelib.so lacks txplat_set_ops\n");
        return kExitSetup;
    }
    return std::nullopt;
}

// The last set-up steps write: the report is opened, then the log.
Exit open_outputs(const Options& o, const std::string& root_dir, JsonReport& report) {
    if (o.json && !report.open(*o.json)) return kExitSetup;
#ifndef __ANDROID__
    // Off a device the system log is standard error, which goes to the log
    // file too: the sink's copy on standard output is the one kept there.
    __android_log_set_logger([](const __android_logger_data*, const char*) {});
#endif
    if (!redirect_library_log(o.log ? *o.log : default_log_path(root_dir))) return kExitSetup;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int i = 1;
    if (const Exit e = parse_options(argc, argv, o, i)) return *e;
    Command c;
    if (const Exit e = parse_command(argc, argv, i, o, c)) return *e;
    const std::string chip = o.chip.value_or(fxsim::default_chip_name());
    std::optional<std::string> root = o.root;
    // The simulated sensor answers the device node unless the real one is asked for.
    std::unique_ptr<fxsim::Sensor> sensor;
    if (c.run && !o.device) {
        if (const Exit e = make_sensor(o, chip, sensor)) return *e;
        if (!root) root = FX_CONFIG_DIR;
    }
    // With the real device the chip is known only once the library reads its id.
    const std::string root_dir = root.value_or("");
    if (c.run && root && !check_root(root_dir)) return kExitSetup;
    if (c.run && sensor && !check_chip_files(root_dir, chip.c_str())) return kExitSetup;
    Library lib;
    decltype(&txplat_set_ops) set_ops = nullptr;
    if (const Exit e = load_library(lib, root, sensor != nullptr, set_ops)) return *e;
    JsonReport report;
    if (c.run) {
        if (const Exit e = open_outputs(o, root_dir, report)) return *e;
    }
    if (sensor) {
        const txplat_ops_t ops = sensor->ops();
        set_ops(&ops);
    }
    if (c.capture) {
        const int r = cmd_capture(lib, sensor.get(), CaptureArgs{*o.out, o.raw.value_or("")});
        if (sensor) set_ops(nullptr);
        return r;
    }
    if (c.run) {
        RunContext ctx{sensor ? chip : std::string(), o.faults, o.json ? &report : nullptr};
        const int r = cmd_run(lib, argv + i + 1, argc - i - 1, ctx);
        if (sensor) set_ops(nullptr);
        std::fflush(stdout);
        return r;
    }
    return cmd_config(lib, argv[i + 1], argv[i + 2]);
}
