// calibrate: measures the score models and threshold tables of one algorithm
// descriptor on generated fingers (and, for the report, on crops of real
// images) through the road the adapter takes: the descriptor's own
// extraction, the feature vectors its verifiers really produce, and the
// chain's pre-selection before each table is read.
//
// Fingers are split three ways: the first part fits the models, the second
// sets the thresholds, the third only checks. Every pair comparison is
// independent and lands in its own slot, so --jobs changes the speed, never
// the bytes.
#include "calibrate.h"

namespace calibrate {
namespace {

// Prints to stderr and returns 2, the exit code refuse also gives for a bad argument. The target
// names are read from the two lists main searches, so the help can't drift from what --target
// accepts.
int usage() {
    std::fprintf(stderr,
                 "usage: calibrate --target NAME [--fingers N] [--impressions K] [--enrol E] [--jobs J]\n"
                 "                 [--first-finger ID] [--extra-threshold-fingers N] [--source FILE]\n"
                 "                 [--report FILE] [--real DIR]\n"
                 "       calibrate --target NAME ... --chain-check FILE [--real DIR] [--far-fingers N]\n"
                 "  (the library's own enrolment and chain with the tables built into it; --far-fingers adds\n"
                 "  the chain's FAR by level on N more fingers, drawn after the calibration's own)\n"
                 "  --real-thresholds DIR2 (with --real DIR): the thresholds hold their FAR on the impostor trials\n"
                 "  of real fingers 101-105 of both collections too; with --chain-check, the real FAR and FRR on\n"
                 "  their fingers 106-110\n"
                 "  --real-window COLSxROWS (repeatable, with --real-thresholds): the real threshold trials at this\n"
                 "  window too, each window's bound held apart; with --chain-check, the real check fingers there too\n"
                 "  --vary KNOB=VALUE (repeatable): the generated fingers and presses moved from their drawn values;\n"
                 "  knobs distortion, pressure, moisture, spread, noise, rotation (factors 0..8), dryness (moisture\n"
                 "  shifted down, -2..2), period_min, period_max (the mean ridge period's range, px), wobble (0..0.5)\n"
                 "  --both-draws (with --vary): every second generated finger as the generator draws it; the\n"
                 "  tables hold their FAR on the drawn threshold fingers apart, the chain check draws both\n"
                 "  --adapter-frames: every print, generated or real, reaches the chain as the adapter passes its\n"
                 "  frames on (at 508 dpi, through the maker's stripe filter)\n"
                 "  --real-tail-top N (with --real-thresholds or --both-draws): the real and drawn populations'\n"
                 "  exponential tails fitted above their top N trials (30..100000000) instead of their top 1 %%\n"
                 "  --tail-weight K: the accept models refitted once with the top 1 %% of each source's impostors\n"
                 "  (by the first fit's score) weighing K times (2..1000)\n"
                 "  --real-fit-fingers FIRST-LAST (with --real; 101..105, at least two fingers): only these fvc2004-b\n"
                 "  fingers join the model fit; with --real-thresholds the other fingers of 101-105 (at least two, one\n"
                 "  range) hold the thresholds, so no real threshold trial comes from a finger the fit saw\n"
                 "  --accuracy-windows own|all: the accuracy at the target's window alone (own), or also at 160x160\n"
                 "  and 96x96 (all, the default), in the report and the chain check\n"
                 "targets:");
    for (const auto& t : targets()) std::fprintf(stderr, " %s", t.name);
    for (const auto& t : tavro_targets()) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    return 2;
}

// One line naming the refused argument, before anything is computed or written.
int refuse(const std::string& arg, const std::string& why) {
    std::fprintf(stderr, "calibrate: refused %s: %s (calibrate --help lists the arguments)\n", arg.c_str(), why.c_str());
    return 2;
}

// Empty when DIR holds at least one of the real images the tool reads.
std::string real_dir_problem(const std::string& dir) {
#ifdef FX_HAVE_PNG
    // The error_code overload makes a failed lookup come back as false; the plain overload would
    // throw out of argument parsing.
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return "no such folder";
    for (const char* set : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"})
        for (int finger = 101; finger <= 110; ++finger)
            for (int k = 1; k <= 8; ++k) {
                // One readable image is enough, so a folder with gaps passes. A folder with none
                // costs 4 sets x 10 fingers x 8 impressions = 320 attempts before it is refused.
                Grey g;
                if (read_png(dir + "/" + set + "/" + std::to_string(finger) + "_" + std::to_string(k) + ".png", g))
                    return "";
            }
    return "no image DB?_B/1??_?.png in it can be read";
#else
    (void)dir;
    // This reason is never empty, so a build without libpng refuses every non-empty folder while
    // parsing, before any work starts.
    return "built without libpng";
#endif
}

}  // namespace
}  // namespace calibrate

using namespace calibrate;

int main(int argc, char** argv) {
    Options o;
    // The command is rebuilt from the accepted arguments, in the order given, rather than copied
    // from argv: some arguments are left out and others are written in a fixed form.
    o.command = "calibrate";
    // Records that the range was typed, so that the checks after the loop don't judge a range that
    // merely stands in the options.
    bool fit_fingers_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The comma drops usage's 2, so asking for help exits 0. It acts as soon as it is reached:
        // a bad argument before it is still refused, one after it is never looked at.
        if (a == "-h" || a == "--help") return usage(), 0;
        // Taken before value() advances i, so a refusal can quote the argument with its value. For
        // the last word of the command line it equals a, which is how the refusal below recognises
        // a missing value.
        const std::string given = i + 1 < argc ? a + " " + argv[i + 1] : a;
        // Advances i as a side effect, so a branch may call it once at most. Afterwards argv[i] is
        // the value, which the command building at the end of the loop relies on. With nothing
        // left it returns an empty string and leaves i alone.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        std::string wants = "not a value it takes";
        auto number = [&](int lo, int hi, int& out) {
            wants = "wants a whole number " + std::to_string(lo) + ".." + std::to_string(hi);
            const std::string v = value();
            char* end = nullptr;
            // strtol clamps an overflowing number to the limits of long, so it fails the range
            // test instead of wrapping into it. The test on *end refuses trailing text such as
            // "12x", and the one on v.empty() is needed because an empty string would otherwise
            // read as 0. On failure out keeps its old value.
            const long x = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || x < lo || x > hi) return false;
            out = int(x);
            return true;
        };
        bool ok = true;
        if (a == "--target") o.target = value(), ok = !o.target.empty();
        else if (a == "--fingers") ok = number(6, 3000, o.fingers);
        else if (a == "--impressions") ok = number(2, 64, o.impressions);
        else if (a == "--enrol") ok = number(1, 63, o.enrol);
        else if (a == "--jobs") ok = number(1, 6, o.jobs);
        else if (a == "--first-finger") {
            // number() writes an int, so the value passes through a local before it is widened. A
            // failed parse leaves 0 here, but the refusal below returns before that can be used.
            int v = 0;
            ok = number(1, 1000000, v);
            o.first_finger = uint64_t(v);
        } else if (a == "--source") o.out_source = value(), ok = !o.out_source.empty();
        else if (a == "--report") o.out_report = value(), ok = !o.out_report.empty();
        else if (a == "--real") {
            o.real_dir = value();
            // An empty value skips this refusal and fails through ok instead, so the message
            // speaks of the missing value and not of a folder.
            if (const std::string why = real_dir_problem(o.real_dir); !o.real_dir.empty() && !why.empty())
                return refuse(given, why);
            ok = !o.real_dir.empty();
        }
        else if (a == "--chain-check") o.chain_check = value(), ok = !o.chain_check.empty();
        else if (a == "--tail") o.tail = value(), ok = !o.tail.empty();
        else if (a == "--far-fingers") ok = number(2, 3000, o.far_fingers);
        else if (a == "--extra-threshold-fingers") ok = number(1, 3000, o.extra_threshold_fingers);
        else if (a == "--real-window") {
            wants = "wants COLSxROWS, each a whole number 16..512, a window not given before";
            const std::string v = value();
            const size_t x = v.find('x');
            // The three-character limit and the digits-only test come before std::stoi, which
            // would throw on text it can't convert or on a number too large for int.
            auto side = [&](const std::string& t, int& out) {
                if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) return false;
                out = std::stoi(t);
                return out >= 16 && out <= 512;
            };
            int c = 0, r = 0;
            // Columns come first: "160x96" gives c = 160 and r = 96. The npos test must lead,
            // since x + 1 would wrap to 0 without an 'x'. A second 'x', as in "160x96x2", lands in
            // the right half and fails the digits test.
            ok = x != std::string::npos && side(v.substr(0, x), c) && side(v.substr(x + 1), r) &&
                 std::find(o.real_windows.begin(), o.real_windows.end(), std::make_pair(c, r)) == o.real_windows.end();
            if (ok) o.real_windows.push_back({c, r});
        }
        else if (a == "--vary") {
            wants = "wants KNOB=VALUE, a knob --help lists with a value in its range";
            // Repeated knobs gather in the one o.vary, so how they fit together can be judged only
            // after the loop.
            ok = fxtool::parse_variation(value(), o.vary);
        }
        else if (a == "--both-draws") o.both_draws = true;
        else if (a == "--adapter-frames") o.adapter_frames = true;
        else if (a == "--accuracy-windows") {
            wants = "wants own or all";
            const std::string v = value();
            ok = v == "own" || v == "all";
            o.square_windows = v != "own";
        }
        else if (a == "--real-tail-top") {
            int v = 0;
            ok = number(30, 100000000, v);
            o.real_tail_top = size_t(v);
        }
        else if (a == "--tail-weight") ok = number(2, 1000, o.tail_weight);
        else if (a == "--real-fit-fingers") {
            wants = "wants FIRST-LAST, whole numbers 101..105, FIRST below LAST";
            const std::string v = value();
            const size_t d = v.find('-');
            // Exactly three digits, so std::stoi can neither throw nor overflow here.
            auto finger = [](const std::string& t, int& out) {
                if (t.size() != 3 || t.find_first_not_of("0123456789") != std::string::npos) return false;
                out = std::stoi(t);
                return out >= 101 && out <= 105;
            };
            // FIRST must be strictly below LAST, which guarantees the fit two fingers: "101-102"
            // passes, "101-101" does not. The ends are written straight into the options, which is
            // harmless on failure because the refusal below ends the run.
            ok = d != std::string::npos && finger(v.substr(0, d), o.real_fit_first) &&
                 finger(v.substr(d + 1), o.real_fit_last) && o.real_fit_first < o.real_fit_last;
            fit_fingers_given = ok;
        }
        else if (a == "--real-thresholds") {
            o.real_thresholds_dir = value();
            if (const std::string why = real_dir_problem(o.real_thresholds_dir);
                !o.real_thresholds_dir.empty() && !why.empty())
                return refuse(given, why);
            ok = !o.real_thresholds_dir.empty();
        }
        else return refuse(a, "unknown argument");
        if (!ok) return refuse(given, given == a ? "needs a value" : wants);
        // These two take no value, so argv[i] is still the flag itself. Falling through to the
        // general append would put it into the command twice.
        if (a == "--both-draws" || a == "--adapter-frames") {
            o.command += " " + a;
            continue;
        }
        // The jobs and the output paths do not change the bytes, so the command omits them.
        if (a != "--jobs" && a != "--source" && a != "--report" && a != "--real" && a != "--chain-check" && a != "--tail" &&
            a != "--real-thresholds" && a != "--real-window" && a != "--real-fit-fingers")
            o.command += " " + a + " " + argv[i];
        // Written from the parsed numbers, as is the window below, so the command has one spelling
        // for one setting: a window typed as "016x096" is recorded as 16x96.
        if (a == "--real-fit-fingers")
            o.command += " --real-fit-fingers " + std::to_string(o.real_fit_first) + "-" + std::to_string(o.real_fit_last);
        // back() is the window this pass has just added, because a refused one never gets this
        // far.
        if (a == "--real-window")
            o.command += " --real-window " + std::to_string(o.real_windows.back().first) + "x" +
                         std::to_string(o.real_windows.back().second);
        // A fixed label stands in for the folder, so the command is the same wherever the images
        // are kept.
        if (a == "--real") o.command += " --real <fvc2004-b>";
        if (a == "--real-thresholds") o.command += " --real-thresholds <fvc2000-b>";
    }
    // tgp, and later tg, point into this copy, so it has to live until main returns and must not
    // grow once the search has begun.
    auto all = targets();
    for (auto& t : tavro_targets()) all.push_back(t);
    const Target* tgp = nullptr;
    for (const auto& t : all)
        if (o.target == t.name) tgp = &t;
    // Checks that involve several arguments start here, after the loop, because arguments may come
    // in any order. A missing --target also ends here, since the empty name matches no target.
    if (!tgp) return refuse(o.target.empty() ? "--target" : "--target " + o.target, "no such target");
    // Leaves at least one impression of a finger beyond the enrolled ones: with 8 impressions,
    // --enrol 7 passes and 8 is refused.
    if (o.enrol >= o.impressions) return refuse("--enrol " + std::to_string(o.enrol), "must be below --impressions");
    // The real threshold fingers come from both collections.
    if (!o.real_thresholds_dir.empty() && o.real_dir.empty()) return refuse("--real-thresholds", "needs --real");
    // Also catches a single typed bound that crosses the default of the other.
    if (o.vary.period_min > o.vary.period_max) {
        char b[96];
        std::snprintf(b, sizeof b, "--vary period_min=%g", o.vary.period_min);
        return refuse(b, "is above period_max");
    }
    // With default knobs generated_presses applies no variation, so the varied and the drawn
    // fingers would not differ.
    if (o.both_draws && o.vary.is_default()) return refuse("--both-draws", "needs --vary");
    // Zero means the argument was not given, since the parser accepts nothing below 30.
    if (o.real_tail_top > 0 && o.real_thresholds_dir.empty() && !o.both_draws)
        return refuse("--real-tail-top " + std::to_string(o.real_tail_top), "needs --real-thresholds or --both-draws");
    // The real threshold fingers are the fit range's fingers the model fit
    // leaves out: one range of at least two, for impostor trials within a set.
    if (fit_fingers_given) {
        const std::string given =
            "--real-fit-fingers " + std::to_string(o.real_fit_first) + "-" + std::to_string(o.real_fit_last);
        if (o.real_dir.empty()) return refuse(given, "needs --real");
        // Without real threshold trials the range limits the model fit alone, and any range the
        // parser let through will do.
        if (!o.real_thresholds_dir.empty()) {
            // The fit range must touch one end so that the rest is a single range. 101-103 moves
            // the threshold start to 104; 103-105 moves its end to 102. Refused are 101-104, which
            // leaves only finger 105, and 102-104, which leaves 101 and 105 apart. The end not
            // assigned here keeps its default.
            if (o.real_fit_first == 101 && o.real_fit_last <= 103)
                o.real_thr_first = o.real_fit_last + 1;
            else if (o.real_fit_last == 105 && o.real_fit_first >= 103)
                o.real_thr_last = o.real_fit_first - 1;
            else
                return refuse(given, "must start at 101 or end at 105 and leave at least two of fingers 101-105 to the "
                                     "real threshold trials");
        }
    }
    const Target& tg = *tgp;
    // Further windows of the real threshold trials.
    for (const auto& [c, r] : o.real_windows) {
        // Checked here and not in the loop because the comparison needs the target, which may be
        // named after the window.
        const std::string given = "--real-window " + std::to_string(c) + "x" + std::to_string(r);
        if (o.real_thresholds_dir.empty()) return refuse(given, "needs --real-thresholds");
        if (c == tg.cols && r == tg.rows) return refuse(given, "is the target's own window");
    }

    // Sets a switch shared by the whole program that to_image reads for each print. It has to be
    // set before the first extraction, or some prints would skip the stripe filter and the change
    // of resolution.
    use_adapter_frames(o.adapter_frames);
    // One worker for each job: compare_all picks its worker by job number, so parallel comparisons
    // don't share an algorithm or session. There must be no fewer workers than o.jobs.
    std::vector<std::unique_ptr<Worker>> workers;
    for (int j = 0; j < o.jobs; ++j) {
        workers.push_back(std::make_unique<Worker>(tg.algorithm));
        if (!workers.back()->a) {
            std::fprintf(stderr, "calibrate: cannot create the %s algorithm\n", tg.name);
            // Exit code 1 marks a run that failed, as opposed to 2 for refused arguments.
            return 1;
        }
    }

    Run run(o, tg, workers);
    // The chain check replaces the calibration: its result becomes the exit code and none of the
    // fitting steps below run.
    if (!o.chain_check.empty()) return chain_check(run);
    // The order below matters: templates come from the prints, pair vectors from the templates,
    // and the models are fitted on those vectors.
    if (!generate_and_extract(run)) return 1;
    collect_vectors(run);
    fit_ehm_link(run);
    fit_high_far_models(run);
    fit_zyn_link(run);
    fit_tavro_link(run);
    // Runs after all the fits, but before the rules are checked, so the tail file may exist even
    // when the run then ends with 1.
    if (!o.tail.empty() && !write_tail(run)) return 1;
    check_report(run);
    // Stands before write_outputs so that tables which break their rules end the run with 1 and
    // never reach the output step.
    if (!tables_keep_their_rules(run)) return 1;
    return write_outputs(run) ? 0 : 1;
}
