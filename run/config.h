// The run configuration of the tarn program: a TOML file read into one record, checked
// against what the library can hold, and handed to the library through its setters.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn_host {

// A year window [first, last] of one data series (first > last: the series is not fitted).
using Window = std::array<double, 2>;

// One start of a diagnosis-rate period; sample = 1 lets the per-run re-estimation draw it
// from [lo, hi].
struct Breakpoint {
    double year = 0;
    int sample = 0;
    double lo = 0, hi = 0;
};

// How `tarn prepare` reads a line list ([linelist]); the library never sees these.
struct LinelistSettings {
    // Documented column name -> the header of that column in the user's file.
    std::map<std::string, std::string> columns;
    // Documented column name -> code -> the values of the file that mean it.
    std::map<std::string, std::map<std::string, std::vector<std::string>>> recode;
    int aids_window_days = 91;      // AIDS this close after HIV diagnosis: AIDS at diagnosis
    int cd4_window_days = 91;       // a CD4 count measured this close to diagnosis is "at diagnosis"
    std::string extraction_date;    // "" : the latest date in the line list
};

// How `tarn prepare` adjusts the counts before they are written ([adjust]).
struct AdjustSettings {
    bool reporting_delay = false;   // inflate the last years' diagnoses by the reporting delay
    int delay_months_per_unit = 3;  // "quarter" 3, "month" 1
    int longest_delay = 8;          // in units of delay_unit
    bool delay_trend = false;       // a calendar-time trend in the delay distribution
    int delay_window = 5;           // years of diagnoses the delay is estimated from (0: all)
    // impute_cd4 = { imputations = 20, covariates = [...], seed = 1 }; 0 imputations: off
    int imputations = 0;
    std::vector<std::string> impute_covariates{"sex", "age_group", "transmission", "region_of_origin"};
    long long impute_seed = 1;
    // delay_draws = { draws = 20, seed = 1 }: completed data sets that differ by a draw of the
    // delay's coefficients when no CD4 is imputed.  With impute_cd4 the imputations are the
    // data sets and each carries its own draw; the seed then defaults to impute_seed.
    bool delay_draws = false;              // the key is there
    std::optional<int> delay_draw_count;   // its draws, when it names them
    std::optional<long long> delay_draw_seed;
};

// The number of completed data sets a preparation writes for its settings: the imputations,
// or with the reporting delay alone the draws of delay_draws (20 unless it names them); 0 for
// none.
int Config_DataSets(const AdjustSettings &a);

// The [adjust] keys against one another (delay_draws needs reporting_delay and, beside
// impute_cd4, no other number of data sets); a preparation checks them, which a run does not
// need (it does not adjust).  One message per problem into errors, naming `source`.
void Config_CheckAdjust(const AdjustSettings &a, const std::string &source, std::vector<std::string> &errors);

// Every setting of the library, by the key that sets it.  An absent optional leaves the
// library's default in force (see docs/configuration.md); the few host defaults are noted.
struct RunConfig {
    std::string source;                  // file name used in messages
    std::filesystem::path base_dir;      // relative paths resolve against it

    // [period]
    std::optional<int> first_year, last_year;
    // [data]
    std::filesystem::path input_dir;     // resolved; host default: the configuration's folder
    std::optional<std::string> country, model_version, list_separator, decimal_separator;
    std::optional<int> population_group;
    // [fit_windows]
    std::optional<Window> win_hiv, win_cd4, win_hiv_aids, win_aids;
    // [fit]
    std::optional<int> fit_dist;         // 1 Poisson, 2 negative binomial
    std::optional<double> dispersion;
    std::optional<int> max_iterations, random_start;
    std::optional<int> solver;           // 0 default, 1 fast
    int fit_strategy = 1;                // host default: robust (the library's is 0, standard)
    // [incidence]
    int incidence = 1;                   // host default: on
    std::optional<int> knots, spline_type, first_weight_zero, last_weight_fixed,
        auto_fix_leading;
    std::vector<int> start_weight_reset;     // spline weights whose start is reset each run
    // [diagnosis_rates]
    std::optional<int> intervals;
    std::vector<Breakpoint> breakpoints;
    std::vector<std::vector<int>> matrix;    // rows by stage, columns by period
    std::optional<double> delta4_factor;
    // [progression]
    std::optional<int> preset;
    // [bootstrap]
    std::optional<int> bootstrap, bootstrap_runs, bootstrap_first_run;
    std::optional<int> seed;             // random seed (0 = from the time of day)
    std::optional<int> bootstrap_scheme; // 0 auto, 1 independent stage counts, 2 shared multiplier
    double ci_lower = 0.025, ci_upper = 0.975;   // host defaults
    // [reestimation]
    std::optional<int> reestimation, reestimation_first_run;
    // [london]
    std::optional<int> london, london_aids, london_symptoms, london_data_type, london_draws;
    std::optional<double> london_rate_weight;
    std::optional<Window> win_london;
    // [output]
    std::filesystem::path output_dir;    // resolved; host default: "results" beside the file
    // [run]
    int threads = 0;                     // host default: every core (the library's is 1)
    // [linelist]
    LinelistSettings linelist;
    // [adjust]
    AdjustSettings adjust;
    // [select] (the candidates of `tarn select`; empty: the configuration's own value)
    std::vector<int> select_knots, select_spline_types;
    std::vector<std::vector<int>> select_periods;    // start years of each period set
    std::vector<int> select_distributions;           // 1 Poisson, 2 negative binomial
    int select_criterion = 2;                        // 1 AIC, 2 BIC

