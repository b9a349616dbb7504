// Reading a tarn.toml file into R with toml++ (the parser the tarn program uses), keeping
// TOML's types: whole numbers become integers (doubles beyond the integer range), decimals
// doubles, true/false logicals, texts character.  An array of numbers, texts or logicals
// becomes a vector (whole and decimal numbers together: a double vector); any other array
// a list; a table a named list.  Dates and times become texts with the attribute
// toml_type = "date" so the checks can name them.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

namespace {

SEXP Convert(const toml::node &n);

// R's texts cannot hold a NUL character, which TOML allows ("\u0000"): it is written out as
// that escape, and a text value holding one is marked with toml_type = "nul" so that the
// checks refuse it as the program does.
SEXP Char(std::string_view s) {
    std::size_t nul = 0;
    for (char c : s) nul += c == '\0';
    if (!nul) return Rf_mkCharLenCE(s.data(), static_cast<int>(s.size()), CE_UTF8);
    // R_alloc: nothing on this frame needs a destructor if R leaves by an error.
    char *t = R_alloc(s.size() + 5 * nul, 1);
    std::size_t k = 0;
    for (char c : s) {
        if (c == '\0') {
            std::memcpy(t + k, "\\u0000", 6);
            k += 6;
        } else {
            t[k++] = c;
        }
    }
    return Rf_mkCharLenCE(t, static_cast<int>(k), CE_UTF8);
}

SEXP Text(std::string_view s) {
    SEXP v = PROTECT(Rf_ScalarString(Char(s)));
    if (s.find('\0') != std::string_view::npos)
        Rf_setAttrib(v, Rf_install("toml_type"), Rf_mkString("nul"));
    UNPROTECT(1);
    return v;
}

bool HasNul(const toml::node &e) {
    return e.is_string() && e.as_string()->get().find('\0') != std::string::npos;
}

bool IntegerFits(int64_t v) {
    return v > std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

SEXP Array(const toml::array &a) {
    bool all_int = true, all_num = true, all_bool = true, all_str = true;
    for (const toml::node &e : a) {
        bool is_int = e.is_integer() && IntegerFits(e.as_integer()->get());
        all_int = all_int && is_int;
        all_num = all_num && (e.is_integer() || e.is_floating_point());
        all_bool = all_bool && e.is_boolean();
        all_str = all_str && e.is_string() && !HasNul(e);   // a marked text needs a list
    }
    const R_xlen_t n = static_cast<R_xlen_t>(a.size());
    if (n > 0 && all_int) {
        SEXP v = PROTECT(Rf_allocVector(INTSXP, n));
        for (R_xlen_t i = 0; i < n; ++i) INTEGER(v)[i] = static_cast<int>(a[i].as_integer()->get());
        UNPROTECT(1);
        return v;
    }
    if (n > 0 && all_num) {
        SEXP v = PROTECT(Rf_allocVector(REALSXP, n));
        for (R_xlen_t i = 0; i < n; ++i)
            REAL(v)[i] = a[i].is_integer() ? static_cast<double>(a[i].as_integer()->get())
                                           : a[i].as_floating_point()->get();
        UNPROTECT(1);
        return v;
    }
    if (n > 0 && all_bool) {
        SEXP v = PROTECT(Rf_allocVector(LGLSXP, n));
        for (R_xlen_t i = 0; i < n; ++i) LOGICAL(v)[i] = a[i].as_boolean()->get() ? TRUE : FALSE;
        UNPROTECT(1);
        return v;
    }
    if (n > 0 && all_str) {
        SEXP v = PROTECT(Rf_allocVector(STRSXP, n));
        for (R_xlen_t i = 0; i < n; ++i) {
            SET_STRING_ELT(v, i, Char(a[i].as_string()->get()));
        }
        UNPROTECT(1);
        return v;
    }
    SEXP v = PROTECT(Rf_allocVector(VECSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) SET_VECTOR_ELT(v, i, Convert(a[i]));
    UNPROTECT(1);
    return v;
}

SEXP Table(const toml::table &t) {
    const R_xlen_t n = static_cast<R_xlen_t>(t.size());
    SEXP v = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
    R_xlen_t i = 0;
    for (auto &&[key, node] : t) {
        SET_STRING_ELT(names, i, Char(key.str()));
        SET_VECTOR_ELT(v, i, Convert(node));
        ++i;
    }
    Rf_setAttrib(v, R_NamesSymbol, names);
    UNPROTECT(2);
    return v;
}

SEXP Convert(const toml::node &n) {
    switch (n.type()) {
        case toml::node_type::table: return Table(*n.as_table());
        case toml::node_type::array: return Array(*n.as_array());
        case toml::node_type::string: return Text(n.as_string()->get());
        case toml::node_type::integer: {
            int64_t v = n.as_integer()->get();
            return IntegerFits(v) ? Rf_ScalarInteger(static_cast<int>(v))
                                  : Rf_ScalarReal(static_cast<double>(v));
        }
        case toml::node_type::floating_point: return Rf_ScalarReal(n.as_floating_point()->get());
        case toml::node_type::boolean: return Rf_ScalarLogical(n.as_boolean()->get() ? TRUE : FALSE);
        default: {
            SEXP v = PROTECT(Text("a date or time"));
            Rf_setAttrib(v, Rf_install("toml_type"), Rf_mkString("date"));
            UNPROTECT(1);
            return v;
        }
    }
}

struct Parsed {
    toml::table table;
};

SEXP BuildList(void *data) { return Table(static_cast<Parsed *>(data)->table); }

void Release(void *data, Rboolean) { delete static_cast<Parsed *>(data); }

}  // namespace

// tarn_read_toml(path): list(value = <named list>) or list(error = "line L: what").
// Only plain pointers live on the frames an R error could jump over: the parsed table is
// on the heap and released by the clean-up of R_UnwindProtect.
extern "C" SEXP tarn_read_toml(SEXP path) {
    const char *file = CHAR(STRING_ELT(path, 0));
    Parsed *parsed = nullptr;
    char error[1024] = "";
    try {
        parsed = new Parsed{toml::parse_file(file)};
    } catch (const toml::parse_error &e) {
        std::snprintf(error, sizeof error, "line %u: %.*s", static_cast<unsigned>(e.source().begin.line),
                      static_cast<int>(e.description().size()), e.description().data());
    } catch (const std::exception &e) {
        std::snprintf(error, sizeof error, "%s", e.what());
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 1));
    SEXP name = PROTECT(Rf_mkString(parsed ? "value" : "error"));
    Rf_setAttrib(out, R_NamesSymbol, name);
    if (parsed) {
        SEXP token = PROTECT(R_MakeUnwindCont());
        SEXP value = PROTECT(R_UnwindProtect(BuildList, parsed, Release, parsed, token));
        SET_VECTOR_ELT(out, 0, value);
        UNPROTECT(2);
    } else {
        SET_VECTOR_ELT(out, 0, Rf_mkString(error));
    }
    UNPROTECT(2);
    return out;
}
