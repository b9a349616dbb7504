/*
 * Runs a whole preparation, from the line list to one folder per population with its reports.
 * Prepare_Run checks the settings and the header, then reads the file once, passing each row
 * through the mapping, the rules, the tally and the two adjustment steps. Period, delay factors
 * and imputations need all rows, so they follow the reading. Everything is written into a work
 * folder beside the output folder, and Commit moves it into place at the end. A run that fails
 * earlier leaves the entries of an existing output folder as they were, and WorkFolder removes
 * what it had written.
 */
#include "prepare.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "config.h"
#include "adjust_report.h"
#include "delay_step.h"
#include "impute_step.h"
#include "csv.h"
#include "dates.h"
#include "exit_codes.h"
#include "folders.h"
#include "mapping.h"
#include "report.h"
#include "rules.h"
#include "say.h"
#include "staging.h"
#include "summary.h"
#include "toml_text.h"

namespace tarn_linelist {

namespace fs = std::filesystem;
using tarn_host::Say;

namespace {

// Excluded rows shown in the report; all of them are in prepare-excluded.csv.
constexpr std::size_t kShownExcluded = 200;

// Returns the code it records, so that a failing step can report and leave Prepare_Run in one
// statement.
int Fail(PrepareResult &r, int code, const std::string &why) {
    r.exit_code = code;
    r.failure = why;
    Say(2, "tarn prepare: %s\n", why.c_str());
    return code;
}

// The user's keys as TOML texts, by section (relative paths of the file resolved).
KeyTexts UserKeys(const tarn_host::LoadedConfig &l) {
    KeyTexts out;
    toml::table root;
    try {
        root = toml::parse(l.text, l.source);
    } catch (const toml::parse_error &) {
        // Prepare_Run comes here only after Config_Build has accepted the same text, so this path
        // just yields no keys.
        return out;
    }
    // The walk goes over the keys the configuration knows, not over those in the file: a key it
    // doesn't know is not copied.
    for (int i = 0; i < tarn_host::Config_KeyCount(); ++i) {
        tarn_host::ConfigKey k;
        tarn_host::Config_KeyAt(i, k);
        const toml::node *s = root.get(k.section);
        const toml::node *n = s && s->is_table() ? s->as_table()->get(k.name) : nullptr;
        if (n) out[k.section][k.name] = tarn_host::Toml_NodeText(*n);
    }
    return out;
}

// A folder named by an earlier preparation's summary, if it is one the preparation could
// have written (no separator, no "..").
bool SafeFolderName(const std::string &name) {
    // An empty name must be refused, since out / "" is the output folder itself and Commit would
    // take it for a stale population. "." and ".." consist of allowed characters, so the loop
    // below would let them through.
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char ch : name)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '+' || ch == '-' || ch == '_'))
            return false;
    return true;
}

// The population folders of an earlier preparation into out (from its summary).
std::set<std::string> EarlierFolders(const fs::path &out) {
    std::set<std::string> names;
    // Without a summary the reads below fail at once and no folder counts as an earlier one.
    std::ifstream in(out / kSummaryCsv);
    std::string line;
    // The first line holds the column names.
    std::getline(in, line);
    while (std::getline(in, line)) {
        // population (quoted, may hold commas), folder, ...
        std::size_t at = 0;
        if (!line.empty() && line[0] == '"') {
            at = 1;
            // A doubled quote is a quote inside the label and is stepped over as a pair; a single
            // one ends it. For "a,b",a_b the scan stops at index 4, the increment moves to the
            // comma at 5, and the folder read is a_b.
            while (at < line.size() && !(line[at] == '"' && (at + 1 == line.size() || line[at + 1] != '"')))
                at += line[at] == '"' ? 2 : 1;
            ++at;
        } else {
            at = line.find(',');
        }
        // Also catches a line without a comma, where find gave npos.
        if (at >= line.size() || line[at] != ',') continue;
        const std::size_t end = line.find(',', at + 1);
        const std::string folder = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (SafeFolderName(folder)) names.insert(folder);
    }
    return names;
}