    // What the library will use, defaults included (for the check and the summary).
    int FirstYear() const { return first_year.value_or(1980); }
    int LastYear() const { return last_year.value_or(0); }
    int Intervals() const { return intervals.value_or(6); }
    int BootstrapRuns() const { return bootstrap_runs.value_or(200); }
    bool BootstrapOn() const { return bootstrap.value_or(0) == 1; }
    int FitDist() const { return fit_dist.value_or(2); }
};

// One entry of the settings table (texts for the life of the process).
struct ConfigKey {
    const char *section, *name, *type, *range, *reason, *default_text, *help;
};

// The settings table: every key once, in the order of docs/configuration.md.
int Config_KeyCount();
bool Config_KeyAt(int i, ConfigKey &out);
// The entry's index, or -1 for a key the table does not hold.
int Config_FindKey(const std::string &section, const std::string &name);

// The source of a value a front end set key by key (tarnRunConfigSet): its problems name
// the key, not a place in a file.
inline constexpr const char *kConfigSetSource = "<set>";

// One key set by a front end, its value as the TOML text a file line would hold.
struct ConfigSetting {
    std::string section, key, value;
};

// A configuration text (possibly empty) with the settings replacing its keys, read into a
// record.  relations: also check keys against each other (the period's span, intervals
// against breakpoints and matrix, ci_lower below ci_upper, ...), which is done when the
// configuration is used; without it each key is checked alone.  merged_text: the text with
// the settings in it (the text itself when there are none).  Problems as Config_Parse.
RunConfig Config_Build(const std::string &text, const std::string &source,
                       const std::filesystem::path &base_dir, const std::vector<ConfigSetting> &set,
                       bool relations, std::vector<std::string> &errors, std::string *merged_text);

// Checks one setting alone (its TOML, type and range) as the same line of a file would be;
// false with the reason, "[section] key: ...".
bool Config_CheckSetting(const ConfigSetting &s, const std::filesystem::path &base_dir,
                         std::string &reason);

// Parses and validates a configuration text.  Every problem is appended to errors as
// "FILE:LINE: [section] key: what is wrong"; the record is usable only when none was.
RunConfig Config_Parse(const std::string &text, const std::string &source,
                       const std::filesystem::path &base_dir, std::vector<std::string> &errors);

// Reads the file and parses it; base_dir is the file's folder.
RunConfig Config_Load(const std::filesystem::path &file, std::vector<std::string> &errors);

// Rejects folder paths too long for the library's 260-character path buffers (the
// output folder may be replaced after parsing, so this runs again then).  The problems
// name c.source when it is not empty.
void Config_CheckPaths(const RunConfig &c, std::vector<std::string> &errors);

// Rejects an output folder that cannot be one: a path that names an existing file.
void Config_CheckOutput(const RunConfig &c, std::vector<std::string> &errors);

// Hands every configured setting to the library (InitializeModelRun must have run).
void Config_Apply(const RunConfig &c);

// The text the library is given for a path: absolute, or relative to the current folder
// when that is shorter (the library keeps at most 254 characters).
std::string Config_PathText(const std::filesystem::path &p);

}  // namespace tarn_host
