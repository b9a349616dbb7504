/*
 * Turns the view structures that the server fills into complete HTML pages. Each Page_ function
 * appends pieces to one string and hands it to Html_Page; the small helpers above them write the
 * state labels, links, buttons and form fields that the pages share. Nothing here reads files or
 * changes a run: buttons and forms only name the address that will do it. Since bodies are
 * inserted as markup, outside text is escaped at the point where it is added. The element ids are
 * also what the form script and the labels refer to.
 */
#include "pages.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "html.h"

namespace tarn_serve {
namespace {

// NaN and infinity are shown as "-", the same sign the tables use for a missing value.
std::string Num(double v, const char *format = "%.1f") {
    if (!std::isfinite(v)) return "-";
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

// A run being cancelled is still of kind kRunning, so only its label changes and it keeps the
// running colour.
std::string StateCell(const RunState &s) {
    std::string label = RunState_Label(s.kind);
    if (s.kind == RunState::kRunning && s.cancelling) label = "cancelling";
    // Indexed by the kind's number, so the order must follow the order of the kinds in RunState; a
    // new kind needs an entry here.
    static const char *const kClass[] = {"new", "running", "done", "cancelled", "failed"};
    return "<span class=\"state-" + std::string(kClass[s.kind]) + "\">" +
           Html_Escape(label) + "</span>";
}

std::string RunLink(const std::string &name) {
    return "<a href=\"/run/" + Html_Escape(name) + "\">" + Html_Escape(name) + "</a>";
}

// A form and not a link, because these actions change a run: a link could be followed by a mere
// GET, and the Origin rule in Access_Check looks at posts only. The id is inserted as given, so
// pass a fixed word.
std::string PostButton(const std::string &action, const std::string &label, const std::string &id) {
    return "<form method=\"post\" action=\"" + Html_Escape(action) + "\" class=\"inline\">"
           "<button type=\"submit\" id=\"" + id + "\">" + Html_Escape(label) + "</button></form>\n";
}

// Returns a plain address, not markup; callers escape it when they put it in an attribute.
std::string FileLink(const std::string &run, const std::string &file, bool download) {
    return "/run/" + run + "/file/" + file + (download ? "?download=1" : "");
}

std::string FieldInput(const FormField &f) {
    // The same text serves as name and id: the label points to the id, and the form script builds
    // the message's id from the name.
    const std::string name = Html_Escape(Form_FieldName(f.section, f.name));
    const std::string bad = f.error.empty() ? "" : " class=\"bad\"";
    if (f.type == "boolean") {
        std::string s = "<select name=\"" + name + "\" id=\"" + name + "\"" + bad + ">";
        // The empty choice is shown as "(default)" and sends an empty value, which keeps "not set"
        // apart from an explicit "false".
        for (const char *opt : {"", "true", "false"}) {
            s += "<option value=\"" + std::string(opt) + "\"" + (f.value == opt ? " selected" : "") + ">" +
                 (*opt ? opt : "(default)") + "</option>";
        }
        return s + "</select>";
    }
    // The default appears only as a placeholder, so an untouched field is sent empty instead of
    // carrying the default as if the user had typed it.
    const std::string placeholder = f.default_text.empty() ? "library default" : "default " + f.default_text;
    return "<input type=\"text\" name=\"" + name + "\" id=\"" + name + "\" value=\"" +
           Html_Escape(f.value) + "\" placeholder=\"" + Html_Escape(placeholder) + "\"" + bad + ">";
}

// The fields of a form, one fieldset per section.
std::string Fieldsets(const std::vector<FormField> &fields) {
    // A new fieldset starts whenever the section differs from the previous field's. The fields of
    // one section must therefore stand together, or its legend appears twice.
    std::string b, section;
    for (const FormField &k : fields) {
        if (k.section != section) {
            if (!section.empty()) b += "</fieldset>\n";
            section = k.section;
            b += "<fieldset><legend>[" + Html_Escape(section) + "]</legend>\n";
        }
        const std::string id = Form_FieldName(k.section, k.name);
        // Type, range, reason and default in one line: an integer with range 1-9, no reason and
        // default 3 reads "integer, 1-9; default 3".
        std::string limits = k.type;
        if (!k.range.empty()) limits += ", " + k.range;
        if (!k.reason.empty()) limits += " (" + k.reason + ")";
        limits += k.default_text.empty() ? "; default: the library's" : "; default " + k.default_text;
        b += "<div class=\"key\"><label for=\"" + Html_Escape(id) + "\">" + Html_Escape(k.name) + "</label>";
        // A fixed key gets no input element, so the browser sends nothing for it and the user
        // cannot change it here.
        if (k.fixed)
            b += "<span class=\"note\">set by the server: " +
                 std::string(k.section == "data" ? "the data chosen above" : "the run's results folder") +
                 "</span>";
        else
            b += FieldInput(k);
        // The message element is written even without an error, because the form script needs it
        // to show the answer of a later check.
        b += "<span class=\"help\">" + Html_Escape(k.help) + "<br>" + Html_Escape(limits) + "</span>"
             "<span class=\"msg\" id=\"msg-" + Html_Escape(id) + "\">" + Html_Escape(k.error) + "</span></div>\n";
    }
    // Closes the last fieldset; with no fields none was opened.
    if (!section.empty()) b += "</fieldset>\n";
    return b;
}

}  // namespace

// The rows appear in the order the caller gives them.
std::string Page_Projects(const std::vector<RunRow> &rows, const std::string &workspace) {
    std::string b = "<p class=\"note\">The runs in " + Html_Escape(workspace) +
                    ". <a href=\"/new\">Start a new run</a>.</p>\n";
    if (rows.empty()) return Html_Page("Projects", b + "<p>No runs yet.</p>\n");
    b += "<table id=\"runs\"><tr><th>Run</th><th>Created (UTC)</th><th>Population</th><th>Outcome</th>"
         "<th>Last year</th><th>New infections</th><th>Undiagnosed</th></tr>\n";
    for (const RunRow &r : rows) {
        // The last estimate is taken as the latest year, which holds as long as the rows are in
        // year order; Estimates_Read keeps the order of the file. A run without estimates shows
        // "-" in the three number columns.
        const YearEstimate *last = r.estimates.empty() ? nullptr : &r.estimates.back();
        b += "<tr><td>" + RunLink(r.name) + "</td><td>" + Html_Escape(r.created) + "</td><td>" +
             Html_Escape(r.population) + "</td><td>" + StateCell(r.state) + "</td><td class=\"num\">" +
             (last ? std::to_string(last->year) : "-") + "</td><td class=\"num\">" +
             (last ? Num(last->infections) : "-") + "</td><td class=\"num\">" +
             (last ? Num(last->undiagnosed) : "-") + "</td></tr>\n";
    }
    return Html_Page("Projects", b + "</table>\n");
}

// Serves both the first visit and the return after a refusal: the form is filled from f each time,
// so the values the user entered can be shown again beside their messages.
std::string Page_NewRun(const NewRunForm &f) {
    std::string b;
    if (!f.prepared.empty())
        b += "<div class=\"ok\" id=\"prepared\"><p>The line list was prepared; its populations are "
             "among the data below, the first one chosen, and its settings fill the form.</p>"
             "<details open><summary>What the preparation said</summary><pre>" + Html_Escape(f.prepared) +
             "</pre></details></div>\n";
    if (!f.errors.empty()) {
        b += "<div class=\"errors\" id=\"errors\"><p>The run was not created:</p><ul>";
        for (const std::string &e : f.errors) b += "<li>" + Html_Escape(e) + "</li>";
        b += "</ul></div>\n";
    }
    bool field_errors = false;
    for (const FormField &k : f.fields) field_errors = field_errors || !k.error.empty();
    // Both boxes carry the id "errors", so this one appears only when the list above is empty, and
    // the id stays unique in the page.
    if (field_errors && f.errors.empty())
        b += "<div class=\"errors\" id=\"errors\"><p>Some values were refused: see the messages "
             "under the fields.</p></div>\n";
    // The multipart encoding is needed for the count files: with a form's default encoding a
    // browser sends only their names.
    b += "<form method=\"post\" action=\"/new\" enctype=\"multipart/form-data\" id=\"new-run\">\n"
         "<fieldset><legend>Run</legend><p><label for=\"name\">Name of the run folder</label> "
         "<input type=\"text\" name=\"name\" id=\"name\" value=\"" + Html_Escape(f.name) +
         "\" placeholder=\"e.g. country-2026\"> <span class=\"note\">letters, digits, '.', '_', "
         "'-'; empty: one is made from the date</span></p></fieldset>\n";
    // The value is escaped here but the label is inserted as markup, since some labels contain
    // tags. A caller must escape any outside text in a label itself, as is done for the folder
    // names.
    auto radio = [&](const std::string &value, const std::string &label) {
        return "<p><label><input type=\"radio\" name=\"source\" value=\"" + Html_Escape(value) + "\"" +
               (f.source == value ? " checked" : "") + "> " + label + "</label></p>\n";
    };
    b += "<fieldset><legend>Data</legend>\n" +
         radio("example", "the bundled example data (a simulated epidemic with known truth)");
    // The prefix keeps a folder that happens to be called "upload" or "example" apart from those
    // two choices.
    for (const std::string &d : f.data_folders)
        b += radio("folder:" + d, "the data folder <code>data/" + Html_Escape(d) + "</code> of the workspace");
    // Browsers do not let a page preset a file input, so after a refusal the files have to be
    // chosen again, while the other fields come back filled.
    b += radio("upload", "upload the count files (HIV.csv, HIV_CD4_1.csv, ... as docs/data.md "
                         "describes them)") +
         "<p><input type=\"file\" name=\"files\" id=\"files\" multiple accept=\".csv,text/csv\"></p>"
         "<p>A line list (one row per diagnosed person)? <a href=\"/prepare\" id=\"to-prepare\">Prepare "
         "it into count files first</a>.</p></fieldset>\n";
    b += Fieldsets(f.fields);
    b += "<p><button type=\"submit\" id=\"create\">Create the run and check its data</button></p></form>\n";
    return Html_Page("New run", b);
}

// Works like the new-run form: after a failure the entered name, grouping and settings are shown
// again under the reason, with the tool's own words added when there are any.
std::string Page_Prepare(const PrepareForm &f) {
    std::string b;
    if (!f.failure.empty())
        b += "<div class=\"errors\" id=\"errors\"><p>The line list was refused: " + Html_Escape(f.failure) +
             "</p>" + (f.said.empty() ? "" : "<pre class=\"said\">" + Html_Escape(f.said) + "</pre>") + "</div>\n";
    // The strict box is sent as "1" when checked and not at all when unchecked, so a missing field
    // means off. The file itself has to be chosen again after a refusal.
    b += "<p class=\"note\">A line list has one row per diagnosed person (docs/linelist.md lists its "
         "columns). It is turned into the yearly count files of each population, in the workspace's "
         "data folder under the name given, and then runs like any data folder.</p>\n"
         "<form method=\"post\" action=\"/prepare\" enctype=\"multipart/form-data\" id=\"prepare\">\n"
         "<fieldset><legend>Line list</legend>"
         "<p><label for=\"name\">Name of the data folder</label> <input type=\"text\" name=\"name\" "
         "id=\"name\" value=\"" + Html_Escape(f.name) + "\" placeholder=\"e.g. cases-2026\"></p>"
         "<p><input type=\"file\" name=\"linelist\" id=\"linelist\" accept=\".csv,text/csv\"></p>"
         "<p><label for=\"by\">Populations by</label> <input type=\"text\" name=\"by\" id=\"by\" value=\"" +
         Html_Escape(f.by) + "\" placeholder=\"e.g. sex,transmission\"> <span class=\"note\">besides the "
         "total: sex, age_group, transmission, region_of_origin</span></p>"
         "<p><label><input type=\"checkbox\" name=\"strict\" id=\"strict\" value=\"1\"" +
         (f.strict ? " checked" : "") + "> refuse the whole list when a row cannot be used (unchecked: "
         "such rows are left out and listed)</label></p></fieldset>\n" + Fieldsets(f.fields) +
         "<p><button type=\"submit\" id=\"run-prepare\">Prepare</button></p></form>\n";
    return Html_Page("Prepare a line list", b);
}

// The upper part depends on the run's state; the files, the comparison and the configuration below
// it depend only on what the view holds. The page is built afresh from the view on each request,
// so a reload is all it takes to show progress.
std::string Page_Run(const RunView &v) {
    const RunState &s = v.state;
    std::string b = "<p>State: " + StateCell(s) + "</p>\n";
    if (!v.notice.empty()) b += "<div class=\"errors\" id=\"notice\">" + Html_Escape(v.notice) + "</div>\n";
    const std::string base = "/run/" + v.name;
    // The state decides which actions are offered: start after a data check without errors, cancel
    // while running, start again after a cancelled or failed run, and resume only if the state
    // says the series can be continued. A finished run offers none.
    switch (s.kind) {
        case RunState::kNotStarted:
            b += "<h2>Data check</h2>\n";
            // Errors come first and hide any mention of the warning count; the text of the check
            // is printed below in all three cases.
            if (v.check_errors > 0)
                b += "<div class=\"errors\" id=\"check-verdict\">The data cannot be used: " +
                     std::to_string(v.check_errors) + " error(s):<pre class=\"said\">" +
                     Html_Escape(v.check_said) + "</pre></div>\n";
            else if (v.check_warnings > 0)
                b += "<div class=\"errors\" id=\"check-verdict\">" + std::to_string(v.check_warnings) +
                     " warning(s); a run stops on values read otherwise than the files show:<pre "
                     "class=\"said\">" + Html_Escape(v.check_said) + "</pre></div>\n";
            else
                b += "<div class=\"ok\" id=\"check-verdict\">The data check found nothing to "
                     "warn about.</div>\n";
            b += "<pre id=\"check\">" + Html_Escape(v.check_text) + "</pre>\n";
            // Warnings do not take the button away; only errors do.
            if (v.check_errors == 0) b += PostButton(base + "/start", "Start the run", "start");
            break;
        case RunState::kRunning: {
            b += "<h2>Progress</h2>\n";
            // Without a bootstrap total the page speaks of the main fit, and its progress element
            // has no value, which browsers draw as a bar of unknown length. With 40 of 200 runs
            // done the bar gets max 200 and value 40.
            if (s.boot_total > 0)
                b += "<p id=\"progress-text\">Bootstrap: " + std::to_string(s.boot_done) + " of " +
                     std::to_string(s.boot_total) + " runs done</p><progress id=\"progress\" max=\"" +
                     std::to_string(s.boot_total) + "\" value=\"" + std::to_string(s.boot_done) +
                     "\"></progress>\n";
            else
                b += "<p id=\"progress-text\">Main fit</p><progress id=\"progress\"></progress>\n";
            b += "<p>Last step: <code id=\"last-line\">" + Html_Escape(s.progress) + "</code></p>\n";
            // Once cancelling has begun the button gives way to a message, so the page does not
            // offer the same request again.
            if (s.cancelling)
                b += "<p id=\"cancelling\">Cancelling: the run winds down and keeps what it has.</p>\n";
            else
                b += PostButton(base + "/cancel", "Cancel", "cancel");
            b += "<p class=\"note\">This page reloads itself. Closing the browser does not stop the "
                 "run.</p>\n";
            break;
        }
        case RunState::kCancelled:
            b += "<p id=\"outcome\">The run was cancelled" +
                 std::string(s.resumable ? "; its finished bootstrap runs are kept and the series "
                                           "can be continued."
                                         : ".") + "</p>\n";
            // Resuming and starting again are separate addresses: the first goes on with the kept
            // bootstrap runs, the second begins anew.
            if (s.resumable) b += PostButton(base + "/resume", "Resume the series", "resume");
            b += PostButton(base + "/start", "Start again from the beginning", "start");
            break;
        case RunState::kFailed:
            b += "<div class=\"errors\" id=\"outcome\"><p>The run did not finish: " + Html_Escape(s.failure) +
                 "</p>" + (s.said.empty() ? "" : "<pre class=\"said\">" + Html_Escape(s.said) + "</pre>") +
                 "</div>\n";
            // A failed run can be resumable too, so the same two choices are offered as after a
            // cancellation.
            if (s.resumable) b += PostButton(base + "/resume", "Resume the series", "resume");
            b += PostButton(base + "/start", "Start again", "start");
            break;
        case RunState::kDone:
            b += "<p id=\"outcome\">The run is done.</p>\n";
            break;
    }
    bool report = false;
    for (const std::string &f : v.files) report = report || f == "report.html";
    // While the run is going its report is not embedded, even if the folder lists one; the page
    // also reloads every 2 seconds then, which would load the frame anew each time.
    report = report && s.kind != RunState::kRunning;
    // A finished run's report comes first; what it printed is one click away.
    const std::string console = "<pre id=\"console\">" + Html_Escape(v.console_tail) + "</pre>\n";
    // The output is placed either here or in the folded part under the report, not in both, so the
    // id "console" occurs once.
    if (!v.console_tail.empty() && s.kind != RunState::kNotStarted && !report)
        b += "<h2>What the run printed</h2>\n" + console;
    // The report sits in a frame as a document of its own, because it needs the inline styles and
    // data pictures that kReportPolicy allows and kPagePolicy does not.
    if (report)
        b += "<h2>Report</h2>\n<iframe class=\"report\" id=\"report\" title=\"report\" src=\"" +
             Html_Escape(FileLink(v.name, "report.html", false)) + "\"></iframe>\n"
             "<details><summary>What the run printed</summary>" + console + "</details>\n";
    if (!v.files.empty()) {
        b += "<h2>Files</h2>\n<ul id=\"files\">";
        // These links ask for a download, unlike the frame above, which loads the same kind of
        // address for display.
        for (const std::string &f : v.files)
            b += "<li><a href=\"" + Html_Escape(FileLink(v.name, f, true)) + "\">" + Html_Escape(f) + "</a></li>";
        b += "</ul>\n";
    }
    // Offered only if this run has results and there is another to choose. It is a GET form, so
    // the comparison gets an address with both names in it that can be reloaded or bookmarked.
    if (s.has_results && !v.others.empty()) {
        b += "<h2>Compare with another run</h2>\n<form method=\"get\" action=\"/compare\">"
             "<input type=\"hidden\" name=\"a\" value=\"" + Html_Escape(v.name) + "\">"
             "<select name=\"b\" id=\"compare-with\">";
        for (const std::string &o : v.others) b += "<option>" + Html_Escape(o) + "</option>";
        b += "</select> <button type=\"submit\" id=\"compare\">Compare</button></form>\n";
    }
    b += "<h2>Configuration</h2>\n<pre id=\"config\">" + Html_Escape(v.config_text) + "</pre>\n";
    // Only a running run makes the page reload, every 2 seconds; once the state changes, the next
    // load leaves the tag out and the reloading ends.
    return Html_Page("Run " + v.name, b, s.kind == RunState::kRunning ? 2 : 0);
}

// The two selectors are shown in any case, so the user can pick again. Charts and table follow
// only when both runs have estimates.
std::string Page_Compare(const CompareView &v) {
    std::string b = "<form method=\"get\" action=\"/compare\"><p>";
    for (const char *which : {"a", "b"}) {
        // The loop word is used as the field's name and in its id, and its letter picks the run to
        // preselect.
        const std::string &sel = *which == 'a' ? v.a : v.b;
        b += "<select name=\"" + std::string(which) + "\" id=\"compare-" + which + "\">";
        for (const std::string &r : v.runs)
            b += "<option" + std::string(r == sel ? " selected" : "") + ">" + Html_Escape(r) + "</option>";
        b += "</select> ";
    }
    b += "<button type=\"submit\">Compare</button></p></form>\n";
    if (v.ea.empty() || v.eb.empty()) {
        b += "<p>Choose two runs that have results.</p>\n";
        return Html_Page("Compare runs", b);
    }
    // Each run's own charts, drawn by its report, side by side.
    for (const char *chart : {"incidence", "undiagnosed"}) {
        // The loop word is also part of the file name: "incidence" loads "report-incidence.svg"
        // from each run's folder.
        b += std::string("<h2>") + (chart[0] == 'i' ? "New infections" : "Undiagnosed") + "</h2>\n<div class=\"pair\">";
        for (const std::string *run : {&v.a, &v.b}) {
            // The side is told by the address of the string, not its text, so it is right even
            // when the same run is chosen twice.
            const bool has = run == &v.a ? v.a_charts : v.b_charts;
            b += "<figure><figcaption>" + Html_Escape(*run) + "</figcaption>";
            b += has ? "<img alt=\"" + std::string(chart) + " of " + Html_Escape(*run) + "\" src=\"" +
                           Html_Escape(FileLink(*run, std::string("report-") + chart + ".svg", false)) + "\">"
                     : std::string("<p>no report charts</p>");
            b += "</figure>";
        }
        b += "</div>\n";
    }
    // Joins the two lists by year, sorted by the map. If the first run covers 2019 and 2020 and
    // the second 2020 and 2021, three rows come out, and 2019 and 2021 have one empty side. The
    // pointers refer to the view's own lists, which outlive the map. A year listed twice keeps its
    // last entry.
    std::map<int, std::pair<const YearEstimate *, const YearEstimate *>> years;
    for (const YearEstimate &e : v.ea) years[e.year].first = &e;
    for (const YearEstimate &e : v.eb) years[e.year].second = &e;
    b += "<h2>By year</h2>\n<table id=\"compare-table\"><tr><th>Year</th><th>New infections " +
         Html_Escape(v.a) + "</th><th>" + Html_Escape(v.b) + "</th><th>difference</th><th>Undiagnosed " +
         Html_Escape(v.a) + "</th><th>" + Html_Escape(v.b) + "</th><th>difference</th></tr>\n";
    for (const auto &[year, p] : years) {
        // The member pointer lets one function serve both infections and undiagnosed; a null
        // estimate becomes "-".
        auto cell = [](const YearEstimate *e, double YearEstimate::*m) {
            return "<td class=\"num\">" + (e ? Num(e->*m) : std::string("-")) + "</td>";
        };
        // Subtracts the full values and rounds afterwards, so the result can differ from the cells
        // beside it: 10.04 and 10.06 show as 10.0 and 10.1 with a difference of +0.0. The sign is
        // always printed, and a year that one run lacks gives "-".
        auto diff = [](const YearEstimate *x, const YearEstimate *y, double YearEstimate::*m) {
            return "<td class=\"num\">" + (x && y ? Num(y->*m - x->*m, "%+.1f") : std::string("-")) + "</td>";
        };
        b += "<tr><td>" + std::to_string(year) + "</td>" + cell(p.first, &YearEstimate::infections) +
             cell(p.second, &YearEstimate::infections) + diff(p.first, p.second, &YearEstimate::infections) +
             cell(p.first, &YearEstimate::undiagnosed) + cell(p.second, &YearEstimate::undiagnosed) +
             diff(p.first, p.second, &YearEstimate::undiagnosed) + "</tr>\n";
    }
    b += "</table>\n<p class=\"note\">The main fit's estimates of each run (Result_main.csv); the "
         "difference is the second run's minus the first's.</p>\n";
    return Html_Page("Compare runs", b);
}

// The status appears only in the title text here. The reason is escaped because it can quote the
// Host header a request sent, as Access_Check does for status 421.
std::string Page_Refused(int status, const std::string &reason) {
    return Html_Page("Refused (" + std::to_string(status) + ")", "<p id=\"refused\">" + Html_Escape(reason) + "</p>\n");
}

}  // namespace tarn_serve
