/*
 * Answers the server's addresses: it gathers what a page needs from the workspace folders, the run
 * manager and the run layer, fills a view or form struct and sends the HTML a page function makes
 * of it. Requests pass an access check before they reach a route, and a POST that creates or
 * steers a run ends in a redirect to that run's page. Work on a TarnRunConfig is done under
 * ctx.layer, a plain mutex, so a helper that takes it, such as BlankForm, must be called without
 * it held. The run manager is called outside that lock.
 */
#include "routes.h"

#include <httplib.h>

#include <ctime>
#include <map>
#include <vector>

#include "access.h"
#include "estimates.h"
#include "html.h"
#include "pages.h"
#include "settings_form.h"
#include "tarn_run.h"
#include "workspace.h"

namespace tarn_serve {
namespace {

// Also bounds the text kept from a preparation and from a data check.
constexpr std::size_t kMaxShownBytes = 1u << 20;   // a configuration or a log shown in a page
constexpr std::size_t kMaxServedBytes = 256u << 20;
constexpr int kConsoleTailLines = 40;

// Owns one run-layer configuration for a scope. Declared after the lock on ctx.layer, it is
// destroyed before the lock is let go, so the handle is also freed under the lock. It must not be
// copied: both copies would free the same handle.
struct Config {
    TarnRunConfig *c = tarnRunConfigNew();
    ~Config() { tarnRunConfigFree(c); }
};

// Pages and refusals both leave through here, so they carry the same headers. With no-store the
// browser asks again on each visit and does not show a stale run state.
void SendPage(httplib::Response &res, const std::string &html, int status = 200) {
    res.status = status;
    res.set_header("Content-Security-Policy", kPagePolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

void Refuse(httplib::Response &res, int status, const std::string &reason) {
    SendPage(res, Page_Refused(status, reason), status);
}

// A form value, from a plain form or a multipart one.
std::string Field(const httplib::Request &req, const std::string &name) {
    // Parameters are looked at before multipart parts. An absent field and an empty one both give
    // "", which is how PreparePost reads an unticked box as false.
    if (req.has_param(name.c_str())) return req.get_param_value(name.c_str());
    if (req.has_file(name.c_str())) return req.get_file_value(name.c_str()).content;
    return "";
}

// Gathers the form's values for the settings code. Parts with a file name are uploads and stay
// out. When a key comes twice the later one wins, and a multipart value replaces a parameter of
// the same name.
std::map<std::string, std::string> Posted(const httplib::Request &req) {
    std::map<std::string, std::string> out;
    for (const auto &[k, v] : req.params) out[k] = v;
    for (const auto &[k, f] : req.files)
        if (f.filename.empty()) out[k] = f.content;
    return out;
}

// Takes one pair of quotes off a TOML value: "north" in quotes becomes north, a bare 12 stays 12,
// and null becomes an empty string. Escapes inside the quotes are left as they are.
std::string Unquoted(const char *toml) {
    std::string s = toml ? toml : "";
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// The time is the file's last modification, in UTC; a file that cannot be read by stat shows as
// "-".
std::string FileTime(const fs::path &p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "-";
    std::tm tm {};
    gmtime_r(&st.st_mtime, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M", &tm);
    return b;
}

std::string ConsoleTail(const fs::path &dir) {
    std::string text;
    if (!Workspace_Read(dir / kConsoleFile, text, 64u << 20)) return "";
    // Steps back one newline at a time. In a text that ends with a newline the first step only
    // finds that last one, so the loop makes 41 steps for 40 lines. When the newlines run out
    // first, the whole text is returned.
    std::size_t at = text.size();
    for (int n = 0; n <= kConsoleTailLines && at != std::string::npos && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// A run counts as having results when its results folder holds Result_main.csv, the same test
// RunManager::State uses for has_results.
std::vector<std::string> RunsWithResults(ServeContext &ctx) {
    std::vector<std::string> out;
    for (const std::string &r : Workspace_Runs(ctx.workspace))
        if (!Workspace_FileIn(ctx.workspace / r / kResultsFolder, "Result_main.csv").empty()) out.push_back(r);
    return out;
}

// ---- the pages -----------------------------------------------------------------------------

void Projects(ServeContext &ctx, httplib::Response &res) {
    std::vector<RunRow> rows;
    for (const std::string &name : Workspace_Runs(ctx.workspace)) {
        const fs::path dir = ctx.workspace / name;
        RunRow r;
        r.name = name;
        r.created = FileTime(dir / kConfigFile);
        r.state = ctx.runs->State(dir);
        r.estimates = Estimates_Read(dir / kResultsFolder);
        {
            // Taken anew for each run and only around the configuration work, so a long list does
            // not keep other requests from the layer while states and estimates are read.
            std::lock_guard<std::mutex> lock(ctx.layer);
            Config cfg;
            tarnRunConfigLoadFile(cfg.c, (dir / kConfigFile).c_str());
            // The population is named by where its data came from, and by the country and
            // group when the configuration sets them.
            const fs::path input = Unquoted(tarnRunConfigValue(cfg.c, "data", "input_dir"));
            // A data folder is either data/NAME or data/NAME/POPULATION, so the parent or the
            // grandparent of the input is compared with data/. An input of data/demo/total is
            // shown as "demo/total"; a folder elsewhere shows just its last name.
            const fs::path data = ctx.workspace / kDataFolder;
            const std::string country = Unquoted(tarnRunConfigValue(cfg.c, "data", "country"));
            const std::string group = Unquoted(tarnRunConfigValue(cfg.c, "data", "population_group"));
            if (input == fs::path(ctx.example_dir)) r.population = "the example";
            else if (input == dir / kDataFolder) r.population = "uploaded count files";
            else if (input.parent_path() == data || input.parent_path().parent_path() == data)
                r.population = input.lexically_relative(data).string();
            else r.population = input.filename().string();
            if (!country.empty()) r.population += ", " + country;
            if (!group.empty()) r.population += ", group " + group;
        }
        rows.push_back(r);
    }
    SendPage(res, Page_Projects(rows, ctx.workspace.string()));
}

// The new-run form.  The settings of a data folder's own tarn.toml fill it when it has one
// (a prepared line list's do), else the example's: a run that works as it stands, to
// change from.  The [linelist] keys belong to the preparation, not to a run.
NewRunForm BlankForm(ServeContext &ctx, const std::string &data = "") {
    // The wanted folder is looked up among the listed ones and used only on a match. An unknown or
    // empty name leaves the source at "example" and fills the form from the example's settings.
    NewRunForm f;
    f.data_folders = Workspace_DataFolders(ctx.workspace);
    std::string config;
    for (const std::string &d : f.data_folders)
        if (d == data) {
            config = (ctx.workspace / kDataFolder / d / kConfigFile).string();
            f.source = "folder:" + d;
        }
    // Held to the end of the function, because Form_Fields still reads the prefill handle after
    // the load.
    std::lock_guard<std::mutex> lock(ctx.layer);
    Config prefill;
    const bool loaded = !config.empty() && fs::is_regular_file(config)
                            ? tarnRunConfigLoadFile(prefill.c, config.c_str())
                            : tarnRunConfigLoadExample(prefill.c);
    // If the load fails, Form_Fields gets null in place of a half-filled configuration.
    // BlankPrepare makes the same call with false to get the keys left out here.
    f.fields = Form_Section(Form_Fields(loaded ? prefill.c : nullptr), "linelist", true);
    return f;
}

PrepareForm BlankPrepare(ServeContext &ctx) {
    PrepareForm f;
    std::lock_guard<std::mutex> lock(ctx.layer);
    f.fields = Form_Section(Form_Fields(nullptr), "linelist", false);
    return f;
}

// A line list uploaded, prepared by the run layer into WORKSPACE/data/NAME/, one folder per
// population; then the new-run form for its first population.
void PreparePost(ServeContext &ctx, const httplib::Request &req, httplib::Response &res) {
    // Built first so that a failure at any later step can send the form back with what the user
    // had entered.
    PrepareForm f = BlankPrepare(ctx);
    f.name = Field(req, "name");
    f.by = Field(req, "by");
    f.strict = !Field(req, "strict").empty();
    auto fail = [&](const std::string &why, int status) {
        f.failure = why;
        SendPage(res, Page_Prepare(f), status);
    };
    // The name becomes part of several paths below, so it is checked before the first of them is
    // made.
    if (!Workspace_IsName(f.name))
        return fail("a data folder's name is 1 to 64 letters, digits, '.', '_' or '-', not "
                    "starting with a dot", 422);
    const fs::path data = ctx.workspace / kDataFolder, out = data / f.name;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone also counts as a
    // name in use.
    if (fs::exists(fs::symlink_status(out, ec))) return fail("there is already a data folder called " + f.name, 422);
    // A browser sends the part even when no file was chosen, with an empty file name, so both
    // cases are tested.
    if (!req.has_file("linelist") || req.get_file_value("linelist").filename.empty())
        return fail("choose the line list to upload", 422);
    const httplib::MultipartFormData &upload = req.get_file_value("linelist");
    if (upload.content.size() > kMaxLineListBytes)
        return fail("the line list is larger than " + std::to_string(kMaxLineListBytes >> 20) + " MB", 413);
    const std::string file = Workspace_SafeFileName(upload.filename);
    if (file.empty()) return fail("the line list has no usable file name", 422);
    fs::create_directories(data, ec);
    // The upload waits under a hidden name (never listed, never served) while it is prepared.
    const fs::path held = data / ("." + f.name + "-" + file);
    std::string error;
    if (!Workspace_Write(held, upload.content, error)) return fail(error, 500);
    TarnRunPrepareOutcome outcome {};
    bool taken = true;
    {
        // Held through the whole preparation, so other requests that need the run layer wait until
        // it is finished.
        std::lock_guard<std::mutex> lock(ctx.layer);
        Config cfg;
        taken = Form_SetEach(f.fields, Posted(req), cfg.c);
        if (taken) {
            TarnRunPrepareOptions o;
            // The defaults go in first; the fields set below would be overwritten if the call came
            // after them.
            tarnRunPrepareOptionsInit(&o);
            o.by = f.by.c_str();
            o.strict = f.strict;
            // The lambda captures nothing, so that it can serve as a C callback, and gets its
            // string through o.data. The size is tested before the append, so the text can pass
            // the limit by one piece.
            o.on_text = [](void *d, int32_t, const char *text) {
                std::string &said = *static_cast<std::string *>(d);
                if (said.size() < kMaxShownBytes) said += text ? text : "";
            };
            o.data = &f.said;
            // The verdict comes back in outcome. The options point into f.by and f.said, which
            // both outlive the call.
            tarnRunPrepare(held.c_str(), cfg.c, out.c_str(), &o, &outcome);
        }
    }
    ::unlink(held.c_str());
    // The layer names the file it was given: the user knows it by the name it was uploaded as.
    const auto rename = [&](std::string text) {
        // Each replacement puts a bare file name in place of a longer path that contains it, so
        // the text shrinks and the search comes to an end.
        for (std::size_t at; (at = text.find(held.string())) != std::string::npos;)
            text.replace(at, held.string().size(), file);
        return text;
    };
    f.said = rename(f.said);
    std::string failure = rename(outcome.failure);
    // Tested before the exit code: when values are refused nothing was prepared, and outcome still
    // holds its initial zero, which would read as success.
    if (!taken) return fail("some values were refused: see the messages under the fields", 422);
    if (outcome.exit_code != 0)
        return fail(failure.empty() ? "the preparation failed" : failure, 422);
    // The upload is kept beside what was made from it.
    Workspace_Write(out / file, upload.content, error);
    // Picks the population the form opens with: NAME/total if it is listed, else the first folder
    // under NAME/. From demo/a, demo/b and demo/total it takes demo/total. With none listed it
    // stays empty and BlankForm falls back to the example.
    std::string first;
    for (const std::string &d : Workspace_DataFolders(ctx.workspace))
        if (d.rfind(f.name + "/", 0) == 0 && (first.empty() || d == f.name + "/total")) first = d;
    NewRunForm form = BlankForm(ctx, first);
    form.prepared = f.said;
    SendPage(res, Page_NewRun(form));
}

// Stores the uploaded count files in the run's data folder under safe names; on a refusal,
// status says which (413: too large, 422: otherwise).
bool SaveUploads(const httplib::Request &req, const fs::path &data, std::string &error, int &status) {
    // The usual refusal is set at the start, so only the size check has to change it.
    status = 422;
    std::size_t stored = 0;
    // mkdir also fails when the folder exists, so the uploads start in a folder made for them.
    if (::mkdir(data.c_str(), 0755) != 0) {
        error = "cannot create the data folder";
        return false;
    }
    // The file input sends its files as separate parts under one field name, so the whole range of
    // equal keys is walked.
    const auto range = req.files.equal_range("files");
    for (auto it = range.first; it != range.second; ++it) {
        const httplib::MultipartFormData &f = it->second;
        // A file input left empty still sends one part, with no name and no content. It is skipped
        // and not counted, which lets the check after the loop report that nothing was chosen.
        if (f.filename.empty() && f.content.empty()) continue;
        const std::string name = Workspace_SafeFileName(f.filename);
        if (name.empty()) {
            error = "an uploaded file has no usable name";
            return false;
        }
        // Counted before the write, so the first file over the limit is not stored. Files written
        // before a refusal stay on disk until the caller removes the run folder.
        if (++stored > kMaxUploadFiles) {
            error = "at most " + std::to_string(kMaxUploadFiles) + " files can be uploaded at once";
            return false;
        }
        if (f.content.size() > kMaxUploadFileBytes) {
            error = name + " is larger than " + std::to_string(kMaxUploadFileBytes >> 20) + " MB";
            status = 413;
            return false;
        }
        if (!Workspace_Write(data / name, f.content, error)) return false;
    }
    if (stored == 0) {
        error = "choose the count files to upload";
        return false;
    }
    return true;
}

// The order matters: the source is checked before anything is created, the run folder is made
// next, then the uploads are stored, and the configuration is written last. Once the folder
// exists, each failure has to call undo, or a half-made run would stay in the list and hold its
// name.
void NewRunPost(ServeContext &ctx, const httplib::Request &req, httplib::Response &res) {
    NewRunForm f = BlankForm(ctx);
    f.name = Field(req, "name");
    f.source = Field(req, "source");
    // A form without a name gets one from the UTC time to the second, so two such forms within one
    // second ask for the same name.
    if (f.name.empty()) {
        std::time_t now = std::time(nullptr);
        std::tm tm {};
        gmtime_r(&now, &tm);
        char b[40];
        std::strftime(b, sizeof b, "run-%Y%m%d-%H%M%S", &tm);
        f.name = b;
    }
    // An empty reason adds no general line; it is used when the messages are already in f.errors
    // or in the fields.
    auto fail = [&](const std::string &why, int status) {
        if (!why.empty()) f.errors.push_back(why);
        SendPage(res, Page_NewRun(f), status);
    };
    std::string input;
    if (f.source == "example") {
        input = ctx.example_dir;
        if (input.empty()) return fail("the bundled example data were not found", 422);
    } else if (f.source.rfind("folder:", 0) == 0) {
        // 7 is the length of "folder:". The rest must equal a listed data folder before it is
        // joined to a path.
        const std::string name = f.source.substr(7);
        bool known = false;
        for (const std::string &d : f.data_folders) known = known || d == name;
        if (!known) return fail("there is no data folder \"" + name.substr(0, 64) + "\" in the workspace", 422);
        input = (ctx.workspace / kDataFolder / name).string();
    } else if (f.source != "upload") {
        return fail("choose where the data come from", 422);
    }
    fs::path dir;
    std::string error;
    if (!Workspace_NewRun(ctx.workspace, f.name, dir, error)) return fail(error, 422);
    auto undo = [&] {
        std::error_code ec;
        fs::remove_all(dir, ec);
    };
    if (f.source == "upload") {
        int status = 422;
        if (!SaveUploads(req, dir / kDataFolder, error, status)) {
            undo();
            return fail(error, status);
        }
        // The run reads the stored copies in its own folder, whose path is known only now that the
        // folder exists.
        input = (dir / kDataFolder).string();
    }
    std::string text;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(ctx.layer);
        Config cfg;
        const std::vector<std::string> general =
            Form_Apply(f.fields, Posted(req), cfg.c, input, (dir / kResultsFolder).string(), ok);
        f.errors.insert(f.errors.end(), general.begin(), general.end());
        if (ok) {
            // Copied into a string here, before cfg frees its handle at the end of the block.
            const char *t = tarnRunConfigText(cfg.c);
            text = t ? t : "";
        }
    }
    // The tests run left to right, so a refused form or an empty text never reaches the write.
    if (!ok || text.empty() || !Workspace_Write(dir / kConfigFile, text, error)) {
        undo();
        return fail(ok && !error.empty() ? error : "", 422);
    }
    // A 303 makes the browser fetch the run page with GET, so reloading that page does not create
    // a second run.
    res.set_redirect("/run/" + f.name, 303);
}

// RunAction also calls this with a notice when an action was refused; the page then goes out with
// status 409 in place of 200.
void RunPage(ServeContext &ctx, const std::string &name, httplib::Response &res,
             const std::string &notice = "") {
    const fs::path dir = Workspace_RunFolder(ctx.workspace, name);
    if (dir.empty()) return Refuse(res, 404, "there is no run called " + name.substr(0, 64));
    RunView v;
    v.name = name;
    v.notice = notice;
    v.state = ctx.runs->State(dir);
    Workspace_Read(dir / kConfigFile, v.config_text, kMaxShownBytes);
    v.files = Workspace_Files(dir / kResultsFolder);
    v.console_tail = ConsoleTail(dir);
    for (const std::string &r : RunsWithResults(ctx))
        if (r != name) v.others.push_back(r);
    // The data check is made anew each time a run that has not started is viewed, so its page
    // reflects the data as they are now. Later the console and the outcome take its place.
    if (v.state.kind == RunState::kNotStarted) {
        std::lock_guard<std::mutex> lock(ctx.layer);
        Config cfg;
        tarnRunConfigLoadFile(cfg.c, (dir / kConfigFile).c_str());
        TarnRunCheck check {};
        auto collect = [](void *data, int32_t, const char *text) {
            *static_cast<std::string *>(data) += text ? text : "";
        };
        tarnRunCheckData(cfg.c, 0, collect, &v.check_text, &check);
        std::size_t at = 0;
        // Picks out the lines that begin with "warning:" or "error:". A last line without a
        // newline ends at the text's size, and at then moves past it, which ends the loop.
        while (at < v.check_text.size()) {
            std::size_t end = v.check_text.find('\n', at);
            if (end == std::string::npos) end = v.check_text.size();
            const std::string line = v.check_text.substr(at, end - at);
            if (line.rfind("warning:", 0) == 0 || line.rfind("error:", 0) == 0) v.check_said += line + "\n";
            at = end + 1;
        }
        v.check_errors = check.errors;
        v.check_warnings = check.warnings;
        // Cut only after the scan, so warnings beyond the limit still reach check_said.
        if (v.check_text.size() > kMaxShownBytes) v.check_text.resize(kMaxShownBytes);
    }
    SendPage(res, Page_Run(v), notice.empty() ? 200 : 409);
}

// The route's pattern lets through only start, cancel and resume. An empty error string is what
// counts as success here, so a failing step has to fill it.
void RunAction(ServeContext &ctx, const std::string &name, const std::string &action,
               httplib::Response &res) {
    const fs::path dir = Workspace_RunFolder(ctx.workspace, name);
    if (dir.empty()) return Refuse(res, 404, "there is no run called " + name.substr(0, 64));
    std::string error;
    if (action == "cancel") {
        if (!ctx.runs->Cancel(dir)) error = "the run is not going";
    } else {
        // The state is read from the files afresh, since a resume offered on an older page may no
        // longer be possible.
        const RunState s = ctx.runs->State(dir);
        if (action == "resume" && !s.resumable) error = "this run has no series to continue";
        else ctx.runs->Start(dir, action == "resume", error);
    }
    if (!error.empty()) return RunPage(ctx, name, res, error);
    res.set_redirect("/run/" + name, 303);
}

void ServeFile(ServeContext &ctx, const std::string &name, const std::string &file,
               const httplib::Request &req, httplib::Response &res) {
    const fs::path dir = Workspace_RunFolder(ctx.workspace, name);
    // With an empty dir the join would give a relative path, looked up in the server's own working
    // directory, so the path is left empty and ends in the 404 below.
    const fs::path path = dir.empty() ? fs::path() : Workspace_FileIn(dir / kResultsFolder, file);
    std::string body;
    if (path.empty() || !Workspace_Read(path, body, kMaxServedBytes))
        return Refuse(res, 404, "no such file");
    const std::string ext = path.extension().string();
    const bool download = req.has_param("download");
    // Other extensions are sent as plain text, and nosniff keeps the browser from treating them as
    // something else.
    std::string type = "text/plain; charset=utf-8";
    std::string policy = kFilePolicy;
    if (ext == ".html") {
        type = "text/html; charset=utf-8";
        policy = kReportPolicy;
    } else if (ext == ".svg") {
        type = "image/svg+xml";
        // An SVG opened by itself is a document that could run scripts; this policy allows inline
        // styles and nothing more.
        policy = "default-src 'none'; style-src 'unsafe-inline'";
    } else if (ext == ".csv") {
        type = "text/csv; charset=utf-8";
    }
    res.set_header("Content-Security-Policy", policy);
    res.set_header("X-Content-Type-Options", "nosniff");
    if (download) res.set_header("Content-Disposition", "attachment; filename=\"" + file + "\"");
    res.set_content(body, type.c_str());
}

void Compare(ServeContext &ctx, const httplib::Request &req, httplib::Response &res) {
    CompareView v;
    v.runs = RunsWithResults(ctx);
    v.a = req.get_param_value("a");
    v.b = req.get_param_value("b");
    // Both names are looked up before they are used in paths. An empty one is passed over, so the
    // page can be opened with no run or one run chosen.
    for (const std::string *r : {&v.a, &v.b}) {
        if (r->empty()) continue;
        if (Workspace_RunFolder(ctx.workspace, *r).empty())
            return Refuse(res, 404, "there is no run called " + r->substr(0, 64));
    }
    // The estimates and chart flags are filled only when both runs are named; otherwise the view
    // keeps its empty vectors and false flags.
    if (!v.a.empty() && !v.b.empty()) {
        v.ea = Estimates_Read(ctx.workspace / v.a / kResultsFolder);
        v.eb = Estimates_Read(ctx.workspace / v.b / kResultsFolder);
        v.a_charts = !Workspace_FileIn(ctx.workspace / v.a / kResultsFolder, "report-incidence.svg").empty();
        v.b_charts = !Workspace_FileIn(ctx.workspace / v.b / kResultsFolder, "report-incidence.svg").empty();
    }
    SendPage(res, Page_Compare(v));
}

}  // namespace

// The handlers keep a reference to ctx, so it must outlive the server.
void Routes_Install(httplib::Server &server, ServeContext &ctx) {
    // Runs ahead of the routing, so the style sheet and the script are checked like the pages.
    // Handled ends the request here; Unhandled passes it on to its route.
    server.set_pre_routing_handler([&ctx](const httplib::Request &req, httplib::Response &res) {
        AccessRequest a;
        a.remote_addr = req.remote_addr;
        a.host = req.get_header_value("Host");
        a.query_token = req.get_param_value("token");
        a.cookie = req.get_header_value("Cookie");
        a.origin = req.get_header_value("Origin");
        a.is_post = req.method == "POST";
        const AccessVerdict v = Access_Check(a, ctx.token, ctx.port);
        if (v.status != 200) {
            Refuse(res, v.status, v.reason);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (v.set_cookie) {
            // The token moves from the address into a cookie, and out of the address bar.
            res.set_header("Set-Cookie", Access_Cookie(ctx.token));
            // req.path has no query string, so the redirect leaves the token behind. A POST goes
            // on to its route, because a 303 would turn it into a GET and lose its body.
            if (req.method == "GET") {
                res.set_redirect(req.path, 303);
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [&ctx](const httplib::Request &, httplib::Response &res) { Projects(ctx, res); });
    server.Get("/static/style.css", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kStyleSheet, "text/css; charset=utf-8");
    });
    server.Get("/static/form.js", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kFormScript, "text/javascript; charset=utf-8");
    });
    // Browsers ask for an icon unprompted; there is none.
    server.Get("/favicon.ico", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
    server.Get("/new", [&ctx](const httplib::Request &req, httplib::Response &res) {
        SendPage(res, Page_NewRun(BlankForm(ctx, req.get_param_value("data"))));
    });
    server.Get("/prepare", [&ctx](const httplib::Request &, httplib::Response &res) {
        SendPage(res, Page_Prepare(BlankPrepare(ctx)));
    });
    server.Post("/prepare", [&ctx](const httplib::Request &req, httplib::Response &res) {
        PreparePost(ctx, req, res);
    });
    server.Post("/new", [&ctx](const httplib::Request &req, httplib::Response &res) {
        NewRunPost(ctx, req, res);
    });
    server.Get("/check-key", [&ctx](const httplib::Request &req, httplib::Response &res) {
        std::string msg;
        {
            // Checking a single value goes through the run layer too, so it waits its turn behind
            // a preparation or a data check.
            std::lock_guard<std::mutex> lock(ctx.layer);
            msg = Form_CheckOne(req.get_param_value("section"), req.get_param_value("key"),
                                req.get_param_value("value"));
        }
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(msg, "text/plain; charset=utf-8");
    });
    server.Get(R"(/run/([^/]+))", [&ctx](const httplib::Request &req, httplib::Response &res) {
        RunPage(ctx, req.matches[1], res);
    });
    server.Post(R"(/run/([^/]+)/(start|cancel|resume))",
                [&ctx](const httplib::Request &req, httplib::Response &res) {
                    RunAction(ctx, req.matches[1], req.matches[2], res);
                });
    // Neither part of the address can contain a slash, so the file is looked for directly in the
    // results folder and not below it.
    server.Get(R"(/run/([^/]+)/file/([^/]+))", [&ctx](const httplib::Request &req, httplib::Response &res) {
        ServeFile(ctx, req.matches[1], req.matches[2], req, res);
    });
    server.Get("/compare", [&ctx](const httplib::Request &req, httplib::Response &res) { Compare(ctx, req, res); });
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // Refusals made by the routes already have a page as their body and are kept. This fills
        // in those made by the library itself, such as an unknown address.
        if (res.body.empty()) {
            const int status = res.status;
            Refuse(res, status, status == 413 ? "the upload is larger than the server takes"
                                              : status == 404 ? "no such page" : "the request was refused");
        }
    });
}

}  // namespace tarn_serve
