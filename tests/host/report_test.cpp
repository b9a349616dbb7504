// The report of a run: chart axes on awkward ranges, charts that stay on their axes, the
// strict reading of the results files, and what `tarn report` does with partial, broken and
// earlier output.
#include <gtest/gtest.h>

#ifndef TARN_EXE
// Keeps one test registered when the program is not built, so the test listing shows a skip with
// its reason and not silence.
TEST(Report, ProgramNotBuilt) { GTEST_SKIP() << "the tarn program is not part of this build"; }
#else
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"
#include "run_log.h"
#include "scale.h"
#include "svg.h"
#include "table.h"

namespace fs = std::filesystem;
using namespace tarn_report;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A missing file reads as an empty string. A test that expects some text to be absent would pass
// on it, so pair such a check with one that expects text to be present in the same file.
std::string Slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held before. Binary mode matters for the table cases with CR LF line
// ends.
void Spit(const fs::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The invariants every value axis keeps: a proper interval holding the data (and 0 when
// asked), at least two ascending ticks inside it, all of them distinct once printed.
void ExpectUsableAxis(const Axis &a, double min, double max, bool from_zero, const std::string &what) {
    // The trace names the case in every failure below. An ASSERT that fails leaves this helper but
    // not the calling test, which goes on with its next case.
    SCOPED_TRACE(what);
    ASSERT_TRUE(std::isfinite(a.lo) && std::isfinite(a.hi));
    EXPECT_LT(a.lo, a.hi);
    ASSERT_GE(a.ticks.size(), 2u);
    EXPECT_LE(a.ticks.size(), 12u);
    for (std::size_t i = 0; i < a.ticks.size(); ++i) {
        EXPECT_GE(a.ticks[i], a.lo);
        EXPECT_LE(a.ticks[i], a.hi);
        if (i > 0) {
            EXPECT_LT(a.ticks[i - 1], a.ticks[i]);
            // Ticks must stay apart as text as well as in value: 1000000.0 and 1000000.2 printed
            // with no decimals would give two identical labels on the axis.
            EXPECT_NE(Axis_Label(a.ticks[i - 1], a.decimals), Axis_Label(a.ticks[i], a.decimals));
        }
    }
    // A bound that is not finite asks nothing of that end of the axis; the caller passes NaN to
    // say so.
    if (std::isfinite(min)) {
        EXPECT_LE(a.lo, min);
    }
    if (std::isfinite(max)) {
        EXPECT_GE(a.hi, max);
    }
    if (from_zero) {
        EXPECT_LE(a.lo, 0.0);
        EXPECT_GE(a.hi, 0.0);
    }
}

TEST(ReportScale, ValueAxesOnAwkwardRanges) {
    struct Case {
        const char *what;
        double min, max;
        bool from_zero;
    } cases[] = {
        {"all zero", 0, 0, true},
        {"all zero, not from zero", 0, 0, false},
        {"one constant count", 412, 412, true},
        {"one constant rate, not from zero", 0.25, 0.25, false},
        {"counts up to a million", 0, 1e6, true},
        {"a million and a bit", 999'999.5, 1'000'000.25, false},
        {"negative rates", -0.19, 0.6, false},
        {"negative only", -3.5, -0.01, true},
        {"tiny rates", 0, 3e-7, true},
        {"huge values", 0, 1e300, true},
        {"no finite value", kNaN, kNaN, true},
        {"one bound infinite", -kInf, 50, true},
        {"reversed bounds", 10, 2, false},
    };
    for (const Case &c : cases) {
        Axis a = Axis_Values(c.min, c.max, c.from_zero);
        // Works out which bounds the axis must hold, from the finite ones alone and in rising
        // order. Reversed bounds 10 and 2 give lo = 2 and hi = 10. With -infinity and 50, lo
        // becomes NaN and is not checked, while hi is 50.
        double lo = std::isfinite(c.min) ? std::min(c.min, std::isfinite(c.max) ? c.max : c.min) : kNaN;
        double hi = std::isfinite(c.max) ? std::max(c.max, std::isfinite(c.min) ? c.min : c.max) : kNaN;
        ExpectUsableAxis(a, lo, hi, c.from_zero, c.what);
    }
    // The values themselves, where the round ends are plain to see.
    Axis zero = Axis_Values(0, 0, true);
    EXPECT_EQ(zero.lo, 0);
    EXPECT_EQ(zero.hi, 1);
    Axis million = Axis_Values(0, 1e6, true);
    EXPECT_EQ(million.lo, 0);
    EXPECT_EQ(million.hi, 1e6);
    EXPECT_EQ(million.decimals, 0);
    // A range on both sides of zero needs a tick at exactly 0. The search compares with ==, so a
    // tick built by adding up steps that ends at something like 1e-17 would not be found. One
    // decimal is enough for the labels of this range.
    Axis rates = Axis_Values(-0.19, 0.6, false);
    EXPECT_NE(std::find(rates.ticks.begin(), rates.ticks.end(), 0.0), rates.ticks.end()) << "zero is a tick";
    EXPECT_EQ(rates.decimals, 1);
}

// Year axes step in whole years, by 1 for a pair of years, 5 for 36 years and 20 for a century. A
// single year is the tight case: two whole-year ticks must lie on the axis, so it has to widen
// from 2015 to at least one neighbouring year.
TEST(ReportScale, YearAxes) {
    struct Case {
        const char *what;
        double first, last;
        double step;   // expected tick step
    } cases[] = {
        {"one year", 2015, 2015, 1},
        {"two years", 2014, 2015, 1},
        {"the example's 1980-2015", 1980, 2015, 5},
        {"a century", 1900, 2000, 20},
        {"decimal window ends", 1995.5, 2009.5, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Axis a = Axis_Years(c.first, c.last);
        ASSERT_GE(a.ticks.size(), 2u);
        EXPECT_LT(a.lo, c.first);   // points at the first and last year sit inside the frame
        EXPECT_GT(a.hi, c.last);
        for (std::size_t i = 0; i < a.ticks.size(); ++i) {
            EXPECT_EQ(a.ticks[i], std::round(a.ticks[i])) << "whole years";
            EXPECT_GE(a.ticks[i], a.lo);
            EXPECT_LE(a.ticks[i], a.hi);
            if (i > 0) {
                EXPECT_EQ(a.ticks[i] - a.ticks[i - 1], c.step);
            }
        }
    }
    // With no year to show, the axis must still have ticks, so that an empty panel can be drawn.
    Axis none = Axis_Years(kNaN, kNaN);
    EXPECT_GE(none.ticks.size(), 2u);
}

// The expected texts use the thin space U+2009 between groups and the minus sign U+2212, not a
// blank and a hyphen. Grouping starts at five digits, and the sign is settled after rounding.
// Tests that look for large numbers in a page therefore build the text with Axis_Label.
TEST(ReportScale, TickLabels) {
    struct Case {
        double v;
        int decimals;
        const char *text;
    } cases[] = {
        {0, 0, "0"},
        {-0.0, 2, "0.00"},
        {-0.0004, 3, "0.000"},            // rounds to zero: no minus sign
        {1980, 0, "1980"},                // four digits are not grouped
        {20000, 0, "20\u2009000"},
        {1e6, 0, "1\u2009000\u2009000"},
        {-250000, 0, "\u2212250\u2009000"},
        {0.25, 2, "0.25"},
        {-0.2, 1, "\u22120.2"},
        {kNaN, 1, "NaN"},
    };
    for (const Case &c : cases) EXPECT_EQ(Axis_Label(c.v, c.decimals), c.text) << c.v;
}

// The numbers of a path's "M x y L x y ..." or marker data, as (x, y) pairs.
std::vector<std::pair<double, double>> PathPoints(const std::string &d) {
    std::vector<std::pair<double, double>> pts;
    // Matches absolute M and L commands whose numbers are plain decimals. A coordinate written as
    // nan or with an exponent does not match and drops out of the result unnoticed, so the chart
    // test looks for inf and nan separately and also requires that points were found.
    std::regex pair(R"(([ML])(-?[0-9.]+) (-?[0-9.]+))");
    for (auto it = std::sregex_iterator(d.begin(), d.end(), pair); it != std::sregex_iterator(); ++it)
        pts.emplace_back(std::stod((*it)[2]), std::stod((*it)[3]));
    return pts;
}

// Draws the same data as a band, a line and points in one panel, then reads the SVG text back:
// markup, the count of values left out, and the position of every path point against the plot
// area.
TEST(ReportSvg, ChartsStayOnTheirAxesWhateverTheData) {
    const std::vector<double> years = {1980, 1981, 1982, 1983, 1984};
    // not_drawn: the values of the three series that are infinite or too large for any axis
    // (left out, and the caption says how many); NaN is a gap, not a value.
    struct Case {
        const char *what;
        std::vector<double> x, y;
        // Counted over all three series. In "gaps" the one infinite value is missing from band,
        // line and points, which makes 3; the two huge values of the next case make 6. A band
        // counts a place once, even where both of its edges are out of range.
        int not_drawn;
    } cases[] = {
        {"all zero", years, {0, 0, 0, 0, 0}, 0},
        {"one year", {2015}, {412}, 0},
        {"a million", years, {0, 2.5e5, 1e6, 7e5, 9.9e5}, 0},
        {"negative rates", years, {-0.19, 0.05, 0.6, 0.3, -0.02}, 0},
        {"gaps", years, {kNaN, 3, kInf, 4, kNaN}, 3},
        {"values at the end of the double range", years, {400, 1e308, 420, -1.7e308, 430}, 6},
        {"a value just inside the axes' range", years, {400, 1e299, 420, 410, 430}, 0},
        {"a year far beyond the calendar", {1980, 1981, 1e308, 1983, 1984}, {1, 2, 3, 4, 5}, 3},
        {"an infinite year", {1980, 1981, -kInf, 1983, 1984}, {1, 2, 3, 4, 5}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Figure f;
        f.id = "test";
        // Angle brackets, an ampersand and quotes in the title show whether text is escaped before
        // it enters the markup.
        f.title = "A <test> & its \"title\"";
        f.caption = "What it shows.";
        Panel p;
        p.y_label = "people";
        // Leaves the axis free to follow the data, without 0 being forced onto it.
        p.from_zero = false;
        Series line;
        line.kind = Series::Kind::kLine;
        line.label = "line";
        line.color = "#000";
        line.x = c.x;
        line.y = c.y;
        // The copy takes over x, y and colour. The upper edge is then y * 1.1 + 1, which stays
        // above y for the ordinary values here, so 412 gets 454.2. A NaN in y stays NaN in y2, so
        // a gap is a gap on both edges.
        Series band = line;
        band.kind = Series::Kind::kBand;
        band.label = "band";
        band.y2 = c.y;
        for (double &v : band.y2) v = v * 1.1 + 1;
        // Copied from the line and not from the band, so it carries no second edge.
        Series points = line;
        points.kind = Series::Kind::kPoints;
        points.label = "points";
        p.series = {band, line, points};
        f.panels.push_back(p);
        std::string svg = Svg_Render(f);
        // No attribute (coordinates above all) holds a number that is not one.
        std::smatch bad;
        // The pattern looks inside attribute values, not at visible text. It matches the letters
        // anywhere in a value and in either case, so an attribute such as a class named "info"
        // would fail the test as well.
        EXPECT_FALSE(std::regex_search(svg, bad, std::regex(R"re(="[^"]*(inf|nan)[^"]*")re", std::regex::icase)))
            << bad.str(0);
        // The position is kept for the failure messages too: they print the caption from there, or
        // the start of the SVG if there is no such caption.
        const std::size_t said = svg.find("Not drawn: ");
        if (c.not_drawn == 0) {
            EXPECT_EQ(said, std::string::npos) << svg.substr(said == std::string::npos ? 0 : said, 120);
        } else {
            EXPECT_NE(svg.find("Not drawn: " + std::to_string(c.not_drawn) + " values"), std::string::npos)
                << svg.substr(said == std::string::npos ? 0 : said, 120);
        }
        EXPECT_EQ(svg.find("<test>"), std::string::npos) << "text is escaped";
        std::smatch m;
        // Finds the frame by its class, with the four attributes in exactly this order. A change
        // in how the rectangle is written has to be followed here, and the ASSERT keeps the
        // conversions below from working on empty matches.
        ASSERT_TRUE(std::regex_search(svg, m, std::regex(R"re(class="plot-area" x="([0-9.]+)" y="([0-9.]+)" width="([0-9.]+)" height="([0-9.]+)")re")));
        double x0 = std::stod(m[1]), y0 = std::stod(m[2]), x1 = x0 + std::stod(m[3]), y1 = y0 + std::stod(m[4]);
        // All three series must be drawn with at least one point each, however few values are
        // left. In "gaps" the values 3 and 4 have no drawable neighbour, yet the line and the band
        // may not vanish or come out as empty paths.
        int paths = 0;
        std::regex path(R"re(class="series[^"]*" d="([^"]*)")re");
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path); it != std::sregex_iterator(); ++it) {
            ++paths;
            auto pts = PathPoints((*it)[1]);
            EXPECT_FALSE(pts.empty());
            for (auto [x, y] : pts) {
                // The slack of 0.05 allows for decimals lost when coordinates are written as text.
                EXPECT_GE(x, x0 - 0.05);
                EXPECT_LE(x, x1 + 0.05);
                EXPECT_GE(y, y0 - 0.05);
                EXPECT_LE(y, y1 + 0.05);
            }
        }
        EXPECT_EQ(paths, 3) << "a band, a line and points, all drawn";
    }
}

// Every case goes through a file of the same name, because the expected messages begin with it.
// The case cut short shows why columns are counted: its last row "0,1981.00" consists of two valid
// numbers, and only the header with three names gives it away. NaN and infinity are accepted as
// numbers, a word is not.
TEST(ReportTable, StrictReadingNamesFileLineAndColumn) {
    const fs::path dir = fs::temp_directory_path() / ("tarn_report_table_" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        const char *what, *text;
        bool ok;
        const char *error;   // part of the message
    } cases[] = {
        {"well formed", "run,year,N_Inf_M\n0,1980.000000,1.5\n0,1981.000000,2.5\n", true, ""},
        {"CR LF and a blank line", "run,year\r\n0,1980.000000\r\n\r\n0,1981.000000\r\n", true, ""},
        {"not-a-number statistics", "X2_Total,X2_Pearson_n\nnan,-nan\ninf,-inf\n", true, ""},
        {"cut short", "run,year,N_Inf_M\n0,1980.000000,1.5\n0,1981.00", false, "Result_x.csv, line 3: 2 values where the header names 3 columns (the file may be cut short)"},
        {"a word for a number", "run,year\n0,abc\n", false, "Result_x.csv, line 2, column year: \"abc\" is not a number"},
        {"decimal comma", "run,year\n0,1980;5\n", false, "line 2, column year"},
        {"empty", "", false, "Result_x.csv: the file is empty"},
        {"header only", "run,year\n", false, "header but no rows"},
        {"empty column name", "run,,year\n0,1,2\n", false, "empty column name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Spit(dir / "Result_x.csv", c.text);
        Table t;
        std::string error;
        // Table and message are new in each round, so nothing left from the case before can
        // satisfy a check.
        EXPECT_EQ(Table_Read(dir / "Result_x.csv", t, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    Table t;
    std::string error;
    // A file that is not there is reported as an error with its name, apart from the empty file,
    // which has its own message.
    EXPECT_FALSE(Table_Read(dir / "absent.csv", t, error));
    EXPECT_NE(error.find("absent.csv: cannot be opened"), std::string::npos) << error;
    fs::remove_all(dir);
}

TEST(ReportLog, MainFitSettingsAndWarningsFromTheMessages) {
    const fs::path dir = fs::temp_directory_path() / ("tarn_report_log_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The main fit fails once, refits with fewer knots and converges; a bootstrap refit that
    // does not converge afterwards is not the main fit's outcome.  The settings listing starts
    // on the line of the knots printed before it.
    Spit(dir / "tarn.log",
         "Setting CI lower bound percentile: 0.050000\n"
         "Setting random seed: 99\n"
         "1980.00 1987.20 2016.00 model country                \n"
         "model min fit pos            1980.000000\n"
         "model max fit pos            2015.000000\n"
         "model min fit CD4            1996.000000\n"
         "model max fit CD4            2015.000000\n"
         "model min fit HIV/AIDS       1996.000000\n"
         "model max fit HIV/AIDS       2015.000000\n"
         "model min fit AIDS           1980.000000\n"
         "model max fit AIDS           1995.000000\n"
         "internal knots               4 : 1987.20 1994.40 2001.60 2008.80 \n"
         "Parameters updated.\n"
         "### WARNING ###: values read as 0\n"
         "... fit did NOT converge\n"
         "### CHANGE KNOTS TO 3\n"
         "... fit converged, goodness-of-fit 130.5\n"
         "### WARNING ###: values read as 0\n"
         "bootstrap scheme 2 (a yearly multiplier shared by the stages, chosen from the data), "
         "drawn with r = 38.500000 (corrected for the fitted parameters)\n"
         "   estimating parameters, bootstrap iteration 1\n"
         "### CHANGE KNOTS TO 2\n"
         "... fit did NOT converge\n");
    RunLog log;
    std::string error;
    ASSERT_TRUE(RunLog_Read(dir / "tarn.log", log, error)) << error;
    // The outcome is that of the last fit before the first bootstrap iteration: one failure, a
    // change to 3 knots, then convergence. The later change to 2 knots and the failure after it
    // belong to a bootstrap refit, so the counts stay at one failed fit and 3 knots.
    EXPECT_EQ(log.main_fit, RunLog::Fit::kConverged);
    EXPECT_EQ(log.failed_fits, 1);
    EXPECT_EQ(log.knots, 3);
    // Equal warnings are kept once with their number, here one text seen twice.
    ASSERT_EQ(log.warnings.size(), 1u);
    EXPECT_EQ(log.warnings[0].second, 2);
    // The name is found although knot positions precede it on the line, and the blanks after it
    // count as an empty value.
    EXPECT_EQ(RunLog_Setting(log, "model country"), "");
    EXPECT_EQ(RunLog_Setting(log, "model max fit pos"), "2015.000000");
    // Both windows are optional, so they are tested before they are dereferenced. Each is put
    // together from a "min fit" and a "max fit" line.
    ASSERT_TRUE(log.win_cd4 && log.win_aids);
    EXPECT_EQ(log.win_cd4->first, 1996);
    EXPECT_EQ(log.win_aids->second, 1995);
    // The percentile is compared as a number, the seed as the text of the log. The scheme is the
    // rest of its line after the word "bootstrap".
    EXPECT_EQ(log.ci_lower, 0.05);
    EXPECT_EQ(log.seed, "99");
    EXPECT_EQ(log.bs_scheme, "scheme 2 (a yearly multiplier shared by the stages, chosen from the data), "
                             "drawn with r = 38.500000 (corrected for the fitted parameters)");
    fs::remove_all(dir);
}

// One real run of the bundled example, shared by the tests below; each test works on its
// own copy of the folder.
class ReportRun : public ::testing::Test {
protected:
    static fs::path Base() { return fs::temp_directory_path() / ("tarn_report_" + std::to_string(getpid())); }
    // The fit runs once for the whole suite, and the tests copy its folder. It is made with
    // --no-report, so a report found in a copy was written by the test itself.
    static void SetUpTestSuite() {
        fs::remove_all(Base());
        fs::create_directories(Base());
        // Paths are put in single quotes for the shell, so blanks in them do no harm. Output and
        // errors go to a file beside the run folder, which the ASSERT prints if the program fails.
        std::string cmd = std::string("'") + TARN_EXE + "' run --example --quiet --no-report --output '" +
                          (Base() / "run").string() + "' > '" + (Base() / "run.txt").string() + "' 2>&1";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp(Base() / "run.txt");
    }
    static void TearDownTestSuite() { fs::remove_all(Base()); }

    void SetUp() override {
        // Checked before every copy, so a failed example run is named as the cause and does not
        // surface as a string of missing files.
        ASSERT_TRUE(fs::exists(Base() / "run" / "Result_main.csv")) << "the example run failed";
        // The folder carries the name of the current test and lies under the shared base, so a
        // change made by one test cannot reach another, and the suite's teardown removes them all.
        dir_ = Base() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::copy(Base() / "run", dir_, fs::copy_options::recursive);
    }

    // `tarn report` as a user runs it: exit code, and standard output and error together.
    int Tarn(const std::string &args, std::string &out) {
        // The text goes beside the folder and not into it, so the files found in the folder are
        // those of the program alone.
        fs::path text = dir_.string() + ".txt";
        std::string cmd = std::string("'") + TARN_EXE + "' " + args + " > '" + text.string() + "' 2>&1";
        int status = std::system(cmd.c_str());
        out = Slurp(text);
        // The value from std::system is a wait status, not an exit code, and has to be unpacked. A
        // program ended by a signal gives -1, which matches none of the codes the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // No temporary file of an interrupted write left in the folder.
    void ExpectNoTemporaries() {
        // Looks at names directly in the folder and does not descend into subfolders.
        for (const auto &e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }

    fs::path dir_;
};

TEST_F(ReportRun, WritesThePageAndEveryChartOfARunWithoutBootstrap) {
    EXPECT_FALSE(fs::exists(dir_ / "report.html")) << "--no-report wrote none";
    std::string out;
    ASSERT_EQ(Tarn("report '" + dir_.string() + "'", out), 0) << out;
    EXPECT_NE(out.find("Report: " + (dir_ / "report.html").string()), std::string::npos) << out;
    std::string html = Slurp(dir_ / "report.html");
    for (const char *id : {"incidence", "undiagnosed", "undiagnosed-breakdown", "diagnoses", "diagnosis-rates",
                           "time-to-diagnosis"}) {
        SCOPED_TRACE(id);
        // Every chart has to exist twice, as a file of its own with an XML declaration and
        // namespace, and inside the page under its id.
        std::string svg = Slurp(dir_ / (std::string("report-") + id + ".svg"));
        EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
        EXPECT_NE(svg.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
        EXPECT_NE(html.find("id=\"chart-" + std::string(id) + "\""), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir_ / "report-london.svg")) << "no London method in this run";
    // Self-contained: no script, nothing fetched.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // With no src attribute anywhere, the charts can only be part of the page's own markup, so the
    // page can be moved without its SVG files.
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_NE(html.find("no bootstrap results"), std::string::npos) << "says why there are no bands";
    EXPECT_EQ(Slurp(dir_ / "report-incidence.svg").find("series area"), std::string::npos) << "no band drawn";
    EXPECT_NE(html.find("converged"), std::string::npos);
    // This number belongs to the example's data and model. A deliberate change to either means
    // updating it here.
    EXPECT_NE(html.find("128.03"), std::string::npos) << "the deviance of the example's main fit";
    ExpectNoTemporaries();
}

TEST_F(ReportRun, ComparisonModeDrawsTheTruthAndBootstrapFilesGiveBands) {
    // Limits laid out as the bootstrap writes them: a table of 95 % limits for N_Inf_M and a
    // per-run file whose last block (run 2) holds the limits of the share undiagnosed.
    Table main;
    std::string error;
    ASSERT_TRUE(Table_Read(dir_ / "Result_main.csv", main, error)) << error;
    std::ostringstream ci, per_run;
    ci << "run,year,N_Inf_M_lcl,N_Inf_M_ucl\n";
    per_run << "run,year,N_Und_Alive_p_LB,N_Und_Alive_p_UB\n";
    std::vector<double> years = main.Values("year"), inf = main.Values("N_Inf_M"), share = main.Values("N_Und_Alive_p");
    // The 40 in the run column is what the page reports as "over 40 bootstrap runs"; no bootstrap
    // was made here. The limits are 0.8 and 1.2 times the main fit, so they enclose it in every
    // year.
    for (std::size_t i = 0; i < years.size(); ++i) ci << "40," << years[i] << "," << inf[i] * 0.8 << "," << inf[i] * 1.2 << "\n";
    // Each run's block has its own width, value - 1 .. value + 1 for run 1 and value - 2 .. value
    // + 2 for run 2. A share of 20 must therefore appear as (18.0 – 22.0); (19.0 – 21.0) would
    // mean the first block was taken.
    for (int run = 1; run <= 2; ++run)
        for (std::size_t i = 0; i < years.size(); ++i)
            per_run << run << "," << years[i] << "," << share[i] - run << "," << share[i] + run << "\n";
    Spit(dir_ / "Result_CI.csv", ci.str());
    Spit(dir_ / "Result_main_ConfIntervals.csv", per_run.str());

    std::string out;
    ASSERT_EQ(Tarn("report '" + dir_.string() + "' --truth '" + TARN_SOURCE_DIR + "/examples/small/truth.csv'", out), 0) << out;
    std::string html = Slurp(dir_ / "report.html");
    EXPECT_NE(html.find("truth (truth.csv)"), std::string::npos);
    EXPECT_NE(html.find("Comparison with the truth"), std::string::npos);
    EXPECT_NE(html.find("over 40 bootstrap runs"), std::string::npos);
    EXPECT_EQ(html.find("no bootstrap results"), std::string::npos);
    // The last year's share with the limits of the last block: value - 2 .. value + 2.
    char limits[64];
    // The numbers are joined by an en dash, as the page does it; a hyphen would not be found.
    std::snprintf(limits, sizeof limits, "(%.1f – %.1f)", share.back() - 2, share.back() + 2);
    EXPECT_NE(html.find(limits), std::string::npos) << limits;
}

TEST_F(ReportRun, BootstrapRowsAloneGiveLimitsByTheLibrarysRanks) {
    // Only the bootstrap results of 40 runs (say a folder whose table of limits was lost):
    // the limits are ranks floor(40 * 0.025) + 1 = 2 and floor(40 * 0.975) + 1 = 40.
    Table main;
    std::string error;
    ASSERT_TRUE(Table_Read(dir_ / "Result_main.csv", main, error)) << error;
    std::vector<double> years = main.Values("year"), inf = main.Values("N_Inf_M");
    std::ostringstream bs;
    bs << "run,year,N_Inf_M\n";
    // Run n scales the main fit by 1 + (n - 20) / 100, so run 1 gives 0.81, run 2 gives 0.82 and
    // run 40 gives 1.20. Ranks 2 and 40 are thus runs 2 and 40. Written from 40 down, the second
    // entry in file order would be run 39 with 1.19, so limits taken without sorting would fail.
    for (int run = 40; run >= 1; --run)   // any order of runs
        for (std::size_t i = 0; i < years.size(); ++i)
            bs << run << "," << years[i] << "," << inf[i] * (1 + (run - 20) / 100.0) << "\n";
    Spit(dir_ / "Result_BS.csv", bs.str());
    ReportOutcome r;
    // Called directly and not through the program, so a failure comes back with its message in
    // error.
    ASSERT_TRUE(Report_Write(dir_, {}, "tarn test", r, error)) << error;
    std::string html = Slurp(dir_ / "report.html");
    std::string limits = "(" + Axis_Label(inf.back() * 0.82, 0) + " – " + Axis_Label(inf.back() * 1.20, 0) + ")";
    EXPECT_NE(html.find(limits), std::string::npos) << limits;
    EXPECT_NE(html.find("computed from the 40 runs in Result_BS.csv"), std::string::npos);
}

TEST_F(ReportRun, ARealBootstrapGivesEveryChartItsBand) {
    // A short bootstrap of the example (3 runs): the report reads the files the
    // bootstrap writes, not a layout of its own imagining.
    fs::path data = dir_ / "data";
    fs::copy(fs::path(TARN_SOURCE_DIR) / "examples" / "small", data, fs::copy_options::recursive);
    std::string toml = Slurp(data / "tarn.toml");
    // The pattern must follow the wording of the example's tarn.toml. A replace that matches
    // nothing returns the text unchanged, the bootstrap stays off, and the test then ends in the
    // skip below.
    toml = std::regex_replace(toml, std::regex("\\[bootstrap\\]\nenabled = false"),
                              "[bootstrap]\nenabled = true\nruns = 3");
    Spit(data / "tarn.toml", toml);
    fs::path out = dir_ / "boot";
    std::string text;
    ASSERT_EQ(Tarn("run '" + (data / "tarn.toml").string() + "' --quiet --output '" + out.string() + "'", text), 0) << text;
    // Without a table of limits there is nothing to compare, so the test is skipped and not
    // failed. The exit code was checked before, so a run that broke off does not end up here.
    if (!fs::exists(out / "Result_CI.csv")) GTEST_SKIP() << "this build runs no bootstrap";
    ASSERT_TRUE(fs::exists(out / "report.html")) << text;
    for (const char *id : {"incidence", "undiagnosed", "diagnoses", "diagnosis-rates", "time-to-diagnosis"})
        EXPECT_NE(Slurp(out / (std::string("report-") + id + ".svg")).find("95 % bootstrap interval"), std::string::npos) << id;
    Table ci, per_run;
    std::string error;
    ASSERT_TRUE(Table_Read(out / "Result_CI.csv", ci, error)) << error;
    ASSERT_TRUE(Table_Read(out / "Result_main_ConfIntervals.csv", per_run, error)) << error;
    std::string html = Slurp(out / "report.html");
    EXPECT_NE(html.find("over 3 bootstrap runs"), std::string::npos);
    // The expected texts come from the files this very run wrote, so the test does not depend on
    // the random draws. Infections are taken from the table of limits with no decimals, the share
    // from the last row of the per-run file with one.
    std::string inf = "(" + Axis_Label(ci.Values("N_Inf_M_lcl").back(), 0) + " – " +
                      Axis_Label(ci.Values("N_Inf_M_ucl").back(), 0) + ")";
    std::string share = "(" + Axis_Label(per_run.Values("N_Und_Alive_p_LB").back(), 1) + " – " +
                        Axis_Label(per_run.Values("N_Und_Alive_p_UB").back(), 1) + ")";
    EXPECT_NE(html.find(inf), std::string::npos) << inf;
    EXPECT_NE(html.find(share), std::string::npos) << share;
}

TEST_F(ReportRun, BrokenOrMissingFilesAreNamedAndLeaveNoHalfWrittenReport) {
    std::string out;
    // A complete earlier report stays as it was when the next one cannot be made.
    ASSERT_EQ(Tarn("report '" + dir_.string() + "'", out), 0) << out;
    const std::string before = Slurp(dir_ / "report.html");
    std::string text = Slurp(dir_ / "Result_main.csv");
    Spit(dir_ / "Result_main.csv", text.substr(0, text.size() - 200));   // cut inside the last row
    EXPECT_EQ(Tarn("report '" + dir_.string() + "'", out), 3);
    EXPECT_NE(out.find("Result_main.csv, line 37: "), std::string::npos) << out;
    EXPECT_NE(out.find("(the file may be cut short)"), std::string::npos) << out;
    EXPECT_NE(out.find("no report was written"), std::string::npos) << out;
    // The earlier page must be the same byte for byte, so the new report may not touch it before
    // all its input has been read.
    EXPECT_EQ(Slurp(dir_ / "report.html"), before);
    ExpectNoTemporaries();
    // The whole file goes back, so that the cases below fail for their own reasons.
    Spit(dir_ / "Result_main.csv", text);

    struct Case {
        const char *what, *args, *message;
    } fatal[] = {
        {"no such folder", "report '/nonexistent/tarn-run'", "/nonexistent/tarn-run: no such folder"},
        {"a truth file that is not there", "report 'DIR' --truth '/nonexistent/truth.csv'",
         "truth.csv: cannot be opened"},
    };
    for (const Case &c : fatal) {
        SCOPED_TRACE(c.what);
        // DIR stands for this test's folder, whose path is not known when the table of cases is
        // written.
        std::string args = std::regex_replace(c.args, std::regex("DIR"), dir_.string());
        EXPECT_EQ(Tarn(args, out), 3);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // An existing folder without results is told apart from a folder that does not exist: the
    // message names the results file, and no page is left behind.
    fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(Tarn("report '" + empty.string() + "'", out), 3);
    EXPECT_NE(out.find("Result_main.csv: not found"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(empty / "report.html"));

    // A broken optional file: the report is written, without what that file would give,
    // and says which file and what is wrong.
    Spit(dir_ / "Result_CI.csv", "run,year,N_Inf_M_lcl,N_Inf_M_ucl\n40,1980.000000,1\n");
    // Two faults at once in optional files, the short row in the table of limits and the missing
    // log. Both must be mentioned in one page, and the exit code stays 0.
    fs::remove(dir_ / "tarn.log");
    Spit(dir_ / "report-london.svg", "<svg/>");   // left by an earlier report
    ASSERT_EQ(Tarn("report '" + dir_.string() + "'", out), 0) << out;
    EXPECT_NE(out.find("warning: Result_CI.csv, line 2: 3 values where the header names 4 columns"), std::string::npos) << out;
    std::string html = Slurp(dir_ / "report.html");
    EXPECT_NE(html.find("Result_CI.csv, line 2"), std::string::npos);
    EXPECT_NE(html.find("No tarn.log"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "report-london.svg")) << "a stale chart is removed";
    ExpectNoTemporaries();
}

TEST_F(ReportRun, ARunWhoseReportFailsKeepsItsResultsAndDropsTheEarlierReport) {
    std::string out;
    ASSERT_EQ(Tarn("report '" + dir_.string() + "'", out), 0) << out;
    // A folder in the way of one chart file: this time the report cannot be put in place.
    fs::remove(dir_ / "report-incidence.svg");
    // The folder has something in it, so neither renaming a file onto it nor a plain remove can
    // clear the way, and putting the chart in place is bound to fail.
    fs::create_directories(dir_ / "report-incidence.svg" / "in-the-way");
    // The exit code is 0 because the fit itself succeeded; the failed report is a warning. The old
    // page has to go all the same, since it showed numbers that are no longer in the folder.
    EXPECT_EQ(Tarn("run --example --quiet --output '" + dir_.string() + "'", out), 0) << out;
    EXPECT_NE(out.find("warning: the report was not written: cannot write "), std::string::npos) << out;
    EXPECT_NE(out.find("the earlier run's report was removed"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "report.html")) << "it described the results this run replaced";
    EXPECT_TRUE(fs::exists(dir_ / "Result_main.csv"));
    ExpectNoTemporaries();
}

TEST_F(ReportRun, ARunWithoutAReportDropsTheEarlierReport) {
    std::string out;
    ASSERT_EQ(Tarn("report '" + dir_.string() + "'", out), 0) << out;
    ASSERT_TRUE(fs::exists(dir_ / "report-incidence.svg"));
    // Runs without --quiet, as the notice about removed files is looked for in the output. The
    // page and its charts must both go, while the results in the same folder are replaced and
    // kept.
    EXPECT_EQ(Tarn("run --example --no-report --output '" + dir_.string() + "'", out), 0) << out;
    EXPECT_NE(out.find("Removed from an earlier run (not written by this one): report.html"),
              std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "report.html")) << "it described the results this run replaced";
    EXPECT_FALSE(fs::exists(dir_ / "report-incidence.svg"));
    EXPECT_TRUE(fs::exists(dir_ / "Result_main.csv"));
}

TEST_F(ReportRun, ValuesNoAxisCanHoldAreLeftOutOfTheChartsAndCounted) {
    // A results file with values at the end of the double range and an infinite one (a fit
    // gone astray, or an edited file): every chart is still drawn, on the other values'
    // scale, and says what it left out.
    Table main;
    std::string error;
    ASSERT_TRUE(Table_Read(dir_ / "Result_main.csv", main, error)) << error;
    std::istringstream lines(Slurp(dir_ / "Result_main.csv"));
    std::ostringstream edited;
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i) {
        std::vector<std::string> cells;
        std::stringstream cs(line);
        for (std::string cell; std::getline(cs, cell, ',');) cells.push_back(cell);
        // The column is looked up by name in the table read before, so the order of the columns
        // does not matter.
        if (i == 20) cells[main.Column("N_Inf_M")] = "1e308";
        if (i == 21) cells[main.Column("N_Inf_M")] = "-1.7e308";
        if (i == 22) cells[main.Column("N_Und")] = "inf";
        for (std::size_t c = 0; c < cells.size(); ++c) edited << (c ? "," : "") << cells[c];
        edited << "\n";
    }
    Spit(dir_ / "Result_main.csv", edited.str());
    std::string out;
    ASSERT_EQ(Tarn("report '" + dir_.string() + "'", out), 0) << out;
    const std::regex bad(R"re(="[^"]*(inf|nan)[^"]*")re", std::regex::icase);
    for (const auto &e : fs::directory_iterator(dir_)) {
        // Charts and page are both searched, because the page carries its own copy of each chart.
        if (e.path().extension() != ".svg" && e.path().extension() != ".html") continue;
        std::smatch m;
        const std::string text = Slurp(e.path());
        EXPECT_FALSE(std::regex_search(text, m, bad)) << e.path() << ": " << m.str(0);
    }
    // The counts are those of the quantity each chart shows: two for N_Inf_M, one for N_Und. The
    // page repeats them with the charts.
    EXPECT_NE(Slurp(dir_ / "report-incidence.svg").find("Not drawn: 2 values"), std::string::npos);
    EXPECT_NE(Slurp(dir_ / "report-undiagnosed.svg").find("Not drawn: 1 value"), std::string::npos);
    EXPECT_NE(Slurp(dir_ / "report.html").find("Not drawn: 2 values"), std::string::npos);
}

TEST_F(ReportRun, NothingIsWrittenThroughASymlink) {
    // The report's names, and the temporary names earlier versions wrote through (this
    // process's id in them: the report is written in this process), as symlinks to files
    // outside the folder.
    const fs::path outside = dir_.string() + "-outside";
    fs::create_directories(outside);
    const std::string pid = std::to_string(getpid());
    const std::vector<std::string> names = {"report.html", "report-incidence.svg", ".report.html.tmp-" + pid,
                                            ".report-diagnoses.svg.tmp-" + pid};
    for (const std::string &name : names) {
        // The target is written first and then linked, so every link leads to a real file whose
        // text shows whether anything wrote through it.
        Spit(outside / name, "not to be overwritten\n");
        fs::create_symlink(outside / name, dir_ / name);
    }
    ReportOutcome r;
    std::string error;
    ASSERT_TRUE(Report_Write(dir_, {}, "tarn test", r, error)) << error;
    for (const std::string &name : names)
        EXPECT_EQ(Slurp(outside / name), "not to be overwritten\n") << name << " was written through";
    // The names must now be ordinary files: the report replaces the link itself and leaves alone
    // the file it pointed to.
    EXPECT_FALSE(fs::is_symlink(dir_ / "report.html"));
    EXPECT_FALSE(fs::is_symlink(dir_ / "report-incidence.svg"));
    EXPECT_NE(Slurp(dir_ / "report.html").find("id=\"chart-incidence\""), std::string::npos);
    // These links carry ".tmp-" in their own names, so they have to go before the search for
    // temporaries, which would otherwise report them.
    for (const std::string &name : names)
        if (name[0] == '.') fs::remove(dir_ / name);   // planted, never used
    ExpectNoTemporaries();
    fs::remove_all(outside);
}

TEST_F(ReportRun, MissingColumnsLeaveOutTheirChartWithANote) {
    // An older or edited results file without the cohort columns.
    Table main;
    std::string error;
    ASSERT_TRUE(Table_Read(dir_ / "Result_main.csv", main, error)) << error;
    std::ostringstream s;
    std::vector<int> keep;
    // Collects the positions of the columns to keep. Header and rows are both written from this
    // one list, so names and values stay aligned in the shortened file.
    for (std::size_t c = 0; c < main.columns.size(); ++c)
        if (main.columns[c].rfind("N_Und_T_", 0) != 0) keep.push_back(static_cast<int>(c));
    for (std::size_t i = 0; i < keep.size(); ++i) s << (i ? "," : "") << main.columns[keep[i]];
    s << "\n";
    for (const auto &row : main.rows) {
        for (std::size_t i = 0; i < keep.size(); ++i) s << (i ? "," : "") << row[keep[i]];
        s << "\n";
    }
    Spit(dir_ / "Result_main.csv", s.str());
    ReportOutcome r;
    ASSERT_TRUE(Report_Write(dir_, {}, "tarn test", r, error)) << error;
    // One fewer than the six charts of a complete results file. The others must not suffer from
    // the missing columns, and the note has to name the first one that was looked for.
    EXPECT_EQ(r.charts.size(), 5u);
    bool noted = false;
    for (const std::string &n : r.notes) noted = noted || n.find("has no column \"N_Und_T_1\"") != std::string::npos;
    EXPECT_TRUE(noted);
}

// The adjustments of a preparation, as the files tarn prepare writes beside the counts.
constexpr const char *kDelayCsv =
    "year,notified,adjusted,factor,factor_lower,factor_upper\n"
    "2019,30,30.000000,1.000000,1.000000,1.000000\n"
    "2020,24,27.250000,1.135417,1.013364,1.272169\n"
    "\n"
    "delay,probability\n0,0.600000\n1,0.300000\n2,0.100000\n";
// The share missing is without_cd4 over all, 20 / (80 + 20) = 0.2 in 2019. In 2020 nobody has a
// CD4 count, so the share is 1 and the observed distribution is all zeros, while the imputed one
// still adds up to 1.
constexpr const char *kCd4Csv =
    "year,with_cd4,without_cd4,share_missing,observed_1,observed_2,observed_3,observed_4,"
    "imputed_1,imputed_2,imputed_3,imputed_4\n"
    "2019,80,20,0.200000,0.400000,0.300000,0.200000,0.100000,0.300000,0.300000,0.200000,0.200000\n"
    "2020,0,10,1.000000,0.000000,0.000000,0.000000,0.000000,0.250000,0.250000,0.250000,0.250000\n";

TEST_F(ReportRun, ShowsTheAdjustmentsTheDataWerePreparedWith) {
    // The run's log names the folder its counts came from; point it at a population folder
    // of a preparation.
    const fs::path population = dir_ / "population", completed = population / "imputation-07";
    fs::create_directories(completed);
    const std::string log = Slurp(dir_ / "tarn.log");
    const std::regex data_line("Setting model input data path: [^\n]*\n");
    // The replacements below would change nothing if the log had no such line, so its presence is
    // required first.
    ASSERT_TRUE(std::regex_search(log, data_line));
    // Each call starts from the log as the run wrote it, so the changes do not pile up. An empty
    // text removes the line altogether.
    auto log_at = [&](const std::string &line) { Spit(dir_ / "tarn.log", std::regex_replace(log, data_line, line)); };
    // Writes the report and returns the page without its time stamp, " on <date> <time> UTC". Two
    // pages made at different moments can then be compared byte for byte.
    auto page = [&](ReportOutcome &r) {
        std::string error;
        EXPECT_TRUE(Report_Write(dir_, {}, "tarn test", r, error)) << error;
        return std::regex_replace(Slurp(dir_ / "report.html"), std::regex(" on [0-9-]+ [0-9:]+ UTC"), "");
    };
    ReportOutcome r;
    // The report of unadjusted data is that of a log naming no data folder at all, byte for byte.
    log_at("");
    // Page and chart count without any adjustment are the baseline for all that follows. The
    // population folder exists but is still empty of adjustment files, and naming it may not
    // change a single byte.
    const std::string plain = page(r);
    const std::size_t plain_charts = r.charts.size();
    log_at("Setting model input data path: " + population.string() + "\n");
    EXPECT_EQ(page(r), plain);

    struct Case {
        const char *what;
        // For a completed data set the log names the folder imputation-07, while the adjustment
        // files lie one level up in the population folder. The report has to find them there, and
        // the page must name that upper folder.
        fs::path data;                       // the folder the log names
        const char *delay, *cd4;             // the files' texts (null: none)
        std::vector<std::string> charts, absent, texts;
    } cases[] = {
        {"the reporting delay", population, kDelayCsv, nullptr, {"delay", "delay-distribution"},
         {"cd4-missing", "cd4-imputed"},
         {"an adjustment for the reporting delay (", "<td>2020</td>", "1.135 <span class=\"lim\">(1.013 – 1.272)</span>"}},
        {"the imputation", population, nullptr, kCd4Csv, {"cd4-missing", "cd4-imputed"}, {"delay", "delay-distribution"},
         {"an imputation of the missing CD4 counts ("}},
        {"both, for a completed data set", completed, kDelayCsv, kCd4Csv,
         {"delay", "delay-distribution", "cd4-missing", "cd4-imputed"}, {},
         {"an adjustment for the reporting delay and an imputation", population.string() + "</code>"}},
        {"a delay file cut short", population, "year,notified,adjusted,factor,factor_lower,factor_upper\n2019,30,30\n",
         kCd4Csv, {"cd4-missing", "cd4-imputed"}, {"delay"},
         {"reporting-delay.csv, line 2: 3 values where the header names 6 columns"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed before each case, so a case without one of them does not see the
        // one written by the case before.
        fs::remove(population / "reporting-delay.csv");
        fs::remove(population / "cd4-imputation.csv");
        if (c.delay) Spit(population / "reporting-delay.csv", c.delay);
        if (c.cd4) Spit(population / "cd4-imputation.csv", c.cd4);
        log_at("Setting model input data path: " + c.data.string() + "\n");
        const std::string html = page(r);
        // The sum pins the number exactly: the adjustment charts expected here come on top of the
        // usual ones, and any further chart fails. The delay file cut short adds none and costs
        // none of the others.
        EXPECT_EQ(r.charts.size(), plain_charts + c.charts.size());
        for (const std::string &id : c.charts) {
            EXPECT_NE(html.find("id=\"chart-" + id + "\""), std::string::npos) << id;
            EXPECT_TRUE(fs::exists(dir_ / ("report-" + id + ".svg"))) << id;
        }
        for (const std::string &id : c.absent) EXPECT_FALSE(fs::exists(dir_ / ("report-" + id + ".svg"))) << id;
        for (const std::string &t : c.texts) EXPECT_NE(html.find(t), std::string::npos) << t;
    }
    // The files gone again: the page of unadjusted data, and no chart left from the last one.
    fs::remove(population / "reporting-delay.csv");
    fs::remove(population / "cd4-imputation.csv");
    log_at("Setting model input data path: " + population.string() + "\n");
    // The page must return to the baseline, which shows that nothing of an earlier preparation is
    // carried over from one report to the next.
    EXPECT_EQ(page(r), plain);
    EXPECT_FALSE(fs::exists(dir_ / "report-cd4-imputed.svg"));
}

TEST_F(ReportRun, APooledResultIsReportedAsOne) {
    // Two "completed data sets": the example's run and a copy with other main fits and
    // bootstrap runs, pooled by tarn pool.
    Table main;
    std::string error;
    ASSERT_TRUE(Table_Read(dir_ / "Result_main.csv", main, error)) << error;
    const fs::path a = dir_ / "a", b = dir_ / "b", pooled = dir_ / "pooled";
    for (const fs::path &d : {a, b}) {
        fs::create_directories(d);
        // The two main fits are 0.9 and 1.1 times the example's, so they lie evenly around it and
        // differ in every quantity that is not zero.
        const double shift = d == a ? 0.9 : 1.1;
        std::ostringstream m, bs, ci;
        // Only a header: the table of limits has no rows, and it names just two quantities. The
        // share undiagnosed is not among them, which is the case the limits further down are
        // about.
        ci << "run,year,N_Inf_M_lcl,N_Inf_M_ucl,N_Und_lcl,N_Und_ucl\n";
        for (std::size_t c = 0; c < main.columns.size(); ++c) m << (c ? "," : "") << main.columns[c];
        // Takes over the header while m holds nothing else. The line end is added to each stream
        // separately, so this line has to stay before the rows of the main fit.
        bs << m.str() << "\n";
        m << "\n";
        for (const auto &row : main.rows) {
            // The first two columns, run and year, are copied unscaled, since they identify the
            // row and are not quantities.
            for (std::size_t c = 0; c < row.size(); ++c) m << (c ? "," : "") << (c > 1 ? row[c] * shift : row[c]);
            m << "\n";
        }
        for (int run = 1; run <= 20; ++run)
            for (const auto &row : main.rows) {
                bs << run;
                // Run n scales the shifted values by 0.9 + n / 100, from 0.91 to 1.10. The runs of
                // a then span 0.819 to 0.99 and those of b 1.001 to 1.21 times the example, so
                // sorted together all 20 of a come before all 20 of b.
                for (std::size_t c = 1; c < row.size(); ++c) bs << "," << (c > 1 ? row[c] * shift * (0.9 + run / 100.0) : row[c]);
                bs << "\n";
            }
        Spit(d / "Result_main.csv", m.str());
        Spit(d / "Result_BS.csv", bs.str());
        Spit(d / "Result_CI.csv", ci.str());
        fs::copy_file(dir_ / "tarn.log", d / "tarn.log");
    }
    std::string out;
    ASSERT_EQ(Tarn("pool '" + a.string() + "' '" + b.string() + "' -o '" + pooled.string() + "'", out), 0) << out;
    EXPECT_NE(out.find("Report: " + (pooled / "report.html").string()), std::string::npos) << out;
    std::string html = Slurp(pooled / "report.html");
    const std::vector<std::string> said = {"<h1>Tarn pooled report</h1>",
                                           "This result pools the fits of 2 completed data sets",
                                           "over 40 bootstrap runs of 2 data sets, pooled",
                                           "model estimate (mean of the 2 main fits)",
                                           "id=\"chart-pool-variance\"",
                                           "missing information</th>",
                                           "<li><code>" + a.string() + "</code></li>"};
    // The texts cover the title, the number of data sets and runs, the label of the estimate, the
    // chart and table particular to pooling, and the source folders.
    for (const std::string &text : said)
        EXPECT_NE(html.find(text), std::string::npos) << text;
    // A pooled folder has no fit, log or settings of its own, and does not miss them.
    for (const char *text : {"No tarn.log", "No Param_BS.csv", "Fit statistics", "Settings of the run"})
        EXPECT_EQ(html.find(text), std::string::npos) << text;
    // Every quantity gets pooled limits, those the table of limits lacks from the pooled runs:
    // of the 40 runs the 2nd (a's second, 0.9 * 0.92) and the 40th (b's last, 1.1 * 1.1).
    const std::vector<double> share = main.Values("N_Und_Alive_p");
    char limits[64];
    // Both ends go through Axis_Label with one decimal, the way the page prints a share. The
    // factor 0.92 is run 2 of a and the second 1.1 is run 20 of b, by the formula above.
    std::snprintf(limits, sizeof limits, "(%s – %s)", Axis_Label(share.back() * 0.9 * 0.92, 1).c_str(),
                  Axis_Label(share.back() * 1.1 * 1.1, 1).c_str());
    EXPECT_NE(html.find(limits), std::string::npos) << limits;
    // tarn report draws the pooled folder again, the same way.
    fs::remove(pooled / "report.html");
    ASSERT_EQ(Tarn("report '" + pooled.string() + "'", out), 0) << out;
    EXPECT_NE(Slurp(pooled / "report.html").find("This result pools the fits of 2 completed data sets"), std::string::npos);
}

}  // namespace
#endif
