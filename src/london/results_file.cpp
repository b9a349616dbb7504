// Result_LM_<type>.csv: the London method's yearly estimates of the current data type, one
// row per model year inside the London-method year window.
#include <clocale>
#include <cstdio>

#include <locale.h>

#include "base/log.h"
#include "config/records.h"
#include "london/london.h"
#include "output/paths.h"

namespace tarn {
namespace {

// The file is read by programs that expect a decimal point, whatever locale the host set:
// numbers are formatted under the "C" numeric conventions for the duration of the write.
class CNumericLocale {
public:
    CNumericLocale() {
        // newlocale returns zero when it fails; the thread then keeps the host's locale and the
        // destructor has nothing to undo.
        c_locale_ = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        if (c_locale_ != static_cast<locale_t>(0)) previous_ = uselocale(c_locale_);
    }
    ~CNumericLocale() {
        if (c_locale_ != static_cast<locale_t>(0)) {
            // The earlier locale goes back first, because freeing one that the thread still uses
            // is undefined.
            uselocale(previous_);
            freelocale(c_locale_);
        }
    }
    // A copy would free the same locale object twice.
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;

private:
    locale_t c_locale_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace

bool Lm_WriteResults(const FitContext &ctx) {
    const ModelSettings &s = *ctx.settings;
    const ObsData &o = *ctx.obs;
    const ModelResults &r = *ctx.results;

    // The longest int takes 11 characters, so the name needs at most 26 bytes with its terminator.
    char name[40];
    std::snprintf(name, sizeof name, "Result_LM_%d.csv", s.lm_type);
    char path[kPathBufferSize];
    // A path that cannot be built and a file that cannot be opened both end as null and share one
    // error branch.
    std::FILE *file = Output_MakePath(s, path, name) ? Output_OpenForWriting(path, "w") : nullptr;
    if (!file) {
        Log_Print("Cannot open file Result_LM_%d.csv for writing.", s.lm_type);
        Log_NoteWriteFailure();
        return false;
    }

    // A decimal comma would also split one value into two columns, since commas separate the
    // fields.
    CNumericLocale c_numeric;
    // The 19 headings must stay in the order of the row values written below.
    std::fputs("year", file);
    std::fputs(",w_missing", file);
    std::fputs(",N_200_D,N_200_M,N_200_M_lcl,N_200_M_ucl", file);
    std::fputs(",N_350_D,N_350_M,N_350_M_lcl,N_350_M_ucl", file);
    std::fputs(",w_ALL_missing", file);
    std::fputs(",N_200_ALL_D,N_200_ALL_M,N_200_ALL_M_lcl,N_200_ALL_M_ucl", file);
    std::fputs(",N_350_ALL_D,N_350_ALL_M,N_350_ALL_M_lcl,N_350_ALL_M_ucl", file);
    std::fputs("\n", file);

    // The cap keeps k within the yearly arrays.
    int n_years = s.n_years;
    if (n_years > kMaxYears) n_years = kMaxYears;
    for (int k = 1; k <= n_years; ++k) {
        const double year = r.year[k];
        // Both ends of the window count, and the negated test also skips a year that is NaN.
        if (!(s.fit_lm_min_year <= year && year <= s.fit_lm_max_year)) continue;
        std::fprintf(file, "%lf", year);
        std::fprintf(file, ",%lf", r.w_missing[k]);
        // Band index 1 fills the N_200 columns and index 0 the N_350 columns.
        std::fprintf(file, ",%lf,%lf,%lf,%lf", o.lm_obs[k][1], r.lm_est[k][1], r.lm_lcl[k][1],
                     r.lm_ucl[k][1]);
        std::fprintf(file, ",%lf,%lf,%lf,%lf", o.lm_obs[k][0], r.lm_est[k][0], r.lm_lcl[k][0],
                     r.lm_ucl[k][0]);
        std::fprintf(file, ",%lf", r.w_ALL_missing[k]);
        std::fprintf(file, ",%lf,%lf,%lf,%lf", o.lm_obs_all[k][1], r.lm_est_all[k][1],
                     r.lm_lcl_all[k][1], r.lm_ucl_all[k][1]);
        std::fprintf(file, ",%lf,%lf,%lf,%lf", o.lm_obs_all[k][0], r.lm_est_all[k][0],
                     r.lm_lcl_all[k][0], r.lm_ucl_all[k][0]);
        std::fputs("\n", file);
    }
    // The error flag is read first, because the stream is gone after fclose, which can itself fail
    // while flushing buffered rows.
    const bool write_failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || write_failed) {
        Log_Print("### WARNING ###: writing Result_LM_%d.csv failed; the file is incomplete\n",
                  s.lm_type);
        Log_NoteWriteFailure();
        return false;
    }
    return true;
}

}  // namespace tarn