// Moves what the work folder holds into out: each entry replaces the one of its name, and
// the population folders of an earlier preparation that this one did not write go too.  All
// or nothing: on failure out is as it was and the result is false with a message.
bool Commit(const fs::path &work, const fs::path &out, std::string &error) {
    std::error_code ec;
    if (!fs::exists(out, ec)) {
        // With no output folder yet, one rename puts everything in place and there is nothing to
        // undo.
        if (::rename(work.c_str(), out.c_str()) == 0) return true;
        error = "cannot move the prepared folders to " + out.string() + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    // The names are taken before .replaced is created in the same folder; otherwise the backup
    // would be moved into the output as well.
    for (const fs::directory_entry &e : fs::directory_iterator(work, ec)) names.push_back(e.path().filename().string());
    std::set<std::string> stale = EarlierFolders(out);
    // What this run wrote again is replaced by name further down; only the rest is stale.
    for (const std::string &n : names) stale.erase(n);
    const fs::path backup = work / ".replaced";
    if (!fs::create_directory(backup, ec)) {
        error = "cannot create " + backup.string() + ": " + ec.message();
        return false;
    }
    // Each step, so that it can be undone in reverse order.
    struct Step {
        fs::path from, to;
    };
    std::vector<Step> done;
    auto Move = [&](const fs::path &from, const fs::path &to) {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            error = "cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
            return false;
        }
        // Recorded after the rename has worked, so the undo touches only moves that took place.
        done.push_back({from, to});
        return true;
    };
    bool ok = true;
    // The summary alone doesn't decide: an entry goes only if it is a folder with a tarn.toml in
    // it. One of the same name without that file stays.
    for (const std::string &n : stale)
        if (ok && fs::is_directory(out / n, ec) && fs::exists(out / n / "tarn.toml", ec)) ok = Move(out / n, backup / n);
    for (const std::string &n : names) {
        if (!ok) break;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // an entry and is moved to the backup.
        if (fs::exists(fs::symlink_status(out / n, ec))) ok = Move(out / n, backup / n);
        if (ok) ok = Move(work / n, out / n);
    }
    if (!ok) {
        // Newest first: the new entry has to leave its place in out before the old one of that
        // name can return from the backup.
        for (auto it = done.rbegin(); it != done.rend(); ++it) ::rename(it->to.c_str(), it->from.c_str());
        fs::remove(backup, ec);
        return false;
    }
    // The replaced entries go with the work folder, which holds the backup. An error here is
    // ignored, since the new files are already in place.
    fs::remove_all(work, ec);
    return true;
}

// The column numbers come back in the order given, so "sex, age_group" yields sex first. An empty
// text yields no columns and no error. Since an empty list is also what a failure returns, the
// caller has to look at error.
std::vector<int> ByColumns(const std::string &by, std::string &error) {
    std::vector<int> cols;
    std::stringstream ss(by);
    std::string name;
    while (std::getline(ss, name, ',')) {
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name.empty()) continue;
        const int c = Case_FindColumn(name);
        if (c < 0 || !Case_IsGrouping(c)) {
            error = "--by " + name + ": not a column that makes populations (sex, age_group, transmission, "
                    "region_of_origin)";
            return {};
        }
        for (int o : cols)
            if (o == c) {
                error = "--by names " + name + " twice";
                return {};
            }
        cols.push_back(c);
    }
    return cols;
}

// Ties the work folder to the scope of Prepare_Run: each early return removes it, unless keep is
// set.
struct WorkFolder {
    fs::path path;
    bool keep = false;
    ~WorkFolder() {
        std::error_code ec;
        if (!path.empty() && !keep) fs::remove_all(path, ec);
    }
};

}  // namespace

