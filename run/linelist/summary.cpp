/*
 * Turns the filled populations into a CSV file, a text for the terminal and an HTML page. The
 * three share the same helpers: Sum folds a population into one row, Summary_Years picks the years
 * to list, and the unknown_year row follows the years when it has rows. The CSV goes straight to
 * disk and reports failure through its error string, while the text and the page are returned as
 * strings. The populations are only read here, so the tally must be complete first; the three
 * outputs do not depend on each other.
 */
#include "summary.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "page.h"
#include "svg.h"

namespace tarn_linelist {

namespace fs = std::filesystem;

namespace {

constexpr int kReasons = static_cast<int>(Exclusion::kCount);

// Adds up the reasons from slot 1 on, the same range as the reason columns of the CSV, so the
// excluded figure equals the sum of those columns.
std::int64_t Excluded(const YearTally &y) {
    std::int64_t n = 0;
    for (int r = 1; r < kReasons; ++r) n += y.excluded[r];
    return n;
}

// Starts from a copy of unknown_year, so that rows without a usable year of diagnosis still count
// in the population's line. Only the bookkeeping fields are added up: hiv, cd4 and the other model
// counts of the result are not totals over the years.
YearTally Sum(const Population &p) {
    YearTally s = p.unknown_year;
    for (const YearTally &y : p.years) {
        s.read += y.read;
        s.used += y.used;
        s.with_cd4 += y.with_cd4;
        for (int r = 0; r < kReasons; ++r) s.excluded[r] += y.excluded[r];
    }
    return s;
}

std::string Share(std::int64_t part, std::int64_t whole) {
    // With no rows used there is no share: an empty text, which differs from "0.000" for rows used
    // but none with a CD4 count. 1 of 3 gives "0.333".
    if (whole <= 0) return "";
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", static_cast<double>(part) / static_cast<double>(whole));
    return b;
}

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string Line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char *format, ...) {
    // Holds 511 characters and the closing null; vsnprintf cuts what is longer, including a line
    // end at the close of the format.
    char b[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(b, sizeof b, format, ap);
    va_end(ap);
    return b;
}

// The reasons with rows, as "12 death_before_diagnosis, 3 not_a_date".
std::string Reasons(const YearTally &y) {
    std::string s;
    for (int r = 1; r < kReasons; ++r)
        if (y.excluded[r] > 0)
            s += (s.empty() ? "" : ", ") + std::to_string(y.excluded[r]) + " " +
                 Case_ExclusionName(static_cast<Exclusion>(r));
    return s;
}

}  // namespace

std::string Summary_CsvQuoted(const std::string &text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"') out += '"';
        // A line end inside the cell would split the record for readers that go line by line. The
        // text a"b becomes "a""b", and a CR LF pair becomes two blanks.
        out += ch == '\n' || ch == '\r' ? ' ' : ch;
    }
    return out + "\"";
}

std::vector<int> Summary_Years(const Population &p, const Period &period) {
    std::vector<int> years;
    // Walking the range of the tally keeps every returned year a valid index into p.years, in
    // ascending order. A period of 1980 to 2020 with one row read in 1975 gives 1975, then 1980 to
    // 2020, without the years between. Deaths or other events alone do not bring in a year outside
    // the period.
    for (int y = kFirstYear; y <= kLastYear; ++y)
        if ((y >= period.first_year && y <= period.last_year) || p.years[y - kFirstYear].read > 0) years.push_back(y);
    return years;
}

