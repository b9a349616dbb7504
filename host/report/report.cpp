/*
 * Builds the report of one run folder as an HTML page plus one SVG per chart. The run's files are
 * loaded, the figures built from them and rendered, and the page composed in memory before any
 * output is opened. The results then go to temporary files, which are renamed to their final
 * names, and chart files of an earlier report that have no counterpart now are removed. The
 * caller's outcome is filled in only after that.
 */
#include "report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "charts.h"
#include "page.h"
#include "run_files.h"

namespace fs = std::filesystem;

namespace tarn_report {

namespace {

// Writes text to a temporary file beside `target`; returns its path, or empty with error set.
fs::path WriteTemporary(const fs::path &target, const std::string &text, std::string &error) {
    // The temporary sits in the target's own folder so that the later rename stays within one file
    // system. For report.html and process 1234 the name is .report.html.tmp-1234.
    fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()));
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error = "cannot write " + target.string() + ": " + std::strerror(errno);
        return {};
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The call stands before `&& ok` so that it runs even after a short write; the same order at
    // fclose makes sure the stream is closed on every path.
    ok = std::fflush(f) == 0 && ok;
    int saved = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        error = "cannot write " + target.string() + ": " + std::strerror(saved ? saved : errno);
        std::error_code ec;
        fs::remove(tmp, ec);
        return {};
    }
    return tmp;
}

std::string NowUtc() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M UTC", &tm);
    return b;
}

}  // namespace

bool Report_Write(const fs::path &dir, const fs::path &truth, const std::string &generator, ReportOutcome &out,
                  std::string &error) {
    // Cleared first, so a caller that gets false finds an empty outcome, not the result of an
    // earlier call.
    out = ReportOutcome{};
    RunFiles run;
    if (!RunFiles_Load(dir, truth, run, error)) return false;

    PageInput page;
    page.run = &run;
    page.problems = run.problems;
    page.notes = run.notes;
    // Must follow the copy of run.notes: Charts_Build is handed the page's own list, and that
    // list, not run.notes, goes to the caller.
    page.figures = Charts_Build(run, page.notes);
    // Keeps svgs parallel to figures; the write loop below pairs them by index.
    for (const Figure &f : page.figures) page.svgs.push_back(Svg_Render(f));
    page.generator = generator;
    page.written = NowUtc();
    const std::string html = Page_Html(page);

    // Everything is written under temporary names first; only when all are complete are
    // they renamed into place, the page last.
    std::vector<std::pair<fs::path, fs::path>> ready;   // temporary, final
    // Captures `ready` by reference, so a call removes whatever temporaries have been added up to
    // that moment.
    auto discard = [&]() {
        std::error_code ec;
        for (auto &[tmp, final_path] : ready) fs::remove(tmp, ec);
    };
    for (std::size_t i = 0; i < page.figures.size(); ++i) {
        fs::path target = dir / ("report-" + page.figures[i].id + ".svg");
        fs::path tmp = WriteTemporary(target, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + page.svgs[i], error);
        if (tmp.empty()) {
            discard();
            return false;
        }
        ready.emplace_back(tmp, target);
    }
    fs::path html_path = dir / "report.html";
    fs::path tmp = WriteTemporary(html_path, html, error);
    if (tmp.empty()) {
        discard();
        return false;
    }
    ready.emplace_back(tmp, html_path);
    for (std::size_t i = 0; i < ready.size(); ++i) {
        std::error_code ec;
        fs::rename(ready[i].first, ready[i].second, ec);
        if (ec) {
            error = "cannot write " + ready[i].second.string() + ": " + ec.message();
            // Starts at i because the entries before it have already been renamed and have no
            // temporary left.
            for (std::size_t j = i; j < ready.size(); ++j) fs::remove(ready[j].first, ec);
            return false;
        }
    }
    // Charts of an earlier report that this one does not draw (a London chart from an
    // earlier run, say) would otherwise be taken for this run's.
    std::set<std::string> drawn;
    for (const Figure &f : page.figures) drawn.insert(f.id);
    // Comes after the renames, so a failed report leaves these older charts alone. A file that
    // isn't there is no error.
    for (const std::string &id : Charts_AllIds())
        if (!drawn.count(id)) {
            std::error_code ec;
            fs::remove(dir / ("report-" + id + ".svg"), ec);
        }
    out.html = html_path;
    for (const Figure &f : page.figures) out.charts.push_back(dir / ("report-" + f.id + ".svg"));
    out.problems = page.problems;
    out.notes = page.notes;
    return true;
}

}  // namespace tarn_report
