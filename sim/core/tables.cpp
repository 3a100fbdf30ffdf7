// The simulator's tables: mode names, chips by name, frame kinds, named faults.
#include "fxsim.h"

namespace fxsim {

// The list is built on the first call and lives until the program ends, so callers may keep the
// returned reference.
const std::vector<std::string>& mode_names() {
    static const std::vector<std::string> names = {
        "data_interrupt_mode",     "vkey_interrupt_mode",     "normal_mode",          "stop_mode",
        "start_frm_mode",          "partial_read_mode",       "full_read_mode",       "finger_detect_mode",
        "nav_read_mode",           "test_interrupt_mode1",    "test_interrupt_mode2", "hg_nav_read_mode",
        "ds_nav_read_mode",        "leave_interrupt_mode",    "skip_irq_mode",        "test_snr_mode",
        "test_deadpix_mode1",      "test_deadpix_mode2",      "test_deadpix_mode3",   "hg_coverage_mode",
        "low_agc_interrupt_mode1", "low_agc_interrupt_mode2",
    };
    return names;
}

// Names are compared exactly and the first match wins. The loop variable has to stay a reference,
// because its address is what the caller gets; a copy would be gone on return.
const ChipSpec* find_chip(const std::string& name) {
    for (const auto& c : chips())
        if (name == c.name) return &c;
    return nullptr;
}

// Requires default_chip_name() to be the name of an entry in chips(), since the lookup result is
// dereferenced untested.
const ChipSpec& default_chip() { return *find_chip(default_chip_name()); }

const char* kind_name(Kind k) {
    // Leaving out a default case lets a compiler that checks switches report a Kind added without
    // a name; a value outside the enumerators falls through to "?".
    switch (k) {
        case Kind::Write: return "write";
        case Kind::DirectRead: return "direct-read";
        case Kind::PagedFirst: return "paged-first";
        case Kind::PagedNext: return "paged-next";
        case Kind::Separator: return "separator";
        case Kind::Misread: return "misread";
        case Kind::Burst: return "burst";
        case Kind::Malformed: return "malformed";
        case Kind::NoAnswer: return "no-answer";
    }
    return "?";
}

const std::vector<std::string>& fault_names() {
    static const std::vector<std::string> names = {"spi-broken",     "no-device",       "dead", "id-zero", "id-garbage",
                                                   "writes-ignored", "reset-no-restore"};
    // Must come after names, which the lambda reads while this static is being built. The
    // interrupt line's faults follow the sensor's own.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v = names;
        v.insert(v.end(), irq_fault_names().begin(), irq_fault_names().end());
        return v;
    }();
    return all;
}

// Sets just the field behind the name and leaves the rest of f alone, so calls for different
// faults add up. The three that write f.id replace one another: "id-zero" after "spi-broken"
// leaves Zero. A name not matched here goes to the interrupt line's faults, whose answer becomes
// the result.
bool apply_named_fault(const std::string& name, Faults& f) {
    if (name == "spi-broken") f.id = Faults::Id::Flaky;
    else if (name == "no-device") f.open_fails = true;
    else if (name == "dead") f.dead = true;
    else if (name == "id-zero") f.id = Faults::Id::Zero;
    else if (name == "id-garbage") f.id = Faults::Id::Garbage;
    else if (name == "writes-ignored") f.writes_ignored = true;
    else if (name == "reset-no-restore") f.reset_keeps_registers = true;
    else return apply_irq_fault(name, f.irq);
    return true;
}

}  // namespace fxsim
