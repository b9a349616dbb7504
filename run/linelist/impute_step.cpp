/*
 * Collects diagnoses into tables of covariate patterns, passes each table to the imputation model
 * and sums the draws up per year for a CSV file. Add runs once per row read and fills tables_ and
 * index_, slot 0 for the total and slot n for stratum n. Apply follows when the rows are done; its
 * populations must stand in that same order, because results_ is matched to tables_ by position.
 * Years joins the two, and Write prints its rows as shares.
 */
#include "impute_step.h"

#include <cstdio>
#include <map>

namespace tarn_linelist {

// columns_ keeps the order of impute_covariates, so entry j here is covariate j of the tables in
// Add.
ImputeStep::ImputeStep(const tarn_host::AdjustSettings &s) : settings_(s) {
    for (const std::string &name : s.impute_covariates) columns_.push_back(Case_FindColumn(name));
}

void ImputeStep::Add(const CaseRecord &rec, const CaseCounts &cc, int stratum) {
    if (!Enabled() || !cc.used) return;
    // The category of a count at diagnosis, with AIDS at diagnosis too (such cases inform the
    // model though they need no category).
    int category = -1;
    // The rules number categories from 1 and the tables from 0, so category 3 goes to slot 2.
    if (cc.cd4_category > 0) category = cc.cd4_category - 1;
    else if (cc.has_cd4) category = Rules_Cd4Category(rec.cd4) - 1;
    // A case with AIDS at diagnosis and no count is neither observed nor missing, and the next
    // line leaves it out.
    const bool missing = category < 0 && !cc.hiv_aids;
    if (category < 0 && !missing) return;
    key_ = std::to_string(cc.year);
    for (int c : columns_) {
        // The separator keeps neighbouring values apart: without it "ab" then "c" would give the
        // same key as "a" then "bc".
        key_ += '\x1f';
        key_ += rec.group[c];
    }
    // The literal is in two pieces because a hex escape takes in every hex digit after it: "\x1f1"
    // would be one escape.
    key_ += cc.hiv_aids ? "\x1f" "1" : "\x1f" "0";
    const size_t need = static_cast<size_t>(stratum) + 1;
    if (tables_.size() < need) {
        tables_.resize(need);
        index_.resize(need);
    }
    for (size_t p : {size_t{0}, static_cast<size_t>(stratum)}) {
        tarn_host::CategoryTable &t = tables_[p];
        if (t.covariates.empty()) {
            for (const std::string &name : settings_.impute_covariates) t.covariates.push_back({name, {}});
            t.covariates.push_back({"aids_at_diagnosis", {}});
        }
        // A new pattern gets the position that the pushes below fill; a known one keeps its own.
        // The table's vectors must therefore grow together.
        auto [it, added] = index_[p].emplace(key_, t.years.size());
        if (added) {
            t.years.push_back(cc.year);
            for (size_t j = 0; j < columns_.size(); ++j) t.covariates[j].values.push_back(rec.group[columns_[j]]);
            t.covariates.back().values.push_back(cc.hiv_aids ? "1" : "0");
            t.observed.emplace_back(4, 0.0);
            t.missing.push_back(0);
        }
        if (missing) ++t.missing[it->second];
        else t.observed[it->second][category] += 1;
        if (stratum == 0) break;  // the total alone
    }
}

bool ImputeStep::Apply(const std::vector<Population> &pops, std::string &error) {
    results_.clear();
    if (!Enabled()) return true;
    // Strata whose rows were all passed over by Add may have no slot yet; they get an empty table
    // here.
    tables_.resize(pops.size());
    tarn_host::ImputeOptions o;
    o.imputations = settings_.imputations;
    o.seed = static_cast<std::uint64_t>(settings_.impute_seed);
    for (size_t p = 0; p < pops.size(); ++p) {
        tarn_host::ImputeResult r;
        if (pops[p].first_diagnosis == 0) {  // no row used: no folder, nothing to draw
            // The empty result keeps results_ in step with pops.
            results_.push_back(std::move(r));
            continue;
        }
        if (!tarn_host::Adjust_ImputeCategories(tables_[p], o, r, error)) {
            error = "[adjust] impute_cd4, " + pops[p].name + ": " + error;
            return false;
        }
        results_.push_back(std::move(r));
    }
    return true;
}

std::vector<ImputeStep::YearRow> ImputeStep::Years(size_t p) const {
    std::vector<YearRow> rows;
    if (!Enabled() || p >= results_.size()) return rows;
    const tarn_host::CategoryTable &t = tables_[p];
    const tarn_host::ImputeResult &r = results_[p];
    // Patterns stand in the order they were first met; the map merges those of one year and sorts
    // the years.
    std::map<int, YearRow> years;
    for (size_t i = 0; i < t.years.size(); ++i) {
        if (t.covariates.back().values[i] == "1") continue;  // AIDS at diagnosis: not by category
        YearRow &row = years[static_cast<int>(t.years[i])];
        row.year = static_cast<int>(t.years[i]);
        row.without += t.missing[i];
        for (int k = 0; k < 4; ++k) {
            row.with += t.observed[i][k];
            row.observed[k] += t.observed[i][k];
            // Pattern i has its four categories at 4 * i to 4 * i + 3 of each draw. Two draws of 2
            // and 3 cases add 1 and 1.5, the mean 2.5.
            for (const auto &d : r.draws) row.imputed[k] += d[4 * i + k] / static_cast<double>(r.draws.size());
        }
    }
    for (const auto &[year, row] : years) rows.push_back(row);
    return rows;
}

bool ImputeStep::Write(const std::filesystem::path &dir, size_t p, std::string &error) const {
    if (!Enabled() || p >= results_.size()) return true;
    const std::filesystem::path file = dir / "cd4-imputation.csv";
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    bool ok = std::fprintf(out, "year,with_cd4,without_cd4,share_missing,observed_1,observed_2,observed_3,observed_4,"
                                "imputed_1,imputed_2,imputed_3,imputed_4\n") > 0;
    for (const YearRow &row : Years(p)) {
        const double all = row.with + row.without;
        // With 30 counts and 10 missing the share is 0.250000.
        ok = ok && std::fprintf(out, "%d,%.0f,%.0f,%.6f", row.year, row.with, row.without, all > 0 ? row.without / all : 0.0) > 0;
        for (int k = 0; k < 4; ++k) ok = ok && std::fprintf(out, ",%.6f", row.with > 0 ? row.observed[k] / row.with : 0.0) > 0;
        for (int k = 0; k < 4; ++k)
            ok = ok && std::fprintf(out, ",%.6f", row.without > 0 ? row.imputed[k] / row.without : 0.0) > 0;
        ok = ok && std::fputc('\n', out) != EOF;
    }
    // Buffered output may reach the disk only now, so a failed close counts as a failed write.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) error = "cannot write " + file.string();
    return ok;
}

}  // namespace tarn_linelist
