// Randomised input files (fixed seed): structured files with every kind of line end, blank
// line and junk, mutations of a real data file, and raw bytes.  The reader must agree slot
// for slot with a plain string-based reading of the same format, and must stay within its
// buffers (this test is most useful in the sanitizer build).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "data/import.h"
#include "data/input_file.h"
#include "data/lm_import.h"
#include "data_fixture.h"

namespace {

using tarn::Obs;
using tarn::Settings;
using tarn::test::DataTest;
using Slots = std::array<double, tarn::kYearSlots>;

// Compares with the six characters directly, so raw bytes with a negative char value need no cast
// as they would with isspace. NUL is not blank, which is what stops the loop over a C string in
// Reference.
bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// An empty line counts as blank, so the empty piece between the CR and LF of one line end is
// dropped like a blank line.
bool AllBlank(const std::string &s) {
    for (char c : s)
        if (!Blank(c)) return false;
    return true;
}

// The format read the simple way: lines split at LF or CR, at most 4095 characters of a
// line looked at, the first word of the first non-blank line is the header, blank lines
// are not data lines, year as strtoll, value as strtod (C locale) with hexadecimal and
// non-finite results read as 0.
Slots Reference(const std::string &bytes, int min_year) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : bytes) {
        if (c == '\n' || c == '\r') {
            lines.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(current);

    Slots slots{};
    bool header = false;
    int count = 0;
    for (std::string line : lines) {
        if (count == tarn::kMaxDataLines) break;
        // The cut comes before the blank tests, so a line whose kept part is all blanks is skipped
        // even when text follows further on.
        line = line.substr(0, tarn::kMaxLineChars);
        if (!header) {
            if (AllBlank(line)) continue;
            std::size_t start = 0;
            while (Blank(line[start])) ++start;
            std::size_t stop = start;
            while (stop < line.size() && !Blank(line[stop])) ++stop;
            // The rest of the header line goes on as data: "year,count 1980,4" leaves " 1980,4",
            // which fills a slot and counts as a data line.
            line = line.substr(stop);
            header = true;
        }
        if (AllBlank(line)) continue;
        ++count;
        std::size_t comma = line.find(',');
        // Without a comma find gives npos, so the whole line is the year text and the value stays
        // 0, which clears that year's slot.
        std::string year_text = line.substr(0, comma);
        long long year = std::strtoll(year_text.c_str(), nullptr, 10);
        // strtoll saturates on huge digits; the clamp keeps the subtraction of min_year below from
        // overflowing and still leaves such years far outside the slots.
        year = std::max(-1000000000000LL, std::min(year, 1000000000000LL));
        double value = 0;
        if (comma != std::string::npos) {
            std::string v = line.substr(comma + 1);
            const char *p = v.c_str();
            while (Blank(*p)) ++p;
            const char *digits = (*p == '+' || *p == '-') ? p + 1 : p;
            // strtod would turn 0x1A into 26, so a hexadecimal prefix is caught first, looking
            // past a sign.
            bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
            value = hex ? 0.0 : std::strtod(p, nullptr);
            if (!std::isfinite(value)) value = 0;
        }
        // Slot 1 is min_year: with 1980, year 1981 goes to slot 2 and 1979 to slot 0, which is
        // dropped. Later lines overwrite earlier ones.
        long long slot = year - min_year + 1;
        if (slot >= 1 && slot <= tarn::kMaxYears) slots[slot] = value;
    }
    return slots;
}

std::string Escaped(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes.substr(0, 400)) {
        char buf[8];
        if (c >= 32 && c < 127 && c != '\\') out += static_cast<char>(c);
        else std::snprintf(buf, sizeof buf, "\\x%02x", c), out += buf;
    }
    return out;
}

