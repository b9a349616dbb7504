/*
 * Scales up the diagnoses of recent years for the cases not yet notified at the extraction. Add
 * collects pairs of months while the rows are read; Apply then estimates one delay distribution
 * per population and multiplies the yearly tallies in place, and the remaining methods read the
 * stored fits. cells_, fits_ and the caller's populations share one index, with the total at 0.
 * Apply belongs after the last Add and once per set of tallies, because a second run would
 * multiply counts that are already inflated.
 */
#include "delay_step.h"

#include <cmath>
#include <cstdio>

#include "delay_draw.h"

namespace tarn_linelist {

namespace {

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A year's diagnoses times the year's factor: the counts of the files that count diagnoses.
void Inflate(YearTally &t, double factor) {
    // One factor for all of these keeps their proportions, so the share of a year's diagnoses in
    // each CD4 category does not change.
    t.hiv *= factor;
    t.hiv_aids *= factor;
    for (double &v : t.cd4) v *= factor;
    for (double &v : t.london) v *= factor;
}

}  // namespace

int Delay_MonthOf(const CaseDate &d) {
    if (d.precision != CaseDate::kDay && d.precision != CaseDate::kDecimal) return -1;
    const int days = Leap(d.year) ? 366 : 365;
    // A day's date is the middle of its day (case.h): its day of the year, 1-based.
    int doy = static_cast<int>(std::floor((d.t - d.year) * days)) + 1;
    // Keeps the search below within the year even if t and year of a date disagree.
    if (doy < 1) doy = 1;
    if (doy > days) doy = days;
    static const int kEnds[2][12] = {{31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                     {31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
    int m = 0;
    while (m < 11 && doy > kEnds[Leap(d.year) ? 1 : 0][m]) ++m;
    // For 1996-03-14, doy is 74, which is past 31 and 60 but not 91, so m is 2 and the result is
    // 1996 * 12 + 2 = 23954. Consecutive months differ by 1 across a year end as well, so delays
    // are plain differences.
    return d.year * 12 + m;
}

void DelayStep::Add(const CaseRecord &rec, const CaseCounts &cc, int stratum) {
    if (!Enabled() || !cc.used) return;
    const size_t need = static_cast<size_t>(stratum) + 1;
    // Grows with the highest stratum met so far, so the number of populations need not be known
    // while rows are read.
    if (cells_.size() < need) cells_.resize(need);
    const int dm = Delay_MonthOf(rec.diagnosis), nm = Delay_MonthOf(rec.notification);
    if (dm < 0 || nm < 0) {
        // Counted once per row, not once per population; the row is only left out of the delay
        // table.
        without_date_ += 1;
        return;
    }
    cells_[0][{dm, nm}] += 1;
    // Stratum 0 is the total itself, and without this test its cases would be entered twice.
    if (stratum > 0) cells_[stratum][{dm, nm}] += 1;
}

bool DelayStep::Apply(std::vector<Population> &pops, const CaseDate &extraction, std::string &error) {
    fits_.clear();
    if (!Enabled()) return true;
    const int xm = Delay_MonthOf(extraction);
    if (xm < 0) {
        error = "[adjust] reporting_delay: the extraction date has no month (give [linelist] extraction_date as a date)";
        return false;
    }
    // Populations beyond the highest stratum seen by Add get an empty table, so that cells_[p]
    // exists for each p.
    cells_.resize(pops.size());
    tarn_host::DelayOptions o;
    o.extraction_month = xm;
    o.months_per_unit = settings_.delay_months_per_unit;
    o.longest_delay = settings_.longest_delay;
    o.trend = settings_.delay_trend;
    o.window_years = settings_.delay_window;
    options_ = o;
    for (size_t p = 0; p < pops.size(); ++p) {
        if (pops[p].first_diagnosis == 0) {  // no row used: no folder, nothing to estimate
            // An empty fit keeps fits_ in step with pops; having no years, it makes Fit return
            // null and Factor return 1.
            fits_.emplace_back();
            continue;
        }
        std::vector<tarn_host::DelayCase> cases;
        for (const auto &[months, n] : cells_[p]) {
            // A notification before the diagnosis or after the extraction says nothing about
            // the delay of this extraction: the case is counted, its delay is not used.
            if (months.second < months.first || months.second > xm) {
                // Only the total adds to this count, since each case of a population is in the
                // total as well.
                if (p == 0) inconsistent_ += n;
                continue;
            }
            cases.push_back({months.first, months.second, 0, n});
        }
        std::vector<tarn_host::DelayFit> fit;
        if (!tarn_host::Adjust_EstimateDelay(cases, o, fit, error)) {
            error = "[adjust] reporting_delay, " + pops[p].name + ": " + error;
            // The populations before p have been inflated by now, so after a false return the
            // tallies are a mixture and must not be used.
            return false;
        }
        // Each year of diagnosis by its factor; the factor is 1 (and nothing changes, to the
        // bit) before the delays reach back.
        for (const tarn_host::DelayYear &y : fit[0].years) {
            // The estimate may cover years outside the tallies, whose index starts at kFirstYear.
            if (y.year < kFirstYear || y.year > kLastYear || y.factor == 1.0) continue;
            Inflate(pops[p].years[y.year - kFirstYear], y.factor);
        }
        // Moved only after the loop above has finished reading its years.
        fits_.push_back(std::move(fit[0]));
    }
    return true;
}

double DelayStep::Factor(size_t population, int year) const {
    // Also the answer before Apply has run, while fits_ is empty.
    if (population >= fits_.size()) return 1.0;
    for (const tarn_host::DelayYear &y : fits_[population].years)
        if (y.year == year) return y.factor;
    return 1.0;
}

bool DelayStep::InflateDrawn(Population &notified, size_t p, int m, std::uint64_t seed, std::vector<double> &factors,
                             std::string &error) const {
    // Filled before the first return, so a population without an estimate still gets a full vector
    // of ones.
    factors.assign(kLastYear - kFirstYear + 1, 1.0);
    const tarn_host::DelayFit *fit = Fit(p);
    if (!fit) return true;
    std::vector<double> drawn;
    // The draw uses the options that Apply stored, so that it matches the settings the fit was
    // made with.
    if (!tarn_host::Adjust_DrawDelayFactors(*fit, options_, seed, m, drawn, error)) {
        error = "[adjust] reporting_delay, " + notified.name + ": " + error;
        return false;
    }
    for (size_t i = 0; i < drawn.size(); ++i) {
        // drawn and fit->years go together by position, not by year.
        const int year = fit->years[i].year;
        if (year < kFirstYear || year > kLastYear || drawn[i] == 1.0) continue;
        factors[year - kFirstYear] = drawn[i];
        Inflate(notified.years[year - kFirstYear], drawn[i]);
    }
    return true;
}

bool DelayStep::Write(const std::filesystem::path &dir, size_t population, std::string &error) const {
    // Nothing to write counts as success, and no file is created.
    if (!Enabled() || population >= fits_.size() || fits_[population].years.empty()) return true;
    const tarn_host::DelayFit &f = fits_[population];
    const std::filesystem::path file = dir / "reporting-delay.csv";
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    bool ok = std::fprintf(out, "year,notified,adjusted,factor,factor_lower,factor_upper\n") > 0;
    for (const tarn_host::DelayYear &y : f.years)
        ok = ok && std::fprintf(out, "%d,%.0f,%.6f,%.6f,%.6f,%.6f\n", y.year, y.observed, y.adjusted, y.factor,
                                y.factor_lower, y.factor_upper) > 0;
    // The empty line separates the two tables, which have different columns.
    ok = ok && std::fprintf(out, "\ndelay,probability\n") > 0;
    for (size_t d = 0; d < f.distribution.size(); ++d) ok = ok && std::fprintf(out, "%zu,%.6f\n", d, f.distribution[d]) > 0;
    // Closing writes out what is still buffered, so a full disk may show only here; it is also
    // reached after a failed print, so the file is always closed.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) error = "cannot write " + file.string();
    return ok;
}

std::string DelayStep::Line(const std::vector<Population> &pops) const {
    std::string text;
    if (!Enabled()) return text;
    const char *unit = settings_.delay_months_per_unit == 1 ? "months" : "quarters";
    char b[512];
    for (size_t p = 0; p < fits_.size() && p < pops.size(); ++p) {
        const tarn_host::DelayFit &f = fits_[p];
        if (f.years.empty()) continue;
        // Only the last year of the estimate is reported.
        const tarn_host::DelayYear &y = f.years.back();
        std::snprintf(b, sizeof b, "reporting delay, %s: %.0f of %.0f cases within %d %s; %d diagnoses x %.3f (%.3f to %.3f)\n",
                      pops[p].name.c_str(), f.cases - f.beyond_longest, f.cases, settings_.longest_delay, unit, y.year,
                      y.factor, y.factor_lower, y.factor_upper);
        text += b;
    }
    if (without_date_ > 0 || inconsistent_ > 0) {
        std::snprintf(b, sizeof b,
                      "reporting delay: %.0f diagnoses without a month of diagnosis or notification and %.0f notified "
                      "before diagnosis or after the extraction are counted but do not inform the estimate\n",
                      without_date_, inconsistent_);
        text += b;
    }
    return text;
}

}  // namespace tarn_linelist
