#include "report.h"

#include <ctime>
#include <set>

#include "charts.h"
#include "folder_files.h"
#include "page.h"
#include "run_files.h"

namespace fs = std::filesystem;

namespace tarn_report {

std::string Report_NowUtc() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M UTC", &tm);
    return b;
}

bool Report_Write(const fs::path &dir, const fs::path &truth, const std::string &generator, ReportOutcome &out,
                  std::string &error) {
    out = ReportOutcome{};
    RunFiles run;
    if (!RunFiles_Load(dir, truth, run, error)) return false;

    PageInput page;
    page.run = &run;
    page.problems = run.problems;
    page.notes = run.notes;
    page.figures = Charts_Build(run, page.notes);
    page.pool_from = page.figures.size();
    for (Figure &f : Charts_Pool(run)) page.figures.push_back(std::move(f));
    page.adjust_from = page.figures.size();
    for (Figure &f : Charts_Adjust(run)) page.figures.push_back(std::move(f));
    for (const Figure &f : page.figures) page.svgs.push_back(Svg_Render(f));
    page.generator = generator;
    page.written = Report_NowUtc();
    const std::string html = Page_Html(page);

    // Everything is written under temporary names first; only when all are complete are
    // they renamed into place (never through a symlink of their name), and should one fail,
    // the earlier report stays as it was.
    tarn_host::FileSet files(dir);
    for (std::size_t i = 0; i < page.figures.size(); ++i)
        if (!files.Add("report-" + page.figures[i].id + ".svg",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + page.svgs[i], error))
            return false;
    const fs::path html_path = dir / "report.html";
    if (!files.Add("report.html", html, error) || !files.Commit(error)) return false;
    // Charts of an earlier report that this one does not draw (a London chart from an
    // earlier run, say) would otherwise be taken for this run's.
    std::set<std::string> drawn;
    for (const Figure &f : page.figures) drawn.insert(f.id);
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