// Mistakes in the settings, --by and the header are found before the work folder exists. Failures
// carry one of three exit codes: the configuration, the data, or the run itself when files cannot
// be written or moved.
int Prepare_Run(const PrepareRequest &req, PrepareResult &r) {
    r = PrepareResult{};
    // The settings: the [linelist] keys, and the others for each tarn.toml.  A configuration
    // for a preparation needs no period: the line list gives it.
    tarn_host::LinelistSettings ls;
    tarn_host::AdjustSettings adjust;
    std::optional<int> user_first, user_last;
    KeyTexts user;
    if (req.config && req.config->state != tarn_host::LoadedConfig::State::kEmpty) {
        const tarn_host::LoadedConfig &l = *req.config;
        if (l.state != tarn_host::LoadedConfig::State::kLoaded)
            return Fail(r, tarn_host::kExitConfig, l.errors.empty() ? "the configuration cannot be read" : l.errors.front());
        std::vector<std::string> errors;
        tarn_host::RunConfig c = tarn_host::Config_Build(l.text, l.source, l.base_dir, {}, false, errors, nullptr);
        tarn_host::Config_CheckAdjust(c.adjust, l.source, errors);
        if (!errors.empty()) {
            // The first error is left to Fail, which prints it after the others and keeps it as
            // the reason of the failure.
            for (std::size_t i = 1; i < errors.size(); ++i) Say(2, "tarn prepare: %s\n", errors[i].c_str());
            return Fail(r, tarn_host::kExitConfig, errors.front());
        }
        ls = c.linelist;
        adjust = c.adjust;
        user_first = c.first_year;
        user_last = c.last_year;
        user = UserKeys(l);
    }
    std::string error;
    const std::vector<int> by = ByColumns(req.by, error);
    if (!error.empty()) return Fail(r, tarn_host::kExitConfig, error);

    RuleSettings rs;
    rs.aids_window_days = ls.aids_window_days;
    rs.cd4_window_days = ls.cd4_window_days;
    if (!ls.extraction_date.empty()) Date_Parse(ls.extraction_date, rs.extraction, error);
    if (user_first) rs.first_year = *user_first;

    const fs::path &out = req.out_dir;
    std::error_code ec;
    if (out.empty()) return Fail(r, tarn_host::kExitConfig, "no output folder (-o DIR)");
    if (fs::exists(out, ec) && !fs::is_directory(out, ec))
        return Fail(r, tarn_host::kExitConfig, out.string() + " is a file, not a folder");

    CsvReader csv;
    if (!csv.Open(req.linelist, error)) return Fail(r, tarn_host::kExitData, error);
    r.separator = csv.Separator();
    Mapping map;
    if (!map.Build(csv.Header(), ls, error)) return Fail(r, tarn_host::kExitData, req.linelist + ": " + error);
    // This can only be checked now that the header is known; ByColumns looked at the names alone.
    for (int c : by)
        if (map.FileColumn(c) < 0)
            return Fail(r, tarn_host::kExitData,
                        req.linelist + ": --by " + Case_ColumnName(c) + ": the header has no column " + map.HeaderOf(c));

    // The work folder beside the output folder (on the same file system, for the renames).
    const fs::path abs = fs::absolute(out, ec).lexically_normal();
    // A path with a slash at its end has an empty filename: /data/out/ becomes /data/out, so that
    // the work folder goes beside it and not into it.
    const fs::path target = abs.filename().empty() ? abs.parent_path() : abs;
    fs::create_directories(target.parent_path(), ec);
    WorkFolder work;
    // For /data/out and process 4711 the name is /data/.out.tarn-prepare-4711. The process number
    // keeps two preparations running at once apart.
    if (!tarn_host::Staging_NewFolder(target.parent_path() / ("." + target.filename().string() + ".tarn-prepare-" +
                                                              std::to_string(::getpid())),
                                      work.path, error))
        return Fail(r, tarn_host::kExitRun, error);

    // Written while reading, because the report's own list stops at kShownExcluded rows.
    std::FILE *xf = std::fopen((work.path / kExcludedCsv).c_str(), "wb");
    if (!xf) return Fail(r, tarn_host::kExitRun, "cannot write " + (work.path / kExcludedCsv).string());
    std::fputs("row,reason,column,what\n", xf);

    Tally tally(by);
    DelayStep delay(adjust);
    ImputeStep impute(adjust);
    CaseRecord rec;
    std::vector<std::string_view> cells;
    std::vector<ExcludedRow> shown;
    CaseDate latest;
    const std::size_t width = csv.Header().size();
    bool read_ok = true;
    while (csv.Next(cells, error)) {
        rec.row = csv.Row();
        // With a cell too many or too few, values could stand under the wrong header, so the whole
        // run stops instead of excluding the row.
        if (cells.size() != width) {
            error = req.linelist + ": row " + std::to_string(rec.row) + " has " + std::to_string(cells.size()) +
                    " cells, the header " + std::to_string(width);
            read_ok = false;
            break;
        }
        map.Read(cells, rec);
        // The latest date is taken from every row read, before the rules decide whether the row is
        // used, so an excluded row can set it too. It becomes the extraction date if the settings
        // give none.
        for (const CaseDate *d : {&rec.diagnosis, &rec.cd4_date, &rec.aids, &rec.death, &rec.emigration, &rec.notification})
            if (d->Known() && (!latest.Known() || d->t > latest.t)) latest = *d;
        const CaseCounts cc = Rules_Apply(rec, rs);
        // The tally assigns the stratum, and the two steps after it file the row under the same
        // number. That is why their tables can later be addressed by a population's index in pops.
        const int stratum = tally.Add(rec, cc);
        delay.Add(rec, cc, stratum);
        impute.Add(rec, cc, stratum);
        ++r.rows_read;
        if (cc.used) {
            ++r.rows_used;
            continue;
        }
        ++r.rows_excluded;
        // A column below 0 means that the problem belongs to no single column; the name is then
        // left empty.
        const std::string column = rec.problem.column >= 0 ? map.HeaderOf(rec.problem.column) : "";
        if (req.strict) {
            error = req.linelist + ": row " + std::to_string(rec.row) + (column.empty() ? "" : ", column " + column) +
                    ": " + rec.problem.what + " (--strict: every row must be used)";
            // This return bypasses the close after the loop, so the file is closed here.
            std::fclose(xf);
            return Fail(r, tarn_host::kExitData, error);
        }
        std::fprintf(xf, "%lld,%s,%s,%s\n", static_cast<long long>(rec.row), Case_ExclusionName(rec.problem.reason),
                     Summary_CsvQuoted(column).c_str(), Summary_CsvQuoted(rec.problem.what).c_str());
        if (shown.size() < kShownExcluded)
            shown.push_back({rec.row, Case_ExclusionName(rec.problem.reason), column, rec.problem.what});
    }
    // The close comes first in the condition and so runs in every case. After a reading error its
    // result doesn't matter: the next line reports that error instead.
    if (std::fclose(xf) != 0 && read_ok && error.empty())
        return Fail(r, tarn_host::kExitRun, "cannot write " + (work.path / kExcludedCsv).string());
    // Next returns false at the end of the file and on a failure alike; only error tells them
    // apart.
    if (!read_ok || !error.empty()) return Fail(r, tarn_host::kExitData, error);

    std::vector<Population> &pops = tally.Populations();
    // Has to come before the period is set: without a used row there is no first diagnosis to
    // start from.
    if (r.rows_used == 0)
        return Fail(r, tarn_host::kExitData,
                    req.linelist + ": no row can be counted (" + std::to_string(r.rows_read) + " rows read)");

    PrepareFacts facts;
    facts.linelist = req.linelist;
    facts.separator = csv.Separator();
    facts.rows = r.rows_read;
    facts.by = req.by;
    facts.generator = tarn_host::Run_Generator();
    facts.written = tarn_report::Report_NowUtc();
    if (!ls.extraction_date.empty()) {
        facts.extraction = ls.extraction_date;
    } else {
        // Set only after the loop: the rules ran without an extraction date, and just the period
        // and the delay step below use this one.
        rs.extraction = latest;
        facts.extraction_found = true;
        facts.extraction = Date_Text(latest);
    }
    Period period;
    // A year from the configuration wins over the one found in the data.
    period.first_year = user_first ? *user_first : pops[0].first_diagnosis;
    // The model period ends with the year of extraction, the first year the line list does
    // not cover in full: the year of the day after the extraction date (an extraction on 31
    // December leaves its year complete).
    period.last_year = user_last ? *user_last
                                 : static_cast<int>(std::floor(rs.extraction.t + (Date_Exact(rs.extraction) ? 1.0 / 365.25 : 0.0)));
    facts.period = period;
    const int span = period.last_year - period.first_year;
    // 1980 to 2023 spans 43 and passes. A span of 0, with both years equal, is refused, as is 50.
    if (span < 1 || span > 49)
        return Fail(r, tarn_host::kExitData,
                    req.linelist + ": the model period " + std::to_string(period.first_year) + " to " +
                        std::to_string(period.last_year) + " (first diagnosis to the year of extraction) spans " +
                        std::to_string(span) + " years; it must span 1 to 49 (set [period] first_year or last_year)");
    r.first_year = period.first_year;
    r.last_year = period.last_year;
    // The completed data sets: the imputations, or with the delay alone its draws.  Each
    // completes the notified counts with its own draw of the cases not yet notified, at its
    // own draw of the delay's coefficients.
    const int data_sets = tarn_host::Config_DataSets(adjust);
    // Without a seed of its own the delay draws use the imputation seed, so a run can be repeated
    // in either case.
    const std::uint64_t delay_seed = static_cast<std::uint64_t>(adjust.delay_draw_seed.value_or(adjust.impute_seed));
    // Copied before delay.Apply, because each completed data set starts from the counts as
    // notified. The copy is made only if data sets with delay draws will be written.
    const std::vector<Population> notified = delay.Enabled() && data_sets > 0 ? pops : std::vector<Population>{};
    if (!delay.Apply(pops, rs.extraction, error)) return Fail(r, tarn_host::kExitData, req.linelist + ": " + error);
    if (!impute.Apply(pops, error)) return Fail(r, tarn_host::kExitData, req.linelist + ": " + error);

    std::set<std::string> folders;
    for (size_t index = 0; index < pops.size(); ++index) {
        Population &p = pops[index];
        // A stratum none of whose rows could be used has nothing to fit: it stays in the
        // summary, without a folder.
        if (p.first_diagnosis == 0) {
            // Clearing the name also keeps this population out of EarlierFolders in a later run,
            // which skips empty names.
            p.folder.clear();
            continue;
        }
        // Different labels can end in the same folder name; the second would otherwise write over
        // the first one's files.
        if (!folders.insert(p.folder).second)
            return Fail(r, tarn_host::kExitData,
                        "two populations would share the folder " + p.folder + " (labels that differ only in "
                        "characters a folder name cannot hold); recode them in [linelist] recode");
        const fs::path dir = work.path / p.folder;
        if (!fs::create_directory(dir, ec)) return Fail(r, tarn_host::kExitRun, "cannot create " + dir.string());
        const std::string text = Folders_ConfigText(p, period, user);
        std::vector<std::string> errors;
        // The text is read back before any file of this population is written. It is parsed with
        // the folder's final place under out as its base, not the work folder, which is gone after
        // Commit.
        tarn_host::Config_Parse(text, (out / p.folder / "tarn.toml").string(), out / p.folder, errors);
        if (!errors.empty()) {
            for (std::size_t i = 1; i < errors.size(); ++i) Say(2, "tarn prepare: %s\n", errors[i].c_str());
            return Fail(r, tarn_host::kExitConfig, "the configuration written for " + p.name + " is not usable: " + errors.front());
        }
        if (!Folders_Write(dir, p, period, text, error)) return Fail(r, tarn_host::kExitRun, error);
        if (!delay.Write(dir, index, error)) return Fail(r, tarn_host::kExitRun, error);
        if (!impute.Write(dir, index, error)) return Fail(r, tarn_host::kExitRun, error);
        std::vector<double> factors;
        for (int m = 0; m < data_sets; ++m) {
            char name[32];
            // Data set 0 goes to imputation-01, data set 11 to imputation-12.
            std::snprintf(name, sizeof name, "imputation-%02d", m + 1);
            Population completed = p;
            if (delay.Enabled()) {
                // The start is the notified counts, not p: p has been through delay.Apply, and a
                // drawn inflation on top would count the delay twice.
                completed = notified[index];
                if (!delay.InflateDrawn(completed, index, m, delay_seed, factors, error))
                    return Fail(r, tarn_host::kExitData, req.linelist + ": " + error);
            }
            // Imputed categories are numbers of notified cases, so they are scaled by the factors
            // InflateDrawn just gave for this data set. Completed skips years outside kFirstYear
            // to kLastYear before it asks for a factor, which keeps the index from going below 0.
            // This step has to follow the inflation, which fills factors.
            if (impute.Enabled())
                completed = impute.Completed(completed, index, m, [&](int year) {
                    return delay.Enabled() ? factors[year - kFirstYear] : 1.0;
                });
            if (!fs::create_directory(dir / name, ec)) return Fail(r, tarn_host::kExitRun, "cannot create " + (dir / name).string());
            // The configuration text is made anew for each data set, because the start of the cd4
            // window depends on the share of diagnoses with a CD4 count and imputation changes
            // that share.
            if (!Folders_Write(dir / name, completed, period, Folders_ConfigText(completed, period, user), error))
                return Fail(r, tarn_host::kExitRun, error);
        }
    }
    // Comes after the loop, which clears the folder names of populations without a used row.
    if (!Summary_WriteCsv(work.path / kSummaryCsv, pops, period, error)) return Fail(r, tarn_host::kExitRun, error);
    {
        std::string html = Summary_Html(facts, pops, shown, r.rows_excluded);
        // The adjustments' charts go at the end of the page.
        if (const std::string extra = AdjustReport_Html(pops, delay, impute); !extra.empty()) {
            const std::size_t end = html.rfind("</body>");
            // A page without a closing body tag gets the charts at its very end.
            html.insert(end == std::string::npos ? html.size() : end, extra);
        }
        std::FILE *f = std::fopen((work.path / kReportHtml).c_str(), "wb");
        bool ok = f && std::fwrite(html.data(), 1, html.size(), f) == html.size();
        // The file is closed even after a short write; either failure makes the report count as
        // not written.
        if (f && std::fclose(f) != 0) ok = false;
        if (!ok) return Fail(r, tarn_host::kExitRun, "cannot write " + (work.path / kReportHtml).string());
    }
    // The first step that touches an existing output folder; all files are complete and closed by
    // now.
    if (!Commit(work.path, target, error)) return Fail(r, tarn_host::kExitRun, error);
    work.keep = true;   // moved: nothing is left to remove

    // Counts the folders written, so a stratum without a used row is not among them.
    r.populations = static_cast<int>(folders.size());
    r.output_dir = target;
    r.summary_csv = target / kSummaryCsv;
    if (!req.quiet) {
        tarn_host::Say_Text(1, Summary_Text(facts, pops));
        if (delay.Enabled()) tarn_host::Say_Text(1, "\n" + delay.Line(pops));
        Say(1, "\nWrote %d population folders into %s (the account of every row: %s, %s, %s)\n", r.populations,
            target.c_str(), kSummaryCsv, kExcludedCsv, kReportHtml);
    }
    return r.exit_code = tarn_host::kExitOk;
}

}  // namespace tarn_linelist