// All draws come from one engine, so each case depends on the draws before it: adding or removing
// a draw changes the later cases.
class Generator {
public:
    explicit Generator(unsigned seed) : engine_(seed) {}
    unsigned Below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(engine_() % n); }
    bool Chance(unsigned percent) { return Below(100) < percent; }

    char Junk() {
        // Repeated characters are drawn more often, and the letters can form nan, inf, exponents
        // and 0x. The - 1 below leaves out the closing NUL, which can still come from the
        // arbitrary byte.
        static const char kAlphabet[] = "0123456789,,..--++eE  \t\r\nxXainf;\"\v\f";
        if (Chance(5)) return static_cast<char>(Below(256));
        return kAlphabet[Below(sizeof kAlphabet - 1)];
    }
    std::string LineEnd() {
        switch (Below(4)) {
        case 0: return "\r\n";
        case 1: return "\r";
        default: return "\n";
        }
    }
    std::string Number() {
        std::string s;
        if (Chance(10)) s += Chance(50) ? "-" : "+";
        s += std::to_string(Below(100000));
        if (Chance(40)) s += "." + std::to_string(Below(1000));
        // Exponents run from -350 to 349, past both ends of the double range, so that some values
        // overflow and must read as 0.
        if (Chance(5)) s += "e" + std::to_string(static_cast<int>(Below(700)) - 350);
        return s;
    }
    std::string Structured(int min_year) {
        std::string text = Chance(10) ? "\n \n" : "";
        text += Chance(10) ? "year count" : "year,count";
        text += LineEnd();
        unsigned lines = Below(70);
        for (unsigned i = 0; i < lines; ++i) {
            if (Chance(10)) text += Chance(50) ? "" : " \t";
            else {
                if (Chance(10)) text += "  ";
                // Years run from min_year - 5 to min_year + 56, that is slots -4 to 57, so both
                // ends of the range are crossed.
                text += std::to_string(min_year - 5 + static_cast<int>(Below(62)));
                text += Chance(5) ? ";" : ",";
                // Blanks that put the number across the end of the part of a line kept.
                if (Chance(2)) text += std::string(4080 + Below(20), ' ');
                text += Number();
                if (Chance(10)) text += std::string(Below(5), ' ');
                if (Chance(5)) text += Junk();
                if (Chance(1)) text += std::string(4000 + Below(300), Chance(50) ? ' ' : '7');
            }
            if (i + 1 < lines || Chance(70)) text += LineEnd();
        }
        return text;
    }
    std::string Mutated(const std::string &base) {
        std::string text = base;
        unsigned edits = 1 + Below(8);
        // An edit can leave nothing, and text[at] needs at least one character, so the loop ends
        // early then.
        for (unsigned e = 0; e < edits && !text.empty(); ++e) {
            unsigned at = Below(static_cast<unsigned>(text.size()));
            switch (Below(5)) {
            case 0: text[at] = Junk(); break;
            case 1: text.insert(text.begin() + at, Junk()); break;
            case 2: text.erase(at, 1 + Below(4)); break;
            case 3: text.resize(at); break;
            default: text.insert(at, text.substr(at, Below(40))); break;
            }
        }
        return text;
    }
    std::string Raw() {
        std::string text(Below(Chance(5) ? 9000 : 300), '\0');
        for (char &c : text) c = Junk();
        return text;
    }

private:
    std::mt19937 engine_;
};

class RandomFiles : public DataTest {};

TEST_F(RandomFiles, ReaderAgreesWithPlainReading) {
    const std::string hiv = tarn::test::ReadFile(std::string(TARN_TESTDATA_DIR) + "/small/HIV.csv");
    // With an empty base Mutated would return only empty files, and a third of the cases would
    // test nothing.
    ASSERT_FALSE(hiv.empty());
    Generator gen(20240611u);
    const int kCases = 4000;
    for (int n = 0; n < kCases; ++n) {
        const int min_year = gen.Chance(80) ? 1980 : 1975 + static_cast<int>(gen.Below(10));
        std::string bytes;
        switch (n % 3) {
        case 0: bytes = gen.Structured(min_year); break;
        case 1: bytes = gen.Mutated(hiv); break;
        default: bytes = gen.Raw(); break;
        }
        const Slots want = Reference(bytes, min_year);

        Slots got{};
        // POSIX lets fmemopen fail for a size of 0, so an empty case keeps got all zero, as
        // Reference gives for no lines.
        if (!bytes.empty()) {
            std::FILE *f = fmemopen(bytes.data(), bytes.size(), "rb");
            ASSERT_NE(f, nullptr);
            double slots[tarn::kYearSlots] = {};
            tarn::Data_ReadYearValues(f, min_year, slots);
            std::fclose(f);
            for (int r = 0; r < tarn::kYearSlots; ++r) got[r] = slots[r];
        }
        // Every 40th case goes through the file readers too.
        if (n % 40 == 0) {
            // 3 and 40 share no factor, so the 100 cases that get here take in all three kinds of
            // file.
            Settings().min_year = min_year;
            Write("Emig.csv", bytes);
            Write("HIV_CD4_LM_1_9.csv", bytes);
            testing::internal::CaptureStdout();
            tarn::Data_ReadSeries(tarn::test::HostFit(), Obs().emig, "/Emig.csv");
            tarn::Lm_ImportData(tarn::test::HostFit());
            testing::internal::GetCapturedStdout();
            tarn::test::Forwarded().clear();
            for (int r = 1; r <= tarn::kMaxYears; ++r) {
                ASSERT_EQ(Obs().emig[r], want[r]) << "case " << n << ": " << Escaped(bytes);
                ASSERT_EQ(Obs().lm_cd4_all[r][9], want[r]) << "case " << n << ": " << Escaped(bytes);
            }
        }
        for (int r = 0; r < tarn::kYearSlots; ++r)
            ASSERT_EQ(got[r], want[r]) << "case " << n << " slot " << r << " min_year " << min_year
                                       << ": " << Escaped(bytes);
    }
}

}  // namespace
