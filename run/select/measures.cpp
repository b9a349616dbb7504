#include "measures.h"

#include <cmath>
#include <vector>

#include "table.h"

namespace tarn_host {

using tarn_report::Table;

ParameterCount Select_CountParameters(int n_beta, const double *thetas, int n_thetas, int spline_type,
                                      bool last_weight_fixed, int distribution, bool aids_fitted,
                                      bool rest_fitted) {
    ParameterCount p;
    p.betas = n_beta;
    for (int i = 0; i < n_thetas; ++i)
        if (thetas[i] != 0.0) ++p.weights;
    // The fixed last weight follows the two before it (a straight continuation): it is not 0
    // but not estimated either.
    if (spline_type == 2 && last_weight_fixed && n_thetas > 0 && thetas[n_thetas - 1] != 0.0)
        --p.weights;
    if (distribution == 2) p.dispersions = (aids_fitted ? 1 : 0) + (rest_fitted ? 1 : 0);
    return p;
}

double Select_LogProbability(double y, double mu, double r) {
    if (!(mu > 0)) return y == 0 ? 0.0 : -INFINITY;
    if (r <= 0) return y * std::log(mu) - mu - std::lgamma(y + 1);
    // Gamma(y + r) / Gamma(r) / (r + mu)^y as the product over i < y of (r + i) / (r + mu), and
    // (r / (r + mu))^r through log1p: both stay accurate for the large dispersions of nearly
    // Poisson data, where the textbook form loses six digits to cancellation.
    if (y == std::floor(y) && y >= 0 && y < 1e6) {
        double ratio = 0;
        for (double i = 0; i < y; ++i) ratio += std::log1p((i - mu) / (r + mu));
        return ratio - std::lgamma(y + 1) + y * std::log(mu) - r * std::log1p(mu / r);
    }
    return std::lgamma(y + r) - std::lgamma(r) - std::lgamma(y + 1) + r * std::log(r / (r + mu)) +
           y * std::log(mu / (r + mu));
}

namespace {

double Cell(const Table &t, std::size_t row, const std::string &column) {
    const int c = t.Column(column);
    return c < 0 ? NAN : t.rows[row][c];
}

}  // namespace

FitMeasures Select_Measure(const std::filesystem::path &dir, const FitWindows &w, int n_beta,
                           int spline_type, bool last_weight_fixed, int distribution) {
    FitMeasures m;
    Table params, main;
    std::string why;
    if (!tarn_report::Table_Read(dir / "Param_BS.csv", params, why) || params.rows.empty() ||
        !tarn_report::Table_Read(dir / "Result_main.csv", main, why)) {
        m.problem = why.empty() ? "Param_BS.csv has no main-fit line" : why;
        return m;
    }
    std::vector<double> thetas;
    for (int k = 1; params.Has("theta_" + std::to_string(k)); ++k)
        thetas.push_back(Cell(params, 0, "theta_" + std::to_string(k)));
    m.knots = static_cast<int>(thetas.size()) - 4;

    // The fitted series with their observed and expected columns and dispersion.
    struct Series {
        std::string ll, observed, expected, dispersion;
        const double *window;
    };
    std::vector<Series> series = {{"LL_HIV", "N_HIV_D", "N_HIV_Obs_M", "r_Pos", w.hiv},
                                  {"LL_HIVAIDS", "N_HIVAIDS_D", "N_HIVAIDS_Obs_M", "r_AIDSPos", w.hiv_aids},
                                  {"LL_AIDS", "N_AIDS_D", "N_AIDS_M", "r_AIDS", w.aids}};
    for (int k = 1; k <= 4; ++k)
        series.push_back({"LL_CD4_" + std::to_string(k), "N_CD4_" + std::to_string(k) + "_D",
                          "N_CD4_" + std::to_string(k) + "_Obs_M", "r_PosCD4", w.cd4});
    if (!main.Has("year")) {
        m.problem = "Result_main.csv has no year column";
        return m;
    }
    bool aids_fitted = false, rest_fitted = false;
    double ll = 0;
    for (const Series &s : series) {
        if (tarn_report::Table_Missing(main, {s.ll, s.observed, s.expected}) != "" ||
            !params.Has(s.dispersion) || !params.Has("N_" + s.ll)) {
            m.problem = "the results files lack the columns of " + s.ll.substr(3);
            return m;
        }
        const double r = distribution == 2 ? Cell(params, 0, s.dispersion) : 0.0;
        int cells = 0;
        for (std::size_t i = 0; i < main.rows.size(); ++i) {
            const double year = Cell(main, i, "year");
            if (year < s.window[0] || year > s.window[1]) continue;
            if (s.window == w.hiv && year >= w.cd4[0] && year <= w.cd4[1]) continue;
            ll += Select_LogProbability(Cell(main, i, s.observed), Cell(main, i, s.expected), r);
            ++cells;
        }
        // The library's count of the fitted years must be the windows' (it is, unless the
        // files come from another configuration).
        if (cells != static_cast<int>(Cell(params, 0, "N_" + s.ll))) {
            m.problem = s.ll.substr(3) + ": " + std::to_string(cells) + " years in its fit window but " +
                        "the fit counted " + std::to_string(static_cast<int>(Cell(params, 0, "N_" + s.ll)));
            return m;
        }
        m.points += cells;
        (s.ll == "LL_AIDS" ? aids_fitted : rest_fitted) |= cells > 0;
    }
    m.params = Select_CountParameters(n_beta, thetas.data(), static_cast<int>(thetas.size()), spline_type,
                                      last_weight_fixed, distribution, aids_fitted, rest_fitted);
    m.log_likelihood = ll;
    m.deviance = Cell(params, 0, "LL_Poisson");
    if (distribution == 2) {
        // The objective's deviance under the estimated dispersions: the series' deviances.
        double d = 0;
        for (const Series &s : series) d += Cell(params, 0, s.ll);
        m.deviance = d;
    }
    const int df = m.points - m.params.Total();
    m.deviance_per_df = df > 0 ? m.deviance / df : NAN;
    const int k = m.params.Total();
    m.aic = -2 * ll + 2.0 * k;
    m.bic = -2 * ll + std::log(static_cast<double>(m.points)) * k;
    m.read = std::isfinite(ll);
    if (!m.read) m.problem = "an observed count where the model expects none";
    return m;
}

}  // namespace tarn_host