bool Summary_WriteCsv(const fs::path &file, const std::vector<Population> &pops, const Period &period,
                      std::string &error) {
    std::FILE *f = std::fopen(file.c_str(), "wb");
    if (!f) {
        error = "cannot write " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    // Once a write fails, ok stays false and the && skips the later writes.
    bool ok = std::fputs("population,folder,year,rows_read,rows_used,rows_excluded", f) >= 0;
    for (int r = 1; r < kReasons; ++r) ok = ok && std::fprintf(f, ",%s", Case_ExclusionName(static_cast<Exclusion>(r))) > 0;
    ok = ok && std::fputs(",with_cd4,share_with_cd4\n", f) >= 0;
    // The fields must keep the order of the header above; both loop over the reasons alike, so a
    // new reason gets its column and its values together. The folder goes unquoted, since
    // Rules_FolderPart turns commas and quotes in a label into '_'.
    auto Row = [&](const Population &p, const char *year, const YearTally &y) {
        // The population's name may hold commas ("sex=F, transmission=HET"): quoted.
        ok = ok && std::fprintf(f, "%s,%s,%s,%lld,%lld,%lld", Summary_CsvQuoted(p.name).c_str(), p.folder.c_str(), year,
                                static_cast<long long>(y.read), static_cast<long long>(y.used),
                                static_cast<long long>(Excluded(y))) > 0;
        for (int r = 1; r < kReasons; ++r) ok = ok && std::fprintf(f, ",%lld", static_cast<long long>(y.excluded[r])) > 0;
        ok = ok && std::fprintf(f, ",%lld,%s\n", static_cast<long long>(y.with_cd4), Share(y.with_cd4, y.used).c_str()) > 0;
    };
    // The first population is the total, so adding up the file over populations counts grouped
    // rows twice. The strata alone can fall short of it, as a row with an unknown code is in the
    // total only.
    for (const Population &p : pops) {
        for (int year : Summary_Years(p, period)) Row(p, std::to_string(year).c_str(), p.years[year - kFirstYear]);
        if (p.unknown_year.read > 0) Row(p, "unknown", p.unknown_year);
    }
    // Buffered output may reach the disk only here, so a full disk can first show at the close.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) error = "cannot write " + file.string() + ": " + std::strerror(errno);
    return ok;
}

std::string Summary_Text(const PrepareFacts &facts, const std::vector<Population> &pops) {
    std::string out;
    out += Line("Line list %s: %lld rows, separator '%c'; extraction date %s%s; model years %d to %d\n",
                facts.linelist.c_str(), static_cast<long long>(facts.rows), facts.separator,
                facts.extraction.c_str(), facts.extraction_found ? " (the latest date in the file)" : "",
                facts.period.first_year, facts.period.last_year);
    out += Line("\n%-40s %9s %9s %9s %8s\n", "population", "read", "used", "excluded", "with CD4");
    for (const Population &p : pops) {
        const YearTally s = Sum(p);
        out += Line("%-40s %9lld %9lld %9lld %8s\n", p.name.c_str(), static_cast<long long>(s.read),
                    static_cast<long long>(s.used), static_cast<long long>(Excluded(s)),
                    Share(s.with_cd4, s.used).c_str());
        // Appended directly rather than through Line, so the list of reasons is not cut to its
        // buffer.
        if (Excluded(s) > 0) out += "    excluded: " + Reasons(s) + "\n";
    }
    // Needs at least one population, with the total first, as the Tally constructor sets it up.
    const Population &t = pops.front();
    out += Line("\n%-8s %7s %7s %8s %7s %7s %7s %7s %7s %7s %7s\n", "total", "read", "used", "excluded", "HIV",
                "CD4>=500", "350-499", "200-349", "<200", "HIVAIDS", "AIDS");
    // The widths match those of the heading line above; change both together.
    auto YearLine = [&](const char *label, const YearTally &y) {
        out += Line("%-8s %7lld %7lld %8lld %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f\n", label,
                    static_cast<long long>(y.read), static_cast<long long>(y.used),
                    static_cast<long long>(Excluded(y)), y.hiv, y.cd4[1], y.cd4[2], y.cd4[3], y.cd4[4], y.hiv_aids,
                    y.aids);
    };
    for (int year : Summary_Years(t, facts.period)) YearLine(std::to_string(year).c_str(), t.years[year - kFirstYear]);
    if (t.unknown_year.read > 0) YearLine("unknown", t.unknown_year);
    return out;
}

std::string Summary_Html(const PrepareFacts &facts, const std::vector<Population> &pops,
                         const std::vector<ExcludedRow> &first_excluded, std::int64_t excluded) {
    using tarn_report::Svg_Escape;
    std::ostringstream o;
    // The policy makes the browser load nothing from outside and run no script; only inline styles
    // work, so the style sheet is written into the page.
    o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
      << "<title>Tarn preparation: " << Svg_Escape(fs::path(facts.linelist).filename().string()) << "</title>\n<style>"
      << tarn_report::Page_Style() << "</style>\n</head>\n<body>\n";
    o << "<h1>Preparation of " << Svg_Escape(fs::path(facts.linelist).filename().string()) << "</h1>\n";
    o << "<p class=\"meta\">" << Svg_Escape(facts.linelist) << " &middot; " << facts.rows << " rows &middot; separator '"
      << Svg_Escape(std::string(1, facts.separator)) << "' &middot; extraction date " << Svg_Escape(facts.extraction)
      << (facts.extraction_found ? " (the latest date in the file)" : "") << " &middot; model years "
      << facts.period.first_year << " to " << facts.period.last_year;
    if (!facts.by.empty()) o << " &middot; by " << Svg_Escape(facts.by);
    o << "</p>\n";
    if (excluded > 0)
        o << "<p class=\"notice\">" << excluded
          << " rows were excluded; each is listed in prepare-excluded.csv with its reason.</p>\n";
    o << "<nav>";
    // The links use the position in pops, and the sections below take their ids from the same
    // index, so both loops must run over the same order.
    for (std::size_t i = 0; i < pops.size(); ++i)
        o << "<a href=\"#p" << i << "\">" << Svg_Escape(pops[i].name) << "</a>";
    o << "</nav>\n<section id=\"populations\"><h2>Populations</h2>\n<table><tr><th>Population</th><th>Folder</th>"
      << "<th class=\"num\">Rows read</th><th class=\"num\">Used</th><th class=\"num\">Excluded</th>"
      << "<th class=\"num\">Share with CD4</th><th>Excluded because</th></tr>\n";
    for (const Population &p : pops) {
        const YearTally s = Sum(p);
        o << "<tr><td>" << Svg_Escape(p.name) << "</td><td>" << (p.folder.empty() ? std::string("none: no row used") : Svg_Escape(p.folder) + "/") << "</td><td class=\"num\">"
          << s.read << "</td><td class=\"num\">" << s.used << "</td><td class=\"num\">" << Excluded(s)
          << "</td><td class=\"num\">" << Share(s.with_cd4, s.used) << "</td><td>" << Svg_Escape(Reasons(s))
          << "</td></tr>\n";
    }
    o << "</table></section>\n";
    for (std::size_t i = 0; i < pops.size(); ++i) {
        const Population &p = pops[i];
        o << "<section id=\"p" << i << "\"><h2>" << Svg_Escape(p.name) << "</h2>\n<table><tr><th>Year</th>"
          << "<th class=\"num\">Read</th><th class=\"num\">Used</th><th class=\"num\">Excluded</th>"
          << "<th class=\"num\">CD4 share</th><th class=\"num\">HIV</th><th class=\"num\">CD4 &ge;500</th>"
          << "<th class=\"num\">350&ndash;499</th><th class=\"num\">200&ndash;349</th><th class=\"num\">&lt;200</th>"
          << "<th class=\"num\">HIV/AIDS</th><th class=\"num\">AIDS</th><th class=\"num\">Deaths</th>"
          << "<th class=\"num\">Emigrated</th></tr>\n";
        // The label goes in unescaped: it is either a year in digits or the fixed word "unknown".
        auto Row = [&](const std::string &label, const YearTally &y) {
            o << "<tr><td>" << label << "</td><td class=\"num\">" << y.read << "</td><td class=\"num\">" << y.used
              << "</td><td class=\"num\">" << Excluded(y) << "</td><td class=\"num\">" << Share(y.with_cd4, y.used)
              << "</td>";
            // Same order as the headings from HIV to Emigrated. AIDS, deaths and emigration stand
            // in the year of the event: someone diagnosed in 2005 who died in 2010 adds to HIV in
            // 2005 and to Deaths in 2010, so a year's deaths can exceed its rows used.
            const double v[] = {y.hiv, y.cd4[1], y.cd4[2], y.cd4[3], y.cd4[4], y.hiv_aids, y.aids, y.dead, y.emig};
            // Streaming the double directly would keep six significant digits and show 1234567 as
            // 1.23457e+06.
            for (double x : v) o << "<td class=\"num\">" << Line("%.0f", x) << "</td>";
            o << "</tr>\n";
        };
        for (int year : Summary_Years(p, facts.period)) Row(std::to_string(year), p.years[year - kFirstYear]);
        if (p.unknown_year.read > 0) Row("unknown", p.unknown_year);
        o << "</table></section>\n";
    }
    if (!first_excluded.empty()) {
        o << "<section id=\"excluded\"><h2>Excluded rows";
        // excluded counts the whole run while the list may hold only its beginning: with 1200
        // excluded and 500 listed, the heading adds "(the first 500)".
        if (excluded > static_cast<std::int64_t>(first_excluded.size())) o << " (the first " << first_excluded.size() << ")";
        o << "</h2>\n<table><tr><th class=\"num\">Row</th><th>Reason</th><th>Column</th><th>What</th></tr>\n";
        for (const ExcludedRow &e : first_excluded)
            o << "<tr><td class=\"num\">" << e.row << "</td><td>" << Svg_Escape(e.reason) << "</td><td>"
              << Svg_Escape(e.column) << "</td><td>" << Svg_Escape(e.what) << "</td></tr>\n";
        o << "</table></section>\n";
    }
    // The time of writing comes from facts, not from a clock read here, so equal input gives an
    // equal page.
    o << "<footer>Written by " << Svg_Escape(facts.generator) << " on " << Svg_Escape(facts.written)
      << ". The rules are those of docs/linelist.md.</footer>\n</body>\n</html>\n";
    return o.str();
}

}  // namespace tarn_linelist
