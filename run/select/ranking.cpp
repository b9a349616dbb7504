// Which candidates may be ranked, their ranks by AIC and BIC, and selection.csv.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "exit_codes.h"
#include "say.h"
#include "select.h"

namespace fs = std::filesystem;

namespace tarn_host {

// Sets state and ranked from the first test that fails, so row.fit must be filled before the call
// for a fit that ended well. The tests go from the exit code to the main fit, the result files and
// the knots, because each later one means something only once the earlier ones have passed.
void Select_Judge(SelectRow &row, int exit_code, const std::string &main_fit) {
    row.ranked = false;
    if (exit_code != kExitOk) {
        row.state = exit_code == kExitCancelled ? "cancelled"
                    : exit_code < 0             ? "not fitted"
                                                : "failed (exit " + std::to_string(exit_code) + ")";
        return;
    }
    if (main_fit != "converged") {
        // rfind with position 0 is a prefix test: a text that starts with "no summary" is kept
        // whole, with whatever follows it.
        row.state = main_fit == "not converged" || main_fit.rfind("no summary", 0) == 0 ? main_fit
                                                                                       : "no main fit";
        return;
    }
    if (!row.fit.read) {
        row.state = "unreadable: " + row.fit.problem;
        return;
    }
    if (row.fit.knots != row.model.knots) {
        // The fit dropped a knot after a failed attempt: the model fitted is another
        // candidate's (or none of them), so it is shown but not ranked under this name.
        row.state = "dropped knots " + std::to_string(row.model.knots) + " -> " + std::to_string(row.fit.knots);
        return;
    }
    row.state = "ranked";
    row.ranked = true;
}

// Ranks count from 1; 0 with a NaN delta marks a row left out. Select_Judge must have set ranked
// on the rows first. AIC values 210.5, 208.0 and 214.0 get ranks 2, 1, 3 and deltas 2.5, 0, 6; two
// equal values still get consecutive ranks, with the same delta.
void Select_Rank(std::vector<SelectRow> &rows) {
    auto rank = [&](double FitMeasures::*value, int SelectRow::*out, double SelectRow::*delta) {
        std::vector<SelectRow *> r;
        for (SelectRow &row : rows) {
            row.*out = 0;
            row.*delta = NAN;
            if (row.ranked) r.push_back(&row);
        }
        // Ties keep the grid's order (the smaller model comes first there).
        std::stable_sort(r.begin(), r.end(), [&](const SelectRow *a, const SelectRow *b) {
            return a->fit.*value < b->fit.*value;
        });
        for (std::size_t i = 0; i < r.size(); ++i) {
            r[i]->*out = static_cast<int>(i + 1);
            r[i]->*delta = r[i]->fit.*value - r.front()->fit.*value;
        }
    };
    rank(&FitMeasures::aic, &SelectRow::rank_aic, &SelectRow::delta_aic);
    rank(&FitMeasures::bic, &SelectRow::rank_bic, &SelectRow::delta_bic);
}

namespace {

// Empty for NaN and infinities, so a CSV cell stays blank instead of holding "nan" or "inf".
std::string Num(double v, const char *format) {
    if (!std::isfinite(v)) return "";
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

}  // namespace

// The pointers lead into rows, so they hold only while that vector is neither resized nor
// destroyed. A criterion other than 1 sorts by BIC.
std::vector<const SelectRow *> Select_Ordered(const std::vector<SelectRow> &rows, int criterion) {
    std::vector<const SelectRow *> r;
    for (const SelectRow &row : rows) r.push_back(&row);
    std::stable_sort(r.begin(), r.end(), [&](const SelectRow *a, const SelectRow *b) {
        const int ra = criterion == 1 ? a->rank_aic : a->rank_bic;
        const int rb = criterion == 1 ? b->rank_aic : b->rank_bic;
        // Rank 0 would sort first as a number, so unranked rows are put last here: ranks 2, 0, 1
        // come out as 1, 2, 0. Among themselves they keep the order of rows.
        if ((ra == 0) != (rb == 0)) return ra != 0;
        return ra < rb;
    });
    return r;
}

namespace {

// Spaces between the years keep the list inside one comma-separated field.
std::string PeriodsText(const std::vector<int> &p) {
    std::string s;
    for (int y : p) s += (s.empty() ? "" : " ") + std::to_string(y);
    return s;
}

}  // namespace

bool Select_WriteCsv(const fs::path &file, const std::vector<SelectRow> &rows, int criterion) {
    std::FILE *f = std::fopen(file.c_str(), "w");
    if (!f) return false;
    std::fputs("model,state,knots,spline_type,period_set,breakpoints,distribution,n_beta,n_weights,"
               "n_dispersions,n_params,n_points,log_likelihood,deviance,deviance_per_df,aic,bic,"
               "rank_aic,rank_bic,delta_aic,delta_bic,output_dir\n", f);
    for (const SelectRow *r : Select_Ordered(rows, criterion)) {
        const FitMeasures &m = r->fit;
        // A fit that was read but not ranked, such as one that dropped a knot, keeps its measures
        // in the line; only its ranks and deltas are blank.
        const bool have = m.read;
        auto num = [&](double v) { return have ? Num(v, "%.6f") : std::string(); };
        auto count = [&](int v) { return have ? std::to_string(v) : std::string(); };
        // The 22 values must stay in the order of the header line. The strings behind the c_str()
        // calls are temporaries that live until fprintf returns.
        std::fprintf(f, "%s,%s,%d,%d,%d,%s,%s,%d,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n",
                     r->model.name.c_str(), r->state.c_str(), r->model.knots, r->model.spline_type,
                     r->model.period_set, PeriodsText(r->model.breakpoints).c_str(),
                     r->model.distribution == 1 ? "poisson" : "negative_binomial", r->model.n_beta,
                     count(m.params.weights).c_str(), count(m.params.dispersions).c_str(),
                     count(m.params.Total()).c_str(), count(m.points).c_str(),
                     num(m.log_likelihood).c_str(), num(m.deviance).c_str(), num(m.deviance_per_df).c_str(),
                     num(m.aic).c_str(), num(m.bic).c_str(),
                     r->rank_aic ? std::to_string(r->rank_aic).c_str() : "",
                     r->rank_bic ? std::to_string(r->rank_bic).c_str() : "",
                     r->ranked ? Num(r->delta_aic, "%.6f").c_str() : "",
                     r->ranked ? Num(r->delta_bic, "%.6f").c_str() : "", r->dir.string().c_str());
    }
    // fclose writes out what is still buffered, so a failure at that point makes the result false.
    return std::fclose(f) == 0;
}

void Select_PrintTable(const std::vector<SelectRow> &rows, int criterion) {
    Say(1, "\n%-22s %-24s %7s %12s %10s %10s %4s %4s\n", "Model", "State", "Params", "Log-lik",
        "AIC", "BIC", "#AIC", "#BIC");
    for (const SelectRow *r : Select_Ordered(rows, criterion)) {
        // Rows that were not read show dashes for their measures. The widths pad but do not cut,
        // so a long state pushes the rest of its line to the right.
        const bool h = r->fit.read;
        Say(1, "%-22s %-24s %7s %12s %10s %10s %4s %4s\n", r->model.name.c_str(), r->state.c_str(),
            h ? std::to_string(r->fit.params.Total()).c_str() : "-",
            h ? Num(r->fit.log_likelihood, "%.2f").c_str() : "-", h ? Num(r->fit.aic, "%.2f").c_str() : "-",
            h ? Num(r->fit.bic, "%.2f").c_str() : "-",
            r->rank_aic ? std::to_string(r->rank_aic).c_str() : "-",
            r->rank_bic ? std::to_string(r->rank_bic).c_str() : "-");
    }
}

}  // namespace tarn_host
