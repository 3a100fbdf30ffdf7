// Report: the tables' rules, then the generated source and the report.
#include "calibrate.h"

namespace calibrate {

// Checks the tables this run measured and stops at the first broken one, naming the target and the
// rule on stderr; false means at least one table failed, and later ones were not looked at.
bool tables_keep_their_rules(Run& run) {
    const Target& tg = run.tg;
    auto& installed = run.installed;
    auto& high = run.high;
    auto& ehm_table = run.ehm_table;
    auto& zyn_table = run.zyn_table;
    auto& tavro_table = run.tavro_table;
    auto& ehm_high_table = run.ehm_high_table;
    auto& zyn_high_table = run.zyn_high_table;
    const Table* third = tg.tavro ? &tavro_table.t : nullptr;
    // A null pointer stands for a link or model the target does not have. Only the ehm table
    // carries the target's fixed entries; the others are checked against an empty list.
    for (const auto& [b, fixed] : {std::pair<const Built*, std::vector<FixedEntry>>{&ehm_table, tg.fixed},
                                   std::pair<const Built*, std::vector<FixedEntry>>{tg.zyn ? &zyn_table : nullptr, {}},
                                   std::pair<const Built*, std::vector<FixedEntry>>{third ? &tavro_table : nullptr, {}},
                                   std::pair<const Built*, std::vector<FixedEntry>>{high ? &ehm_high_table : nullptr, {}},
                                   std::pair<const Built*, std::vector<FixedEntry>>{high ? &zyn_high_table : nullptr, {}}}) {
        // Tables that came with the target were copied over the measured ones during the fit, so
        // they are not this run's to judge.
        if (!b || (installed && b == &ehm_table) || (tg.second_model && b == &zyn_table) ||
            (tg.third_model && b == &tavro_table))
            continue;
        // Ceilings bound the ehm table alone, as in the fit, where only the first model's offset
        // is chosen to stay under them.
        const std::string why = broken_rule(*b, fixed, b == &ehm_table ? tg.ceilings : std::vector<FixedEntry>{});
        if (!why.empty()) {
            std::fprintf(stderr, "calibrate: %s: the table breaks a rule: %s\n", tg.name, why.c_str());
            return false;
        }
    }
    return true;
}

bool write_outputs(Run& run) {
    const Options& o = run.o;
    const Target& tg = run.tg;
    auto& digest = run.digest;
    auto& installed = run.installed;
    auto& high = run.high;
    auto& ehm = run.ehm;
    auto& zyn = run.zyn;
    auto& tav = run.tav;
    auto& ehm_high = run.ehm_high;
    auto& zyn_high = run.zyn_high;
    auto& ehm_table = run.ehm_table;
    auto& zyn_table = run.zyn_table;
    auto& tavro_table = run.tavro_table;
    auto& ehm_high_table = run.ehm_high_table;
    auto& zyn_high_table = run.zyn_high_table;
    auto& report = run.report;
    auto& counts = run.counts;
    // Both lists hold pointers into run and its target, not copies. Each block below pushes one
    // model and its table under the same description, so equal indices belong together. With high
    // models, zyn and tavro all fitted here, the order is ehm, high ehm, zyn, high zyn, tavro.
    std::vector<std::pair<const ModelDesc*, const Fitted*>> models;
    std::vector<std::pair<const ModelDesc*, const Built*>> tables;
    // Models supplied by the target are left out here and below, since nothing was fitted for
    // them.
    if (!installed) {
        models.push_back({&tg.models[0], &ehm});
        tables.push_back({&tg.models[0], &ehm_table});
    }
    if (high) {
        models.push_back({&tg.high[0], &ehm_high});
        tables.push_back({&tg.high[0], &ehm_high_table});
    }
    if (tg.zyn && !tg.second_model) {
        models.push_back({&tg.models[1], &zyn});
        tables.push_back({&tg.models[1], &zyn_table});
    }
    if (high) {
        models.push_back({&tg.high[1], &zyn_high});
        tables.push_back({&tg.high[1], &zyn_high_table});
    }
    if (tg.tavro && !tg.third_model) {
        models.push_back({&tg.tavro_model, &tav});
        tables.push_back({&tg.tavro_model, &tavro_table});
    }
    // Without a path the source goes to stdout, which must stay open, hence the test before
    // fclose.
    FILE* f = o.out_source.empty() ? stdout : std::fopen(o.out_source.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "calibrate: cannot write %s\n", o.out_source.c_str());
        return false;
    }
    write_source(f, o, tg, digest, counts, models, tables);
    if (f != stdout) std::fclose(f);
    // The source is already written by now, so a false return from here leaves it in place without
    // its report.
    if (!o.out_report.empty()) {
        FILE* r = std::fopen(o.out_report.c_str(), "w");
        if (!r) {
            std::fprintf(stderr, "calibrate: cannot write %s\n", o.out_report.c_str());
            return false;
        }
        std::fputs(report.c_str(), r);
        std::fclose(r);
    } else {
        // Goes to stderr so that it cannot mix with source sent to stdout.
        std::fputs(report.c_str(), stderr);
    }
    return true;
}

}  // namespace calibrate
